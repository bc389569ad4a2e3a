/*
 * Helper routines for building tuner graphs: raising errors, finding pins, naming connectors,
 * loading graph descriptions as XML, and turning devices into filters. OpenGraphDescription
 * completes a name to a path and parses the file, throwing with the parser's reason.
 * CreateFilterByFriendlyName looks a device up through a device layer and has DeviceFilter open
 * and wrap it. With the installed layer, opening goes through SharedTunerDevice, whose locked
 * table lets several filters share one open device.
 */
#include "tv/tuner/library/graph/stv_utility.h"

#include <fnmatch.h>
#include <libxml/parser.h>
#include <strings.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "foundation/install_folders.h"
#include "platform/com/com_error.h"
#include "tv/tuner/devices/tuner_devices.h"

namespace solvan::tv::graph {

using solvan::media::TFilterGraph;
using solvan::media::TFilterPtr;
using solvan::media::TGraphFilter;
using solvan::media::TGraphPin;
using solvan::media::TPinDirection;

namespace {

// The legacy filter list and the multiplexer category: element factories.
constexpr GUID kCategoryLegacyFilters = solvan::com::MakeGuid("{083863F1-70DE-11D0-BD40-00A0C911CE86}");
constexpr GUID kCategoryMultiplexer = solvan::com::MakeGuid("{7A5DE1D3-01A1-452C-B481-4FA2B96271E8}");

// One opened device per node, shared by the filters that stand for it.
std::mutex g_devices_lock;
// Weak pointers, so the table itself does not keep a device open; it closes when its last user
// lets go. An expired entry stays until the node is opened again.
std::map<std::string, std::weak_ptr<devices::TTunerDevice>> g_devices;

}  // namespace

std::shared_ptr<devices::TTunerDevice> SharedTunerDevice(const devices::TDeviceInfo& info) {
  // Held across the opening too, so two threads asking for the same node cannot both open it.
  std::lock_guard<std::mutex> guard(g_devices_lock);
  if (auto device = g_devices[info.Node].lock()) return device;
  std::shared_ptr<devices::TTunerDevice> device = devices::OpenTunerDevice(info);
  g_devices[info.Node] = device;
  return device;
}

void RaiseErrorIfText(bool condition, const std::string& text) {
  if (condition) throw std::runtime_error(text);
}

void RaisePlatformError(const std::string& layer_message, const std::string& text) {
  // Layer message first: "The parameter is incorrect : Failed to set backing file count".
  throw solvan::com::ComError(E_FAIL, layer_message + " : " + text);
}

std::string GetXmlNodeAttribute(const xmlNode* node, const std::string& name) {
  if (!node || node->type != XML_ELEMENT_NODE) return "";
  // Looks only at attributes without a namespace. The returned string is a copy that must be freed
  // with xmlFree. An attribute that is present but empty gives the same result as a missing one.
  xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name.c_str()));
  if (!value) return "";
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

std::shared_ptr<TGraphPin> FindPin(const TGraphFilter& filter, const std::string& name, TPinDirection direction) {
  if (name.empty()) return nullptr;
  std::vector<TGraphPin> pins = TFilterGraph::Pins(filter);
  if (name[0] == '#') {
    const std::string digits = name.substr(1);
    // Nine digits at most keep stoul from overflowing; anything but digits after '#' finds no pin.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
      return nullptr;
    size_t wanted = std::stoul(digits);
    // Counts from zero within the direction. For output "#1" among in, outA, outB: the input is
    // skipped without counting, outA lowers `wanted` from 1 to 0, and outB is returned.
    for (TGraphPin& pin : pins)
      if (pin.Direction == direction && wanted-- == 0) return std::make_shared<TGraphPin>(std::move(pin));
    return nullptr;
  }
  // The name is the shell pattern and the pin's name the text, so "video*" finds "Video Out". The
  // first match in pin order wins.
  for (TGraphPin& pin : pins)
    if (pin.Direction == direction && fnmatch(name.c_str(), pin.Name.c_str(), FNM_CASEFOLD) == 0)
      return std::make_shared<TGraphPin>(std::move(pin));
  return nullptr;
}

