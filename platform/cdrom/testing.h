#pragma once
// CUE/BIN images written at test time, for the tests of every module that
// meets an audio CD.

#include <cstdint>
#include <string>
#include <vector>

namespace solvan::cdrom {

struct ImageTrack {
  int32_t start;  // sector
  bool audio = true;
};

// Writes "<folder>/<name>.cue" and its ".bin" of lead_out sectors (sparse:
// silence), the tracks starting where given; answers the CUE file's path,
// empty when it cannot be written.
std::string WriteTestImage(const std::string& folder, const std::string& name, const std::vector<ImageTrack>& tracks,
                           int32_t lead_out);

}  // namespace solvan::cdrom
