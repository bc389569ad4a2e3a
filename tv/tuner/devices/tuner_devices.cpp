/*
 * Brings three back ends, Linux DVB cards, file tuners and V4L2 cards, under one way to list, open
 * and check tuner devices. The category asked for decides which back ends are listed, and the Id
 * in each entry later leads the open call back to the one that made it. The rest works on
 * channels: it derives their frequency in kHz and rejects settings that a frontend cannot take.
 * Nothing here keeps state between calls.
 */
#include "tv/tuner/devices/tuner_devices.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "tv/tuner/devices/file_tuner.h"
#include "tv/tuner/devices/linux_dvb.h"
#include "tv/tuner/devices/v4l2/v4l2_capture.h"

using solvan::com::ComPtr;

namespace solvan::tv::devices {

// Counts microseconds from an arbitrary start, so only differences mean anything. Changes to the
// system's time of day do not move it.
TClock SteadyClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

// Channels are 6 MHz apart within four ranges with gaps between them, so each range has its own
// base: 33 gives 473000 + 19 * 6000 = 587000 kHz. Any other number, -1 for not set included, gives
// -1.
int32_t AtscCentreFrequency(int32_t physical) {
  if (physical >= 2 && physical <= 4) return 57000 + (physical - 2) * 6000;
  if (physical >= 5 && physical <= 6) return 79000 + (physical - 5) * 6000;
  if (physical >= 7 && physical <= 13) return 177000 + (physical - 7) * 6000;
  if (physical >= 14 && physical <= 83) return 473000 + (physical - 14) * 6000;
  return -1;
}

// A DVB channel states its carrier itself, while for ATSC it is computed from the physical
// channel. A null channel or one of another kind gives -1, so callers need no check of their own.
int32_t ChannelFrequency(ISTVChannel* channel) {
  if (!channel) return -1;
  ComPtr<ISTVChannel> c(channel);
  if (auto dvb = c.As<ISTVDVBChannel>()) return dvb->GetCarrierFrequency();
  if (auto atsc = c.As<ISTVATSCChannel>()) return AtscCentreFrequency(atsc->GetPhysicalChannel());
  return -1;
}

namespace {

// The ranges of the BDA numbering: not set (-1) up to the last value before
// the enumeration's "max".
constexpr int32_t kModulationEnd = 27;
constexpr int32_t kFecMethodEnd = 6;
constexpr int32_t kFecRateEnd = 15;

// The end is exclusive and -1 passes as not set: with kModulationEnd at 27, 26 is accepted and 27
// throws.
void RequireRange(const char* what, int32_t value, int32_t end) {
  if (value < -1 || value >= end)
    throw std::runtime_error(std::string("The ") + what + " " + std::to_string(value) + " is out of range");
}

void ValidateDvb(ISTVDVBChannel& dvb) {
  RequireRange("modulation", dvb.GetModulation(), kModulationEnd);
  RequireRange("inner FEC", dvb.GetInnerFEC(), kFecMethodEnd);
  RequireRange("inner FEC rate", dvb.GetInnerFECRate(), kFecRateEnd);
  RequireRange("outer FEC", dvb.GetOuterFEC(), kFecMethodEnd);
  RequireRange("outer FEC rate", dvb.GetOuterFECRate(), kFecRateEnd);
}

}  // namespace

// Returns quietly when the channel can be tuned and throws with a readable reason otherwise. The
// delivery system is checked before the values, so a wrong frontend is reported first. For ATSC
// only the system is checked.
void ValidateTuning(ISTVChannel* channel, const std::vector<TDeliverySystem>& offered) {
  ComPtr<ISTVChannel> c(channel);
  auto require = [&](TDeliverySystem system, const char* name) {
    if (std::find(offered.begin(), offered.end(), system) == offered.end())
      throw std::runtime_error(std::string("The frontend cannot receive ") + name);
  };
  if (!channel) throw std::runtime_error("The channel is no digital channel");
  if (auto dvbt = c.As<ISTVDVBTChannel>()) {
    require(TDeliverySystem::DVBT, "DVB-T");
    const int32_t bw = dvbt->GetBandwidth();
    if (bw != -1 && bw != 6 && bw != 7 && bw != 8)
      throw std::runtime_error("The bandwidth " + std::to_string(bw) + " MHz is none of 6, 7 and 8");
    // Only DVB-T has a low-priority stream, so these two are checked here and the fields shared by
    // all DVB systems in ValidateDvb.
    RequireRange("low-priority inner FEC", dvbt->GetLPInnerFEC(), kFecMethodEnd);
    RequireRange("low-priority inner FEC rate", dvbt->GetLPInnerFECRate(), kFecRateEnd);
    ValidateDvb(*dvbt);
  } else if (auto dvbc = c.As<ISTVDVBCChannel>()) {
    require(TDeliverySystem::DVBC, "DVB-C");
    ValidateDvb(*dvbc);
  } else if (auto dvbs = c.As<ISTVDVBSChannel>()) {
    require(TDeliverySystem::DVBS, "DVB-S");
    ValidateDvb(*dvbs);
  } else if (c.As<ISTVATSCChannel>()) {
    require(TDeliverySystem::ATSC, "ATSC");
  } else {
    throw std::runtime_error("The channel is no digital channel");
  }
}

// Gives each device the number of earlier ones with the same friendly name: A, B, A become 0, 0,
// 1. The result depends on the order, so it has to run on the finished list.
void NumberInstances(std::vector<TDeviceInfo>& devices) {
  for (size_t i = 0; i < devices.size(); ++i) {
    devices[i].Instance = 0;
    for (size_t j = 0; j < i; ++j)
      if (solvan::text::SameText(devices[j].FriendlyName, devices[i].FriendlyName)) ++devices[i].Instance;
  }
}

std::vector<TDeviceInfo> EnumerateTunerDevices(const GUID& category) {
  // Receivers and their tuners are one device each here; network providers
  // are none of these back ends'.
  if (category != kCategoryBDAReceiver && category != kCategoryBDATuner)
    return EnumerateV4L2(*CurrentV4L2Io(), category);
  std::vector<TDeviceInfo> devices = EnumerateLinuxDvb();
  for (TDeviceInfo& d : EnumerateFileTuners({GetRootFolder() + "tv/streams/", GetDataFolder() + "tv/streams/"}))
    devices.push_back(std::move(d));
  // Numbers the joined list afresh, replacing what the back ends set, so that Instance fits the
  // order returned here: cards first, then the root's and the data folder's streams.
  NumberInstances(devices);
  return devices;
}

// Only the file tuner takes the clock, as it paces its stream by it; for the cards it is ignored.
// An Id of no back end throws, so the result never stands for an unknown device.
std::unique_ptr<TTunerDevice> OpenTunerDevice(const TDeviceInfo& info, TClock clock) {
  if (info.Id == kFileTunerId) return OpenFileTuner(info, std::move(clock));
  if (info.Id == kLinuxDvbId) return OpenLinuxDvb(info);
  if (info.Id == kV4L2Id) return OpenV4L2(info, CurrentV4L2Io());
  throw std::runtime_error("Unknown tuner device \"" + info.FriendlyName + "\"");
}

}  // namespace solvan::tv::devices
