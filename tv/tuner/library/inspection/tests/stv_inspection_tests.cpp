// The crossbar of graph files written here, over cards made from their
// inputs, and the inventory of the file-backed tuners.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"
#include "tv/tuner/devices/card_crossbar.h"
#include "tv/tuner/devices/testing/test_v4l2.h"
#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/devices/v4l2/v4l2_io.h"
#include "tv/tuner/library/graph/stv_utility.h"
#include "tv/tuner/library/inspection/stv_inspection.h"

using solvan::testing::TempFolder;
using namespace solvan::tv::devices;
using solvan::tv::inspection::GetCrossbarPins;
using solvan::tv::inspection::HasGraphFlag;
using solvan::tv::inspection::kInventoryCategories;
using solvan::tv::inspection::ReadGraphCrossbar;
using solvan::tv::inspection::TInventoryCategory;
using solvan::tv::inspection::TSTVCrossbarOutputInfo;
using solvan::tv::inspection::TSTVCrossbarOutputs;
using solvan::tv::inspection::TSTVCrossbarPinInfo;
// The inventory, beside the device layer's record of one device.
using TInventory = solvan::tv::inspection::TDeviceInfo;
using solvan::tv::graph::TDeviceLayer;
using solvan::tv::testing::TScopedTestV4L2;
using solvan::tv::testing::TTestV4L2Card;

// GLib replaces its first quark block once GStreamer's names outgrow it and
// never frees the old one.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

// Both the default of TCardSpec and the name written into the graph files, so that the lookup by
// friendly name meets.
constexpr const char* kCardName = "Test Analogue Card";

// The install root with two file tuners, read once per process.
class InspectionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    solvan::objects::LoadSuiteTypeLibrary();
    // Comes before the install key is created, so that the key is written within the test
    // registry's scope.
    registry_ = std::make_unique<solvan::registry::ScopedTestRegistry>();
    auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    // Path() is joined without a separator, here and below, so it has to end in one. Both folders
    // lie in the temporary folder, which lets tests add graph files through Folder().Write under
    // "root/tv/graphs".
    key.SetString("root", folder_.Path() + "root");
    key.SetString("data", folder_.Path() + "data");
    std::filesystem::create_directories(folder_.Path() + "data/logs");
    std::filesystem::create_directories(folder_.Path() + "root/tv/graphs");
    // Two empty stream files in separate folders give the two file tuners that the inventory tests
    // count.
    folder_.Write("root/tv/streams/a/506000.ts", "");
    folder_.Write("root/tv/streams/b/506000.ts", "");
    for (const char* graph : {"v4l2-mpeg.stv-graph", "v4l2-raw.stv-graph"})
      std::filesystem::copy_file(std::string(SOLVAN_ANALOGUE_GRAPHS) + graph, folder_.Path() + "root/tv/graphs/" + graph);
  }
  // Closes the registry scope when the tests are done, instead of leaving it to the deletion of
  // the environment object.
  void TearDown() override { registry_.reset(); }
  static const TempFolder& Folder() { return folder_; }

 private:
  // Static so that tests reach it without the environment object. It lasts for the whole process,
  // so a graph file written by one test is still there for the next; the tests that use "card"
  // each write it themselves and do not depend on their order.
  static inline TempFolder folder_{"tuner-inspection"};
  std::unique_ptr<solvan::registry::ScopedTestRegistry> registry_;
};
// The variable exists for its initialiser, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the object, so nothing here may delete it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new InspectionEnvironment);

// An analogue card: its inputs, its current ones (-1: it will not say), or
// no crossbar at all.
struct TCardSpec {
  std::string Name = kCardName;
  TCardInputs Inputs{};
  // Both current inputs are positions within their own list, from 0, and not crossbar pin numbers.
  // With four video inputs, audio input 1 is pin 4 + 1 = 5.
  int32_t CurrentVideo = -1;
  int32_t CurrentAudio = -1;
  bool HasCrossbar = true;
};