std::string FilterFriendlyName(const TGraphFilter& filter) { return filter.FriendlyName(); }

// Several types share a name, such as 8 and 4101 for "SCSI", so a name cannot be turned back into
// a single type.
std::string PhysicalConnectorName(int32_t type) {
  switch (type) {
    case 1: case 4096: return "Tuner";
    case 2: return "Composite";
    case 3: return "SVideo";
    case 4: return "RGB";
    case 5: return "YRYBY";
    case 6: return "Serial Digital";
    case 7: return "Parallel Digital";
    case 8: case 4101: return "SCSI";
    case 9: case 4102: return "AUX";
    case 10: case 4103: return "1394";
    case 11: case 4104: return "USB";
    case 12: return "Video";
    case 13: return "Video Encoder";
    case 14: return "SCART";
    case 15: return "Black";
    case 4097: return "Line";
    case 4098: return "Mic";
    case 4099: return "AES Digital";
    case 4100: return "SPDIF Digital";
    case 4105: return "Audio";
    default: return "<Unknown>";
  }
}

std::string TunerInputName(int32_t type) {
  if (type == 0) return "Cable";
  if (type == 1) return "Antenna";
  return "<unknown>";
}

namespace {

// Network access, external entities and DTD loading stay off.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// The last copy of the pointer frees the whole tree, so a node taken from the document is valid
// only while some copy is held.
TXmlDocument Adopt(xmlDoc* doc) { return TXmlDocument(doc, xmlFreeDoc); }

// The error belongs to the parser context, so this must run before the context is freed. The
// parser's messages end in a newline, which is trimmed so that the text can stand inside a longer
// message.
std::string LastError(xmlParserCtxt* ctxt) {
  const xmlError* e = xmlCtxtGetLastError(ctxt);
  std::string text = e && e->message ? e->message : "the document is not well-formed";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// The context is freed on success and failure alike; the document does not depend on it. `error`
// is written only on failure, so a caller's text survives a successful parse.
TXmlDocument ParseGraphText(const std::string& text, std::string* error) {
  xmlParserCtxt* ctxt = xmlNewParserCtxt();
  if (!ctxt) return nullptr;
  xmlDoc* doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions);
  if (!doc && error) *error = LastError(ctxt);
  xmlFreeParserCtxt(ctxt);
  return doc ? Adopt(doc) : nullptr;
}

std::string GraphDescriptionPath(const std::string& name) {
  std::string path = name;
  const size_t slash = path.find_last_of('/');
  // Only a name without a slash is placed in the graphs folder; one with a slash is taken as a
  // path as it stands. After this step the path contains a slash, which the next search relies on.
  if (slash == std::string::npos) path = ::GetRootFolder() + "tv/graphs/" + path;
  const size_t base = path.find_last_of('/') + 1;
  // Looks for a dot only in the last component: "/my.graphs/dvbt" still gets the extension, while
  // "dvbt.xml" stays as it is.
  if (path.find('.', base) == std::string::npos) path += ".stv-graph";
  return path;
}

TXmlDocument LoadGraphFile(const std::string& path, std::string* error) {
  xmlParserCtxt* ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    if (error) *error = "out of memory";
    return nullptr;
  }
  xmlDoc* doc = xmlCtxtReadFile(ctxt, path.c_str(), nullptr, kParseOptions);
  if (!doc && error) *error = LastError(ctxt);
  xmlFreeParserCtxt(ctxt);
  return doc ? Adopt(doc) : nullptr;
}

TXmlDocument OpenGraphDescription(const std::string& name) {
  const std::string path = GraphDescriptionPath(name);
  std::string reason;
  TXmlDocument doc = LoadGraphFile(path, &reason);
  if (!doc) throw std::runtime_error("Unable to open graph file \"" + path + "\" : " + reason);
  return doc;
}

std::string ReadGraphFlags(const std::string& name) {
  try {
    TXmlDocument doc = OpenGraphDescription(name);
    // The local document keeps the root node alive until the attribute has been copied out.
    return GetXmlNodeAttribute(xmlDocGetRootElement(doc.get()), "flags");
  } catch (const std::exception&) {
    return "";
  }
}

