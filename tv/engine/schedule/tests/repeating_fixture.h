// What the repeating-schedule tests share: a real listings file, a real media
// library over a folder of the test (its recordings section filled by the
// test), a scheduler with a given tuner count, and a log that collects lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/locale/date_format.h"
#include "foundation/locale/format_settings.h"
#include "foundation/objects/intf_object.h"
#include "foundation/path_utils.h"
#include "interfaces/host.h"
#include "interfaces/library.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "foundation/install_folders.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/schedule/tests/self_conflicts_reference.h"
#include "tv/engine/schedule/tv_repeating_schedule.h"
#include "tv/engine/schedule/tv_scheduler.h"
#include "tv/engine/search/tv_listings.h"
#include "tv/engine/testing/listings_fixture.h"
#include "tv/engine/testing/zone_scope.h"

namespace rstest {

using solvan::tv::ScopedFixedClock;
using solvan::tv::TReadingEdge;

// The lines a save writes, in order.
class TCollectedLog : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanLog> {
 public:
  TCollectedLog() : TSolvanIntfImpl(ISolvanLog::kIID, true) {}
  HRESULT Write(const std::string& text) override {
    return Safe([&] { lines.push_back(text); });
  }
  // One log object serves a whole test, so a test that compares lines clears this first and then
  // sees just the output of the step it runs next.
  std::vector<std::string> lines;
};

// The edge matters for a reading that the clock gives twice. The clock-change test fixes the clock
// at the same reading with Opening and then Closing, and expects today's showing to be still
// running in the first case and over in the second.
inline int64_t UnixAt(DATE reading, TReadingEdge edge = TReadingEdge::Opening) {
  return solvan::tv::LocalReadingToUnix(reading, edge);
}

// A DATE counts days, with the time of day as the fraction, so tests shift one by plain addition:
// 1.0 / 24 is an hour, 7 a week.
inline DATE Day(int y, int m, int d, int h = 0, int mi = 0) { return solvan::oleauto::DateFromParts(y, m, d, h, mi); }

// In this format "nn" stands for the minutes, since "mm" is the month. Seconds are not printed, so
// a padding shows in the text when it amounts to whole minutes: 60 seconds before 20:00 gives
// 19:59.
inline std::string Stamp(DATE d) {
  return solvan::locale::FormatDateTime("yyyy-mm-dd hh:nn", d, solvan::locale::EnglishFormatSettings());
}

// Times are held as text from Stamp, so tests compare them to the minute and not as floating-point
// dates. A program of 0 means that the schedule names no programme, as with those of a time rule.
struct TShowing {
  std::string start, end;
  int32_t program = 0, channel = 0, id = 0;
};

// Copies the values out in list order. IDs are read at the moment of the call, which matters
// because the self-conflict removal renumbers the schedules it works on.
inline std::vector<TShowing> Showings(ITVScheduleList* list) {
  std::vector<TShowing> out;
  int32_t n = 0;
  solvan::objects::OleCheck(list->get_Count(&n));
  for (int32_t i = 0; i < n; ++i) {
    solvan::com::ComPtr<ITVSchedule> s;
    solvan::objects::OleCheck(list->get_Items(i, s.put()));
    DATE a = 0, b = 0;
    TShowing w;
    solvan::objects::OleCheck(s->get_StartTime(&a));
    solvan::objects::OleCheck(s->get_EndTime(&b));
    solvan::objects::OleCheck(s->get_ProgramID(&w.program));
    solvan::objects::OleCheck(s->get_ChannelID(&w.channel));
    solvan::objects::OleCheck(s->get_ID(&w.id));
    w.start = Stamp(a);
    w.end = Stamp(b);
    out.push_back(w);
  }
  return out;
}

inline std::vector<int32_t> ProgramsOf(ITVScheduleList* list) {
  std::vector<int32_t> ids;
  for (const TShowing& w : Showings(list)) ids.push_back(w.program);
  return ids;
}

// A test creates a rule with NewRule or TimeRule, which leaves it in rule_, and then calls Plan or
// Analyse, which work on that rule with scheduler_. Programmes, stored schedules and recordings
// have to be in place before the planning that should see them.
class PlanningTest : public solvan::tv::testing::ListingsTest {
 protected:
  void SetUp() override {
    // The base goes first because folder_, file_ and db_, used below, come from it.
    ListingsTest::SetUp();
    // Both paths point into the test's folder before a media library is created, so that the
    // recordings a test adds stay within that folder.
    solvan::registry::RegKey key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString("library", folder_ + "library/");
    key.SetString("data", folder_ + "data/");
    server_ = solvan::com::LoadComLibrary(SOLVAN_LIBRARY_SERVER);
    // PutRecording creates the media library by its class ID, which needs the registration. A
    // fatal failure here makes GoogleTest skip the test body, while TearDown still runs.
    ASSERT_EQ(server_->register_server()(), S_OK);
    listings_ = solvan::com::MakeCom<TTVListings>(file_, 1);
    lines_ = solvan::com::MakeCom<TCollectedLog>();
    UseTuners(1);
  }
  // The rule and the scheduler were built over the listings and their database, so they are let go
  // before the listings, and all of them before the base tears down.
  void TearDown() override {
    rule_ = nullptr;
    lines_ = nullptr;
    scheduler_ = nullptr;
    listings_ = nullptr;
    ListingsTest::TearDown();
  }

