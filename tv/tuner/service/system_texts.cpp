/*
 * Builds the two system descriptions for the log: the distribution's name with the kernel release,
 * and the media library's version, which is passed through unchanged. A missing name or a failing
 * uname shortens the text and raises nothing.
 */
#include "tv/tuner/service/system_texts.h"

#include <sys/utsname.h>

#include <fstream>

#include "platform/media/filter_graph.h"
#include "foundation/text_utils.h"

using solvan::text::Trim;

namespace solvan::tv::service {

namespace {

// The value of NAME= in an os-release file, its quotes removed; empty when
// the file or the line is missing.
std::string PrettyName(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = Trim(line.substr(12));
    // The size check keeps a value of one lone quote from being taken for a quoted pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return Trim(value);
  }
  return "";
}

}  // namespace

// A given os_release without a name goes straight to "Linux"; the system's files are not tried.
std::string GetWindowsVersionText(const std::string& os_release) {
  std::string name;
  if (!os_release.empty())
    name = PrettyName(os_release);
  else
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"})
      if (!(name = PrettyName(file)).empty()) break;
  if (name.empty()) name = "Linux";
  struct utsname u{};
  if (::uname(&u) == 0 && u.release[0] != '\0') name += std::string(" (") + u.release + ")";
  return name;
}

std::string GetDirectXVersionText() { return solvan::media::GraphLibraryVersionText(); }

}  // namespace solvan::tv::service
