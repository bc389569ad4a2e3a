// The listings import scheduler in the plug-in test host: its "now" is a
// clock of the test's own that moves with the host's timer clock, under a
// fixed zone and locale, over lineups of the real engine. Imports run for
// real, from XMLTV guides written by tvengine.
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/locale/date_format.h"
#include "platform/loop/message_loop.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/update/import_plugin.h"
#include "tv/modules/common/tests/module_fixture.h"
#include "tv/modules/import/listings_import.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::tv::modules::TTVListingsImport;
using Strings = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

constexpr char kImportId[] = "{0E4E8D52-41E9-4EE3-97F2-F6735E621369}";
constexpr int64_t kMinute = 60, kHour = 3600;

int64_t UtcAt(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  return solvan::oleauto::DateToUnixUtc(solvan::oleauto::DateFromParts(year, month, day, hour, minute)) + second;
}

// The plug-in with its check reachable, so that a test can check while the
// loop does not run (an import thread then waits at its first line).
class TCheckableImport final : public TTVListingsImport {
 public:
  using TTVListingsImport::CheckImports;
  using TTVListingsImport::Close;
  using TTVListingsImport::TTVListingsImport;
};

std::string TimeText(int64_t unix_seconds) {
  return solvan::locale::FormatDateTime("ddddd tt", solvan::oleauto::DateFromUnix(unix_seconds),
                                        solvan::locale::EnglishFormatSettings());
}

int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The process's import thread; none without one.
std::optional<pid_t> ImportThreadId() {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == solvan::tv::modules::TImportThread::kImportThreadName)
      return static_cast<pid_t>(std::stoi(task.path().filename().string()));
  }
  return std::nullopt;
}
// The scheduling policy of the process's import thread; none without one.
std::optional<int> ImportThreadPolicy() {
  const std::optional<pid_t> tid = ImportThreadId();
  return tid ? std::optional<int>(sched_getscheduler(*tid)) : std::nullopt;
}
int ImportThreads() { return ImportThreadPolicy() ? 1 : 0; }

// The thread names itself after taking idle priority, so a thread found by
// its name never goes back to idle after this.
void LiftImportThread() {
  const std::optional<pid_t> tid = ImportThreadId();
  if (!tid || sched_getscheduler(*tid) != SCHED_IDLE) return;
  sched_param normal{};
  sched_setscheduler(*tid, SCHED_OTHER, &normal);
}

class ListingsImportTest : public tvmodtest::ModuleTest {
 protected:
  // A host with the engine (or without it) at that moment, which is also the
  // moment the lineups' times count from until the test moves it.
  void Begin(int64_t now_s, bool engine = true) {
    now_ms_ = now_s * 1000;
    reference_s_ = now_s;
    if (engine) {
      StartHost(IMPORT_FOLDER);
    } else {
      host = std::make_unique<solvan::testing::PluginTestHost>(IMPORT_FOLDER, true);
    }
    host->OnTimerClockMove([this](int64_t moved) { now_ms_ += moved; });
    guides_ = host->DataFolder() + "guides/";
    fs::create_directories(guides_);
  }
  void Load(const Settings& settings = {}) {
    ComPtr<TCheckableImport> plugin = solvan::com::MakeCom<TCheckableImport>([this] { return now_ms_; });
    ASSERT_TRUE(host->LoadObject(kImportId, plugin.get(), settings)) << ::testing::PrintToString(host->MainLog());
    plugin_ = plugin.get();  // the host holds it, with its system object, until it goes
  }
  int64_t Now() const { return now_ms_ / 1000; }