  void UseTuners(int32_t tuners) {
    scheduler_ = solvan::com::MakeCom<TTVScheduler>(listings_.get(), listings_->Database(), 1, tuners);
  }

  // A new rule over the listings' connection.
  TTVRepeatingSchedule& NewRule(TV_RS_TYPE type) {
    // This drops the fixture's hold on the previous rule, so a reference returned by an earlier
    // call must not be used afterwards.
    rule_ = solvan::com::MakeCom<TTVRepeatingSchedule>(listings_.get(), listings_->Database());
    rule_->put_RSType(type);
    rule_->put_Title("Series");
    return *rule_;
  }
  TTVRepeatingSchedule& TimeRule(const char* frequency, int h1, int m1, int h2, int m2) {
    TTVRepeatingSchedule& r = NewRule(TV_RS_TYPE_TIME);
    r.put_ChannelID(4);
    r.put_Frequency(frequency);
    // The date is arbitrary, because a rule keeps just the time of day. An end at or before the
    // start means the next day: 23:00 to 1:00 records two hours.
    r.put_StartTime(Day(2000, 1, 1, h1, m1));
    r.put_EndTime(Day(2000, 1, 1, h2, m2));
    return r;
  }
  // A stored rule, loaded back with its row's priority.
  void StoredRule(int32_t id, int32_t priority) {
    db_->ExecArgs("insert into repeating_schedules ( rs_id , rs_type , priority , title , search_criteria ) values "
                  "( ? , 1 , ? , 'Other' , 'title x' )",
                  {id, priority});
  }

  // The key goes into external_id, which the planning compares as the programme's equality key.
  // The search title is stored in lower case, and "title News" and "title weather" both find their
  // programmes whatever the case of the words.
  void PutProgram(int32_t id, int32_t channel, DATE start, DATE end, const std::string& title, const std::string& key,
                  const std::string& aired = "") {
    db_->ExecArgs("insert into programs ( id , channel_id , external_id , start_time , end_time , title , "
                  "search_title , sort_title , schedule_id ) values ( ? , ? , ? , ? , ? , ? , lower( ? ) , ? , 0 )",
                  {id, channel, key, DateTimeToPacked(start), DateTimeToPacked(end), title, title, title});
    // The details row is written even when no air date is given, so a test that needs a programme
    // without one has to delete it.
    db_->ExecArgs("insert into program_details ( id , original_air_date ) values ( ? , ? )", {id, aired});
  }
  // A stored schedule on tuner 1.
  void PutSchedule(int32_t id, DATE start, DATE end, int32_t rs_id, int32_t program, bool yields = false) {
    // A rs_id of 0 makes a one-off recording, and yields sets delete_on_conflict. The paddings are
    // 0, so the schedule occupies exactly the given times.
    db_->ExecArgs(
        "insert into schedules ( schedule_id , deleted , tuner_id , program_id , channel_id , rs_id , title , "
        "start_time , end_time , hard_padding_before , hard_padding_after , soft_padding_before , "
        "soft_padding_after , delete_on_conflict , wake_up , keep_until , status ) values ( ? , 0 , 1 , ? , 4 , ? , "
        "'Stored' , ? , ? , 0 , 0 , 0 , 0 , ? , 1 , 0 , 'NEW' )",
        {id, program, rs_id, DateTimeToPacked(start), DateTimeToPacked(end), yields ? 1 : 0});
  }
  // A recording in the library's recordings section.
  void PutRecording(const std::string& name, std::initializer_list<std::pair<const char*, const char*>> tags) {
    solvan::com::ComPtr<ISolvanLibrary> library = solvan::com::CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    solvan::com::ComPtr<ISLSection> section;
    solvan::objects::OleCheck(library->OpenSection("SolvanTVRecordings", VARIANT_TRUE, section.put()));
    solvan::com::ComPtr<ISLItem> item;
    solvan::objects::OleCheck(section->AddItem(name, "/rec/" + name + ".ts", item.put()));
    solvan::com::ComPtr<ISolvanItem> values;
    solvan::objects::OleCheck(item->get_Tags(values.put()));
    // Values are passed as text, which lets a test store a tag that is no number, such as a
    // keep_until of "odd".
    for (auto& [tag, value] : tags) solvan::objects::OleCheck(values->put_Values(solvan::oleauto::Variant(tag), solvan::oleauto::Variant(value)));
    solvan::objects::OleCheck(item->SaveTags());
  }

