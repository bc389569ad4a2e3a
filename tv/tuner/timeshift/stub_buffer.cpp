#include "tv/tuner/timeshift/stub_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace solvan::tv::timeshift {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kPacket = 188;
// How much of a fragment one look at its head, its tail or around a time reads.
constexpr int64_t kWindow = 1 << 20;
// What a seek reads first of a fragment's head or tail: the tables, the
// first and the last pictures are nearly always in it, and a seek that
// read whole windows spent most of its time there.
constexpr int64_t kGlance = 64 * 1024;
// Stub times are 100-ns units; the buffer's are nanoseconds.
constexpr int64_t kNsPerUnit = 100;

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The bytes [offset, offset + length) of a file, or fewer at its end.
Bytes ReadAt(const std::string& path, int64_t offset, int64_t length) {
  Bytes out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  out.resize(static_cast<size_t>(std::max<int64_t>(length, 0)));
  size_t have = 0;
  while (have < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + have, out.size() - have, offset + static_cast<int64_t>(have));
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(have);
  return out;
}

struct Packet {
  uint16_t pid = 0;
  bool start = false;         // a PES or section begins in it
  bool random_access = false;
  const uint8_t* payload = nullptr;
  size_t payload_size = 0;
};

std::optional<Packet> ParsePacket(const uint8_t* p) {
  if (p[0] != 0x47) return std::nullopt;
  Packet out;
  out.pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  out.start = (p[1] & 0x40) != 0;
  const int control = (p[3] >> 4) & 3;
  size_t at = 4;
  if (control & 2) {
    const size_t length = p[4];
    out.random_access = length > 0 && (p[5] & 0x40) != 0;
    at = 5 + length;
  }
  if (!(control & 1) || at >= kPacket) return out;
  out.payload = p + at;
  out.payload_size = kPacket - at;
  return out;
}

// A picture's PES: its PTS (90 kHz) and whether it begins a key frame.
struct VideoStart {
  int64_t pts = -1;
  bool key = false;
};

std::optional<VideoStart> ParseVideoStart(const Packet& packet) {
  const uint8_t* p = packet.payload;
  if (!packet.start || !p || packet.payload_size < 14 || p[0] != 0 || p[1] != 0 || p[2] != 1 ||
      (p[3] & 0xF0) != 0xE0)
    return std::nullopt;
  VideoStart out;
  if (p[7] & 0x80)
    out.pts = (static_cast<int64_t>(p[9] & 0x0E) << 29) | (static_cast<int64_t>(p[10]) << 22) |
              (static_cast<int64_t>(p[11] & 0xFE) << 14) | (static_cast<int64_t>(p[12]) << 7) | (p[13] >> 1);
  // A key frame: flagged by the muxer, or a sequence header (MPEG-2) or a
  // sequence parameter set (H.264) first in its data.
  const size_t es = 9 + static_cast<size_t>(p[8]);
  bool header = false;
  for (size_t i = es; i + 4 < packet.payload_size && i < es + 16 && !header; ++i)
    header = p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] == 0xB3 || (p[i + 3] & 0x1F) == 7);
  out.key = packet.random_access || header;
  return out;
}

struct KeyFrame {
  int64_t offset = 0;  // in the fragment
  int64_t pts = -1;
};

// The video PES starts in bytes that begin at file offset `base` (a packet's).
template <typename Visit>
void EachVideoStart(const Bytes& bytes, int64_t base, Visit visit) {
  for (size_t at = 0; at + kPacket <= bytes.size(); at += kPacket) {
    const auto packet = ParsePacket(bytes.data() + at);
    if (!packet) continue;
    if (const auto video = ParseVideoStart(*packet)) visit(base + static_cast<int64_t>(at), *video);
  }
}

int64_t FirstPts(const std::string& path) {
  int64_t first = -1;
  for (int64_t length : {kGlance, kWindow}) {
    EachVideoStart(ReadAt(path, 0, length), 0, [&](int64_t, const VideoStart& v) {
      if (first < 0 && v.pts >= 0) first = v.pts;
    });
    if (first >= 0) break;
  }
  return first;
}

// The latest picture time in the fragment's last bytes: a glance at the
// tail does when it holds pictures enough that reordering cannot hide a later one.
int64_t LastPts(const std::string& path, int64_t first) {
  const int64_t size = FileSize(path);
  if (size <= 0 || first < 0) return -1;
  constexpr int kEnoughPictures = 4;
  int64_t last = -1;
  for (int64_t length : {2 * kGlance, kWindow}) {
    const int64_t from = std::max<int64_t>(0, size - length) / kPacket * kPacket;
    int pictures = 0;
    last = -1;
    EachVideoStart(ReadAt(path, from, size - from), from, [&](int64_t, const VideoStart& v) {
      if (v.pts < 0) return;
      last = std::max(last, v.pts);
      ++pictures;
    });
    if (pictures >= kEnoughPictures || from == 0) break;
  }
  return last;
}

