// The file-backed tuner: a folder whose MPEG-TS files are multiplexes, named
// by carrier frequency in kHz. A file's frequency locks with strength 100,
// any other gives no lock and 0. The stream comes at the file's own rate
// (its PCRs give the byte rate) on the given clock, looping with the
// discontinuity indicator set; sections are read from the file itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tv/tuner/devices/tuner_devices.h"

namespace solvan::tv::devices {

inline constexpr const char* kFileTunerName = "Solvan File Tuner";
inline constexpr const char* kFileTunerId = "file-tuner";

// One device per sub-folder of each folder, in folder-name order.
std::vector<TDeviceInfo> EnumerateFileTuners(const std::vector<std::string>& folders);
std::unique_ptr<TTunerDevice> OpenFileTuner(const TDeviceInfo& info, TClock clock);

// A section filter reading the multiplex file itself.
solvan::com::ComPtr<ISTVSectionFilter> FileSectionFilter(const std::string& file);

// The stream of one multiplex file, paced on the clock from its first read.
std::unique_ptr<TTransportStream> OpenPacedFile(const std::string& file, TClock clock);

}  // namespace solvan::tv::devices
