// Tuners and their manager on file-backed tuners: generated multiplexes in
// three stream folders, the real time-shift sink, the process's loop run by
// hand and a monotonic clock the test moves. The analogue properties on the
// test V4L2 card; power under a mock logind on a private bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "foundation/loggers.h"
#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "platform/loop/message_loop.h"
#include "platform/session/sleep_watch.h"
#include "testing/temp_folder.h"
#include "tv/runtime/run_time_props.h"
#include "tv/tuner/devices/testing/multiplex_maker.h"
#include "tv/tuner/devices/testing/test_v4l2.h"
#include "tv/tuner/devices/testing/tuner_install.h"
#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/library/devices/stv_tuner_config.h"
#include "tv/tuner/library/graph/stv_sink_graph.h"
#include "tv/tuner/library/graph/stv_utility.h"
#include "tv/tuner/service/stv_tuner_manager.h"
#include "tv/tuner/timeshift/time_shift_files.h"

using solvan::com::ComPtr;
using solvan::loop::MessageLoop;
using solvan::oleauto::Variant;
using solvan::testing::TempFolder;
using namespace solvan::tv::service;
namespace fs = std::filesystem;

namespace {

// An installation with three file tuners (stream folders a, b and c, one
// multiplex each), the staged graph files, the channel plans, a time-shift
// and a recording folder, and a runtime folder of its own.
class ManagerEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test. In a child process it ends after the installation is made:
  // going on would point SOLVAN_RUNTIME_DIR at the child's own folder, and the child would no
  // longer see its parent's block.
  void SetUp() override {
    install_ = std::make_unique<solvan::tv::testing::TunerTestInstall>(folder_.Path());
    // A child reads the block of its parent's runtime folder and needs no more.
    if (std::getenv("SOLVAN_EXPECT_START_STATE")) return;
    setenv("SOLVAN_RUNTIME_DIR", (folder_.Path() + "run").c_str(), 1);
    // No test reaches the machine's own logind.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + folder_.Path() + "no-bus").c_str(), 1);
    fs::create_directories(folder_.Path() + "root/tv/graphs");
    fs::create_directories(folder_.Path() + "rec");
    for (const char* graph : {"file-dvbt", "v4l2-mpeg"})
      fs::copy_file(std::string(SOLVAN_STAGED_GRAPHS) + graph + ".stv-graph",
                    folder_.Path() + "root/tv/graphs/" + graph + ".stv-graph");
    solvan::tv::testing::InstallChannelPlans(folder_.Path() + "root/");
    // The multiplex is generated once for a and copied to b and c, so the three tuners play the
    // same stream. Its frequency, 506000 kHz, is the one the tests name in their channel texts,
    // such as dvbt:506000:8:-1:-1:1.
    const std::string made = solvan::tv::testing::MakeMultiplex(
        Streams("a"), {.frequency_khz = 506000, .services = 2, .seconds = 4});
    for (const char* other : {"b", "c"}) {
      fs::create_directories(Streams(other));
      fs::copy_file(made, Streams(other) + "506000.ts");
    }
  }
  // Releases the installation while the temporary folder, a static that lives until the process
  // ends, still exists.
  void TearDown() override { install_.reset(); }
  static std::string Path() { return folder_.Path(); }
  static std::string Streams(const std::string& name) { return folder_.Path() + "root/tv/streams/" + name + "/"; }
  static std::string TimeShift() { return folder_.Path() + "ts/"; }
  static std::string Recordings() { return folder_.Path() + "rec/"; }
  static const std::string& BuiltRegistry() { return install_->BuiltRegistry(); }

 private:
  static inline TempFolder folder_{"tuner-manager"};
  static inline std::unique_ptr<solvan::tv::testing::TunerTestInstall> install_;
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment and deletes it, so the pointer must not be deleted here.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ManagerEnvironment);

