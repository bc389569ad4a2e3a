// The scheduled recordings module in the plug-in test host on the default
// theme's "TV-ScheduledRecordings", over a lineup saved through the real
// engine whose listings hold coming schedules, deleted ones and repeating
// schedules, with the engine's real TV screens. The zone is UTC; days are
// counted from today's midnight, so no case meets a day's edge by the clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "foundation/locale/date_format.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "interfaces/menu.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "testing/screen_probe.h"
#include "tv/modules/common/tests/module_fixture.h"
#include "tv/modules/recordings/recording_times.h"

namespace {

using solvan::com::ComPtr;
using solvan::kit::ItemText;
using solvan::objects::OleCheck;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::Variant;
using Strings = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

constexpr char kModule[] = "{28AF2B64-640B-4EC8-B2A3-4AFE0598047B}";
constexpr char kScreen[] = "TV-ScheduledRecordings";

// A stored schedule: start and end are minutes from today's midnight.
struct Row {
  int32_t id;
  int32_t program;  // 0: none
  int32_t channel;
  int from, to;
  const char* title;
  const char* status = "NEW";
  const char* reason = "";
  bool deleted = false;
  const char* deleted_by = "";
};

class RecordingsTest : public tvmodtest::ModuleTest {
 protected:
  void SetUp() override {
    StartHost(RECORDINGS_FOLDER);
    lineup_ = SaveLineup("Recordings");
    PutChannel(lineup_, 4, 7, "Seven");
  }
  static DATE Midnight() { return std::floor(tvmodtest::Now()); }
  static int32_t At(int minutes) { return DateTimeToPacked(Midnight() + minutes / 1440.0); }

  void Put(const Row& r) {
    Exec(lineup_,
         "insert into schedules ( schedule_id , deleted , tuner_id , program_id , channel_id , rs_id , title , "
         "start_time , end_time , hard_padding_before , hard_padding_after , soft_padding_before , "
         "soft_padding_after , delete_on_conflict , wake_up , keep_until , status , reason , deleted_by , created_by ) "
         "values ( ? , ? , 1 , ? , ? , 0 , ? , ? , ? , 0 , 0 , 0 , 0 , 0 , 1 , 0 , ? , ? , ? , 'tester' )",
         {r.id, r.deleted ? 1 : 0, r.program, r.channel, r.title, At(r.from), At(r.to), r.status, r.reason,
          r.deleted_by});
    if (r.program == 0) return;
    Exec(lineup_,
         "insert into programs ( id , channel_id , start_time , end_time , title , subtitle , search_title , "
         "schedule_id ) values ( ? , ? , ? , ? , ? , '' , lower( ? ) , ? )",
         {r.program, r.channel, At(r.from), At(r.to), r.title, r.title, r.deleted ? 0 : r.id});
  }
  void PutSeason(int32_t id, int32_t priority, const char* title, int type = 0) {
    Exec(lineup_,
         "insert into repeating_schedules ( rs_id , rs_type , priority , title , channel_id , start_time , "
         "end_time , frequency , search_criteria ) values ( ? , ? , ? , ? , 4 , ? , ? , 'never' , 'title nothing' )",
         {id, type, priority, title, At(-3000), At(-2990)});
  }
  // rs_id:priority, highest first, as the file holds them.
  Strings Priorities() {
    ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(ListingsFile(lineup_));
    ComPtr<IDBTable> rows = db->GetTable("select rs_id , priority from repeating_schedules order by priority desc");
    Strings out;
    for (; !rows->Eof(); rows->Next())
      out.push_back(solvan::oleauto::VariantToString(rows->Field(0)) + ":" +
                    solvan::oleauto::VariantToString(rows->Field(1)));
    return out;
  }

