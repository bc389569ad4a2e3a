// The descriptions of the system written at the top of the tuner service's
// log: the operating system and the media library the graphs run on.
#pragma once

#include <string>

namespace solvan::tv::service {

// "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)": PRETTY_NAME of the
// os-release file (os_release, else /etc/os-release then
// /usr/lib/os-release; "Linux" without one) and the kernel release.
std::string GetWindowsVersionText(const std::string& os_release = "");
// "GStreamer 1.22.0".
std::string GetDirectXVersionText();

}  // namespace solvan::tv::service