  ComPtr<ITVLineup> Lineup(int32_t id) {
    auto tv = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ComPtr<ITVLineups> lineups;
    OleCheck(tv->GetLineups(lineups.put()));
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups->GetLineup(id, lineup.put()));
    return lineup;
  }
  void SaveLineupObject(ITVLineup* lineup) {
    std::string error;
    VARIANT_BOOL saved = VARIANT_FALSE;
    OleCheck(lineup->Save(&error, &saved));
    ASSERT_TRUE(saved) << error;
  }
  void DeleteLineups() {
    auto tv = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ComPtr<ITVLineups> lineups;
    OleCheck(tv->GetLineups(lineups.put()));
    for (int32_t count = 0; OleCheck(lineups->get_Count(&count)), count > 0;) {
      ComPtr<ITVLineup> lineup;
      OleCheck(lineups->get_Items(0, lineup.put()));
      int32_t id = 0;
      OleCheck(lineup->get_ID(&id));
      VARIANT_BOOL deleted = VARIANT_FALSE;
      OleCheck(lineups->DeleteLineup(id, &deleted));
      ASSERT_TRUE(deleted);
    }
  }
  // A lineup last updated that many hours before now (never: none).
  int32_t MakeLineup(const char* name, std::optional<double> hours_ago, bool ok) {
    const int32_t id = SaveLineup(name);
    SetLastUpdate(id, hours_ago, ok);
    return id;
  }
  void SetLastUpdate(int32_t id, std::optional<double> hours_ago, bool ok) {
    ComPtr<ITVLineup> lineup = Lineup(id);
    const DATE last = hours_ago ? solvan::oleauto::DateFromUnix(reference_s_ - static_cast<int64_t>(*hours_ago * kHour)) : 0;
    OleCheck(lineup->put_LastUpdateTime(last));
    OleCheck(lineup->put_LastUpdateOK(solvan::oleauto::ToVariantBool(ok)));
    SaveLineupObject(lineup.get());
  }
  // The lineup's source becomes a generated XMLTV guide in a folder of its own.
  void UseGuide(int32_t id, bool broken = false) {
    const std::string folder = guides_ + std::to_string(id) + "/";
    fs::create_directories(folder);
    if (broken) {
      std::ofstream(folder + "guide.xml") << "<tv><programme";
    } else {
      ASSERT_EQ(RunProgram({TVENGINE_PROGRAM, "make-xmltv", folder + "guide.xml", "--channels", "3", "--days", "1",
                            "--seed", "7"}),
                0);
    }
    ComPtr<ITVLineup> lineup = Lineup(id);
    OleCheck(lineup->put_PluginID(std::string(solvan::tv::kXMLTVListingsPluginID)));
    ComPtr<ISolvanItem> props;
    OleCheck(lineup->get_PluginProperties(props.put()));
    OleCheck(props->put_Values(Variant("mode"), Variant("I")));
    OleCheck(props->put_Values(Variant("dir"), Variant(folder)));
    SaveLineupObject(lineup.get());
  }
  // A recording on the lineup's only tuner from and to minutes from now.
  void PutRecording(int32_t lineup, int from, int to) {
    auto at = [&](int minutes) { return DateTimeToPacked(solvan::oleauto::DateFromUnix(reference_s_ + minutes * kMinute)); };
    Exec(lineup,
         "insert into channels ( channel_id , external_id , number , short_name , wanted ) values ( 1 , 'a' , 1 , "
         "'A' , 1 )");
    Exec(lineup,
         "insert into programs ( id , channel_id , start_time , end_time , title , subtitle , search_title , "
         "schedule_id ) values ( 1 , 1 , ? , ? , 'Film' , '' , 'film' , 1 )",
         {at(from), at(to)});
    Exec(lineup,
         "insert into schedules ( schedule_id , deleted , tuner_id , program_id , channel_id , rs_id , title , "
         "start_time , end_time , hard_padding_before , hard_padding_after , soft_padding_before , "
         "soft_padding_after , delete_on_conflict , wake_up , keep_until , status ) values ( 1 , 0 , 1 , 1 , 1 , 0 , "
         "'Film' , ? , ? , 0 , 0 , 0 , 0 , 0 , 1 , 0 , 'NEW' )",
         {at(from), at(to)});
  }

  // The lines of listings.log without their prefixes.
  Strings LogLines() const {
    Strings out;
    // Where the plug-in writes it: the process reads the installation's
    // folders once.
    std::ifstream in(GetDataFolder() + "logs/listings.log");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t at = line.find("] : ");
      out.push_back(at == std::string::npos ? line : line.substr(at + 4));
    }
    return out;
  }
  // The lines written since the mark (a count of lines).
  Strings Since(size_t mark) const {
    Strings all = LogLines();
    return mark >= all.size() ? Strings{} : Strings(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
  }
  size_t Mark() const { return LogLines().size(); }
  static int Count(const Strings& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  // Checks now, as the plug-in's timer does, and answers its lines.
  Strings Check() {
    const size_t mark = Mark();
    host->Send("tv-listings.check-imports");
    return Since(mark);
  }
  // Runs the loop until no import of the plug-in runs. The import thread
  // is lifted to normal priority once it has taken idle priority: on a
  // machine whose cores are all busy an idle thread may wait minutes for a
  // turn, and how long an import takes is not what these tests look at.
  void WaitForImport() {
    ASSERT_TRUE(solvan::loop::MessageLoop::Instance().RunUntil(
        [&] {
          LiftImportThread();
          return !plugin_->ImportRunning();
        },
        120000));
    host->Deliver();
  }
  // Whether a check comes exactly that many minutes from now: none a second
  // before, one at the minute.
  void ExpectNextCheckIn(int64_t minutes) {
    const size_t mark = Mark();
    host->AdvanceTimers(minutes * kMinute * 1000 - 1000);
    EXPECT_EQ(Count(Since(mark), "Checking..."), 0) << "a check before " << minutes << " minutes";
    host->AdvanceTimers(1000);
    EXPECT_EQ(Count(Since(mark), "Checking..."), 1) << "no check after " << minutes << " minutes";
  }

  int64_t now_ms_ = 0, reference_s_ = 0;
  std::string guides_;
  TCheckableImport* plugin_ = nullptr;
};


// Every expected line appears, in that order, among the lines.
void ExpectInOrder(const Strings& lines, const Strings& expected) {
  auto at = lines.begin();
  for (const std::string& line : expected) {
    at = std::find(at, lines.end(), line);
    ASSERT_NE(at, lines.end()) << "missing or out of order: " << line << "\nin " << ::testing::PrintToString(lines);
    ++at;
  }
}

TEST_F(ListingsImportTest, EachLineupIsDueByItsLastUpdateAndTheRecordingsAhead) {
  struct Case {
    const char* what;
    std::optional<double> hours_ago;
    bool ok;
    std::optional<int> recording_in;  // minutes
    Strings lines;
    int64_t next_minutes;
  } cases[] = {
      {"OK 23 h ago", 23.5, true, 30, {"Hours since last update = 23 : last update OK = True",
                                       "Update is not required right now", "No lineups require an update yet"}, 60},
      {"OK 5 h ago", 5, true, std::nullopt, {"Hours since last update = 5 : last update OK = True",
                                             "Update is not required right now"}, 19 * 60},
      {"OK 24 h ago", 24, true, 30, {"Lineup requires an update", "Beginning lineup update"}, 15},
      {"never updated", std::nullopt, true, 20, {"Hours since last update = 2147483647 : last update OK = True",
                                                 "Lineup requires an update", "Beginning lineup update"}, 15},
      {"failed 10 h ago", 10, false, 20, {"Lineup requires an update",
                                          "Delaying update until there is a break in the recording schedule"}, 30},
      {"failed 43 h ago", 43, false, 20, {"Lineup requires an update", "Beginning lineup update"}, 15},
  };
  // One host for all: the installation's folders are read once a process.
  Begin(UtcAt(2027, 1, 15, 12));
  Load();
  ExpectInOrder(LogLines(), {" ", "TV Listings Importer started", " ", "AUTO : first check in 15 minutes"});
  ExpectNextCheckIn(15);
  WaitForImport();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteLineups();
    reference_s_ = Now();
    const int32_t id = MakeLineup("Local", c.hours_ago, c.ok);
    if (c.recording_in) PutRecording(id, *c.recording_in, *c.recording_in + 60);
    Strings expected = {" ", "Checking...", "Checking lineup \"Local\""};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back("NEXT CHECK AT " + TimeText(Now() + c.next_minutes * kMinute));
    ExpectInOrder(Check(), expected);
    WaitForImport();
    ExpectNextCheckIn(c.next_minutes);
    WaitForImport();
  }
}

