/*
 * Builds a CUE/BIN pair for tests: the BIN gets its full length without any data being written,
 * and the CUE text lists the tracks at their start sectors.
 */
#include "platform/cdrom/testing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/cdrom/cdrom.h"

namespace solvan::cdrom {

std::string WriteTestImage(const std::string& folder, const std::string& name, const std::vector<ImageTrack>& tracks,
                           int32_t lead_out) {
  const std::string bin = folder + "/" + name + ".bin", cue = folder + "/" + name + ".cue";
  const int fd = ::open(bin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  const bool sized = ::ftruncate(fd, static_cast<off_t>(lead_out) * kSectorBytes) == 0;
  ::close(fd);
  if (!sized) return {};
  std::ofstream out(cue);
  out << "FILE \"" << name << ".bin\" BINARY\n";
  int number = 1;
  for (const ImageTrack& t : tracks) {
    char line[128];
    // INDEX positions are minutes:seconds:frames at 75 frames a second, without the 150-frame
    // lead-in: sector 526 is 7 * 75 + 1, written 00:07:01.
    std::snprintf(line, sizeof line, "  TRACK %02d %s\n    INDEX 01 %02d:%02d:%02d\n", number++,
                  t.audio ? "AUDIO" : "MODE1/2352", t.start / (60 * kSectorsPerSecond),
                  t.start / kSectorsPerSecond % 60, t.start % kSectorsPerSecond);
    out << line;
  }
  return out ? cue : std::string();
}

}  // namespace solvan::cdrom