// 90 kHz ticks from first to pts, across the 33-bit wrap, in nanoseconds.
int64_t TicksToNs(int64_t first, int64_t pts) {
  const int64_t ticks = (pts - first) & ((int64_t{1} << 33) - 1);
  return ticks * 100000 / 9;
}

// The PAT first in head and the PMTs it names, as many as were found.
Bytes TablesIn(const Bytes& head, bool* complete) {
  *complete = false;
  Bytes pat;
  std::vector<uint16_t> pmts;
  Bytes out;
  for (size_t at = 0; at + kPacket <= head.size(); at += kPacket) {
    const auto packet = ParsePacket(head.data() + at);
    if (!packet || !packet->start || !packet->payload) continue;
    if (pat.empty() && packet->pid == 0) {
      const uint8_t* s = packet->payload + 1 + packet->payload[0];
      const uint8_t* end = packet->payload + packet->payload_size;
      if (s + 8 > end || s[0] != 0) continue;
      const size_t length = static_cast<size_t>(((s[1] & 0x0F) << 8) | s[2]);
      for (const uint8_t* e = s + 8; e + 4 <= s + 3 + length - 4 && e + 4 <= end; e += 4)
        if (((e[0] << 8) | e[1]) != 0) pmts.push_back(static_cast<uint16_t>(((e[2] & 0x1F) << 8) | e[3]));
      pat.assign(head.begin() + static_cast<long>(at), head.begin() + static_cast<long>(at + kPacket));
      out = pat;
    } else if (!pat.empty()) {
      auto it = std::find(pmts.begin(), pmts.end(), packet->pid);
      if (it == pmts.end()) continue;
      out.insert(out.end(), head.begin() + static_cast<long>(at), head.begin() + static_cast<long>(at + kPacket));
      pmts.erase(it);
      if (pmts.empty()) {
        *complete = true;
        break;
      }
    }
  }
  return out;
}

// The packets of the fragment's first PAT and of the PMTs it names, so a
// reader that starts inside the fragment is understood from its first packet.
Bytes TablesOf(const std::string& path) {
  bool complete = false;
  Bytes glance = TablesIn(ReadAt(path, 0, kGlance), &complete);
  return complete ? glance : TablesIn(ReadAt(path, 0, kWindow), &complete);
}

// n of "SBE-<title>-<n>.tmp"; 0 when the name has none.
uint32_t FragmentNumber(const std::string& file) {
  const size_t dash = file.rfind('-');
  return dash == std::string::npos ? 0 : static_cast<uint32_t>(std::strtoul(file.c_str() + dash + 1, nullptr, 10));
}

int64_t Earliest(const TStub& stub) {
  return std::max(stub.Earliest, stub.Fragments.empty() ? int64_t{0} : stub.Fragments.front().Start) * kNsPerUnit;
}

// The time of the newest picture of the stub's newest fragment.
int64_t NewestData(const TStub& stub) {
  if (stub.Fragments.empty()) return 0;
  const TFragment& newest = stub.Fragments.back();
  const std::string path = stub.Folder + newest.File;
  const int64_t first = FirstPts(path);
  const int64_t last = LastPts(path, first);
  return newest.Start * kNsPerUnit + (last >= 0 ? TicksToNs(first, last) : 0);
}

class TStubBufferReader final : public solvan::media::BufferReader {
 public:
  TStubBufferReader(std::shared_ptr<TStubBuffer> owner, const TStub& stub, size_t index, int64_t offset)
      : owner_(std::move(owner)), folder_(stub.Folder) {
    Enter(stub, index);
    pending_ = TablesOf(folder_ + fragment_.File);
    if (fd_ >= 0) ::lseek(fd_, offset, SEEK_SET);
  }
  ~TStubBufferReader() override { Close(); }

  solvan::media::BufferRead Read(std::vector<uint8_t>& out, size_t max) override {
    solvan::media::BufferRead result;
    if (!pending_.empty()) {
      out.insert(out.end(), pending_.begin(), pending_.end());
      pending_.clear();
      return result;
    }
    if (fd_ >= 0 && !stale_told_) {
      struct stat st {};
      if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) result.stale = stale_told_ = true;
    }
    if (fd_ >= 0) {
      const size_t have = out.size();
      out.resize(have + max / kPacket * kPacket);
      const ssize_t n = ::read(fd_, out.data() + have, out.size() - have);
      out.resize(have + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n > 0) return result;
    }
    // The end of this fragment: on to the next one the stub lists.
    const TStub stub = owner_->Current();
    Note(stub);
    for (size_t i = 0; i < stub.Fragments.size(); ++i) {
      const uint32_t n = FragmentNumber(stub.Fragments[i].File);
      if (n <= number_) continue;
      const int64_t from = next_start_ >= 0 ? next_start_ : fragment_.Start * kNsPerUnit;
      const bool hole = n != number_ + 1;
      Enter(stub, i);
      if (hole) {
        result.status = solvan::media::BufferRead::Gone;
        result.jump_ns = std::max<int64_t>(fragment_.Start * kNsPerUnit - from, 0);
      }
      return result;
    }
    result.status = solvan::media::BufferRead::Later;
    return result;
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Opens fragment index of stub; one deleted meanwhile reads as empty, so
  // the next read moves on.
  void Enter(const TStub& stub, size_t index) {
    Close();
    fragment_ = stub.Fragments.at(index);
    number_ = FragmentNumber(fragment_.File);
    stale_told_ = false;
    next_start_ = -1;
    fd_ = ::open((folder_ + fragment_.File).c_str(), O_RDONLY | O_CLOEXEC);
    Note(stub);
  }

