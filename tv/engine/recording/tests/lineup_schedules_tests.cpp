// The recording engine over a real listings file and the real message
// queue, with a fixture tuner service and a hand-driven clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iterator>

#include "host/runtime/system/system_services.h"
#include "tv/engine/recording/tests/engine_fixture.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::bus::kTabSeparator;
using solvan::system::SetInstalledPluginScanner;

namespace rectest {
namespace {

using ::testing::ElementsAre;

// 12:00 on 14 December 2026 in Berlin is when every test begins.
DATE Noon(int minutes, int seconds = 0) {
  // The sum is done in whole seconds and then divided by a floating 86400.0, because a DATE counts
  // days. Negative seconds are allowed: Noon(0, -30) is 11:59:30, and Noon(25 * 60 + 30, 30) lands
  // at 13:30:30 on the next day.
  return At(2026, 12, 14, 12, 0) + (minutes * 60 + seconds) / 86400.0;
}

// ---- Life cycle and the version poll ----------------------------------------------------------------

TEST_F(RecordingEngineTest, ALineupWithoutTunersHasAnEngineWithoutTimers) {
  // The tuners are taken away before Start, and a row is still planned for 12:01, so the empty
  // tuner log after 120 seconds shows that the missing tuners stopped the work and not a missing
  // schedule.
  UseTuners(0);
  PutRow(1, 1, Noon(1), Noon(30));
  Start();
  EXPECT_THAT(log_->lines, ElementsAre("BAD : Lineup \"Home\" does not have a tuner"));
  EXPECT_EQ(engine_->Timers.TimerCount(), 0u);
  Pass(120);
  EXPECT_TRUE(tuner_->seen.empty());
}

// Without its parameter row the version reads as -1, which counts as a failed check and makes the
// engine re-open the listings database.
TEST_F(RecordingEngineTest, AFirstFailedCheckIsRetriedAtTheNextPoll) {
  db_->Exec("delete from parameters where param_name = 'schedule-data-version'");
  PutRow(1, 1, Noon(10), Noon(30));
  Start();
  EXPECT_THAT(log_->lines,
              ElementsAre("STARTUP : Starting scheduler for lineup \"Home\" with 2 tuner(s)",
                          "BAD : Failed to check schedule version for lineup \"Home\" : New data version is -1",
                          "WARN : Re-opening listings DB", "WARN : Listings DB re-opened"));
  // The poll timer has to survive the failed check, since it is what brings about the retry.
  EXPECT_EQ(Due("check-version").size(), 1u);
  // Deleting first means the insert leaves exactly one version row, whatever the re-open did to
  // the table.
  db_->Exec("delete from parameters where param_name = 'schedule-data-version'");
  db_->Exec("insert into parameters ( param_name , param_value ) values ( 'schedule-data-version' , '7' )");
  Pass(3);
  // One load in total: the failed check at the start must not have loaded anything.
  EXPECT_EQ(LinesStarting("LOAD : ").size(), 1u);
  EXPECT_EQ(LinesStarting("WAIT : ").size(), 1u);
}

// Follows a database that cannot be re-opened for two polls and then comes back. Each failed poll
// logs two BAD lines, one for the version check and one for the re-open, and the poll timer keeps
// running throughout.
TEST_F(RecordingEngineTest, AFailedReopenIsRetriedAtTheNextPoll) {
  PutRow(1, 1, Noon(60), Noon(90));
  Start();
  log_->lines.clear();
  db_->Exec("delete from parameters where param_name = 'schedule-data-version'");
  // A directory is put in the place of the file, so the path exists but cannot be opened as a
  // database. Merely moving the file away could let an open create a new, empty one.
  std::filesystem::rename(file_, file_ + ".away");
  std::filesystem::create_directory(file_);
  Pass(3);
  Pass(3);
  const std::vector<std::string> bad = LinesStarting("BAD : ");
  // Two polls with two lines each. The second check fails for another reason than the first: the
  // failed re-open left the engine without a scheduler, so there is no version to read at all.
  ASSERT_EQ(bad.size(), 4u);
  EXPECT_EQ(bad[0], "BAD : Failed to check schedule version for lineup \"Home\" : New data version is -1");
  // rfind with position 0 is a prefix test, as the tail holds the error text of the failed open,
  // which is not fixed here.
  EXPECT_EQ(bad[1].rfind("BAD : Failed to re-open listings DB for lineup \"Home\" : ", 0), 0u) << bad[1];
  EXPECT_EQ(bad[2], "BAD : Failed to check schedule version for lineup \"Home\" : Scheduler is nil");
  EXPECT_TRUE(LinesStarting("WARN : Listings DB re-opened").empty());

  // The directory must go before the rename, because a file cannot be renamed over a directory.
  std::filesystem::remove(file_);
  std::filesystem::rename(file_ + ".away", file_);
  db_->Exec("insert into parameters ( param_name , param_value ) values ( 'schedule-data-version' , '9' )");
  // This poll still starts without a scheduler, so its gain is the re-open; the load is only
  // asserted after one more poll.
  Pass(3);
  EXPECT_EQ(LinesStarting("WARN : Listings DB re-opened").size(), 1u);
  Pass(3);
  EXPECT_EQ(LinesStarting("LOAD : ").size(), 1u);
  // After the recovery the start is armed for its original time, so the outage has not shifted or
  // lost the schedule.
  EXPECT_EQ(Due("start-recording"), std::vector<int64_t>{UnixOf(Noon(60))});
}

TEST_F(RecordingEngineTest, AnUnchangedVersionReloadsNothing) {
  PutRow(1, 1, Noon(60), Noon(90));
  Start();
  // Comparing only the count is enough, since the log is not cleared in between and a reload would
  // add at least its LOAD line.
  const size_t lines = log_->lines.size();
  Pass(30);
  EXPECT_EQ(log_->lines.size(), lines);
  BumpVersion();
  Pass(3);
  // Two loads: the one made by Start and the one caused by the new version.
  EXPECT_EQ(LinesStarting("LOAD : ").size(), 2u);
}

// ---- The reload -------------------------------------------------------------------------------------

TEST_F(RecordingEngineTest, SoftPaddingFitsTheGapsBetweenSchedules) {
  // Padding yields to the neighbouring schedule on the same tuner. With a gap of 0 minutes neither
  // side moves. With 10 minutes there are 600 seconds to share while 400 + 400 are wanted: the
  // earlier schedule keeps its 400 after the end, and the later one gets the remaining 200 before
  // its start.
  struct Case {
    int gap_minutes, after_first, before_second;
    int first_end_shift, second_start_shift;  // seconds the engine moves them by
  } cases[] = {{0, 120, 60, 0, 0}, {10, 400, 400, 400, -200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap_minutes);
    db_->Exec("delete from schedules");
    PutRow(1, 1, Noon(60), Noon(90), 0, c.after_first);
    PutRow(2, 1, Noon(90 + c.gap_minutes), Noon(120), c.before_second, 0);
    BumpVersion();
    // The first case starts the engine on the rows just written; later cases reuse it and wait for
    // the poll to notice the new version.
    if (!engine_) {
      Start();
    } else {
      Pass(3);
    }
    DATE end1 = 0, start2 = 0;
    OleCheck(engine_->FindSchedule(1)->get_EndTime(&end1));
    OleCheck(engine_->FindSchedule(2)->get_StartTime(&start2));
    // The schedules held by the engine are read, not the database rows, because the padding is
    // applied to the engine's copies. Both differences are in seconds, with a minus for an earlier
    // start.
    EXPECT_EQ(UnixOf(end1, TReadingEdge::Closing) - UnixOf(Noon(90)), c.first_end_shift);
    EXPECT_EQ(UnixOf(start2) - UnixOf(Noon(90 + c.gap_minutes)), c.second_start_shift);
  }
}

TEST_F(RecordingEngineTest, TheFirstScheduleNeverStartsBeforeNow) {
  // 900 seconds of padding would move the 12:10 start back to 11:55, before the clock. It is cut
  // to 12:00 instead, so the recording runs from 12:00 to 12:40, which gives the 40 minutes below.
  PutRow(1, 1, Noon(10), Noon(40), 900, 0);
  Start();
  // No time needs to pass, because the start is already due at the present instant.
  Pass(0);
  ASSERT_EQ(Seen("tv-tuner.start-recording").size(), 1u);
  EXPECT_EQ(Seen("tv-tuner.start-recording")[0].Text("duration-minutes"), "40");
  EXPECT_EQ(Row(1), "STARTED");
}

TEST_F(RecordingEngineTest, WarningsAndWakeUpsDependOnHowFarTheStartIs) {
  // The warning is due 300 seconds before the start and the wake-up call 30 seconds before it: for
  // 7200 these are 6900 and 7170. A start 20 or 180 seconds away has passed its warning time and
  // is warned of at once, but one only 10 seconds away is not warned of. A wake-up call also needs
  // the row's wake flag, and at 20 seconds its time is already gone.
  struct Case {
    int start_seconds;
    bool wake;
    int warn_at;     // seconds from now; -1: none
    int wakeup_at;   // -1: none
  } cases[] = {{10, true, -1, -1}, {20, true, 0, -1}, {180, false, 0, -1}, {7200, true, 6900, 7170}};
  tuner_->start = TStartAnswer::Silent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_seconds);
    db_->Exec("delete from schedules");
    PutRow(1, 1, Noon(0, c.start_seconds), Noon(0, c.start_seconds + 1800), 0, 0, c.wake);
    BumpVersion();
    if (!engine_) {
      Start();
    } else {
      Settle();
    }
    // The check is called directly instead of waiting for the poll, since 3 seconds of waiting
    // would eat into the 10 and 20 second cases and shift the expected due times.
    engine_->CheckVersion();
    const int64_t now = clock_now();
    std::vector<int64_t> warn = Due("warn-recording"), wakeup = Due("wakeup-call");
    EXPECT_EQ(warn, c.warn_at < 0 ? std::vector<int64_t>{} : std::vector<int64_t>{now + c.warn_at});
    EXPECT_EQ(wakeup, c.wakeup_at < 0 ? std::vector<int64_t>{} : std::vector<int64_t>{now + c.wakeup_at});
    // Timers are found here by probing ids, so a timer with an id of 200 or more would escape this
    // check.
    for (int32_t id = 1; id < 200; ++id) {
      const TTimerInfo* t = engine_->Timers.FindTimer(id);
      if (t && (t->Subject == "start-recording" || t->Subject == "stop-recording")) {
        // The wake flag of the row is carried over to both the start and the stop timer, not just
        // to the wake-up call.
        EXPECT_EQ(t->Wake, c.wake);
      }
    }
  }
}

