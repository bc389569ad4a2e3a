// The sink graph on real parts: the file-backed tuner playing a generated
// multiplex into the ring and a recording, and a test picture through a
// software encoder for the bit rate.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "platform/loop/message_loop.h"
#include "platform/media/testing.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"
#include "tv/tuner/devices/testing/multiplex_maker.h"
#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/library/graph/stv_sink_graph.h"
#include "tv/tuner/library/graph/tests/graph_text.h"
#include "tv/tuner/timeshift/time_shift_files.h"

using solvan::loop::MessageLoop;
using solvan::testing::TempFolder;
using namespace solvan::tv::graph;
using solvan::tv::graph_text::Connect;
using solvan::tv::graph_text::Filter;
using solvan::tv::graph_text::Graph;
using namespace solvan::tv::devices;
using namespace solvan::tv::timeshift;

namespace {

// One install root with a file tuner of one multiplex, and a fixed TMPDIR.
class SinkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    solvan::objects::LoadSuiteTypeLibrary();
    // Taken before the scoped registry starts, which may change what this process uses. The crash
    // test hands the saved value to its child, and it stays empty when the variable is not set.
    if (const char* built = std::getenv("SOLVAN_REGISTRY")) built_registry_ = built;
    registry_ = std::make_unique<solvan::registry::ScopedTestRegistry>();
    auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString("root", folder_.Path() + "root");
    key.SetString("data", folder_.Path() + "data");
    std::filesystem::create_directories(folder_.Path() + "data/logs");
    std::filesystem::create_directories(folder_.Path() + "tmp");
    std::filesystem::create_directories(folder_.Path() + "ts");
    // Stubs without a given name are made in the temporary folder. Pointing it below the test's
    // own folder lets a test predict their path and removes them with the rest.
    setenv("TMPDIR", (folder_.Path() + "tmp").c_str(), 1);
    // Four seconds of stream with one service, which the tests play for up to twenty seconds.
    solvan::tv::testing::MakeMultiplex(folder_.Path() + "root/tv/streams/a/",
                                       {.frequency_khz = 506000, .services = 1, .seconds = 4});
  }
  void TearDown() override { registry_.reset(); }
  static const TempFolder& Folder() { return folder_; }
  // The build's registry, with the type libraries, for a child program.
  static const std::string& BuiltRegistry() { return built_registry_; }

 private:
  static inline TempFolder folder_{"sink-graph"};
  static inline std::string built_registry_;
  std::unique_ptr<solvan::registry::ScopedTestRegistry> registry_;
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new SinkEnvironment);

// Neither tuning nor a signal: what the sink graph itself does is under test.
class TTestSinkGraph : public TSTVSinkGraph {
 public:
  // Finds nothing in the tuner graph, which has no ENCODER filter. The base then works with
  // TNoEncoderProperties.
  solvan::media::TFilterPtr GetEncoderFilter() override { return FindFilterByCategory(kCatEncoder); }
  int32_t GetSignalStrength() override { return 100; }
  solvan::com::ComPtr<ISTVChannel> GetChannel() override { return nullptr; }
  void SetChannel(ISTVChannel*) override {}
  std::unique_ptr<TSTVChannelScanner> CreateScanner() override { return nullptr; }
};

// The file tuner's multiplex, demultiplexed into the sink.
const std::string kTunerGraph =
    Graph(Filter("CAP", "BDA-CAPTURE", "name=\"Solvan File Tuner\"") + Filter("DEMUX", "MPEG2DEMUX") +
          Filter("PARSE", "MPEG2ANALYZER") + Filter("SINK", "SBESINK") + Connect("CAP", "#0", "DEMUX", "sink") +
          "<connect auto_demux=\"true\"/>");
// A test picture through a software encoder into the sink.
const std::string kEncoderGraph =
    Graph(Filter("SRC", "VIDEODECODER", "name=\"videotestsrc\"") + Filter("ENC", "ENCODER", "name=\"mpeg2enc\"") +
          Filter("SINK", "SBESINK") + Connect("SRC", "src", "ENC", "sink") + Connect("ENC", "src", "SINK", "video"));

