#pragma once
// What a player's buffer source reads: a transport stream that grows at one
// end while it is written and is cut at the other (a tuner's time-shift
// buffer). The layer knows it only through this interface; the tuner's side
// implements it over its own files.
//
// Times are nanoseconds on the buffer's own time line, the one the player's
// positions are on.
//
// Threading: a provider is called from the owner's thread (Range, Live,
// ReadFrom) and from the source's streaming thread (its readers,
// WaitForChange) at once, and locks itself. A reader is used by one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace solvan::media {

struct BufferRead {
  enum Status {
    Data,   // bytes were appended (maybe none, with stale set)
    Later,  // nothing more yet: the end of what was written
    Gone,   // the data at the reader's place was deleted: it moved on to the
            // earliest data, jump_ns further on
  };
  Status status = Data;
  int64_t jump_ns = 0;
  // The piece of the buffer the reader had open was deleted by the writer
  // (its bytes stay readable until the reader leaves it); told once.
  bool stale = false;
};

class BufferReader {
 public:
  virtual ~BufferReader() = default;
  // Appends at most max bytes from the reader's place and moves past them.
  virtual BufferRead Read(std::vector<uint8_t>& out, size_t max) = 0;
};

class BufferProvider {
 public:
  virtual ~BufferProvider() = default;
  // The times of the earliest and the latest data; false when unknown.
  virtual bool Range(int64_t& earliest_ns, int64_t& latest_ns) = 0;
  // The buffer is still being written: its end is not the end of the stream.
  virtual bool Live() = 0;
  // A reader from the key frame at or before time (held inside the range);
  // *start_ns is that key frame's time. Null, with the reason, when there is
  // nothing to read.
  virtual std::unique_ptr<BufferReader> ReadFrom(int64_t time_ns, int64_t* start_ns, std::string* error) = 0;
  // Waits at most timeout_ms for the buffer to grow or change; false when
  // nothing changed.
  virtual bool WaitForChange(int timeout_ms) = 0;
};

// The source's two outputs: the demultiplexer's video and its sound.
inline constexpr const char* kBufferVideoOutput = "DVR Out - 1";
inline constexpr const char* kBufferAudioOutput = "DVR Out - 2";

}  // namespace solvan::media
