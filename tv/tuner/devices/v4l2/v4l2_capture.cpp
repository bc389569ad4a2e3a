/*
 * Finds V4L2 analogue TV cards and drives an opened one through ioctls. EnumerateV4L2 probes each
 * video node and describes those that can both capture and tune; OpenV4L2 builds a TV4L2Card from
 * such a description. The card owns one descriptor, and its tuner, audio and encoder parts borrow
 * it by reference. Channel numbers pass through the current channel plan to a carrier in kHz and
 * then to the tuner's own units, and back again when the channel is read.
 */
#include "tv/tuner/devices/v4l2/v4l2_capture.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tv/tuner/devices/card_crossbar.h"
#include "tv/tuner/devices/v4l2/channel_plans.h"

namespace solvan::tv::devices {

namespace {

// How long a new frequency may take to show its signal.
constexpr int kSettleSteps = 3;
// The first look comes at once and a wait precedes each later one, so three looks ask for at most
// 2 * 40 = 80 ms of waiting.
constexpr int kSettleMilliseconds = 40;

// The defaults describe a node that could not be opened or queried: not a card, and so not listed.
struct TNodeFacts {
  bool Card = false;  // captures video through a tuner
  bool Mpeg = false;
  std::string Name, Bus;
};

TNodeFacts ReadNode(TV4L2Io& io, const std::string& node) {
  TNodeFacts facts;
  const int fd = io.Open(node);
  if (fd < 0) return facts;
  v4l2_capability cap{};
  if (io.Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
    // capabilities covers the whole physical device, device_caps only this node. Without the
    // distinction a node could be credited with what another node of the same card does.
    const uint32_t caps = cap.capabilities & V4L2_CAP_DEVICE_CAPS ? cap.device_caps : cap.capabilities;
    facts.Card = (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_TUNER);
    // The driver's text fields have a fixed size; strnlen keeps the read inside them even when no
    // terminator is there.
    facts.Name.assign(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
    facts.Bus.assign(reinterpret_cast<const char*>(cap.bus_info),
                     strnlen(reinterpret_cast<const char*>(cap.bus_info), sizeof cap.bus_info));
    // Formats are asked for by rising index until the driver refuses one. The limit of 64 ends the
    // loop for a driver that never does, and a node that is no card is not asked at all.
    for (uint32_t index = 0; facts.Card && index < 64; ++index) {
      v4l2_fmtdesc format{};
      format.index = index;
      format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (io.Ioctl(fd, VIDIOC_ENUM_FMT, &format) != 0) break;
      if (format.pixelformat == V4L2_PIX_FMT_MPEG) facts.Mpeg = true;
    }
  }
  io.Close(fd);
  return facts;
}

// EnumerateV4L2 asks twice: with mpeg true to turn away a foreign category before any node is
// opened, then with what the node really delivers, which keeps raw cards out of the encoder
// category.
bool Lists(const GUID& category, bool mpeg) {
  return category == kCategoryCapture || category == kCategoryVideoInput || category == kCategoryCrossbar ||
         category == kCategoryTVTuner || category == kCategoryTVAudio || (mpeg && category == kCategoryEncoder);
}

bool ReadTuner(const TV4L2Fd& fd, uint32_t index, v4l2_tuner& tuner) {
  tuner = {};
  tuner.index = index;
  return fd.Ioctl(VIDIOC_G_TUNER, &tuner) == 0;
}

// Tunes by channel number. plan_ and cable_ together select the table in use; changing either does
// not retune the card, but SetChannel, GetChannel and ChannelMinMax go by the new table from then
// on.
class TV4L2Tuner : public TAnalogTuner {
 public:
  TV4L2Tuner(const TV4L2Fd& fd, uint32_t index, const std::string& plan_folder)
      : fd_(fd), index_(index), plans_(LoadChannelPlans(plan_folder)) {
    // Country code 1 is the starting plan. When no plan serves it, plan_ stays null and SetChannel
    // answers E_INVALIDARG until SetCountryCode finds one.
    plan_ = FindChannelPlan(plans_, 1);
  }

  HRESULT SetChannel(int32_t channel) override {
    const std::map<int32_t, int32_t>* table = Table();
    if (!table || !table->count(channel)) return E_INVALIDARG;
    v4l2_tuner tuner;
    // The tuner is read before the frequency is built because its capability bits decide the unit
    // of the frequency.
    if (!ReadTuner(fd_, index_, tuner)) return E_FAIL;
    v4l2_frequency frequency{};
    frequency.tuner = index_;
    frequency.type = V4L2_TUNER_ANALOG_TV;
    frequency.frequency = TunerUnits(table->at(channel), tuner.capability & V4L2_TUNER_CAP_LOW);
    if (fd_.Ioctl(VIDIOC_S_FREQUENCY, &frequency) != 0) return E_FAIL;
    // The frequency is already set here, so running out of steps still means tuned, only without a
    // signal. A failed read counts as no signal for that step.
    for (int step = 0; step < kSettleSteps; ++step) {
      if (step) fd_.Io().Wait(kSettleMilliseconds);
      int32_t present = 0;
      if (SignalPresent(present) && present == 1) return kTunedWithSignal;
    }
    return kTunedWithoutSignal;
  }
  bool GetChannel(int32_t& channel) override {
    const std::map<int32_t, int32_t>* table = Table();
    v4l2_tuner tuner;
    v4l2_frequency frequency{};
    frequency.tuner = index_;
    if (!table || !ReadTuner(fd_, index_, tuner) || fd_.Ioctl(VIDIOC_G_FREQUENCY, &frequency) != 0) return false;
    const int32_t khz = TunerKHz(frequency.frequency, tuner.capability & V4L2_TUNER_CAP_LOW);
    // The conversion to tuner units rounds, so the carrier may not come back exactly: 55260 kHz is
    // sent as 884 units and reads back as 55250. The first match in channel order wins.
    for (const auto& [number, video] : *table)
      // Within half a step of 62.5 kHz.
      if (video - 31 <= khz && khz <= video + 31) {
        channel = number;
        return true;
      }
    return false;
  }
  bool ChannelMinMax(int32_t& lowest, int32_t& highest) override {
    const std::map<int32_t, int32_t>* table = Table();
    if (!table || table->empty()) return false;
    lowest = table->begin()->first;
    highest = table->rbegin()->first;
    return true;
  }
  bool SignalPresent(int32_t& present) override {
    v4l2_tuner tuner;
    if (!ReadTuner(fd_, index_, tuner)) return false;
    // Any strength above 0 counts as a signal; this tuner does not use the answer -1.
    present = tuner.signal > 0 ? 1 : 0;
    return true;
  }
  bool SetInputType(int32_t input, int32_t type) override {
    if (input != 0 || (type != 0 && type != 1)) return false;
    cable_ = type == 0;
    return true;
  }
  bool SetMode(int32_t mode) override { return mode == 1; }
  bool SetCountryCode(int32_t code) override {
    const TChannelPlan* plan = FindChannelPlan(plans_, code);
    if (!plan) return false;
    // The card must accept the standard before plan_ changes, so a refusal leaves the earlier plan
    // in force.
    v4l2_std_id standard = plan->StandardId;
    if (fd_.Ioctl(VIDIOC_S_STD, &standard) != 0) return false;
    plan_ = plan;
    return true;
  }
  bool SetTuningSpace(int32_t) override { return true; }
  bool StoreAutoTune() override { return true; }

 private:
  const std::map<int32_t, int32_t>* Table() const {
    if (!plan_) return nullptr;
    return cable_ ? &plan_->Cable : &plan_->Broadcast;
  }
  const TV4L2Fd& fd_;
  uint32_t index_;
  std::vector<TChannelPlan> plans_;
  // Points into plans_, which therefore must not change after construction.
  const TChannelPlan* plan_ = nullptr;
  bool cable_ = true;
};

class TV4L2Audio : public TTVAudio {
 public:
  TV4L2Audio(const TV4L2Fd& fd, uint32_t index) : fd_(fd), index_(index) {}
  bool AvailableModes(int32_t& modes) override {
    v4l2_tuner tuner;
    if (!ReadTuner(fd_, index_, tuner)) return false;
    // The mask tells what is being received now, not what the card could decode: mono and stereo
    // together give 1 | 2 = 3.
    modes = 0;
    if (tuner.rxsubchans & V4L2_TUNER_SUB_MONO) modes |= 1;
    if (tuner.rxsubchans & V4L2_TUNER_SUB_STEREO) modes |= 2;
    if (tuner.rxsubchans & V4L2_TUNER_SUB_LANG1) modes |= 16;
    if (tuner.rxsubchans & V4L2_TUNER_SUB_LANG2) modes |= 32;
    return true;
  }
  // The tuner is read first so that only audmode differs in what is written back. Exactly one mode
  // is accepted; a combined mask such as 3 is refused without a write.
  bool SetMode(int32_t mode) override {
    v4l2_tuner tuner;
    if (!ReadTuner(fd_, index_, tuner)) return false;
    switch (mode) {
      case 1: tuner.audmode = V4L2_TUNER_MODE_MONO; break;
      case 2: tuner.audmode = V4L2_TUNER_MODE_STEREO; break;
      case 16: tuner.audmode = V4L2_TUNER_MODE_LANG1; break;
      case 32: tuner.audmode = V4L2_TUNER_MODE_LANG2; break;
      default: return false;
    }
    return fd_.Ioctl(VIDIOC_S_TUNER, &tuner) == 0;
  }

 private:
  const TV4L2Fd& fd_;
  uint32_t index_;
};

class TV4L2Encoder : public TEncoderControl {
 public:
  explicit TV4L2Encoder(const TV4L2Fd& fd) : fd_(fd) {}
  // Judged by reading the three controls; one that the driver refuses makes the answer false.
  bool Supported() override {
    int32_t value = 0;
    return Read(V4L2_CID_MPEG_VIDEO_BITRATE, value) && Read(V4L2_CID_MPEG_VIDEO_BITRATE_MODE, value) &&
           Read(V4L2_CID_MPEG_VIDEO_BITRATE_PEAK, value);
  }
  bool GetBitrate(uint32_t& bits) override {
    int32_t value = 0;
    if (!Read(V4L2_CID_MPEG_VIDEO_BITRATE, value)) return false;
    bits = static_cast<uint32_t>(value);
    return true;
  }
  bool SetBitrate(int32_t bits) override {
    v4l2_ext_control control{};
    control.id = V4L2_CID_MPEG_VIDEO_BITRATE;
    control.value = bits;
    v4l2_ext_controls controls{};
    controls.ctrl_class = V4L2_CTRL_CLASS_MPEG;
    controls.count = 1;
    // The request carries a pointer to the local control, which must stay alive until the ioctl
    // returns.
    controls.controls = &control;
    return fd_.Ioctl(VIDIOC_S_EXT_CTRLS, &controls) == 0;
  }

 private:
  bool Read(uint32_t id, int32_t& value) {
    v4l2_ext_control control{};
    control.id = id;
    v4l2_ext_controls controls{};
    controls.ctrl_class = V4L2_CTRL_CLASS_MPEG;
    controls.count = 1;
    controls.controls = &control;
    if (fd_.Ioctl(VIDIOC_G_EXT_CTRLS, &controls) != 0) return false;
    value = control.value;
    return true;
  }
  const TV4L2Fd& fd_;
};

// The tuner behind the card's first tuner input; 0 when none names one.
uint32_t TunerIndex(const TV4L2Fd& fd) {
  for (uint32_t index = 0; index < 64; ++index) {
    v4l2_input input{};
    input.index = index;
    if (fd.Ioctl(VIDIOC_ENUMINPUT, &input) != 0) {
      // These errors mean the list has ended, the node has no inputs or the device is gone. After
      // another error only this index is skipped, and the limit of 64 still ends the loop.
      if (errno == EINVAL || errno == ENOTTY || errno == ENODEV) break;
      continue;
    }
    if (input.type == V4L2_INPUT_TYPE_TUNER) return input.tuner;
  }
  return 0;
}

// One opened card. Member order matters: fd_ is built from info_.Node and so follows info_, and
// the parts come after fd_ so that they are destroyed before the descriptor they refer to.
class TV4L2Card : public TTunerDevice {
 public:
  TV4L2Card(TDeviceInfo info, std::shared_ptr<TV4L2Io> io, const std::string& plan_folder)
      : info_(std::move(info)), fd_(std::move(io), info_.Node) {
    if (!fd_.IsOpen()) throw std::runtime_error("Cannot open the capture device " + info_.Node);
    const uint32_t tuner = TunerIndex(fd_);
    crossbar_ = MakeV4L2Crossbar(fd_.Io(), fd_.Get());
    tuner_ = std::make_unique<TV4L2Tuner>(fd_, tuner, plan_folder.empty() ? InstalledChannelPlanFolder() : plan_folder);
    audio_ = std::make_unique<TV4L2Audio>(fd_, tuner);
    encoder_ = std::make_unique<TV4L2Encoder>(fd_);
  }
  TCrossbar* Crossbar() override { return crossbar_.get(); }
  TAnalogTuner* TVTuner() override { return tuner_.get(); }
  TTVAudio* TVAudio() override { return audio_.get(); }
  // Present for a raw card too; Supported tells whether the bit rate controls answer.
  TEncoderControl* Encoder() override { return encoder_.get(); }
  TCaptureSource CaptureSource() const override {
    return {fd_.Io().CaptureFactory(info_.Node), fd_.Io().CaptureProperties(info_.Node)};
  }
  const TDeviceInfo& Info() const override { return info_; }
  TDigitalFrontend& Frontend() override { throw std::runtime_error("An analogue card has no digital frontend"); }
  std::unique_ptr<TTransportStream> OpenStream() override { return nullptr; }
  solvan::com::ComPtr<ISTVSectionFilter> SectionFilter() override { return nullptr; }

 private:
  TDeviceInfo info_;
  TV4L2Fd fd_;
  std::unique_ptr<TCrossbar> crossbar_;
  std::unique_ptr<TV4L2Tuner> tuner_;
  std::unique_ptr<TV4L2Audio> audio_;
  std::unique_ptr<TV4L2Encoder> encoder_;
};

}  // namespace

// 471250 kHz becomes 471250 * 16 = 7540000 units for a low tuner, else (7540000 + 500) / 1000 =
// 7540, where the 500 rounds to the nearest unit. A negative frequency counts as 0.
uint32_t TunerUnits(int32_t khz, bool low) {
  const uint64_t k = khz > 0 ? static_cast<uint64_t>(khz) : 0;
  return static_cast<uint32_t>(low ? k * 16 : (k * 16 + 500) / 1000);
}

// The product is taken in 64 bits because units * 1000 can exceed 32. Adding 8 rounds halves up:
// 885 units are 55312.5 kHz and give 55313.
int32_t TunerKHz(uint32_t units, bool low) {
  return static_cast<int32_t>(low ? units / 16 : (uint64_t(units) * 1000 + 8) / 16);
}

std::vector<TDeviceInfo> EnumerateV4L2(TV4L2Io& io, const GUID& category) {
  std::vector<TDeviceInfo> devices;
  if (!Lists(category, true)) return devices;
  for (const std::string& node : io.ListNodes()) {
    const TNodeFacts facts = ReadNode(io, node);
    if (!facts.Card || !Lists(category, facts.Mpeg)) continue;
    TDeviceInfo d;
    d.FriendlyName = facts.Mpeg ? kV4L2MpegName : kV4L2RawName;
    d.Id = kV4L2Id;
    d.Node = node;
    d.Location = facts.Name + " " + node + (facts.Bus.empty() ? "" : " " + facts.Bus);
    // Reads "solvan:v4l2#v4l2#<location>#<node>", which puts Id and Location in the second and
    // third fields as TDeviceInfo requires.
    d.DisplayName = "solvan:" + std::string(kV4L2Id) + "#" + d.Id + "#" + d.Location + "#" + node;
    devices.push_back(std::move(d));
  }
  // Cards of one kind share a friendly name, so only Instance tells them apart by number: two MPEG
  // cards get 0 and 1. Raw cards are counted separately.
  NumberInstances(devices);
  return devices;
}

std::unique_ptr<TTunerDevice> OpenV4L2(const TDeviceInfo& info, std::shared_ptr<TV4L2Io> io,
                                       const std::string& plan_folder) {
  return std::make_unique<TV4L2Card>(info, std::move(io), plan_folder);
}

}  // namespace solvan::tv::devices