// Only the device record and the crossbar matter to the inspection; the digital members throw or
// return null.
class TTestCard : public TTunerDevice {
 public:
  TTestCard(TDeviceInfo info, const TCardSpec& spec) : info_(std::move(info)) {
    // The callback keeps its own copy of the spec, since the crossbar goes on using it after the
    // constructor's argument may be gone. Without a crossbar the pointer stays null and Crossbar()
    // returns null.
    if (spec.HasCrossbar)
      crossbar_ = MakeCardCrossbar(spec.Inputs, [spec](bool audio) { return audio ? spec.CurrentAudio : spec.CurrentVideo; });
  }
  const TDeviceInfo& Info() const override { return info_; }
  TDigitalFrontend& Frontend() override { throw std::runtime_error("An analogue card has no digital frontend"); }
  std::unique_ptr<TTransportStream> OpenStream() override { return nullptr; }
  solvan::com::ComPtr<ISTVSectionFilter> SectionFilter() override { return nullptr; }
  TCrossbar* Crossbar() override { return crossbar_.get(); }

 private:
  TDeviceInfo info_;
  std::unique_ptr<TCrossbar> crossbar_;
};

// The installed devices with the cards added as crossbars.
TDeviceLayer CardLayer(std::vector<TCardSpec> cards) {
  const TDeviceLayer& installed = solvan::tv::graph::InstalledDeviceLayer();
  // Both functions of the layer share this list, so the layer can be copied and can outlive the
  // call that made it.
  auto shared = std::make_shared<std::vector<TCardSpec>>(std::move(cards));
  return {[shared, installed](const GUID& category) {
            // Only the crossbar category is replaced, so crossbars of installed devices are hidden
            // while their other categories still show.
            if (category != kCategoryCrossbar) return installed.Enumerate(category);
            std::vector<TDeviceInfo> found;
            for (size_t i = 0; i < shared->size(); ++i) {
              TDeviceInfo info;
              info.FriendlyName = (*shared)[i].Name;
              // The position keeps the display names apart when several cards have the same
              // friendly name.
              info.DisplayName = "test:card#" + std::to_string(i) + "#";
              info.Id = "test-card";
              // The node carries the card's position in the list, which the open function below
              // turns back into a number to find its spec.
              info.Node = std::to_string(i);
              found.push_back(info);
            }
            NumberInstances(found);
            return found;
          },
          [shared, installed](const TDeviceInfo& info) -> std::shared_ptr<TTunerDevice> {
            // The Id decides which side opens a device: records made above become test cards, and
            // others go to the installed layer.
            if (info.Id != "test-card") return installed.Open(info);
            return std::make_shared<TTestCard>(info, (*shared)[std::stoul(info.Node)]);
          }};
}

// Composite appears twice so that the numbering of repeated names is exercised. The video inputs
// become pins 0 to 3 and the audio inputs pins 4 and 5.
const TCardInputs kFourInputs{{kConnectorVideoTuner, kConnectorComposite, kConnectorSVideo, kConnectorComposite},
                              {kConnectorAudioTuner, kConnectorLine}};

std::string CrossbarGraph(const std::string& filter) {
  return "<graph flags=\"analog\"><sink>" + filter + "</sink></graph>";
}
std::string CrossbarFilter(const std::string& name) {
  return "<filter id=\"X\" category=\"CROSSBAR\" name=\"" + name + "\"/>";
}

// Inputs as "index:name" for comparison.
std::vector<std::string> Inputs(const TSTVCrossbarOutputInfo& output) {
  // The connector type is appended as well: "3:Composite In (1):2" is pin 3, the second composite
  // input, of type 2.
  std::vector<std::string> out;
  for (const TSTVCrossbarPinInfo& pin : output.Inputs)
    out.push_back(std::to_string(pin.Index) + ":" + pin.Name + ":" + std::to_string(pin.ConnectorType));
  return out;
}