// Gives the text of the exception the call throws, or an empty string when it returns normally, so
// success and failure can be compared in one expression.
std::string Error(const std::function<void()>& call) {
  try {
    call();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::vector<std::string> FilesIn(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  // A directory is listed in no particular order, so the names are sorted before they are compared
  // with another sorted list.
  std::sort(names.begin(), names.end());
  return names;
}

// Opens the file anew on each call and so gives its state at this moment. A stub that cannot be
// read is recorded as a failure, and the caller gets what the reader holds.
TStub ReadStub(const std::string& file) {
  TStubReader reader;
  std::string error;
  EXPECT_TRUE(reader.Open(file, &error)) << error;
  return reader.Stub();
}

// The kinds and codecs of the streams the discoverer lists, in its order.
std::vector<std::string> Streams(const std::string& report) {
  std::vector<std::string> streams;
  // The number is matched but not captured: a line "video #1: X" becomes "video X". Reports of two
  // files can then be compared even if their streams are numbered differently.
  const std::regex line(R"((video|audio) #[0-9]+: ([^\n]*))");
  for (auto it = std::sregex_iterator(report.begin(), report.end(), line); it != std::sregex_iterator(); ++it)
    streams.push_back((*it)[1].str() + " " + (*it)[2].str());
  return streams;
}

void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class TunerSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MessageLoop::Instance();
    device_ = SharedTunerDevice(EnumerateTunerDevices(kCategoryBDAReceiver).at(0));
    device_->Frontend().Tune(ParseChannel("dvbt:506000:8").get(), {});
    // The tests share one folder, so fragments left by an earlier one would be counted into this
    // one's ring.
    for (const std::string& name : FilesIn(Folder(), "SBE-")) std::filesystem::remove(Folder() + name);
  }
  static std::string Folder() { return SinkEnvironment::Folder().Path() + "ts/"; }
  // The tuner's graph time-shifting into fragments of `seconds`; the stub made for it.
  static std::string Run(TTestSinkGraph& graph, int seconds) {
    graph.Create(ParseGraphText(kTunerGraph), 0);
    // The folder and the ring are set after the filters exist and before the run. The ring keeps
    // between 4 and 6 fragments of the given length.
    graph.ConfigureTimeShift(Folder(), 4, 6, seconds);
    std::string stub;
    // The empty name goes in and the name of the newly made stub comes back in the same variable.
    graph.LockProfileAndRun(stub);
    return stub;
  }
  std::shared_ptr<TTunerDevice> device_;
};

