// The digital graph on the file-backed tuner: the staged graph files over a
// folder of generated multiplexes, tuning through the frontend, the tuning
// spaces it keeps in the data folder, and its broadcast events.
#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "platform/loop/message_loop.h"
#include "platform/media/testing.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"
#include "tv/tuner/devices/testing/multiplex_maker.h"
#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/library/graph/stv_bda_graph.h"
#include "tv/tuner/library/graph/tests/graph_text.h"
#include "tv/tuner/library/scan/stv_digital_scanners.h"
#include "tv/tuner/timeshift/time_shift_files.h"

using solvan::com::ComPtr;
using solvan::loop::MessageLoop;
using solvan::testing::TempFolder;
using namespace solvan::tv::graph;
using solvan::tv::graph_text::Connect;
using solvan::tv::graph_text::Filter;
using solvan::tv::graph_text::Graph;

namespace {

// One install root whose file tuner has multiplexes at 506000 kHz and at
// 587000 kHz, the centre of ATSC channel 33: files that lock, whose content
// only a graph that runs reads (the test that runs one makes it).
class DigitalEnvironment : public ::testing::Environment {
 public:
  // The registry comes first, as the install key is written into it. The two multiplex files are
  // empty: their names carry the frequency in kHz, and a file being there is enough for a lock.
  void SetUp() override {
    solvan::objects::LoadSuiteTypeLibrary();
    registry_ = std::make_unique<solvan::registry::ScopedTestRegistry>();
    auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString("root", folder_.Path() + "root");
    key.SetString("data", folder_.Path() + "data");
    std::filesystem::create_directories(folder_.Path() + "data/logs");
    std::filesystem::create_directories(folder_.Path() + "tmp");
    std::filesystem::create_directories(folder_.Path() + "ts");
    setenv("TMPDIR", (folder_.Path() + "tmp").c_str(), 1);
    folder_.Write("root/tv/streams/a/506000.ts", "");
    folder_.Write("root/tv/streams/a/587000.ts", "");
  }
  void TearDown() override { registry_.reset(); }
  static const TempFolder& Folder() { return folder_; }
  // The folder of the file tuner's multiplexes, handed to MakeMultiplex by the tests that need
  // real content in them.
  static std::string Streams() { return folder_.Path() + "root/tv/streams/a/"; }

 private:
  static inline TempFolder folder_{"bda-graph"};
  std::unique_ptr<solvan::registry::ScopedTestRegistry> registry_;
};
// Registered before the tests run and owned by GoogleTest from then on.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new DigitalEnvironment);

// The text of the exception a call throws, or an empty string if it returns normally.
std::string Error(const std::function<void()>& call) {
  try {
    call();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The length is compared first, because the subtraction would wrap for an end longer than the
// text.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The full path of a staged file, which comes straight from the folder the build names; the graph
// files are not copied into the install root.
std::string StagedGraph(const std::string& name) { return std::string(SOLVAN_STAGED_GRAPHS) + name + ".stv-graph"; }

std::string StoreFile() { return TTuningSpaceStore::DefaultFile(); }

// The spaces of the store whose unique name is `name` in any case.
int SpacesNamed(const std::string& name) {
  // A new store object is built on each call, so the count reflects the file as it is now,
  // together with the built-in spaces, and not what some graph holds in memory.
  int count = 0;
  for (const TTuningSpace& s : TTuningSpaceStore().Spaces())
    count += strcasecmp(s.UniqueName.c_str(), name.c_str()) == 0;
  return count;
}

// Replaces the whole store. The folder may not exist yet, and the temporary stream is closed at
// the end of its statement, so the text is on disk before a graph reads it.
void WriteStore(const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(StoreFile()).parent_path());
  std::ofstream(StoreFile()) << text;
}

// A graph of the file tuner whose provider has the class id.
std::string ProviderGraph(const std::string& clsid) {
  // Only the capture filter and the demultiplexer are joined by name; the auto_demux entry leaves
  // the connections after the demultiplexer to the builder. The network type follows from the
  // provider's class id, whatever the capture device is.
  return Graph(Filter("PROVIDER", "BDA-PROVIDER", "clsid=\"" + clsid + "\"") +
               Filter("CAP", "BDA-CAPTURE", "name=\"Solvan File Tuner\"") + Filter("DEMUX", "MPEG2DEMUX") +
               Filter("PARSE", "MPEG2ANALYZER") + Filter("SINK", "SBESINK") + Connect("CAP", "#0", "DEMUX", "sink") +
               "<connect auto_demux=\"true\"/>");
}

// The fixture of the tests that tune. It gives each a fresh tuning space store and a view of the
// frontend that the graph under test works on.
class DigitalGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MessageLoop::Instance();
    // Spaces saved by an earlier test would change which ones a graph finds or creates. Removing a
    // file that is not there is no error.
    std::filesystem::remove(StoreFile());
  }
  // The frontend the graph tunes: the file tuner's, opened once while in use.
  static solvan::tv::devices::TDigitalFrontend& Frontend() {
    // A function's static is made at the first call, after the environment has installed the file
    // tuner, and is then kept until the process ends. With no receiver, at(0) throws.
    static auto device =
        SharedTunerDevice(solvan::tv::devices::EnumerateTunerDevices(solvan::tv::devices::kCategoryBDAReceiver).at(0));
    return device->Frontend();
  }
  // The text form of what the frontend is tuned to, or an empty string when it is tuned to
  // nothing.
  static std::string Tuned() {
    auto tuned = Frontend().GetTuned();
    return tuned ? tuned->GetText() : "";
  }
};