// Only a graph file that cannot be loaded is an error. A graph without a crossbar filter, an empty
// name, an unknown device and a device without a crossbar all give no outputs.
TEST(CrossbarInspection, FilesNamesAndTheQuietCases) {
  const TempFolder& folder = InspectionEnvironment::Folder();
  folder.Write("root/tv/graphs/card.stv-graph", CrossbarGraph(CrossbarFilter(kCardName)));
  // Covers two things at once: a graph given by its full path instead of its bare name, and a
  // filter name that differs from the card's only in case.
  folder.Write("elsewhere/card.xml", CrossbarGraph(CrossbarFilter("test analogue CARD")));
  folder.Write("root/tv/graphs/digital.stv-graph", CrossbarGraph("<filter id=\"T\" category=\"BDA-TUNER\"/>"));
  folder.Write("root/tv/graphs/unnamed.stv-graph", CrossbarGraph(CrossbarFilter("")));
  folder.Write("root/tv/graphs/unknown.stv-graph", CrossbarGraph(CrossbarFilter("No Such Card")));
  folder.Write("root/tv/graphs/plain.stv-graph", CrossbarGraph(CrossbarFilter("Plain Card")));
  // The file exists but its elements are never closed, so it fails in parsing, with the same start
  // of message as a missing file.
  folder.Write("root/tv/graphs/broken.stv-graph", "<graph><sink>");
  // The device is found by name, but its Crossbar() is null.
  TCardSpec plain{.Name = "Plain Card", .HasCrossbar = false};
  const TDeviceLayer layer = CardLayer({{.Inputs = kFourInputs}, plain});
  struct Row {
    std::string graph;
    size_t outputs;
    std::string error;  // the start of the message; empty: none
  } rows[] = {
      {"card", 2, ""},
      {folder.Path() + "elsewhere/card.xml", 2, ""},
      {"missing", 0, "Unable to open graph file \"missing\" : "},
      {"broken", 0, "Unable to open graph file \"broken\" : "},
      {"digital", 0, ""},
      {"unnamed", 0, ""},
      {"unknown", 0, ""},
      {"plain", 0, ""},
  };
  for (const Row& row : rows) {
    try {
      EXPECT_EQ(ReadGraphCrossbar(row.graph, 0, &layer).size(), row.outputs) << row.graph;
      // Reached only when nothing was thrown, so a row that expects an error fails here.
      EXPECT_EQ(row.error, "") << row.graph;
    } catch (const std::exception& e) {
      EXPECT_FALSE(row.error.empty()) << row.graph << ": " << e.what();
      // A match at position 0 means that the message starts with the expected text. What follows
      // is the reason from loading the file, which is left open.
      EXPECT_EQ(std::string(e.what()).rfind(row.error, 0), 0u) << e.what();
    }
  }
  // The installed devices have no crossbar at all.
  EXPECT_TRUE(ReadGraphCrossbar("card", 0).empty());
}

TEST(CrossbarInspection, TheCardsInputsByOutputWithRepeatedTypesNumbered) {
  InspectionEnvironment::Folder().Write("root/tv/graphs/card.stv-graph", CrossbarGraph(CrossbarFilter(kCardName)));
  // The third video input and the second audio input are current, so the outputs are routed to
  // pins 2 and 4 + 1 = 5.
  const TDeviceLayer layer = CardLayer({{.Inputs = kFourInputs, .CurrentVideo = 2, .CurrentAudio = 1}});
  const TSTVCrossbarOutputs outputs = ReadGraphCrossbar("card", 0, &layer);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].Pin.Index, 0);
  EXPECT_EQ(outputs[0].Pin.ConnectorType, 12);
  EXPECT_EQ(outputs[0].Pin.Name, "Video Out");
  // The second composite input gets " (1)" and the first keeps its plain name. "Tuner In" stands
  // under both outputs without a number, since the video and audio tuner inputs have different
  // connector types.
  EXPECT_EQ(Inputs(outputs[0]), (std::vector<std::string>{"0:Tuner In:1", "1:Composite In:2", "2:SVideo In:3",
                                                          "3:Composite In (1):2"}));
  EXPECT_EQ(outputs[0].RoutedTo, 2);
  EXPECT_EQ(outputs[1].Pin.Index, 1);
  EXPECT_EQ(outputs[1].Pin.ConnectorType, 4105);
  EXPECT_EQ(outputs[1].Pin.Name, "Audio Out");
  EXPECT_EQ(Inputs(outputs[1]), (std::vector<std::string>{"4:Tuner In:4096", "5:Line In:4097"}));
  EXPECT_EQ(outputs[1].RoutedTo, 5);

  // The current inputs keep their default of -1, which must come through as "not known" and not as
  // pin 0.
  const TDeviceLayer silent = CardLayer({{.Inputs = kFourInputs}});
  for (const TSTVCrossbarOutputInfo& output : ReadGraphCrossbar("card", 0, &silent))
    EXPECT_EQ(output.RoutedTo, -1) << output.Pin.Name;
}

