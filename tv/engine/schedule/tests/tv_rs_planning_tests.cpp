// Planning the recordings of repeating schedules over a real listings file,
// a real media library whose recordings section the tests fill, and a fixed
// clock; every line of the plan is collected.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tv/engine/schedule/tests/repeating_fixture.h"
#include "tv/engine/schedule/tests/self_conflicts_reference.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::objects::OleCheck;

namespace rsplan {

using namespace rstest;  // NOLINT: the fixture's helpers
using solvan::tv::ScopedFixedClock;
using solvan::tv::TReadingEdge;

// The rule's schedules for showings of the listed programmes, in that order,
// each titled "S" and the programme's id.
ComPtr<TTVScheduleList> ShowingsOf(TTVRepeatingSchedule& rule, TTVListings& listings, TTVScheduler& scheduler,
                                   const std::vector<int32_t>& programmes) {
  ComPtr<TTVScheduleList> planned = MakeCom<TTVScheduleList>();
  for (int32_t p : programmes) {
    ComPtr<ITVProgram> program;
    // A function that returns a value cannot use ASSERT, so a missing programme is reported here
    // and skipped on the next line.
    EXPECT_EQ(listings.FindProgramByID(p, program.put()), S_OK);
    if (!program) continue;
    ComPtr<ITVSchedule> s = rule.NewSchedule(scheduler);
    DATE a = 0, b = 0;
    program->get_StartTime(&a);
    program->get_EndTime(&b);
    // The title makes log lines easy to tell apart. No channel is set, which is why the expected
    // lines show channel 0.
    s->put_Title("S" + std::to_string(p));
    s->put_ProgramID(p);
    s->put_StartTime(a);
    s->put_EndTime(b);
    // The planning order matters to the tests, since it decides which of two equally rare showings
    // is kept.
    planned->Add(s);
  }
  return planned;
}

// ---- Time rules ---------------------------------------------------------------------------

TEST_F(PlanningTest, TimeRulesPlanTheMatchingDays) {
  // The plan reaches from today to 14 days ahead, and today counts until its showing ends. At
  // 20:30 the 20:00 to 21:00 showing still runs, which gives 15 schedules; at 21:30 it is over,
  // which gives 14. An end equal to the present minute is over too, as the two "sat" cases show: 3
  // at 20:59 and 2 at 21:00.
  struct {
    const char* frequency;
    int h1, m1, h2, m2, hard;  // the rule's times and both hard paddings (seconds)
    DATE now;
    size_t planned, kept;  // before and after the self-conflict removal
    const char* first_start;
    const char* first_end;
    const char* second_start;
  } cases[] = {
      // Tuesday 15 December 2026.
      {"every-day", 20, 0, 21, 0, 0, Day(2026, 12, 15, 20, 30), 15, 15, "2026-12-15 20:00", "2026-12-15 21:00",
       "2026-12-16 20:00"},
      {"every-day", 20, 0, 21, 0, 0, Day(2026, 12, 15, 21, 30), 14, 14, "2026-12-16 20:00", "2026-12-16 21:00",
       "2026-12-17 20:00"},
      {"every-day", 23, 0, 1, 0, 0, Day(2026, 12, 15, 12, 0), 15, 15, "2026-12-15 23:00", "2026-12-16 01:00",
       "2026-12-16 23:00"},
      // Equal times record 24 hours: touching neighbours all stay, padded ones overlap.
      {"every-day", 20, 0, 20, 0, 0, Day(2026, 12, 15, 12, 0), 15, 15, "2026-12-15 20:00", "2026-12-16 20:00",
       "2026-12-16 20:00"},
      {"every-day", 20, 0, 20, 0, 60, Day(2026, 12, 15, 12, 0), 15, 8, "2026-12-15 19:59", "2026-12-16 20:01",
       "2026-12-17 19:59"},
      // Saturday 19 December: today's showing while it runs, then 7 and 14 days ahead.
      {"sat", 20, 0, 21, 0, 0, Day(2026, 12, 19, 20, 59), 3, 3, "2026-12-19 20:00", "2026-12-19 21:00",
       "2026-12-26 20:00"},
      {"sat", 20, 0, 21, 0, 0, Day(2026, 12, 19, 21, 0), 2, 2, "2026-12-26 20:00", "2026-12-26 21:00",
       "2027-01-02 20:00"},
      {"week-end", 9, 0, 10, 0, 0, Day(2026, 12, 15, 12, 0), 4, 4, "2026-12-19 09:00", "2026-12-19 10:00",
       "2026-12-20 09:00"},
      {"someday", 9, 0, 10, 0, 0, Day(2026, 12, 15, 12, 0), 0, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.frequency) + " at " + Stamp(c.now));
    // The clock has to be fixed before the planning, which takes both today and what is already
    // over from it.
    ScopedFixedClock clock(UnixAt(c.now));
    TTVRepeatingSchedule& rule = TimeRule(c.frequency, c.h1, c.m1, c.h2, c.m2);
    rule.put_HardPaddingBefore(c.hard);
    rule.put_HardPaddingAfter(c.hard);
    solvan::tv::TRSSaveLog log(lines_.get());
    ComPtr<TTVScheduleList> planned = Plan(log);
    EXPECT_EQ(Showings(planned.get()).size(), c.planned);
    // With 60 seconds of padding a 24-hour showing runs from 19:59 to 20:01 two calendar days on
    // in part, so it overlaps both neighbours. The first removes the second, the third removes the
    // fourth and so on, which leaves 8 of 15.
    ComPtr<TTVScheduleList> kept = rule.RemoveSelfConflicts(*planned, log);
    const std::vector<TShowing> w = Showings(kept.get());
    ASSERT_EQ(w.size(), c.kept);
    // The case with an unknown frequency word plans nothing, so it has no times to compare.
    if (w.size() < 2) continue;
    EXPECT_EQ(w[0].start, c.first_start);
    EXPECT_EQ(w[0].end, c.first_end);
    EXPECT_EQ(w[1].start, c.second_start);
    EXPECT_EQ(w[0].channel, 4);
    // A time rule records a channel for a span of time and names no programme.
    EXPECT_EQ(w[0].program, 0);
    // The removal numbers the candidates while it works and must give the survivors back as -1.
    EXPECT_EQ(w[0].id, -1);
  }
}

