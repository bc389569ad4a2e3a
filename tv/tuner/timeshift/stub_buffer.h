// The time-shift buffer of a stub file as the players' buffer source reads
// it: its range on the ring's time line, readers from a key frame, the wait
// for the writer's next change, the live flag and the fragments that went.
//
// A time finds its fragment by the starts in the stub, a first byte inside
// it by the fragment's size and duration, and from there the video key
// frame at or before it; its time comes from the key frame's PTS against the
// fragment's first. While live, the latest time is that of the newest
// picture written.
//
// Threading: as the interface says; the stub is read again whenever its file
// was replaced, under a lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media/buffer_source.h"
#include "tv/tuner/timeshift/time_shift_files.h"

namespace solvan::tv::timeshift {

class TStubBuffer final : public solvan::media::BufferProvider,
                          public std::enable_shared_from_this<TStubBuffer> {
 public:
  // Null, with the reason, when the stub is missing or damaged.
  static std::shared_ptr<TStubBuffer> Open(const std::string& stub_file, std::string* error);

  bool Range(int64_t& earliest_ns, int64_t& latest_ns) override;
  bool Live() override;
  std::unique_ptr<solvan::media::BufferReader> ReadFrom(int64_t time_ns, int64_t* start_ns,
                                                        std::string* error) override;
  bool WaitForChange(int timeout_ms) override;

  // The stub as last read (read again first when it changed).
  TStub Current();

 private:
  TStubBuffer() = default;
  // True when the stub file was replaced and read again.
  bool RefreshLocked();

  std::mutex lock_;
  TStubReader reader_;
};

}  // namespace solvan::tv::timeshift
