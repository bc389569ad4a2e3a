// A transport stream as a GStreamer source element: an appsrc that asks its
// reader for 188-byte packets whenever the pipeline wants data, for the
// graph layer to put in front of its demultiplexer. The reader is the
// device's stream (a tuner card's dvr device or a file-backed tuner).
//
// Threading: the reader runs on the element's streaming thread only; Stop
// (or destruction), Drain and Resume may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace solvan::media {

// Appends the packets there are now, at most `max`, and answers how many.
using TPacketRead = std::function<size_t(std::vector<uint8_t>& out, size_t max)>;

class TStreamSource {
 public:
  // Null, with the reason, when GStreamer or appsrc is missing.
  static std::unique_ptr<TStreamSource> Create(TPacketRead read, std::string* error = nullptr);
  ~TStreamSource();
  TStreamSource(const TStreamSource&) = delete;
  TStreamSource& operator=(const TStreamSource&) = delete;

  // The GstElement; the source keeps its own reference, a bin takes another.
  void* Element() const { return element_; }
  // Ends the feeding: the element then delivers end-of-stream.
  void Stop() { stopped_ = true; }
  // Ends this run's feeding with end-of-stream, so the pipeline drains;
  // Resume lets the next run feed again.
  void Drain() { draining_ = true; }
  void Resume() { draining_ = false; }

 private:
  TStreamSource() = default;
  static void NeedData(void* appsrc, unsigned length, void* self);

  void* element_ = nullptr;
  TPacketRead read_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> draining_{false};
};

}  // namespace solvan::media