TEST(CrossbarInspection, TheInstanceChoosesAmongIdenticalCards) {
  InspectionEnvironment::Folder().Write("root/tv/graphs/card.stv-graph", CrossbarGraph(CrossbarFilter(kCardName)));
  // The second card has the same name but a single S-Video input, so the result shows which of the
  // two was opened.
  const TDeviceLayer layer = CardLayer({{.Inputs = kFourInputs}, {.Inputs = {{kConnectorSVideo}, {}}}});
  const TSTVCrossbarOutputs second = ReadGraphCrossbar("card", 1, &layer);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(Inputs(second[0]), (std::vector<std::string>{"0:SVideo In:3"}));
  // The audio output is there even for a card without audio inputs.
  EXPECT_TRUE(second[1].Inputs.empty());
  EXPECT_EQ(ReadGraphCrossbar("card", 0, &layer)[0].Inputs.size(), 4u);
  // An instance past the last card is an empty result, not an error.
  EXPECT_TRUE(ReadGraphCrossbar("card", 2, &layer).empty());
}

// An input marked as a tuner is type 1 although its name has no known word. Other names are
// matched without regard to case, with or without the hyphen in S-Video; composite wins when both
// words occur, and a name with neither falls back to 12, the type of the video output.
TEST(CardCrossbar, VideoInputsAreTypedByTunerThenName) {
  struct Row {
    const char* name;
    bool tuner;
    int32_t type;
  } rows[] = {
      {"Television", true, 1},  {"Composite1", false, 2}, {"S-Video", false, 3},
      {"svideo 2", false, 3},   {"Camera", false, 12},     {"COMPOSITE over S-Video", false, 2},
  };
  for (const Row& row : rows) EXPECT_EQ(VideoInputConnector(row.name, row.tuner), row.type) << row.name;
}

// No V4L2 card is at hand: a node that is none lists no inputs and will not
// say which is current.
TEST(CardCrossbar, ANodeThatAnswersNoV4L2QuestionHasOnlyTheDecoders) {
  // It opens like any device node but refuses the V4L2 requests, which is what the crossbar has to
  // cope with.
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::unique_ptr<TCrossbar> crossbar = MakeV4L2Crossbar(*SystemV4L2Io(), fd);
  TSTVCrossbarOutputs outputs;
  GetCrossbarPins(*crossbar, outputs);
  // Closed only after the pins were read, because the crossbar asks its questions through this
  // descriptor.
  close(fd);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].Pin.Name, "Video Out");
  EXPECT_EQ(outputs[1].Pin.Name, "Audio Out");
  for (const TSTVCrossbarOutputInfo& output : outputs) {
    EXPECT_TRUE(output.Inputs.empty());
    EXPECT_EQ(output.RoutedTo, -1);
  }
}

// Unlike ReadGraphCrossbar, the flag test does not throw for a graph that is missing; it answers
// false.
TEST(InspectionGraphFlags, ASubstringOfTheFlagsWithCase) {
  InspectionEnvironment::Folder().Write("root/tv/graphs/dvb.stv-graph", "<graph flags=\"BDA,TS\"/>");
  EXPECT_TRUE(HasGraphFlag("dvb", "BDA"));
  EXPECT_TRUE(HasGraphFlag("dvb", "TS"));
  EXPECT_FALSE(HasGraphFlag("dvb", "bda"));
  EXPECT_FALSE(HasGraphFlag("missing", "BDA"));
}

