/*
 * Builds a media graph from one section of an XML description, then runs, queries and tears it
 * down. Create selects the section's nodes, makes a filter for each filter element and only then
 * joins pins, because the connect elements refer to filters by ID. Each filter gets a record; the
 * connecting steps find filters through these records and set their Connected flags. Failures
 * travel as exceptions: a failed connect element can be tolerated and counted, while anything else
 * makes Create release the partial graph and pass the exception on.
 */
#include "tv/tuner/library/graph/stv_graph.h"

#include <libxml/xpath.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "tv/tuner/devices/tuner_devices.h"

namespace solvan::tv::graph {

using solvan::media::TDemuxKind;
using solvan::media::TFilterGraph;
using solvan::media::TFilterPtr;
using solvan::media::TGraphPin;
using solvan::media::TMajorType;
using solvan::media::TPinDirection;
using solvan::media::TSubType;

namespace {

// The ways a category's filters can be obtained when the element gives no clsid. AddFilters looks
// at Standard first, then at Auto if the element asks for it, and at Device only when the element
// has a name.
struct TCategoryRow {
  const char* Name;
  GUID Device;          // zero: none
  const char* Standard;  // registry form; null: none
  bool Auto;            // has an auto interface
  // Whether the instance number given to Create reaches the lookup by name. With instance 2, a
  // named ENCODER is looked up as instance 2, but a named BDA-PROVIDER as instance 0.
  bool Instance;
};
constexpr GUID kNone{};
constexpr GUID kLegacy = solvan::com::MakeGuid("{083863F1-70DE-11D0-BD40-00A0C911CE86}");
// Indexed by TFilterCategory, so the rows must stay in the enum's order; a row out of place would
// give a category the name and the creation rules of another.
const TCategoryRow kCategories[kCategoryCount] = {
    {"CAPTURE", devices::kCategoryCapture, nullptr, false, true},
    {"CROSSBAR", solvan::com::MakeGuid("{A799A801-A46D-11D0-A18C-00A02401DCD4}"), nullptr, true, true},
    {"TVAUDIO", solvan::com::MakeGuid("{A799A802-A46D-11D0-A18C-00A02401DCD4}"), nullptr, true, true},
    {"TVTUNER", solvan::com::MakeGuid("{A799A800-A46D-11D0-A18C-00A02401DCD4}"), nullptr, true, true},
    {"MPEG2DEMUX", kNone, "{AFB6C280-2C41-11D3-8A60-0000F81E0E4A}", false, false},
    {"MPEG2ANALYZER", kNone, "{6CFAD761-735D-4AA5-8AFC-AF91A7D61EBA}", false, false},
    {"SBESINK", kNone, "{2DB47AE5-CF39-43C2-B4D6-0CD8D90946F4}", false, false},
    {"SBESOURCE", kNone, "{C9F5FE02-F851-4EB5-99EE-AD602AF1E619}", false, false},
    {"AUDIODECODER", kLegacy, nullptr, false, false},
    {"VIDEODECODER", kLegacy, nullptr, false, false},
    {"ENCODER", solvan::com::MakeGuid("{7A5DE1D3-01A1-452C-B481-4FA2B96271E8}"), nullptr, false, true},
    {"BDA-CAPTURE", devices::kCategoryBDAReceiver, nullptr, false, true},
    {"BDA-TUNER", devices::kCategoryBDATuner, nullptr, false, true},
    {"BDA-PROVIDER", devices::kCategoryBDAProvider, nullptr, false, false},
    {"BDA-TIF", solvan::com::MakeGuid("{A2E3074F-6C3D-11D3-B653-00C04F79498E}"), nullptr, false, false},
};

// The classes a graph file may name, each made from a factory of the layer.
struct TClassRow {
  const char* ClassId;
  TFilterPtr (*Make)(std::string* error);
};
TFilterPtr MakeProvider(const char* name) { return TFilterGraph::MakeControl(name, nullptr); }
// Keeps the SBESOURCE category's standard class in the table, so that a graph file asking for it
// fails with this reason and not with "Class not registered".
TFilterPtr NoReader(std::string* error) {
  *error = "The time-shift reader is not available";
  return nullptr;
}
const TClassRow kClasses[] = {
    {"{AFB6C280-2C41-11D3-8A60-0000F81E0E4A}", [](std::string* e) { return TFilterGraph::MakeDemux(e); }},
    {"{6CFAD761-735D-4AA5-8AFC-AF91A7D61EBA}", [](std::string* e) { return TFilterGraph::MakeElement("mpegvideoparse", e); }},
    {"{2DB47AE5-CF39-43C2-B4D6-0CD8D90946F4}", [](std::string* e) { return TFilterGraph::MakeTimeShiftSink(e); }},
    {"{C9F5FE02-F851-4EB5-99EE-AD602AF1E619}", NoReader},
    {"{0DAD2FDD-5FD7-11D3-8F50-00C04F7971E2}", [](std::string*) { return MakeProvider("ATSC Network Provider"); }},
    {"{216C62DF-6D7F-4E9A-8571-05F14EDB766A}", [](std::string*) { return MakeProvider("DVB-T Network Provider"); }},
    {"{FA4B375A-45B4-4D45-8440-263957B11623}", [](std::string*) { return MakeProvider("DVB-S Network Provider"); }},
    {"{DC0C0FE7-0485-4266-B93F-68FBF80ED834}", [](std::string*) { return MakeProvider("DVB-C Network Provider"); }},
    // Ours, for the factories graph files use beside the standard classes.
    {"{5E1C7A40-3B2D-4F61-9A8E-0C4D2B6F1A01}", [](std::string* e) { return TFilterGraph::MakeElement("tee", e); }},
    {"{5E1C7A40-3B2D-4F61-9A8E-0C4D2B6F1A02}", [](std::string* e) { return TFilterGraph::MakeElement("queue", e); }},
    {"{5E1C7A40-3B2D-4F61-9A8E-0C4D2B6F1A03}", [](std::string* e) { return TFilterGraph::MakeElement("fakesink", e); }},
    {"{5E1C7A40-3B2D-4F61-9A8E-0C4D2B6F1A04}", [](std::string* e) { return TFilterGraph::MakeElement("mpeg2dec", e); }},
    // A digital graph's transport information takes the sections and drops
    // them, never holding the stream up; its sections and tables filter is
    // the device's own section filter, with nothing to connect.
    {"{5E1C7A40-3B2D-4F61-9A8E-0C4D2B6F1A05}",
     [](std::string* e) {
       return TFilterGraph::MakeDeviceElement("fakesink", {{"sync", "false"}, {"async", "false"}},
                                              "BDA transport information", nullptr, e);
     }},
    {"{5E1C7A40-3B2D-4F61-9A8E-0C4D2B6F1A06}", [](std::string*) { return MakeProvider("MPEG-2 sections and tables"); }},
};

// Null with the reason when the class is unknown or cannot be made.
TFilterPtr CreateClass(const std::string& clsid, std::string* error) {
  GUID wanted{};
  if (!solvan::com::TryParseGuid(clsid, wanted)) {
    *error = "The class identifier is malformed";
    return nullptr;
  }
  // Both identifiers are compared as parsed values, so any spelling that TryParseGuid accepts
  // finds its row. The first matching row decides, and its maker supplies the reason when it
  // fails.
  for (const TClassRow& row : kClasses) {
    GUID known{};
    if (solvan::com::TryParseGuid(row.ClassId, known) && known == wanted) return row.Make(error);
  }
  *error = "Class not registered";
  return nullptr;
}

// The control of the capture filter's own card that the category asks for
// (a card's crossbar, tuner and TV audio are its capture node's); null when
// the card has none.
TFilterPtr FindUpstreamControl(const solvan::media::TGraphFilter& capture, int category) {
  std::shared_ptr<devices::TTunerDevice> device = FilterDevice(capture);
  if (!device) return nullptr;
  // Any category other than these three gives null, whatever the card offers. The control filter
  // takes the card's friendly name and is handed the device itself.
  const bool offers = (category == kCatCrossbar && device->Crossbar()) ||
                      (category == kCatTVTuner && device->TVTuner()) || (category == kCatTVAudio && device->TVAudio());
  return offers ? TFilterGraph::MakeControl(device->Info().FriendlyName, device) : nullptr;
}

bool IsTrue(const std::string& value) { return strcasecmp(value.c_str(), "true") == 0; }
bool ContainsNoCase(const std::string& text, const std::string& word) {
  auto lower = [](std::string t) {
    // std::tolower is undefined for negative values other than EOF, and a plain char may be
    // negative for non-ASCII text, hence the cast to unsigned char.
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  return lower(text).find(lower(word)) != std::string::npos;
}

// Sets ok when the path evaluates to a node set, even an empty one, so a missing element is not an
// error here. The returned nodes belong to the document: freeing the result or the context leaves
// them valid, freeing the document does not.
std::vector<xmlNode*> Select(xmlXPathContext* ctxt, const std::string& path, bool* ok) {
  std::vector<xmlNode*> nodes;
  xmlXPathObject* result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), ctxt);
  *ok = result && result->type == XPATH_NODESET;
  if (*ok && result->nodesetval)
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.push_back(result->nodesetval->nodeTab[i]);
  if (result) xmlXPathFreeObject(result);
  return nodes;
}

// Fills each "%s" with the next argument and copies all other characters unchanged. Format("ID
// \"%s\"", {"TUNER"}) gives ID "TUNER". Once the arguments run out, a further "%s" stays as text;
// surplus arguments are ignored. Inserted text is not scanned again, so a "%s" inside an argument
// stays literal.
std::string Format(const char* format, std::initializer_list<std::string> args) {
  std::string out;
  auto arg = args.begin();
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's' && arg != args.end()) {
      out += *arg++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

std::string CategoryName(int category) {
  return category >= 0 && category < kCategoryCount ? kCategories[category].Name : "";
}

int FindCategory(const std::string& name) {
  for (int i = 0; i < kCategoryCount; ++i)
    if (strcasecmp(kCategories[i].Name, name.c_str()) == 0) return i;
  return -1;
}

TGraphSelection SelectGraphSection(xmlDoc* doc, const std::string& section) {
  xmlXPathContext* ctxt = doc ? xmlXPathNewContext(doc) : nullptr;
  if (!ctxt) throw std::runtime_error("Failed to obtain IDOMNodeSelect interface");
  // For a section called "analog" the filters come from "/graph/analog/filter". The name goes into
  // the path as it is, so it must be usable as an XPath step.
  const std::string base = "/graph/" + section + "/";
  TGraphSelection s;
  bool filters_ok = false, connects_ok = false, video_ok = false, audio_ok = false;
  s.Filters = Select(ctxt, base + "filter", &filters_ok);
  s.Connects = Select(ctxt, base + "connect", &connects_ok);
  s.Video = Select(ctxt, base + "video", &video_ok);
  s.Audio = Select(ctxt, base + "audio", &audio_ok);
  // Freed before the checks, so a failed check does not leak the context. The selected nodes
  // belong to the document and stay usable.
  xmlXPathFreeContext(ctxt);
  RaiseErrorIfText(!filters_ok, "Failed to get list of filter elements from the graph file");
  RaiseErrorIfText(!connects_ok, "Failed to get the list of connect elements from the graph file");
  RaiseErrorIfText(!video_ok, "Failed to get the video element from the graph file");
  // No video element or one is accepted, two are not; the same holds for audio below.
  RaiseErrorIfText(s.Video.size() > 1, "Graph has more than one video element");
  RaiseErrorIfText(!audio_ok, "Failed to get the audio element from the graph file");
  RaiseErrorIfText(s.Audio.size() > 1, "Graph has more than one audio element");
  return s;
}

TSTVGraph::~TSTVGraph() { Release(); }

// Calls the graph's own Stop and not the virtual one, so the teardown is the same from the
// destructor, where overrides in derived classes no longer take part. With nothing built it does
// nothing.
void TSTVGraph::Release() {
  RemoveFromRunningObjectTable();
  // The graph's events target goes with it, so queued messages are dropped.
  if (graph_) graph_->Stop();
  graph_.reset();
  records_.clear();
}

void TSTVGraph::Create(TXmlDocument document, const std::string& section, int32_t instance, bool tolerate) {
  try {
    // The selected nodes point into this document, so the object must own it before the selection
    // and keep it while the later steps read the nodes' attributes.
    document_ = std::move(document);
    tolerate_ = tolerate;
    failed_connections_ = 0;
    TGraphSelection s = SelectGraphSection(document_.get(), section);
    std::string error;
    graph_ = TFilterGraph::Create(&error);
    if (!graph_) RaisePlatformError(error, "Failed to create instance of IGraphBuilder");
    AddFilters(s.Filters, instance);
    // Hook for derived classes at the point where every filter has its record and no connect
    // element has been read yet.
    FiltersAdded();
    ConnectPins(s.Connects);
    SetMediaElements(s.Audio, s.Video);
    // Installed after all building steps, so OnGraphEvent is not called while filters and pins are
    // still being set up. A std::exception from an override is dropped here and does not pass into
    // the graph's event delivery.
    graph_->SetEventHandler([this](const solvan::media::TGraphEvent& event) {
      try {
        OnGraphEvent(event.Code, event.Param1, event.Param2);
      } catch (const std::exception&) {
      }
    });
  } catch (...) {
    Release();
    throw;
  }
}

// The sources are tried in a fixed order: the element's clsid, the category's standard class, the
// capture card's own control, then a device by friendly name. A clsid therefore wins even if the
// element also has auto="true" or a name. Records are kept in file order, which later decides
// which of several filters in a category is found.
void TSTVGraph::AddFilters(const std::vector<xmlNode*>& filters, int32_t instance) {
  for (xmlNode* node : filters) {
    const std::string id = GetXmlNodeAttribute(node, "id");
    const std::string category_text = GetXmlNodeAttribute(node, "category");
    std::string name = GetXmlNodeAttribute(node, "name");
    const std::string clsid = GetXmlNodeAttribute(node, "clsid");
    const std::string automatic = GetXmlNodeAttribute(node, "auto");
    const std::string flags = GetXmlNodeAttribute(node, "flags");
    const int category = FindCategory(category_text);
    RaiseErrorIfText(category < 0, Format("Invalid filter category \"%s\"", {category_text}));
    const TCategoryRow& row = kCategories[category];
    TFilterPtr filter;
    std::string error;
    if (!clsid.empty()) {
      filter = CreateClass(clsid, &error);
      if (!filter)
        RaisePlatformError(error, Format("Failed to create filter (using custom clsid) with ID \"%s\" category "
                                         "\"%s\" clsid \"%s\"",
                                         {id, category_text, clsid}));
    } else if (row.Standard) {
      filter = CreateClass(row.Standard, &error);
      if (!filter)
        RaisePlatformError(error, Format("Failed to create filter (using standard clsid) with ID \"%s\" category "
                                         "\"%s\" clsid \"%s\"",
                                         {id, category_text, clsid}));
    } else if (IsTrue(automatic) && category != kCatCapture) {
      // The control is taken from the capture filter's card, so a graph file must list its CAPTURE
      // filter before any automatic one. CAPTURE itself skips this branch even with auto="true"
      // and is looked up by name.
      RaiseErrorIfText(!FindFilterRecordByCategory(kCatCapture),
                       Format("Cannot add filter with category \"%s\" automatically because the capture filter is "
                              "not in the graph yet.",
                              {category_text}));
      // By the table, only CROSSBAR, TVAUDIO and TVTUNER get past this check.
      RaiseErrorIfText(!row.Auto, Format("Filter with category \"%s\" cannot be added automatically.", {category_text}));
      filter = FindUpstreamControl(*FindFilterRecordByCategory(kCatCapture)->Filter, category);
      if (!filter)
        RaisePlatformError("No such interface supported",
                           Format("Failed to automatically add filter with category \"%s\"", {category_text}));
    } else if (!name.empty() && row.Device != kNone) {
      filter = CreateFilterByFriendlyName(row.Device, name, row.Instance ? instance : 0);
      RaiseErrorIfText(!filter, Format("Failed to create filter with ID \"%s\" category \"%s\" clsid \"%s\" name "
                                       "\"%s\"",
                                       {id, category_text, clsid, name}));
    } else {
      // An ENCODER element with neither clsid, name nor auto ends here, for instance, since its
      // category has no standard class.
      throw std::runtime_error(Format("Do not have a way to create filter with ID \"%s\" category \"%s\" clsid "
                                      "\"%s\"",
                                      {id, category_text, clsid}));
    }
    // The name is optional in the file when the filter came from a class or a card; the filter's
    // own friendly name then goes into the graph and the record.
    if (name.empty()) name = FilterFriendlyName(*filter);
    if (!graph_->Add(filter, name, &error))
      RaisePlatformError(error, Format("Failed to add filter to graph with id \"%s\" category \"%s\" name\"%s\"",
                                       {id, category_text, name}));
    // A filter without pins (a card's controls) has nothing to connect.
    records_.push_back({id, name, static_cast<uint8_t>(category), filter, filter->Element() == nullptr, flags});
  }
}

// Applies the program preset to a demux and leaves every other category alone. ConnectOne calls it
// only while the record is not yet marked connected, so the preset comes before a filter's first
// connection.
void TSTVGraph::PrepareFilter(TSTVFilterInfo& record) {
  if (record.Category != kCatMpeg2Demux || ContainsNoCase(record.Flags, "no-preset")) return;
  std::string error;
  // A kind that is already set must stand: ConnectOne makes a demux fed by a stream a transport
  // demux just before calling this, and the preset would replace that.
  if (TFilterGraph::IsDemuxKindSet(*record.Filter)) return;
  if (!TFilterGraph::SetDemuxKind(*record.Filter, TDemuxKind::Program, true, &error))
    RaisePlatformError(error, "Failed to create video output pin on mpeg2 demux");
  // Reached only when the preset was applied, so a demux flagged "no-preset" or already given a
  // kind does not become the graph's clock here.
  if (!graph_->UseClockOf(*record.Filter, &error)) RaisePlatformError(error, "Failed to set reference clock to demux");
}

void TSTVGraph::ConnectPins(const std::vector<xmlNode*>& connects) {
  for (xmlNode* node : connects) {
    try {
      ConnectOne(node);
    } catch (const std::exception&) {
      // Counts the failure whether or not it is passed on. When failures are tolerated, the
      // remaining elements are still tried: one bad element out of three leaves two attempted
      // connections and a count of 1.
      ++failed_connections_;
      if (!tolerate_) throw;
    }
  }
}

void TSTVGraph::ConnectOne(xmlNode* node) {
  const std::string out_id = GetXmlNodeAttribute(node, "output_filter");
  const std::string out_pin_name = GetXmlNodeAttribute(node, "output_pin");
  const std::string in_id = GetXmlNodeAttribute(node, "input_filter");
  const std::string in_pin_name = GetXmlNodeAttribute(node, "input_pin");
  const bool render_add = IsTrue(GetXmlNodeAttribute(node, "render_add"));
  // render_add implies render. In either case the graph finds what follows the output pin, so the
  // element needs no input filter or pin.
  const bool render = render_add || IsTrue(GetXmlNodeAttribute(node, "render"));
  if (IsTrue(GetXmlNodeAttribute(node, "auto_demux"))) {
    AutoDemuxConnect();
    // AutoDemuxConnect marks the other filters it joins but not the demux, so that is done here,
    // for the record whose ID is "DEMUX".
    if (TSTVFilterInfo* demux = FindFilterRecordById("DEMUX")) demux->Connected = true;
    return;
  }
  RaiseErrorIfText(out_id.empty(), "Cannot make connection because output filter ID is empty");
  RaiseErrorIfText(out_pin_name.empty(), "Cannot make connection because output pin name is empty");
  if (!render) {
    RaiseErrorIfText(in_id.empty(), "Cannot make connection because input filter ID is empty");
    RaiseErrorIfText(in_pin_name.empty(), "Cannot make connection because input pin name is empty");
  }
  // These pointers go into records_, so nothing may add a record between here and the end of the
  // method; a growing vector would leave them dangling.
  TSTVFilterInfo* out = FindFilterRecordById(out_id);
  RaiseErrorIfText(!out, Format("Failed to find output filter with ID \"%s\"", {out_id}));
  TSTVFilterInfo* in = nullptr;
  if (!render) {
    in = FindFilterRecordById(in_id);
    RaiseErrorIfText(!in, Format("Failed to find input filter with ID \"%s\"", {in_id}));
  }
  auto out_pin = FindPin(*out->Filter, out_pin_name, TPinDirection::Output);
  RaiseErrorIfText(!out_pin, Format("Unable to find output pin \"%s\" on filter \"%s\"", {out_pin_name, out_id}));
  std::shared_ptr<TGraphPin> in_pin;
  if (!render) {
    in_pin = FindPin(*in->Filter, in_pin_name, TPinDirection::Input);
    RaiseErrorIfText(!in_pin, Format("Unable to find input pin \"%s\" on filter \"%s\"", {in_pin_name, in_id}));
  }
  std::string error;
  // A demux fed a transport stream is a transport-stream demux, whatever its preset.
  const bool unset_demux = in && in->Category == kCatMpeg2Demux && !TFilterGraph::IsDemuxKindSet(*in->Filter);
  // The order of the next steps settles the kind of a demux that has none. A stream at its input
  // makes it Transport; otherwise PrepareFilter may apply the Program preset; whatever is still
  // unset after that becomes Program.
  if (unset_demux && out_pin->Type.Major == TMajorType::Stream &&
      !TFilterGraph::SetDemuxKind(*in->Filter, TDemuxKind::Transport, false, &error))
    RaisePlatformError(error, "Failed to obtain IMpeg2Demultiplexer interface");
  if (in && !in->Connected) PrepareFilter(*in);
  if (!out->Connected) PrepareFilter(*out);
  // Still unset here means that the preset was passed over, for example because of the "no-preset"
  // flag. The demux gets the Program kind with false where the preset passes true.
  if (unset_demux && !TFilterGraph::IsDemuxKindSet(*in->Filter) &&
      !TFilterGraph::SetDemuxKind(*in->Filter, TDemuxKind::Program, false, &error))
    RaisePlatformError(error, "Failed to obtain IMpeg2Demultiplexer interface");
  if (render) {
    if (!graph_->Render(*out_pin, render_add, &error))
      RaisePlatformError(error, Format("Failed to render output pin \"%s\" on filter \"%s\"", {out_pin_name, out_id}));
    out->Connected = true;
    return;
  }
  // If either pin is already connected, no new link is made and the element still succeeds, so a
  // connect element that repeats an earlier one does no harm and both records end up marked.
  if (!IsPinConnected(*out_pin) && !IsPinConnected(*in_pin) && !graph_->Connect(*out_pin, *in_pin, &error))
    RaisePlatformError(error, Format("Failed to connect output pin \"%s\" on filter \"%s\" to input pin \"%s\" on "
                                     "filter \"%s\"",
                                     {out_pin_name, out_id, in_pin_name, in_id}));
  out->Connected = true;
  in->Connected = true;
}

// Joins the demux's outputs by media type instead of by pin name: video through the analyzer to
// the sink's input #0, audio straight to input #1. These are required and throw when absent; the
// two section outputs are optional. Links made before a failure are not undone here.
void TSTVGraph::AutoDemuxConnect() {
  try {
    ::DebugTrace("auto demux connect start");
    TSTVFilterInfo* demux = FindFilterRecordByCategory(kCatMpeg2Demux);
    RaiseErrorIfText(!demux, "Graph does not have a DEMUX");
    std::vector<TGraphPin> listed;
    // Asks for "#0", "#1" and so on until an index has no pin, so the count need not be known.
    // Untyped pins are left out without ending the walk: Video, None, Audio gives a list of two.
    for (int i = 0;; ++i) {
      auto pin = FindPin(*demux->Filter, "#" + std::to_string(i), TPinDirection::Output);
      if (!pin) break;
      if (pin->Type.Major != TMajorType::None) listed.push_back(*pin);
    }
    RaiseErrorIfText(listed.empty(), "Unable to find output pins on DEMUX");
    ::DebugTrace("Found " + std::to_string(listed.size()) + " output pins on demux");
    for (size_t i = 0; i < listed.size(); ++i)
      ::DebugTrace("PIN " + std::to_string(i) + " : major type " + media::MajorTypeText(listed[i].Type.Major) +
                        " : sub type " + media::SubTypeText(listed[i].Type.Sub));
    // Returns the first match in pin order or null; of two audio outputs, the lower-numbered one
    // is used. The pointer goes into listed, which must not change while it is in use. With
    // any_sub set, sub is ignored.
    auto first = [&](TMajorType major, TSubType sub, bool any_sub) -> const TGraphPin* {
      for (const TGraphPin& pin : listed)
        if (pin.Type.Major == major && (any_sub || pin.Type.Sub == sub)) return &pin;
      return nullptr;
    };
    auto connect = [&](const TGraphPin& out, const TGraphPin& in, const std::string& text) {
      std::string error;
      if (!graph_->Connect(out, in, &error)) RaisePlatformError(error, text);
    };
    TSTVFilterInfo* sink = FindFilterRecordByCategory(kCatSbeSink);
    RaiseErrorIfText(!sink, "Failed to find SBE sink filter");
    sink->Connected = true;
    const TGraphPin* video = first(TMajorType::Video, TSubType::None, true);
    RaiseErrorIfText(!video, "Failed to find video output pin on DEMUX");
    TSTVFilterInfo* analyzer = FindFilterRecordByCategory(kCatMpeg2Analyzer);
    RaiseErrorIfText(!analyzer, "Failed to find mpeg2 video analyzer filter");
    auto analyzer_in = FindPin(*analyzer->Filter, "#0", TPinDirection::Input);
    RaiseErrorIfText(!analyzer_in, "Failed to find input pin #0 on mpeg2 video analyzer");
    connect(*video, *analyzer_in, "Failed to connect DEMUX to mpeg2 video analyzer");
    analyzer->Connected = true;
    auto analyzer_out = FindPin(*analyzer->Filter, "#0", TPinDirection::Output);
    RaiseErrorIfText(!analyzer_out, "Failed to find output pin on mpeg2 video analyzer");
    auto sink_video = FindPin(*sink->Filter, "#0", TPinDirection::Input);
    RaiseErrorIfText(!sink_video, "Failed to find input pin #0 on SBE sink");
    connect(*analyzer_out, *sink_video, "Failed to connect mpeg2 video analyzer to SBE sink");
    const TGraphPin* audio = first(TMajorType::Audio, TSubType::None, true);
    RaiseErrorIfText(!audio, "Failed to find audio output pin on DEMUX");
    auto sink_audio = FindPin(*sink->Filter, "#1", TPinDirection::Input);
    RaiseErrorIfText(!sink_audio, "Failed to find input pin #1 on SBE sink");
    connect(*audio, *sink_audio, "Failed to connect audio output pin to SBE sink");
    const TGraphPin* si = first(TMajorType::Sections, TSubType::AtscSI, false);
    // DVB service information is used only when the demux has no ATSC output, so a demux with both
    // feeds the ATSC one.
    if (!si) si = first(TMajorType::Sections, TSubType::DvbSI, false);
    // Skipped without an error when the pin or a record with this ID is missing. Once both exist,
    // a missing input pin or a failed connection throws like the required links.
    if (TSTVFilterInfo* tif = FindFilterRecordById("BDA-TIF"); si && tif) {
      auto in = FindPin(*tif->Filter, "#0", TPinDirection::Input);
      RaiseErrorIfText(!in, "Failed to find input pin #0 on BDA TIF");
      connect(*si, *in, "Failed to connect DEMUX to BDA TIF");
      tif->Connected = true;
    }
    const TGraphPin* data = first(TMajorType::Sections, TSubType::MPEG2Data, false);
    // The category table has no entry for this filter, so the ID in the graph file is what
    // identifies it.
    if (TSTVFilterInfo* mst = FindFilterRecordById("BDA-MST"); data && mst) {
      auto in = FindPin(*mst->Filter, "#0", TPinDirection::Input);
      RaiseErrorIfText(!in, "Failed to find input pin #0 on BDA MST");
      connect(*data, *in, "Failed to connect DEMUX to BDA MST");
      mst->Connected = true;
    }
  } catch (const std::exception& e) {
    ::DebugTrace(std::string("auto demux connect EXCEPTION : ") + e.what());
    // Passed on after logging, so ConnectPins sees the whole automatic wiring as one failed
    // connect element.
    throw;
  }
}

void TSTVGraph::Run() {
  RaiseErrorIfText(!graph_, "Graph cannot run because there is no IMediaControl");
  std::string error;
  if (!graph_->Run(&error)) RaisePlatformError(error, "Failed to run graph");
}

// Without a graph this is a plain false, where Run and IsRunning throw, so it can be called at any
// time, even after a failed build.
bool TSTVGraph::Stop() { return graph_ && graph_->Stop(); }

bool TSTVGraph::IsRunning() {
  RaiseErrorIfText(!graph_, "Cannot determine graph state because there is no IMediaControl");
  bool running = false;
  std::string error;
  if (!graph_->IsRunning(&running, &error)) RaisePlatformError(error, "Failed to determine the state of the graph");
  return running;
}

// The first record in file order wins, as AddFilters does not reject a repeated ID. The pointer
// goes into records_ and is valid only until a filter is added or the graph is released.
TSTVFilterInfo* TSTVGraph::FindFilterRecordById(const std::string& id) {
  for (TSTVFilterInfo& r : records_)
    if (strcasecmp(r.ID.c_str(), id.c_str()) == 0) return &r;
  return nullptr;
}

TSTVFilterInfo* TSTVGraph::FindFilterRecordByCategory(int category) {
  for (TSTVFilterInfo& r : records_)
    if (r.Category == category) return &r;
  return nullptr;
}

TFilterPtr TSTVGraph::FindFilterById(const std::string& id) {
  TSTVFilterInfo* r = FindFilterRecordById(id);
  return r ? r->Filter : nullptr;
}

TFilterPtr TSTVGraph::FindFilterByCategory(int category) {
  TSTVFilterInfo* r = FindFilterRecordByCategory(category);
  return r ? r->Filter : nullptr;
}

// A graph without filters has nothing unconnected and gives true.
bool TSTVGraph::AllFiltersConnected() const {
  for (const TSTVFilterInfo& r : records_)
    if (!r.Connected) return false;
  return true;
}

// Searches the whole document, not just the section given to Create. The name becomes part of an
// XPath expression; one that does not evaluate to a node set gives the same empty item as one that
// matches nothing.
solvan::com::ComPtr<ISolvanItem> TSTVGraph::ReadElementAttributes(const std::string& element_name) {
  auto item = TDictionary::CreateCounted();
  if (!document_) return item;
  xmlXPathContext* ctxt = xmlXPathNewContext(document_.get());
  if (!ctxt) return item;
  bool ok = false;
  std::vector<xmlNode*> nodes = Select(ctxt, "//" + element_name, &ok);
  xmlXPathFreeContext(ctxt);
  if (!nodes.empty()) {
    for (xmlAttr* a = nodes[0]->properties; a; a = a->next) {
      const std::string name = reinterpret_cast<const char*>(a->name);
      item->SetValue(name, solvan::oleauto::Variant(GetXmlNodeAttribute(nodes[0], name)));
    }
  }
  return item;
}

bool TSTVGraph::AddToRunningObjectTable() {
  // Covers two cases: an existing registration returns true without writing a second file, and a
  // missing graph returns false.
  if (!rot_name_.empty() || !graph_) return !rot_name_.empty();
  // On 64-bit Linux the longest name is 12 characters of "FilterGraph ", 18 of pointer, 5 of " pid
  // " and 8 hex digits, 43 in all, so it fits.
  char name[64];
  std::snprintf(name, sizeof name, "FilterGraph %p pid %x", graph_->Pipeline(), static_cast<unsigned>(getpid()));
  if (!graph_->WriteDot(::GetDataFolder() + "logs/", name)) return false;
  // Set only after the file was written, so a non-empty name means there is a file for
  // RemoveFromRunningObjectTable to delete.
  rot_name_ = name;
  return true;
}

void TSTVGraph::RemoveFromRunningObjectTable() {
  if (rot_name_.empty()) return;
  // Folder, name and extension must match what WriteDot was given in AddToRunningObjectTable. The
  // result is ignored: if the file is already gone, the name is still cleared and the graph can be
  // registered again.
  std::remove((::GetDataFolder() + "logs/" + rot_name_ + ".dot").c_str());
  rot_name_.clear();
}

}  // namespace solvan::tv::graph
