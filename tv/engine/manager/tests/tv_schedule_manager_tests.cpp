// The schedule manager as the host drives it: a real system object on the
// message bus, lineups in a private registry's folders, and engines over
// them (inert ones: no tuner configuration, so no timers).
#include "tv/engine/manager/tv_schedule_manager.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "foundation/path_utils.h"
#include "foundation/plugins/plugin_props.h"
#include "host/runtime/bus/message_queue.h"
#include "host/runtime/plugins/plugin_binding.h"
#include "host/runtime/system/system_object.h"
#include "platform/registry/registry.h"
#include "testing/bus_test_env.h"
#include "tv/engine/listings/lineups.h"
#include "tv/engine/recording/lineup_schedules.h"
#include "tv/engine/system/tv_system.h"
#include "tv/engine/testing/listings_fixture.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::objects::OleCheck;
using solvan::files::kInstallKeyPath;
using solvan::bus::MessageTransportFactory;
using solvan::tv::NewRunTimeProps;

namespace {

namespace fs = std::filesystem;

// Drives the manager inside the test process by handing it bus messages and then reading what they
// changed: its engines, the TV log, the captured host logs and slot 0 of the property block. The
// load message builds one engine for each saved lineup, so lineups have to be saved before it; the
// closing message drops the engines and clears the slot. Tests put a marker in the slot, or set an
// engine's next time by hand, so that the manager's own write can be told apart. Reading a log
// that does not exist gives an empty text.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ScheduleManagerTest : public solvan::tv::testing::ListingsTest {
 protected:
  static void SetUpTestSuite() { TSystem::Install(); }

  void SetUp() override {
    // The base fixture goes first because the paths below are built on folder_. The runtime folder
    // and the registry keys are then set before the manager and the property block are made.
    ListingsTest::SetUp();
    setenv("SOLVAN_RUNTIME_DIR", (folder_ + "run").c_str(), 1);
    RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
    key.SetString("data", folder_ + "data/");
    key.SetString("library", folder_ + "library/");
    key.SetString("plugins", folder_ + "plugins/");
    fs::create_directories(folder_ + "data");
    // The manager gets its system object from this function instead of creating it itself, which
    // lets a test pass one that returns null and follow the failure.
    manager_ = MakeCom<TTVScheduleManager>([] { return ComPtr<ISolvanTVSystem>(MakeCom<TSolvanTVSystem>()); });
    queue_ = std::make_unique<TMessageQueue>(1, MessageTransportFactory{});
    // The fixture does not delete the record; it uses the pointer just while queue_ is alive.
    record_ = new TBoundPlugin("Schedule Manager", manager_.get());
    queue_->AddPlugin(record_);
    props_ = NewRunTimeProps();
  }
  void TearDown() override {
    // The queue goes first, while the manager that its plug-in record was made with still exists.
    queue_.reset();
    manager_ = nullptr;
    props_ = nullptr;
    unsetenv("SOLVAN_RUNTIME_DIR");
    ListingsTest::TearDown();
  }

  // Call this before plugin.system-loaded, as the engines are made from the lineups found then.
  // Save can answer S_OK and still report that nothing was saved, so both results are checked. A
  // failed ASSERT leaves this helper alone, not the calling test, which is why the tests go on to
  // check the number of engines.
  void AddLineups(int count) {
    ComPtr<ITVLineups> lineups(new TTVLineups(solvan::tv::TLineupFolders{folder_ + "library/", folder_ + "data/"}));
    for (int i = 0; i < count; ++i) {
      ComPtr<ITVLineup> lineup;
      OleCheck(lineups->NewLineup(lineup.put()));
      OleCheck(lineup->put_Name("Lineup " + std::to_string(i + 1)));
      std::string error;
      VARIANT_BOOL saved = VARIANT_FALSE;
      OleCheck(lineup->Save(&error, &saved));
      ASSERT_TRUE(saved) << error;
    }
  }

  // The message handed straight to the manager, as the host delivers it;
  // answers its continue flag.
  bool Deliver(const std::string& subject, const std::function<void(ISolvanMessage*)>& fill = {}) {
    ComPtr<ISolvanMessage> m;
    OleCheck(record_->GetSystem()->NewMessage(subject, m.put()));
    if (fill) fill(m.get());
    // Starting from false means that a true answer was really written by the manager. The call
    // does not pass through the queue, so the effects can be checked as soon as Deliver returns.
    VARIANT_BOOL go_on = VARIANT_FALSE;
    EXPECT_EQ(manager_->OnMessage(record_->GetSystem().get(), m.get(), &go_on), S_OK) << subject;
    return go_on != VARIANT_FALSE;
  }
  static std::function<void(ISolvanMessage*)> Lineup(const Variant& id) {
    // The id is captured by value because the function is kept in a table of cases and runs after
    // the argument is gone.
    return [id](ISolvanMessage* m) { OleCheck(m->put_Values(Variant("lineup-id"), id)); };
  }

