/*
 * Builds the catalogue in the constructor, in a fixed order. Two enumeration passes fill the list,
 * sharing keys_ so that the second can skip what the first found. The graph files are then read in
 * sorted order and attached to the devices they fit, and devices left without a file move to the
 * unsupported list. A failing enumerator ends the construction, while a bad device or file is
 * passed over.
 */
#include "tv/tuner/library/devices/stv_devices.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "foundation/directory_scan.h"
#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "tv/tuner/library/graph/stv_utility.h"

namespace solvan::tv::devices {

namespace {

// Used for ids as well as for names, so both match in any case.
bool SameName(const std::string& a, const std::string& b) { return solvan::text::SameText(a, b); }

// The elements "/graph/device[@id]" of a graph file, in document order.
std::vector<xmlNode*> DeviceElements(xmlDoc* doc) {
  // The pointers belong to the document and are valid only while it lives; freeing the XPath
  // result leaves the nodes alone.
  std::vector<xmlNode*> found;
  xmlXPathContext* ctx = xmlXPathNewContext(doc);
  if (!ctx) return found;
  xmlXPathObject* result = xmlXPathEvalExpression(BAD_CAST "/graph/device[@id]", ctx);
  if (result && result->nodesetval)
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) found.push_back(result->nodesetval->nodeTab[i]);
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(ctx);
  return found;
}

}  // namespace

const TSTVDevice& TSTVDeviceList::Item(int32_t index) const {
  // Checked before the cast, which would turn a negative index into a huge one.
  if (index < 0 || index >= Count())
    throw std::out_of_range("Index " + std::to_string(index) + " out of bounds " + std::to_string(Count()));
  return *items_[static_cast<size_t>(index)];
}

TSTVDevice& TSTVDeviceList::Item(int32_t index) {
  return const_cast<TSTVDevice&>(static_cast<const TSTVDeviceList*>(this)->Item(index));
}

std::unique_ptr<TSTVDevice> TSTVDeviceList::Extract(int32_t index) {
  // Called for its range check alone, so that a bad index throws before anything is moved. Later
  // items move down by one after the erase.
  Item(index);
  std::unique_ptr<TSTVDevice> device = std::move(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
  return device;
}

// "a#b#c#d" gives id "b" and location "c". In "a#b#c" the location runs to the end, and "a#b"
// leaves both empty.
void SplitDisplayName(const std::string& display_name, std::string& id, std::string& location) {
  id.clear();
  location.clear();
  const size_t first = display_name.find('#');
  if (first == std::string::npos) return;
  const size_t second = display_name.find('#', first + 1);
  if (second == std::string::npos) return;
  id = display_name.substr(first + 1, second - first - 1);
  const size_t third = display_name.find('#', second + 1);
  location = display_name.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
}

TSTVDevices::TSTVDevices() : TSTVDevices(&EnumerateTunerDevices, GetRootFolder()) {}

TSTVDevices::TSTVDevices(TDeviceEnumerator enumerate, std::string root_folder)
    : enumerate_(std::move(enumerate)), root_folder_(std::move(root_folder)) {
  // Needs the enumerator and the root folder, which the initialisers above have set by now.
  LoadGraphDescriptions();
}

// The first pass remembers and does not skip; the second skips and does not remember. Two equal
// devices within one pass therefore both stay, and only a repeat across the passes is dropped.
void TSTVDevices::DetectInstalled() {
  keys_.clear();
  EnumerateCaptureDevices(kCategoryBDAReceiver, true, false);
  EnumerateCaptureDevices(kCategoryCapture, false, true);
}

void TSTVDevices::EnumerateCaptureDevices(const GUID& category, bool remember, bool skip) {
  std::vector<TDeviceInfo> found;
  try {
    found = enumerate_(category);
  } catch (const std::exception&) {
    // The enumerator's own message is replaced by a fixed one.
    throw std::runtime_error("Failed to enumerate devices");
  }
  for (const TDeviceInfo& info : found) {
    // One device that cannot be read costs only itself.
    try {
      if (info.DisplayName.empty() || info.FriendlyName.empty()) continue;
      auto device = std::make_unique<TSTVDevice>();
      device->Name = info.FriendlyName;
      // Counts over both passes, so the third device of a name gets 2. A device skipped below was
      // never added and does not count for later ones.
      for (int32_t i = 0; i < Count(); ++i)
        if (SameName(Item(i).Name, device->Name)) ++device->Instance;
      SplitDisplayName(info.DisplayName, device->Id, device->Location);
      // A display name without an id gives "::::" and the name, so such devices are told apart by
      // name alone.
      const std::string key = device->Id + "::::" + device->Name;
      const std::string folded = solvan::text::FoldCase(key);
      const bool known = keys_.count(folded) != 0;
      DebugTraceFmt("TV WIZARD : DETECTED %s : \"%s\"", {known ? "EXISTING" : "NEW", key});
      if (skip && known) continue;
      if (remember) keys_.insert(folded);
      Add(std::move(device));
    } catch (const std::exception&) {
    }
  }
}

void TSTVDevices::LoadGraphDescriptions() {
  DetectInstalled();
  TDirectoryScan scan;
  scan.Folders = {root_folder_ + "tv/graphs/"};
  scan.IncludeMasks = {"*.stv-graph"};
  scan.Recursive = false;
  scan.FollowShortcuts = false;
  scan.FollowFileShortcuts = false;
  scan.ReadDetails = false;
  scan.Scan();
  std::vector<std::string> files;
  for (int i = 0; i < scan.Count(); ++i)
    if (!scan.GetFile(i).IsDirectory()) files.push_back(scan.GetFile(i).FullPath);
  // The order is by characters, not by number: "graph-10" comes before "graph-2". It makes the
  // order of Graphs independent of the scan.
  std::sort(files.begin(), files.end());

  for (const std::string& file : files) {
    // A file that cannot be read or does not fit serves no device.
    try {
      graph::TXmlDocument doc = graph::OpenGraphDescription(file);
      xmlNode* root = xmlDocGetRootElement(doc.get());
      if (!root || std::string(reinterpret_cast<const char*>(root->name)) != "graph") continue;
      const std::string device_name = graph::GetDOMAttribute(root, "device");
      if (device_name.empty()) continue;
      const std::vector<xmlNode*> elements = DeviceElements(doc.get());
      if (elements.empty()) continue;
      // No stop at the first match: one file may serve several devices of the same name and id.
      for (int32_t i = 0; i < Count(); ++i) {
        TSTVDevice& device = Item(i);
        if (!SameName(device.Name, device_name)) continue;
        for (xmlNode* element : elements) {
          if (SameName(graph::GetDOMAttribute(element, "id"), device.Id)) {
            device.Graphs.push_back(file);
            // Lists the file once, even when two of its elements carry the device's id.
            break;
          }
        }
      }
    } catch (const std::exception&) {
    }
  }

  // Runs backwards because Extract moves the later items down. The unsupported list thus ends up
  // in reverse detection order.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Item(i).Graphs.empty()) unsupported_.Add(Extract(i));
}

}  // namespace solvan::tv::devices