// Turns an exception into its message, so that a test can compare outcomes as text; an empty
// result stands for a call that did not throw. Exceptions not derived from std::exception pass
// through.
std::string Error(const std::function<void()>& call) {
  try {
    call();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The tuner elements of a configuration file.
std::string TunerElement(const std::string& device, int instance, const std::string& graph, const std::string& id,
                         const std::vector<std::pair<std::string, std::string>>& properties = {}) {
  // Values go into the XML as they are, without escaping, so callers must pass text that holds no
  // markup characters.
  std::string text = "<tuner device=\"" + device + "\" instance=\"" + std::to_string(instance) + "\" graph=\"" +
                     graph + "\" id=\"" + id + "\"><tuner-properties>";
  for (const auto& [name, value] : properties)
    text += "<tuner-property name=\"" + name + "\">" + value + "</tuner-property>";
  return text + "</tuner-properties></tuner>";
}

// Replaces the whole file. The stream is a temporary, so it is flushed and closed when the
// statement ends, and a configuration object built next reads the full text. An empty argument
// still gives a well-formed file, with a group that has no tuner.
void WriteConfig(const std::string& tuners) {
  std::ofstream(ManagerEnvironment::Path() + "data/tuner-configuration.xml")
      << "<?xml version=\"1.0\"?>\n<tuner-config><group lineup=\"1\">" << tuners << "</group></tuner-config>\n";
}

// Instances count from 0 and differ in nothing else: a count of 2 writes instances 0 and 1. Which
// stream folder an instance gets depends on the folders present when it starts, which is why
// taking folders away makes the last instance fail.
void ConfigureFileTuners(int count) {
  std::string tuners;
  for (int i = 0; i < count; ++i) tuners += TunerElement("Solvan File Tuner", i, "file-dvbt", "file-tuner");
  WriteConfig(tuners);
}

// Moves a stream folder away while it lives: its tuner is gone.
class TFolderAway {
 public:
  // The folder is renamed within the same temporary tree and comes back under its old name in the
  // destructor, also when an ASSERT leaves the test early. Two objects for the same name must not
  // overlap, as the second would find nothing to rename.
  explicit TFolderAway(const std::string& name)
      : folder_(ManagerEnvironment::Streams(name)), away_(ManagerEnvironment::Path() + "away-" + name) {
    fs::rename(folder_, away_);
  }
  ~TFolderAway() { fs::rename(away_, folder_); }

 private:
  std::string folder_, away_;
};

// A manager's log, its settings and its services, with a clock the test moves.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called for its effect alone: the loop exists before a manager is built.
    MessageLoop::Instance();
    // The logger writes into lines_ through a pointer. lines_ is declared ahead of settings_, so
    // it is destroyed after it and outlives the reference held there.
    settings_.Logger = ComPtr<ILogger>(new TStringsLogger(&lines_));
    settings_.TimeShiftFolder = ManagerEnvironment::TimeShift();
    settings_.RecordingFolder = ManagerEnvironment::Recordings();
    settings_.BufferBlocks = 6;
    // Reads the member at each call, so a test that changes now_us_ moves the time for a manager
    // that already exists.
    services_.Clock = [this] { return now_us_; };
    // Gives no source and an error text, so these tests run without a power watch. The logind test
    // clears this function to get the built-in source.
    services_.SleepSource = [](std::string* error) {
      *error = "no bus";
      return std::unique_ptr<solvan::session::ISleepSource>();
    };
    // Empties the folder, because file names depend on what is there: a leftover News.dvr-ms would
    // turn the next recording into News(01).dvr-ms.
    for (const auto& e : fs::directory_iterator(ManagerEnvironment::Recordings())) fs::remove_all(e.path());
  }
  // Compares the end of each logged line, so a prefix in front of the message does not matter but
  // text after it does. The size check comes first because the subtraction would wrap round for a
  // line shorter than the one sought. A number at the start is not anchored: "13 configured
  // tuner(s)" would also match "3 configured tuner(s)".
  bool Logged(const std::string& line) const {
    for (int i = 0; i < lines_.Count(); ++i)
      if (lines_.Get(i).size() >= line.size() && lines_.Get(i).compare(lines_.Get(i).size() - line.size(),
                                                                       line.size(), line) == 0)
        return true;
    return false;
  }
  // The log, for a failure's message.
  std::string Log() const {
    std::string text;
    for (int i = 0; i < lines_.Count(); ++i) text += lines_.Get(i) + "\n";
    return text;
  }
  // Makes a new accessor for each reading, so the value comes from the shared block and not from
  // an object the manager holds.
  static int32_t Slot(int32_t slot) { return solvan::tv::NewRunTimeProps()->GetValue(slot); }

  TStringList lines_;
  TSTVTunerManagerSettings settings_;
  TSTVTunerServices services_;
  // Microseconds: the clock starts at one second and stands still unless a test moves it.
  int64_t now_us_ = 1000000;
};