// Walks the published status through WAITING, RECORDING and NOTHING. The next recording time has
// three kinds of value: a packed date and time while something is waiting, -1 while a recording
// runs, and 0 when nothing is planned.
TEST_F(RecordingEngineTest, PublishedStatesAndTheNextRecordingTime) {
  tuner_->stop = TStopAnswer::Silent;
  PutRow(1, 1, Noon(1), Noon(60));
  PutRow(2, 2, Noon(30), Noon(90));
  Start();
  // Picks out the publications for one tuner in the order they were sent, so back() is its latest
  // state.
  auto feeds = [&](const std::string& tuner) {
    std::vector<TSeen> out;
    for (const TSeen& s : Seen("datafeed.publish"))
      if (s.Text("data-subject") == tuner) out.push_back(s);
    return out;
  };
  ASSERT_EQ(feeds("tv.recording-status.tuner-1").size(), 1u);
  EXPECT_EQ(feeds("tv.recording-status.tuner-1")[0].Text("status"), "WAITING");
  EXPECT_EQ(feeds("tv.recording-status.tuner-1")[0].Text("tag:channel"), "BBC1");
  // The earliest start over the tuners counts: 12:01 on tuner 1, not 12:30 on tuner 2.
  EXPECT_EQ(engine_->NextRecordingTime, DateTimeToPacked(Noon(1)));

  Pass(61);  // tuner 1 starts; the reload that follows sees it recording
  BumpVersion();
  Pass(3);
  EXPECT_EQ(feeds("tv.recording-status.tuner-1").back().Text("status"), "RECORDING");
  // A running recording takes precedence, even though tuner 2 still has a schedule waiting for
  // 12:30.
  EXPECT_EQ(engine_->NextRecordingTime, -1);
  const std::vector<TSeen> told = Seen("tv-scheduler.event.time-of-next-recording-updated", manager_);
  // Fails here with a clear message, because back() on an empty vector is undefined.
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back().Text("time-of-next-recording"), "-1");

  db_->Exec("delete from schedules");
  BumpVersion();
  Pass(3);
  // Tuner 2 never recorded, so it goes straight from waiting to idle when the rows are gone.
  const TSeen idle = feeds("tv.recording-status.tuner-2").back();
  EXPECT_EQ(idle.Text("status"), "NOTHING");
  EXPECT_EQ(idle.Text("caption"), "Nothing to record");
  // The exact count shows that an idle publication carries status and caption but no "tag:" values
  // left over from the earlier schedule.
  int32_t values = 0;
  OleCheck(idle.values->get_Count(&values));
  EXPECT_EQ(values, 3);  // and "data-subject"
  EXPECT_EQ(engine_->NextRecordingTime, 0);
}