// The inventory's text, as SaveToStream writes it.
std::string InventoryText(bool unique, const TDeviceLayer* layer) {
  TInventory inventory;
  inventory.Create(unique, layer);
  std::ostringstream stream;
  // Goes through the stream and not Lines(), so that the line ends are part of what is tested.
  inventory.SaveToStream(stream);
  return stream.str();
}

// The "filter" elements as "category|name|device|index|pins".
std::vector<std::string> Filters(const std::string& text) {
  solvan::tv::graph::TXmlDocument doc = solvan::tv::graph::ParseGraphText(text);
  // A fatal assertion cannot be used in a function that returns a value, so the failure is
  // recorded here and the empty list returned below.
  EXPECT_TRUE(doc) << text;
  std::vector<std::string> out;
  if (!doc) return out;
  using solvan::tv::graph::GetDOMAttribute;
  for (xmlNode* f = xmlDocGetRootElement(doc.get())->children; f; f = f->next) {
    // The inventory is indented, so white space can appear as text nodes between the elements.
    if (f->type != XML_ELEMENT_NODE) continue;
    // Each pin is added as "index:name:direction:direction-index;", and an attribute that is
    // absent leaves its field empty. A pin with anything inside it gets ":children", so the
    // expected rows also assert that pins are empty elements.
    std::string row = GetDOMAttribute(f, "category") + "|" + GetDOMAttribute(f, "name") + "|" +
                      GetDOMAttribute(f, "device") + "|" + GetDOMAttribute(f, "index") + "|";
    for (xmlNode* p = f->children; p; p = p->next)
      if (p->type == XML_ELEMENT_NODE)
        row += GetDOMAttribute(p, "index") + ":" + GetDOMAttribute(p, "name") + ":" + GetDOMAttribute(p, "direction") +
               ":" + GetDOMAttribute(p, "direction-index") + (p->children ? ":children" : "") + ";";
    out.push_back(row);
  }
  return out;
}