TEST_F(PlanningTest, NewSchedulesCarryTheRulesSettings) {
  TTVRepeatingSchedule& rule = TimeRule("every-day", 20, 0, 21, 0);
  rule.put_ID(7);
  rule.put_SoftPaddingBefore(30);
  rule.put_SoftPaddingAfter(45);
  rule.put_HardPaddingBefore(60);
  rule.put_HardPaddingAfter(120);
  rule.put_CreatedBy("guide");
  rule.put_KeepUntil(TV_KEEP_UNTIL_DELETED);
  rule.put_Quality("High");
  rule.put_Folder("/rec/");
  ComPtr<ITVSchedule> s = rule.NewSchedule(*scheduler_);
  // The starting values differ from the expected ones, so a getter that writes nothing is noticed.
  int32_t sb = 0, sa = 0, hb = 0, ha = 0, rs = 0, tuner = 0, id = 0;
  std::string created, quality, folder;
  TV_KEEP_UNTIL keep = TV_KEEP_UNTIL_SPACE_NEEDED;
  VARIANT_BOOL yields = VARIANT_TRUE, wake = VARIANT_FALSE;
  s->get_SoftPaddingBefore(&sb);
  s->get_SoftPaddingAfter(&sa);
  s->get_HardPaddingBefore(&hb);
  s->get_HardPaddingAfter(&ha);
  s->get_RepeatingScheduleID(&rs);
  s->get_TunerID(&tuner);
  s->get_ID(&id);
  s->get_CreatedBy(&created);
  s->get_Quality(&quality);
  s->get_Folder(&folder);
  s->get_KeepUntil(&keep);
  s->get_DeleteOnConflict(&yields);
  s->get_WakeUp(&wake);
  // The last two values are the tuner and the ID. Both are -1, because a new schedule is neither
  // assigned to a tuner nor stored; a candidate gets its tuner in the conflict analysis.
  EXPECT_EQ(std::vector<int32_t>({sb, sa, hb, ha, rs, tuner, id}), std::vector<int32_t>({30, 45, 60, 120, 7, -1, -1}));
  EXPECT_EQ(created + "|" + quality + "|" + folder, "guide|High|/rec/");
  EXPECT_EQ(keep, TV_KEEP_UNTIL_DELETED);
  EXPECT_EQ(yields, VARIANT_FALSE);
  EXPECT_EQ(wake, VARIANT_TRUE);
}

// ---- Search rules ---------------------------------------------------------------------------