TEST_F(TunerSinkTest, TheRingKeepsItsCountWhileARecordingRunsBesideIt) {
  TTestSinkGraph graph;
  const std::string stub = Run(graph, 2);
  // The stub's name without its extension returns in each fragment's name, as
  // SBE-title-number.tmp, and is checked further down.
  const std::string title = std::filesystem::path(stub).stem().string();
  const std::string recording = SinkEnvironment::Folder().Path() + "News.dvr-ms";
  auto tags = TDictionary::CreateCounted();
  tags->SetValue("title", solvan::oleauto::Variant(std::string("Quiz")));
  // An empty value is not written to the recording: the tags read back at the end hold the title
  // alone.
  tags->SetValue("episode", solvan::oleauto::Variant(std::string("")));
  size_t most = 0;
  // The stream comes in real time: the recording can hold no more than the
  // time it ran (a busy machine makes the ticks longer than 200 ms).
  std::chrono::steady_clock::time_point started;
  int64_t ran_ns = 0;
  // Ticks of 200 ms place the recording from about second 5 to second 15, with ring-only time
  // before and after it.
  for (int tick = 0; tick < 100; ++tick) {  // 20 s
    if (tick == 25) {
      graph.StartRecording(recording, tags.get());
      started = std::chrono::steady_clock::now();
    }
    if (tick == 75) {
      EXPECT_EQ(graph.StopRecording(), recording);
      ran_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    }
    most = std::max(most, FilesIn(Folder(), "SBE-").size());
    // The stub is read while the graph rewrites it, so each tick also checks that a reader meets a
    // complete file marked live.
    EXPECT_TRUE(ReadStub(stub).Live);
    Wait(200);
  }
  // Twenty seconds at 2 s a fragment make about ten, more than the ring may hold. Six is therefore
  // the limit on disk, and reaching at least five shows that the ring did fill up.
  EXPECT_LE(most, 6u);
  EXPECT_GE(most, 5u);
  EXPECT_TRUE(graph.Stop());
  const TStub after = ReadStub(stub);
  EXPECT_FALSE(after.Live);
  std::vector<std::string> listed;
  for (size_t i = 0; i < after.Fragments.size(); ++i) {
    listed.push_back(after.Fragments[i].File);
    EXPECT_TRUE(std::regex_match(after.Fragments[i].File, std::regex("SBE-" + title + "-[0-9]+\\.tmp")));
    if (i == 0) continue;
    // Rising and continuous: one fragment's length apart, the recording's time included.
    const int64_t step = after.Fragments[i].Start - after.Fragments[i - 1].Start;
    EXPECT_GT(step, 15000000) << i;
    EXPECT_LT(step, 30000000) << i;
  }
  std::sort(listed.begin(), listed.end());
  // The stub and the folder must name the same files: none listed that was deleted and none left
  // over that is not listed.
  EXPECT_EQ(listed, FilesIn(Folder(), "SBE-"));
  EXPECT_GE(after.Fragments.size(), 4u);
  const std::string report = solvan::media::DiscovererReport(recording);
  EXPECT_NE(report.find("MPEG-2 Transport Stream"), std::string::npos) << report;
  const std::string source = SinkEnvironment::Folder().Path() + "root/tv/streams/a/506000.ts";
  // The recording must carry the same kinds and codecs as the stream the tuner played, in the same
  // order.
  EXPECT_EQ(Streams(report), Streams(solvan::media::DiscovererReport(source))) << report;
  EXPECT_EQ(Streams(report).size(), 2u) << report;
  // Counted in nanoseconds. About 10 s were recorded, so more than 9 s must play, and at most 1 s
  // beyond the measured time is allowed.
  const int64_t duration = solvan::media::DiscovererDuration(recording);
  EXPECT_GT(duration, 9000000000) << report;
  EXPECT_LT(duration, ran_ns + 1000000000) << report;
  EXPECT_EQ(ReadRecordingTags(recording), (std::vector<std::pair<std::string, std::string>>{{"title", "Quiz"}}));
}

TEST_F(TunerSinkTest, RecordingCallsOutOfTurnFailWithTheirTexts) {
  TTestSinkGraph graph;
  Run(graph, 2);
  const std::string file = SinkEnvironment::Folder().Path() + "Twice.dvr-ms";
  EXPECT_EQ(Error([&] { graph.StopRecording(); }), "Not recording");
  EXPECT_FALSE(graph.IsRecording());
  graph.StartRecording(file, nullptr);
  EXPECT_TRUE(graph.IsRecording());
  // The refused second start does not disturb the first recording, which the next call still ends
  // under its own file name.
  EXPECT_EQ(Error([&] { graph.StartRecording(file, nullptr); }),
            "Cannot start recording because we are already recording");
  EXPECT_EQ(graph.StopRecording(), file);
  EXPECT_EQ(Error([&] { graph.StopRecording(); }), "Not recording");
  // Started and stopped again at once, before a key frame came.
  for (int i = 0; i < 3; ++i) {
    graph.StartRecording(file, nullptr);
    EXPECT_EQ(graph.StopRecording(), file);
  }
  const std::string nowhere = SinkEnvironment::Folder().Path() + "missing/x.dvr-ms";
  EXPECT_EQ(Error([&] { graph.StartRecording(nowhere, nullptr); }),
            "No such file or directory : Failed to call CreateRecorder on SBE Sink : \"" + nowhere + "\"");
  // A start that failed must leave no half-open state: the graph is not recording and the time
  // shift goes on.
  EXPECT_FALSE(graph.IsRecording());
  EXPECT_TRUE(graph.IsRunning());
}