TEST_F(ListingsImportTest, TheSetTimeTakesTheNextCheckToThatHourOfTheLocalDay) {
  Begin(UtcAt(2027, 1, 15, 5));
  Load({{"schedule", "TIME"}, {"time", "4"}});
  ExpectInOrder(LogLines(), {"GIVEN TIME : at 4 : first check at " + TimeText(UtcAt(2027, 1, 15, 4))});
  const int32_t id = SaveLineup("Local");
  struct Case {
    int64_t now, next;
  } cases[] = {
      {UtcAt(2027, 1, 15, 5), UtcAt(2027, 1, 16, 4)},
      {UtcAt(2027, 1, 16, 3), UtcAt(2027, 1, 16, 4)},
      // Thirty seconds before the hour: a timer of one minute, not none.
      {UtcAt(2027, 1, 16, 3, 59, 30), UtcAt(2027, 1, 16, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TimeText(c.now));
    now_ms_ = c.now * 1000;
    reference_s_ = c.now;
    SetLastUpdate(id, 1, true);
    ExpectInOrder(Check(), {"No lineups require an update yet", "NEXT CHECK AT " + TimeText(c.next)});
    ExpectNextCheckIn(std::max<int64_t>((c.next - c.now) / kMinute, 1));
    // The first case's check comes a day after its last update and imports:
    // that import ends before the next case sets the lineup's update time.
    WaitForImport();
  }
}

TEST_F(ListingsImportTest, ASetHourTheClockSkipsIsTheMomentItJumps) {
  solvan::tv::testing::ZoneScope berlin{"Europe/Berlin"};
  // 00:30 on the spring change day; 02:00 to 03:00 does not exist.
  Begin(UtcAt(2027, 3, 27, 23, 30));
  Load({{"schedule", "time"}, {"time", "2"}});
  SetLastUpdate(SaveLineup("Local"), 1, true);
  const int64_t jump = UtcAt(2027, 3, 28, 1);
  EXPECT_EQ(TimeText(jump), "3/28/2027 3:00:00 AM");
  ExpectInOrder(Check(), {"No lineups require an update yet", "NEXT CHECK AT " + TimeText(jump)});
  ExpectNextCheckIn(90);
}

TEST_F(ListingsImportTest, EveryLineupIsExaminedAndTheFirstDueIsImported) {
  Begin(UtcAt(2027, 1, 15, 12));
  Load();
  MakeLineup("First", 2, true);
  MakeLineup("Second", 5, true);
  const int32_t third = MakeLineup("Third", 30, true);
  UseGuide(third);
  const Strings lines = Check();
  EXPECT_EQ(Count(lines, "Update is not required right now"), 2);
  ExpectInOrder(lines, {"Checking lineup \"First\"", "Checking lineup \"Second\"", "Checking lineup \"Third\"",
                        "Lineup requires an update", "Beginning lineup update",
                        "NEXT CHECK AT " + TimeText(Now() + 15 * kMinute)});
  const size_t mark = Mark();
  WaitForImport();
  EXPECT_EQ(Since(mark), (Strings{"Beginning update of lineup " + std::to_string(third),
                                  "Update of lineup \"Third\" (" + std::to_string(third) + ") finished"}));
  VARIANT_BOOL ok = VARIANT_FALSE;
  OleCheck(Lineup(third)->get_LastUpdateOK(&ok));
  EXPECT_NE(ok, VARIANT_FALSE);
}

TEST_F(ListingsImportTest, WithoutLineupsTheNextCheckIsADayLater) {
  Begin(UtcAt(2027, 1, 15, 12));
  Load();
  ExpectInOrder(Check(), {"There are no lineups", "NEXT CHECK AT " + TimeText(Now() + 24 * kHour)});
  ExpectNextCheckIn(24 * 60);
}

TEST_F(ListingsImportTest, WithoutTheEngineTheNextCheckIsHalfAnHourLater) {
  Begin(UtcAt(2027, 1, 15, 12), false);
  Load();
  const Strings lines = Check();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2].rfind("Failed to create Solvan TV System object to update listings : ", 0), 0u) << lines[2];
  EXPECT_EQ(lines.back(), "NEXT CHECK AT " + TimeText(Now() + 30 * kMinute));
  ExpectNextCheckIn(30);
}