TEST_F(RecordingEngineTest, ALongScheduleWrapsOnlyItsDurationText) {
  tuner_->start = TStartAnswer::Silent;
  // From 12:00:30 to 13:30:30 the next day is 25 hours 30 minutes. The text form is a time of day
  // and wraps at 24 hours to 01:30:00, whereas the numbers keep the whole length: 25.5 * 3600 =
  // 91800 seconds, or 1530 minutes.
  PutRow(1, 1, Noon(0, 30), Noon(25 * 60 + 30, 30));
  Start();
  Pass(30);
  ASSERT_EQ(Seen("tv-tuner.start-recording").size(), 1u);
  const TSeen start = Seen("tv-tuner.start-recording")[0];
  EXPECT_EQ(start.Text("duration-text"), "01:30:00");
  EXPECT_EQ(start.Text("duration"), "91800");
  EXPECT_EQ(start.Text("duration-minutes"), "1530");
  EXPECT_EQ(start.list_items, 1);
}

// ---- The road of a recording ------------------------------------------------------------------------

TEST_F(RecordingEngineTest, ARecordingGoesFromNewToFinished) {
  PutProgram(50, Noon(5), Noon(35), "News", "key-news-50");
  // The last argument ties the row to programme 50, which is where the subtitle and the equality
  // key seen in the request come from.
  PutRow(1, 1, Noon(5), Noon(35), 0, 0, false, 50);
  PutRow(2, 1, Noon(40), Noon(50));
  db_->Exec("insert into schedule_data ( schedule_id , prop_name , prop_value ) values ( 1 , 'who' , 'me' )");
  Start();
  EXPECT_EQ(Row(1), "NEW");
  // Only the tuner's next schedule is armed. Row 2 on the same tuner gets its timers once row 1 is
  // done.
  EXPECT_EQ(Due("start-recording"), std::vector<int64_t>{UnixOf(Noon(5))});
  EXPECT_EQ(Due("stop-recording"), std::vector<int64_t>{UnixOf(Noon(35), TReadingEdge::Closing)});

  PassTo(Noon(5));
  ASSERT_EQ(Seen("tv-tuner.start-recording").size(), 1u);
  const TSeen request = Seen("tv-tuner.start-recording")[0];
  EXPECT_EQ(request.list_items, 1);
  // The name is built from title, subtitle, channel and the start in the English format, with
  // separators turned into underscores: 12:05 PM becomes 12_05_PM.
  EXPECT_EQ(request.Text("program-filename"), "News_Late_BBC1_1_12_14_2026_12_05_PM");
  EXPECT_EQ(request.Text("channel-frequency"), "610000");
  EXPECT_EQ(request.Text("tag:equality-key"), "key-news-50");
  EXPECT_EQ(Row(1), "STARTED");
  ASSERT_TRUE(engine_->Tuners[0].Current);
  // The tuner's Current answers before the copy in its list.
  EXPECT_EQ(engine_->FindSchedule(1).get(), engine_->Tuners[0].Current.get());
  EXPECT_EQ(engine_->NextRecordingTime, -1);
  // The usage event of a started listed programme.
  std::ifstream usage(folder_ + "inst/inst.dat");
  std::string usage_text((std::istreambuf_iterator<char>(usage)), std::istreambuf_iterator<char>());
  // Only fragments are looked for, so the test does not depend on the layout of the usage record.
  EXPECT_NE(usage_text.find("rtv"), std::string::npos) << usage_text;
  EXPECT_NE(usage_text.find("bbc1.example"), std::string::npos) << usage_text;
  EXPECT_NE(usage_text.find("key-news-50"), std::string::npos) << usage_text;

  // The closing edge is used to match how the stop timer was computed above; in December both
  // edges give the same instant.
  PassTo(Noon(35), TReadingEdge::Closing);
  // A finished schedule is not removed from the table but marked as deleted, with who did it and
  // why.
  EXPECT_EQ(Row(1, "status , deleted , deleted_by , reason"), "FINISHED|1|System|Finished");
  // The equality key is kept in a table of its own, so it outlasts the schedule.
  EXPECT_EQ(Sqlite3("select equality_key from recorded_programs"), "key-news-50\n");
  const std::vector<TSeen> finished = Seen("tv-scheduler.event.recording-finished");
  ASSERT_EQ(finished.size(), 1u);
  // The event carries the full path of the finished file, unlike the start request, which holds
  // the bare name.
  EXPECT_EQ(finished[0].Text("program-filename"), folder_ + "rec/News_Late_BBC1_1_12_14_2026_12_05_PM.dvr-ms");
  EXPECT_EQ(finished[0].Text("tag:title"), "News");
  EXPECT_FALSE(engine_->Tuners[0].Current);
  // Clearing the tuner's current schedule is followed by arming the next one, at 12:40.
  EXPECT_EQ(Due("start-recording"), std::vector<int64_t>{UnixOf(Noon(40))});
  // Exactly once each: a second line would mean the current schedule was set or cleared twice in
  // one recording.
  for (const char* line : {"SET : Set current schedule for tuner 1", "CLEAR : Cleared current schedule for tuner 1"})
    EXPECT_EQ(std::count(log_->lines.begin(), log_->lines.end(), line), 1) << line;
}