TEST_F(PlanningTest, SearchRulesTakeTheProgrammesFound) {
  // At 20:30 programme 1 has been over for half an hour, while programme 2 is halfway through and
  // still counts.
  ScopedFixedClock clock(UnixAt(Day(2026, 12, 15, 20, 30)));
  PutProgram(1, 5, Day(2026, 12, 15, 19, 0), Day(2026, 12, 15, 20, 0), "News", "EP1");  // over
  PutProgram(2, 5, Day(2026, 12, 15, 20, 0), Day(2026, 12, 15, 21, 0), "News", "EP2");  // on now
  PutProgram(3, 6, Day(2026, 12, 16, 20, 0), Day(2026, 12, 16, 21, 0), "News", "EP3");
  PutProgram(4, 5, Day(2026, 12, 17, 20, 0), Day(2026, 12, 17, 21, 0), "News", "EP4");
  PutProgram(5, 5, Day(2026, 12, 17, 22, 0), Day(2026, 12, 17, 23, 0), "Weather", "EP5");
  // Channel 0 searches all channels, so programme 3 on channel 6 is found by the first case and
  // left out by the second. Criteria with no usable clause must find nothing, since an empty
  // condition would otherwise match the whole listing.
  struct {
    int32_t channel;
    const char* criteria;
    std::vector<int32_t> programs;
  } cases[] = {
      {0, "title News", {2, 3, 4}},
      {5, "title News", {2, 4}},
      {7, "title News", {}},
      {0, "bogus clause", {}},  // no condition: nothing to record
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.criteria + std::string(" on ") + std::to_string(c.channel));
    TTVRepeatingSchedule& rule = NewRule(TV_RS_TYPE_SEARCH);
    rule.put_ChannelID(c.channel);
    rule.put_SearchCriteria(c.criteria);
    rule.put_HardPaddingBefore(120);
    solvan::tv::TRSSaveLog log(lines_.get());
    ComPtr<TTVScheduleList> planned = Plan(log);
    EXPECT_EQ(ProgramsOf(planned.get()), c.programs);
  }
  // The programme's own title, channel and times, widened by the hard padding.
  TTVRepeatingSchedule& rule = NewRule(TV_RS_TYPE_SEARCH);
  rule.put_SearchCriteria("title weather");
  rule.put_HardPaddingAfter(300);
  // The cases above wrote to the same log, and the comparison below expects exactly one line.
  lines_->lines.clear();
  solvan::tv::TRSSaveLog log(lines_.get());
  const std::vector<TShowing> w = Showings(Plan(log).get());
  ASSERT_EQ(w.size(), 1u);
  // The stored end includes the padding: 300 seconds move 23:00 to 23:05. The start stays at 22:00
  // because this rule has no padding before.
  EXPECT_EQ(w[0].start + " " + w[0].end + " " + std::to_string(w[0].channel), "2026-12-17 22:00 2026-12-17 23:05 5");
  EXPECT_EQ(lines_->lines, std::vector<std::string>{"Added schedule : \"Weather\" : (-1) : tuner -1 : pgm 5 : chnl 5 : "
                                                    "rsid 0 : Thu 12/17 22:00 to Thu 12/17 23:05 : hp 0 , 300 : sp 0 , 0"});
}

// ---- Self conflicts ----------------------------------------------------------------------------

