// Linux DVB cards through the kernel's DVB API and libdvbv5: frontends found
// under /dev/dvb, named by their first delivery system ("Linux DVB-T tuner",
// ...), tuned from channel values in the BDA numbering through the mapping
// tables below, sections read from the demux device and the stream from the
// dvr device. A frontend that offers DVB-T2 or DVB-S2 is tuned with that
// system, since the tuning strings carry no generation and the second
// generation receives the first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tv/tuner/devices/tuner_devices.h"

namespace solvan::tv::devices {

inline constexpr const char* kLinuxDvbId = "linux-dvb";

// The frontends under `dvb_root` (adapterN/frontendM), by bus path then
// node; nothing when the folder is missing.
std::vector<TDeviceInfo> EnumerateLinuxDvb(const std::string& dvb_root = "/dev/dvb");
std::unique_ptr<TTunerDevice> OpenLinuxDvb(const TDeviceInfo& info);

// The friendly name of a frontend offering these kernel delivery systems
// (fe_delivery_system values); empty when none is one we tune.
std::string LinuxDvbName(const std::vector<uint32_t>& systems);

// BDA values to the kernel's (linux/dvb/frontend.h). Not set (-1), not
// defined (0) and values without a kernel counterpart give the automatic value.
uint32_t DtvModulation(int32_t bda, TDeliverySystem system);
uint32_t DtvCodeRate(int32_t bda);
uint32_t DtvGuardInterval(int32_t bda);
uint32_t DtvTransmissionMode(int32_t bda);
uint32_t DtvHierarchy(int32_t bda);
uint32_t DtvPolarisation(int32_t bda);
uint32_t DtvInversion(int32_t bda);

struct TDtvProperty {
  uint32_t Command = 0;
  uint32_t Value = 0;
  friend bool operator==(const TDtvProperty&, const TDtvProperty&) = default;
};

// The kernel delivery system and properties that tune the channel on a
// frontend offering `offered`; throws std::runtime_error when it cannot
// receive the channel's kind.
struct TDtvTuning {
  uint32_t System = 0;
  std::vector<TDtvProperty> Properties;
};
TDtvTuning DtvTuningFor(ISTVChannel* channel, const std::vector<uint32_t>& offered);

}  // namespace solvan::tv::devices