TEST_F(TunerSinkTest, AGraphStoppedOrDestroyedWhileRecordingEndsItsFilesWhole) {
  const std::string file = SinkEnvironment::Folder().Path() + "Cut.dvr-ms";
  std::string stub;
  {
    TTestSinkGraph graph;
    stub = Run(graph, 1);
    graph.StartRecording(file, nullptr);
    Wait(3000);
    // No StopRecording comes first, so Stop has to end the recording along with the ring.
    EXPECT_TRUE(graph.Stop());
    EXPECT_FALSE(graph.IsRunning());
  }
  const int64_t duration = solvan::media::DiscovererDuration(file);
  // Of the 3 s waited, more than 2 s must play. The margin covers the wait for the first key
  // frame.
  EXPECT_GT(duration, 2000000000) << solvan::media::DiscovererReport(file);
  const TStub left = ReadStub(stub);
  EXPECT_FALSE(left.Live);
  ASSERT_FALSE(left.Fragments.empty());
  // The last fragment, however short, was ended by the stream's end and reads.
  const std::string last = left.Folder + left.Fragments.back().File;
  const std::string report = solvan::media::DiscovererReport(last);
  EXPECT_NE(report.find("video #"), std::string::npos) << report;
}

// Whether this process still holds the file open.
bool HeldOpen(const std::string& file) {
  // Each entry in this folder is a link to an open file. A descriptor closed during the walk gives
  // an error and an empty path, which matches nothing, so the walk goes on without throwing.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec))
    if (std::filesystem::read_symlink(e.path(), ec) == file) return true;
  return false;
}

// A graph set down while its first fragment opens is not drained (it is not
// playing yet) and its writer may be waiting inside for that fragment's end:
// it still comes down, each time, and lets its recording's file go.
TEST_F(TunerSinkTest, AGraphSetDownWhileItStartsComesDownAndLetsItsFilesGo) {
  // Thirty-one delays from 0 to 300 ms, because the moment the first fragment opens is not fixed
  // and the steps are meant to land before, within and after it.
  for (int delay_ms = 0; delay_ms <= 300; delay_ms += 10) {
    const std::string file = SinkEnvironment::Folder().Path() + "Start" + std::to_string(delay_ms) + ".dvr-ms";
    {
      TTestSinkGraph graph;
      Run(graph, 1);
      graph.StartRecording(file, nullptr);
      // The graph is destroyed at the end of this block without a Stop, so its destructor does the
      // whole work.
      Wait(delay_ms);
    }
    // Asked before the file is removed: the link of a deleted file that is still open gets a
    // suffix and would no longer compare equal.
    EXPECT_FALSE(HeldOpen(file)) << delay_ms;
    std::filesystem::remove(file);
  }
}

// A graph set down without its drain (as after a drain that gave up) while
// it records leaves a closed recording that plays to about where it stopped.
TEST_F(TunerSinkTest, AGraphSetDownUndrainedLeavesAPlayableClosedRecording) {
  const std::string file = SinkEnvironment::Folder().Path() + "Undrained.dvr-ms";
  {
    TTestSinkGraph graph;
    Run(graph, 1);
    graph.StartRecording(file, nullptr);
    Wait(3000);
    // Stops the filter graph underneath and goes past the sink graph's own Stop, which would have
    // drained the stream first.
    EXPECT_TRUE(graph.Graph()->Stop());
  }
  EXPECT_FALSE(HeldOpen(file));
  // More than 1 s of the 3 s must play. The bound is lower than after a drained stop, since what
  // was still on its way through the graph may be lost.
  EXPECT_GT(solvan::media::DiscovererDuration(file), 1000000000) << solvan::media::DiscovererReport(file);
}

TEST_F(TunerSinkTest, TheAvailableFilterMovesTheEarliestPositionToNow) {
  TTestSinkGraph graph;
  const std::string stub = Run(graph, 1);
  TStubReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(stub, &error)) << error;
  while (reader.Stub().Fragments.size() < 3) ASSERT_TRUE(reader.WaitForChange(10000, &error)) << error;
  // Without a filter the earliest position is the start of the oldest fragment still in the ring.
  EXPECT_EQ(reader.Earliest(), reader.Stub().Fragments.front().Start);
  graph.SetAvailableFilter(0);
  ASSERT_TRUE(reader.WaitForChange(5000, &error)) << error;
  // The position now lies inside the newest fragment, past its start, so the older fragments are
  // still listed but no longer offered.
  EXPECT_GT(reader.Earliest(), reader.Stub().Fragments.back().Start);
  EXPECT_GE(reader.Latest(), reader.Earliest());
}

