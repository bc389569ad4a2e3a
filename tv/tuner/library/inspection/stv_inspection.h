// Inspection of the capture hardware for the TV setup wizard: the crossbar a
// card's graph file names, with the inputs each output can take, and an
// inventory document of every capture device with its pins, which users
// send when a card is not supported.
//
// Kernel-streaming mediums have no counterpart on Linux, so pins never have
// any and the inventory writes no "medium" element. A device's pins are its
// element's pads, or for an analogue card's crossbar its inputs and
// outputs, of which an input the card cannot describe is marked unreadable.
//
// Threading: any thread; each call opens the devices it reads.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/com/com_base.h"
#include "platform/media/filter_graph.h"
#include "tv/tuner/library/graph/stv_crossbar.h"
#include "tv/tuner/library/graph/stv_utility.h"

namespace solvan::tv::inspection {

using graph::GetCrossbarPins;
using graph::TSTVCrossbarOutputInfo;
using graph::TSTVCrossbarOutputs;
using graph::TSTVCrossbarPinInfo;

// The "name" of the document's "/graph/sink/filter[@category='CROSSBAR']";
// empty when there is none.
std::string CrossbarFilterName(xmlDoc* doc);

// The crossbar of the graph file's "/graph/sink/filter[@category='CROSSBAR']",
// the instance-th device of that name. Empty when the file names none or no
// such device or crossbar exists; throws "Unable to open graph file "%s" :
// %s" with the graph as given. A null layer is the installed one.
TSTVCrossbarOutputs ReadGraphCrossbar(const std::string& graph, int32_t instance,
                                      const graph::TDeviceLayer* layer = nullptr);

// The flag occurs in the graph file's "flags" (a case-sensitive substring).
bool HasGraphFlag(const std::string& graph, const std::string& flag);

// Called for each device of a category: its filter (null when it cannot be
// made), its position in the category from 0, the label, friendly and
// display names.
using TCategoryCallback = std::function<void(const media::TFilterPtr& filter, int32_t index, const std::string& label,
                                             const std::string& friendly_name, const std::string& display_name)>;
// Throws "Failed to create system device enumerator" when the layer has no
// enumerator and "Failed to enumerate devices" when the category cannot be
// listed; an error at one device skips it.
void EnumerateCategory(const GUID& category, const std::string& label, const TCategoryCallback& callback,
                       const graph::TDeviceLayer* layer = nullptr);

// The inventory's categories, in the order reported.
struct TInventoryCategory {
  const char* Label;
  GUID Category;
};
extern const TInventoryCategory kInventoryCategories[8];

// The inventory document "filters" and its text.
class TDeviceInfo {
 public:
  // With unique, a device (friendly and display name) is reported once.
  // Throws as EnumerateCategory does.
  void Create(bool unique, const graph::TDeviceLayer* layer = nullptr);
  const std::vector<std::string>& Lines() const { return lines_; }
  // The lines in UTF-8, each ended by CR LF.
  void SaveToStream(std::ostream& stream) const;

 private:
  void AddFilter(xmlNode* root, const media::TFilterPtr& filter, int32_t index, const std::string& label,
                 const std::string& friendly_name, const std::string& display_name);
  struct TNoCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  bool unique_ = false;
  std::set<std::string, TNoCase> keys_;
  std::vector<std::string> lines_;
};

}  // namespace solvan::tv::inspection
