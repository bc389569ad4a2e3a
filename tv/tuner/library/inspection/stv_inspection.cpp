/*
 * Reads the crossbar that a graph file names, and builds an XML inventory of the devices in eight
 * categories. ReadGraphCrossbar goes from the graph file to a filter name, from the name to a
 * device in the layer, and from the device to its crossbar's pins. TDeviceInfo::Create runs
 * EnumerateCategory over each row of kInventoryCategories, and the callback passes each device to
 * AddFilter, which appends an element to the root. The finished document is kept as text lines,
 * which SaveToStream writes, so Create has to run first.
 */
#include "tv/tuner/library/inspection/stv_inspection.h"

#include <libxml/xpath.h>
#include <strings.h>

#include <stdexcept>

#include "tv/tuner/devices/tuner_devices.h"

namespace solvan::tv::inspection {

using solvan::media::TFilterGraph;
using solvan::media::TFilterPtr;
using solvan::media::TPinDirection;

using devices::kCategoryCrossbar;

namespace {

// The first element the path selects; null when none.
xmlNode* SelectFirst(xmlDoc* doc, const char* path) {
  xmlXPathContext* context = xmlXPathNewContext(doc);
  if (!context) throw std::runtime_error("Failed to obtain IDOMNodeSelect interface");
  xmlXPathObject* result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path), context);
  xmlNode* node = nullptr;
  if (result && result->nodesetval && result->nodesetval->nodeNr > 0) node = result->nodesetval->nodeTab[0];
  // The node belongs to the document, not to the result, so it outlives both frees and stays valid
  // as long as the document does.
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  return node;
}

void SetAttribute(xmlNode* node, const char* name, const std::string& value) {
  xmlSetProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(value.c_str()));
}

}  // namespace

// The order matters beyond the layout: in a unique inventory a device stays under the first
// category that lists it. The count is fixed, so a row taken out without lowering it leaves a null
// Label, which cannot become the std::string that Create passes on.
const TInventoryCategory kInventoryCategories[8] = {
    {"CAPTURE", devices::kCategoryVideoInput},
    {"BDA-CAPTURE", devices::kCategoryBDAReceiver},
    {"BDA-TUNER", devices::kCategoryBDATuner},
    {"CROSSBAR", kCategoryCrossbar},
    {"TVAUDIO", devices::kCategoryTVAudio},
    {"TVTUNER", devices::kCategoryTVTuner},
    {"ENCODER", devices::kCategoryEncoder},
    {"KS-CAPTURE", devices::kCategoryCapture},
};

std::string CrossbarFilterName(xmlDoc* doc) {
  return graph::GetDOMAttribute(SelectFirst(doc, "/graph/sink/filter[@category='CROSSBAR']"), "name");
}

TSTVCrossbarOutputs ReadGraphCrossbar(const std::string& graph_name, int32_t instance,
                                      const graph::TDeviceLayer* layer) {
  std::string reason;
  graph::TXmlDocument doc = graph::LoadGraphFile(graph::GraphDescriptionPath(graph_name), &reason);
  if (!doc) throw std::runtime_error("Unable to open graph file \"" + graph_name + "\" : " + reason);
  TSTVCrossbarOutputs outputs;
  const std::string name = CrossbarFilterName(doc.get());
  // Only an unreadable graph throws. From here on each miss returns the same empty result, so a
  // caller cannot tell a missing name from a missing device.
  if (name.empty()) return outputs;
  TFilterPtr filter = graph::CreateFilterByFriendlyName(kCategoryCrossbar, name, instance, layer);
  if (!filter) return outputs;
  // Holds the device while the raw crossbar pointer taken from it is in use.
  std::shared_ptr<devices::TTunerDevice> device = graph::FilterDevice(*filter);
  if (devices::TCrossbar* crossbar = device ? device->Crossbar() : nullptr) GetCrossbarPins(*crossbar, outputs);
  return outputs;
}

bool HasGraphFlag(const std::string& graph_name, const std::string& flag) {
  // "TS" is found in "BDA,TS", but would be in "BDA,TSX" too, and an empty flag is always found.
  return graph::ReadGraphFlags(graph_name).find(flag) != std::string::npos;
}

void EnumerateCategory(const GUID& category, const std::string& label, const TCategoryCallback& callback,
                       const graph::TDeviceLayer* layer) {
  if (!layer) layer = &graph::InstalledDeviceLayer();
  if (!layer->Enumerate || !layer->Open) throw std::runtime_error("Failed to create system device enumerator");
  std::vector<devices::TDeviceInfo> found;
  try {
    found = layer->Enumerate(category);
  } catch (const std::exception&) {
    throw std::runtime_error("Failed to enumerate devices");
  }
  // The index counts every listed device, including those the callback leaves out, so the reported
  // numbers can have gaps.
  for (size_t index = 0; index < found.size(); ++index) {
    const devices::TDeviceInfo& info = found[index];
    try {
      TFilterPtr filter;
      // Two levels of handling: a filter that cannot be made still reaches the callback as null,
      // while an exception from the callback ends only this device's turn.
      try {
        filter = graph::DeviceFilter(*layer, category, info);
      } catch (const std::exception&) {
      }
      callback(filter, static_cast<int32_t>(index), label, info.FriendlyName.empty() ? "<unknown>" : info.FriendlyName,
               info.DisplayName.empty() ? "<unknown>" : info.DisplayName);
    } catch (const std::exception&) {
    }
  }
}