TEST_F(RecordingEngineTest, AFailedStartDeletesTheScheduleAndArmsTheNext) {
  tuner_->start = TStartAnswer::StartFailed;
  PutRow(1, 1, Noon(1), Noon(10));
  PutRow(2, 1, Noon(20), Noon(30));
  Start();
  Pass(60);
  // The tuner gives no reason here, so the engine fills in its own text after the colon. A reason
  // sent by the tuner takes that place.
  EXPECT_EQ(Row(1, "status , deleted , deleted_by , reason"),
            "START-FAILED|1|System|There was a problem starting the recording : The tuner did not specify a reason");
  // A failed start must not block the tuner: the 12:20 schedule is armed right away.
  EXPECT_EQ(Due("start-recording"), std::vector<int64_t>{UnixOf(Noon(20))});
  EXPECT_EQ(LinesStarting("START FAILED : Recording start failed : schedule was deleted").size(), 1u);
}

TEST_F(RecordingEngineTest, AScheduleThatEndedUnrecordedIsMissedAtOnce) {
  // The row ended at 11:59:30, only 30 seconds before the engine starts. It was never recorded, so
  // it gets none of the minute of grace that a recording gets after its end.
  PutRow(1, 1, Noon(-30), Noon(0, -30));
  PutRow(2, 1, Noon(10), Noon(20));
  Start();
  Pass(0);
  EXPECT_EQ(Row(1, "deleted , reason"), "1|Missed");
  EXPECT_TRUE(Seen("tv-tuner.start-recording").empty());
  EXPECT_EQ(Due("start-recording"), std::vector<int64_t>{UnixOf(Noon(10))});
}

