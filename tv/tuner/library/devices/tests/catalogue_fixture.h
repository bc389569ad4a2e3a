// For the catalogue's tests and fuzz target: devices handed over through the
// enumerator's interface, graph files written in a test root, and a device
// told in one line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/temp_folder.h"

#include "tv/tuner/library/devices/stv_devices.h"

namespace solvan::tv::testing {

struct TTableDevice {
  GUID Category;
  std::string Name;
  std::string DisplayName;
};

inline devices::TDeviceEnumerator TableEnumerator(std::vector<TTableDevice> table) {
  return [table](const GUID& category) {
    std::vector<devices::TDeviceInfo> found;
    for (const TTableDevice& d : table) {
      if (d.Category != category) continue;
      devices::TDeviceInfo info;
      info.FriendlyName = d.Name;
      info.DisplayName = d.DisplayName;
      found.push_back(info);
    }
    return found;
  };
}

// A graph file's text: root "graph" naming the device, one device element per id.
inline std::string GraphText(const std::string& device, const std::vector<std::string>& ids,
                             const std::string& flags = "") {
  std::string text = "<graph device=\"" + device + "\" flags=\"" + flags + "\">";
  for (const std::string& id : ids) text += "<device id=\"" + id + "\"/>";
  return text + "<sink/></graph>";
}

// "Name|Id|Location|Instance|graph,graph" with the graphs' file names.
inline std::string Describe(const devices::TSTVDevice& d) {
  std::string text = d.Name + "|" + d.Id + "|" + d.Location + "|" + std::to_string(d.Instance) + "|";
  for (size_t i = 0; i < d.Graphs.size(); ++i)
    text += (i ? "," : "") + d.Graphs[i].substr(d.Graphs[i].find_last_of('/') + 1);
  return text;
}

inline std::vector<std::string> Describe(const devices::TSTVDeviceList& list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list.Count(); ++i) out.push_back(Describe(list.Item(i)));
  return out;
}

// Two identical cards ("Card", ids VEN_1, at bus-1 and bus-2) with the graph
// files "card-dvbt" (flags "BDA DVB-T") and "card-analog", and a capture
// device "Other" (id OTHER, at port-1) with the graph file "other": the
// graph files under folder's "root/".
inline std::unique_ptr<devices::TSTVDevices> CardCatalogue(const solvan::testing::TempFolder& folder) {
  folder.Write("root/tv/graphs/card-dvbt.stv-graph", GraphText("Card", {"VEN_1"}, "BDA DVB-T"));
  folder.Write("root/tv/graphs/card-analog.stv-graph", GraphText("Card", {"VEN_1"}, "analog"));
  folder.Write("root/tv/graphs/other.stv-graph", GraphText("Other", {"OTHER"}));
  return std::make_unique<devices::TSTVDevices>(
      TableEnumerator({{devices::kCategoryBDAReceiver, "Card", "pci#VEN_1#bus-1"},
                       {devices::kCategoryBDAReceiver, "Card", "pci#VEN_1#bus-2"},
                       {devices::kCategoryCapture, "Other", "usb#OTHER#port-1"}}),
      folder.File("root/"));
}

}  // namespace solvan::tv::testing
