/*
 * Plays transport stream files as if they came from digital tuners. EnumerateFileTuners makes a
 * device of each subfolder, and the frontend of an opened device maps a tuned frequency to a file
 * of that name in its folder. OpenStream and the section filter ask the frontend for that file at
 * the time they need it: the stream paces its packets by the file's clock, the filter reads at
 * full speed. A stream already open stays with its file when the tuner is tuned elsewhere.
 */
#include "tv/tuner/devices/file_tuner.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "tv/tuner/devices/section_filter.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;

namespace solvan::tv::devices {

namespace {

// Bytes per microsecond of a file without two PCRs: 2 Mbit/s.
constexpr double kDefaultRate = 0.25;

// Byte 4 is a length only if byte 3 announces an adaptation field, hence the order of the tests. A
// length of 7 covers the flags byte and the six PCR bytes.
bool HasPcr(const uint8_t* p) { return (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10); }

uint64_t PcrOf(const uint8_t* p) {
  const uint64_t base = (uint64_t(p[6]) << 25) | (uint64_t(p[7]) << 17) | (uint64_t(p[8]) << 9) |
                        (uint64_t(p[9]) << 1) | (p[10] >> 7);
  const uint64_t ext = (uint64_t(p[10] & 1) << 8) | p[11];
  // The base counts at 90 kHz and the extension at 27 MHz, so the result is in 27 MHz ticks: a
  // base of 90000 gives 27000000, one second.
  return base * 300 + ext;
}

// The file's bytes per microsecond from the first and last PCR of its first PCR PID.
double RateOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  uint8_t p[kPacketSize];
  int pcr_pid = -1;
  uint64_t first_pcr = 0, last_pcr = 0, first_pos = 0, last_pos = 0;
  for (uint64_t pos = 0; in.read(reinterpret_cast<char*>(p), kPacketSize); pos += kPacketSize) {
    // A skipped packet still moves pos on, so the distance between two PCRs includes the packets
    // between them.
    if (p[0] != 0x47 || !HasPcr(p)) continue;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pcr_pid < 0) {
      pcr_pid = pid;
      first_pcr = PcrOf(p);
      first_pos = pos;
    } else if (pid == pcr_pid) {
      last_pcr = PcrOf(p);
      last_pos = pos;
    }
  }
  // With fewer than two PCRs last_pcr is still 0, so such a file ends here, as does one whose
  // clock finishes lower than it began.
  if (last_pcr <= first_pcr || last_pos <= first_pos) return kDefaultRate;
  // There are 27 ticks to a microsecond: 2500000 bytes over 27000000 ticks give 2.5 bytes per
  // microsecond.
  return double(last_pos - first_pos) / (double(last_pcr - first_pcr) / 27.0);
}

class TPacedFile : public TTransportStream {
 public:
  TPacedFile(const std::string& file, TClock clock) : in_(file, std::ios::binary), clock_(std::move(clock)) {
    std::error_code ec;
    // The size is cut to whole packets, so a partial packet at the end is not played.
    size_ = std::filesystem::file_size(file, ec) / kPacketSize * kPacketSize;
    if (ec || !in_) throw std::runtime_error("Cannot read the multiplex \"" + file + "\"");
    rate_ = RateOf(file);
  }