TEST_F(RecordingEngineTest, ARecordingKeepsAMinuteOfGraceAfterItsEnd) {
  // The tuner does not answer the stop, so no finish arrives and the schedule stays current past
  // its end.
  tuner_->stop = TStopAnswer::Silent;
  PutRow(1, 1, Noon(1), Noon(10));
  Start();
  PassTo(Noon(10), TReadingEdge::Closing);
  EXPECT_EQ(Row(1), "STOP-REQUESTED");
  // 27 seconds plus the 3 for the poll make 30 after the end, inside the minute. The second round
  // adds 33 and reaches 63, outside it, and only then is the schedule given up as missed.
  Pass(27);
  BumpVersion();
  Pass(3);  // 30 seconds after the end
  EXPECT_EQ(Row(1, "deleted"), "0");
  EXPECT_EQ(LinesStarting("STATUS : Should be recording : ").size(), 1u);
  Pass(30);
  BumpVersion();
  Pass(3);
  EXPECT_EQ(Row(1, "deleted , reason"), "1|Missed");
  // The deletion made by the engine itself also goes through the check for a deleted current
  // schedule, which sends the last stop and frees the tuner.
  EXPECT_EQ(LinesStarting("DELETED : Current schedule has been deleted : ").size(), 1u);
  // At its end, again from the reload that re-armed its passed end, and for the deletion.
  EXPECT_EQ(Seen("tv-tuner.stop-recording").size(), 3u);
  EXPECT_FALSE(engine_->Tuners[0].Current);
}

TEST_F(RecordingEngineTest, ARecordingMovedToAnotherTunerStopsOnTheOldOne) {
  PutRow(1, 1, Noon(1), Noon(30));
  Start();
  Pass(60);
  ASSERT_EQ(Row(1), "STARTED");
  // The move is made straight in the table, so the engine learns of it only through the version
  // bump, while tuner 1 is still recording.
  db_->Exec("update schedules set tuner_id = 2 where schedule_id = 1");
  BumpVersion();
  Pass(3);
  EXPECT_EQ(LinesStarting("MOVED : Current schedule has moved to tuner 2 : ").size(), 1u);
  const std::vector<TSeen> stops = Seen("tv-tuner.stop-recording");
  // Exactly one stop, and it goes to tuner 1, although the row already names tuner 2.
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].Text("tuner-id"), "1");
  // The old tuner's finish leaves the schedule to the new one.
  EXPECT_EQ(LinesStarting("FINISHED : Recording finished on tuner 1, which no longer records it : ").size(), 1u);
  const std::vector<TSeen> starts = Seen("tv-tuner.start-recording");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].Text("tuner-id"), "2");
  // The finish reported by tuner 1 must not mark the row as FINISHED, or the recording now running
  // on tuner 2 would lose its schedule.
  EXPECT_EQ(Row(1, "status , deleted"), "STARTED|0");
  EXPECT_FALSE(engine_->Tuners[0].Current);
  EXPECT_TRUE(engine_->Tuners[1].Current);
}