// The checks run while the loop does not: the import thread waits at its
// first line, so the import is still running when they look.
TEST_F(ListingsImportTest, ChecksDuringAnImportLeaveItAloneAndItsLinesComeInOrder) {
  Begin(UtcAt(2027, 1, 15, 12));
  Load();
  const int32_t id = MakeLineup("X", 25, true);
  UseGuide(id);
  const size_t mark = Mark();
  plugin_->CheckImports();
  ASSERT_TRUE(plugin_->ImportRunning());
  plugin_->CheckImports();
  plugin_->CheckImports();
  EXPECT_EQ(Count(Since(mark), "An update is already in progress"), 2);
  WaitForImport();
  const Strings lines = Since(mark);
  const std::string tag = " (" + std::to_string(id) + ")";
  ExpectInOrder(lines, {"Beginning lineup update", "NEXT CHECK AT " + TimeText(Now() + 15 * kMinute), "Checking...",
                        "An update is already in progress", "Checking...", "An update is already in progress",
                        "NEXT CHECK AT " + TimeText(Now() + 30 * kMinute),
                        "Beginning update of lineup " + std::to_string(id), "Update of lineup \"X\"" + tag + " finished"});
  // A failing source: the engine's own text.
  UseGuide(id, true);
  SetLastUpdate(id, 30, true);
  const size_t again = Mark();
  Check();
  WaitForImport();
  std::string status;
  OleCheck(Lineup(id)->get_LastUpdateStatus(&status));
  const Strings failed = Since(again);
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.back().rfind("Failed update of lineup \"X\"" + tag + " : ", 0), 0u) << failed.back();
  EXPECT_GT(failed.back().size(), ("Failed update of lineup \"X\"" + tag + " : ").size());
}

