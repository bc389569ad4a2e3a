// Tuner graphs from graph files written here, with real elements and the
// file-backed tuner of a generated multiplex.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "platform/loop/message_loop.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"
#include "tv/tuner/devices/testing/multiplex_maker.h"
#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/library/graph/stv_graph.h"
#include "tv/tuner/library/graph/tests/graph_text.h"

using solvan::loop::MessageLoop;
using solvan::media::TFilterGraph;
using solvan::media::TMajorType;
using solvan::media::TPinDirection;
using solvan::media::TSubType;
using solvan::testing::TempFolder;
using namespace solvan::tv::graph;
using solvan::tv::graph_text::Connect;
using solvan::tv::graph_text::Filter;
using solvan::tv::graph_text::Graph;
using namespace solvan::tv::devices;

namespace {

// Class ids of ours for plain elements.
const char* const kTee = "{5E1C7A40-3B2D-4F61-9A8E-0C4D2B6F1A01}";
const char* const kQueue = "{5E1C7A40-3B2D-4F61-9A8E-0C4D2B6F1A02}";
const char* const kFakeSink = "{5E1C7A40-3B2D-4F61-9A8E-0C4D2B6F1A03}";

// The install root and data folder of the whole program, with two file
// tuners of one multiplex: read once per process, so set before any test.
class GraphEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Items need the suite's type library, registered in the build's registry.
    solvan::objects::LoadSuiteTypeLibrary();
    // The scoped registry comes after the type library has been loaded, because that library is
    // registered in the build's registry. The install root and data folder below are then written
    // to the scoped one.
    registry_ = std::make_unique<solvan::registry::ScopedTestRegistry>();
    auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString("root", folder_.Path() + "root");
    key.SetString("data", folder_.Path() + "data");
    std::filesystem::create_directories(folder_.Path() + "data/logs");
    std::filesystem::create_directories(folder_.Path() + "root/tv/graphs");
    // An empty stream file in each folder is enough for a tuner to be listed, which gives the two
    // cards the instance test asks for. Tests that need a real stream call MakeMultiplex.
    folder_.Write("root/tv/streams/a/506000.ts", "");
    folder_.Write("root/tv/streams/b/506000.ts", "");
  }
  // The first card's multiplex, made once when a test plays it.
  static void MakeMultiplex() {
    // The initializer of a static local runs once, so later calls return at once and the file is
    // not made again under a tuner that plays it. The empty placeholder is removed before the real
    // stream is generated into the same folder.
    static const bool made = [] {
      std::filesystem::remove(folder_.Path() + "root/tv/streams/a/506000.ts");
      solvan::tv::testing::MakeMultiplex(folder_.Path() + "root/tv/streams/a/",
                                         {.frequency_khz = 506000, .services = 1, .seconds = 1});
      return true;
    }();
    (void)made;
  }
  void TearDown() override { registry_.reset(); }
  static const TempFolder& Folder() { return folder_; }

 private:
  // Static, so that MakeMultiplex and Folder can be called from tests without the environment
  // object, which googletest owns.
  static inline TempFolder folder_{"tuner-graph"};
  std::unique_ptr<solvan::registry::ScopedTestRegistry> registry_;
};
// The registration happens while the program's globals are set up, before the tests run.
// Googletest takes ownership of the object and deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new GraphEnvironment);

// A text that does not parse is recorded as a failure with the text itself, and the empty document
// still goes back to the caller, since a function with a result cannot use the fatal ASSERT forms.
TXmlDocument Parse(const std::string& text) {
  TXmlDocument doc = ParseGraphText(text);
  EXPECT_TRUE(doc) << text;
  return doc;
}