TEST_F(DigitalGraphTest, TheDVBTGraphTunesOnlyDVBTChannelsThatValidate) {
  TSTVBDASinkGraph graph;
  graph.Create(OpenGraphDescription(StagedGraph("file-dvbt")), 0);
  EXPECT_EQ(graph.NetworkType(), TNetworkType::DVBT);
  // The complete text form, with the unset fields as -1, so that it can be compared directly with
  // Tuned() after the refused channels.
  const std::string tuned = "dvbt:506000:8:8468:1:2:-1:-1:-1:-1:-1:0:-1:-1:-1:-1:-1:-1";
  graph.SetChannel(ParseChannel(tuned).get());
  auto channel = Frontend().GetTuned().As<ISTVDVBTChannel>();
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->GetCarrierFrequency(), 506000);
  EXPECT_EQ(channel->GetBandwidth(), 8);
  EXPECT_EQ(channel->GetSID(), 2);
  auto fields = graph.GetChannel()->GetFields();
  auto wanted = ParseChannel(tuned)->GetFields();
  // Only the first six fields are compared, the ones this channel gives values to or that directly
  // follow them; the later ones are not checked here.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fields->Get(i), wanted->Get(i)) << i;
  EXPECT_EQ(graph.GetSignalStrength(), 100);

  // The first three are of the wrong kind of channel. The last two are DVB-T channels with a value
  // out of range, a bandwidth of 9 and a 99 further on, and fail in the validation instead.
  struct Case {
    const char* text;
    std::string error_end;  // before the channel's text form
  } refused[] = {
      {"dvbc:506000:3:6900", "Invalid channel type for DVB-T : "},
      {"21", "Invalid channel type for DVB-T : "},
      {"BBC One", "Invalid channel type for DVB-T : "},
      {"dvbt:506000:9", "The bandwidth 9 MHz is none of 6, 7 and 8 : Failed to validate tune request for : "},
      {"dvbt:506000:8:1:2:3:-1:-1:-1:-1:-1:0:-1:-1:99", " : Failed to validate tune request for : "},
  };
  for (const Case& c : refused) {
    const std::string error = Error([&] { graph.SetChannel(ParseChannel(c.text).get()); });
    // Only the end is compared, since a validation error may begin with a text of its own. The
    // channel is parsed again because the message quotes its full form, not the short one in the
    // table.
    EXPECT_TRUE(EndsWith(error, c.error_end + ParseChannel(c.text)->GetText())) << c.text << ": " << error;
    // A refused channel must leave the frontend on the one tuned before.
    EXPECT_EQ(Tuned(), tuned) << c.text;
  }
}

