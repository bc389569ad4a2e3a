// The time-shift sink of the tuner's graphs: its inputs "video" and "audio"
// (MPEG elementary streams) go through a fragment writer (splitmuxsink with
// mpegtsmux) into MPEG-TS files of a fixed duration, each named by its owner
// when it begins, and on demand through a second branch into one MPEG-TS
// recording. Both are written as they come, with no index to finish, so a
// file cut by a crash plays up to its last write.
//
// Threading: the owner's thread calls every method; the namer runs on a
// streaming thread, one call at a time. No method holds a lock that a
// streaming thread takes while it waits for the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace solvan::media {

class TTimeShiftSink {
 public:
  // Answers the file of a fragment whose first sample has that running time.
  using FragmentNamer = std::function<std::string(int64_t running_ns)>;

  ~TTimeShiftSink();
  TTimeShiftSink(const TTimeShiftSink&) = delete;
  TTimeShiftSink& operator=(const TTimeShiftSink&) = delete;

  // Takes effect at the next run; without a namer fragments are discarded.
  void SetFragments(int64_t duration_ns, FragmentNamer namer);
  // Links the connected inputs to the fragment writer, once; the
  // unconnected ones stay out, so the writer never waits for them. Called
  // again while the graph is down, it puts a new writer in the old one's
  // place: a writer that took an end of stream never starts another fragment.
  bool Prepare(std::string* error);
  // The pipeline's running time now, in ns; -1 when it is not running.
  int64_t RunningTime() const;

  // The branch starts at the next key frame and writes `file` (made anew).
  bool StartRecording(const std::string& file, std::string* error);
  // Ends the file after the data in flight; false when not recording.
  // Waits, at most some seconds, for the end to reach the file; a recording
  // branch is cut off from the tees first, so the live ring goes on.
  bool StopRecording(std::string* error);
  bool IsRecording() const;
  // A graph run again: a running recording goes on at the next key frame.
  void Rearm();
  // Called just before the graph goes down: the fragment writer's inputs are
  // flushed, so no streaming thread is left waiting inside it for the end of
  // a fragment. A writer caught in that wait (a graph set down while its
  // first fragment opens) holds its queues' stream locks and the pipeline
  // never reaches NULL. What the writer holds is dropped; the files keep
  // what was written. The next Prepare puts a new writer in.
  void ReleaseWriter();

 private:
  friend class TFilterGraph;
  struct TBranch;
  TTimeShiftSink() = default;
  static char* FormatLocation(void* splitmux, unsigned fragment, void* sample, void* self);
  // A fragment writer named "fragments" in the bin, not yet linked; null
  // with the reason.
  void* AddWriter(std::string* error);
  bool RenewWriter(std::string* error);

  void* bin_ = nullptr;  // not owned: the filter holds it
  void* tees_[2] = {nullptr, nullptr};
  bool prepared_ = false;
  std::mutex lock_;
  int64_t duration_ns_ = 0;
  FragmentNamer namer_;
  std::unique_ptr<TBranch> branch_;
};

}  // namespace solvan::media
