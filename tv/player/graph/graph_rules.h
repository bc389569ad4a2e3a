// The arithmetic of the TV playback graph, kept apart from the pipeline so
// that every rule can be checked on plain numbers: where a seek lands in a
// time-shift buffer or a plain file, and where the picture goes inside the
// video rectangle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/media/media.h"

namespace solvan::tv::player {

inline constexpr int64_t kNsPerSecond = 1000000000;

// ".stub" or ".stv-stub", case ignored.
bool IsStubFileName(const std::string& file);
// The files that get the configured decoders: ".mpg", ".mpeg", ".dvr-ms"
// and the stubs, case ignored.
bool TakesDecoders(const std::string& file);

// Where a seek (relative seconds, absolute position) lands in a buffer that
// holds earliest..latest (ns) while playing at current (ns). No position:
// nothing is set. stop_stepping: the emulated trick play must end there.
struct BufferSeek {
  std::optional<int64_t> position;
  bool stop_stepping = false;
};
BufferSeek BufferSeekTarget(int64_t relative_s, int64_t absolute_s, int64_t earliest, int64_t latest,
                            int64_t current);

// The same for a plain file, in seconds: a relative jump stops at the
// start; an absolute position passes on as it is.
double PlainSeekTarget(int64_t relative_s, int64_t absolute_s, double current_s);

// The destination of the picture inside the video rectangle, by aspect
// mode (0 the picture's own shape, 1 stretch, 2 force 4:3, 3 force 16:9),
// renderer kind and insets; picture_ratio is the picture's height over its
// width (0 when unknown). No destination: nothing is set.
std::optional<solvan::media::VideoRect> PictureDestination(int mode, int kind, const solvan::media::VideoRect& area,
                                                           double picture_ratio, int horizontal, int vertical);

}  // namespace solvan::tv::player
