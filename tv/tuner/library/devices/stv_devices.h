// The device catalogue: which installed tuner devices the system can drive,
// and with which graph description files. The devices come from the device
// layer's enumerator, a BDA receiver pass and then a capture pass that skips
// what the first listed; a graph file serves a device when its root "graph"
// names the device and one of its "/graph/device[@id]" elements carries the
// device's Id. Devices that no file serves are kept apart as unsupported.
//
// Threading: a catalogue is built and used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tv/tuner/devices/tuner_devices.h"

namespace solvan::tv::devices {

struct TSTVDevice {
  std::string Name;  // the friendly name
  // The second and third "#"-separated fields of the display name; both
  // empty when it has fewer than two "#".
  std::string Id;
  std::string Location;
  // The count of devices of the same name (any case) listed before it.
  int32_t Instance = 0;
  // The full paths of the graph files serving it, in name order.
  std::vector<std::string> Graphs;
};

// An owning list of devices.
class TSTVDeviceList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Throws std::out_of_range outside 0..Count()-1.
  TSTVDevice& Item(int32_t index);
  const TSTVDevice& Item(int32_t index) const;
  void Add(std::unique_ptr<TSTVDevice> device) { items_.push_back(std::move(device)); }
  // Takes the device out of the list, handing it over to the caller.
  std::unique_ptr<TSTVDevice> Extract(int32_t index);

 private:
  std::vector<std::unique_ptr<TSTVDevice>> items_;
};

// The devices of a device category, in the layer's stable order; only the
// friendly and display names are read. May throw.
using TDeviceEnumerator = std::function<std::vector<TDeviceInfo>(const GUID& category)>;

// The supported devices are the list's own items, in detection order.
class TSTVDevices : public TSTVDeviceList {
 public:
  // The installed devices, matched with the install root's graph files.
  TSTVDevices();
  // The enumerator's devices, matched with root_folder's "tv/graphs/" (the
  // folder ends in "/"). Throws "Failed to enumerate devices" when the
  // enumerator fails; every other failure only skips a device or a file.
  TSTVDevices(TDeviceEnumerator enumerate, std::string root_folder);

  const TSTVDeviceList& Unsupported() const { return unsupported_; }
  int32_t UnsupportedCount() const { return unsupported_.Count(); }

 private:
  void DetectInstalled();
  void EnumerateCaptureDevices(const GUID& category, bool remember, bool skip);
  void LoadGraphDescriptions();

  TDeviceEnumerator enumerate_;
  std::string root_folder_;
  // Keys (Id "::::" Name) of the devices of the first pass, case-folded.
  std::set<std::string> keys_;
  TSTVDeviceList unsupported_;
};

// Id and Location of a display name: its second and third "#" fields.
void SplitDisplayName(const std::string& display_name, std::string& id, std::string& location);

}  // namespace solvan::tv::devices