// A stop drains the stream to its end; the next run under the same stub
// still cuts fragments of both streams.
TEST_F(TunerSinkTest, ARunAfterAStopGoesOnCuttingFragments) {
  TTestSinkGraph graph;
  std::string stub = Run(graph, 1);
  TStubReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(stub, &error)) << error;
  while (reader.Stub().Fragments.size() < 2) ASSERT_TRUE(reader.WaitForChange(30000, &error)) << error;
  EXPECT_TRUE(graph.Stop());
  // The name is no longer empty, so the second run writes to the same stub and does not make a new
  // one.
  graph.LockProfileAndRun(stub);
  ASSERT_TRUE(reader.Open(stub, &error)) << error;
  while (reader.Stub().Fragments.size() < 3) ASSERT_TRUE(reader.WaitForChange(30000, &error)) << error;
  EXPECT_TRUE(graph.Stop());
  // The file is probed for both streams, because a fragment cut after a restart could otherwise
  // hold video or audio alone and still be listed.
  const std::string report = solvan::media::DiscovererReport(reader.FragmentPath(1));
  EXPECT_EQ(Streams(report).size(), 2u) << report;
}

TEST(SinkGraphBuild, NeedsAnSbeSinkAndConfiguresWithinTheRules) {
  TTestSinkGraph graph;
  EXPECT_EQ(Error([&] { graph.Create(ParseGraphText(Graph(Filter("ENC", "ENCODER", "name=\"mpeg2enc\""))), 0); }),
            "The graph does not have an SBE sink");
  TTestSinkGraph other;
  other.Create(ParseGraphText(kEncoderGraph), 0);
  const std::string folder = SinkEnvironment::Folder().Path() + "ts";
  // The least count 5 is above the greatest count 4. The next two calls are refused for a length
  // of zero and for a folder that does not exist, each with its own text.
  EXPECT_EQ(Error([&] { other.ConfigureTimeShift(folder, 5, 4, 2); }),
            "The parameter is incorrect : Failed to set backing file count");
  EXPECT_EQ(Error([&] { other.ConfigureTimeShift(folder, 4, 6, 0); }),
            "The parameter is incorrect : Failed to set backing file duration");
  EXPECT_EQ(Error([&] { other.ConfigureTimeShift(folder + "/none", 4, 6, 2); }),
            "The system cannot find the path specified : Failed to set SBE directory");
  // An empty folder is accepted and raises no error.
  EXPECT_EQ(Error([&] { other.ConfigureTimeShift("", 4, 6, 2); }), "");
}

TEST(SinkGraphBuild, AnEmptyStubNameGivesANewStubInTheTemporaryFolderEachTime) {
  TTestSinkGraph graph;
  graph.Create(ParseGraphText(kEncoderGraph), 0);
  graph.ConfigureTimeShift(SinkEnvironment::Folder().Path() + "ts", 4, 6, 1);
  std::string first, second;
  graph.LockProfileAndRun(first);
  graph.Stop();
  graph.LockProfileAndRun(second);
  graph.Stop();
  const std::string tmp = SinkEnvironment::Folder().Path() + "tmp/";
  // Both stubs stay on disk after their runs, eight hexadecimal digits each, and are marked as no
  // longer live by Stop.
  for (const std::string& stub : {first, second}) {
    EXPECT_EQ(stub.rfind(tmp, 0), 0u) << stub;
    EXPECT_TRUE(std::regex_match(stub.substr(tmp.size()), std::regex("[0-9A-F]{8}\\.stv-stub"))) << stub;
    EXPECT_FALSE(ReadStub(stub).Live);
  }
  EXPECT_NE(first, second);
}