TEST_F(PlanningTest, SelfConflictsKeepTheRarestShowing) {
  // Programmes by key; each case plans showings of them in the order given.
  PutProgram(1, 4, Day(2026, 12, 16, 20, 0), Day(2026, 12, 16, 21, 0), "A", "KA");
  PutProgram(2, 4, Day(2026, 12, 16, 20, 30), Day(2026, 12, 16, 21, 30), "B", "KB");
  PutProgram(3, 4, Day(2026, 12, 17, 20, 0), Day(2026, 12, 17, 21, 0), "A", "KA");
  PutProgram(4, 4, Day(2026, 12, 18, 20, 0), Day(2026, 12, 18, 21, 0), "C", "KC");
  PutProgram(5, 4, Day(2026, 12, 18, 20, 30), Day(2026, 12, 18, 21, 30), "D", "KD");
  PutProgram(6, 4, Day(2026, 12, 19, 20, 0), Day(2026, 12, 19, 21, 0), "E", "");
  PutProgram(7, 4, Day(2026, 12, 20, 19, 0), Day(2026, 12, 20, 20, 30), "F", "KF");
  PutProgram(8, 4, Day(2026, 12, 20, 20, 0), Day(2026, 12, 20, 22, 0), "G", "KG");
  PutProgram(9, 4, Day(2026, 12, 20, 21, 30), Day(2026, 12, 20, 23, 0), "H", "KH");
  PutProgram(10, 4, Day(2026, 12, 21, 21, 0), Day(2026, 12, 21, 22, 0), "G", "KG");
  PutProgram(11, 4, Day(2026, 12, 22, 21, 0), Day(2026, 12, 22, 22, 0), "H", "KH");
  // In the chain, 8 is looked at first and meets 7 and 9. Programmes 8 and 9 each have one more
  // showing (10 and 11) and 7 has none, so the counts are 1, 0 and 1. Sorting puts 7 in front, and
  // the others are removed in the same step.
  struct {
    const char* name;
    std::vector<int32_t> planned, kept;
  } cases[] = {
      // 1 and 2 overlap; 1's programme has a second showing (3), so 2 stays.
      {"rarest", {1, 2, 3}, {2, 3}},
      // 4 and 5 overlap with one showing each: the earlier planned one stays.
      {"tie", {4, 5, 6}, {4, 6}},
      {"tie the other way", {5, 4, 6}, {5, 6}},
      // 8 overlaps 7 and 9, which do not overlap each other; 7 is rarest and
      // stays, and 8 and 9 both go although 9 never touched 7.
      {"chain", {8, 7, 9, 10, 11}, {7, 10, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTVRepeatingSchedule& rule = NewRule(TV_RS_TYPE_SEARCH);
    ComPtr<TTVScheduleList> planned = ShowingsOf(rule, *listings_, *scheduler_, c.planned);
    lines_->lines.clear();
    solvan::tv::TRSSaveLog log(lines_.get());
    EXPECT_EQ(ProgramsOf(rule.RemoveSelfConflicts(*planned, log).get()), c.kept);
    if (std::string(c.name) != "rarest") continue;
    // The IDs -1 and -2 are the working numbers from the order of planning. They show in the lines
    // because these are written before the survivors are set back to -1.
    const std::string one = "\"S1\" : (-1) : tuner -1 : pgm 1 : chnl 0 : rsid 0 : Wed 12/16 20:00 to Wed 12/16 21:00 : hp 0 , 0 : sp 0 , 0";
    const std::string two = "\"S2\" : (-2) : tuner -1 : pgm 2 : chnl 0 : rsid 0 : Wed 12/16 20:30 to Wed 12/16 21:30 : hp 0 , 0 : sp 0 , 0";
    // Counts are listed from the highest down, so the showing to be dropped comes before the one
    // that stays.
    EXPECT_EQ(lines_->lines, (std::vector<std::string>{"HAS SELF CONFLICT WITH 1 OTHERS : " + one,
                                                       "  SAME EK COUNT = 1 : " + one, "  SAME EK COUNT = 0 : " + two,
                                                       "  WILL NOT RECORD " + one}));
  }
}

// Showings conflict by the instants they occupy: in Berlin 02:10-02:50 and
// 02:55-03:30 of 31 October 2027 share the repeated hour's second half, while
// 01:30-02:30 and 02:15-03:30 of 28 March 2027 meet only at the jump.
TEST_F(PlanningTest, SelfConflictsAroundClockChangesCompareInstants) {
  // The scope lasts to the end of the test, so storing the programmes, planning and comparing all
  // use the same zone.
  solvan::tv::testing::ZoneScope berlin("Europe/Berlin");
  PutProgram(1, 4, Day(2027, 10, 31, 2, 10), Day(2027, 10, 31, 2, 50), "A", "KA");
  PutProgram(2, 4, Day(2027, 10, 31, 2, 55), Day(2027, 10, 31, 3, 30), "B", "KB");
  PutProgram(3, 4, Day(2027, 3, 28, 1, 30), Day(2027, 3, 28, 2, 30), "C", "KC");
  PutProgram(4, 4, Day(2027, 3, 28, 2, 15), Day(2027, 3, 28, 3, 30), "D", "KD");
  // A start takes the first occurrence of a repeated reading and an end the last. In October
  // programme 1 runs from 00:10 to 01:50 UTC and programme 2 from 00:55 to 02:30 UTC, so they
  // overlap and the first one planned stays. In March the end at 2:30 and the start at 2:15 are
  // both skipped readings that fall on the jump, so the showings only touch.
  struct {
    std::vector<int32_t> planned, kept;
  } cases[] = {{{1, 2}, {1}}, {{3, 4}, {3, 4}}};
  for (const auto& c : cases) {
    TTVRepeatingSchedule& rule = NewRule(TV_RS_TYPE_SEARCH);
    ComPtr<TTVScheduleList> planned = ShowingsOf(rule, *listings_, *scheduler_, c.planned);
    solvan::tv::TRSSaveLog log(lines_.get());
    EXPECT_EQ(ProgramsOf(rule.RemoveSelfConflicts(*planned, log).get()), c.kept);
  }
}

TEST_F(PlanningTest, TheSweepMatchesThePlainLoop) {
  // Random showings of a few programmes, dense enough for chains of overlaps.
  std::mt19937 random(7);
  const DATE base = Day(2026, 12, 16, 0, 0);
  // Programmes 4, 8 and 12 get an empty key, which brings showings without a key into the
  // comparison. The stored times do not matter, as each showing sets its own below.
  for (int32_t p = 1; p <= 12; ++p) PutProgram(p, 4, base, base + 1.0 / 24, "P", p % 4 ? "K" + std::to_string(p) : "");
  TTVRepeatingSchedule& rule = NewRule(TV_RS_TYPE_SEARCH);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Both removals write IDs into the schedules they are given, so each gets its own objects
    // built from the same numbers.
    auto a = MakeCom<TTVScheduleList>(), b = MakeCom<TTVScheduleList>();
    for (int i = 0; i < 60; ++i) {
      const int32_t program = static_cast<int32_t>(random() % 12) + 1;
      // Lengths run from 0 to 89 minutes, so showings without any duration occur as well. The
      // values are drawn once, outside the inner loop, so that both lists receive the same ones.
      const int start = static_cast<int>(random() % 2000), length = static_cast<int>(random() % 90);
      for (TTVScheduleList* list : {a.get(), b.get()}) {
        ComPtr<ITVSchedule> s = rule.NewSchedule(*scheduler_);
        s->put_ProgramID(program);
        s->put_StartTime(base + start / 1440.0);
        s->put_EndTime(base + (start + length) / 1440.0);
        list->Add(s);
      }
    }
    lines_->lines.clear();
    solvan::tv::TRSSaveLog log(lines_.get());
    const std::vector<TShowing> swept = Showings(rule.RemoveSelfConflicts(*a, log).get());
    std::vector<std::string> reference_lines;
    const std::vector<TShowing> scanned =
        Showings(rsref::RemoveSelfConflictsByScan(*scheduler_, *b, reference_lines).get());
    ASSERT_EQ(swept.size(), scanned.size());
    for (size_t i = 0; i < swept.size(); ++i) EXPECT_EQ(swept[i].start + swept[i].end, scanned[i].start + scanned[i].end);
    // The lines also carry programme IDs, working numbers and counts, so this catches differences
    // in order or choice that equal times would hide.
    EXPECT_EQ(lines_->lines, reference_lines);
    // A round without any overlap would compare two empty logs and prove nothing.
    EXPECT_FALSE(reference_lines.empty());
  }
}

// ---- Conflicts with stored schedules ------------------------------------------------------------

TEST_F(PlanningTest, ConflictsAreClassifiedByWhomTheyHurt) {
  ScopedFixedClock clock(UnixAt(Day(2026, 12, 15, 12, 0)));
  PutProgram(1, 4, Day(2026, 12, 16, 20, 0), Day(2026, 12, 16, 21, 0), "News", "K1");
  StoredRule(20, 500);  // equal to the rule's priority
  StoredRule(21, 400);  // lower
  // The rule has priority 500. A one-off or a rule of equal priority makes the conflict hard; a
  // lower priority, or a rule whose row is missing, makes it soft. A schedule for the same
  // programme, or one that belongs to the rule itself, drops the candidate as a self conflict. A
  // stored schedule that yields makes no conflict.
  struct {
    const char* name;
    int32_t rs_id, program;
    bool yields;
    int32_t rule_id;
    TV_CONFLICT_TYPE type;  // TV_CONFLICT_SELF: dropped
    TV_ADD_SCHEDULE_RESULT code;
  } cases[] = {
      {"one-off of the same programme", 0, 1, false, 0, TV_CONFLICT_SELF, TV_ADD_SCHEDULE_OK},
      {"one-off of another programme", 0, 9, false, 0, TV_CONFLICT_HARD, TV_ADD_SCHEDULE_CONFLICT},
      {"rule of the same priority", 20, 9, false, 0, TV_CONFLICT_HARD, TV_ADD_SCHEDULE_CONFLICT},
      {"rule of a lower priority", 21, 9, false, 0, TV_CONFLICT_SOFT, TV_ADD_SCHEDULE_CONFLICT},
      {"rule that is gone", 99, 9, false, 0, TV_CONFLICT_SOFT, TV_ADD_SCHEDULE_CONFLICT},
      {"the rule's own schedule", 30, 9, false, 30, TV_CONFLICT_SELF, TV_ADD_SCHEDULE_OK},
      {"a one-off that yields", 0, 9, true, 0, TV_CONFLICT_NONE, TV_ADD_SCHEDULE_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db_->Exec("delete from schedules");
    // The stored schedule shares 20:30 to 21:00 with the candidate, and the scheduler has one
    // tuner, so there is no other tuner to move to.
    PutSchedule(50, Day(2026, 12, 16, 20, 30), Day(2026, 12, 16, 21, 30), c.rs_id, c.program, c.yields);
    TTVRepeatingSchedule& rule = NewRule(TV_RS_TYPE_SEARCH);
    rule.put_SearchCriteria("title news");
    rule.put_ID(c.rule_id);
    rule.SetPriority(500);
    // Analyse adds to these counts, so they start from zero for each case.
    counts_ = {};
    lines_->lines.clear();
    solvan::tv::TRSSaveLog log(lines_.get());
    ComPtr<TTVRepeatingScheduleResult> result = Analyse(log);
    EXPECT_EQ(result->Code(), c.code);
    if (c.type == TV_CONFLICT_SELF) {
      // A dropped candidate leaves no entry in the result; the count and the last log line are its
      // only trace.
      EXPECT_EQ(result->Count(), 0);
      EXPECT_EQ(counts_.Self, 1);
      EXPECT_EQ(lines_->lines.back(), "CONFLICT TYPE = SELF");
    } else {
      EXPECT_EQ(TypesOf(*result), std::vector<TV_CONFLICT_TYPE>{c.type});
      ComPtr<ITVScheduleList> conflicts;
      OleCheck(result->get_Conflicts(0, conflicts.put()));
      int32_t n = 0;
      conflicts->get_Count(&n);
      // A candidate without conflict keeps its entry, with an empty conflict list.
      EXPECT_EQ(n, c.type == TV_CONFLICT_NONE ? 0 : 1);
    }
    // The analysis is a dry run: the stored schedule stays as it was.
    EXPECT_EQ(Sqlite3("select schedule_id , deleted from schedules"), "50|0\n");
  }
  // The lines of the last case name the result and the candidate.
  ASSERT_FALSE(lines_->lines.empty());
  // The candidate now names tuner 1, whereas a new schedule has -1: a free place was found, and
  // with it the tuner.
  EXPECT_EQ(lines_->lines.back(),
            "Conflict result is OK for schedule : \"News\" : (-1) : tuner 1 : pgm 1 : chnl 4 : rsid 0 : "
            "Wed 12/16 20:00 to Wed 12/16 21:00 : hp 0 , 0 : sp 0 , 0");
}

// ---- Equality keys -------------------------------------------------------------------------------

TEST_F(PlanningTest, TheReductionKeepsOneShowingPerProgramme) {
  ScopedFixedClock clock(UnixAt(Day(2026, 12, 15, 12, 0)));
  // Three showings of one episode; the first collides with a one-off.
  PutProgram(1, 4, Day(2026, 12, 16, 20, 0), Day(2026, 12, 16, 21, 0), "Show", "EP-1", "20261216");
  PutProgram(2, 4, Day(2026, 12, 17, 20, 0), Day(2026, 12, 17, 21, 0), "Show", "EP-1", "20261216");
  PutProgram(3, 4, Day(2026, 12, 18, 20, 0), Day(2026, 12, 18, 21, 0), "Show", "EP-1", "20261216");
  // An episode first aired before any of its showings, and one without a date.
  PutProgram(4, 4, Day(2026, 12, 19, 20, 0), Day(2026, 12, 19, 21, 0), "Show", "EP-2", "20200101");
  PutProgram(5, 4, Day(2026, 12, 20, 20, 0), Day(2026, 12, 20, 21, 0), "Show", "EP-2", "20200101");
  PutProgram(6, 4, Day(2026, 12, 21, 20, 0), Day(2026, 12, 21, 21, 0), "Show", "EP-3", "");
  // This one-off overlaps programme 1 for half an hour, which makes that showing the single hard
  // conflict among the six.
  PutSchedule(50, Day(2026, 12, 16, 20, 30), Day(2026, 12, 16, 21, 30), 0, 99);
  db_->Exec("insert into recorded_programs ( equality_key ) values ( ' ep-3 ' )");
  // Programme 1 collides, so 2 stands for EP-1 and 4 for EP-2. Programme 6 goes under "never
  // twice", the mode that also reads the log of recorded programmes. With first runs only, 2 stays
  // although it is a day late, because its group contains a first run; EP-2 has none and goes, and
  // 6 has no date and counts as a first run.
  struct {
    const char* name;
    TV_DUPLICATES duplicates;
    TV_REPEATS repeats;
    bool in_library;
    std::vector<int32_t> programs;
  } cases[] = {
      {"every showing", TV_DUPLICATES_ALL, TV_REPEATS_ALL, false, {1, 2, 3, 4, 5, 6}},
      {"not if in the library", TV_DUPLICATES_NOT_IF_IN_LIBRARY, TV_REPEATS_ALL, false, {2, 4, 6}},
      {"never twice", TV_DUPLICATES_NONE, TV_REPEATS_ALL, false, {2, 4}},
      {"first runs only", TV_DUPLICATES_ALL, TV_REPEATS_FIRST_RUN_ONLY, false, {2, 6}},
      {"in the library in another case", TV_DUPLICATES_NOT_IF_IN_LIBRARY, TV_REPEATS_ALL, true, {4, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recording stays in the library for the rest of the test, so this case has to come last.
    // Its key differs in case and spaces and must still match EP-1.
    if (c.in_library) PutRecording("Show 1", {{"equality-key", "  Ep-1 "}});
    TTVRepeatingSchedule& rule = NewRule(TV_RS_TYPE_SEARCH);
    rule.put_SearchCriteria("title show");
    rule.put_Duplicates(c.duplicates);
    rule.put_Repeats(c.repeats);
    solvan::tv::TRSSaveLog log(lines_.get());
    ComPtr<TTVRepeatingScheduleResult> result = Analyse(log);
    // All six are present before the reduction, and the conflict of the first gives the result its
    // code.
    ASSERT_EQ(result->Count(), 6);
    EXPECT_EQ(result->Code(), TV_ADD_SCHEDULE_CONFLICT);
    if (c.duplicates != TV_DUPLICATES_ALL || c.repeats == TV_REPEATS_FIRST_RUN_ONLY) {
      const solvan::tv::TRecordedKeys keys = rule.LoadRecordedKeys(*scheduler_);
      // Null keys mean that no earlier recording rules a showing out, but the reduction to one
      // showing per key still takes place.
      rule.ReduceByEqualityKey(*result, c.duplicates == TV_DUPLICATES_ALL ? nullptr : &keys, log);
    }
    EXPECT_EQ(ProgramsOf(SchedulesOf(*result).get()), c.programs);
    // The hard showing went, so nothing is left in conflict.
    if (c.programs.front() != 1) {
      EXPECT_EQ(result->Code(), TV_ADD_SCHEDULE_OK);
    }
  }
  // A group whose every showing collides is left alone.
  db_->Exec("delete from programs where id <> 1");
  // EP-1 is in the library by now, which would remove the group for another reason. The new key is
  // neither there nor in the log, so the collision alone decides.
  db_->Exec("update programs set external_id = 'EP-9'");
  TTVRepeatingSchedule& rule = NewRule(TV_RS_TYPE_SEARCH);
  rule.put_SearchCriteria("title show");
  rule.put_Duplicates(TV_DUPLICATES_NOT_IF_IN_LIBRARY);
  solvan::tv::TRSSaveLog log(lines_.get());
  ComPtr<TTVRepeatingScheduleResult> result = Analyse(log);
  // Cleared after the analysis, so that the expected lines are those of the reduction alone.
  lines_->lines.clear();
  const solvan::tv::TRecordedKeys keys = rule.LoadRecordedKeys(*scheduler_);
  rule.ReduceByEqualityKey(*result, &keys, log);
  EXPECT_EQ(result->Count(), 1);
  // The group counts as a first run because programme 1 is shown on 16 December, the day in its
  // details.
  EXPECT_EQ(lines_->lines,
            (std::vector<std::string>{
                "", "EQUALITY KEY REDUCTION", "  GROUP 0 : ANY FIRST RUN = True : EK = \"EP-9\"",
                "      0 : HARD : \"Show\" : (-1) : tuner -1 : pgm 1 : chnl 4 : rsid 0 : Wed 12/16 20:00 to Wed 12/16 "
                "21:00 : hp 0 , 0 : sp 0 , 0",
                "", "  GROUP 0 : Unable to find any schedules without conflicts, will do nothing with this group",
                "EQUALITY KEY REDUCTION FINISHED : 0 schedules removed", ""}));
}

TEST_F(PlanningTest, FirstRunsAndRecordedKeysNeverFail) {
  // Without a programme there is no date to compare, and the answer is a first run, so that
  // missing data does not cost a recording.
  EXPECT_TRUE(TTVRepeatingSchedule::IsFirstRun(nullptr));
  PutProgram(1, 4, Day(2026, 12, 16, 20, 0), Day(2026, 12, 16, 21, 0), "Show", "EP-1", "20261216");
  PutProgram(2, 4, Day(2026, 12, 17, 20, 0), Day(2026, 12, 17, 21, 0), "Show", "EP-1", "20261216");
  PutProgram(3, 4, Day(2026, 12, 17, 20, 0), Day(2026, 12, 17, 21, 0), "Show", "EP-1", "2026-99");
  PutProgram(4, 4, Day(2026, 12, 17, 20, 0), Day(2026, 12, 17, 21, 0), "Show", "EP-1");
  db_->Exec("delete from program_details where id = 4");
  struct {
    int32_t program;
    bool first;
  } cases[] = {{1, true}, {2, false}, {3, true}, {4, true}};
  // Programme 1 is shown on its air date and 2 a day later. An unreadable date (3) and a missing
  // details row (4) both count as first runs.
  for (const auto& c : cases) {
    ComPtr<ITVProgram> p;
    ASSERT_EQ(listings_->FindProgramByID(c.program, p.put()), S_OK);
    EXPECT_EQ(TTVRepeatingSchedule::IsFirstRun(p.get()), c.first) << c.program;
  }
  // Without a recordings section and with a broken log table: no keys, no failure.
  db_->Exec("drop table recorded_programs");
  TTVRepeatingSchedule& rule = NewRule(TV_RS_TYPE_SEARCH);
  // This mode reads the log of recorded programmes, so the missing table is really met.
  rule.put_Duplicates(TV_DUPLICATES_NONE);
  EXPECT_TRUE(rule.LoadRecordedKeys(*scheduler_).empty());
  // Kept recordings are matched by the rule's ID, so it needs one before the count means anything.
  rule.put_ID(3);
  EXPECT_EQ(rule.CountKeptRecordings(), 0);
}

// ---- Keep at most ---------------------------------------------------------------------------------

TEST_F(PlanningTest, KeepAtMostDropsTheLatestShowings) {
  ScopedFixedClock clock(UnixAt(Day(2026, 12, 15, 12, 0)));
  PutRecording("Kept 1", {{"rs_id", "3"}, {"keep_until", "1"}});
  PutRecording("Kept 2", {{"rs_id", "3"}, {"keep_until", "odd"}});  // no number: kept
  PutRecording("Room", {{"rs_id", "3"}, {"keep_until", "0"}});      // may be deleted: not counted
  // An ID of 33 makes sure that recordings are matched by the whole number and not by a leading 3.
  PutRecording("Other", {{"rs_id", "33"}, {"keep_until", "1"}});
  // Two recordings of rule 3 count at first, so a limit of 3 leaves room for 1 of the 5 showings.
  // The second case adds a third recording, which exceeds its limit of 2, so nothing is left. That
  // recording stays for the last case, where 9 less 3 leaves room for 6 and all 5 remain.
  struct {
    int32_t keep_at_most, extra_kept;
    size_t left;
    std::vector<std::string> tail;  // the last lines
  } cases[] = {
      {3, 0, 1, {"REMOVED 4 : LEFT 1", ""}},
      {2, 1, 0, {"REMOVED 5 : LEFT 0", ""}},
      {9, 0, 5, {"  There are 3 KUID recordings in the library", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep_at_most);
    if (c.extra_kept) PutRecording("Kept 3", {{"rs_id", "3"}, {"keep_until", "2"}});
    TTVRepeatingSchedule& rule = TimeRule("every-day", 20, 0, 21, 0);
    rule.put_ID(3);
    rule.put_KeepAtMost(c.keep_at_most);
    auto result = MakeCom<TTVRepeatingScheduleResult>();
    solvan::tv::TRSSaveLog log(lines_.get());
    const ComPtr<TTVScheduleList> planned = Plan(log);
    // The plan holds 15 days, of which the first five go in, in order of time and without
    // conflicts.
    for (int i = 0; i < 5; ++i) result->AddSchedule(planned->Items()[static_cast<size_t>(i)], nullptr, TV_CONFLICT_NONE);
    lines_->lines.clear();
    rule.TrimToKeepAtMost(*result, log);
    const std::vector<TShowing> w = Showings(SchedulesOf(*result).get());
    ASSERT_EQ(w.size(), c.left);
    if (!w.empty()) {
      // The earliest showing survives, so the trimming works from the end of the list.
      EXPECT_EQ(w[0].start, "2026-12-15 20:00");
    }
    ASSERT_GE(lines_->lines.size(), 4u);
    EXPECT_EQ(lines_->lines[1], Format("KEEP AT MOST IS %d", {c.keep_at_most}));
    EXPECT_EQ(std::vector<std::string>(lines_->lines.end() - 2, lines_->lines.end()), c.tail);
  }
}

// ---- Clock changes ----------------------------------------------------------------------------------

TEST_F(PlanningTest, ShowingsKeepTheirReadingsAcrossClockChanges) {
  // Lord Howe moves its clocks by half an hour, so its readings are chosen to lie within 2:00 to
  // 2:30 and 1:30 to 2:00. The others lie inside a full hour.
  struct Zone {
    const char* tz;
    DATE skipped;      // a reading the clock jumps over, on a Sunday
    DATE repeated;     // a reading that occurs twice, on a Sunday
  } zones[] = {
      {"Europe/Berlin", Day(2026, 3, 29, 2, 10), Day(2026, 10, 25, 2, 5)},
      {"America/New_York", Day(2026, 3, 8, 2, 10), Day(2026, 11, 1, 1, 5)},
      {"Australia/Adelaide", Day(2026, 10, 4, 2, 10), Day(2026, 4, 5, 2, 5)},
      {"America/St_Johns", Day(2026, 3, 8, 2, 10), Day(2026, 11, 1, 1, 5)},
      {"Australia/Lord_Howe", Day(2026, 10, 4, 2, 5), Day(2026, 4, 5, 1, 35)},
  };
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.tz);
    solvan::tv::testing::ZoneScope zone(z.tz);
    for (DATE change : {std::floor(z.skipped), std::floor(z.repeated)}) {
      // Saved three days before, "every-day" 20:00 to 21:00 plans the same readings.
      ScopedFixedClock clock(UnixAt(change - 3 + 0.5));
      TimeRule("every-day", 20, 0, 21, 0);
      solvan::tv::TRSSaveLog log(lines_.get());
      const std::vector<TShowing> w = Showings(Plan(log).get());
      // It is noon, so today's 20:00 showing is still ahead and counts with the 14 days after it.
      ASSERT_EQ(w.size(), 15u);
      for (size_t i = 0; i < w.size(); ++i) {
        // The expected times advance by whole days on the local clock. Adding 24 hours of elapsed
        // time instead would shift the showings by the size of the change from that day on.
        EXPECT_EQ(w[i].start, Stamp(change - 3 + static_cast<double>(i) + 20.0 / 24));
        EXPECT_EQ(w[i].end, Stamp(change - 3 + static_cast<double>(i) + 21.0 / 24));
      }
    }
    {
      // A "sun" rule inside the skipped hour keeps its readings.
      ScopedFixedClock clock(UnixAt(std::floor(z.skipped) - 3 + 0.5));
      const DATE a = z.skipped, b = z.skipped + 10.0 / 1440;
      // The zeros are placeholders: the start is replaced here and the end on the next line, and
      // the rule keeps just their time of day.
      TimeRule("sun", 0, 0, 0, 0).put_StartTime(a);
      rule_->put_EndTime(b);
      solvan::tv::TRSSaveLog log(lines_.get());
      const std::vector<TShowing> w = Showings(Plan(log).get());
      ASSERT_EQ(w.size(), 2u);
      EXPECT_EQ(w[0].start, Stamp(a));
      EXPECT_EQ(w[0].end, Stamp(b));
    }
    // A showing in the repeated hour ends at its reading's last occurrence.
    const DATE end = z.repeated + 15.0 / 1440, later = z.repeated + 20.0 / 1440;
    // At the first 2:25 in Berlin the second 2:20 is still to come, so today's showing counts,
    // with those 7 and 14 days on: 3 in all. At the second 2:25 it is over, so 2 are left and the
    // first is a week later.
    for (auto [edge, today] : {std::pair{TReadingEdge::Opening, true}, std::pair{TReadingEdge::Closing, false}}) {
      ScopedFixedClock clock(UnixAt(later, edge));
      TimeRule("sun", 0, 0, 0, 0).put_StartTime(z.repeated);
      rule_->put_EndTime(end);
      solvan::tv::TRSSaveLog log(lines_.get());
      const std::vector<TShowing> w = Showings(Plan(log).get());
      ASSERT_EQ(w.size(), today ? 3u : 2u);
      EXPECT_EQ(w[0].start, Stamp(today ? z.repeated : z.repeated + 7));
    }
  }
}

}  // namespace rsplan