  // Where the fragment after the open one starts, while the stub lists it.
  void Note(const TStub& stub) {
    for (const TFragment& f : stub.Fragments)
      if (FragmentNumber(f.File) == number_ + 1) next_start_ = f.Start * kNsPerUnit;
  }

  std::shared_ptr<TStubBuffer> owner_;
  std::string folder_;
  TFragment fragment_;
  uint32_t number_ = 0;
  int fd_ = -1;
  bool stale_told_ = false;
  int64_t next_start_ = -1;
  Bytes pending_;
};

}  // namespace

std::shared_ptr<TStubBuffer> TStubBuffer::Open(const std::string& stub_file, std::string* error) {
  std::shared_ptr<TStubBuffer> buffer(new TStubBuffer());
  if (!buffer->reader_.Open(stub_file, error)) return nullptr;
  return buffer;
}

bool TStubBuffer::RefreshLocked() { return reader_.WaitForChange(0, nullptr); }

TStub TStubBuffer::Current() {
  std::lock_guard<std::mutex> guard(lock_);
  RefreshLocked();
  return reader_.Stub();
}

bool TStubBuffer::Range(int64_t& earliest_ns, int64_t& latest_ns) {
  const TStub stub = Current();
  if (stub.Fragments.empty()) return false;
  earliest_ns = Earliest(stub);
  latest_ns = std::max({NewestData(stub), stub.Latest * kNsPerUnit, earliest_ns});
  return true;
}

bool TStubBuffer::Live() { return Current().Live; }

bool TStubBuffer::WaitForChange(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (RefreshLocked()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The writer adds to the newest fragment without touching the stub.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::unique_ptr<solvan::media::BufferReader> TStubBuffer::ReadFrom(int64_t time_ns, int64_t* start_ns,
                                                                   std::string* error) {
  const TStub stub = Current();
  if (stub.Fragments.empty()) {
    if (error) *error = "The time-shift buffer holds no data yet";
    return nullptr;
  }
  int64_t earliest = 0, latest = 0;
  Range(earliest, latest);
  const int64_t t = std::clamp(time_ns, earliest, latest);
  size_t index = 0;
  while (index + 1 < stub.Fragments.size() && stub.Fragments[index + 1].Start * kNsPerUnit <= t) ++index;
  const TFragment& fragment = stub.Fragments[index];
  const std::string path = stub.Folder + fragment.File;
  const int64_t begin = fragment.Start * kNsPerUnit;
  const int64_t first = FirstPts(path);
  const int64_t size = std::max<int64_t>(FileSize(path), 0);
  const int64_t duration = index + 1 < stub.Fragments.size()
                               ? stub.Fragments[index + 1].Start * kNsPerUnit - begin
                               : TicksToNs(first, std::max(LastPts(path, first), first));
  // The byte the time would be at by the fragment's mean rate; from there
  // forward the key frames not after the time until one is, then, without
  // one, back to the last key frame before. Offsets rise with the key frames'
  // times, so the last one that fits wins; read a piece at a time.
  const int64_t guess =
      duration > 0 ? static_cast<int64_t>(static_cast<double>(size) * static_cast<double>(t - begin) / duration) : 0;
  const int64_t around = std::clamp<int64_t>(guess, 0, size) / kPacket * kPacket;
  constexpr int64_t kPiece = kGlance / kPacket * kPacket;
  std::optional<KeyFrame> chosen;
  bool passed = false;
  auto visit = [&](int64_t offset, const VideoStart& v) {
    if (passed || !v.key || v.pts < 0 || first < 0) return;
    if (begin + TicksToNs(first, v.pts) <= t) chosen = KeyFrame{offset, v.pts};
    else if (offset >= around) passed = true;
  };
  const int64_t end = std::min(size, around + kWindow);
  for (int64_t at = around; at < end && !passed; at += kPiece)
    EachVideoStart(ReadAt(path, at, std::min(kPiece, end - at)), at, visit);
  passed = false;
  for (int64_t to = around; !chosen && to > 0;) {
    const int64_t from = std::max<int64_t>(0, to - kPiece) / kPacket * kPacket;
    EachVideoStart(ReadAt(path, from, to - from), from, visit);
    to = from;
  }
  // Without one, the fragment's start, which is one.
  const KeyFrame key = chosen ? *chosen : KeyFrame{0, first};
  if (start_ns) *start_ns = begin + (key.pts >= 0 && first >= 0 ? TicksToNs(first, key.pts) : 0);
  return std::make_unique<TStubBufferReader>(shared_from_this(), stub, index, key.offset);
}

}  // namespace solvan::tv::timeshift