TEST_F(RecordingEngineTest, AFinishClearsOnlyItsOwnTunersCurrent) {
  // Both recordings start at 12:01, so two tuners hold a current schedule at once and a finish has
  // to be matched to the right one.
  PutRow(1, 1, Noon(1), Noon(30));
  PutRow(2, 2, Noon(1), Noon(10));
  Start();
  Pass(60);
  ASSERT_TRUE(engine_->Tuners[0].Current && engine_->Tuners[1].Current);
  PassTo(Noon(10), TReadingEdge::Closing);
  EXPECT_EQ(Row(2, "status , deleted"), "FINISHED|1");
  EXPECT_TRUE(engine_->Tuners[0].Current);
  EXPECT_FALSE(engine_->Tuners[1].Current);
}

TEST_F(RecordingEngineTest, OnlyTheTunerServiceMayNotify) {
  PutRow(1, 1, Noon(60), Noon(90));
  Start();
  // Two senders are refused for different reasons: the first has a description of its own with
  // another identity, the second bears the tuner service's name but has no description.
  auto* intruder = new TFixtureTuner("Intruder", folder_ + "rec/");
  Describe(*intruder, "{1D0E5B0C-0000-4000-8000-000000000001}");
  queue_->AddPlugin(intruder);
  auto* screen = new TFixtureTuner("TV Tuner Service", folder_ + "rec/");  // the name, without the record
  queue_->AddPlugin(screen);
  // The messages name a real schedule and lineup, so nothing but the sender can be the ground for
  // the refusal.
  for (TFixtureTuner* sender : {intruder, screen}) {
    ComPtr<ISolvanMessage> forged;
    OleCheck(sender->GetSystem()->NewMessage("tv-scheduler.notify.recording-finished", forged.put()));
    OleCheck(forged->put_Values(Variant("schedule-id"), Variant(int32_t{1})));
    OleCheck(forged->put_Values(Variant("lineup-id"), Variant(int32_t{1})));
    OleCheck(forged->put_Values(Variant("program-filename"), Variant("/home/user/important.txt")));
    OleCheck(forged->SendTo(static_cast<int32_t>(manager_->Handle())));
  }
  Settle();
  EXPECT_EQ(LinesStarting("BAD : Recording finished : notification for schedule 1 from ").size(), 2u);
  // The refused notifications leave the row untouched, and no finished event is passed on with the
  // file name they carried.
  EXPECT_EQ(Row(1, "status , deleted"), "NEW|0");
  EXPECT_TRUE(Seen("tv-scheduler.event.recording-finished").empty());

  // The real tuner service sends this one, so it gets past the sender check and is refused for its
  // unknown schedule id instead.
  ComPtr<ISolvanMessage> unknown;
  OleCheck(tuner_->GetSystem()->NewMessage("tv-scheduler.notify.recording-started", unknown.put()));
  OleCheck(unknown->put_Values(Variant("schedule-id"), Variant(int32_t{99})));
  OleCheck(unknown->SendTo(static_cast<int32_t>(manager_->Handle())));
  Settle();
  EXPECT_EQ(LinesStarting("BAD : Recording started : schedule 99 was not found").size(), 1u);
}