// The error text of building; empty when it builds.
std::string BuildError(TSTVGraph& graph, const std::string& text, int32_t instance = 0, bool tolerate = false) {
  try {
    graph.Create(Parse(text), "sink", instance, tolerate);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(GraphCreation, FiltersAreObtainedByTheFirstRuleThatApplies) {
  // A class id given in the file is tried before the standard class of the category, which the
  // first row shows by putting a tee where an analyzer would stand.
  const std::string clsid = std::string("clsid=\"") + kTee + "\"";
  struct Row {
    const char* what;
    std::string sink;
    std::string error;  // empty: builds
  } rows[] = {
      {"clsid over the standard class", Filter("A", "MPEG2ANALYZER", clsid), ""},
      {"device without name or clsid", Filter("T", "BDA-TUNER"),
       "Do not have a way to create filter with ID \"T\" category \"BDA-TUNER\" clsid \"\""},
      {"auto on the capture", Filter("C", "capture", "auto=\"TRUE\""),
       "Do not have a way to create filter with ID \"C\" category \"capture\" clsid \"\""},
      {"unknown category", Filter("X", "FOO"), "Invalid filter category \"FOO\""},
      {"auto before the capture", Filter("X", "CROSSBAR", "auto=\"true\""),
       "Cannot add filter with category \"CROSSBAR\" automatically because the capture filter is not in the graph "
       "yet."},
      {"auto without an auto interface", Filter("C", "CAPTURE", clsid) + Filter("E", "ENCODER", "auto=\"true\""),
       "Filter with category \"ENCODER\" cannot be added automatically."},
      {"unknown clsid", Filter("U", "TVTUNER", "clsid=\"{00000000-1111-2222-3333-444444444444}\""),
       "Class not registered : Failed to create filter (using custom clsid) with ID \"U\" category \"TVTUNER\" clsid "
       "\"{00000000-1111-2222-3333-444444444444}\""},
      {"absent device", Filter("N", "BDA-TUNER", "name=\"No Such Card\""),
       "Failed to create filter with ID \"N\" category \"BDA-TUNER\" clsid \"\" name \"No Such Card\""},
  };
  // A new graph for each row keeps filters of an earlier row from satisfying a later one, such as
  // the capture that the CROSSBAR row must find missing.
  for (const Row& row : rows) {
    TSTVGraph graph;
    EXPECT_EQ(BuildError(graph, Graph(row.sink)), row.error) << row.what;
    if (row.error.empty()) {
      ASSERT_EQ(graph.Records().size(), 1u);
      // Made as a tee, named by its factory, with the analyzer's category.
      EXPECT_EQ(graph.Records()[0].Name, "Tee pipe fitting");
      EXPECT_EQ(graph.Records()[0].Category, kCatMpeg2Analyzer);
    } else {
      // A failed build leaves no filters behind. In the ENCODER row the capture before it had
      // already been made, and it too is gone from the records.
      EXPECT_TRUE(graph.Records().empty()) << row.what;
    }
  }
}

TEST(GraphCreation, TheInstanceChoosesAmongIdenticalCardsWhereTheTableSaysSo) {
  const std::vector<TDeviceInfo> cards = EnumerateTunerDevices(kCategoryBDAReceiver);
  // Two cards with the same friendly name are needed here: with one card, instance 1 would have
  // nothing to choose.
  ASSERT_EQ(cards.size(), 2u);
  TSTVGraph graph;
  ASSERT_EQ(BuildError(graph,
                       Graph(Filter("CAP", "BDA-CAPTURE", "name=\"solvan file tuner\"") +
                             Filter("TUN", "BDA-TUNER", "name=\"Solvan File Tuner\"") +
                             Filter("DEC", "VIDEODECODER", "name=\"mpeg2dec\"")),
                       1),
            "");
  auto second = SharedTunerDevice(cards[1]);
  // Capture and tuner must hold the very device object that SharedTunerDevice hands out for the
  // second card, so the pointers are compared and not the names. The capture's name is written in
  // lower case to show that names match without regard to case.
  EXPECT_EQ(graph.FindFilterById("CAP")->Kept().get(), second.get());
  EXPECT_EQ(graph.FindFilterById("TUN")->Kept().get(), second.get());
  // Element factories are no cards: instance 0 always.
  ASSERT_TRUE(graph.FindFilterById("dec"));
  // Ids are also found without regard to case: the filter is declared as DEC and was looked up as
  // dec just above.
  EXPECT_EQ(graph.FindFilterRecordById("DEC")->Name, "mpeg2dec");
  EXPECT_EQ(FilterFriendlyName(*graph.FindFilterById("DEC")), "mpeg1 and mpeg2 video decoder");
}

TEST(GraphPins, FindPinByIndexOrMask) {
  std::string error;
  auto tee = TFilterGraph::MakeElement("tee", &error);
  ASSERT_TRUE(tee) << error;
  // The tee has no outputs until they are requested. Three requests give src_0, src_1 and src_2,
  // the pins the rows below look for.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tee->RequestPin("src_%u"));
  auto demux = TFilterGraph::MakeDemux(&error);
  ASSERT_TRUE(demux && TFilterGraph::SetDemuxKind(*demux, solvan::media::TDemuxKind::Transport, false, &error));
  // An index counts within one direction: "#0" is src_0 among the outputs and sink among the
  // inputs, and "#1" finds no input because the tee has one. Anything else is a mask without
  // regard to case, in which ? stands for one character and * for the rest, and the first match
  // wins, so "SRC_?" gives src_0. A bare "#", a negative or non-numeric index and an empty name
  // find nothing.
  struct Row {
    solvan::media::TGraphFilter* filter;
    const char* name;
    TPinDirection direction;
    const char* found;  // null: none
  } rows[] = {
      {tee.get(), "#2", TPinDirection::Output, "src_2"},  {tee.get(), "#0", TPinDirection::Output, "src_0"},
      {tee.get(), "#0", TPinDirection::Input, "sink"},    {tee.get(), "#1", TPinDirection::Input, nullptr},
      {tee.get(), "#-1", TPinDirection::Output, nullptr}, {tee.get(), "#a", TPinDirection::Output, nullptr},
      {tee.get(), "#", TPinDirection::Output, nullptr},   {tee.get(), "", TPinDirection::Output, nullptr},
      {tee.get(), "SRC_?", TPinDirection::Output, "src_0"},
      {demux.get(), "VIDEO*", TPinDirection::Output, "video"},
      {demux.get(), "Sec*", TPinDirection::Output, "sections"},
      {demux.get(), "sink", TPinDirection::Output, nullptr},
  };
  for (const Row& row : rows) {
    auto pin = FindPin(*row.filter, row.name, row.direction);
    if (!row.found) {
      EXPECT_FALSE(pin) << row.name;
    } else {
      EXPECT_TRUE(pin) << row.name;
      // The expectation above does not end the test, so the pin is checked again before its name
      // is read.
      if (pin) {
        EXPECT_EQ(pin->Name, row.found) << row.name;
      }
    }
  }
  auto sections = FindPin(*demux, "sections", TPinDirection::Output);
  ASSERT_TRUE(sections);
  // The pin found by name must carry the type for sections as well, since later steps connect by
  // type.
  EXPECT_EQ(sections->Type.Major, TMajorType::Sections);
  EXPECT_EQ(sections->Type.Sub, TSubType::DvbSI);
}

TEST(GraphConnections, StepsConnectOrFailAsTheFileSays) {
  // Queue and fake sink are plain elements placed under categories of the graph file by their
  // class ids, so the steps can be tried without a card or a real decoder.
  const std::string tee = Filter("T", "MPEG2ANALYZER", std::string("clsid=\"") + kTee + "\"");
  const std::string queue = Filter("Q", "AUDIODECODER", std::string("clsid=\"") + kQueue + "\"");
  const std::string sink = Filter("S", "SBESINK", std::string("clsid=\"") + kFakeSink + "\"");
  struct Row {
    const char* what;
    std::string sink;
    bool tolerate;
    std::string error;
    // Steps that failed and were passed over. It counts only for a build that succeeds, which
    // needs tolerate to be set when a step fails.
    int failed;
    // One flag for each filter, in the order the filters stand in the graph text. A render step
    // marks Q alone, so the sink S keeps false.
    std::vector<bool> connected;
  } rows[] = {
      {"connected twice", queue + sink + Connect("q", "src", "s", "sink") + Connect("Q", "#0", "S", "#0"), false, "",
       0, {true, true}},
      {"unknown id tolerated", queue + sink + Connect("Q", "src", "NONE", "sink"), true, "", 1, {false, false}},
      {"unknown id", queue + sink + Connect("NONE", "src", "S", "sink"), false,
       "Failed to find output filter with ID \"NONE\"", 0, {}},
      {"unknown pin", queue + sink + Connect("Q", "out*", "S", "sink"), false,
       "Unable to find output pin \"out*\" on filter \"Q\"", 0, {}},
      {"empty input pin", queue + sink + Connect("Q", "src", "S", ""), false,
       "Cannot make connection because input pin name is empty", 0, {}},
      {"two video elements", tee + "<video/><video/>", false, "Graph has more than one video element", 0, {}},
      {"two audio elements", tee + "<audio/><audio/>", false, "Graph has more than one audio element", 0, {}},
      {"render to an existing renderer", queue + sink + "<connect output_filter=\"Q\" output_pin=\"src\" render=\"True\"/>",
       false, "", 0, {true, false}},
  };
  for (const Row& row : rows) {
    TSTVGraph graph;
    EXPECT_EQ(BuildError(graph, Graph(row.sink), 0, row.tolerate), row.error) << row.what;
    // A build that was meant to fail has no connections to compare, and its error text was checked
    // above.
    if (!row.error.empty()) continue;
    EXPECT_EQ(graph.FailedConnections(), row.failed) << row.what;
    std::vector<bool> connected;
    for (const TSTVFilterInfo& r : graph.Records()) connected.push_back(r.Connected);
    EXPECT_EQ(connected, row.connected) << row.what;
  }
}

TEST(GraphConnections, TheProgramStreamPresetOffersAudioAndVideo) {
  const std::string queue = Filter("Q", "AUDIODECODER", std::string("clsid=\"") + kQueue + "\"");
  // The first round has empty flags and expects the preset's two output pins. The second turns the
  // preset off and expects a demux without outputs, although the same queue is connected to its
  // input.
  for (const char* flags : {"", "No-Preset"}) {
    TSTVGraph graph;
    ASSERT_EQ(BuildError(graph, Graph(queue + Filter("DEMUX", "MPEG2DEMUX", std::string("flags=\"") + flags + "\"") +
                                      Connect("Q", "src", "DEMUX", "sink"))),
              "");
    auto pins = TFilterGraph::Pins(*graph.FindFilterByCategory(kCatMpeg2Demux));
    std::vector<std::string> names;
    for (const auto& pin : pins)
      if (pin.Direction == TPinDirection::Output) names.push_back(pin.Name);
    // True for a flags text that is not empty, which here means the No-Preset round.
    if (*flags) {
      EXPECT_TRUE(names.empty());
      continue;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Audio", "Video"}));
    // The pins are looked up by the names the preset gave them, and their types must say MPEG-2
    // audio and video before any stream has flowed.
    auto audio = FindPin(*graph.FindFilterById("demux"), "Audio", TPinDirection::Output);
    auto video = FindPin(*graph.FindFilterById("demux"), "Video", TPinDirection::Output);
    EXPECT_EQ(audio->Type.Major, TMajorType::Audio);
    EXPECT_EQ(audio->Type.Sub, TSubType::MPEG2Audio);
    EXPECT_EQ(video->Type.Major, TMajorType::Video);
    EXPECT_EQ(video->Type.Sub, TSubType::MPEG2Video);
  }
}

// The file tuner's stream into a transport-stream demux, connected by type.
std::string TunerGraph(const std::string& demux_id) {
  // The id goes both to the filter and to the direct step from CAP, so a demux with another id
  // still receives the stream. What changes with the id is how the auto_demux step treats it.
  return Graph(Filter("CAP", "BDA-CAPTURE", "name=\"Solvan File Tuner\"") + Filter(demux_id, "MPEG2DEMUX") +
               Filter("PARSE", "MPEG2ANALYZER") + Filter("SINK", "SBESINK") +
               Filter("BDA-TIF", "BDA-TIF", std::string("clsid=\"") + kFakeSink + "\"") +
               Connect("CAP", "#0", demux_id, "sink") + "<connect auto_demux=\"true\"/>");
}

class TunerGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loop is fetched for its own sake, before the device and any graph that reports to it.
    MessageLoop::Instance();
    GraphEnvironment::MakeMultiplex();
    // The first card plays the generated multiplex. at() throws on an empty list, which ends the
    // test in SetUp with a failure and not with a bad read.
    device_ = SharedTunerDevice(EnumerateTunerDevices(kCategoryBDAReceiver).at(0));
    // The frequency must be the 506000 that the multiplex was generated for. The parsed channel is
    // a temporary and lives until the end of this statement.
    device_->Frontend().Tune(ParseChannel("dvbt:506000:8").get(), {});
  }
  // Held for the length of a test, so that the graph which asks for the same card shares the
  // device tuned here.
  std::shared_ptr<TTunerDevice> device_;
};

TEST_F(TunerGraphTest, AutoDemuxConnectsVideoAudioAndSectionsAndRuns) {
  TSTVGraph graph;
  ASSERT_EQ(BuildError(graph, TunerGraph("DEMUX")), "");
  // Only CAP to DEMUX is connected by name. PARSE, SINK and BDA-TIF must have been reached by the
  // auto_demux step, for video, audio and sections.
  EXPECT_TRUE(graph.AllFiltersConnected());
  graph.Run();
  EXPECT_TRUE(graph.IsRunning());
  EXPECT_TRUE(graph.Stop());
  EXPECT_FALSE(graph.IsRunning());
}

// Prepares its demux as soon as the filters exist, as a sink graph may.
class TPreparedDemuxGraph : public TSTVGraph {
 protected:
  // Runs inside Create, after the filters are added and before the first connection step. The
  // record is dereferenced directly, so a graph text built with this class has to contain an
  // MPEG2DEMUX filter.
  void FiltersAdded() override { PrepareFilter(*FindFilterRecordByCategory(kCatMpeg2Demux)); }
};

TEST_F(TunerGraphTest, AutoDemuxWithoutTheDemuxIdLeavesItUnconnected) {
  TSTVGraph graph;
  ASSERT_EQ(BuildError(graph, TunerGraph("D")), "");
  EXPECT_TRUE(graph.FindFilterRecordById("CAP")->Connected);
  EXPECT_TRUE(graph.FindFilterRecordById("PARSE")->Connected);
  EXPECT_TRUE(graph.FindFilterRecordById("D")->Connected);  // the direct step did
  // A demux prepared before any step connects it stays unconnected.
  TPreparedDemuxGraph prepared;
  ASSERT_EQ(BuildError(prepared, Graph(Filter("D", "MPEG2DEMUX") + Filter("PARSE", "MPEG2ANALYZER") +
                                       Filter("SINK", "SBESINK") + "<connect auto_demux=\"true\"/>")),
            "");
  EXPECT_FALSE(prepared.FindFilterRecordById("D")->Connected);
  // The analyzer and the sink are still joined to each other, so passing over the demux does not
  // end the step.
  EXPECT_TRUE(prepared.FindFilterRecordById("PARSE")->Connected);
  EXPECT_TRUE(prepared.FindFilterRecordById("SINK")->Connected);
}

// Records the first parameter of each user event and whether the events came on the loop's thread.
// The list has no lock, because events are expected on the thread that also runs the test and
// turns the loop.
class TEventGraph : public TSTVGraph {
 public:
  std::vector<int64_t> seen;
  // Once false it stays false, so a single event on another thread is still seen after later ones
  // arrive correctly.
  bool on_loop_thread = true;

 protected:
  void OnGraphEvent(int32_t code, int64_t param1, int64_t) override {
    // Events with other codes are dropped, so the list holds nothing but what the test posted and
    // its size can serve as the end condition.
    if (code != solvan::media::kEventUser) return;
    on_loop_thread = on_loop_thread && MessageLoop::Instance().IsLoopThread();
    seen.push_back(param1);
  }
};

TEST(GraphEvents, MessagesArriveOnTheLoopThreadInOrder) {
  MessageLoop& loop = MessageLoop::Instance();
  TEventGraph graph;
  ASSERT_EQ(BuildError(graph, Graph(Filter("Q", "AUDIODECODER", std::string("clsid=\"") + kQueue + "\""))), "");
  // The posts come from a thread that is not the loop's, which is what makes the handover to the
  // loop thread visible.
  std::thread poster([&graph] {
    for (int i = 1; i <= 20; ++i) graph.Graph()->PostUserEvent(i, 0);
  });
  poster.join();
  // The twenty posts are made by now, and they are delivered while this call turns the loop. A
  // lost message ends in a failed expectation when the time is up, not in an endless wait.
  EXPECT_TRUE(loop.RunUntil([&] { return graph.seen.size() == 20; }, 5000));
  std::vector<int64_t> expected;
  for (int i = 1; i <= 20; ++i) expected.push_back(i);
  EXPECT_EQ(graph.seen, expected);
  EXPECT_TRUE(graph.on_loop_thread);
}

TEST(GraphEvents, AGraphDestroyedWithMessagesQueuedEndsCleanly) {
  MessageLoop& loop = MessageLoop::Instance();
  {
    auto graph = std::make_unique<TEventGraph>();
    ASSERT_EQ(BuildError(*graph, Graph(Filter("Q", "AUDIODECODER", std::string("clsid=\"") + kQueue + "\""))), "");
    // The loop is not run between these posts and the reset, so the graph goes away while its
    // messages still wait.
    for (int i = 0; i < 50; ++i) graph->Graph()->PostUserEvent(i, 0);
    graph.reset();
  }
  // Turns the loop once the graph is gone. A message that still reached it would touch freed
  // memory, and getting past this line is the whole check.
  loop.RunPending();
}

TEST(GraphFiles, OpeningFlagsAndNames) {
  const TempFolder& folder = GraphEnvironment::Folder();
  folder.Write("root/tv/graphs/card.stv-graph", "<graph flags=\"BDA digital\"/>");
  folder.Write("elsewhere/other.xml", "<graph flags=\"analog\"/>");
  // A bare name is looked for as root/tv/graphs/card.stv-graph under the install root, while a
  // full path is opened as it stands, whatever its extension.
  EXPECT_EQ(ReadGraphFlags("card"), "BDA digital");
  EXPECT_EQ(ReadGraphFlags(folder.Path() + "elsewhere/other.xml"), "analog");
  // Reading flags answers an absent file with an empty string, whereas opening the description of
  // the same name throws.
  EXPECT_EQ(ReadGraphFlags("missing"), "");
  try {
    OpenGraphDescription("missing");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    // Searching from position 0 and expecting 0 means "starts with". The reason after the last
    // colon is left open, since its wording is not the graph's own.
    EXPECT_EQ(std::string(e.what()).rfind("Unable to open graph file \"" + folder.Path() +
                                              "root/tv/graphs/missing.stv-graph\" : ",
                                          0),
              0u)
        << e.what();
  }
  EXPECT_EQ(PhysicalConnectorName(0), "<Unknown>");
  EXPECT_EQ(PhysicalConnectorName(4096), "Tuner");
  EXPECT_EQ(PhysicalConnectorName(4101), "SCSI");
  EXPECT_EQ(TunerInputName(0), "Cable");
  EXPECT_EQ(TunerInputName(2), "<unknown>");
}

TEST(GraphFiles, ExternalEntitiesAreNotRead) {
  const TempFolder& folder = GraphEnvironment::Folder();
  // The file lies outside the graph folder and is reached through the entity, so its text could
  // get into the flags by expansion alone.
  const std::string secret = folder.Write("secret.txt", "SECRET");
  folder.Write("root/tv/graphs/entity.stv-graph",
               "<?xml version=\"1.0\"?><!DOCTYPE graph [<!ENTITY s SYSTEM \"file://" + secret +
                   "\">]><graph flags=\"x&s;\"><sink><scan min-quality=\"&s;\"/></sink></graph>");
  // Whether the entity is left out or the whole file is refused, the test passes as long as the
  // file's content does not appear.
  EXPECT_EQ(ReadGraphFlags("entity").find("SECRET"), std::string::npos);
}

TEST(GraphFiles, ScanAttributesAndTheDebugDotFile) {
  TSTVGraph graph;
  ASSERT_EQ(BuildError(graph, Graph(Filter("Q", "AUDIODECODER", std::string("clsid=\"") + kQueue + "\""),
                                    "<scan min-quality=\"50\" min-locked=\"1\"/>")),
            "");
  // The two attributes of scan give an item with two entries. An element that is absent gives an
  // item with none, not a null pointer, so the count can be read without a check.
  auto item = graph.ReadElementAttributes("scan");
  int32_t count = 0;
  ASSERT_EQ(item->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(graph.ReadElementAttributes("nothing")->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  ASSERT_TRUE(graph.AddToRunningObjectTable());
  EXPECT_EQ(graph.RunningObjectName().rfind("FilterGraph 0x", 0), 0u);
  // The file is named after the object, so the path is put together while the graph is registered
  // and kept for the check after removal.
  const std::string dot = ::GetDataFolder() + "logs/" + graph.RunningObjectName() + ".dot";
  EXPECT_TRUE(std::filesystem::exists(dot));
  // The dot file lives as long as the registration: adding writes it and removing deletes it.
  graph.RemoveFromRunningObjectTable();
  EXPECT_FALSE(std::filesystem::exists(dot));
}

}  // namespace