  void Open(const Settings& settings = {}) {
    ASSERT_TRUE(host->Load(kModule, settings)) << ::testing::PrintToString(host->MainLog());
    ASSERT_TRUE(Screen()) << ::testing::PrintToString(host->MainLog());
  }
  ComPtr<ISolvanScreen> Screen() const { return host->MadeScreen(kScreen); }
  template <class I>
  ComPtr<I> Control(const std::string& name, ISolvanScreen* screen = nullptr) const {
    ComPtr<ISolvanScreen> shown = screen ? ComPtr<ISolvanScreen>(screen) : Screen();
    return shown ? solvan::testing::ScreenControl<I>(shown.get(), name) : nullptr;
  }
  std::string Data(const std::string& name, ISolvanScreen* screen = nullptr) const {
    return solvan::testing::ScreenDataText(screen ? screen : Screen().get(), name);
  }
  std::string Page() const { return solvan::testing::ShownPage(Screen().get()); }
  Strings Items(const std::string& menu, const char* value) const {
    return solvan::testing::MenuItemTexts(Control<ISolvanMenu>(menu).get(), value);
  }
  std::string Mode(const std::string& menu) const {
    std::string mode;
    OleCheck(Control<ISolvanMenu>(menu)->get_Mode(&mode));
    return mode;
  }
  static bool Visible(ISolvanScreen* screen) {
    VARIANT_BOOL visible = VARIANT_FALSE;
    OleCheck(screen->get_Visible(&visible));
    return visible != VARIANT_FALSE;
  }
  int32_t SelectedIndex(const std::string& menu) const {
    int32_t index = -1;
    OleCheck(Control<ISolvanMenu>(menu)->get_SelectedIndex(&index));
    return index;
  }
  // The entry at the position of that menu focused and chosen with OK.
  void Choose(const std::string& menu, int32_t position) {
    Focus(menu, position);
    host->Command("SELECT");
  }
  void Focus(const std::string& menu, int32_t position) {
    ComPtr<ISolvanMenu> m = Control<ISolvanMenu>(menu);
    ASSERT_TRUE(m) << menu;
    OleCheck(m->SetFocus());
    OleCheck(m->put_SelectedIndex(position));
    host->Deliver();
  }
  // The button of the action in that menu, reached and pressed with OK.
  void Press(const std::string& menu, const std::string& action) {
    const Strings actions = Items(menu, ".action");
    for (size_t i = 0; i < actions.size(); ++i)
      if (actions[i] == action) return Choose(menu, static_cast<int32_t>(i));
    ADD_FAILURE() << "no button " << action << " in " << menu;
  }
  // The season recording at the position moved by the button of the action.
  void Move(int32_t position, const char* action) {
    Focus("repeating", position);
    Press("repeating-buttons", action);
  }

