// The tuner service plug-in in the plug-in test host (the host's real message
// queue and system objects) on file-backed tuners playing a generated
// multiplex: its settings, its start and stop, tv.log, and the ping timer,
// whose ticks and clocks the test drives.
#include <gtest/gtest.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/plugins/plugin_props.h"
#include "interfaces/tv.h"
#include "platform/com/com_runtime.h"
#include "platform/session/sleep_watch.h"
#include "testing/in_order.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"
#include "tv/runtime/run_time_props.h"
#include "tv/tuner/devices/testing/multiplex_maker.h"
#include "tv/tuner/devices/testing/tuner_install.h"
#include "tv/tuner/service/stv_tuner_manager.h"
#include "tv/tuner/service/tv_service.h"

using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::com::MakeCom;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::PluginTestHost;
using solvan::testing::TempFolder;
using namespace solvan::tv::service;
namespace fs = std::filesystem;

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Binary mode keeps the bytes as written. A file that can't be opened gives an empty string rather
// than an error, so a check that some text is absent from a log also passes when there is no log
// at all.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Null and Empty both become "", so a comparison through this helper can't tell an unset value
// from an empty text.
std::string TextOf(const Variant& v) { return v.IsNull() || v.IsEmpty() ? std::string() : VariantToString(v); }

// One multiplex for every test, made once per process; the run-time block in
// a folder of the tests' own.
class ServiceEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test. The order matters: the registry path is taken for parent and
  // child alike, then a child leaves before anything that would point it at a folder of its own.
  void SetUp() override {
    // Read at the first trace, the install folders would be the machine's
    // and not the host's; the switch forced off reads nothing.
    solvan::files::SetDebugTraceOnForTesting(false);
    // Kept as the environment had it at the start of the run, because
    // StopEndsTimerTunersAndServices hands this value on to its child process.
    if (const char* registry = std::getenv("SOLVAN_REGISTRY")) built_registry_ = registry;
    // The child inherits SOLVAN_RUNTIME_DIR from the parent. Setting it again here would send the
    // child to an empty folder, and its slots would say nothing about the parent's service.
    if (std::getenv("SOLVAN_EXPECT_SLOTS")) return;  // a child reads its parent's block
    setenv("SOLVAN_RUNTIME_DIR", (folder_.Path() + "run").c_str(), 1);
    // The plug-in made by its class factory reaches no logind of the machine.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + folder_.Path() + "no-bus").c_str(), 1);
    // The frequency has to agree with two other places: the file name 506000.ts that
    // ConfigureTuners gives each copy, and the 506000 in the channels kFirst and kSecond. Changing
    // it here alone leaves the file tuners without a matching stream.
    multiplex_ = solvan::tv::testing::MakeMultiplex(folder_.Path() + "streams/",
                                                    {.frequency_khz = 506000, .services = 2, .seconds = 4});
  }
  static const std::string& Multiplex() { return multiplex_; }
  static const std::string& BuiltRegistry() { return built_registry_; }

 private:
  // Static, so that the accessors work without a pointer to the environment, and declared ahead of
  // g_environment, so that the folder exists before the environment is registered. It lives until
  // the process ends, which keeps the multiplex there for every test to copy.
  static inline TempFolder folder_{"tv-service"};
  static inline std::string multiplex_;
  static inline std::string built_registry_;
};
// The variable exists only to make the call during static initialization, ahead of the test run.
// GoogleTest owns the environment from then on and deletes it, so nothing here may delete it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ServiceEnvironment);

// A child run of this program reads the tuner slots its parent left.
TEST(TunerServiceChild, ReadsTheTunerSlots) {
  // The variable doubles as the switch and the expected text: in a normal run it is unset and the
  // test skips, in the child it holds the slots joined by a comma, such as "0,0".
  const char* expected = std::getenv("SOLVAN_EXPECT_SLOTS");
  if (!expected) GTEST_SKIP() << "run by TunerServiceTest.StopEndsTimerTunersAndServices";
  ComPtr<IRunTimeProps> props = solvan::tv::NewRunTimeProps();
  // The order is start state first, recording second, and must match the text the parent passes.
  // Reading from a second process shows what is really in the shared block and not something the
  // parent's objects still hold.
  EXPECT_EQ(std::to_string(props->GetValue(RunTimeSlotTunerStartState)) + "," +
                std::to_string(props->GetValue(RunTimeSlotTunerRecording)),
            expected);
}

// The host, the installation's file tuners, and a plug-in whose timer, local
// clock and monotonic clock the test holds.
class TunerServiceTest : public ::testing::Test {
 protected:
  // The host comes first because the data folder belongs to its installation; asked for earlier,
  // GetDataFolder could give a folder that isn't the host's.
  void SetUp() override {
    host_ = std::make_unique<PluginTestHost>();
    data_ = ::GetDataFolder();
  }
  // The fixture's own reference goes before the host, so that it doesn't keep the plug-in alive
  // after the host it was loaded into.
  void TearDown() override {
    plugin_ = nullptr;
    host_.reset();
  }