TEST_F(RecordingEngineTest, TheTunerServiceMayNotifyFromTheOtherInstance) {
  PutRow(1, 1, Noon(60), Noon(90));
  Start();
  // The other instance names its records after their descriptions.
  SetInstalledPluginScanner([this](const std::string& type) {
    std::vector<ComPtr<IPlugindescription>> found;
    if (type == "general") found.push_back(tuner_->Description);
    return found;
  });
  // The stranger goes first, while the schedule still exists. The accepted message deletes the
  // schedule, so in the other order the stranger would meet a different refusal.
  for (const char* name : {"Intruder@127.0.0.1", "TV Tuner Service"}) {
    ComPtr<ISolvanMessage> m = TSolvanMessage::New(nullptr, false, "tv-scheduler.notify.recording-start-failed", name, 77);
    OleCheck(m->put_Values(Variant("schedule-id"), Variant(int32_t{1})));
    OleCheck(m->put_Values(Variant("lineup-id"), Variant(int32_t{1})));
    OleCheck(m->put_Values(Variant("reason"), Variant("No signal")));
    OleCheck(m->put_TargetHandle(static_cast<int32_t>(manager_->Handle())));
    // The message goes through its text form and the receiving end of the queue, as one from
    // another process would. The extra byte in the size is the terminating zero.
    const std::string text = MessageToText(m.get(), kTabSeparator);
    queue_->ReceiveIPC(5, 1, reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
    Settle();
  }
  SetInstalledPluginScanner(nullptr);
  EXPECT_EQ(LinesStarting("BAD : Recording start failed : notification for schedule 1 from \"Intruder@127.0.0.1\"").size(),
            1u);
  EXPECT_EQ(Row(1, "status , deleted , reason"), "START-FAILED|1|There was a problem starting the recording : No signal");
}

// ---- Clock changes ----------------------------------------------------------------------------------

class RecordingClockTest : public RecordingEngineTest {
 protected:
  // Saves a rule through the lineup's scheduler; its schedules are planned.
  void SaveRule(TV_RS_TYPE type, const char* frequency, DATE start, DATE end, const char* search = "") {
    ComPtr<ITVRepeatingSchedule> rule;
    OleCheck(scheduler_->CreateRepeatingSchedule(rule.put()));
    OleCheck(rule->put_RSType(type));
    OleCheck(rule->put_Title("Series"));
    OleCheck(rule->put_ChannelID(4));
    OleCheck(rule->put_Frequency(frequency));
    OleCheck(rule->put_StartTime(start));
    OleCheck(rule->put_EndTime(end));
    // Time rules pass no search text, and for them the property is not touched at all.
    if (*search) OleCheck(rule->put_SearchCriteria(search));
    ComPtr<ITVRepeatingScheduleResult> result;
    OleCheck(rule->Save(TV_RS_SAVE_MODE_HIGH_PRIORITY_SAVE, nullptr, result.put()));
    TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_OK;
    OleCheck(result->get_Code(&code));
    std::string why;
    OleCheck(result->get_Description(&why));
    // A failed ASSERT in a helper leaves only the helper; the test goes on and then fails at its
    // own expectations.
    ASSERT_EQ(code, TV_ADD_SCHEDULE_OK) << why;
  }
  // The start and stop due times of tuner 1's next schedule, as UTC texts.
  std::string Armed() {
    const std::vector<int64_t> start = Due("start-recording"), stop = Due("stop-recording");
    // Anything but one start and one stop gives a text that matches no expected value, so the
    // comparison fails readably instead of indexing an empty vector.
    if (start.size() != 1 || stop.size() != 1) return "not armed";
    return Utc(start[0]) + " " + Utc(stop[0]);
  }
  // Tuner 1's next schedule goes; the engine arms the one after.
  void DropFirst() {
    // Marks the earliest live row as deleted instead of removing it. The subselect takes the first
    // by start time over the whole table, which works because these tests plan for a single tuner.
    db_->Exec("update schedules set deleted = 1 where schedule_id = ( select schedule_id from schedules where "
              "deleted = 0 order by start_time limit 1 )");
    BumpVersion();
    engine_->CheckVersion();
  }
  void Clear() {
    // Rules are cleared along with their schedules, as a rule left over from an earlier case could
    // plan rows in the next one.
    db_->Exec("delete from schedules");
    db_->Exec("delete from repeating_schedules");
  }
  static std::string Utc(int64_t unix_seconds) {
    const time_t t = static_cast<time_t>(unix_seconds);
    // The result is in UTC whatever zone the test has set, and the day is included because an
    // instant may fall on the day before the local date.
    std::tm u{};
    gmtime_r(&t, &u);
    char text[32];
    std::strftime(text, sizeof text, "%d %H:%M", &u);
    return text;
  }
};

TEST_F(RecordingClockTest, TimersFallDueAtTheRightInstants) {
  // Each zone is tried on the day its clocks go forward and on the day they go back. Berlin has no
  // 02:30 on 29 March, so the start falls due at the change, 01:00 UTC. On 25 October 02:15 to
  // 02:45 occurs twice: the start takes the first pass, 00:15 UTC, and the stop the second, 01:45
  // UTC. Lord Howe shifts by half an hour, so its readings are closer to the change.
  struct Zone {
    const char* tz;
    DATE sun_day;
    int sun_h1, sun_m1, sun_h2, sun_m2;
    const char* sun_due;
    DATE weekend_day;
    int we_h1, we_m1, we_h2, we_m2;
    const char* weekend_due;
  } zones[] = {
      {"Europe/Berlin", At(2026, 3, 29), 2, 30, 3, 30, "29 01:00 29 01:30", At(2026, 10, 25), 2, 15, 2, 45,
       "25 00:15 25 01:45"},
      {"America/New_York", At(2026, 3, 8), 2, 30, 3, 30, "08 07:00 08 07:30", At(2026, 11, 1), 1, 15, 1, 45,
       "01 05:15 01 06:45"},
      {"America/St_Johns", At(2026, 3, 8), 2, 30, 3, 30, "08 05:30 08 06:00", At(2026, 11, 1), 1, 15, 1, 45,
       "01 03:45 01 05:15"},
      {"Australia/Adelaide", At(2026, 10, 4), 2, 30, 3, 30, "03 16:30 03 17:00", At(2026, 4, 5), 2, 15, 2, 45,
       "04 15:45 04 17:15"},
      {"Australia/Lord_Howe", At(2026, 10, 4), 2, 15, 3, 15, "03 15:30 03 16:15", At(2026, 4, 5), 1, 40, 1, 50,
       "04 14:40 04 15:20"},
  };
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.tz);
    // The zone must be in force before any UnixOf or planning below, since both read local times.
    solvan::tv::testing::ZoneScope zone(z.tz);
    Clear();
    // Noon on the day before the change. For the week-end rule this is a Saturday whose early
    // showing has passed, so the next one is the Sunday of the change.
    StartAt(UnixOf(z.sun_day - 1 + 0.5));
    // Only the time of day counts in the rule; the date in 2000 does not show up in the due times.
    SaveRule(TV_RS_TYPE_TIME, "sun", At(2000, 1, 1, z.sun_h1, z.sun_m1), At(2000, 1, 1, z.sun_h2, z.sun_m2));
    engine_->CheckVersion();
    EXPECT_EQ(Armed(), z.sun_due);
    Clear();
    StartAt(UnixOf(z.weekend_day - 1 + 0.5));
    SaveRule(TV_RS_TYPE_TIME, "week-end", At(2000, 1, 1, z.we_h1, z.we_m1), At(2000, 1, 1, z.we_h2, z.we_m2));
    engine_->CheckVersion();
    EXPECT_EQ(Armed(), z.weekend_due);
  }
}