// The other half of the next test: it runs in a second process, with the expected value in its
// environment. In an ordinary run the variable is not set and the test is skipped.
TEST(TunerManagerChild, ReadsTheStartState) {
  const char* expected = std::getenv("SOLVAN_EXPECT_START_STATE");
  if (!expected) GTEST_SKIP() << "run by ThreeTunersOneGoneStartTheOtherTwoAndSayItAcrossProcesses";
  EXPECT_EQ(solvan::tv::NewRunTimeProps()->GetValue(RunTimeSlotTunerStartState), std::atoi(expected));
}

TEST_F(ManagerTest, ThreeTunersOneGoneStartTheOtherTwoAndSayItAcrossProcesses) {
  ConfigureFileTuners(3);
  const std::string ts = ManagerEnvironment::TimeShift();
  // Lays out two SBE files that the manager must delete, one of them in a subfolder, and two other
  // files that it must leave alone. The lambda below lists the survivors in the same order, so a
  // cleaned folder compares equal to others.
  auto stale = [&] {
    fs::create_directories(ts + "old");
    for (const char* name : {"SBE-1-0.tmp", "old/SBE.tmp", "keep.txt", "old/other.tmp"}) std::ofstream(ts + name) << "x";
  };
  auto left = [&] {
    std::vector<std::string> names;
    for (const char* name : {"SBE-1-0.tmp", "old/SBE.tmp", "keep.txt", "old/other.tmp"})
      if (fs::exists(ts + name)) names.push_back(name);
    return names;
  };
  const std::vector<std::string> others{"keep.txt", "old/other.tmp"};
  auto stubs = [&] {
    int count = 0;
    for (const auto& e : fs::directory_iterator(ts)) count += e.path().extension() == ".stv-stub";
    return count;
  };
  // Taken as a base line, so stubs that are there already do not upset the count.
  const int stubs_before = stubs();
  stale();
  {
    // The configuration is read with all three; the third's folder goes before its tuner starts.
    std::unique_ptr<TFolderAway> away;
    // Called from within the manager's constructor. The configuration object is made first and the
    // folder moved second, so three tuners are configured but the last finds no stream. The holder
    // is declared before the manager and so outlives it: the folder returns after the manager is
    // gone.
    services_.LoadConfig = [&] {
      auto config = std::make_unique<solvan::tv::devices::TSTVTunerConfig>();
      away = std::make_unique<TFolderAway>("c");
      return config;
    };
    TSTVTunerManager manager(settings_, services_);
    EXPECT_EQ(left(), others);
    EXPECT_TRUE(Logged("3 configured tuner(s)"));
    EXPECT_TRUE(Logged("1 tuner(s) failed to start, some recordings could be missed"));
    bool failed = false;
    // The line goes on with the reason of the failure, so it is searched for anywhere in a line;
    // Logged() would need the exact ending.
    for (int i = 0; i < lines_.Count(); ++i) failed |= lines_.Get(i).find("  FAILED TO START : ") != std::string::npos;
    EXPECT_TRUE(failed);
    // The tuner that failed left no stub.
    EXPECT_EQ(stubs(), stubs_before + 2);
    ASSERT_EQ(manager.TunerCount(), 2) << Log();
    for (int32_t i = 0; i < 2; ++i) {
      // Numbers run over the tuners that started, 0 and 1, without a gap for the failed one.
      EXPECT_EQ(manager.Tuner(i).Number(), i);
      EXPECT_EQ(manager.Tuner(i).State(), TSTVTunerState::Idle);
      EXPECT_TRUE(Logged("  STARTED (" + manager.Tuner(i).StubFile() + ")"));
    }
    // Must happen while the manager lives, since the slot is back at 0 once it is destroyed. The
    // child sees 2 for this start, in which one of three tuners failed.
    const int status = solvan::tv::testing::RunCaseAsChild("TunerManagerChild.ReadsTheStartState",
                                                           "SOLVAN_EXPECT_START_STATE=2",
                                                           ManagerEnvironment::BuiltRegistry());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Lays the files out again with the manager still alive, so the check after the block tests
    // the cleaning done by its destructor.
    stale();
  }
  // The function refers to the holder that went with the block and must not be called again. Left
  // empty, it makes the next manager read the file written by WriteConfig.
  services_.LoadConfig = {};
  EXPECT_EQ(left(), others);
  EXPECT_EQ(Slot(RunTimeSlotTunerStartState), 0);

  // No configured tuner: the construction fails and leaves nothing.
  WriteConfig("");
  stale();
  // C++ runs no destructor for an object whose constructor throws, so the cleaned folder and the
  // zero slots checked below cannot come from ~TSTVTunerManager.
  EXPECT_EQ(Error([&] { TSTVTunerManager manager(settings_, services_); }), "There are no capture cards configured");
  EXPECT_EQ(left(), others);
  EXPECT_EQ(Slot(RunTimeSlotTunerStartState), 0);
  EXPECT_EQ(Slot(RunTimeSlotTunerRecording), 0);
}

