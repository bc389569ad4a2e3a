// The test program's listings files and searches, run as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/path_utils.h"
#include "platform/process/child_process.h"
#include "platform/registry/registry.h"
#include "tv/engine/testing/listings_fixture.h"

using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateFromUnix;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::files::kInstallKeyPath;

namespace {

// Runs the built tvengine program as a child process and judges it by its exit status, its
// standard output and the rows it leaves in SQLite files. Run starts one command and waits for it;
// the tests then compare the text or query the file with Sqlite3. That query helper works on the
// file named by the shared file_ member, so code that looks at another file swaps the member and
// puts it back. The last test starts children without waiting, kills them during a save and
// compares each file with its state before and after a whole save.
class TvEngineTest : public solvan::tv::testing::ListingsTest {
 protected:
  // Exit status and standard output of tvengine with the arguments.
  std::pair<int, std::string> Run(std::vector<std::string> args) {
    solvan::process::TChildOptions options;
    options.argv = std::move(args);
    // The program's path becomes argv[0], so callers pass the command and its arguments alone.
    options.argv.insert(options.argv.begin(), SOLVAN_TVENGINE);
    options.idle_priority = false;
    // Standard output alone is the answer; what goes to standard error stays the test's.
    options.output = solvan::process::TChildOutput::Files;
    options.output_file = folder_ + "run.out";
    // Calls within one test share run.out. Removing it first keeps an earlier command's text from
    // being taken for this one's answer.
    std::filesystem::remove(options.output_file);
    solvan::process::TChildProcess child(options);
    // The file is read after the child has ended, when its buffered output has been written out.
    child.Wait(-1);
    std::ifstream in(options.output_file);
    return {child.ExitCode(), std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
  }

  // Condenses a listings file into text that two files can be compared by: programme count, a sum
  // over the start times, the joined search titles, and the counts of details, people, programme
  // types and channels. Equal summaries mean equal values in these figures, not equal bytes.
  std::string Summary(const std::string& file) {
    // Sqlite3 has no file argument and reads file_, so the member is swapped for the query and
    // restored before returning.
    const std::string saved = file_;
    file_ = file;
    const std::string s = Sqlite3(
        "select count(*), sum(start_time % 9973), group_concat(search_title, '|') from programs;"
        "select count(*) from program_details; select count(*) from program_people; "
        "select count(distinct program_type) from programs; select count(*) from channel_list_channels");
    file_ = saved;
    return s;
  }
};

TEST_F(TvEngineTest, MakeListingsIsReproducible) {
  const std::string a = folder_ + "a/tv/listings.1.dat", b = folder_ + "b/tv/listings.1.dat";
  const auto made = Run({"make-listings", a, "--channels", "6", "--days", "2", "--seed", "7"});
  ASSERT_EQ(made.first, 0);
  // The command prints the number and a newline; stoi stops at the newline.
  const int programs = std::stoi(made.second);
  // Programmes of 30 to 120 minutes fill each channel's two days.
  EXPECT_GE(programs, 6 * 2 * 1440 / 120);
  // The bounds are 144 and 582. Six channels of two days hold 17280 minutes, which is 144
  // programmes of 120 minutes or 576 of 30; the added 6 leaves room for one more programme on each
  // channel.
  EXPECT_LE(programs, 6 * 2 * 1440 / 30 + 6);
  ASSERT_EQ(Run({"make-listings", b, "--channels", "6", "--days", "2", "--seed", "7"}).first, 0);
  EXPECT_EQ(Summary(a), Summary(b));
  // Channels and days are as before, so a differing summary comes from the seed alone.
  ASSERT_EQ(Run({"make-listings", folder_ + "c.dat", "--channels", "6", "--days", "2", "--seed", "8"}).first, 0);
  EXPECT_NE(Summary(a), Summary(folder_ + "c.dat"));
  // An option without its value is a usage error, status 2, found while the options are read and
  // before any listings are made.
  EXPECT_EQ(Run({"make-listings", folder_ + "d.dat", "--days"}).first, 2);
}

TEST_F(TvEngineTest, MakeXMLTVWritesTheSameGuideForTheSameOptions) {
  const auto make = [&](const std::string& name, const std::string& seed) {
    // The fixed start date matters: without it the guide begins today, and the text would depend
    // on the day the test runs.
    return Run({"make-xmltv", folder_ + name, "--channels", "3", "--days", "1", "--seed", seed, "--start", "2026-12-14",
                "--programmes", "30", "--no-stop", "4", "--langs", "en,de"});
  };
  const auto text_of = [&](const std::string& name) {
    std::ifstream in(folder_ + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each hit, so the loop ends when find reports npos,
    // and an empty text counts 0.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // The pair holds the exit status and the printed count. The 30 is the number for the whole file,
  // not for each of the 3 channels.
  ASSERT_EQ(make("a.xml", "4"), std::make_pair(0, std::string("30\n")));
  ASSERT_EQ(make("b.xml", "4"), std::make_pair(0, std::string("30\n")));
  ASSERT_EQ(make("c.xml", "5"), std::make_pair(0, std::string("30\n")));
  const std::string a = text_of("a.xml");
  EXPECT_EQ(a, text_of("b.xml"));
  EXPECT_NE(a, text_of("c.xml"));
  EXPECT_NE(a.find("<!DOCTYPE tv SYSTEM \"xmltv.dtd\">"), std::string::npos);
  EXPECT_EQ(count(a, "<programme "), 30u);
  // 30 / 4 gives 7 programmes without the attribute, which leaves 23 with it.
  EXPECT_EQ(count(a, " stop=\""), 30u - 7u) << "every fourth without a stop";
  // With "en,de" each programme carries a German title next to the English one, so the count
  // equals the number of programmes.
  EXPECT_EQ(count(a, "<title lang=\"de\">"), 30u);
  EXPECT_EQ(count(a, "<channel id="), 3u);
  // Channels, days and seed are required by this command, although the recipe has defaults for
  // them.
  EXPECT_EQ(Run({"make-xmltv", folder_ + "d.xml", "--channels", "3", "--days", "1"}).first, 2) << "no seed";
}

TEST_F(TvEngineTest, SearchesPrintOneLogLinePerProgramme) {
  // From here on Sqlite3 and the commands look at the same new file.
  file_ = folder_ + "e.dat";
  ASSERT_EQ(Run({"make-listings", file_, "--channels", "3", "--days", "1", "--seed", "3"}).first, 0);
  const std::string first_title = Sqlite3("select search_title from programs where id = 1");
  // The last letter is cut off, so the search has to find the programme by the beginning of its
  // title.
  const auto titled = Run({"search", file_, "title", first_title.substr(0, first_title.size() - 1)});
  ASSERT_EQ(titled.first, 0);
  // rfind with position 0 tests for a leading "(", which also fails when the search printed
  // nothing.
  EXPECT_EQ(titled.second.rfind("(", 0), 0u) << titled.second;
  EXPECT_NE(titled.second.find(" on "), std::string::npos);
  // No --start was given to make-listings, so this slice relies on the default first day of its
  // recipe covering 14 December 2026.
  const auto sliced = Run({"search", file_, "timeslice", "2026-12-14 10:00", "2026-12-14 10:01"});
  ASSERT_EQ(sliced.first, 0);
  EXPECT_EQ(std::count(sliced.second.begin(), sliced.second.end(), '\n'), 3);  // one per channel
  const auto custom = Run({"custom", file_, "\\include-past\\movies-only"});
  ASSERT_EQ(custom.first, 0);
  // Sqlite3 ends its answer with a newline, so one is added to the number of printed lines before
  // comparing.
  EXPECT_EQ(std::to_string(std::count(custom.second.begin(), custom.second.end(), '\n')) + "\n",
            Sqlite3("select count(*) from programs where program_type = 'MV'"));
  // "some" is not one of any, all or exact, which makes it a bad command line and not an empty
  // result.
  EXPECT_EQ(Run({"search", file_, "keywords", "some", "x"}).first, 2);
}

}  // namespace

namespace {

TEST_F(TvEngineTest, PutChannelAndPutProgramSaveOneRecordEach) {
  // The short name is given with blanks around it; the query at the end of the test expects it
  // stored as "ONE".
  EXPECT_EQ(Run({"put-channel", file_, "ExternalID=C1", "Number=4", "ShortName= ONE "}),
            std::make_pair(0, std::string("result 0\nid 1\nChannel stats : 1 added : 0 rejected : 0 updated : 0 "
                                          "failed\n")));
  const std::vector<std::string> program = {"put-program",          file_,           "ChannelExternalID=C1",
                                            "StartTime=2030-01-01 20:00", "EndTime=2030-01-01 21:00",
                                            "Title=The Simpsons",   "genre=Comedy",  "person=Ann Smith/Host"};
  EXPECT_EQ(Run(program), std::make_pair(0, std::string("result 0\nid 1\nProgram stats : 1 added : 0 skipped  : 0 "
                                                        "deleted : 0 updated : 0 failed\n")));
  // The same record a second time is counted as skipped and still reports the id of the stored
  // one.
  EXPECT_EQ(Run(program), std::make_pair(0, std::string("result 0\nid 1\nProgram stats : 0 added : 1 skipped  : 0 "
                                                        "deleted : 0 updated : 0 failed\n")));
  // A programme without a title is refused with result 4 and id 0, and the log line follows the
  // counters. The exit status stays 0, because the command reports a refused record in its text.
  EXPECT_EQ(Run({"put-program", file_, "ChannelExternalID=C1", "StartTime=2030-01-01 21:00",
                 "EndTime=2030-01-01 22:00"}),
            std::make_pair(0, std::string("result 4\nid 0\nProgram stats : 0 added : 0 skipped  : 0 deleted : 0 "
                                          "updated : 1 failed\n"
                                          "Program [(0) : \" : \" on 0 : 2030-01-01 21:00 - 2030-01-01 22:00] has no "
                                          "title\n")));
  // No external id was passed for the programme, so the expected one was supplied by the engine.
  // The sort title has the article moved behind the name. The people and roles tables hold one row
  // each, so joining them without a condition gives a single line.
  EXPECT_EQ(Sqlite3("select channel_id, short_name from channels; select external_id, sort_title from programs;"
                    "select name, role from people, roles"),
            "1|ONE\n37bf2bbd19123c1a70661c61030a78b0a388e112|Simpsons, The\nAnn Smith|Host\n");
}

TEST_F(TvEngineTest, SchedulesAreAddedListedRescheduledAndDeleted) {
  // An installation without a tuner configuration; dates as in the C locale.
  RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("data", folder_ + "data");
  // LC_ALL takes precedence over LANG and the other LC_ variables, so the weekday and date texts
  // expected below do not depend on the machine's settings.
  setenv("LC_ALL", "C.UTF-8", 1);
  // Programme 5 is the target of the reschedule step: the same hour and channel as the first
  // schedule, one day later.
  db_->ExecArgs("insert into programs ( id , channel_id , start_time , end_time , title , schedule_id ) values "
                "( 5 , 2 , ? , ? , 'Later' , 0 )",
                {DateTimeToPacked(DateFromParts(2026, 12, 21, 20, 0)), DateTimeToPacked(DateFromParts(2026, 12, 21, 21, 0))});
  const auto added = Run({"add", file_, "2026-12-20 20:00", "2026-12-20 21:00", "title=News", "channel=2", "tuners=1"});
  EXPECT_EQ(added.first, 0);
  // The description of code 0 is empty, so the first line is "0 " with its blank.
  EXPECT_EQ(added.second, "0 \n\"News\" : (1) : tuner 1 : pgm 0 : chnl 2 : rsid 0 : Sun 12/20 20:00 to Sun 12/20 21:00 : "
                          "hp 0 , 0 : sp 0 , 0\n");
  // 20:30 to 21:30 overlaps the stored 20:00 to 21:00, and the single tuner can hold one of them.
  const auto refused = Run({"add", file_, "2026-12-20 20:30", "2026-12-20 21:30", "title=Film", "tuners=1"});
  EXPECT_EQ(refused.first, 1);
  // The first three characters of the earlier answer are "0 " and the newline. What remains is the
  // stored schedule's log line, which is printed here as the conflicting one.
  EXPECT_EQ(refused.second, "8 There are 1 conflicting schedules\n" + added.second.substr(3));
  // Without a tuner configuration there are no tuners.
  EXPECT_EQ(Run({"add", file_, "2026-12-20 22:00", "2026-12-20 23:00"}).second, "3 Invalid tuner count = 0\n");

  // Rescheduling makes a new schedule with id 2 that keeps the title "News" and now names
  // programme 5.
  const auto moved = Run({"reschedule", file_, "1", "5", "2026-12-21 20:00", "2026-12-21 21:00", "tuners=1"});
  EXPECT_EQ(moved.first, 0);
  EXPECT_EQ(moved.second, "0 \n\"News\" : (2) : tuner 1 : pgm 5 : chnl 2 : rsid 0 : Mon 12/21 20:00 to Mon 12/21 21:00 : "
                          "hp 0 , 0 : sp 0 , 0\n");
  // The old schedule is found among the deleted ones; the ten characters compared end just before
  // its id.
  EXPECT_EQ(Run({"schedules", file_, "deleted"}).second.substr(0, 10), "\"News\" : (");
  EXPECT_EQ(Run({"delete", file_, "2", "me", "Canceled"}), std::make_pair(0, std::string("deleted\n")));
  EXPECT_EQ(Run({"schedules", file_}).second, "");
  // Deleted schedules stay in the table with their flag, who deleted them and why. The rescheduled
  // one is marked by the engine itself, the other with the words from the command line.
  EXPECT_EQ(Sqlite3("select schedule_id, deleted, deleted_by, reason from schedules order by 1"),
            "1|1|System|Re-scheduling\n2|1|me|Canceled\n");
  EXPECT_EQ(Sqlite3("select param_value from parameters where param_name = 'schedule-data-version'"), "5\n");
}

TEST_F(TvEngineTest, AKilledSaveLeavesTheFileBeforeOrAfterIt) {
  // Showings on one channel from tomorrow on, each over one stored schedule
  // that holds its tuner and one that yields: with two tuners a mode-2 save
  // deletes a one-off and adds a schedule for each.
  constexpr int kShowings = 500;
  // A DATE counts days, so floor drops the time of day and adding 1 gives the next midnight. All
  // showings then lie in the future.
  const DATE first = std::floor(DateFromUnix(std::time(nullptr))) + 1;
  db_->BeginTransaction();
  for (int i = 0; i < kShowings; ++i) {
    // 1/48 of a day is 30 minutes. The 500 showings follow each other without a gap and span 10
    // days and 10 hours.
    const DATE a = first + i / 48.0, b = first + (i + 1) / 48.0;
    db_->ExecArgs("insert into programs ( id , channel_id , external_id , start_time , end_time , title , "
                  "search_title , sort_title , schedule_id ) values ( ? , 3 , ? , ? , ? , 'Crash' , 'crash' , "
                  "'Crash' , 0 )",
                  {i + 1, "EP" + std::to_string(i), DateTimeToPacked(a), DateTimeToPacked(b)});
    // Each showing gets a schedule on tuner 1 that stays and one on tuner 2 marked
    // delete_on_conflict. They run from 5 minutes after its start to 5 minutes before its end, so
    // they clash with their own showing and not with its neighbours.
    for (int tuner : {1, 2})
      db_->ExecArgs("insert into schedules ( tuner_id , program_id , channel_id , rs_id , title , start_time , "
                    "end_time , hard_padding_before , hard_padding_after , soft_padding_before , soft_padding_after , "
                    "delete_on_conflict , wake_up , keep_until , status , deleted ) values ( ? , 0 , 9 , 0 , "
                    "'Stored' , ? , ? , 0 , 0 , 0 , 0 , ? , 1 , 0 , 'NEW' , 0 )",
                    {tuner, DateTimeToPacked(a + 5 / 1440.0), DateTimeToPacked(b - 5 / 1440.0), tuner == 2 ? 1 : 0});
  }
  db_->Commit();
  // Lets go of the test's connection before the file is copied. copy_file takes the main file
  // alone, not a "-wal" file beside it, and SQLite moves the log into the main file when the last
  // connection closes.
  db_ = nullptr;
  const std::string state_query =
      "select count(*) , sum( deleted ) from schedules; select count(*) from repeating_schedules; "
      "select param_value from parameters where param_name = 'schedule-data-version'";
  // The empty second element is the place of the file name, which run_on fills in.
  const std::vector<std::string> save = {"save-rs", "", "2", "type=search", "criteria=title crash", "title=Crash",
                                         "tuners=2"};
  auto run_on = [&](const std::string& file) {
    std::vector<std::string> args = save;
    args[1] = file;
    return args;
  };
  // A full dump followed by the counts, so two states are equal only when the stored contents
  // match as text.
  auto state_of = [&](const std::string& file) {
    const std::string saved = file_;
    file_ = file;
    const std::string s = Sqlite3(".dump") + Sqlite3(state_query);
    file_ = saved;
    return s;
  };
  // Taken from the original file, which no save touches: each child works on a copy.
  const std::string before = state_of(file_);

  // The save in a child with its output dropped. Killed children leak by
  // nature, and a small quarantine keeps the sanitizer's cost of the many
  // short-lived query results down; the save's memory use is checked by the
  // in-process tests.
  std::vector<std::string> child_env;
  // Drops the inherited ASAN_OPTIONS entry, so the child sees just the one built below.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) child_env.emplace_back(*e);
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Inherited options come first, joined with a colon: "a=1" becomes
  // "a=1:detect_leaks=0:quarantine_size_mb=4". An unset or empty variable adds no colon.
  child_env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                      "detect_leaks=0:quarantine_size_mb=4");
  // Starts the save and returns at once; the caller owns the child and has to wait for it or kill
  // it.
  auto spawn = [&](const std::string& file) {
    solvan::process::TChildOptions options;
    options.argv = run_on(file);
    options.argv.insert(options.argv.begin(), SOLVAN_TVENGINE);
    options.idle_priority = false;
    options.output = solvan::process::TChildOutput::Files;
    options.output_file = "/dev/null";
    options.environment = child_env;
    return std::make_unique<solvan::process::TChildProcess>(options);
  };
  // The save writes only inside its transaction, whose first pages go into
  // the file's write-ahead log: waits for them or the child's end (true when
  // it ended).
  using Clock = std::chrono::steady_clock;
  auto logging = [](const std::string& file) {
    std::error_code ec;
    // The error_code overload does not throw while the log does not exist yet; that case counts as
    // not writing.
    const auto size = std::filesystem::file_size(file + "-wal", ec);
    return !ec && size > 0;
  };
  auto wait_for_writes = [&](solvan::process::TChildProcess& child, const std::string& file) {
    // The log is looked at before the child, so a child that has begun to write is reported as
    // writing even if it ends right afterwards.
    while (!logging(file)) {
      if (child.Wait(0)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };

  // One whole run: how long its writes take.
  const std::string whole = folder_ + "whole/listings.1.dat";
  std::filesystem::create_directories(folder_ + "whole");
  std::filesystem::copy_file(file_, whole);
  const auto whole_run = spawn(whole);
  ASSERT_FALSE(wait_for_writes(*whole_run, whole)) << "the save wrote nothing";
  // Planning is left out of the measurement: the clock starts at the first logged page and stops
  // when the child has ended.
  const auto writes_start = Clock::now();
  whole_run->Wait(-1);
  const double writing = std::chrono::duration<double>(Clock::now() - writes_start).count();
  ASSERT_EQ(whole_run->ExitCode(), 0);
  const std::string after = state_of(whole);
  {
    const std::string saved = file_;
    file_ = whole;
    // Expected are 1500 schedules, the 1000 stored ones and 500 added, with 500 of them deleted,
    // one repeating schedule and a data version of 1001.
    EXPECT_EQ(Sqlite3(state_query), Format("%d|%d\n1\n%d\n", {3 * kShowings, kShowings, 2 * kShowings + 1}));
    file_ = saved;
  }

  // Each kill falls at a random moment in its own slice of the writing
  // time (measured from the first logged page), so every kill meets the
  // save with part of its writes done, and the last ones meet the commit.
  // The children run side by side: most of each run is the planning before
  // the writes.
  constexpr int kKills = 6;
  // The fixed seed repeats the fractions from run to run; the moments of the kills still vary with
  // the measured writing time.
  std::mt19937 random(20261215);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  struct TVictim {
    std::string file;
    std::unique_ptr<solvan::process::TChildProcess> child;
    double kill_after = 0;  // seconds after the first logged page
    // Empty until the child's log is first seen; kill_after is counted from this moment.
    std::optional<Clock::time_point> writing_since;
    bool done = false;
  };
  std::vector<TVictim> victims(kKills);
  for (int round = 0; round < kKills; ++round) {
    const std::string dir = folder_ + "kill" + std::to_string(round) + "/";
    std::filesystem::create_directories(dir);
    victims[round].file = dir + "listings.1.dat";
    std::filesystem::copy_file(file_, victims[round].file);
    // With a writing time of 0.6 seconds, round 0 falls between 0 and 0.11 seconds and round 5
    // between 0.55 and 0.66. The factor 1.1 lets the last slice reach past the measured end.
    victims[round].kill_after = (round + within(random)) / kKills * writing * 1.1;
  }
  for (TVictim& v : victims) v.child = spawn(v.file);
  for (size_t left = victims.size(); left > 0;) {
    for (TVictim& v : victims) {
      if (v.done) continue;
      // A child that finished before its moment came is simply done, and its file is then expected
      // to hold the complete save.
      if (v.child->Wait(0)) {
        v.done = true;
      } else if (!v.writing_since && logging(v.file)) {
        v.writing_since = Clock::now();
      } else if (v.writing_since &&
                 std::chrono::duration<double>(Clock::now() - *v.writing_since).count() >= v.kill_after) {
        // SIGKILL cannot be caught, so the child gets no chance to roll back or close the file.
        // The wait makes sure it is gone before its file is opened.
        kill(v.child->pid(), SIGKILL);
        v.child->Wait(-1);
        v.done = true;
      }
      // Finished victims are skipped at the top of the loop, so each one lowers the count once.
      if (v.done) --left;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int before_count = 0, after_count = 0;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE(round);
    const std::string& file = victims[round].file;
    {
      const std::string saved = file_;
      file_ = file;
      // Opening the file makes SQLite recover from the log the killed child left, in which
      // uncommitted pages are ignored.
      EXPECT_EQ(Sqlite3("pragma integrity_check"), "ok\n");
      file_ = saved;
    }
    const std::string state = state_of(file);
    // A save applied in part would match neither text.
    EXPECT_TRUE(state == before || state == after);
    (state == before ? before_count : after_count)++;
  }
  // The next save works on what a kill left.
  const auto next_save = spawn(victims[kKills / 2].file);
  next_save->Wait(-1);
  EXPECT_EQ(next_save->ExitCode(), 0);
  // Kills fall on both sides of the commit (a hint, not a rule, of where they fell).
  std::printf("killed before the commit %d times, after it %d times\n", before_count, after_count);
}

}  // namespace