const TDeviceLayer& InstalledDeviceLayer() {
  // Built on first use, which the language makes safe between threads, and kept for the rest of
  // the program, so callers may hold the reference.
  static const TDeviceLayer layer{&devices::EnumerateTunerDevices, &SharedTunerDevice};
  return layer;
}

// Chooses one of three filters. A capture or video input device that names an element factory
// becomes that element, any other device that is not a BDA receiver becomes a control filter, and
// a receiver becomes a source fed by the reader below. Each is handed the device, which keeps it
// open and lets FilterDevice get it back.
TFilterPtr DeviceFilter(const TDeviceLayer& layer, const GUID& category, const devices::TDeviceInfo& info) {
  std::shared_ptr<devices::TTunerDevice> device = layer.Open(info);
  if (!device) throw std::runtime_error("The device \"" + info.FriendlyName + "\" cannot be opened");
  const devices::TCaptureSource source = device->CaptureSource();
  if (!source.Factory.empty() && (category == devices::kCategoryCapture || category == devices::kCategoryVideoInput)) {
    std::string error;
    TFilterPtr filter = TFilterGraph::MakeDeviceElement(source.Factory, source.Properties, info.FriendlyName, device, &error);
    if (!filter) throw std::runtime_error(error);
    return filter;
  }
  if (category != devices::kCategoryBDAReceiver) return TFilterGraph::MakeControl(info.FriendlyName, device);
  // The stream follows the tuning: reopened whenever the tuned channel changes.
  struct TReader {
    // Declared before the stream, so the stream is destroyed first, while its device is still
    // there.
    std::shared_ptr<devices::TTunerDevice> device;
    std::unique_ptr<devices::TTransportStream> stream;
    std::string tuned;
  };
  // Shared, so copies of the callback work on one stream and one remembered channel.
  auto reader = std::make_shared<TReader>();
  reader->device = device;
  auto read = [reader](std::vector<uint8_t>& out, size_t max) -> size_t {
    auto channel = reader->device->Frontend().GetTuned();
    // Channels are compared by their text, with an empty text standing for none tuned. The check
    // runs on every read, so a channel change takes effect at the next one.
    const std::string tuned = channel ? channel->GetText() : "";
    if (!reader->stream || tuned != reader->tuned) {
      reader->stream = reader->device->OpenStream();
      reader->tuned = tuned;
    }
    // Reads nothing while no stream could be opened; the null stream makes the next read try
    // again.
    return reader->stream ? reader->stream->Read(out, max) : 0;
  };
  return TFilterGraph::MakeSource(read, info.FriendlyName, device, nullptr);
}

std::shared_ptr<devices::TTunerDevice> FilterDevice(const TGraphFilter& filter) {
  // DeviceFilter keeps nothing but the device.
  return std::static_pointer_cast<devices::TTunerDevice>(filter.Kept());
}

TFilterPtr CreateFilterByFriendlyName(const GUID& category, const std::string& name, int32_t instance,
                                      const TDeviceLayer* layer) {
  try {
    // Here the name is an element factory's and not a device's, so there is only one instance,
    // number 0.
    if (category == kCategoryLegacyFilters) return instance == 0 ? TFilterGraph::MakeElement(name, nullptr) : nullptr;
    if (!layer) layer = &InstalledDeviceLayer();
    // Counts only devices whose name matches. For "Card A" and instance 1 among Card A, Card B,
    // card a, the first raises `seen` to 1, the second is skipped and the third is returned. If it
    // stays 0, a multiplexer name is tried as an element factory.
    int32_t seen = 0;
    for (const devices::TDeviceInfo& info : layer->Enumerate(category)) {
      if (strcasecmp(info.FriendlyName.c_str(), name.c_str()) != 0) continue;
      if (seen++ == instance) return DeviceFilter(*layer, category, info);
    }
    // A software encoder: an element factory, the same for every card.
    if (category == kCategoryMultiplexer && seen == 0) return TFilterGraph::MakeElement(name, nullptr);
  } catch (const std::exception&) {
  }
  // Reached when nothing matched and also after an exception, so null does not tell a missing
  // device from one that failed to open.
  return nullptr;
}

}  // namespace solvan::tv::graph