TEST(RecordingFileNames, OneComponentInTheFolderTakenExclusively) {
  TempFolder folder("recording-names");
  const std::string dir = folder.Path();
  folder.Write("News.dvr-ms", "");
  folder.Write("News(01).dvr-ms", "");
  // The call also creates the file, which is what takes the name. News and News(01) exist, so this
  // one gets 02; the next call trims its blanks to the same stem, finds 02 taken and gets 03.
  EXPECT_EQ(CreateRecordingFile(dir, RecordingStem("News")), dir + "News(02).dvr-ms");
  EXPECT_EQ(CreateRecordingFile(dir, RecordingStem(" News ")), dir + "News(03).dvr-ms");
  struct Case {
    const char* stem;
    const char* file;  // empty: a unique name
  } cases[] = {{"../x", "..x.dvr-ms"}, {"a/b", "ab.dvr-ms"}, {"..", ""}, {".", ""}, {"", ""}, {"/", ""}};
  // Slashes are dropped, so "../x" becomes "..x" and cannot leave the folder. Stems that are empty
  // after that, and the two dot names, which would mean folders, get eight hexadecimal digits
  // instead.
  for (const Case& c : cases) {
    const std::string file = CreateRecordingFile(dir, RecordingStem(c.stem));
    // parent_path() gives the folder without its final slash, so one is added before the
    // comparison.
    EXPECT_EQ(fs::path(file).parent_path().string() + "/", dir) << c.stem;
    if (*c.file) {
      EXPECT_EQ(fs::path(file).filename().string(), c.file) << c.stem;
    } else {
      EXPECT_TRUE(std::regex_match(fs::path(file).filename().string(), std::regex("[0-9A-F]{8}\\.dvr-ms"))) << file;
    }
  }
}

