// The files of time-shifting and recording, written by the tuner's sink
// graph and read by the TV player and the library import.
//
// The ring: live TV goes into fragments "SBE-<stub>-<n>.tmp" (<stub> the
// stub file's title, eight hex digits when the name was made for it; n
// counts up for the stub) in the time-shift folder, each an MPEG-TS file of
// a fixed duration; the oldest go so that no more than the maximum are kept.
//
// The stub file ("XXXXXXXX.stv-stub"), a key file replaced by rename at every
// change, so a reader sees the old one or the new one, never a part:
//
//   [Stub]
//   Version=1
//   Folder=/path/of/the/fragments/      (with a trailing "/")
//   Live=1                              (1 while the graph runs, else 0)
//   Earliest=<position>                 (the earliest a viewer may go back to)
//   Latest=<position>                   (live: where the newest fragment starts;
//                                        after: where the stream ended)
//   Fragments=<count>
//   [Fragment 1]  ... [Fragment <count>], oldest first:
//   File=SBE-0A1B2C3D-7.tmp             (a name in Folder, never a path)
//   WallClock=<microseconds since 1970-01-01 UTC when it began>
//   Start=<position of its first sample>
//
// Positions are stream times in 100-nanosecond units from the start of the
// ring; the fragments' starts rise. Unknown keys and sections are ignored.
//
// A recording is one MPEG-TS file under its own name (".dvr-ms" kept); its
// tags go to "<recording>.tags", group "Solvan", one key per tag.
//
// Threading: a ring is called from the tuner's thread and from one streaming
// thread; it locks itself. Readers are plain values.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace solvan::tv::timeshift {

struct TFragment {
  std::string File;  // the name, in the stub's folder
  int64_t WallClock = 0;  // microseconds since 1970 UTC
  int64_t Start = 0;  // 100-ns units
};

struct TStub {
  std::string Folder;
  bool Live = false;
  int64_t Earliest = 0;
  int64_t Latest = 0;
  std::vector<TFragment> Fragments;
};

// The stub's bytes; a stub read back from them is the same.
std::string FormatStub(const TStub& stub);
// Reads a stub's bytes; false with the reason when they are not a whole stub.
bool ParseStub(const std::string& bytes, TStub* stub, std::string* error);
// Writes the file beside itself and renames it into place; throws
// std::runtime_error with the reason.
void WriteStubFile(const std::string& file, const TStub& stub);

// "SBE-<title of the stub>-<n>.tmp".
std::string FragmentName(const std::string& stub_file, uint32_t n);

struct TRingSettings {
  std::string Folder;  // empty: the temporary folder
  int32_t Minimum = 4;
  int32_t Maximum = 6;
  int32_t Seconds = 300;
};

// The writer of one stub's ring.
class TTimeShiftRing {
 public:
  // Throws std::invalid_argument unless 1 <= minimum <= maximum and seconds >= 1.
  void Configure(const TRingSettings& settings);
  TRingSettings Settings() const;

  // Starts a ring under the stub: its earlier fragments go, and the stub is
  // written empty and live. Throws std::runtime_error when it cannot be written.
  void Begin(const std::string& stub_file);
  // The path for the next fragment, starting at the position; the oldest
  // beyond the maximum go and the stub is rewritten. Never throws.
  std::string OpenFragment(int64_t start);
  // Moves the earliest position (never before the oldest fragment).
  void SetEarliest(int64_t position);
  // The graph is down: the stub is rewritten with the live flag clear.
  void End(int64_t latest);
  std::string StubFile() const;

 private:
  void WriteLocked() noexcept;
  static int64_t NowMicroseconds();

  mutable std::mutex lock_;
  TRingSettings settings_;
  std::string stub_file_;
  std::string folder_;
  uint32_t next_ = 0;
  TStub stub_;
};

// A stub as a reader sees it.
class TStubReader {
 public:
  // Reads the stub; false with the reason when it is missing or damaged.
  bool Open(const std::string& stub_file, std::string* error);
  const TStub& Stub() const { return stub_; }
  std::string FragmentPath(size_t index) const { return stub_.Folder + stub_.Fragments.at(index).File; }
  int64_t Earliest() const;
  int64_t Latest() const { return stub_.Latest; }
  bool Live() const { return stub_.Live; }
  // Waits until the stub file is replaced, then reads it again; false when
  // nothing changed in the time or the new stub is damaged.
  bool WaitForChange(int timeout_ms, std::string* error);

 private:
  std::string file_;
  TStub stub_;
  uint64_t inode_ = 0;
  int64_t mtime_ns_ = 0;
};

// Writes "<recording>.tags" (group "Solvan"); an empty name or value is
// skipped; a tag that cannot be written stops the tagging. False when the
// file could not be written whole.
bool WriteRecordingTags(const std::string& recording, const std::vector<std::pair<std::string, std::string>>& tags);
// The tags of a recording in file order; empty when there are none.
std::vector<std::pair<std::string, std::string>> ReadRecordingTags(const std::string& recording);

}  // namespace solvan::tv::timeshift
