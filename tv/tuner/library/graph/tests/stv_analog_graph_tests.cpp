// The analogue sink graph and its scanner over the V4L2 back end's test
// cards, built from the staged graph files and from small ones written here;
// the raw card's test picture runs through the software encoder into the
// time-shift ring.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "platform/loop/message_loop.h"
#include "platform/media/testing.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"
#include "tv/tuner/devices/testing/test_v4l2.h"
#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/library/devices/stv_devices.h"
#include "tv/tuner/library/graph/stv_analog_graph.h"
#include "tv/tuner/timeshift/time_shift_files.h"

using solvan::testing::TempFolder;
using namespace solvan::tv::graph;
using namespace solvan::tv::devices;
using solvan::tv::testing::TScopedTestV4L2;
using solvan::tv::testing::TTestV4L2Card;
using solvan::tv::timeshift::TStubReader;

namespace {

// An install root with the staged graph files and the channel plans.
class AnalogEnvironment : public ::testing::Environment {
 public:
  // The scoped registry has to exist before the install key is created, because the root and data
  // paths written below are meant for the test's registry. The folders come before the graph
  // files, since copy_file does not create a missing target folder.
  void SetUp() override {
    solvan::objects::LoadSuiteTypeLibrary();
    registry_ = std::make_unique<solvan::registry::ScopedTestRegistry>();
    auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString("root", folder_.Path() + "root/");
    key.SetString("data", folder_.Path() + "data/");
    for (const char* folder : {"data/logs", "tmp", "ts", "root/tv/graphs"})
      std::filesystem::create_directories(folder_.Path() + folder);
    // The last argument 1 replaces a TMPDIR already set in the environment, so temporary files go
    // into the test's own folder.
    setenv("TMPDIR", (folder_.Path() + "tmp").c_str(), 1);
    for (const char* graph : {"v4l2-mpeg.stv-graph", "v4l2-raw.stv-graph"})
      std::filesystem::copy_file(std::string(SOLVAN_ANALOGUE_GRAPHS) + graph, folder_.Path() + "root/tv/graphs/" + graph);
    solvan::tv::testing::InstallChannelPlans(folder_.Path() + "root/");
  }
  void TearDown() override { registry_.reset(); }
  static const TempFolder& Folder() { return folder_; }