TEST_F(ManagerTest, RecordingsNamesTagsChannelsAndNotifications) {
  ConfigureFileTuners(2);
  // The first card is tuned before its graph is made, which takes the
  // tuning over and runs on it.
  auto device = solvan::tv::graph::SharedTunerDevice(
      solvan::tv::devices::EnumerateTunerDevices(solvan::tv::devices::kCategoryBDAReceiver).at(0));
  // The parsed channel is a temporary that lives to the end of this statement, long enough for the
  // call it is passed to.
  device->Frontend().Tune(ParseChannel("dvbt:506000:8:-1:-1:1").get(), {});
  TSTVTunerManager manager(settings_, services_);
  std::vector<int32_t> restarted;
  manager.OnGraphRestarted = [&](TSTVTuner& tuner) { restarted.push_back(tuner.Number()); };
  ASSERT_EQ(manager.TunerCount(), 2) << Log();
  TSTVTuner& first = manager.Tuner(0);
  TSTVTuner& second = manager.Tuner(1);

  // Of these four entries Title alone becomes a tag of the recording. The bare prefix, the empty
  // value and the key without a prefix add none, but the last still shows up in the log.
  ComPtr<TDictionary> context = TDictionary::CreateCounted();
  context->SetValue("tag:Title", Variant(std::string("Quiz")));
  context->SetValue("tag:", Variant(std::string("nameless")));
  context->SetValue("TAG:Empty", Variant(std::string("")));
  context->SetValue("channel", Variant(std::string("1")));
  std::string file_a, file_b;
  int32_t bitrate = 0;
  first.StartRecording("News", context.get(), file_a, bitrate);
  second.StartRecording("News", nullptr, file_b, bitrate);
  EXPECT_EQ(file_a, ManagerEnvironment::Recordings() + "News.dvr-ms");
  // Both tuners record into one folder, so the second asks for a name that is taken and gets the
  // number 01.
  EXPECT_EQ(file_b, ManagerEnvironment::Recordings() + "News(01).dvr-ms");
  EXPECT_EQ(solvan::tv::timeshift::ReadRecordingTags(file_a),
            (std::vector<std::pair<std::string, std::string>>{{"Title", "Quiz"}}));
  EXPECT_TRUE(Logged("    channel = 1"));

  // The slot follows once the loop has the posted notifications; no restart was posted.
  EXPECT_EQ(Slot(RunTimeSlotTunerRecording), 0);
  MessageLoop::Instance().RunPending();
  // Reads 1 with two tuners recording, so it is a flag and not a count.
  EXPECT_EQ(Slot(RunTimeSlotTunerRecording), 1);
  EXPECT_TRUE(restarted.empty());
  // With these arguments the restart callback is due for tuner 1. It runs from the loop, not
  // inside the call, hence the check before and after RunPending().
  manager.PostNotification(kNotifyRecordingStarted, 1, 1);
  EXPECT_TRUE(restarted.empty());
  MessageLoop::Instance().RunPending();
  EXPECT_EQ(restarted, std::vector<int32_t>{1});

  // A recording tuner keeps its channel.
  ComPtr<ISTVChannel> own = first.GetChannel();
  ASSERT_TRUE(own);
  // Setting the channel the tuner is already on is accepted during a recording; the next check
  // shows that a different one is refused.
  EXPECT_EQ(Error([&] { first.SetChannel(own.get()); }), "");
  EXPECT_EQ(Error([&] { first.SetChannel(ParseChannel("dvbt:506000:8:-1:-1:2").get()); }),
            "Cannot change channel while tuner is recording");

  // A failed start restarts the graph and says so afterwards.
  std::string again;
  // The second tuner is still recording News(01), so this start throws. On the way out the graph
  // is reset, which also ends the recording under way: the tuner is Idle afterwards, and no file
  // is left for the refused name.
  EXPECT_EQ(Error([&] { second.StartRecording("Other", nullptr, again, bitrate); }),
            "Cannot start recording because we are already recording");
  EXPECT_FALSE(fs::exists(ManagerEnvironment::Recordings() + "Other.dvr-ms"));
  EXPECT_TRUE(Logged("GRAPH RESET OK"));
  EXPECT_EQ(second.State(), TSTVTunerState::Idle);
  EXPECT_EQ(restarted, std::vector<int32_t>{1});
  MessageLoop::Instance().RunPending();
  // The notice of the reset waited in the loop, so tuner 1 is added a second time only now.
  EXPECT_EQ(restarted, (std::vector<int32_t>{1, 1}));

  // Waits until the stream has reached the file, so that the recording stopped next is not an
  // empty one.
  MessageLoop::Instance().RunUntil([&] { return fs::file_size(file_a) > 0; }, 30000);
  std::string stopped;
  first.StopRecording(stopped);
  EXPECT_EQ(stopped, file_a);
  MessageLoop::Instance().RunPending();
  // The reset had already ended the second tuner's recording, so stopping the first brings the
  // flag down.
  EXPECT_EQ(Slot(RunTimeSlotTunerRecording), 0);
  EXPECT_GT(fs::file_size(file_a), 0u);

  // Sleep and wake keep the stub and the channel.
  const std::string stub = first.StubFile();
  const std::string channel = first.GetChannel()->GetText();
  // Cleared so that the line counts below show whether a call did anything: WakeUp() without a
  // Sleep(), and a second Sleep(), must not log a word.
  lines_.Clear();
  manager.WakeUp();
  EXPECT_EQ(lines_.Count(), 0);
  manager.Sleep();
  EXPECT_TRUE(Logged("TUNERS GOING TO SLEEP"));
  // The states come as a set, so a single element means that both tuners are stopped.
  EXPECT_EQ(manager.TunerStates(), std::set<TSTVTunerState>{TSTVTunerState::Stopped});
  lines_.Clear();
  manager.Sleep();
  EXPECT_EQ(lines_.Count(), 0);
  manager.WakeUp();
  EXPECT_TRUE(Logged("WAKING UP TUNERS"));
  EXPECT_EQ(first.StubFile(), stub);
  EXPECT_EQ(first.State(), TSTVTunerState::Idle);
  EXPECT_EQ(first.GetChannel()->GetText(), channel);
}