  // count file tuners, each with a stream folder of its own.
  void ConfigureTuners(int count) {
    // Must run before Load, since the service reads the tuners as it starts. Tuner 0 gets
    // tv/streams/a/ and tuner 1 gets tv/streams/b/, so the letter for the folder and the number
    // for the instance both come from i; the scheme has letters for at most 26 tuners.
    std::string tuners;
    for (int i = 0; i < count; ++i) {
      const std::string folder = data_ + "tv/streams/" + std::string(1, char('a' + i)) + "/";
      fs::create_directories(folder);
      // Each tuner gets its own copy of the multiplex, named after the frequency in kHz.
      // Overwriting lets a test configure its tuners again in the same data folder without an
      // exception.
      fs::copy_file(ServiceEnvironment::Multiplex(), folder + "506000.ts", fs::copy_options::overwrite_existing);
      tuners += "<tuner device=\"Solvan File Tuner\" instance=\"" + std::to_string(i) +
                "\" graph=\"file-dvbt\" id=\"file-tuner\"/>";
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and is complete when the service reads it.
    std::ofstream(data_ + "tuner-configuration.xml")
        << "<?xml version=\"1.0\"?>\n<tuner-config><group lineup=\"1\">" << tuners << "</group></tuner-config>\n";
  }

  // A new plug-in object launched with the settings; the folders default
  // to the test's own.
  TTVService& Load(Settings settings = {}) {
    // Looks at names only, not at values. A test that passes {"ts-folder", ""} therefore really
    // starts the service with an empty folder, which the fall-back test depends on; the default is
    // added only when the name is missing.
    auto has = [&](const std::string& name) {
      for (const auto& [own, text] : settings)
        if (own == name) return true;
      return false;
    };
    if (!has("ts-folder")) settings.emplace_back("ts-folder", data_ + "ts/");
    if (!has("scheduled-folder")) settings.emplace_back("scheduled-folder", data_ + "rec/");
    // Made here even if the test names another recordings folder. The ts/ folder is deliberately
    // not made here, because creating the buffer folder is part of the service's start.
    fs::create_directories(data_ + "rec/");
    TTVServiceParts parts;
    // Both clocks are read through the fixture at each call, so a test that changes local_now_ or
    // monotonic_ms_ after Load is seen by the running service. The lambdas hold this, so the
    // plug-in must not use them once the fixture is gone.
    parts.Now = [this] { return local_now_; };
    parts.Monotonic = [this] { return monotonic_ms_; };
    // No real timer runs: the interval is noted for the test and the callback waits in tick_ until
    // Tick calls it. Ids count up from 1 and never are 0, so the first timer of a test is 1, as
    // StopEndsTimerTunersAndServices expects.
    parts.AddTimer = [this](uint32_t interval_ms, std::function<void()> tick) {
      intervals_.push_back(interval_ms);
      tick_ = std::move(tick);
      return next_timer_++;
    };
    // Clearing tick_ makes a later Tick fail with "no ping timer" instead of running the callback
    // of a timer that was ended. The id is noted but not compared, which suits a service with one
    // timer at a time.
    parts.KillTimer = [this](uint32_t timer) {
      killed_.push_back(timer);
      tick_ = nullptr;
    };
    // No sleep source is given to the tuners, only an error text, so the machine's own suspend and
    // resume can't change tuner states in the middle of a test.
    parts.Tuners.SleepSource = [](std::string* error) {
      *error = "no bus";
      return std::unique_ptr<solvan::session::ISleepSource>();
    };
    // The parts are moved into the object, so everything a test wants to replace has to be set
    // above this line. A second Load in one test replaces the fixture's reference with the new
    // object.
    plugin_ = MakeCom<TTVService>(std::move(parts));
    // EXPECT and not ASSERT, because the fatal macros need a function that returns void. After a
    // failed load the caller still gets the reference, with the host's log in the failure message.
    EXPECT_TRUE(host_->LoadObject(kCLSIDText_TVService, plugin_.get(), settings))
        << ::testing::PrintToString(host_->MainLog());
    return *plugin_;
  }

  // Moves both clocks on by the seconds and runs the timer's tick.
  void Tick(int seconds) {
    // Clocks first, tick second, so the callback sees the time at which it would have fired. The
    // local clock counts in days: 15 seconds add 15000 to the monotonic clock and 15/86400, about
    // 0.00017, to the local one.
    monotonic_ms_ += int64_t{seconds} * 1000;
    local_now_ += seconds / 86400.0;
    // A fatal failure here leaves only this helper; the calling test goes on with its next line.
    ASSERT_TRUE(tick_) << "no ping timer";
    tick_();
    // Messages the tick has queued reach the host's list only when delivered, and Pings reads that
    // list.
    host_->Deliver();
  }
  // Counts over everything sent since the list was last cleared, so the numbers in the ping tests
  // are running totals. Target 0 marks a broadcast; a ping sent to a single receiver would not be
  // counted.
  int Pings() const {
    int count = 0;
    for (const PluginTestHost::Message& m : host_->Sent())
      if (m.subject == "tv-service.event.ping" && m.target == 0) ++count;
    return count;
  }
  // Reads the file again at each call, so a test that wants to compare several lines of one moment
  // takes a copy first.
  std::string Log() const { return ReadFile(data_ + "logs/tv.log"); }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

  std::unique_ptr<PluginTestHost> host_;
  std::string data_;
  ComPtr<TTVService> plugin_;
  DATE local_now_ = 46000.5;  // 2025-12-09 12:00
  int64_t monotonic_ms_ = 5'000'000;
  // Every interval asked for and every timer id ended, in order. They pile up over several loads
  // in one test unless the test clears them.
  std::vector<uint32_t> intervals_, killed_;
  std::function<void()> tick_;
  uint32_t next_timer_ = 1;
};

// ---- Settings ----

TEST_F(TunerServiceTest, TheFactorysObjectDescribesTwelveSettings) {
  ASSERT_TRUE(host_->Load(kCLSIDText_TVService)) << ::testing::PrintToString(host_->MainLog());
  ComPtr<ISolvanPlugin> plugin = CreateComObject<ISolvanPlugin>(CLSID_TVService);
  ComPtr<ISolvanPlugin> other = CreateComObject<ISolvanPlugin>(CLSID_TVService);
  EXPECT_NE(plugin.get(), other.get());  // a new object for each creation

  struct Row {
    const char *name, *caption, *type, *default_text, *group;
    // The definition goes into GetProperty with its flag already true, so 1 and -1 both end as
    // true and only 0 can be seen as a change.
    int flag;  // 1 set, 0 cleared, -1 left as it was
    const char* help_start;
  };
  // A named string and not a temporary, because the table keeps only its c_str() pointer, which
  // must stay valid through the loop.
  const std::string ts_default = data_ + "tv/timeshifting/";
  const Row rows[] = {
      {"ts-folder", "Temporary files location", "folder", ts_default.c_str(), "Timeshifting", 0,
       "Folder to store temporary files. This should be on a local hard drive and it is recommened that it use "
       "the NTFS file system."},
      {"ts-buffer", "Timeshifting buffer duration (minutes)", "int", "30", "", 1,
       "Sets the duration of the timeshifting buffer"},
      {"sleep-time", "Sleep time (minutes)", "int", "0", "", -1,
       "If you would like Solvan TV to stop time-shifting live TV after a certain amount of time has elapsed"},
      {"scheduled-folder", "Primary recordings folder", "folder", "", "Recordings", 0,
       "Folder to store recordings. This should be on a local hard drive and it is recommened that"},
      {"scheduled-folders", "Additional recording folders", "folderlist", "", "Recordings", 0,
       "Additional folders to store scheduled recordings. These should be on local hard drives and it is "
       "recommened"},
      {"folder-selection-scheme", "Recording folder selection scheme", "string", "MFS", "Recordings", -1,
       "This setting controls how the TV service selects a folder when a recording starts."},
      {"default-bitrate", "Default quality bitrate", "int", "5000", "Quality profiles", -1,
       "Enter the video bitrate for recordings in the \"default\" quality setting and when watching live TV"},
      {"lowest-bitrate", "Lowest quality bitrate", "int", "2000", "Quality profiles", -1,
       "Enter the video bitrate for recordings in the \"lowest\" quality setting"},
      {"average-bitrate", "Average quality bitrate", "int", "5000", "Quality profiles", -1,
       "Enter the video bitrate for recordings in the \"average\" quality setting"},
      {"better-bitrate", "Better quality bitrate", "int", "9000", "Quality profiles", -1,
       "Enter the video bitrate for recordings in the \"better\" quality setting"},
      {"best-bitrate", "Best quality bitrate", "int", "16000", "Quality profiles", -1,
       "Enter the video bitrate for recordings in the \"best\" quality setting"},
      {"service-mode", "Run in service", "bool", "False", "Service mode", -1,
       "If checked and the application service is enabled in the general settings, this plugin will run in the "
       "background"},
  };
  // Settings are numbered from 1. The loop goes one step past each end, to 0 and 13, where the
  // plug-in must report no setting and leave the name empty.
  for (int32_t index = 0; index <= 13; ++index) {
    SCOPED_TRACE(index);
    ComPtr<TPluginProp> definition = TPluginProp::Create();
    // Setting the flag beforehand makes a cleared flag visible: a definition that began as false
    // would look the same whether or not the plug-in had touched it.
    OleCheck(definition->put_Flag(VARIANT_TRUE));  // what the definition held before
    VARIANT_BOOL more = VARIANT_TRUE;
    OleCheck(plugin->GetProperty(index, definition.get(), &more));
    std::string text;
    if (index == 0 || index == 13) {
      EXPECT_EQ(more, VARIANT_FALSE);
      OleCheck(definition->get_Name(&text));
      EXPECT_EQ(text, "");
      continue;
    }
    ASSERT_EQ(more, VARIANT_TRUE);
    // The table starts at 0 and the settings at 1, so index 1 is ts-folder and index 12 is
    // service-mode.
    const Row& row = rows[index - 1];
    Variant value;
    OleCheck(definition->get_Name(&text));
    EXPECT_EQ(text, row.name);
    OleCheck(definition->get_Caption(&text));
    EXPECT_EQ(text, row.caption);
    OleCheck(definition->get_DataType(&text));
    EXPECT_EQ(text, row.type);
    OleCheck(definition->get_DefaultValue(&value));
    EXPECT_EQ(TextOf(value), row.default_text);
    OleCheck(definition->get_GroupCaption(&text));
    EXPECT_EQ(text, row.group);
    OleCheck(definition->get_HelpText(&text));
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the help begins with the text in the table; what follows may differ.
    EXPECT_EQ(text.rfind(row.help_start, 0), 0u) << text;
    VARIANT_BOOL flag = VARIANT_FALSE;
    OleCheck(definition->get_Flag(&flag));
    EXPECT_EQ(flag != VARIANT_FALSE, row.flag != 0);

    ComPtr<ISolvanItem> captions;
    OleCheck(definition->get_ChoiceCaptions(captions.put()));
    // Keyed by the stored value with the caption as its content, for example "MFS" to "Most free
    // space". Names are fetched by a plain index and captions by the same index in a Variant.
    // Being a map, it doesn't check the order of the choices.
    std::map<std::string, std::string> shown;
    int32_t count = 0;
    OleCheck(captions->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      OleCheck(captions->get_Names(i, &text));
      OleCheck(captions->get_Values(Variant(i), &value));
      shown[text] = TextOf(value);
    }
    // Index 6 is the folder selection scheme, and 7 to 11 are the five bitrates from default to
    // best, which share one list of choices. The remaining settings must offer none.
    if (index == 6) {
      EXPECT_EQ(shown, (std::map<std::string, std::string>{{"MFS", "Most free space"}, {"RR", "Round-robin"}}));
    } else if (index >= 7 && index <= 11) {
      // The size is checked before the lookups, because operator[] adds a missing key with an
      // empty text and would change the count. The three captions follow one rate, half a gigabyte
      // an hour for each Mbps: 16 Mbps gives 8.0.
      EXPECT_EQ(shown.size(), 15u);
      EXPECT_EQ(shown["2000"], "2 Mbps (~1.0 GB/hour)");
      EXPECT_EQ(shown["3000"], "3 Mbps (~1.5 GB/hour)");
      EXPECT_EQ(shown["16000"], "16 Mbps (~8.0 GB/hour)");
    } else {
      EXPECT_TRUE(shown.empty());
    }
  }
}

TEST(TunerServiceRules, BufferBlocksAndBitrates) {
  // Accepted durations come to one block for five minutes: 45 gives 9 and 355 gives 71. The values
  // 29, 360, 0, a text that is no number, and Null all give 6, which is what the default of 30
  // minutes gives.
  const std::pair<Variant, int32_t> blocks[] = {
      {Variant("30"), 6}, {Variant("29"), 6}, {Variant("355"), 71}, {Variant("360"), 6},
      {Variant(0), 6},    {Variant("x"), 6},  {Variant::Null(), 6}, {Variant(45), 9},
  };
  for (const auto& [minutes, expected] : blocks) EXPECT_EQ(BufferBlocks(minutes), expected) << TextOf(minutes);
  // Rates outside 2000 to 16000 are pulled to the nearer end, so 1500 and -5 both become 2000 and
  // 20000 becomes 16000; 7000 passes unchanged.
  const std::pair<int32_t, int32_t> rates[] = {{1500, 2000}, {20000, 16000}, {-5, 2000}, {7000, 7000}};
  for (const auto& [kbps, expected] : rates) EXPECT_EQ(ClampBitrate(kbps), expected) << kbps;
}

TEST_F(TunerServiceTest, StartReadsTheSettingsIntoTheManagersOnce) {
  // Settings as the user would store them, next to what the tuner manager must receive after
  // parsing and limiting.
  struct Case {
    Settings settings;
    int32_t blocks, bitrate;
    bool round_robin;
    std::string more_folders;
  };
  // The second row spells the scheme "rr" and expects no round-robin, so the comparison is
  // case-sensitive. Its two additional folders go in separated by a space and must come out quoted
  // and separated by a comma.
  const Case cases[] = {
      {{{"ts-buffer", "355"}, {"default-bitrate", "-5"}, {"folder-selection-scheme", "RR"}}, 71, 2000, true, ""},
      {{{"ts-buffer", "x"}, {"default-bitrate", "20000"}, {"folder-selection-scheme", "rr"},
        {"scheduled-folders", data_ + "one/ " + data_ + "two/"}},
       6, 16000, false, "\"" + data_ + "one/\",\"" + data_ + "two/\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.settings));
    // Each case loads a new plug-in into the same host. The checks after the loop therefore work
    // on the object of the second case, the one with a bitrate of 20000.
    TTVService& service = Load(c.settings);
    EXPECT_EQ(service.ManagerSettings().BufferBlocks, c.blocks);
    EXPECT_EQ(service.ManagerSettings().Bitrate, c.bitrate);
    EXPECT_EQ(service.ManagerSettings().RoundRobin, c.round_robin);
    EXPECT_EQ(service.ManagerSettings().MoreRecordingFolders, c.more_folders);
  }
  // The profile keeps the number given; the manager's rate needs a restart.
  Variant kept;
  // The profile still says 20000 although the manager was given 16000: the limit is applied on the
  // way to the manager and not to the stored profile.
  OleCheck(plugin_->QualityProfiles()->GetValueDef("default", Variant::Null(), &kept));
  EXPECT_EQ(TextOf(kept), "20000");
  // Applied to the running service. The profile takes -5 as it is and a negative sleep time
  // becomes 0, while the manager stays at 16000; had it read the settings again, its bitrate would
  // be 2000.
  ASSERT_TRUE(host_->ApplySettings({{"default-bitrate", "-5"}, {"sleep-time", "-3"}}));
  OleCheck(plugin_->QualityProfiles()->GetValueDef("default", Variant::Null(), &kept));
  EXPECT_EQ(TextOf(kept), "-5");
  EXPECT_EQ(plugin_->SleepTime(), 0);
  EXPECT_EQ(plugin_->ManagerSettings().Bitrate, 16000);
}

// ---- Start and stop ----

TEST_F(TunerServiceTest, StartMovesAnOldLogWritesTheBannerAndFallsBackForTheBuffer) {
  fs::create_directories(data_ + "logs");
  std::ofstream(data_ + "logs/tv.log") << "an older run\n";
  // Three days back, so the old log's date can't be mistaken for today's. The age is put on the
  // file itself with utime, as the service names the moved log by the file's modification time.
  const std::time_t old = std::time(nullptr) - 3 * 86400;
  const utimbuf times{old, old};
  ASSERT_EQ(utime((data_ + "logs/tv.log").c_str(), &times), 0);
  char day[16];
  // The date in the file name is in local time, so the expected name has to be made with localtime
  // too; UTC could give the neighbouring day.
  std::strftime(day, sizeof day, "%Y-%m-%d", std::localtime(&old));

  host_->SetAppVersion("4.2.1");
  // An empty buffer folder can't be created, which forces the fall-back to timeshifting/ in the
  // data folder. No tuners are configured either, so the same start also shows how a tuner failure
  // is logged.
  Load({{"ts-folder", ""}});
  EXPECT_EQ(ReadFile(data_ + "logs/tv." + day + ".log"), "an older run\n");
  const std::string log = Log();
  // The order is part of the check: conflicting services are stopped and the buffer folder is
  // settled before the tuners are tried.
  EXPECT_TRUE(solvan::testing::InOrder(
      log, {"----------", "TV SERVICE STARTING ************************************", "Solvan 4.2.1",
            "Timeshift is always on", "Checking if conflicting services are started", "Stopping services",
            "Failed to create TS directory : \"\"", "Using TS directory : \"" + data_ + "timeshifting/\"",
            "Failed to start tuners : There are no capture cards configured"}));
  // The old text must have been moved and not copied or appended to. The profiles are missing
  // because they are logged only after tuners have started.
  EXPECT_EQ(log.find("an older run"), std::string::npos);
  EXPECT_EQ(log.find("Quality profiles"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(data_ + "timeshifting"));
  EXPECT_EQ(plugin_->ManagerSettings().TimeShiftFolder, data_ + "timeshifting/");
  // Failing to start tuners doesn't stop the plug-in from loading; it runs on without a manager,
  // and the last test of the file relies on that.
  EXPECT_EQ(plugin_->TunerManager(), nullptr);
}

TEST_F(TunerServiceTest, DebugModeAlsoWritesToStandardErrorAndTheHostsDebugLog) {
  host_->SetCommandLineOptions({"debug"});
  // Switched on only now that the host exists, since the first trace reads the install folders.
  // The switch belongs to the whole process, so it is put back below; Load has no fatal checks,
  // and that line is always reached unless an exception is thrown.
  solvan::files::SetDebugTraceOnForTesting(true);  // as the program's own switch
  ::testing::internal::CaptureStderr();
  Load();
  const std::string error = ::testing::internal::GetCapturedStderr();
  solvan::files::SetDebugTraceOnForTesting(false);
  EXPECT_NE(error.find("SOLVAN:TVService : TV SERVICE STARTING"), std::string::npos) << error;
  bool in_debug_log = false;
  // One matching line among all of them is enough, as the host's debug log holds other messages
  // too.
  for (const std::string& line : host_->DebugLog()) in_debug_log |= line.find("TV SERVICE STARTING") != std::string::npos;
  EXPECT_TRUE(in_debug_log) << ::testing::PrintToString(host_->DebugLog());
  EXPECT_TRUE(Logged("TV SERVICE STARTING"));
  EXPECT_TRUE(plugin_->ManagerSettings().Debug);
}

TEST_F(TunerServiceTest, StopEndsTimerTunersAndServices) {
  ConfigureTuners(1);
  // Only the best bitrate is given, so the logged profile list shows the other four at their
  // defaults. Five minutes of sleep time give one timer of 60000 ms.
  Load({{"sleep-time", "5"}, {"best-bitrate", "12000"}});
  ASSERT_NE(plugin_->TunerManager(), nullptr) << Log();
  EXPECT_TRUE(solvan::testing::InOrder(
      Log(), {"All tuners started successfully", "Quality profiles", "  default    : 5000 Kbps",
              "  lowest     : 2000 Kbps", "  average    : 5000 Kbps", "  better     : 9000 Kbps",
              "  best       : 12000 Kbps"}));
  EXPECT_EQ(intervals_, std::vector<uint32_t>{60000});
  // Checked before the stop, so that the zeros the child reads later prove that the slot was reset
  // and not that it was never set.
  EXPECT_NE(solvan::tv::NewRunTimeProps()->GetValue(RunTimeSlotTunerStartState), 0);

  // This message makes the service stop while its object is still alive, so its timer and manager
  // can be examined afterwards.
  host_->Send("plugin.closing");
  EXPECT_EQ(killed_, std::vector<uint32_t>{1});
  EXPECT_FALSE(plugin_->HasPingTimer());
  EXPECT_EQ(plugin_->TunerManager(), nullptr);
  const std::string log = Log();
  // The search begins where the profiles were logged, which makes it a check of order: the
  // services must be restarted after the start was complete. If the profiles are missing, the
  // search begins past the end and fails as well.
  EXPECT_NE(log.find("Restarting services", log.find("Quality profiles")), std::string::npos) << log;
  // The child inherits this process's environment and with it the folder of the run-time block. A
  // result of 0 means that both slots, start state and recording, were 0 in its eyes.
  EXPECT_EQ(solvan::tv::testing::RunCaseAsChild("TunerServiceChild.ReadsTheTunerSlots", "SOLVAN_EXPECT_SLOTS=0,0",
                                                ServiceEnvironment::BuiltRegistry()),
            0);
}

// ---- Ping and sleep ----

TEST_F(TunerServiceTest, SleepTimeGivesThePingInterval) {
  // Up to 2 minutes the service pings every 15 seconds, at 3 and 4 minutes every 30, at 5 every
  // 60. Zero and negative values mean no sleeping, and then no timer may be asked for.
  const std::pair<const char*, uint32_t> cases[] = {{"2", 15000}, {"3", 30000}, {"4", 30000},
                                                    {"5", 60000}, {"0", 0},     {"-1", 0}};
  for (const auto& [minutes, interval] : cases) {
    SCOPED_TRACE(minutes);
    // Emptied for each case, because the fixture outlives the plug-in and would otherwise still
    // hold the intervals of the cases before.
    intervals_.clear();
    Load({{"sleep-time", minutes}});
    EXPECT_EQ(intervals_, interval ? std::vector<uint32_t>{interval} : std::vector<uint32_t>{});
    EXPECT_EQ(plugin_->HasPingTimer(), interval != 0);
  }
  EXPECT_TRUE(Logged("Timeshift sleep time is 2 minutes, will ping every 15 seconds"));
  EXPECT_TRUE(Logged("Timeshift sleep time is 4 minutes, will ping every 30 seconds"));
  EXPECT_TRUE(Logged("Timeshift is always on"));
  // Raised from 0 while running: no timer until the next start.
  ASSERT_TRUE(host_->ApplySettings({{"sleep-time", "5"}}));
  // The new value is taken over at once, but the timer is set up only during the start. A service
  // that started without one has nothing to tick.
  EXPECT_EQ(plugin_->SleepTime(), 5);
  EXPECT_FALSE(plugin_->HasPingTimer());
}

TEST_F(TunerServiceTest, UnansweredPingsPutTheTunersToSleepAndAPongKeepsThemAwake) {
  ConfigureTuners(1);
  Load({{"sleep-time", "2"}});
  ASSERT_NE(plugin_->TunerManager(), nullptr) << Log();
  TSTVTunerManager& manager = *plugin_->TunerManager();
  // The states come as a set, so comparing it with a single state says that every tuner is in that
  // state.
  ASSERT_EQ(manager.TunerStates(), std::set<TSTVTunerState>{TSTVTunerState::Idle});

  // A pong within the sleep time keeps the tuners.
  for (int i = 0; i < 7; ++i) Tick(15);
  EXPECT_EQ(Pings(), 7);
  host_->Send("tv-service.event.pong");
  EXPECT_DOUBLE_EQ(plugin_->LastPong(), local_now_);
  for (int i = 0; i < 8; ++i) Tick(15);
  EXPECT_EQ(Pings(), 15);
  EXPECT_FALSE(Logged("GOING TO SLEEP"));
  EXPECT_EQ(manager.TunerStates(), std::set<TSTVTunerState>{TSTVTunerState::Idle});

  // Two minutes after the pong without another one: asleep, and no more pings.
  Tick(15);
  // The tick at 135 seconds after the pong puts the tuners to sleep instead of pinging, so the
  // total stays at 15.
  EXPECT_EQ(Pings(), 15);
  EXPECT_TRUE(Logged("GOING TO SLEEP : LAST PING WAS ")) << Log();
  EXPECT_EQ(manager.TunerStates(), std::set<TSTVTunerState>{TSTVTunerState::Stopped});
  // Tick would fail without a callback, so these two calls also show that the timer stays in place
  // during sleep; it just sends nothing.
  Tick(15);
  Tick(15);
  EXPECT_EQ(Pings(), 15);
}

TEST_F(TunerServiceTest, NoPingWhileRecordingAndNoSleepAfterTheSleepTimeWentToZero) {
  ConfigureTuners(1);
  Load({{"sleep-time", "2"}});
  ASSERT_NE(plugin_->TunerManager(), nullptr) << Log();
  TSTVTuner& tuner = plugin_->TunerManager()->Tuner(0);
  std::string file;
  int32_t bitrate = 0;
  tuner.StartRecording("held", nullptr, file, bitrate);
  // Twelve ticks are 180 seconds, well over the sleep time of 120, without any pong. A recording
  // in progress must hold back both the pings and the sleep.
  for (int i = 0; i < 12; ++i) Tick(15);
  EXPECT_EQ(Pings(), 0);
  EXPECT_DOUBLE_EQ(plugin_->LastPing(), local_now_);  // each tick touched the service
  // Stopped before the host goes: a graph left recording can hold its teardown up.
  tuner.StopRecording(file);
  host_->Deliver();

  // More than three minutes have gone by since the start without a pong, yet this tick pings and
  // doesn't put the tuners to sleep: the time spent recording isn't counted against them.
  Tick(15);
  EXPECT_EQ(Pings(), 1);
  ASSERT_TRUE(host_->ApplySettings({{"sleep-time", "0"}}));
  // Five more minutes without an answer. The timer set at the start still ticks, but with the
  // sleep time now 0 a tick neither pings nor sleeps.
  for (int i = 0; i < 20; ++i) Tick(15);
  EXPECT_EQ(Pings(), 1);
  EXPECT_FALSE(Logged("GOING TO SLEEP"));
  EXPECT_EQ(plugin_->TunerManager()->TunerStates(), std::set<TSTVTunerState>{TSTVTunerState::Idle});
}

}  // namespace

// ---- Requests ----

namespace requests {

// The first two share a frequency and differ in the last number, so a tuner can go from one to the
// other within the same stream file. The third names 522000, for which ConfigureTuners makes no
// file.
constexpr char kFirst[] = "dvbt:506000:8:-1:-1:1";
constexpr char kSecond[] = "dvbt:506000:8:-1:-1:2";
constexpr char kElsewhere[] = "dvbt:522000:8:-1:-1:1";

// Compares the parsed channels, because a tuner may write a channel differently from the text it
// was given. Both texts must parse, as the results are used without a check.
bool SameChannel(const std::string& a, const std::string& b) {
  return ParseChannel(a)->IsSameChannel(ParseChannel(b).get());
}

}  // namespace requests

// Adds the request and reply side to the fixture. A test either calls Request for an exchange with
// exactly one reply, or clears the list, sends, and looks through it with Take and Subjects when
// several messages or none are expected.
class TunerServiceRequestTest : public TunerServiceTest {
 protected:
  // What the plug-in sent with that subject since the last look, and forgets it.
  std::vector<PluginTestHost::Message> Take(const std::string& subject) {
    // Copies the matches and leaves the host's list as it is, so several subjects can be read from
    // the same exchange. A new look begins with ClearSent.
    std::vector<PluginTestHost::Message> found;
    for (const PluginTestHost::Message& m : host_->Sent())
      if (m.subject == subject) found.push_back(m);
    return found;
  }
  // The one reply the request got, which went to the test alone.
  PluginTestHost::Message Request(const std::string& subject, solvan::kit::MessageValues values,
                                  const std::string& reply) {
    // Clearing first makes the count below cover this request alone. It also drops messages of
    // earlier steps, so those have to be read before the next Request.
    host_->ClearSent();
    host_->Send(subject, values, true);
    std::vector<PluginTestHost::Message> replies = Take(reply);
    EXPECT_EQ(replies.size(), 1u) << subject << " -> " << reply << ": " << Subjects();
    // An empty message is returned instead of reading past the end, and the test goes on to fail
    // on the missing values.
    if (replies.empty()) return {};
    EXPECT_EQ(replies[0].target, host_->TestHandle());
    return replies[0];
  }
  std::string Subjects() const {
    std::string text;
    for (const PluginTestHost::Message& m : host_->Sent()) text += m.subject + " ";
    return text;
  }
  // Goes through the manager, which is null when no tuners started. Tests that use it therefore
  // check TunerManager() with ASSERT first.
  TSTVTuner& Tuner(int32_t id) { return plugin_->TunerManager()->Tuner(id); }
  std::string ChannelOf(int32_t id) { return Tuner(id).GetChannel()->GetText(); }
};

TEST_F(TunerServiceRequestTest, StatusListsEveryTunerForTheRequesterAlone) {
  ConfigureTuners(2);
  Load();
  ASSERT_NE(plugin_->TunerManager(), nullptr) << Log();
  PluginTestHost::Message status = Request("tv-service.get-status", {}, "tv-service.status");
  EXPECT_EQ(status.Value("tuner-count"), "2");
  EXPECT_EQ(status.Value("timeshift-buffer"), "30");
  ASSERT_EQ(status.list.size(), 2u);
  for (int32_t i = 0; i < 2; ++i) {
    const PluginTestHost::Entry& entry = status.list[static_cast<size_t>(i)];
    ASSERT_EQ(entry.size(), 4u);
    // Entries are compared by position, so the order of the four fields is fixed along with their
    // contents. Tuner ids in these messages count from 0.
    EXPECT_EQ(entry[0], (std::pair<std::string, std::string>{"tuner-id", std::to_string(i)}));
    EXPECT_EQ(entry[1], (std::pair<std::string, std::string>{"tuner-is-recording", "False"}));
    EXPECT_EQ(entry[2].first, "tuner-channel");
    EXPECT_TRUE(requests::SameChannel(entry[2].second, ChannelOf(i))) << entry[2].second;
    EXPECT_EQ(entry[3], (std::pair<std::string, std::string>{"tuner-stub-file", Tuner(i).StubFile()}));
  }
  // The status reports the buffer in minutes from the current setting, so a change shows at once
  // without a new start.
  ASSERT_TRUE(host_->ApplySettings({{"ts-buffer", "45"}}));
  EXPECT_EQ(Request("tv-service.get-status", {}, "tv-service.status").Value("timeshift-buffer"), "45");
}

TEST_F(TunerServiceRequestTest, ConnectChoosesATuner) {
  ConfigureTuners(2);
  Load();
  ASSERT_NE(plugin_->TunerManager(), nullptr) << Log();
  // Both tuners begin on the same known channel, as the cases below depend on what each tuner
  // shows.
  Tuner(0).SetChannel(ParseChannel(requests::kFirst).get());
  Tuner(1).SetChannel(ParseChannel(requests::kFirst).get());
  std::string file0, file1;
  int32_t rate = 0;
  auto connect = [&](solvan::kit::MessageValues values) { host_->Send("tv-service.connect", values, true); };
  // The two steps are functions so that they run inside the loop, in order, and not while the
  // table is built. The cases aren't independent: each one starts from the channels and recordings
  // the one before has left.
  struct Case {
    const char* what;
    std::function<void()> before;
    std::function<void()> send;
    int32_t tuner;  // -1: connect-failed
    const char* channel;
  };
  // In the third case tuner 1 wins although tuner 0 is idle, because the first case left it on
  // kSecond. The recordings begun in the fourth case run on into the fifth, where no tuner shows
  // the channel and none is free to change, so the request must fail.
  const Case cases[] = {
      {"both", [] {}, [&] { connect({{"tuner-id", Variant(1)}, {"tuner-channel", Variant(requests::kSecond)}}); }, 1,
       requests::kSecond},
      {"only the id", [] {}, [&] { connect({{"tuner-id", Variant(0)}}); }, 0, requests::kFirst},
      {"a channel tuner 1 shows, tuner 0 idle", [] {}, [&] { connect({{"tuner-channel", Variant(requests::kSecond)}}); },
       1, requests::kSecond},
      {"neither, both recording",
       [&] {
         Tuner(0).StartRecording("zero", nullptr, file0, rate);
         Tuner(1).StartRecording("one", nullptr, file1, rate);
       },
       [&] { connect({}); },
       0,
       requests::kFirst},
      {"a channel no tuner shows, none idle", [] {},
       [&] { connect({{"tuner-channel", Variant(requests::kElsewhere)}, {"extra", Variant(7)}}); }, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    host_->ClearSent();
    c.send();
    std::vector<PluginTestHost::Message> connected = Take("tv-service.connected");
    std::vector<PluginTestHost::Message> failed = Take("tv-service.connect-failed");
    if (c.tuner < 0) {
      ASSERT_EQ(failed.size(), 1u) << Subjects();
      // The failure carries the request's own values back, even one the service has no use for,
      // and adds the reason.
      EXPECT_EQ(failed[0].Value("tuner-channel"), requests::kElsewhere);
      EXPECT_EQ(failed[0].Value("extra"), "7");
      EXPECT_EQ(failed[0].Value("reason"), "There are no idle tuners that can be set to channel " +
                                               ParseChannel(requests::kElsewhere)->GetText());
      continue;
    }
    ASSERT_EQ(connected.size(), 1u) << Subjects();
    EXPECT_EQ(connected[0].target, host_->TestHandle());
    EXPECT_EQ(connected[0].Value("tuner-id"), std::to_string(c.tuner));
    EXPECT_TRUE(requests::SameChannel(connected[0].Value("tuner-channel"), c.channel))
        << connected[0].Value("tuner-channel");
    // Looks at the tuner itself as well, since a reply could name a channel that was never set.
    EXPECT_TRUE(requests::SameChannel(ChannelOf(c.tuner), c.channel));
  }
  // Stopped before the host goes: a graph left recording can hold its teardown up.
  Tuner(0).StopRecording(file0);
  Tuner(1).StopRecording(file1);
  host_->Deliver();
}

TEST_F(TunerServiceRequestTest, SetChannelAnswersAChangeOnly) {
  ConfigureTuners(1);
  Load();
  ASSERT_NE(plugin_->TunerManager(), nullptr) << Log();
  Tuner(0).SetChannel(ParseChannel(requests::kFirst).get());

  host_->ClearSent();
  host_->Send("tv-service.set-channel", {{"tuner-id", Variant(0)}, {"tuner-channel", Variant(requests::kFirst)}},
              true);
  // Asking for the channel already shown brings no message at all, neither a reply nor an event.
  EXPECT_EQ(Subjects(), "");

  host_->Send("tv-service.set-channel", {{"tuner-id", Variant(0)}, {"tuner-channel", Variant(requests::kSecond)}},
              true);
  std::vector<PluginTestHost::Message> set = Take("tv-service.channel-set");
  ASSERT_EQ(set.size(), 1u) << Subjects();
  EXPECT_EQ(set[0].target, host_->TestHandle());
  EXPECT_EQ(set[0].Value("tuner-channel"), requests::kSecond);
  // The requester's handle travels back in the reply to it. The broadcast checked below has the
  // tuner and channel only, and comparing all its values makes sure that the handle isn't in it.
  EXPECT_EQ(set[0].Value("source-handle"), std::to_string(host_->TestHandle()));
  std::vector<PluginTestHost::Message> changed = Take("tv-service.event.channel-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].target, 0);
  EXPECT_EQ(changed[0].values, (PluginTestHost::Entry{{"tuner-id", "0"}, {"tuner-channel", requests::kSecond}}));
  EXPECT_TRUE(requests::SameChannel(ChannelOf(0), requests::kSecond));

  // Only the service's own message announces a change.
  host_->ClearSent();
  host_->Send("self.channel-changed", {{"tuner-id", Variant(0)}, {"tuner-channel", Variant(requests::kFirst)},
                                       {"source-handle", Variant(host_->TestHandle())}});
  EXPECT_EQ(Subjects(), "");

  std::string file;
  int32_t rate = 0;
  Tuner(0).StartRecording("held", nullptr, file, rate);
  // The tuner is on kSecond, so asking for kFirst is a real change; the same channel would have
  // ended in silence and not reached the refusal.
  PluginTestHost::Message failed =
      Request("tv-service.set-channel", {{"tuner-id", Variant(0)}, {"tuner-channel", Variant(requests::kFirst)}},
              "tv-service.set-channel-failed");
  EXPECT_EQ(failed.values, (PluginTestHost::Entry{{"tuner-id", "0"},
                                                  {"tuner-channel", requests::kFirst},
                                                  {"reason", "Cannot change channel while tuner is recording"}}));
  Tuner(0).StopRecording(file);
  host_->Deliver();
}

TEST_F(TunerServiceRequestTest, RecordingsStartAndStopWithTheirProfiles) {
  ConfigureTuners(1);
  // Chosen to tell the rules apart: 3000 differs from the built-in 5000, -5 lies below the lower
  // limit, and 12000 is a valid value that isn't the default.
  Load({{"default-bitrate", "3000"}, {"lowest-bitrate", "-5"}, {"best-bitrate", "12000"}});
  ASSERT_NE(plugin_->TunerManager(), nullptr) << Log();
  Tuner(0).SetChannel(ParseChannel(requests::kFirst).get());

  // Tuner ids in the tv-tuner messages count from 1 and are lowered by one inside, so 0 becomes -1
  // in the reason. The reply still gives back the 0 that was sent.
  PluginTestHost::Message failed = Request("tv-tuner.start-recording",
                                           {{"tuner-id", Variant(0)}, {"schedule-id", Variant(4)}},
                                           "tv-scheduler.notify.recording-start-failed");
  EXPECT_EQ(failed.values, (PluginTestHost::Entry{{"tuner-id", "0"}, {"schedule-id", "4"},
                                                  {"reason", "Invalid tuner id -1"}}));

  struct Case {
    const char *stem, *quality, *channel;
    int32_t requested_kbps;
    bool moved;
  };
  // "BEST" finds its profile in spite of the capitals. An unknown quality gets 5000 and not the
  // 3000 set for default, and the -5 for lowest is raised to 2000. The channels run from kFirst to
  // kSecond, stay there, and go back, so only the first and last case announce a change.
  const Case cases[] = {
      {"Best", "BEST", requests::kSecond, 12000, true},
      {"Unknown", "nope", requests::kSecond, 5000, false},
      {"Lowest", "lowest", requests::kFirst, 2000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    PluginTestHost::Message started =
        Request("tv-tuner.start-recording",
                {{"lineup-id", Variant(1)}, {"schedule-id", Variant(9)}, {"tuner-id", Variant(1)},
                 {"channel-frequency", Variant(c.channel)}, {"quality", Variant(c.quality)},
                 {"program-filename", Variant(c.stem)}},
                "tv-scheduler.notify.recording-started");
    const std::string file = data_ + "rec/" + c.stem + ".dvr-ms";
    EXPECT_EQ(started.Value("program-filename"), file);
    EXPECT_EQ(started.Value("schedule-id"), "9");
    EXPECT_TRUE(fs::exists(file));
    ASSERT_FALSE(started.Value("bitrate").empty());
    // The rate in the reply may differ from the one requested, so only its form is checked: it
    // must be a plain whole number. The check for an empty text comes first because stoi throws on
    // one.
    EXPECT_EQ(std::to_string(std::stoi(started.Value("bitrate"))), started.Value("bitrate"));
    EXPECT_TRUE(Logged("START RECORDING : " + std::string(c.stem) + " at " + std::to_string(c.requested_kbps) +
                       " Kbps"))
        << Log();
    // Request tuner 1 appears in the log as tuner 0, and the rate here is the one from the reply,
    // not the one asked for.
    EXPECT_TRUE(Logged("Started recording on tuner 0 to \"" + file + "\" at " + started.Value("bitrate") + " Kbps"));
    // Collected before the stop request below, which clears the list.
    std::vector<PluginTestHost::Message> changed;
    for (const PluginTestHost::Message& m : host_->Sent())
      if (m.subject == "tv-service.event.channel-changed") changed.push_back(m);
    if (c.moved) {
      ASSERT_EQ(changed.size(), 1u);
      EXPECT_EQ(changed[0].target, 0);
      EXPECT_EQ(changed[0].values, (PluginTestHost::Entry{{"tuner-id", "0"}, {"tuner-channel", c.channel}}));
    } else {
      EXPECT_TRUE(changed.empty());
    }

    PluginTestHost::Message finished = Request("tv-tuner.stop-recording", {{"tuner-id", Variant(1)}},
                                               "tv-scheduler.notify.recording-finished");
    EXPECT_EQ(finished.values, (PluginTestHost::Entry{{"tuner-id", "1"}, {"program-filename", file}}));
    EXPECT_TRUE(Logged("Finished recording on tuner 0 to \"" + file + "\""));
  }
  // The last recording has already been stopped, so a further stop must give a failure and not a
  // second finished message.
  PluginTestHost::Message not_recording = Request("tv-tuner.stop-recording", {{"tuner-id", Variant(1)}},
                                                  "tv-scheduler.notify.recording-stop-failed");
  EXPECT_EQ(not_recording.Value("reason"), "Not recording");
}

TEST_F(TunerServiceRequestTest, OnlyPongMovesThePingTimes) {
  ConfigureTuners(1);
  Load({{"sleep-time", "2"}});
  const DATE started = local_now_;
  // A hundredth of a day is 864 seconds, and the monotonic clock moves by the same 864000 ms so
  // that the two agree. That is far beyond the sleep time, but no tick is run, so nothing goes to
  // sleep.
  local_now_ += 0.01;
  monotonic_ms_ += 864000;
  host_->Send("tv-tuner.warn-recording", {{"tuner-id", Variant(1)}}, true);
  // Both times were set to the local clock at the start. A request other than pong must leave them
  // there and, in this case, get no answer.
  EXPECT_DOUBLE_EQ(plugin_->LastPing(), started);
  EXPECT_DOUBLE_EQ(plugin_->LastPong(), started);
  EXPECT_EQ(Subjects(), "");
  host_->Send("tv-service.event.pong", {}, true);
  EXPECT_DOUBLE_EQ(plugin_->LastPing(), started);
  EXPECT_DOUBLE_EQ(plugin_->LastPong(), local_now_);
}

TEST_F(TunerServiceRequestTest, WithoutTunersEveryRequestGetsItsFailure) {
  // ConfigureTuners is left out on purpose, so the service starts without a manager.
  Load();
  ASSERT_EQ(plugin_->TunerManager(), nullptr);
  const std::pair<const char*, const char*> cases[] = {
      {"tv-service.connect", "tv-service.connect-failed"},
      {"tv-service.set-channel", "tv-service.set-channel-failed"},
      {"tv-tuner.start-recording", "tv-scheduler.notify.recording-start-failed"},
      {"tv-tuner.stop-recording", "tv-scheduler.notify.recording-stop-failed"},
  };
  for (const auto& [request, failure] : cases) {
    // Only a tuner id is sent, with no channel or file name. The same reason for all four shows
    // that missing tuners are noticed before missing values are.
    PluginTestHost::Message reply = Request(request, {{"tuner-id", Variant(1)}}, failure);
    EXPECT_EQ(reply.values,
              (PluginTestHost::Entry{{"tuner-id", "1"}, {"reason", "There are no tuners available"}}))
        << request;
  }
  // Status is the exception: it succeeds without tuners, with a count of 0 and an empty list.
  PluginTestHost::Message status = Request("tv-service.get-status", {}, "tv-service.status");
  EXPECT_EQ(status.Value("tuner-count"), "0");
  EXPECT_TRUE(status.list.empty());
  host_->ClearSent();
  // A wake-up has no failure message, so with nothing to wake it must pass in silence.
  host_->Send("tv-tuner.wake-up", {}, true);
  EXPECT_EQ(Subjects(), "");
}