TEST_F(DigitalGraphTest, TheATSCGraphTunesAPhysicalChannelByItsCentreFrequency) {
  TSTVBDASinkGraph graph;
  graph.Create(OpenGraphDescription(StagedGraph("file-atsc")), 0);
  EXPECT_EQ(graph.NetworkType(), TNetworkType::ATSC);
  EXPECT_EQ(graph.TuningSpace()->UniqueName, "ATSC");
  graph.SetChannel(ParseChannel("atsc:-1:-1:33").get());
  // Channel 14 is centred on 473 MHz and the channels are 6 MHz apart, so 33 lies at 473 + 19 * 6
  // = 587 MHz, the frequency of the second multiplex file.
  EXPECT_EQ(solvan::tv::devices::ChannelFrequency(Frontend().GetTuned().get()), 587000);
  EXPECT_EQ(graph.GetSignalStrength(), 100);
  // The channel reads back as it was asked for, by physical number, and not as the frequency it
  // was turned into.
  EXPECT_EQ(graph.GetChannel()->GetText(), "atsc:-1:-1:33");
  // The frequency is the very one that just locked, so it is the kind of channel that is refused
  // here.
  EXPECT_TRUE(EndsWith(Error([&] { graph.SetChannel(ParseChannel("dvbt:587000:8").get()); }),
                       "Invalid channel type for ATSC : dvbt:587000:8:-1:-1:-1:-1:-1:-1:-1:-1:-1:-1:-1:-1:-1:-1:-1"));
  // The ATSC space the store has built in is only read, never written.
  EXPECT_FALSE(std::filesystem::exists(StoreFile()));
}

TEST_F(DigitalGraphTest, BitrateSignalEncoderAndScannerAreTheNetworksOwn) {
  struct Case {
    const char* graph;
    const char* off_air;
    int32_t bitrate;
    bool atsc;
    int32_t steps;  // the DVB scanner's before a source is chosen; the ATSC space's 2 to 158
  } cases[] = {{"file-dvbt", "dvbt:650000:8", 8000, false, 0}, {"file-atsc", "atsc:-1:-1:40", 18000, true, 157}};
  for (const Case& c : cases) {
    TSTVBDASinkGraph graph;
    graph.Create(OpenGraphDescription(StagedGraph(c.graph)), 0);
    EXPECT_EQ(graph.GetBitrate(), c.bitrate) << c.graph;
    // A digital graph has no encoder, yet it reports a bitrate, which depends on the network type.
    EXPECT_EQ(graph.GetEncoderFilter(), nullptr);
    std::unique_ptr<TSTVChannelScanner> scanner = graph.CreateScanner();
    // The two casts together show that the scanner is of the network's own kind and not of the
    // other. The ATSC step count is 158 - 2 + 1 = 157.
    EXPECT_EQ(dynamic_cast<TSTVATSCChannelScanner*>(scanner.get()) != nullptr, c.atsc) << c.graph;
    EXPECT_EQ(dynamic_cast<TSTVDVBChannelScanner*>(scanner.get()) != nullptr, !c.atsc) << c.graph;
    EXPECT_EQ(scanner->StepCount(), c.steps) << c.graph;
    // A frequency without a multiplex file has no signal.
    graph.SetChannel(ParseChannel(c.off_air).get());
    EXPECT_EQ(graph.GetSignalStrength(), 0) << c.graph;
  }
}

TEST_F(DigitalGraphTest, TheFirstDVBTGraphCreatesItsSpaceOnceAndAnyCaseIsFound) {
  // The first pass starts without a store file and has to create the space; the second must find
  // the saved one. Had it added another, the count below would be 2.
  for (int i = 0; i < 2; ++i) {
    TSTVBDASinkGraph graph;
    graph.Create(OpenGraphDescription(StagedGraph("file-dvbt")), 0);
    EXPECT_EQ(graph.TuningSpace()->UniqueName, "Solvan TV DVB-T");
    EXPECT_EQ(graph.TuningSpace()->SystemType, 1);
    // The default locator says another frequency may be in use.
    EXPECT_EQ(graph.DefaultLocator()->OtherFrequencyInUse, -1);
  }
  EXPECT_EQ(SpacesNamed("Solvan TV DVB-T"), 1);
  EXPECT_EQ(SpacesNamed("ATSC"), 1);

  // The same name in small letters, with a friendly name to recognise it by. The graph must take
  // this space and leave the count at 1.
  WriteStore("[solvan tv dvb-t]\nfriendly-name=Mine\nnetwork-type={216C62DF-6D7F-4E9A-8571-05F14EDB766A}\n"
             "space=dvb\nsystem-type=1\nlocator=dvbt\n");
  TSTVBDASinkGraph graph;
  graph.Create(OpenGraphDescription(StagedGraph("file-dvbt")), 0);
  EXPECT_EQ(graph.TuningSpace()->FriendlyName, "Mine");
  EXPECT_EQ(SpacesNamed("Solvan TV DVB-T"), 1);
}