TEST_F(ManagerTest, AFailedStartKeepsTheTunerDownForAnHourOnTheMonotonicClock) {
  ConfigureFileTuners(2);
  TSTVTunerManager manager(settings_, services_);
  ASSERT_EQ(manager.TunerCount(), 2) << Log();
  TSTVTuner& tuner = manager.Tuner(1);
  // The tuner is stopped first so that the next StartGraph() has to build a new graph and can
  // fail.
  tuner.StopGraph();
  const std::string latched = "The graph failed to start in a previous attempt, will not start again";
  {
    // Without b and c there is no second file tuner.
    TFolderAway away_b("b"), away_c("c");
    EXPECT_NE(Error([&] { tuner.StartGraph(true); }), "");
    EXPECT_EQ(tuner.State(), TSTVTunerState::Stopped);
  }
  // The LL matters: 3600 * 1000000 is 3,600,000,000, more than a 32-bit int holds. The failure was
  // at 1,000,000, so at 3,601,000,000 the full hour still counts as locked and the start is
  // refused.
  now_us_ += 3600LL * 1000000;
  EXPECT_EQ(Error([&] { tuner.StartGraph(true); }), latched);
  // While locked, GetChannel() does not throw: it returns null and logs the reason.
  EXPECT_EQ(tuner.GetChannel(), nullptr);
  EXPECT_TRUE(Logged("BAD : FAILED TO GET CHANNEL : " + latched));
  // One microsecond past the hour, at 3,601,000,001, the start is tried again and works.
  now_us_ += 1;
  EXPECT_EQ(Error([&] { tuner.StartGraph(true); }), "");
  EXPECT_EQ(tuner.State(), TSTVTunerState::Idle);
}

TEST_F(ManagerTest, AnalogueTunerPropertiesOnTheTestCard) {
  using solvan::tv::testing::TScopedTestV4L2;
  using solvan::tv::testing::TTestV4L2Card;
  using Props = std::vector<std::pair<std::string, std::string>>;
  // The first three cases fail in the constructor: a negative crossbar pin, one that is not a
  // number, and no country code. The last two succeed, and the mode is given in lower and in upper
  // case; the one without a connection type puts the card on channel 3, the one with "alt" leaves
  // it untuned.
  struct Case {
    Props properties;
    std::string error;
    int32_t channel;  // the card's tuned channel; -1 for untuned
  } cases[] = {
      {{{"country-code", "1"}, {"crossbar-0", "-1"}}, "Configuration has invalid crossbar 0 input pin \"-1\"", -1},
      {{{"country-code", "1"}, {"crossbar-1", "x"}}, "Configuration has invalid crossbar 1 input pin \"x\"", -1},
      {{}, "Configuration has invalid country code \"\"", -1},
      {{{"country-code", "1"}, {"tuning-mode", "external"}, {"channel-changer", "none"}}, "", 3},
      {{{"country-code", "1"}, {"tuning-mode", "EXTERNAL"}, {"channel-changer", "none"}, {"connection-type", "alt"}},
       "", -1},
  };
  for (const Case& c : cases) {
    // A new card for each case, so the frequencies of an earlier one do not count. It is declared
    // before the tuner and therefore outlives it.
    TScopedTestV4L2 cards({TTestV4L2Card{}});
    WriteConfig(TunerElement("Linux analogue TV capture (MPEG)", 0, "v4l2-mpeg", "v4l2", c.properties));
    solvan::tv::devices::TSTVTunerConfig config;
    ASSERT_EQ(config.ConfiguredCount(), 1);
    std::unique_ptr<TSTVTuner> tuner;
    // Built without a manager: the constructor gets null for it. If it throws, the pointer stays
    // empty, and the loop moves on after the message has been compared.
    EXPECT_EQ(Error([&] { tuner = std::make_unique<TSTVTuner>(nullptr, config.Configured(0), settings_, false); }),
              c.error);
    if (!tuner) continue;
    ASSERT_TRUE(tuner->ChannelChanger());
    EXPECT_EQ(cards->Card(0).Frequencies.empty(), c.channel < 0);
    if (c.channel >= 0) {
      EXPECT_EQ(tuner->Graph()->GetChannel().As<ISTVAnalogChannel>()->GetChannel(), c.channel);
    }
    std::string file;
    int32_t bitrate = 0;
    // A tuner on its own can be built and tuned, but a recording needs the manager and is refused
    // without one.
    EXPECT_EQ(Error([&] { tuner->StartRecording("x", nullptr, file, bitrate); }),
              "Tuner object does not have a manager object assigned");
  }
}