TEST_F(RecordingClockTest, DailyRulesKeepTheirLocalTimeAcrossAChange) {
  // The local time stays 20:00 to 21:00 while the UTC instant moves: in Berlin from 19:00 to
  // 18:00, on Lord Howe by only half an hour, from 09:30 to 09:00. The week-day cases begin on a
  // Friday and continue on Monday, with the change in between.
  struct Case {
    const char* tz;
    const char* frequency;
    DATE first_day;
    std::vector<const char*> due;  // each day's start and stop, in UTC
  } cases[] = {
      {"Europe/Berlin", "every-day", At(2026, 3, 28), {"28 19:00 28 20:00", "29 18:00 29 19:00"}},
      {"Australia/Lord_Howe", "every-day", At(2026, 10, 3), {"03 09:30 03 10:30", "04 09:00 04 10:00"}},
      {"Europe/Berlin", "week-day", At(2026, 3, 27), {"27 19:00 27 20:00", "30 18:00 30 19:00"}},
      {"Australia/Lord_Howe", "week-day", At(2026, 10, 2), {"02 09:30 02 10:30", "05 09:00 05 10:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.frequency);
    solvan::tv::testing::ZoneScope zone(c.tz);
    Clear();
    StartAt(UnixOf(c.first_day + 0.5));
    SaveRule(TV_RS_TYPE_TIME, c.frequency, At(2000, 1, 1, 20, 0), At(2000, 1, 1, 21, 0));
    engine_->CheckVersion();
    for (size_t i = 0; i < c.due.size(); ++i) {
      EXPECT_EQ(Armed(), c.due[i]) << i;
      // The next day is reached by dropping the schedule, not by moving the clock, so the planning
      // made before the change is what gets tested.
      DropFirst();
    }
  }
}

TEST_F(RecordingClockTest, AShowingInTheRepeatedHourCoversBothPasses) {
  solvan::tv::testing::ZoneScope zone("Europe/Berlin");
  Clear();
  // Aired 01:10 to 01:40 UTC: readings 02:10 to 02:40, each of which occurs twice.
  PutProgram(70, At(2026, 10, 25, 2, 10), At(2026, 10, 25, 2, 40), "Night Film", "key-night");
  StartAt(UnixOf(At(2026, 10, 24, 12, 0)));
  SaveRule(TV_RS_TYPE_SEARCH, "", 0, 0, "title night film");
  engine_->CheckVersion();
  EXPECT_EQ(Armed(), "25 00:10 25 01:40");

  // At 02:50 of the first pass nothing of the repeated hour has elapsed.
  Clear();
  PutRow(1, 1, At(2026, 10, 25, 2, 15), At(2026, 10, 25, 2, 45));
  BumpVersion();
  tuner_->start = TStartAnswer::Silent;
  // The clock is set to 00:50 UTC directly, the first 02:50. A plain comparison of readings would
  // take the 02:45 end as past, but its closing edge is the second pass, 01:45 UTC.
  clock_.Set(UnixOf(At(2026, 10, 25, 2, 50), TReadingEdge::Opening));
  engine_->CheckVersion();
  EXPECT_EQ(Row(1, "deleted"), "0");
  EXPECT_TRUE(LinesStarting("ELAPSED : ").empty());
  EXPECT_EQ(Due("stop-recording"), std::vector<int64_t>{UnixOf(At(2026, 10, 25, 2, 45), TReadingEdge::Closing)});
}

}  // namespace
}  // namespace rectest