bool TDeviceInfo::TNoCase::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

void TDeviceInfo::Create(bool unique, const graph::TDeviceLayer* layer) {
  unique_ = unique;
  keys_.clear();
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")), xmlFreeDoc);
  xmlNode* root = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("filters"));
  // From here the document owns the root, so an exception from the enumeration frees the whole
  // tree.
  xmlDocSetRootElement(doc.get(), root);
  for (const TInventoryCategory& row : kInventoryCategories) {
    EnumerateCategory(
        row.Category, row.Label,
        [&](const TFilterPtr& filter, int32_t index, const std::string& label, const std::string& friendly_name,
            const std::string& display_name) { AddFilter(root, filter, index, label, friendly_name, display_name); },
        layer);
  }
  xmlChar* text = nullptr;
  int size = 0;
  // The last argument asks for indented output, which puts elements on lines of their own for the
  // split below. The buffer is libxml2's and is freed once copied.
  xmlDocDumpFormatMemoryEnc(doc.get(), &text, &size, "UTF-8", 1);
  const std::string all = text ? std::string(reinterpret_cast<const char*>(text), size) : "";
  xmlFree(text);
  // Cleared only now, so a Create that throws leaves the lines of the previous one.
  lines_.clear();
  size_t start = 0;
  // "a\nb\n" gives "a" and "b": start then equals the size, 4, and the final newline adds no empty
  // line.
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    lines_.push_back(all.substr(start, end - start));
    start = end + 1;
  }
}

void TDeviceInfo::AddFilter(xmlNode* root, const TFilterPtr& filter, int32_t index, const std::string& label,
                            const std::string& friendly_name, const std::string& display_name) {
  if (friendly_name == "BDA Slip De-Framer" || friendly_name == "BDA MPE Filter") return;
  // The category is not in the key, so a device listed in several is kept once. Without unique the
  // set is not touched.
  if (unique_ && !keys_.insert(friendly_name + ":::" + display_name).second) return;
  xmlNode* element = xmlNewChild(root, nullptr, reinterpret_cast<const xmlChar*>("filter"), nullptr);
  SetAttribute(element, "name", friendly_name);
  SetAttribute(element, "category", label);
  SetAttribute(element, "device", display_name);
  SetAttribute(element, "index", std::to_string(index));
  if (!filter) return;
  int32_t position = 0, inputs = 0, outputs = 0;
  // An unreadable pin uses up a position but no direction index. If the second of three inputs is
  // unreadable, the others get index 0 and 2 but direction-index 0 and 1.
  auto add_pin = [&](const std::string& name, bool input, bool readable) {
    xmlNode* pin_element = xmlNewChild(element, nullptr, reinterpret_cast<const xmlChar*>("pin"), nullptr);
    if (!readable) {
      SetAttribute(pin_element, "name", "failed to query pin info");
      ++position;
      return;
    }
    SetAttribute(pin_element, "index", std::to_string(position++));
    SetAttribute(pin_element, "name", name);
    SetAttribute(pin_element, "direction", input ? "INPUT" : "OUTPUT");
    SetAttribute(pin_element, "direction-index", std::to_string(input ? inputs++ : outputs++));
  };
  // A card's crossbar has no element: its pins are its inputs, then its outputs.
  std::shared_ptr<devices::TTunerDevice> device = filter->Element() ? nullptr : graph::FilterDevice(*filter);
  // The label is checked because the same card can be listed in other categories, where its
  // element's pins are wanted instead.
  if (devices::TCrossbar* crossbar = device && label == "CROSSBAR" ? device->Crossbar() : nullptr) {
    int32_t output_count = 0, input_count = 0;
    // A crossbar that cannot count its pins leaves the element in place without any.
    if (!crossbar->PinCounts(output_count, input_count)) return;
    for (int32_t side = 0; side < 2; ++side) {
      const bool input = side == 0;
      for (int32_t i = 0; i < (input ? input_count : output_count); ++i) {
        int32_t type = 0;
        const bool readable = crossbar->PinInfo(input, i, type);
        add_pin(graph::PhysicalConnectorName(type) + (input ? " In" : " Out"), input, readable);
      }
    }
    return;
  }
  for (const media::TGraphPin& pin : TFilterGraph::Pins(*filter))
    add_pin(pin.Name, pin.Direction == TPinDirection::Input, true);
}

void TDeviceInfo::SaveToStream(std::ostream& stream) const {
  for (const std::string& line : lines_) stream << line << "\r\n";
}

}  // namespace solvan::tv::inspection