TEST(DeviceInventory, NoDeviceGivesAnEmptyRoot) {
  // Both functions are set, because a layer lacking either one throws instead of listing nothing.
  const TDeviceLayer none{[](const GUID&) { return std::vector<TDeviceInfo>{}; },
                          [](const TDeviceInfo&) { return std::shared_ptr<TTunerDevice>(); }};
  // The eight empty categories leave no trace; only the declaration and the closed root remain,
  // each with its CR LF.
  EXPECT_EQ(InventoryText(true, &none), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<filters/>\r\n");
}

TEST(DeviceInventory, TheFileTunersUnderTheirCategoriesOncePerDeviceWhenUnique) {
  const std::string a = "solvan:file-tuner#" + InspectionEnvironment::Folder().Path() + "root/tv/streams/a/";
  // The expected names come from the device layer itself, since the folder is a temporary one and
  // its path differs between runs.
  const std::vector<TDeviceInfo> tuners = EnumerateTunerDevices(kCategoryBDAReceiver);
  ASSERT_EQ(tuners.size(), 2u);
  const std::string text = InventoryText(false, nullptr);
  // CR LF ends every line, and nothing else breaks one.
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    EXPECT_EQ(text[at - 1], '\r') << at;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  const std::string src = "0:src:OUTPUT:0;";
  const std::string name = tuners[0].FriendlyName;
  // Each tuner is listed in two categories, and the index starts again at 0 in each. The source
  // pad appears only under BDA-CAPTURE; the BDA-TUNER elements have no pins.
  EXPECT_EQ(Filters(text), (std::vector<std::string>{
                               "BDA-CAPTURE|" + name + "|" + tuners[0].DisplayName + "|0|" + src,
                               "BDA-CAPTURE|" + name + "|" + tuners[1].DisplayName + "|1|" + src,
                               "BDA-TUNER|" + name + "|" + tuners[0].DisplayName + "|0|",
                               "BDA-TUNER|" + name + "|" + tuners[1].DisplayName + "|1|",
                           }));
  EXPECT_EQ(text.find("medium"), std::string::npos);
  // BDA-CAPTURE comes first in the category table, so its rows stay and the same devices under
  // BDA-TUNER are dropped.
  EXPECT_EQ(Filters(InventoryText(true, nullptr)),
            (std::vector<std::string>{"BDA-CAPTURE|" + name + "|" + tuners[0].DisplayName + "|0|" + src,
                                      "BDA-CAPTURE|" + name + "|" + tuners[1].DisplayName + "|1|" + src}));
}

TEST(DeviceInventory, NamesSkippedExactlyAndDevicesThatFailLeftOut) {
  auto listed = [](const GUID& category) {
    std::vector<TDeviceInfo> found;
    if (category != kCategoryCrossbar) return found;
    // Positions 0 and 2 match the skipped names exactly. The lower-case name at 1 does not and is
    // kept, so the surviving elements carry the indexes 1, 3 and 4.
    for (const char* name : {"BDA Slip De-Framer", "bda mpe filter", "BDA MPE Filter", "", "Closed"}) {
      TDeviceInfo info;
      info.FriendlyName = name;
      // The unnamed device has no display name either, so both attributes fall back to
      // "<unknown>".
      info.DisplayName = name[0] ? std::string("test:") + name : "";
      found.push_back(info);
    }
    return found;
  };
  // Opening a device always throws here, yet the listed devices keep their elements and only lack
  // pins.
  const TDeviceLayer layer{listed, [](const TDeviceInfo&) -> std::shared_ptr<TTunerDevice> {
                             throw std::runtime_error("The card is gone");
                           }};
  EXPECT_EQ(Filters(InventoryText(true, &layer)),
            (std::vector<std::string>{"CROSSBAR|bda mpe filter|test:bda mpe filter|1|",
                                      "CROSSBAR|<unknown>|<unknown>|3|", "CROSSBAR|Closed|test:Closed|4|"}));
}

TEST(DeviceInventory, TheLayerItsCategoriesAndTheirFailures) {
  TInventory inventory;
  try {
    // An empty layer has neither function, which is noticed before any category is asked for.
    const TDeviceLayer none{};
    inventory.Create(true, &none);
    // Reaching this line means that Create did not throw.
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Failed to create system device enumerator");
  }
  std::vector<std::string> asked;
  const TDeviceLayer failing{[&asked](const GUID& category) -> std::vector<TDeviceInfo> {
                               // Turns the category back into its label, so that the order of the
                               // requests can be compared as text.
                               for (const TInventoryCategory& row : kInventoryCategories)
                                 if (row.Category == category) asked.push_back(row.Label);
                               // The category is recorded above before this throws, so CROSSBAR is
                               // the last one asked. The four after it are never reached, and the
                               // text "no bus" is replaced by the fixed message.
                               if (category == kCategoryCrossbar) throw std::runtime_error("no bus");
                               return {};
                             },
                             [](const TDeviceInfo&) { return std::shared_ptr<TTunerDevice>(); }};
  try {
    inventory.Create(true, &failing);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Failed to enumerate devices");
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"CAPTURE", "BDA-CAPTURE", "BDA-TUNER", "CROSSBAR"}));
}