TEST_F(DigitalGraphTest, ADVBSSpaceHasTheUniversalLNBAndAnyOtherSpaceReadsBackInvalid) {
  // The file tuner still does the capturing; the provider's class id alone makes this a DVB-S
  // graph.
  const std::string dvbs = ProviderGraph("{FA4B375A-45B4-4D45-8440-263957B11623}");
  {
    // The inner block ends this graph before the store is rewritten, so the second one starts from
    // the new text.
    TSTVBDASinkGraph graph;
    graph.Create(ParseGraphText(dvbs), 0);
    const TTuningSpace& space = *graph.TuningSpace();
    EXPECT_EQ(space.Kind, TTuningSpaceKind::DVBS);
    EXPECT_EQ(space.SystemType, 2);
    // In kHz, the universal LNB: oscillators at 9.75 and 10.6 GHz, switched at 11.7 GHz. The
    // channel tuned below, at 11778000, lies above the switch.
    EXPECT_EQ(space.LowOscillator, 9750000);
    EXPECT_EQ(space.HighOscillator, 10600000);
    EXPECT_EQ(space.LNBSwitch, 11700000);
    EXPECT_EQ(space.SpectralInversion, 2);
    // The text gives no LNB values, so the ones in the expected text below can only come from the
    // tuning space.
    graph.SetChannel(ParseChannel("dvbs:11778000:2:27500:1:2:3").get());
    // The space's LNB, not the channel's, comes back.
    EXPECT_EQ(graph.GetChannel()->GetText(),
              "dvbs:11778000:2:27500:1:2:3:-1:-1:-1:-1:10600000:-1:11700000:9750000:2:-1:-1:-1:-1:-1");
  }
  // Asserted before back() is used, which needs a store that is not empty. The new space was
  // appended, so it is the last one.
  ASSERT_EQ(SpacesNamed("Solvan TV DVB-S"), 1);
  EXPECT_EQ(TTuningSpaceStore().Spaces().back().LowOscillator, 9750000);

  // The same name and network type, but of the kind dvb instead of a satellite space. Tuning still
  // works with it; only reading the channel back yields the invalid one.
  WriteStore("[Solvan TV DVB-S]\nnetwork-type={FA4B375A-45B4-4D45-8440-263957B11623}\nspace=dvb\nlocator=dvbs\n");
  TSTVBDASinkGraph graph;
  graph.Create(ParseGraphText(dvbs), 0);
  graph.SetChannel(ParseChannel("dvbs:11778000:2:27500:1:2:3").get());
  EXPECT_EQ(graph.GetChannel()->GetText(), "<invalid channel>");
}