 private:
  // Static, so that a test can reach the folder through Folder() without holding the environment
  // object, and so that it outlives the registry reset in TearDown.
  static inline TempFolder folder_{"analog-graph"};
  std::unique_ptr<solvan::registry::ScopedTestRegistry> registry_;
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so nothing here deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new AnalogEnvironment);

// Turns a call into its error text: the exception's what(), or an empty string when nothing was
// thrown. An expected "" in a table below therefore means that the call must succeed.
std::string Error(const std::function<void()>& call) {
  try {
    call();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The MPEG card's graph links a stand-in that is never run: building is all.
void Build(TSTVAnalogSinkGraph& graph, const std::string& name) {
  graph.Create(OpenGraphDescription(name), 0);
  EXPECT_TRUE(graph.AllFiltersConnected());
}

// A graph of the MPEG card with only its capture filter and the sink.
const char* kBareGraph =
    "<graph><sink><filter id=\"CAPTURE\" category=\"CAPTURE\" name=\"Linux analogue TV capture (MPEG)\"/>"
    "<filter id=\"SINK\" category=\"SBESINK\"/></sink></graph>";

// A description with a sink but no capture filter is refused. With one, the tuner, audio, crossbar
// and encoder all come from the card behind the capture filter.
TEST(AnalogGraph, ConstructionNeedsACaptureFilterAndFindsTheCardsParts) {
  TScopedTestV4L2 cards({TTestV4L2Card{}});
  TSTVAnalogSinkGraph without;
  const char* sink_only = "<graph><sink><filter id=\"S\" category=\"SBESINK\"/></sink></graph>";
  EXPECT_EQ(Error([&] { without.Create(ParseGraphText(sink_only), 0); }), "The graph does not have a capture filter");
  TSTVAnalogSinkGraph graph;
  Build(graph, "v4l2-mpeg");
  EXPECT_TRUE(graph.TVTuner());
  EXPECT_TRUE(graph.TVAudio());
  ASSERT_TRUE(graph.Crossbar());
  // Asserted, not merely expected, because the next line indexes the first element.
  ASSERT_EQ(graph.CrossbarPins().size(), 2u);
  EXPECT_EQ(graph.CrossbarPins()[0].Inputs.size(), 4u);
  ASSERT_TRUE(graph.GetEncoderFilter());
  // The encoder found must sit on the same device as the capture filter: it is the card's own
  // encoder and not a separate one.
  EXPECT_EQ(FilterDevice(*graph.GetEncoderFilter()), FilterDevice(*graph.FindFilterById("CAPTURE")));
  EXPECT_TRUE(graph.RouteCrossbar(0, 1));
  EXPECT_EQ(cards->Card(0).CurrentInput, 1);
  // The first crossbar pin lists four inputs, numbered 0 to 3, so 4 is the first number past the
  // end. Routing answers false and does not throw.
  EXPECT_FALSE(graph.RouteCrossbar(0, 4));
}

TEST(AnalogGraph, TuningByNumberThroughThePlan) {
  // V4L2 counts tuner frequencies in steps of 62.5 kHz, so 2804 is 2804 / 16 = 175.25 MHz, the
  // carrier of channel 7. The refused 2900 is 181.25 MHz, channel 8.
  TScopedTestV4L2 cards({{.Signal = {{2804, 30000}}, .Refused = {2900}}});
  TSTVAnalogSinkGraph graph;
  Build(graph, "v4l2-mpeg");
  // Channel 7 has the same frequency in the plans of both input types, so either pass must leave
  // 2804 as the last frequency the card was given.
  for (int32_t input : {0, 1}) {
    graph.SetInputType(input);
    graph.SetCountryCode(1);
    graph.SetChannel(CreateAnalogChannel(7).get());
    EXPECT_EQ(cards->Card(0).Frequencies.back(), 2804u) << input;
    // The strength here is only a flag: 1 with a signal on the tuned frequency and 0 without,
    // whatever level the test card holds.
    EXPECT_EQ(graph.GetSignalStrength(), 1);
    EXPECT_EQ(graph.GetChannel().As<ISTVAnalogChannel>()->GetChannel(), 7);
  }
  // These two calls stand outside Error(), so an exception from either fails the test: mode 1 and
  // space 3 must be accepted.
  graph.SetTunerMode(1);
  graph.SetTuningSpace(3);
  // The rows run in order on one graph. The row for channel 9 is the last that tunes successfully,
  // and the refused settings after it leave that tuning as the state read below.
  struct Row {
    std::function<void()> call;
    std::string error;
  } rows[] = {
      {[&] { graph.SetChannel(ParseChannel("dvbt:506000:8").get()); }, "Invalid channel type for channel \"506000\""},
      {[&] { graph.SetChannel(CreateATSCChannel(5, 1, 20).get()); }, "Invalid channel type for channel \"5-1 (20)\""},
      {[&] { graph.SetChannel(CreateAnalogChannel(8).get()); }, "Failed to set channel 8"},
      {[&] { graph.SetChannel(CreateAnalogChannel(9).get()); }, ""},  // tuned, without a signal
      {[&] { graph.SetInputType(2); }, "Failed to set tuner input type to <unknown>"},
      {[&] { graph.SetTunerMode(2); }, "Failed to set tuner mode"},
      {[&] { graph.SetCountryCode(7); }, "Failed to set country code to 7"},
  };
  for (const Row& row : rows) EXPECT_EQ(Error(row.call), row.error);
  // Channel 9 is still tuned and the card has no signal entry for it, so the strength is 0 and not
  // an error.
  EXPECT_EQ(graph.GetSignalStrength(), 0);
  // From here the card's tuner no longer answers. Reading the strength then throws, while
  // GetChannel still returns a channel object, with the number -1.
  cards->Change(0, [](TTestV4L2Card& c) { c.TunerAnswers = false; });
  EXPECT_EQ(Error([&] { graph.GetSignalStrength(); }), "Failed to get signal strength");
  EXPECT_EQ(graph.GetChannel().As<ISTVAnalogChannel>()->GetChannel(), -1);
}

// The bare graph has a capture filter but neither tuner nor crossbar. Queries answer with null,
// empty, false or -1, and the calls that need the tuner throw one common text.
TEST(AnalogGraph, WithoutTunerOrCrossbarEveryTuningCallFails) {
  TScopedTestV4L2 cards({TTestV4L2Card{}});
  TSTVAnalogSinkGraph graph;
  graph.Create(ParseGraphText(kBareGraph), 0);
  EXPECT_FALSE(graph.TVTuner());
  EXPECT_TRUE(graph.CrossbarPins().empty());
  EXPECT_EQ(graph.GetChannel().As<ISTVAnalogChannel>()->GetChannel(), -1);
  EXPECT_FALSE(graph.RouteCrossbar(0, 1));
  // The failed routing must not have reached the card, which is still on its first input.
  EXPECT_EQ(cards->Card(0).CurrentInput, 0);
  const std::function<void()> calls[] = {
      [&] { graph.GetSignalStrength(); },       [&] { graph.SetChannel(CreateAnalogChannel(7).get()); },
      [&] { graph.SetInputType(0); },           [&] { graph.SetTunerMode(1); },
      [&] { graph.SetCountryCode(1); },         [&] { graph.SetTuningSpace(1); },
  };
  for (const auto& call : calls) EXPECT_EQ(Error(call), "The graph has no TV tuner");
  // The scanner reports the missing tuner in words of its own, so it cannot join the table above.
  EXPECT_EQ(Error([&] { graph.CreateScanner(); }), "There is no TV Tuner filter in this graph");
}

TEST(AnalogScanner, StepsThroughEveryChannelNumber) {
  // Off-air North America: 2 to 69. Channel 2 has a signal, 4 is refused.
  TScopedTestV4L2 cards({{.Signal = {{884, 20000}}, .Refused = {1076}}});
  TSTVAnalogSinkGraph graph;
  Build(graph, "v4l2-mpeg");
  // Input type 1 selects the off-air plan, which gives the scanner 69 - 2 + 1 = 68 channels to
  // step through.
  graph.SetInputType(1);
  std::unique_ptr<TSTVChannelScanner> scanner = graph.CreateScanner();
  EXPECT_EQ(scanner->StepCount(), 68);
  TSTVChannelInfo info;
  scanner->BeginScan(info);
  // BeginScan tunes nothing yet; -1 marks that no channel has been stepped to.
  EXPECT_EQ(info.Number, -1);
  // The three outcomes of a step: tuned with a signal, tuned without one, and refused by the card.
  // The last sets TuneFailed, but ScanStep still answers true and the scan goes on.
  struct Row {
    int32_t number;
    uint8_t succeeded, signal, failed;
  } rows[] = {{2, 1, 1, 0}, {3, 0, 0, 0}, {4, 0, 0, 1}};
  for (const Row& row : rows) {
    ASSERT_TRUE(scanner->ScanStep(info));
    EXPECT_EQ(info.Number, row.number);
    // Progress counts from 0 while the numbers start at 2, so channel 4 reports 2.
    EXPECT_EQ(info.Progress, row.number - 2);
    EXPECT_EQ(info.Channel.As<ISTVAnalogChannel>()->GetChannel(), row.number);
    EXPECT_EQ(info.Name, std::to_string(row.number));
    EXPECT_EQ(info.Caption, std::to_string(row.number));
    EXPECT_EQ(info.TuneSucceeded, row.succeeded) << row.number;
    EXPECT_EQ(info.SignalPresent, row.signal) << row.number;
    EXPECT_EQ(info.TuneFailed, row.failed) << row.number;
  }
  EXPECT_EQ(cards->Card(0).Frequencies.front(), 884u);
  // Three steps were taken in the loop above. The rest must bring the total to the 68 announced by
  // StepCount.
  int steps = 3;
  while (scanner->ScanStep(info)) ++steps;
  EXPECT_EQ(steps, 68);
  // The call that ended the scan moved the number one past the last channel, 69.
  EXPECT_EQ(info.Number, 70);
  // 68 channels less the refused one make 67. The count also shows that building the graph and
  // choosing the input gave the card no frequency.
  EXPECT_EQ(cards->Card(0).Frequencies.size(), 67u);  // all but the refused one; the 69th call tuned nothing
  ASSERT_EQ(scanner->FoundCount(), 1);
  EXPECT_EQ(scanner->GetFound(0).Number, 2);
  // EndScan answers true for either argument, also when called a second time.
  EXPECT_TRUE(scanner->EndScan(false));
  EXPECT_TRUE(scanner->EndScan(true));
  EXPECT_FALSE(scanner->GetFrequencyLists());
}

TEST(AnalogStagedGraphs, TheCatalogueMatchesThemWithTheCards) {
  // One card with an MPEG encoder and one without, so that both staged files have a card to match.
  TScopedTestV4L2 cards({{}, {.Mpeg = false}});
  TSTVDevices catalogue;
  std::vector<std::string> found;
  for (int32_t i = 0; i < catalogue.Count(); ++i) {
    const TSTVDevice& device = catalogue.Item(i);
    std::string row = device.Name + "|" + device.Id;
    // A row is the name, the id and then the graph files' names, joined by bars. Only the last
    // path component is kept, as the install root differs from run to run.
    for (const std::string& file : device.Graphs) row += "|" + std::filesystem::path(file).filename().string();
    found.push_back(row);
  }
  EXPECT_EQ(found, (std::vector<std::string>{
                       "Linux analogue TV capture (MPEG)|v4l2|v4l2-mpeg.stv-graph",
                       "Linux analogue TV capture|v4l2|v4l2-raw.stv-graph"}));
}

// The card's own encoder through its MPEG controls, as the sink graph sets
// it: the graph is idle, so no restart.
TEST(AnalogGraph, TheCardsEncoderRateThroughItsControls) {
  // 8000000 bits read back as 8000 kbit/s, and 999 bits divide down to 0. The 16000 asked for
  // below ends as 12000000 on a card with controls; a card without them keeps its rate and the
  // call answers false.
  struct Row {
    TTestV4L2Card card;
    bool controls;      // encoder properties of the controls' kind
    int32_t read_kbps;  // GetBitrate before the set
    bool set;
    int32_t card_bits;  // what the card holds afterwards
  } rows[] = {
      {{.Bitrate = 8000000}, true, 8000, true, 12000000},
      {{.Bitrate = 999}, true, 0, true, 12000000},
      {{.MpegControls = false, .Bitrate = 8000000}, false, 0, false, 8000000},
  };
  for (const Row& row : rows) {
    TScopedTestV4L2 cards({row.card});
    TSTVAnalogSinkGraph graph;
    Build(graph, "v4l2-mpeg");
    EXPECT_EQ(dynamic_cast<TMCEEncoderProperties*>(graph.EncoderProperties()) != nullptr, row.controls)
        << row.card.Bitrate;
    EXPECT_EQ(graph.GetBitrate(), row.read_kbps) << row.card.Bitrate;
    // Starts as true, so the check for false proves that SetBitrate wrote the flag, even in the
    // row where it sets nothing.
    bool restarted = true;
    EXPECT_EQ(graph.SetBitrate(16000, restarted), row.set) << row.card.Bitrate;
    EXPECT_FALSE(restarted);
    EXPECT_EQ(cards->Card(0).Bitrate, row.card_bits) << row.card.Bitrate;
  }
  TScopedTestV4L2 cards({TTestV4L2Card{}});
  TSTVAnalogSinkGraph graph;
  Build(graph, "v4l2-mpeg");
  bool restarted = true;
  // A rate the card can hold is stored as asked: 6000 kbit/s becomes 6000000 bits and reads back
  // as 6000.
  EXPECT_TRUE(graph.SetBitrate(6000, restarted));
  EXPECT_EQ(cards->Card(0).Bitrate, 6000000);
  EXPECT_EQ(graph.GetBitrate(), 6000);
  // A graph without an encoder filter has none to set.
  TSTVAnalogSinkGraph bare;
  bare.Create(ParseGraphText(kBareGraph), 0);
  EXPECT_TRUE(dynamic_cast<TNoEncoderProperties*>(bare.EncoderProperties()));
}

// Waits for the live stub to list at least two fragments, none of them
// among the earlier ones; answers the names it lists then.
std::set<std::string> AwaitNewFragments(TStubReader& reader, const std::set<std::string>& earlier) {
  std::string error;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::set<std::string> names;
    for (const auto& fragment : reader.Stub().Fragments) names.insert(fragment.File);
    // Two names are needed because the last one listed may still be being written. A single name
    // left over from the earlier set keeps the loop waiting, so the whole old ring must have gone.
    bool fresh = names.size() >= 2 && reader.Live();
    for (const std::string& name : names) fresh = fresh && !earlier.contains(name);
    if (fresh) return names;
    // Running out of time records a failure but still returns the names, so the calling test goes
    // on and can stop its graph.
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << names.size() << " fragments, live " << reader.Live();
      return names;
    }
    reader.WaitForChange(1000, &error);
  }
}

TEST(AnalogStagedGraphs, TheRawCardsGraphTimeShiftsRecordsAndChangesItsRate) {
  solvan::loop::MessageLoop::Instance();
  TScopedTestV4L2 cards({TTestV4L2Card{.Mpeg = false}});
  TSTVAnalogSinkGraph graph;
  graph.Create(OpenGraphDescription("v4l2-raw"), 0);
  EXPECT_TRUE(graph.AllFiltersConnected());
  ASSERT_TRUE(graph.TVTuner());
  ASSERT_TRUE(graph.GetEncoderFilter());
  // A card without its own encoder gets the software one, which is still driven through the same
  // kind of encoder properties as the MPEG card's.
  EXPECT_EQ(graph.GetEncoderFilter()->FriendlyName(), "mpeg2enc video encoder");
  ASSERT_TRUE(dynamic_cast<TMCEEncoderProperties*>(graph.EncoderProperties()));
  const std::string folder = AnalogEnvironment::Folder().Path() + "ts/";
  // The time shift is set up before the graph runs; LockProfileAndRun then fills in the stub's
  // file name, which the reader opens.
  graph.ConfigureTimeShift(folder, 4, 6, 1);
  std::string stub;
  graph.LockProfileAndRun(stub);
  ASSERT_TRUE(graph.IsRunning());
  TStubReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(stub, &error)) << error;
  const std::set<std::string> before = AwaitNewFragments(reader, {});