// The V4L2 back end's test cards: Tuner, Composite, S-Video, Composite with
// the tuner's audio and a line input, read through the staged graph files.
TEST(V4L2Inspection, TheStagedGraphsGiveTheCardsInputs) {
  TTestV4L2Card raw{.Mpeg = false, .CurrentInput = 3, .CurrentAudio = 1};
  // One input only, so that the second raw card cannot be mistaken for the first.
  TTestV4L2Card silent{.Mpeg = false, .Inputs = {{.Name = "S-Video"}}, .SaysCurrent = false};
  // The object has to stay in scope while the graphs are read, since the lookups below go through
  // the installed layer and find these cards there.
  TScopedTestV4L2 cards({{.CurrentInput = 2}, raw, silent});
  const TSTVCrossbarOutputs mpeg = ReadGraphCrossbar("v4l2-mpeg", 0);
  ASSERT_EQ(mpeg.size(), 2u);
  EXPECT_EQ(mpeg[0].Pin.Name, "Video Out");
  EXPECT_EQ(mpeg[0].Pin.ConnectorType, 12);
  EXPECT_EQ(Inputs(mpeg[0]), (std::vector<std::string>{"0:Tuner In:1", "1:Composite In:2", "2:SVideo In:3",
                                                       "3:Composite In (1):2"}));
  EXPECT_EQ(mpeg[0].RoutedTo, 2);
  EXPECT_EQ(mpeg[1].Pin.Name, "Audio Out");
  EXPECT_EQ(mpeg[1].Pin.ConnectorType, 4105);
  EXPECT_EQ(Inputs(mpeg[1]), (std::vector<std::string>{"4:Tuner In:4096", "5:Line In:4097"}));
  // The card's current audio is left at its default, which comes out as pin 4, the first audio
  // input after the four video ones.
  EXPECT_EQ(mpeg[1].RoutedTo, 4);
  // The instance counts only the cards that the graph's filter name fits: instance 0 of the raw
  // graph is the second card in the list above.
  const TSTVCrossbarOutputs first_raw = ReadGraphCrossbar("v4l2-raw", 0);
  ASSERT_EQ(first_raw.size(), 2u);
  EXPECT_EQ(first_raw[0].RoutedTo, 3);
  EXPECT_EQ(first_raw[1].RoutedTo, 5);
  // The second card of the same class, which will not say what it routes.
  const TSTVCrossbarOutputs second_raw = ReadGraphCrossbar("v4l2-raw", 1);
  ASSERT_EQ(second_raw.size(), 2u);
  EXPECT_EQ(Inputs(second_raw[0]), (std::vector<std::string>{"0:SVideo In:3"}));
  EXPECT_EQ(second_raw[0].RoutedTo, -1);
  EXPECT_EQ(second_raw[1].RoutedTo, -1);
  EXPECT_TRUE(ReadGraphCrossbar("v4l2-mpeg", 1).empty());
}

TEST(V4L2Inspection, TheCardInTheInventory) {
  // The second input exists but cannot be described, which gives an unreadable pin between
  // readable ones.
  TTestV4L2Card card{.Inputs = {{.Name = "Television", .Tuner = true, .AudioSet = 1},
                                {.Name = "Broken", .Unreadable = true}},
                     .AudioInputs = 1};
  TScopedTestV4L2 cards({card});
  const std::string device = "solvan:v4l2#v4l2#Test Analogue Card /dev/video0 PCI:0000:03:00.0#/dev/video0";
  const std::string name = "Linux analogue TV capture (MPEG)";
  // The file tuners of the test environment are in the same inventory, so only the rows that
  // contain this card's name are compared.
  auto rows = [&](const std::vector<std::string>& all) {
    std::vector<std::string> card_rows;
    for (const std::string& row : all)
      if (row.find(name) != std::string::npos) card_rows.push_back(row);
    return card_rows;
  };
  const std::string text = InventoryText(false, nullptr);
  // In the CROSSBAR row the unreadable input takes position 1 without showing it, so the tuner's
  // audio input is index 2 but direction-index 1. The outputs continue the positions at 3 and 4
  // while their own count starts at 0. The other categories show the element's pads or no pins at
  // all.
  EXPECT_EQ(rows(Filters(text)),
            (std::vector<std::string>{
                "CAPTURE|" + name + "|" + device + "|0|0:src:OUTPUT:0;",
                "CROSSBAR|" + name + "|" + device + "|0|0:Tuner In:INPUT:0;:failed to query pin info::;"
                "2:Tuner In:INPUT:1;3:Video Out:OUTPUT:0;4:Audio Out:OUTPUT:1;",
                "TVAUDIO|" + name + "|" + device + "|0|",
                "TVTUNER|" + name + "|" + device + "|0|",
                "ENCODER|" + name + "|" + device + "|0|",
                "KS-CAPTURE|" + name + "|" + device + "|0|0:src:OUTPUT:0;",
            }));
  EXPECT_EQ(text.find("medium"), std::string::npos);
  // Listed in six categories under one display name, reported once.
  EXPECT_EQ(rows(Filters(InventoryText(true, nullptr))),
            (std::vector<std::string>{"CAPTURE|" + name + "|" + device + "|0|0:src:OUTPUT:0;"}));
}

}  // namespace