  size_t Read(std::vector<uint8_t>& out, size_t max) override {
    if (size_ == 0) return 0;
    const int64_t now = clock_();
    // Time runs from the first Read, so a pause between opening and reading builds up no backlog.
    if (start_ < 0) start_ = now;
    const double due = double(now - start_) * rate_;
    size_t count = 0;
    // A packet goes out once its last byte is due. delivered_ keeps growing when position_ returns
    // to 0, which carries the pace across rounds. A caller that comes late gets the backlog, at
    // most max packets a call.
    while (count < max && double(delivered_ + kPacketSize) <= due) {
      if (position_ >= size_) {
        // Round again: the next PCR tells the receiver that time jumped.
        position_ = 0;
        in_.clear();
        in_.seekg(0);
        discontinuity_ = true;
      }
      const size_t at = out.size();
      out.resize(at + kPacketSize);
      uint8_t* p = &out[at];
      if (!in_.read(reinterpret_cast<char*>(p), kPacketSize)) {
        // The unfilled packet is taken out again, and position_ at the end makes the next pass
        // rewind.
        out.resize(at);
        position_ = size_;
        continue;
      }
      // The mark waits for a packet with a PCR, because that is where the clock jumps and where
      // the flags byte is known to exist.
      if (discontinuity_ && HasPcr(p)) {
        p[5] |= 0x80;
        discontinuity_ = false;
      }
      position_ += kPacketSize;
      delivered_ += kPacketSize;
      ++count;
    }
    return count;
  }

 private:
  std::ifstream in_;
  TClock clock_;
  uint64_t size_ = 0;
  double rate_ = kDefaultRate;
  int64_t start_ = -1;
  uint64_t position_ = 0;
  uint64_t delivered_ = 0;
  bool discontinuity_ = false;
};

// The packets of a file as fast as it reads, for twice its length (a table
// whose version changes mid-file is then whole), then nothing more.
TPacketReader FileReader(const std::string& file) {
  // An ifstream cannot be copied, so the lambda holds it by shared pointer; copies of the reader
  // go on from the same position and pass count.
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  auto passes = std::make_shared<int>(0);
  return [in, passes](std::vector<uint8_t>& buffer, size_t max, int64_t deadline_ms) -> size_t {
    size_t count = 0;
    // Reaching the deadline returns what has been read so far. After the second pass each call
    // returns 0.
    while (count < max && *passes < 2 && SteadyMillis() < deadline_ms) {
      const size_t at = buffer.size();
      buffer.resize(at + kPacketSize);
      if (!in->read(reinterpret_cast<char*>(&buffer[at]), kPacketSize)) {
        buffer.resize(at);
        ++*passes;
        // The read at the end of the file leaves the stream failed, and seekg has no effect until
        // that state is cleared.
        in->clear();
        in->seekg(0);
        continue;
      }
      ++count;
    }
    return count;
  };
}

// Tuned on the tuner's thread, read by the streaming and section threads too.
class TFileFrontend : public TDigitalFrontend {
 public:
  explicit TFileFrontend(std::string folder) : folder_(std::move(folder)) {}

  void Validate(ISTVChannel* channel) override {
    ValidateTuning(channel, {TDeliverySystem::DVBT, TDeliverySystem::DVBC, TDeliverySystem::DVBS,
                             TDeliverySystem::ATSC});
  }
  void Tune(ISTVChannel* channel, const TLnb&) override {
    const int32_t frequency = ChannelFrequency(channel);
    // Thrown before any state is touched, so the former tuning stays in place.
    if (frequency < 0) throw std::runtime_error("The channel names no frequency");
    const std::string file = folder_ + std::to_string(frequency) + ".ts";
    struct stat st;
    const bool found = stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    bool lock_changed = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      tuned_ = ParseChannel(channel->GetText());
      // Must be worked out before file_ is overwritten. Going from one existing file to another is
      // no change of lock; going to or from a frequency without a file is.
      lock_changed = found != !file_.empty();
      file_ = found ? file : std::string();
    }
    // lock_ has been released by now, so the listener may call GetTuned or Locked. It must not
    // call Listen, which would wait for the listen_lock_ held during these calls.
    std::lock_guard<std::mutex> guard(listen_lock_);
    if (!listener_) return;
    listener_(TFrontendEvent::TuningChanged);
    if (lock_changed) listener_(TFrontendEvent::SignalStatusChanged);
  }
  ComPtr<ISTVChannel> GetTuned() override {
    std::lock_guard<std::mutex> guard(lock_);
    return tuned_;
  }
  void Listen(TFrontendListener listener) override {
    std::lock_guard<std::mutex> guard(listen_lock_);
    listener_ = std::move(listener);
  }
  bool Locked() override { return !File().empty(); }
  int32_t SignalStrength() override { return File().empty() ? 0 : 100; }

  // The multiplex file tuned, empty when the frequency has none.
  std::string File() {
    std::lock_guard<std::mutex> guard(lock_);
    return file_;
  }

 private:
  const std::string folder_;
  std::mutex lock_;
  ComPtr<ISTVChannel> tuned_;
  std::string file_;
  std::mutex listen_lock_;
  TFrontendListener listener_;
};

