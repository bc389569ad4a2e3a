/*
 * Works out seek targets, picture rectangles and file kinds from the arguments alone, with no
 * state and no calls into the pipeline. BufferSeekTarget clamps relative jumps to the buffer and
 * reports when stepping has hit an edge, while PlainSeekTarget only guards the start.
 * PictureDestination picks between Shape and Inset, and the order in which it uses them depends on
 * the renderer kind.
 */
#include "tv/player/graph/graph_rules.h"

#include <cmath>


namespace solvan::tv::player {

using solvan::media::VideoRect;

namespace {

// Only text is lowered, and only A to Z, so tail must be given in lower case or it can never
// match.
bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    const char a = text[text.size() - tail.size() + i];
    if ((a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) != tail[i]) return false;
  }
  return true;
}

// The shape of modes 0, 2 and 3 in a W x H rectangle at the origin; none
// for mode 0 without the picture's shape.
std::optional<VideoRect> Shape(int mode, int w, int h, double ratio) {
  switch (mode) {
    case 0: {
      if (ratio <= 0 || w <= 0 || h <= 0) return std::nullopt;
      // Both sides are height over width, so a picture relatively taller than the area fills the
      // height and gets bars left and right. A 0.75 picture in 1920 x 1080 (0.5625) becomes 1080 /
      // 0.75 = 1440 wide, at x = 240.
      if (ratio >= static_cast<double>(h) / w) {
        const int width = static_cast<int>(std::trunc(h / ratio));
        return VideoRect{static_cast<int>(std::trunc((w - width) / 2.0)), 0, width, h};
      }
      const int height = static_cast<int>(std::trunc(w * ratio));
      return VideoRect{0, static_cast<int>(std::trunc((h - height) / 2.0)), w, height};
    }
    case 2:
      // The limit lies just above 4/3, so an area that is already 4:3 keeps its full width.
      if (h > 0 && static_cast<double>(w) / h > 1.34) {
        const int width = static_cast<int>(std::trunc(w * 0.75));
        return VideoRect{static_cast<int>(std::trunc((w - width) / 2.0)), 0, width, h};
      }
      return VideoRect{0, 0, w, h};
    case 3: {
      const int height = static_cast<int>(std::trunc(w * 0.5625));
      return VideoRect{0, static_cast<int>(std::trunc((h - height) / 2.0)), w, height};
    }
    default:
      return VideoRect{0, 0, w, h};
  }
}

VideoRect Inset(const VideoRect& r, int horizontal, int vertical) {
  return {r.x + horizontal, r.y + vertical, r.width - 2 * horizontal, r.height - 2 * vertical};
}

}  // namespace

bool IsStubFileName(const std::string& file) {
  return EndsWithNoCase(file, ".stub") || EndsWithNoCase(file, ".stv-stub");
}

bool TakesDecoders(const std::string& file) {
  for (const char* tail : {".mpg", ".mpeg", ".dvr-ms"})
    if (EndsWithNoCase(file, tail)) return true;
  return IsStubFileName(file);
}

BufferSeek BufferSeekTarget(int64_t relative_s, int64_t absolute_s, int64_t earliest, int64_t latest,
                            int64_t current) {
  BufferSeek seek;
  if (relative_s > 0) {
    const int64_t target = current + relative_s * kNsPerSecond;
    // With latest at 600 s and current at 597 s, a jump of 5 s would land on 602 s, so it goes to
    // 599 s and ends the stepping. Landing exactly on latest is still allowed.
    if (target > latest) {
      seek.position = latest - kNsPerSecond;
      seek.stop_stepping = true;
    } else {
      seek.position = target;
    }
  } else if (relative_s < 0) {
    const int64_t target = current + relative_s * kNsPerSecond;
    if (target <= earliest) {
      seek.position = earliest;
      seek.stop_stepping = true;
    } else {
      seek.position = target;
    }
  } else if (absolute_s == -1) {
    // An empty buffer leaves the position unset, and the caller then has to choose its own.
    if (latest > earliest) seek.position = latest - kNsPerSecond;
  } else if (absolute_s == 0) {
    seek.position = earliest;
  } else if (absolute_s > 0) {
    seek.position = absolute_s * kNsPerSecond;
  } else {
    int64_t position = latest + absolute_s * kNsPerSecond;
    if (position <= earliest) position = earliest;
    if (position == 0 || position >= latest) position = latest;
    seek.position = position;
  }
  return seek;
}

double PlainSeekTarget(int64_t relative_s, int64_t absolute_s, double current_s) {
  if (relative_s == 0) return static_cast<double>(absolute_s);
  const double target = current_s + static_cast<double>(relative_s);
  return target < 0 ? 0 : target;
}

std::optional<VideoRect> PictureDestination(int mode, int kind, const VideoRect& area, double picture_ratio,
                                            int horizontal, int vertical) {
  const int w = area.width, h = area.height;
  if (kind == 3) return std::nullopt;
  // Kind 2 takes the insets off before shaping in modes 2 and 3, but after shaping in mode 0. The
  // other kinds inset the finished shape.
  if (kind == 2) {
    if (mode == 0) {
      const auto shape = Shape(0, w, h, picture_ratio);
      if (!shape) return std::nullopt;
      return Inset(*shape, horizontal, vertical);
    }
    const VideoRect inset = Inset(area, horizontal, vertical);
    if (mode != 2 && mode != 3) return inset;
    // Shaped inside the inset area, so the insets hold on both sides.
    VideoRect shape = *Shape(mode, inset.width, inset.height, picture_ratio);
    // Shape measures from its own origin, so its result is moved back to the corner of the inset
    // area.
    shape.x += horizontal;
    shape.y += vertical;
    return shape;
  }
  if (mode == 1 || mode > 3) return VideoRect{horizontal, vertical, w - 2 * horizontal, h - 2 * vertical};
  const auto shape = Shape(mode, w, h, picture_ratio);
  if (!shape) return std::nullopt;
  return Inset(*shape, horizontal, vertical);
}

}  // namespace solvan::tv::player