  solvan::com::ComPtr<TTVScheduleList> Plan(solvan::tv::TRSSaveLog& log) {
    // The rule's own type picks the planner, so a test can change the kind of rule without
    // changing the call. The result still holds candidates that overlap one another.
    TV_RS_TYPE type = TV_RS_TYPE_TIME;
    rule_->get_RSType(&type);
    return type == TV_RS_TYPE_TIME ? rule_->PlanTimeRule(*scheduler_, log) : rule_->PlanSearchRule(*scheduler_, log);
  }
  // Planning up to the conflict analysis, as the save runs it.
  solvan::com::ComPtr<TTVRepeatingScheduleResult> Analyse(solvan::tv::TRSSaveLog& log) {
    // The order matters: candidates that overlap each other are thinned out first, and just the
    // survivors are held against the stored schedules.
    solvan::com::ComPtr<TTVScheduleList> planned = Plan(log);
    solvan::com::ComPtr<TTVScheduleList> left = rule_->RemoveSelfConflicts(*planned, log);
    auto result = solvan::com::MakeCom<TTVRepeatingScheduleResult>();
    // The counts are not cleared here, so a test that checks them resets counts_ before the call.
    rule_->AnalyseConflicts(*scheduler_, *left, *result, counts_, log);
    return result;
  }
  // The result hands out the same list object on each call, so this is a view of its current
  // schedules and not a snapshot.
  static solvan::com::ComPtr<ITVScheduleList> SchedulesOf(TTVRepeatingScheduleResult& r) {
    solvan::com::ComPtr<ITVScheduleList> list;
    solvan::objects::OleCheck(r.get_Schedules(list.put()));
    return list;
  }
  static std::vector<TV_CONFLICT_TYPE> TypesOf(TTVRepeatingScheduleResult& r) {
    std::vector<TV_CONFLICT_TYPE> types;
    for (int32_t i = 0; i < r.Count(); ++i) {
      TV_CONFLICT_TYPE t = TV_CONFLICT_NONE;
      solvan::objects::OleCheck(r.get_ConflictTypes(i, &t));
      types.push_back(t);
    }
    return types;
  }

  // Log lines carry day names and dates such as "Thu 12/17", so the format is pinned to English
  // for the whole process while the fixture lives.
  solvan::locale::ScopedProcessFormatSettings english_{solvan::locale::EnglishFormatSettings()};
  // Declared before the COM pointers and therefore destroyed after them, since members go in
  // reverse order.
  std::shared_ptr<solvan::com::ComLibrary> server_;
  solvan::com::ComPtr<TTVListings> listings_;
  solvan::com::ComPtr<TTVScheduler> scheduler_;
  solvan::com::ComPtr<TTVRepeatingSchedule> rule_;
  solvan::com::ComPtr<TCollectedLog> lines_;
  solvan::tv::TRSConflictCounts counts_;
};

}  // namespace rstest