// A stream of a frequency without multiplex: nothing ever comes.
class TNoStream : public TTransportStream {
 public:
  size_t Read(std::vector<uint8_t>&, size_t) override { return 0; }
};

class TFileTuner : public TTunerDevice {
 public:
  // info_ is declared before frontend_ and so is ready when its Node is read here. That folder
  // must end in "/", since Tune appends the file name directly.
  TFileTuner(TDeviceInfo info, TClock clock) : info_(std::move(info)), clock_(std::move(clock)), frontend_(info_.Node) {
    filter_ = MakeCom<TTsSectionFilter>([this]() -> TPacketReader {
      // Read when asked: the frequency tuned then is the one read.
      const std::string file = frontend_.File();
      return file.empty() ? TPacketReader() : FileReader(file);
    });
  }

  const TDeviceInfo& Info() const override { return info_; }
  TDigitalFrontend& Frontend() override { return frontend_; }
  std::unique_ptr<TTransportStream> OpenStream() override {
    const std::string file = frontend_.File();
    // Tuning to a frequency without a file is not an error: the caller gets a stream that stays
    // empty.
    if (file.empty()) return std::make_unique<TNoStream>();
    return OpenPacedFile(file, clock_);
  }
  ComPtr<ISTVSectionFilter> SectionFilter() override { return filter_; }

 private:
  TDeviceInfo info_;
  TClock clock_;
  TFileFrontend frontend_;
  ComPtr<ISTVSectionFilter> filter_;
};

}  // namespace

std::vector<TDeviceInfo> EnumerateFileTuners(const std::vector<std::string>& folders) {
  std::vector<TDeviceInfo> devices;
  for (const std::string& folder : folders) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error code forms keep a folder that is missing or unreadable from throwing; it just adds
    // no devices.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) names.push_back(it->path().filename().string());
    }
    // A directory is listed in no fixed order; sorting gives the devices the same order on each
    // run, before NumberInstances sees them.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      TDeviceInfo d;
      d.FriendlyName = kFileTunerName;
      d.Id = kFileTunerId;
      // No separator is put between the two, so each given folder must end in "/": "/srv/ts/" and
      // "a" make "/srv/ts/a/".
      d.Node = folder + name + "/";
      d.Location = d.Node;
      d.DisplayName = std::string("solvan:") + kFileTunerId + "#" + d.Id + "#" + d.Location + "#";
      d.DeliverySystems = {TDeliverySystem::DVBT, TDeliverySystem::DVBC, TDeliverySystem::DVBS,
                           TDeliverySystem::ATSC};
      devices.push_back(std::move(d));
    }
  }
  NumberInstances(devices);
  return devices;
}

std::unique_ptr<TTunerDevice> OpenFileTuner(const TDeviceInfo& info, TClock clock) {
  // An empty clock selects the steady one; a caller can pass its own to control the pace.
  return std::make_unique<TFileTuner>(info, clock ? std::move(clock) : SteadyClock());
}

ComPtr<ISTVSectionFilter> FileSectionFilter(const std::string& file) {
  // The file is fixed here, unlike in the tuner's filter, and each reader made starts at its
  // beginning.
  return MakeCom<TTsSectionFilter>([file] { return FileReader(file); });
}

std::unique_ptr<TTransportStream> OpenPacedFile(const std::string& file, TClock clock) {
  return std::make_unique<TPacedFile>(file, clock ? std::move(clock) : SteadyClock());
}

}  // namespace solvan::tv::devices