TEST_F(ListingsImportTest, TheImportThreadRunsAtIdlePriority) {
  Begin(UtcAt(2027, 1, 15, 12));
  Load();
  UseGuide(MakeLineup("X", std::nullopt, true));
  plugin_->CheckImports();
  ASSERT_TRUE(plugin_->ImportRunning());
  // The thread names itself after taking its priority; it then waits at its
  // first line until the loop runs.
  std::optional<int> policy;
  for (int tries = 0; tries < 500 && !policy; ++tries) {
    policy = ImportThreadPolicy();
    if (!policy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(policy.has_value()) << "no import thread";
  EXPECT_EQ(*policy, SCHED_IDLE);
  WaitForImport();
}

// Closing while the thread waits at its first line: the import stops at its
// next progress call, close returns after the thread, and nothing is
// written afterwards.
TEST_F(ListingsImportTest, ClosingDuringAnImportWaitsForItAndWritesNothingAfter) {
  Begin(UtcAt(2027, 1, 15, 12));
  Load();
  const int32_t id = MakeLineup("X", std::nullopt, true);
  UseGuide(id);
  plugin_->CheckImports();
  ASSERT_TRUE(plugin_->ImportRunning());
  // As on "plugin.closing", but before the thread may go on.
  plugin_->Close();
  EXPECT_FALSE(plugin_->ImportRunning());
  const Strings closed = LogLines();
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed.back().rfind("Failed update of lineup \"X\" (" + std::to_string(id) + ") : ", 0), 0u)
      << closed.back();
  host->Deliver();
  plugin_->CheckImports();
  EXPECT_EQ(LogLines(), closed);
  VARIANT_BOOL ok = VARIANT_TRUE;
  OleCheck(Lineup(id)->get_LastUpdateOK(&ok));
  EXPECT_EQ(ok, VARIANT_FALSE);
}

// The real module on the real clock, unloaded while its import may run.
TEST_F(ListingsImportTest, TheModuleUnloadedDuringAnImportLeavesNothingRunning) {
  Begin(UtcAt(2027, 1, 15, 12));
  UseGuide(MakeLineup("X", std::nullopt, true));
  ASSERT_TRUE(host->Load(kImportId)) << ::testing::PrintToString(host->MainLog());
  const size_t mark = Mark();
  host->AdvanceTimers(15 * kMinute * 1000);
  ExpectInOrder(Since(mark), {"Lineup requires an update", "Beginning lineup update"});
  host.reset();
  EXPECT_EQ(ImportThreads(), 0);
}

}  // namespace