  std::string TvLog() const { return ReadText(folder_ + "data/logs/tv.log"); }

  ComPtr<TTVScheduleManager> manager_;
  std::unique_ptr<TMessageQueue> queue_;
  TBoundPlugin* record_ = nullptr;
  ComPtr<IRunTimeProps> props_;
  CapturedLogs logs_;
};

TEST_F(ScheduleManagerTest, TheThreeSettingsAndTheirValues) {
  const struct {
    const char* name;
    const char* caption;
    const char* type;
    const char* default_text;
    bool flag;
  } expected[] = {{"make-space", "Delete recordings", "bool", "True", false},
                  {"min-free-space", "Minimum free space (GB)", "int", "2", true},
                  {"service-mode", "Run in service", "bool", "False", false}};
  // Property numbers start at 1 and the table at 0, hence the i - 1 below.
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    ComPtr<TPluginProp> p = TPluginProp::Create();
    VARIANT_BOOL more = VARIANT_FALSE;
    OleCheck(manager_->GetProperty(i, p.get(), &more));
    EXPECT_TRUE(more);
    std::string name, caption, type, help;
    Variant def;
    VARIANT_BOOL flag = VARIANT_FALSE;
    OleCheck(p->get_Name(&name));
    OleCheck(p->get_Caption(&caption));
    OleCheck(p->get_DataType(&type));
    OleCheck(p->get_HelpText(&help));
    OleCheck(p->get_DefaultValue(&def));
    OleCheck(p->get_Flag(&flag));
    EXPECT_EQ(name, expected[i - 1].name);
    EXPECT_EQ(caption, expected[i - 1].caption);
    EXPECT_EQ(type, expected[i - 1].type);
    EXPECT_EQ(VariantToString(def), expected[i - 1].default_text);
    EXPECT_EQ(flag != VARIANT_FALSE, expected[i - 1].flag);
    EXPECT_FALSE(help.empty());
  }
  ComPtr<TPluginProp> untouched = TPluginProp::Create();
  // Set to true beforehand, so that the false expected for number 4 must come from the call. The
  // end of the list also has to leave the given property object as it was, with an empty name.
  VARIANT_BOOL more = VARIANT_TRUE;
  OleCheck(manager_->GetProperty(4, untouched.get(), &more));
  EXPECT_FALSE(more);
  std::string name;
  OleCheck(untouched->get_Name(&name));
  EXPECT_EQ(name, "");

  // What is missing or is not a number gives the default: no values give True and 2, and "abc"
  // gives 2. A negative number is raised to 0, as -5 shows. Numbers and flags may also come as
  // text, so "7" gives 7 and "True" gives true.
  const struct {
    std::vector<std::pair<std::string, Variant>> values;
    bool make_space;
    int32_t min_free;
  } cases[] = {{{}, true, 2},
               {{{"min-free-space", Variant("abc")}}, true, 2},
               {{{"min-free-space", Variant(-5)}, {"make-space", Variant(false)}}, false, 0},
               {{{"min-free-space", Variant("7")}, {"make-space", Variant("True")}}, true, 7}};
  for (const auto& c : cases) {
    ComPtr<TDictionary> values = TDictionary::CreateCounted();
    for (const auto& [k, v] : c.values) OleCheck(values->put_Values(Variant(k), v));
    // The "x" shows that a successful call clears the error text and does not just leave it alone.
    std::string error = "x";
    VARIANT_BOOL ok = VARIANT_FALSE;
    OleCheck(manager_->SetProperties(values.get(), &error, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(error, "");
    EXPECT_EQ(manager_->MakeSpace(), c.make_space);
    EXPECT_EQ(manager_->MinFreeSpace(), c.min_free);
  }
  VARIANT_BOOL done = VARIANT_FALSE;
  std::string value;
  OleCheck(manager_->EditCustomProperty(1, "", &value, &done));
  EXPECT_TRUE(done);
}

// The rule has three steps. A -1 from any engine means that one is recording, and it wins over all
// times. Otherwise zeros, which mean nothing planned, are passed over and the earliest time is
// taken. With no times left the answer is 0. So {0, later, earlier} gives earlier, {later, -1,
// earlier} gives -1, and {0, 0} gives 0, whatever the order of the engines.
TEST_F(ScheduleManagerTest, TheNextRecordingIsTheEarliestUnlessOneRecords) {
  using solvan::tv::CombineNextRecordingTimes;
  const int32_t later = DateTimeToPacked(DateFromParts(2026, 12, 20, 20, 0));
  const int32_t earlier = DateTimeToPacked(DateFromParts(2026, 12, 19, 6, 30));
  const struct {
    std::vector<int32_t> engines;
    int32_t next;
  } cases[] = {{{}, 0}, {{0, 0}, 0}, {{0, later, earlier}, earlier}, {{earlier, later}, earlier},
               {{later, -1, earlier}, -1}, {{-1, 0}, -1}};
  for (const auto& c : cases) EXPECT_EQ(CombineNextRecordingTimes(c.engines), c.next);
}

TEST_F(ScheduleManagerTest, WithoutLineupsTheStartSaysSoAndNothingIsToRecord) {
  // A marker other than 0, so that the 0 expected below proves that the start wrote the slot.
  props_->SetValue(RunTimeSlotNextRecording, 12);
  EXPECT_TRUE(Deliver("plugin.system-loaded"));
  ASSERT_TRUE(manager_->Engines());
  // After a start without lineups the list exists and is empty; after closing, or before a start,
  // there is no list at all. Code that uses Engines() has to tell the two apart.
  EXPECT_TRUE(manager_->Engines()->empty());
  const std::string log = TvLog();
  EXPECT_NE(log.find("SMAN : TV SCHEDULER MANAGER STARTING **************************"), std::string::npos) << log;
  EXPECT_NE(log.find("There are no lineups"), std::string::npos);
  EXPECT_EQ(props_->GetValue(RunTimeSlotNextRecording), 0);
  const std::vector<std::string> main = logs_.Main();
  EXPECT_NE(std::find(main.begin(), main.end(), "FROM Schedule Manager (" + std::to_string(record_->Handle()) +
                                                     ") : SolvanTV Schedule Manager ready"),
            main.end());
  bool nothing = false;
  for (const std::string& l : logs_.Debug()) nothing = nothing || l.find("TONR : Nothing to record") != std::string::npos;
  EXPECT_TRUE(nothing);
  EXPECT_TRUE(Deliver("plugin.closing"));
  EXPECT_NE(TvLog().find("SHUTDOWN : Shutting down"), std::string::npos);
  EXPECT_FALSE(manager_->Engines());
}

// The cases go through the checks on the way to an engine. No id and the text "one" fail as ids,
// and 7 is a number but matches neither of the two lineups. Id 2 exists, so there it is the
// subject that is refused. The text "1" is accepted as a number and reaches the engine. The answer
// is true in each case, which lets the message go on to others.
TEST_F(ScheduleManagerTest, NotificationsGoToTheEngineOfTheirLineupAndAreNeverConsumed) {
  AddLineups(2);
  ASSERT_TRUE(Deliver("plugin.system-loaded"));
  ASSERT_EQ(manager_->Engines()->size(), 2u);
  const struct {
    const char* subject;
    std::function<void(ISolvanMessage*)> fill;
    const char* line;
  } cases[] = {
      {"tv-scheduler.notify.recording-started", {}, "Scheduler notification : lineup id is missing or invalid"},
      {"tv-scheduler.notify.recording-started", Lineup(Variant("one")),
       "Scheduler notification : lineup id is missing or invalid"},
      {"tv-scheduler.notify.recording-finished", Lineup(Variant(7)),
       "Scheduler notification : message is for unknown lineup id 7"},
      {"tv-scheduler.notify.recording-stop-failed", Lineup(Variant(2)),
       "Scheduler notification : unknown notification subject"},
      // The engine itself refuses a notification that is not the tuner service's.
      {"tv-scheduler.notify.recording-started", Lineup(Variant("1")), "BAD : Recording started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Just the text added by this case is searched. The first two cases expect the same line, so
    // searching the whole log would let the second pass on the first one's output.
    const size_t before = TvLog().size();
    EXPECT_TRUE(Deliver(c.subject, c.fill));
    const std::string added = TvLog().substr(before);
    EXPECT_NE(added.find(std::string("MESSAGE : Scheduler notification : ") + c.subject), std::string::npos) << added;
    EXPECT_NE(added.find(c.line), std::string::npos) << added;
  }
  EXPECT_TRUE(Deliver("something.else"));
}

TEST_F(ScheduleManagerTest, SlotZeroFollowsTheEnginesAndWakesAnotherProcess) {
  AddLineups(3);
  ASSERT_TRUE(Deliver("plugin.system-loaded"));
  // This refers to the manager's own list, which closing drops, so engines must not be used after
  // the last message of this test.
  const std::vector<std::unique_ptr<TLineupSchedules>>& engines = *manager_->Engines();
  ASSERT_EQ(engines.size(), 3u);
  const int32_t later = DateTimeToPacked(DateFromParts(2026, 12, 20, 20, 0));
  const int32_t earlier = DateTimeToPacked(DateFromParts(2026, 12, 19, 6, 30));
  // The times are set by hand, one of each kind: nothing planned, a later time and an earlier one.
  // The earliest stands last, so taking the first time found would give the wrong answer.
  engines[0]->NextRecordingTime = 0;
  engines[1]->NextRecordingTime = later;
  engines[2]->NextRecordingTime = earlier;

  // Another process waits for the block's change event and reads slot 0.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The child reports through its exit code: 0 when it saw the change and the right value, 1 when
  // it never did, and 98 when it could not write to the pipe. It leaves with _exit, which skips
  // the test framework's and the parent's clean-up in the copied process.
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    ComPtr<IRunTimeProps> other = NewRunTimeProps();
    const char c = 'r';
    // The byte is sent after the child has opened the property block, so the parent does not begin
    // changing the slot before that.
    if (write(ready[1], &c, 1) != 1) _exit(98);
    for (int i = 0; i < 300; ++i)
      if (other->WaitForChange(100) && other->GetValue(RunTimeSlotNextRecording) == earlier) _exit(0);
    _exit(1);
  }
  // With the parent's copy of the write end closed, a child that dies early makes the read below
  // return 0 instead of blocking for good.
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // The child may be between two waits: change the slot until it has seen one.
  int status = 0;
  // With WNOHANG, waitpid answers 0 while the child still runs and its pid once it has ended. 600
  // rounds of 50 ms allow about 30 seconds.
  for (int i = 0; i < 600 && waitpid(child, &status, WNOHANG) != child; ++i) {
    // Going back to 0 first makes each delivery a real change, from 0 to the earlier time. The
    // child may also wake on the 0, but then the value does not match and it waits again.
    props_->SetValue(RunTimeSlotNextRecording, 0);
    EXPECT_TRUE(Deliver("tv-scheduler.event.time-of-next-recording-updated"));
    usleep(50000);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(manager_->TimeOfNextRecording(), earlier);
  EXPECT_EQ(props_->GetValue(RunTimeSlotNextRecording), earlier);

  // One engine recording is enough, although the third still holds a time.
  engines[1]->NextRecordingTime = -1;
  Deliver("tv-scheduler.event.time-of-next-recording-updated");
  EXPECT_EQ(props_->GetValue(RunTimeSlotNextRecording), -1);
  bool recording = false;
  for (const std::string& l : logs_.Debug()) recording = recording || l.find("TONR : Currently recording") != std::string::npos;
  EXPECT_TRUE(recording);
  // Closing clears the slot even when it says that a recording is running.
  Deliver("plugin.closing");
  EXPECT_EQ(props_->GetValue(RunTimeSlotNextRecording), 0);
}

TEST_F(ScheduleManagerTest, ClosingBeforeTheStartOnlyClearsSlotZero) {
  props_->SetValue(RunTimeSlotNextRecording, 5);
  EXPECT_TRUE(Deliver("plugin.closing"));
  // The log file is made by a start, so its absence shows that closing did not start anything on
  // the way.
  EXPECT_FALSE(fs::exists(folder_ + "data/logs/tv.log"));
  EXPECT_EQ(props_->GetValue(RunTimeSlotNextRecording), 0);
  // Nothing started: notifications and updates do nothing.
  EXPECT_TRUE(Deliver("tv-scheduler.notify.recording-started", Lineup(Variant(1))));
  EXPECT_TRUE(Deliver("tv-scheduler.event.time-of-next-recording-updated"));
  EXPECT_FALSE(fs::exists(folder_ + "data/logs/tv.log"));
  // A failed engine object leaves a started manager idle.
  ComPtr<TTVScheduleManager> idle = MakeCom<TTVScheduleManager>([] { return ComPtr<ISolvanTVSystem>(); });
  ComPtr<ISolvanMessage> loaded;
  OleCheck(record_->GetSystem()->NewMessage("plugin.system-loaded", loaded.put()));
  VARIANT_BOOL go_on = VARIANT_FALSE;
  OleCheck(idle->OnMessage(record_->GetSystem().get(), loaded.get(), &go_on));
  // The start stops before the list is made, so there is none, unlike the empty list of a start
  // without lineups.
  EXPECT_FALSE(idle->Engines());
  EXPECT_NE(TvLog().find("Failed to create SolvanTV system object"), std::string::npos);
}

}  // namespace