TEST(SinkGraphBitrate, TheEncodersRateIsSetByRestartingUnderTheSameStub) {
  TTestSinkGraph graph;
  graph.Create(ParseGraphText(kEncoderGraph), 0);
  ASSERT_TRUE(dynamic_cast<TMCEEncoderProperties*>(graph.EncoderProperties()));
  graph.ConfigureTimeShift(SinkEnvironment::Folder().Path() + "ts", 4, 6, 1);
  std::string stub;
  graph.LockProfileAndRun(stub);
  // Set to the opposite of what is expected, so the check fails if the call does not write it.
  bool restarted = true;
  // Asking for the rate already in force succeeds and leaves the graph running without a break.
  EXPECT_TRUE(graph.SetBitrate(graph.GetBitrate(), restarted));
  EXPECT_FALSE(restarted);
  TStubReader reader;
  std::string error;
  // Opened before the rate changes, so that the rewriting of the stub by the restart is a change
  // this reader can wait for.
  ASSERT_TRUE(reader.Open(stub, &error)) << error;
  EXPECT_TRUE(graph.SetBitrate(8000, restarted));
  EXPECT_TRUE(restarted);
  EXPECT_EQ(graph.StubFile(), stub);
  EXPECT_TRUE(graph.IsRunning());
  EXPECT_EQ(graph.GetBitrate(), 8000);
  // The stub was written down and up again for the new run.
  ASSERT_TRUE(reader.WaitForChange(5000, &error)) << error;
  // Rates above 12000 kbit/s are cut to that limit and not refused: the call succeeds and the
  // element holds 12000 * 1000 = 12000000 bits.
  EXPECT_TRUE(graph.SetBitrate(16000, restarted));
  EXPECT_EQ(graph.GetBitrate(), 12000);
  uint64_t bits = 0;
  ASSERT_TRUE(solvan::media::TFilterGraph::GetEncoderBitrate(*graph.FindFilterById("ENC"), &bits));
  EXPECT_EQ(bits, 12000000u);
  graph.Stop();
  // On a stopped graph the rate is set at once, and the graph is not started for it.
  EXPECT_TRUE(graph.SetBitrate(6000, restarted));
  EXPECT_FALSE(restarted);
  EXPECT_FALSE(graph.IsRunning());
}

TEST(SinkGraphBitrate, EncoderPropertiesFollowThePartsOrderAndRules) {
  std::string error;
  auto mpeg2enc = solvan::media::TFilterGraph::MakeElement("mpeg2enc", &error);
  auto avenc = solvan::media::TFilterGraph::MakeElement("avenc_mpeg2video", &error);
  auto queue = solvan::media::TFilterGraph::MakeElement("queue", &error);
  ASSERT_TRUE(mpeg2enc && avenc && queue) << error;
  // No filter at all and a filter without a bit rate lead to the same object that does nothing, so
  // callers need no null check.
  EXPECT_TRUE(dynamic_cast<TNoEncoderProperties*>(CreateEncoderProperties(nullptr).get()));
  EXPECT_TRUE(dynamic_cast<TNoEncoderProperties*>(CreateEncoderProperties(queue.get()).get()));
  EXPECT_FALSE(THauppaugeEncoderProperties::Supports(mpeg2enc.get()));
  // The rows run in order on the same two elements, and each starts from what the one before left.
  // The row with -5 is refused and therefore still reads the 12000000 set by the row above it.
  struct Row {
    solvan::media::TGraphFilter* filter;
    int32_t set_kbps;
    bool set_ok;
    uint64_t bits;  // read back from the element
    int32_t read_kbps;  // -1: no rate
  } rows[] = {
      {mpeg2enc.get(), 8000, true, 8000000, 8000},   {mpeg2enc.get(), 16000, true, 12000000, 12000},
      {mpeg2enc.get(), 0, true, 0, -1},              {avenc.get(), 1, true, 1000, 1},
      {avenc.get(), 16000, true, 12000000, 12000},   {avenc.get(), -5, false, 12000000, 12000},
  };
  for (const Row& row : rows) {
    auto properties = CreateEncoderProperties(row.filter);
    ASSERT_TRUE(dynamic_cast<TMCEEncoderProperties*>(properties.get()));
    EXPECT_EQ(properties->SetBitrate(row.filter, row.set_kbps), row.set_ok) << row.set_kbps;
    uint64_t bits = 0;
    ASSERT_TRUE(solvan::media::TFilterGraph::GetEncoderBitrate(*row.filter, &bits));
    EXPECT_EQ(bits, row.bits) << row.set_kbps;
    int32_t kbps = -1;
    // A rate of 0 is accepted and stored, but reading it back reports no rate. That is why its row
    // has -1 and expects false.
    EXPECT_EQ(properties->GetBitrate(row.filter, &kbps), row.read_kbps >= 0) << row.set_kbps;
    if (row.read_kbps >= 0) {
      EXPECT_EQ(kbps, row.read_kbps);
    }
  }
  TNoEncoderProperties none;
  // A value no rate would give, to show that a failed read leaves the caller's variable as it was.
  int32_t kbps = 7;
  EXPECT_FALSE(none.GetBitrate(mpeg2enc.get(), &kbps));
  EXPECT_FALSE(none.SetBitrate(mpeg2enc.get(), 8000));
  EXPECT_EQ(kbps, 7);
  // A graph without an encoder gets the one that does nothing.
  TTestSinkGraph graph;
  graph.Create(ParseGraphText(kTunerGraph), 0);
  EXPECT_TRUE(dynamic_cast<TNoEncoderProperties*>(graph.EncoderProperties()));
  // Without an encoder the graph answers 0 and refuses a new rate, and the flag is still written
  // as false.
  EXPECT_EQ(graph.GetBitrate(), 0);
  bool restarted = true;
  EXPECT_FALSE(graph.SetBitrate(8000, restarted));
  EXPECT_FALSE(restarted);
}