  int32_t lineup_ = 0;
};

TEST_F(RecordingsTest, WithoutComingRecordingsTheListHasNotEvenTheEntryForAll) {
  Put({1, 0, 4, -600, -500, "Gone", "FINISHED", "", true});
  Open({{"startpage", "4"}});
  EXPECT_EQ(Page(), "list");
  EXPECT_EQ(Data("subtitle"), "To-do list");
  EXPECT_EQ(Items("menu", "count"), Strings{});
}

TEST_F(RecordingsTest, TheListHasAnEntryForAllThenOnePerDayAndShowsAChosenOnesRecordings) {
  Put({3, 30, 4, 1440 + 600, 1440 + 660, "Tomorrow Film"});
  Put({1, 10, 4, 600, 660, "Morning"});
  Put({2, 0, 4, 700, 760, "Manual"});
  Open({{"startpage", "4"}});
  EXPECT_EQ(Items("menu", "all"), (Strings{"Y", "N", "N"}));
  EXPECT_EQ(Items("menu", "count"), (Strings{"3", "2", "1"}));
  const solvan::locale::FormatSettings& format = solvan::locale::ProcessFormatSettings();
  const std::string today = solvan::locale::FormatDateTime("ddddd", Midnight(), format);
  const std::string tomorrow = solvan::locale::FormatDateTime("ddddd", Midnight() + 1, format);
  EXPECT_EQ(Items("menu", "date"), (Strings{"0", today, tomorrow}));

  struct Case {
    int32_t entry;
    const char* subtitle;
    Strings captions;
  } cases[] = {
      {0, "All", {"Morning", "Manual", "Tomorrow Film"}},
      {1, "Today", {"Morning", "Manual"}},
      {2, "Tomorrow", {"Tomorrow Film"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subtitle);
    Choose("menu", c.entry);
    EXPECT_EQ(Page(), "list-details");
    EXPECT_EQ(Data("subtitle").rfind(c.subtitle, 0), 0u) << Data("subtitle");
    EXPECT_EQ(Items("list-details", "caption"), c.captions);
    // Back returns to the days.
    host->Command("BACK");
    EXPECT_EQ(Page(), "list");
    EXPECT_EQ(Data("subtitle"), "To-do list");
  }
}

TEST_F(RecordingsTest, ARecordingItemCarriesTheScheduleItsProgrammeAndItsChannel) {
  const DATE midnight = Midnight();
  Put({1, 10, 4, 1440 * 2 + 600, 1440 * 2 + 690, "Ninety"});
  Put({2, 0, 4, 1440, 1440 + 30, "No Programme"});
  Put({3, 0, 99, 600, 630, "No Channel", "CONFLICT", "Tuner busy"});
  // Between two recordings on the other channel: each gets its own channel's values.
  PutChannel(lineup_, 5, 9, "Nine");
  Put({4, 0, 5, 1440 + 60, 1440 + 90, "Other Channel"});
  Open({{"startpage", "4"}});
  Choose("menu", 0);
  ASSERT_EQ(Items("list-details", "caption"), (Strings{"No Channel", "No Programme", "Other Channel", "Ninety"}));
  const solvan::locale::FormatSettings& format = solvan::locale::ProcessFormatSettings();
  struct Case {
    const char* value;
    Strings expected;
  } cases[] = {
      {"schedule-id", {"3", "2", "4", "1"}},
      {"created-by", {"tester", "tester", "tester", "tester"}},
      {"duration", {"0:30", "0:30", "0:30", "1:30"}},
      {"duration-long", {"00:30", "00:30", "00:30", "01:30"}},
      {"duration-minutes", {"30", "30", "30", "90"}},
      {"start-day", {"Today", "Tomorrow", "Tomorrow", solvan::locale::FormatDateTime("dddd", midnight + 2, format)}},
      // A start at midnight shows its date alone; a programme's own values
      // come later and win.
      {"program-start-time",
       {solvan::locale::DateTimeToText(midnight + 600 / 1440.0, format),
        solvan::locale::FormatDateTime("ddddd", midnight + 1, format),
        solvan::locale::DateTimeToText(midnight + 1 + 60 / 1440.0, format),
        solvan::locale::FormatDateTime("yyyy-mm-dd hh:nn:ss", midnight + 2 + 600 / 1440.0, format)}},
      {"status-text", {"CONFLICT : Tuner busy", "", "", ""}},
      {"program-id", {"", "", "", "10"}},
      // The engine answers a channel that is gone with an empty one.
      {"channel-number", {"0", "7", "9", "7"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Items("list-details", c.value), c.expected) << c.value;
}

TEST_F(RecordingsTest, TheHistoryTellsHowEachEndedAndSelectsTheOneClosestToNow) {
  const int now = static_cast<int>(std::lround((tvmodtest::Now() - Midnight()) * 1440));
  Put({1, 0, 4, now - 600, now - 500, "Done", "FINISHED", "", true});
  Put({2, 0, 4, now - 120, now - 60, "Dropped", "CANCELED", "", true, "user-a"});
  Put({3, 0, 4, now - 5, now + 60, "Cut", "CANCELED", "", true});
  Put({4, 0, 4, now + 200, now + 260, "Lost", "NEW", "Tuner busy", true});
  Put({5, 0, 4, now + 300, now + 360, "Coming"});
  Open({{"startpage", "5"}});
  EXPECT_EQ(Page(), "history");
  EXPECT_EQ(Data("subtitle"), "Recording history");
  EXPECT_EQ(Mode("history"), "default");
  EXPECT_EQ(Items("history", "caption"), (Strings{"Done", "Dropped", "Cut", "Lost"}));
  EXPECT_EQ(Items("history", "status-text"), (Strings{"Recorded", "Canceled by user-a", "Canceled", "Tuner busy"}));
  EXPECT_EQ(SelectedIndex("history"), 2);
}

TEST_F(RecordingsTest, AnEmptyHistoryAndNoSeasonRecordingsSaySo) {
  Open({{"startpage", "5"}});
  EXPECT_EQ(Mode("history"), "empty");
  EXPECT_EQ(Items("history", "caption"), Strings{"There are no canceled recordings"});
  Open({{"startpage", "3"}});
  EXPECT_EQ(Mode("repeating"), "empty");
  EXPECT_EQ(Items("repeating", "caption"), Strings{"There are no season recordings"});
}

// Across a day's, a month's and the clock's change the nearest start is the
// one nearest in real time, not in the packed readings' bit fields.
TEST(ClosestToNow, ComparesRealTimeDifferences) {
  solvan::tv::testing::ZoneScope zone("Europe/Berlin");
  using solvan::tv::recordings::ClosestToNow;
  struct Case {
    const char* what;
    DATE now;
    std::vector<DATE> starts;
    int32_t expected;
  } cases[] = {
      {"month's end", DateFromParts(2026, 1, 31, 23, 59),
       {DateFromParts(2026, 1, 31, 0, 0), DateFromParts(2026, 2, 1, 0, 1)}, 1},
      // 02:30 is read twice; from 02:20 (first) 03:00 is 100 minutes away,
      // 01:40 only 40.
      {"clock going back", DateFromParts(2026, 10, 25, 2, 20),
       {DateFromParts(2026, 10, 25, 1, 40), DateFromParts(2026, 10, 25, 3, 0)}, 0},
      {"equal ones", DateFromParts(2026, 3, 3, 12, 0),
       {DateFromParts(2026, 3, 3, 11, 0), DateFromParts(2026, 3, 3, 13, 0)}, 0},
      {"none", DateFromParts(2026, 3, 3, 12, 0), {}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ClosestToNow(c.starts, c.now), c.expected) << c.what;
  // A recording over the night the clock goes back lasts an hour longer
  // than its readings say.
  EXPECT_EQ(solvan::tv::recordings::DurationSeconds(DateFromParts(2026, 10, 25, 1, 30),
                                                    DateFromParts(2026, 10, 25, 3, 30)),
            3 * 3600);
}

TEST_F(RecordingsTest, MovesSendTheWholeOrderAndOnlyWhatTheUserSees) {
  PutSeason(1, 7, "Alpha");
  PutSeason(2, 5, "Beta", 1);
  PutSeason(3, 3, "Gamma");
  Open({{"startpage", "3"}});
  ASSERT_EQ(Items("repeating", "caption"), (Strings{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(Mode("repeating"), "default");
  EXPECT_EQ(Data("subtitle"), "Season recordings");
  // At the ends nothing moves and the engine is not asked.
  Move(0, "moveup");
  Move(2, "movedown");
  EXPECT_EQ(Priorities(), (Strings{"1:7", "2:5", "3:3"}));
  EXPECT_EQ(Items("repeating", "caption"), (Strings{"Alpha", "Beta", "Gamma"}));

  Move(2, "moveup");
  EXPECT_EQ(Items("repeating", "caption"), (Strings{"Alpha", "Gamma", "Beta"}));
  EXPECT_EQ(SelectedIndex("repeating"), 1);
  EXPECT_EQ(Priorities(), (Strings{"1:100000", "3:99900", "2:99800"}));

  // Gamma goes behind the module's back: the engine refuses and the list
  // stays as shown.
  Exec(lineup_, "delete from repeating_schedules where rs_id = 3");
  Move(0, "movedown");
  EXPECT_EQ(Items("repeating", "caption"), (Strings{"Alpha", "Gamma", "Beta"}));
  // Back again, the next move sends the order on the screen with that one
  // move, not the refused one as well.
  PutSeason(3, 99900, "Gamma");
  Move(1, "movedown");
  EXPECT_EQ(Items("repeating", "caption"), (Strings{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(Priorities(), (Strings{"1:100000", "2:99900", "3:99800"}));

  // A season recording opens its options, titled by its kind.
  Choose("repeating", 1);
  ComPtr<ISolvanScreen> options = host->MadeScreen("TV-Repeating");
  ASSERT_TRUE(options);
  EXPECT_EQ(Data("title", options.get()), "Record Season");
}

TEST_F(RecordingsTest, WithOneSeasonRecordingNothingMoves) {
  PutSeason(1, 7, "Alpha");
  Open({{"startpage", "3"}});
  Move(0, "movedown");
  EXPECT_EQ(Priorities(), Strings{"1:7"});
}

TEST_F(RecordingsTest, TheStartPageDecidesWhereTheModuleOpens) {
  struct Case {
    const char* start_page;
    const char* page;  // nullptr: the own screen stays hidden
    const char* engine_screen;
    const char* engine_title;
  } cases[] = {
      {"0", "start", nullptr, nullptr},
      {"1", nullptr, "tv-record", "Recording options"},
      {"2", nullptr, "TV-Repeating", "New repeating recording"},
      {"3", "repeating", nullptr, nullptr},
      {"4", "list", nullptr, nullptr},
      {"5", "history", nullptr, nullptr},
      {"259", "repeating", nullptr, nullptr},  // the low 8 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_page);
    host->ClearSent();
    Open({{"startpage", c.start_page}});
    EXPECT_EQ(Visible(Screen().get()), c.page != nullptr);
    if (c.page) {
      EXPECT_EQ(Page(), c.page);
    }
    if (c.engine_screen) {
      ComPtr<ISolvanScreen> shown = host->MadeScreen(c.engine_screen);
      ASSERT_TRUE(shown);
      EXPECT_TRUE(Visible(shown.get()));
      EXPECT_EQ(Data("title", shown.get()), c.engine_title);
    }
    EXPECT_TRUE(SentWith("plugin.close").empty());
  }
}

TEST_F(RecordingsTest, BackReturnsToTheStartPageOrClosesAModuleEnteredOnAList) {
  Open();
  Press("startmenu", "todolist");
  EXPECT_EQ(Page(), "list");
  host->Command("BACK");
  EXPECT_EQ(Page(), "start");
  EXPECT_EQ(Data("subtitle"), "");
  EXPECT_TRUE(SentWith("plugin.close").empty());

  Open({{"startpage", "5"}});
  host->ClearSent();
  host->Command("BACK");
  EXPECT_EQ(SentWith("plugin.close").size(), 1u);
}

TEST_F(RecordingsTest, ARecordingOpensOnTheProgrammeScreenOrWithoutOneOnTheScheduleScreen) {
  Put({1, 10, 4, 600, 660, "With Programme"});
  Put({2, 0, 4, 700, 760, "Manual"});
  Open({{"startpage", "4"}});
  Choose("menu", 0);
  Choose("list-details", 0);
  ComPtr<ISolvanScreen> program = host->MadeScreen("tv-program");
  ASSERT_TRUE(program);
  EXPECT_EQ(Data("title", program.get()), "With Programme");
  host->Command("BACK");
  Choose("list-details", 1);
  ComPtr<ISolvanScreen> schedule = host->MadeScreen("tv-schedule");
  ASSERT_TRUE(schedule);
  EXPECT_TRUE(Visible(schedule.get()));
}

TEST_F(RecordingsTest, AChangedProgrammeRefillsBothListsAndIsStillPassedOn) {
  PutSeason(1, 7, "Alpha");
  Open({{"startpage", "4"}});
  EXPECT_EQ(Items("menu", "count"), Strings{});
  Put({1, 10, 4, 600, 660, "Morning"});
  PutSeason(2, 5, "Beta");
  host->WatchPassedOn();
  host->Send("tv.event.program-changed", {{"program-id", Variant(10)}}, true);
  EXPECT_EQ(Items("menu", "count"), (Strings{"1", "1"}));
  EXPECT_EQ(Items("repeating", "caption"), (Strings{"Alpha", "Beta"}));
  EXPECT_EQ(host->PassedOn(), Strings{"tv.event.program-changed"});
}

TEST_F(RecordingsTest, ALineupThatDoesNotExistClosesWithoutAMessageOrAScreen) {
  ASSERT_TRUE(host->Load(kModule, {{"lineup", std::to_string(lineup_ + 3)}}));
  EXPECT_EQ(SentWith("plugin.close").size(), 1u);
  EXPECT_TRUE(SentWith("dialogbox.show").empty());
  EXPECT_FALSE(host->MadeScreen(kScreen));
  // News of a change sent to it finds no lists to refill, and no error.
  const size_t logged = host->MainLog().size();
  host->Send("tv.event.program-changed", {{"program-id", Variant(10)}});
  EXPECT_EQ(host->MainLog().size(), logged) << ::testing::PrintToString(host->MainLog());
}

TEST_F(RecordingsTest, AStartPageThatIsNoNumberFailsTheSettingsAfterTheLineupWasTaken) {
  Open({{"startpage", "3"}});
  EXPECT_FALSE(host->ApplySettings({{"lineup", std::to_string(lineup_ + 3)}, {"startpage", "abc"}}));
  // The new lineup was taken, the start page kept: the next start closes
  // for the lineup and would otherwise have opened on the season page.
  host->ClearSent();
  host->Send("plugin.loaded");
  EXPECT_EQ(SentWith("plugin.close").size(), 1u);
}

}  // namespace