TEST_F(DigitalGraphTest, BuildingFailsWithThePartsOwnTexts) {
  // Complete but for the provider, so that the missing provider is the only reason for the first
  // case to fail.
  const std::string sink = Filter("CAP", "BDA-CAPTURE", "name=\"Solvan File Tuner\"") + Filter("DEMUX", "MPEG2DEMUX") +
                           Filter("PARSE", "MPEG2ANALYZER") + Filter("SINK", "SBESINK") +
                           Connect("CAP", "#0", "DEMUX", "sink") + "<connect auto_demux=\"true\"/>";
  // An empty store text means that no file is written and the built-in spaces apply. Both cases
  // with a store use the same text: for ATSC it lacks the space looked for, for DVB-T it has the
  // space but no locator in it.
  struct Case {
    std::string graph;
    std::string store;
    std::string error;
  } cases[] = {
      {Graph(sink), "", "Graph does not have a provider filter"},
      {ProviderGraph("{5E1C7A40-3B2D-4F61-9A8E-0C4D2B6F1A06}"), "",
       "Unable to determine network type from provider filter"},
      {Graph(Filter("PROVIDER", "BDA-PROVIDER", "clsid=\"{216C62DF-6D7F-4E9A-8571-05F14EDB766A}\"") +
             Filter("SINK", "SBESINK")),
       "", "No such interface supported : Failed to get ITuner interface from provider"},
      // A store without the built-in space: a user removed it.
      {ProviderGraph("{0DAD2FDD-5FD7-11D3-8F50-00C04F7971E2}"), "[Solvan TV DVB-T]\nspace=dvb\n",
       "Failed to find default tuning space \"ATSC\""},
      {ProviderGraph("{216C62DF-6D7F-4E9A-8571-05F14EDB766A}"), "[Solvan TV DVB-T]\nspace=dvb\n",
       "Default locator for tuning space is nil"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, because a store written for one, or saved by its graph, would
    // otherwise decide the next.
    std::filesystem::remove(StoreFile());
    if (!c.store.empty()) WriteStore(c.store);
    TSTVBDASinkGraph graph;
    EXPECT_EQ(Error([&] { graph.Create(ParseGraphText(c.graph), 0); }), c.error) << c.graph;
  }
}

TEST_F(DigitalGraphTest, TuningAndLockChangesReachTheHookOnTheLoopThreadLater) {
  TSTVBDASinkGraph graph;
  graph.Create(OpenGraphDescription(StagedGraph("file-dvbt")), 0);
  // Begins on a frequency without a multiplex, so that the first step below is a true change from
  // no lock to lock.
  graph.SetChannel(ParseChannel("dvbt:650000:8").get());
  // Delivers the messages of that first tuning before the hook is set, or they would be counted in
  // the first step.
  MessageLoop::Instance().RunPending();
  std::vector<int32_t> heard;
  // The hook must get the graph that was tuned and must run on the loop's thread, whichever thread
  // noticed the change.
  graph.SetEventHook([&](TSTVBDASinkGraph& from, int32_t message) {
    EXPECT_EQ(&from, &graph);
    EXPECT_TRUE(MessageLoop::Instance().IsLoopThread());
    heard.push_back(message);
  });
  // Each step starts from the channel the step before left. The middle one changes only the
  // service, so the lock holds and no signal message may come.
  struct Step {
    const char* channel;
    std::vector<int32_t> messages;
  } steps[] = {
      {"dvbt:506000:8", {kMessageTuningChanged, kMessageSignalStatusChanged}},  // the lock comes
      {"dvbt:506000:8:-1:-1:2", {kMessageTuningChanged}},                         // the same multiplex
      {"dvbt:650000:8", {kMessageTuningChanged, kMessageSignalStatusChanged}},  // the lock goes
  };
  for (const Step& step : steps) {
    heard.clear();
    graph.SetChannel(ParseChannel(step.channel).get());
    // Nothing may be heard inside SetChannel itself: the messages are posted and arrive only once
    // the loop runs.
    EXPECT_TRUE(heard.empty()) << step.channel;
    MessageLoop::Instance().RunUntil([&] { return heard.size() >= step.messages.size(); }, 30000);
    // The wait ends as soon as enough messages have come; running what is still pending lets a
    // surplus one show up in the comparison.
    MessageLoop::Instance().RunPending();
    EXPECT_EQ(heard, step.messages) << step.channel;
  }
}

TEST_F(DigitalGraphTest, TheFragmentsCarryTheTunedServiceAlone) {
  // Two services: service 1's pictures are snow, service 2's black.
  solvan::tv::testing::MakeMultiplex(DigitalEnvironment::Streams(), {.frequency_khz = 506000, .services = 2});
  struct Case {
    // The last field selects the service. The brightness ranges do not overlap, so a picture of
    // the wrong service cannot pass for the right one.
    const char* channel;
    double lowest, highest;
  } cases[] = {{"dvbt:506000:8:-1:-1:1", 80, 255}, {"dvbt:506000:8:-1:-1:2", 0, 40}};
  for (const Case& c : cases) {
    TSTVBDASinkGraph graph;
    graph.Create(OpenGraphDescription(StagedGraph("file-dvbt")), 0);
    graph.SetChannel(ParseChannel(c.channel).get());
    graph.ConfigureTimeShift(DigitalEnvironment::Folder().Path() + "ts/", 4, 6, 1);
    std::string stub;
    graph.LockProfileAndRun(stub);
    solvan::tv::timeshift::TStubReader reader;
    std::string error;
    // The first fragment ended whole, in real time.
    MessageLoop::Instance().RunUntil(
        [&] { return reader.Open(stub, &error) && reader.Stub().Fragments.size() >= 2; }, 30000);
    // Stopped before the files are examined, and the stub is then opened again to read its final
    // state.
    EXPECT_TRUE(graph.Stop());
    ASSERT_TRUE(reader.Open(stub, &error)) << error;
    ASSERT_GE(reader.Stub().Fragments.size(), 2u);
    // A second fragment being listed means that this first one has been finished.
    const std::string fragment = reader.Stub().Folder + reader.Stub().Fragments[0].File;
    const std::string report = solvan::media::DiscovererReport(fragment);
    // Counts the places where the word occurs in the report. The search goes on one character
    // after each find, so it moves forward and ends.
    auto count = [&](const std::string& word) {
      size_t n = 0;
      for (size_t at = report.find(word); at != std::string::npos; at = report.find(word, at + 1)) ++n;
      return n;
    };
    // The multiplex carries two services; exactly one video and one audio stream show that the
    // other service was left out.
    EXPECT_EQ(count("video #"), 1u) << report;
    EXPECT_EQ(count("audio #"), 1u) << report;
    // The stream counts cannot tell which service was kept. The brightness of the first picture
    // does: snow is at least 80, black at most 40.
    const double luma = solvan::media::FirstPictureLuma(fragment);
    EXPECT_GE(luma, c.lowest) << c.channel;
    EXPECT_LE(luma, c.highest) << c.channel;
  }
}

TEST_F(DigitalGraphTest, ARunningGraphChangesToAnotherServiceOfItsMultiplex) {
  solvan::tv::testing::MakeMultiplex(DigitalEnvironment::Streams(), {.frequency_khz = 506000, .services = 2});
  TSTVBDASinkGraph graph;
  graph.Create(OpenGraphDescription(StagedGraph("file-dvbt")), 0);
  graph.SetChannel(ParseChannel("dvbt:506000:8:-1:-1:1").get());
  graph.ConfigureTimeShift(DigitalEnvironment::Folder().Path() + "ts/", 4, 6, 1);
  std::string stub;
  graph.LockProfileAndRun(stub);
  solvan::tv::timeshift::TStubReader reader;
  std::string error;
  // Opens the stub anew on each call, so the number is current. It is 0 as long as the stub cannot
  // be opened, which lets the wait below begin before there is one.
  auto fragments = [&] { return reader.Open(stub, &error) ? reader.Stub().Fragments.size() : 0u; };
  MessageLoop::Instance().RunUntil([&] { return fragments() >= 2; }, 30000);
  ASSERT_GE(fragments(), 2u) << error;
  // The same frequency and bandwidth with only the service changed, and the graph keeps running:
  // there is no stop and no second LockProfileAndRun.
  graph.SetChannel(ParseChannel("dvbt:506000:8:-1:-1:2").get());
  // The fragment begun after the change may still end what the sink held
  // of the old service; the one after it is wholly the new service's.
  const size_t changed_in = fragments() + 1;
  // With 2 fragments listed at the change, index 2 is begun after it and changed_in is 3. Waiting
  // for 5 means that index 3 has a successor and is therefore finished.
  MessageLoop::Instance().RunUntil([&] { return fragments() >= changed_in + 2; }, 30000);
  EXPECT_TRUE(graph.Stop());
  ASSERT_TRUE(reader.Open(stub, &error)) << error;
  ASSERT_GE(reader.Stub().Fragments.size(), changed_in + 2);
  // Refers into the reader's own list, so the reader must not be opened again, nor fragments()
  // called, while it is in use.
  const auto& all = reader.Stub().Fragments;
  // The time line goes on across the change.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_GT(all[i].Start, all[i - 1].Start) << i;
  const double before = solvan::media::FirstPictureLuma(reader.Stub().Folder + all[0].File);
  // The first fragment was finished before the change, so it shows the old service, and this one
  // the new.
  const double after = solvan::media::FirstPictureLuma(reader.Stub().Folder + all[changed_in].File);
  EXPECT_GE(before, 80) << "service 1 is snow";
  EXPECT_LE(after, 40) << "service 2 is black";
  const std::string report = solvan::media::DiscovererReport(reader.Stub().Folder + all[changed_in].File);
  EXPECT_NE(report.find("video #"), std::string::npos) << report;
  EXPECT_NE(report.find("audio #"), std::string::npos) << report;
}

// A plain test without the fixture: it only reads the files' XML, builds no graph and needs
// neither a frontend nor the tuning space store.
TEST(DigitalGraphFiles, TheStagedLinuxGraphsLoadAsWritten) {
  struct Case {
    const char* name;
    const char* device;
    const char* clsid;
    const char* scan;
  } cases[] = {
      {"linux-dvbt", "Linux DVB-T tuner", "{216C62DF-6D7F-4E9A-8571-05F14EDB766A}", "24 75 -2147483648"},
      {"linux-dvbc", "Linux DVB-C tuner", "{DC0C0FE7-0485-4266-B93F-68FBF80ED834}", "24 75 -2147483648"},
      {"linux-dvbs", "Linux DVB-S tuner", "{FA4B375A-45B4-4D45-8440-263957B11623}", "24 75 -2147483648"},
      {"linux-atsc", "Linux ATSC tuner", "{0DAD2FDD-5FD7-11D3-8F50-00C04F7971E2}", "20 75 75"},
      {"file-dvbt", "Solvan File Tuner", "{216C62DF-6D7F-4E9A-8571-05F14EDB766A}", "24 75 -2147483648"},
      {"file-atsc", "Solvan File Tuner", "{0DAD2FDD-5FD7-11D3-8F50-00C04F7971E2}", "20 75 75"},
  };
  for (const Case& c : cases) {
    const std::string file = StagedGraph(c.name);
    EXPECT_EQ(ReadGraphFlags(file), "BDA") << c.name;
    // The document owns its nodes, so it has to live as long as the node pointers taken from it
    // below.
    TXmlDocument doc = OpenGraphDescription(file);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    EXPECT_EQ(GetXmlNodeAttribute(root, "device"), c.device);
    std::string ids, scan, provider, tuner, demux_flags;
    for (xmlNode* n = root->children; n; n = n->next) {
      // The white space between elements appears as text nodes among the children; these have no
      // attributes to read.
      if (n->type != XML_ELEMENT_NODE) continue;
      const std::string element = reinterpret_cast<const char*>(n->name);
      // Appended, not assigned, so a second device element would lengthen the text and fail the
      // comparison.
      if (element == "device") ids += GetXmlNodeAttribute(n, "id");
      if (element == "scan")
        scan = GetXmlNodeAttribute(n, "min-quality") + " " + GetXmlNodeAttribute(n, "min-present") + " " +
               GetXmlNodeAttribute(n, "min-locked");
    }
    for (xmlNode* f : SelectGraphSection(doc.get(), "sink").Filters) {
      const std::string category = GetXmlNodeAttribute(f, "category");
      if (category == "BDA-PROVIDER") provider = GetXmlNodeAttribute(f, "clsid");
      if (category == "BDA-TUNER") tuner = GetXmlNodeAttribute(f, "name");
      if (category == "MPEG2DEMUX") demux_flags = GetXmlNodeAttribute(f, "flags");
    }
    // rfind with position 0 tests only the beginning of the text: "Linux DVB-T tuner" gives
    // linux-dvb, and "Solvan File Tuner" gives file-tuner.
    EXPECT_EQ(ids, std::string(c.device).rfind("Linux", 0) == 0 ? "linux-dvb" : "file-tuner") << c.name;
    EXPECT_EQ(scan, c.scan) << c.name;
    EXPECT_EQ(provider, c.clsid) << c.name;
    // The tuner filter must carry the same name as the device attribute of the root element
    // checked above.
    EXPECT_EQ(tuner, c.device) << c.name;
    EXPECT_EQ(demux_flags, "no-preset") << c.name;
  }
}

}  // namespace