  // Unlike the idle graph above, a running one must restart to take a new rate, so here the flag
  // has to change from false to true.
  bool restarted = false;
  ASSERT_TRUE(graph.SetBitrate(4000, restarted));
  EXPECT_TRUE(restarted);
  EXPECT_TRUE(graph.IsRunning());
  EXPECT_EQ(graph.StubFile(), stub);
  EXPECT_EQ(graph.GetBitrate(), 4000);
  // Asks the encoder filter itself, in bits per second, so that a rate merely remembered by the
  // graph would not pass: 4000 kbit/s is 4000000.
  uint64_t bits = 0;
  ASSERT_TRUE(solvan::media::TFilterGraph::GetEncoderBitrate(*graph.GetEncoderFilter(), &bits));
  EXPECT_EQ(bits, 4000000u);
  // The ring begins again under the same stub and fills with new fragments.
  AwaitNewFragments(reader, before);

  const std::string recording = AnalogEnvironment::Folder().Path() + "Analogue.dvr-ms";
  graph.StartRecording(recording, nullptr);
  // Real time has to pass here so that the recording receives pictures for the discoverer to find.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(graph.StopRecording(), recording);
  EXPECT_TRUE(graph.Stop());
  // Opened again because the stub changed when the graph stopped: the fragments stay listed, but
  // it is no longer live.
  ASSERT_TRUE(reader.Open(stub, &error)) << error;
  EXPECT_FALSE(reader.Live());
  // Asserted because size() - 1 on an empty list would wrap round to a huge index in the loop
  // below.
  ASSERT_FALSE(reader.Stub().Fragments.empty());
  for (const std::string& file : {recording, reader.FragmentPath(reader.Stub().Fragments.size() - 1)}) {
    const std::string report = solvan::media::DiscovererReport(file);
    EXPECT_TRUE(std::regex_search(report, std::regex("video #[0-9]+: MPEG-2 Video"))) << file << "\n" << report;
  }
}

}  // namespace