// The child of the next test, run as this program anew: it records into the
// folder it is given and kills itself without any clean-up.
TEST(SinkGraphCrash, Child) {
  const char* folder = std::getenv("SOLVAN_SINK_CRASH_FOLDER");
  // Run with the other tests, the child has no folder in its environment and skips itself.
  // Otherwise the kill at its end would take the whole test program down.
  if (!folder) GTEST_SKIP() << "run by AKilledRecordingPlaysToNearItsLastWriteAndTheStubIsWhole";
  auto device = SharedTunerDevice(EnumerateTunerDevices(kCategoryBDAReceiver).at(0));
  device->Frontend().Tune(ParseChannel("dvbt:506000:8").get(), {});
  TTestSinkGraph graph;
  graph.Create(ParseGraphText(kTunerGraph), 0);
  graph.ConfigureTimeShift(std::string(folder) + "ts", 4, 6, 1);
  // A name given by the caller is used as it stands, so the parent knows where to find the stub
  // after the kill.
  std::string stub = std::string(folder) + "0000DEAD.stv-stub";
  graph.LockProfileAndRun(stub);
  graph.StartRecording(std::string(folder) + "Killed.dvr-ms", nullptr);
  Wait(5000);
  // This signal cannot be caught, so no destructor, Stop or flush runs and the files stay as the
  // last write left them.
  kill(getpid(), SIGKILL);
}

TEST(SinkGraphCrash, AKilledRecordingPlaysToNearItsLastWriteAndTheStubIsWhole) {
  TempFolder folder("crash");
  std::filesystem::create_directories(folder.Path() + "ts");
  // These two strings must outlive the spawn, because the environment list below holds pointers
  // into them and no copies.
  const std::string variable = "SOLVAN_SINK_CRASH_FOLDER=" + folder.Path();
  const std::string registry = "SOLVAN_REGISTRY=" + SinkEnvironment::BuiltRegistry();
  std::vector<char*> env;
  // The current registry entry is left out, since with two entries of one name the child could
  // read the wrong one. The build's registry replaces it, because the child loads the type library
  // from there.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("SOLVAN_REGISTRY=", 0) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(const_cast<char*>(registry.c_str()));
  env.push_back(nullptr);
  // The link gives the path of the running program, whatever folder or name it was started with.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=SinkGraphCrash.Child";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  // The error comes back as the return value, 0 for success, and not through errno.
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An ordinary exit would mean that the child skipped or failed before its kill, and the files
  // checked below would then prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::string recording = folder.Path() + "Killed.dvr-ms";
  const int64_t duration = solvan::media::DiscovererDuration(recording);
  // The child recorded for 5 s before it was killed. At least 3 s must play without a proper end
  // of file, and no more than 6 s may be claimed.
  EXPECT_GT(duration, 3000000000) << solvan::media::DiscovererReport(recording);
  EXPECT_LT(duration, 6000000000);
  const TStub left = ReadStub(folder.Path() + "0000DEAD.stv-stub");
  EXPECT_TRUE(left.Live);  // nobody cleared it
  // Five seconds of 1 s fragments leave at least three in the stub, and the kill must not have
  // cost the list its earlier entries.
  EXPECT_GE(left.Fragments.size(), 3u);
}

}  // namespace
