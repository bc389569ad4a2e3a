#pragma once
// Audio CDs through libcdio, for drives and CUE/BIN images alike: readiness,
// the table of contents, track kinds and byte lengths (sectors x 2352), the
// CDDB query text, and a track's audio through libcdio-paranoia.
//
// Threading: a Disc is used from one thread at a time; a track reader holds
// the disc open and runs on the thread that pulls it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace solvan::cdrom {

inline constexpr int kSectorBytes = 2352;
inline constexpr int kSectorsPerSecond = 75;
inline constexpr int kLeadIn = 150;  // frames before sector 0

struct Track {
  int number = 0;  // as on the disc, from 1
  bool audio = false;
  int32_t start = 0;    // sector
  int32_t sectors = 0;
  uint64_t Bytes() const { return static_cast<uint64_t>(sectors) * kSectorBytes; }
};

// "discid count frame... seconds": the disc id of the published algorithm
// (eight hex digits), the track count, each track's start frame counting the
// 150-frame lead-in, and the disc's length in seconds.
std::string CddbQuery(const std::vector<int32_t>& starts, int32_t lead_out);

// Fills up to size bytes of 44.1 kHz stereo 16-bit PCM; 0 at the end.
using TrackReader = std::function<size_t(uint8_t* data, size_t size)>;

class Disc {
 public:
  // A drive's device node or a ".cue" image; null, with libcdio's reason or
  // ours, when it cannot be opened.
  static std::shared_ptr<Disc> Open(const std::string& source, std::string* error);
  ~Disc();
  Disc(const Disc&) = delete;
  Disc& operator=(const Disc&) = delete;

  // A disc with a table of contents is there.
  bool Ready() const { return !tracks_.empty(); }
  const std::vector<Track>& Tracks() const { return tracks_; }
  int32_t LeadOut() const { return lead_out_; }
  std::string CddbQuery() const;
  // The audio of tracks_[index]; null for a data track or a wrong index.
  static TrackReader ReadTrack(const std::shared_ptr<Disc>& disc, size_t index);

  struct Handle;

 private:
  Disc() = default;
  std::unique_ptr<Handle> handle_;
  std::vector<Track> tracks_;
  int32_t lead_out_ = 0;
};

}  // namespace solvan::cdrom
