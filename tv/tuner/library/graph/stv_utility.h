// Small routines of the graph builder and the setup wizards: finding a pin by
// name, naming filters, connectors and tuner inputs, opening a graph
// description by name, and creating a device's filter by its name.
//
// Threading: any thread; the friendly names of filters are fixed when made.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_base.h"
#include "platform/media/filter_graph.h"

namespace solvan::tv::graph {

using TXmlDocument = std::shared_ptr<xmlDoc>;

// Fails with an error whose message is the text when the condition holds.
void RaiseErrorIfText(bool condition, const std::string& text);
// A failed platform step: the layer's message, " : ", then the text.
[[noreturn]] void RaisePlatformError(const std::string& layer_message, const std::string& text);

// The attribute's value; empty when there is none or the node is null.
std::string GetXmlNodeAttribute(const xmlNode* node, const std::string& name);
inline std::string GetDOMAttribute(const xmlNode* node, const std::string& name) {
  return GetXmlNodeAttribute(node, name);
}

// "#n": the n-th pin of the direction; otherwise the first pin of the
// direction whose name matches the mask without regard to case.
std::shared_ptr<solvan::media::TGraphPin> FindPin(const solvan::media::TGraphFilter& filter, const std::string& name,
                                                  solvan::media::TPinDirection direction);
std::string FilterFriendlyName(const solvan::media::TGraphFilter& filter);
std::string PhysicalConnectorName(int32_t type);
std::string TunerInputName(int32_t type);

// A graph file parsed without network, external entities or DTD loading.
// A bare name is completed to <root>/tv/graphs/<name>.stv-graph. Throws
// "Unable to open graph file "%s" : %s".
TXmlDocument OpenGraphDescription(const std::string& name);
// The file a graph name stands for, by the rule above.
std::string GraphDescriptionPath(const std::string& name);
// The file parsed under the same rules; null, with the reason, when it cannot be.
TXmlDocument LoadGraphFile(const std::string& path, std::string* error);
// Parses text of a graph file under the same rules; null when malformed.
TXmlDocument ParseGraphText(const std::string& text, std::string* error = nullptr);
// The root's "flags"; empty on any failure.
std::string ReadGraphFlags(const std::string& name);

}  // namespace solvan::tv::graph

namespace solvan::tv::devices {
class TTunerDevice;
struct TDeviceInfo;
}  // namespace solvan::tv::devices

namespace solvan::tv::graph {

// The device layer as the graph layer sees it: the devices of a category in
// a stable order, and opening one. Tests give their own; the default is the
// installed back ends with each device opened once while in use.
struct TDeviceLayer {
  std::function<std::vector<devices::TDeviceInfo>(const GUID& category)> Enumerate;
  std::function<std::shared_ptr<devices::TTunerDevice>(const devices::TDeviceInfo& info)> Open;
};
const TDeviceLayer& InstalledDeviceLayer();

// The instance-th device of the category with that name (any case), as a
// filter; null when there is none. Never fails. A null layer is the
// installed one.
solvan::media::TFilterPtr CreateFilterByFriendlyName(const GUID& category, const std::string& name, int32_t instance,
                                                     const TDeviceLayer* layer = nullptr);
// The filter standing for an enumerated device of the category; throws when
// the device cannot be opened.
solvan::media::TFilterPtr DeviceFilter(const TDeviceLayer& layer, const GUID& category,
                                       const devices::TDeviceInfo& info);
// The device a filter of DeviceFilter stands for.
std::shared_ptr<devices::TTunerDevice> FilterDevice(const solvan::media::TGraphFilter& filter);

// The device opened once while any filter uses it; throws when it cannot open.
std::shared_ptr<devices::TTunerDevice> SharedTunerDevice(const devices::TDeviceInfo& info);
}  // namespace solvan::tv::graph