// ---- Power under a mock logind on a private system bus ----

pid_t Spawn(const std::vector<std::string>& args) {
  // The pointers refer to the strings in args, which outlive the call, and the list must end in a
  // null. The child gets the environment as it is now, so variables have to be set beforehand. A
  // pid means that the process was started, not that it is ready; -1 means that it was not.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

void End(pid_t pid) {
  // Needed because kill() gives other meanings to such values: 0 signals the whole process group
  // and -1 every process it may reach. The wait afterwards reaps the child and makes sure it has
  // ended.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Blocks for at most 30 seconds. The caller owns the reply and must unref it; on failure the
// result is null and the error itself is dropped. Floating arguments are consumed by the call.
GVariant* Call(GDBusConnection* bus, const char* interface, const char* method, GVariant* args) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.login1", "/org/freedesktop/login1", interface, method, args,
                                     nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
}

// "what/mode" of each inhibitor the mock holds.
std::vector<std::string> Inhibitors(GDBusConnection* bus) {
  std::vector<std::string> found;
  GVariant* reply = Call(bus, "org.freedesktop.login1.Manager", "ListInhibitors", nullptr);
  // A call without an answer gives the same empty list as a mock that holds no inhibitors.
  if (!reply) return found;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(ssssuu))", &iter);
  const gchar *what, *who, *why, *mode;
  guint32 uid, pid;
  // The & in the format borrows the strings from the reply instead of copying them, so they are
  // turned into std::string before the reply is released. Fields that are not used must still be
  // read to match the tuple.
  while (g_variant_iter_next(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
    found.push_back(std::string(what) + "/" + mode);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  // Sorted so that a comparison does not depend on the order in which the inhibitors were taken.
  std::sort(found.begin(), found.end());
  return found;
}

void PrepareForSleep(GDBusConnection* bus, bool sleeping) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&args, "v", g_variant_new_boolean(sleeping));
  GVariant* reply = Call(bus, "org.freedesktop.DBus.Mock", "EmitSignal",
                         g_variant_new("(sssav)", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", &args));
  // Leaves this helper alone on failure; the test that called it goes on.
  ASSERT_TRUE(reply);
  g_variant_unref(reply);
}

TEST_F(ManagerTest, PowerFollowsLogindAndRecordingsBlockSleep) {
  ConfigureFileTuners(1);
  // Brings back the built-in source. The bus address still points to a socket that does not exist,
  // so the first manager runs without a watch.
  services_.SleepSource = {};
  {
    // No bus: no watch and not a word about it.
    TSTVTunerManager manager(settings_, services_);
    EXPECT_FALSE(manager.WatchesPower());
    for (int i = 0; i < lines_.Count(); ++i) EXPECT_EQ(lines_.Get(i).find("sleep"), std::string::npos);
  }

  const std::string socket = ManagerEnvironment::Path() + "system-bus";
  const std::string address = "unix:path=" + socket;
  // Without forking, the pid is that of the daemon itself, so End() can stop it. The session
  // configuration lets an ordinary user own the logind name, which the system one would refuse.
  const pid_t daemon = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address});
  ASSERT_GT(daemon, 0);
  // Set before the mock is spawned, which inherits it, and before the manager looks for its bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  // Stops the processes on every way out, also after a failed ASSERT, with the mock going before
  // the bus it is connected to. Until the mock is spawned its pid is -1, which End() ignores.
  struct Ending {
    pid_t daemon, mock = -1;
    ~Ending() {
      End(mock);
      End(daemon);
    }
  } ending{daemon};
  ending.mock = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"});
  ASSERT_GT(ending.mock, 0);
  GDBusConnection* bus = nullptr;
  MessageLoop::Instance().RunUntil(
      [&] {
        // Tried again on each turn until the daemon listens; once made, the connection is kept.
        // After that the question is whether the mock has taken the logind name, since a manager
        // built earlier could find the bus but no logind.
        if (!bus)
          bus = g_dbus_connection_new_for_address_sync(
              address.c_str(),
              GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, nullptr, nullptr);
        if (!bus) return false;
        GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", "org.freedesktop.login1"), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
        gboolean has = FALSE;
        if (owner) {
          g_variant_get(owner, "(b)", &has);
          g_variant_unref(owner);
        }
        return has != FALSE;
      },
      30000);
  ASSERT_TRUE(bus);
  // Declared after the processes' holder and so destroyed first: the connection is released while
  // the daemon still runs.
  struct BusRef {
    GDBusConnection* bus;
    ~BusRef() { g_object_unref(bus); }
  } bus_ref{bus};
  // Waits for the list to match, then reads it again, so a timeout shows up in the comparison with
  // what is really held.
  auto inhibitors_become = [&](const std::vector<std::string>& wanted) {
    MessageLoop::Instance().RunUntil([&] { return Inhibitors(bus) == wanted; }, 30000);
    return Inhibitors(bus);
  };

  {
    TSTVTunerManager manager(settings_, services_);
    ASSERT_TRUE(manager.WatchesPower());
    ASSERT_EQ(manager.TunerCount(), 1) << Log();
    TSTVTuner& tuner = manager.Tuner(0);
    const std::string stub = tuner.StubFile();
    // A delay inhibitor makes logind wait for its holder before it suspends, which gives the
    // manager time to take its graphs down.
    EXPECT_EQ(inhibitors_become({"sleep/delay"}), std::vector<std::string>{"sleep/delay"});

    PrepareForSleep(bus, true);
    // The signal arrives through the loop, so the test runs it until the last line of the shutdown
    // appears; the lines and states checked below precede it.
    MessageLoop::Instance().RunUntil([&] { return Logged("APM SUSPEND - ALL GRAPHS DESTROYED"); }, 30000);
    EXPECT_TRUE(Logged("APM SUSPEND - SHUTTING DOWN GRAPHS"));
    EXPECT_TRUE(Logged("TUNERS GOING TO SLEEP"));
    EXPECT_EQ(tuner.State(), TSTVTunerState::Stopped);
    // Giving up the inhibitor tells logind that the suspend may go ahead.
    EXPECT_EQ(inhibitors_become({}), std::vector<std::string>{});

    PrepareForSleep(bus, false);
    MessageLoop::Instance().RunUntil([&] { return Logged("APM RESUME SUSPEND - FINISHED STARTING GRAPHS"); }, 30000);
    EXPECT_TRUE(Logged("APM RESUME SUSPEND - STARTING GRAPHS"));
    EXPECT_EQ(tuner.State(), TSTVTunerState::Idle);
    EXPECT_EQ(tuner.StubFile(), stub);
    // Taken anew after the resume, so that the next suspend is held up as well.
    EXPECT_EQ(inhibitors_become({"sleep/delay"}), std::vector<std::string>{"sleep/delay"});

    std::string file;
    int32_t bitrate = 0;
    tuner.StartRecording("Late Film", nullptr, file, bitrate);
    // Blocking sleep follows from the posted notification, so nothing is refused until the loop
    // has run.
    MessageLoop::Instance().RunPending();
    EXPECT_TRUE(Logged("APM QUERY SUSPEND - DENIED BECAUSE WE ARE RECORDING"));
    // The block comes on top of the delay and does not replace it; it is listed first because the
    // list is sorted.
    EXPECT_EQ(inhibitors_become({"sleep/block", "sleep/delay"}), (std::vector<std::string>{"sleep/block", "sleep/delay"}));
    tuner.StopRecording(file);
    MessageLoop::Instance().RunPending();
    EXPECT_EQ(inhibitors_become({"sleep/delay"}), std::vector<std::string>{"sleep/delay"});
  }
  // The manager is gone but the mock still runs, so this shows that its destructor lets go of the
  // inhibitor.
  EXPECT_EQ(inhibitors_become({}), std::vector<std::string>{});
  // The daemon ends with this test, so later ones get the address without a bus again.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + ManagerEnvironment::Path() + "no-bus").c_str(), 1);
}

}  // namespace
