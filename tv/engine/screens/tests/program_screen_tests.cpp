// The programme screen and the schedule screen on the real screen engine and controls, headless,
// with the default theme's "tv-program" and "tv-schedule", a real listings file with
// programmes, people and genres, one configured tuner, the real scheduler,
// a fixed engine clock and a TV module stand-in that opens the screen and
// forwards every message.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/controls/updown/updown_control.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "platform/com/com_runtime.h"
#include "platform/oleauto/oleauto.h"
#include "platform/typelib/typelib.h"
#include "testing/screen_probe.h"
#include "testing/temp_folder.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/screens/tests/screen_fixture.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::tv::OpenListingsDatabase;

namespace {

// Class id of the plug-in in OPENER_FOLDER, passed to StartHost along with that folder. The
// display tests name the same id, so a change here has to be made there too.
constexpr char kOpener[] = "{3E9D6B21-7C4A-4F08-B1D2-5A6E8C0F4B37}";
// The five Quiz rows in order of start time. Tests use list indexes against this order: index 2 is
// programme 23, and after it is chosen the position reads "3 of 5".
constexpr char kSeries[] = "21,22,23,24,25";
using tvscreens::At;
using tvscreens::Unix;
using Strings = std::vector<std::string>;

// The time that FixedNow returns. It sits outside the fixture because FixedNow takes no arguments
// and so cannot reach a test object.
double g_now = 0;
double FixedNow() { return g_now; }

// Each test gets its own host and listings from SetUp, changes the rows through Exec, PutSchedule
// or PutSeries, opens a screen with Open and then reads controls, data and sent messages. Writing
// rows tells the open screen nothing: that takes a new Open or a Notice.
class ProgramScreenTest : public tvscreens::ScreenTest {
 protected:
  // Now is 14:47. Quiz: 21 over, 22 on now, 23 (no subtitle), 24 (its search
  // title in capitals) and 25 later, all on KABC; Film (30) later on Nine
  // with four people, Panel (31) with twenty.
  void SetUp() override {
    // Set before the host starts, so no screen sees another time. Open sends the same 14:47 as
    // "now" in its message, and the two must stay equal or the "on now" cases stop holding.
    g_now = At(14, 47);
    TUpDownControl::SetNowFunction(&FixedNow);
    Start("");
  }
  // A host whose themes are theme_folder's files first, then the default
  // theme, over the listings above.
  void Start(const std::string& theme_folder) {
    StartHost(OPENER_FOLDER, kOpener, theme_folder);
    std::filesystem::create_directories(host->DataFolder() + "tv");
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before any screen is opened.
    std::ofstream(host->DataFolder() + "tuner-configuration.xml")
        << "<?xml version=\"1.0\"?><tuner-config><group lineup=\"1\"><tuner device=\"a\" instance=\"0\" "
           "graph=\"g\" id=\"x\"/></group></tuner-config>";
    // Id and number differ on purpose of the checks: KABC has id 4 and number 7, so the "4"
    // expected from "tv.show" can only be the id.
    Exec("insert into channels ( channel_id , number , short_name , wanted ) values ( 4 , 7 , 'KABC' , 1 )");
    Exec("insert into channels ( channel_id , number , short_name , wanted ) values ( 5 , 9 , 'Nine' , 1 )");
    // Each row is id, channel id, start hour, end hour, title, subtitle and search title. The
    // hours are whole hours of the fixed day, so at 14:47 the row 14 to 15 is on now and 12 to 13
    // is over.
    const std::tuple<int, int, int, int, const char*, const char*, const char*> rows[] = {
        {21, 4, 12, 13, "Quiz", "One", "quiz"},  {22, 4, 14, 15, "Quiz", "Two", "quiz"},
        {23, 4, 18, 19, "Quiz", "", "quiz"},     {24, 4, 20, 21, "Quiz", "Four", "QUIZ"},
        {25, 4, 22, 23, "Quiz", "Five", "quiz"}, {30, 5, 18, 20, "Film", "", "film"},
        {31, 5, 20, 21, "Panel", "", "panel"}};
    // Every programme starts with schedule_id 0, which stands for no recording; PutSchedule
    // changes it, and tests that clear the schedules set it back to 0.
    for (const auto& [id, channel, from, to, title, subtitle, search] : rows)
      Exec("insert into programs ( id , channel_id , start_time , end_time , title , subtitle , search_title , "
           "schedule_id ) values ( ? , ? , ? , ? , ? , ? , ? , 0 )",
           {id, channel, DateTimeToPacked(At(from, 0)), DateTimeToPacked(At(to, 0)), std::string(title),
            std::string(subtitle), std::string(search)});
    Exec("insert into roles ( role_id , role ) values ( 1 , 'Actor' ) , ( 2 , 'Director' ) , ( 3 , 'Producer' )");
    // Person id, name and role id. The id is stored as the relevance as well, so the cast menu's
    // order is A, B, C, D, while the directors B and D stand apart in it; that lets a test tell
    // the two orders from each other.
    const std::tuple<int, const char*, int> people[] = {{1, "A", 1}, {2, "B", 2}, {3, "C", 3}, {4, "D", 2}};
    for (const auto& [id, name, role] : people) {
      Exec("insert into people ( person_id , name , search_name ) values ( ? , ? , lower( ? ) )",
           {id, std::string(name), std::string(name)});
      Exec("insert into program_people ( program_id , person_id , role_id , relevance ) values ( 30 , ? , ? , ? )",
           {id, role, id});
    }
    // P101 to P120, all actors, with relevance 1 to 20. A text cut after sixteen names must
    // therefore end in P116.
    for (int i = 1; i <= 20; ++i) {
      const std::string name = "P" + std::to_string(100 + i);
      Exec("insert into people ( person_id , name , search_name ) values ( ? , ? , ? )", {100 + i, name, name});
      Exec("insert into program_people ( program_id , person_id , role_id , relevance ) values ( 31 , ? , 1 , ? )",
           {100 + i, i});
    }
    // The relevance numbers put Drama before Crime for Film, the order that the genres text is
    // checked for.
    Exec("insert into genres ( genre_id , genre ) values ( 1 , 'Drama' ) , ( 2 , 'Crime' )");
    Exec("insert into program_genres ( program_id , genre_id , relevance ) values ( 30 , 1 , 1 ) , ( 30 , 2 , 2 )");
  }
  // The clock function is static and outlives the test, so it is taken out here; otherwise later
  // tests in the process would still run on FixedNow.
  void TearDown() override { TUpDownControl::SetNowFunction(nullptr); }

 public:
  // Binds the arguments to the question marks in order, on a database object opened for this call
  // alone. Public, like the two helpers below, because the setup lambdas in the actions test call
  // them from outside the class.
  void Exec(const std::string& sql, std::vector<solvan::db::SQLArg> args = {}) {
    ComPtr<IDB> db = OpenListingsDatabase(listings);
    db->ExecArgs(sql, args);
  }
  // A stored recording of the programme on the only tuner.
  void PutSchedule(int32_t id, int32_t program, DATE start, DATE end, int32_t rs_id = 0) {
    // Channel 4 and the title "Quiz" are fixed here, so it suits only the Quiz programmes. With
    // rs_id 0 the recording stands alone; another value ties it to the row PutSeries made with
    // that id.
    Exec("insert into schedules ( schedule_id , deleted , tuner_id , program_id , channel_id , rs_id , title , "
         "start_time , end_time , hard_padding_before , hard_padding_after , soft_padding_before , "
         "soft_padding_after , delete_on_conflict , wake_up , keep_until , status ) values ( ? , 0 , 1 , ? , 4 , ? , "
         "'Quiz' , ? , ? , 0 , 0 , 0 , 0 , 0 , 1 , 0 , 'NEW' )",
         {id, program, rs_id, DateTimeToPacked(start), DateTimeToPacked(end)});
    // The link is kept on both sides: the schedule names its programme and the programme names its
    // schedule. Deleting schedules alone leaves this second half behind.
    Exec("update programs set schedule_id = ? where id = ?", {id, program});
  }
  // The search is the same for every row, "title quiz"; only id, title and channel vary, so the
  // season test can have two rows that differ in nothing but id and title.
  void PutSeries(int32_t id, const std::string& title, int32_t channel) {
    Exec("insert into repeating_schedules ( rs_id , rs_type , priority , title , hard_padding_before , "
         "hard_padding_after , soft_padding_before , soft_padding_after , channel_id , start_time , end_time , "
         "frequency , search_criteria , keep_until , folder , quality , keep_at_most , repeats , created_by , "
         "duplicates ) values ( ? , 1 , 1 , ? , 0 , 0 , 0 , 0 , ? , 0 , 0 , '' , 'title quiz' , 0 , '' , "
         "'default' , 0 , 0 , '' , 0 )",
         {id, title, channel});
  }

 protected:
  // Opens the programme screen (or with a schedule id the schedule screen)
  // through the stand-in; the "shown" answer and the error.
  std::string Open(const std::string& ids, bool start_with_list = false, bool allow_upcoming = false,
                   int32_t schedule_id = 0) {
    // A test may open several screens, and the loop below takes the first answer it finds, so
    // answers to earlier calls have to go first.
    host->ClearSent();
    host->Send("opener.open", {{"suite-typelib", Variant(SUITE_TYPELIB)}, {"tv-typelib", Variant(TV_TYPELIB)},
                               {"listings", Variant(listings)}, {"now", Variant(Unix(At(14, 47)))},
                               {"program-ids", Variant(ids)}, {"start-with-list", Variant(start_with_list ? 1 : 0)},
                               {"allow-upcoming", Variant(allow_upcoming ? 1 : 0)},
                               {"schedule-id", Variant(schedule_id)}, {"screen-name", Variant(screen_name)}});
    // The error text is joined to the flag, so comparing with "1" or "0" also checks that there
    // was no error: a screen that was refused with a message would not equal "0".
    for (const auto& m : host->Sent())
      if (m.subject == "opener.opened") return m.Value("shown") + m.Value("error");
    return "<no answer>";
  }
  std::string screen_name;  // the one Open asks for; empty for the default
  // As the tests below show, 0 reloads everything, a real id reloads that one showing or
  // recording, and -1 matches none. With the default schedule id only the programme counts.
  void Notice(int32_t program_id, int32_t schedule_id = -1) {
    host->Send("tv.event.program-changed",
               {{"program-id", Variant(program_id)}, {"schedule-id", Variant(schedule_id)}});
  }
  // Lists each "tv.show" since the last ClearSent, in order, so comparing with a single entry also
  // proves that the message was sent just once.
  std::vector<std::string> Watched() {
    Strings channels;
    for (const auto& m : host->Sent())
      if (m.subject == "tv.show") channels.push_back(m.Value("channel"));
    return channels;
  }
  std::string ActionState(const std::string& name) {
    std::string state;
    OleCheck(Screen()->get_ActionState(name, &state));
    return state;
  }
  Strings Items(const std::string& menu, const char* value = "caption") {
    return solvan::testing::MenuItemTexts(Control<ISolvanMenu>(menu).get(), value);
  }
  // The list command the remote's OK sends from the list, on showing index.
  void ChooseInList(int32_t index) {
    // SELECT carries neither a menu name nor an index, so the selection and the focus must be in
    // place before it is sent.
    ComPtr<ISolvanMenu> list = Control<ISolvanMenu>("list");
    OleCheck(list->put_SelectedIndex(index));
    OleCheck(list->SetFocus());
    host->Command("SELECT");
  }
  // The visible actions of the programme screen, in a fixed order.
  std::string VisibleActions() {
    // Expected strings must name the actions in this order, with one space between them. "close"
    // is left out because its state, "close" or "back", is checked through ActionState.
    std::string out;
    for (const char* a : {"watch", "record", "cancel", "record-options", "reminder", "upcoming", "show-list", "next",
                          "previous", "season", "cast"})
      if (ActionVisible(a)) out += std::string(out.empty() ? "" : " ") + a;
    return out;
  }
};

// The list captions depend on whether all showings share a search title. For the Quiz rows they
// are subtitles, with the title standing in for 23, which has none; "QUIZ" on 24 still counts as
// the same series. With 22 and 30 mixed, both show their titles.
TEST_F(ProgramScreenTest, OneSeriesListsItsEpisodesAndOthersTheirTitles) {
  ASSERT_EQ(Open(kSeries, true), "1");
  EXPECT_EQ(Page(), "list");
  EXPECT_EQ(Items("list"), (Strings{"One", "Two", "Quiz", "Four", "Five"}));
  EXPECT_EQ(Data("position"), "1 of 5");
  ASSERT_EQ(Open("22,30", true), "1");
  EXPECT_EQ(Items("list"), (Strings{"Quiz", "Film"}));
  EXPECT_EQ(Items("list", "channel-short-name"), (Strings{"KABC", "Nine"}));
  // A single showing goes straight to the details even though the list was asked for, and has no
  // position text.
  ASSERT_EQ(Open("30", true), "1");
  EXPECT_EQ(Page(), "details");
  EXPECT_EQ(Data("position"), "");
  // No ids at all: the screen is not shown, and no error is reported either.
  EXPECT_EQ(Open(""), "0");
}

// A name the host cannot give falls back to "tv-program"; a screen file
// without "cast" works without cast items, one without "list" or "pages"
// gives none (and no error).
TEST_F(ProgramScreenTest, TheScreenFileDecidesWhatCanBeShown) {
  screen_name = "no-such-screen";
  ASSERT_EQ(Open("30"), "1");
  EXPECT_EQ(Data("title"), "Film");
  screen_name.clear();
  std::ifstream in(std::string(SOLVAN_SOURCE_DIR) + "/themes/default/tv-program.screen");
  std::stringstream text;
  text << in.rdbuf();
  const std::string file = text.str();
  // Each round takes one control away from a copy of the default screen file and opens the screen
  // from that copy.
  for (const char* control : {"menu name=\"cast\"", "menu name=\"list\"", "pages name=\"pages\""}) {
    SCOPED_TRACE(control);
    solvan::testing::TempFolder theme{"solvan-tv-program-theme"};
    std::string screen = file;
    const std::string name = std::string("<") + control;
    const size_t at = screen.find(name);
    ASSERT_NE(at, std::string::npos);
    // Renames the control rather than removing it, which keeps the file well formed. The name is
    // kept up to and including its first quote, so <menu name="cast" becomes <menu name="other"
    // and no control called "cast" is left.
    screen.replace(at, name.size(), name.substr(0, name.find('"') + 1) + "other\"");
    std::ofstream(theme.Path() + "tv-program.screen") << screen;
    // Replaces the host that SetUp started. The changed file has to be written by now, since its
    // folder is given to the new host here.
    Start(theme.Path());
    if (std::string(control) != "menu name=\"cast\"") {
      EXPECT_EQ(Open("30"), "0");
      continue;
    }
    ASSERT_EQ(Open("30"), "1");
    EXPECT_FALSE(ActionVisible("cast"));
    // The people text does not depend on the cast menu: it stays complete when the menu is gone.
    EXPECT_EQ(Data("program-people"), "B (Director), D (Director), A, C (Producer)");
  }
}

// The menu and the text order people differently. The menu goes by relevance alone; the text puts
// the directors B and D first and then A and C by relevance. Actors get no role in brackets.
TEST_F(ProgramScreenTest, PeopleShowDirectorsFirstAndAtMostSixteenNames) {
  ASSERT_EQ(Open("30"), "1");
  EXPECT_EQ(Items("cast"), (Strings{"A", "B (Director)", "C (Producer)", "D (Director)"}));
  EXPECT_EQ(Items("cast", "person-id"), (Strings{"1", "2", "3", "4"}));
  EXPECT_EQ(Data("program-people"), "B (Director), D (Director), A, C (Producer)");
  EXPECT_EQ(Data("program-genres"), "Drama, Crime");
  EXPECT_EQ(Data("title"), "Film");
  ASSERT_EQ(Open("31"), "1");
  // The limit of sixteen applies to the text only; the menu keeps all twenty. Sixteen names are
  // joined by fifteen commas.
  EXPECT_EQ(Items("cast").size(), 20u);
  const std::string names = Data("program-people");
  EXPECT_EQ(std::count(names.begin(), names.end(), ','), 15) << names;
  EXPECT_EQ(names.substr(names.size() - 4), "P116");
  ASSERT_EQ(Open("23"), "1");
  EXPECT_FALSE(ActionVisible("cast"));
  EXPECT_EQ(Data("program-people"), "");
}

TEST_F(ProgramScreenTest, ActionsFollowTheShowingAndThePage) {
  // The showings to open, the rows to add beforehand, the list index to select, whether to start
  // on the list page, and the expected actions and "close" state.
  struct Case {
    const char* name;
    const char* ids;
    std::function<void(ProgramScreenTest&)> setup;
    int32_t index;
    bool list;
    std::string visible, close;
  };
  const auto none = [](ProgramScreenTest&) {};
  // At 14:47 only a showing on now offers "watch", and only a later one a reminder. Programme 21
  // ended at 13:00, but a recording of it until 15:00 can still be cancelled. "season" goes once
  // the recording belongs to a series, and the list page shows none of these actions.
  const Case cases[] = {
      {"on now", "22", none, 0, false, "watch record season", "close"},
      {"later", "23", none, 0, false, "record reminder season", "close"},
      {"over", "21", none, 0, false, "season", "close"},
      {"over, recording still running", "21",
       [](ProgramScreenTest& t) { t.PutSchedule(7, 21, At(12, 0), At(15, 0)); }, 0, false,
       "cancel record-options season", "close"},
      {"to be recorded", "23", [](ProgramScreenTest& t) { t.PutSchedule(7, 23, At(18, 0), At(19, 0)); }, 0, false,
       "cancel record-options reminder season", "close"},
      {"with a series", "23",
       [](ProgramScreenTest& t) {
         // The series row comes first, so that the schedule's rs_id 3 names a row that exists.
         t.PutSeries(3, "Quiz", 0);
         t.PutSchedule(7, 23, At(18, 0), At(19, 0), 3);
       },
       0, false, "cancel record-options reminder", "close"},
      {"first of five", kSeries, none, 0, false, "show-list next season", "close"},
      {"middle of five", kSeries, none, 2, false, "record reminder show-list next previous season", "close"},
      {"last of five", kSeries, none, 4, false, "record reminder show-list previous season", "close"},
      {"list page", kSeries, none, 1, true, "", "close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one set of listings, so what the last one stored is cleared here, the
    // programmes' own schedule ids included.
    Exec("delete from schedules");
    Exec("delete from repeating_schedules");
    Exec("update programs set schedule_id = 0");
    c.setup(*this);
    ASSERT_EQ(Open(c.ids, c.list), "1");
    // The list's selection decides which showing the details are about, even while the list page
    // is not the one shown. Deliver then runs before the checks, so they see the showing just
    // selected.
    OleCheck(Control<ISolvanMenu>("list")->put_SelectedIndex(c.index));
    host->Deliver();
    EXPECT_EQ(VisibleActions(), c.visible);
    EXPECT_EQ(ActionState("close"), c.close);
    // The record marker has to appear in exactly those cases that offer "cancel".
    EXPECT_EQ(Visible("record-marker-cell"), c.visible.find("cancel") != std::string::npos);
  }
}

TEST_F(ProgramScreenTest, WatchTellsThePlayerTheChannel) {
  ASSERT_EQ(Open("22"), "1");
  host->ClearSent();
  Press("details-buttons", "watch");
  EXPECT_EQ(Watched(), Strings{"4"});
}

// Walks through the record screen and back. Page and Data read whichever screen is current, so the
// same calls serve both screens.
TEST_F(ProgramScreenTest, RecordOpensTheRecordScreensOptions) {
  ASSERT_EQ(Open("23"), "1");
  Press("details-buttons", "record");
  EXPECT_EQ(Page(), "options");
  EXPECT_EQ(Data("title"), "Recording options");
  Press("option-buttons", "record");
  EXPECT_EQ(Page(), "confirmation");
  Press("confirmation-buttons", "continue");
  // Back on the programme screen, which the notice brought up to date.
  EXPECT_EQ(Data("title"), "Quiz");
  EXPECT_TRUE(Visible("record-marker-cell"));
  EXPECT_TRUE(ActionVisible("cancel"));
  EXPECT_FALSE(ActionVisible("record"));
}

// The remote's RECORD in the list records the showing chosen there, or
// offers to cancel its recording.
TEST_F(ProgramScreenTest, RecordInTheListRecordsOrCancels) {
  // Only 24, at index 3, has a recording; 23, at index 2, has none. The same command thus leads to
  // the options for one and to the delete prompt for the other.
  PutSchedule(7, 24, At(20, 0), At(21, 0));
  ASSERT_EQ(Open(kSeries, true), "1");
  ComPtr<ISolvanMenu> list = Control<ISolvanMenu>("list");
  OleCheck(list->put_SelectedIndex(2));
  OleCheck(list->SetFocus());
  host->Command("RECORD");
  EXPECT_EQ(Page(), "options");
  EXPECT_EQ(Data("subtitle"), "Quiz");
  Press("option-buttons", "close");
  ASSERT_EQ(Page(), "list");
  // The record screen was on top in between, so the list is looked up again on the screen that is
  // now current.
  list = Control<ISolvanMenu>("list");
  OleCheck(list->put_SelectedIndex(3));
  OleCheck(list->SetFocus());
  host->Command("RECORD");
  EXPECT_EQ(Page(), "delete-prompt");
}

TEST_F(ProgramScreenTest, SeasonMakesANewSearchOrOpensTheMatchingOne) {
  ASSERT_EQ(Open("23"), "1");
  Press("details-buttons", "season");
  EXPECT_EQ(Data("title"), "Record Season");
  EXPECT_FALSE(ActionVisible("no-change"));
  Press("option-buttons", "record");
  // The new search is filled from the showing: its title and channel, and its search title in
  // lower case as the criteria.
  EXPECT_EQ(Sqlite3("select title , channel_id , search_criteria , rs_type from repeating_schedules"),
            "Quiz|4|title quiz|1\n");

  // Recording the season may have stored schedules as well, so all three places are cleared before
  // the second half.
  Exec("delete from repeating_schedules");
  Exec("delete from schedules");
  Exec("update programs set schedule_id = 0");
  PutSeries(9, "quiz", 0);  // another title: not this showing's
  PutSeries(3, "Quiz", 0);
  ASSERT_EQ(Open("23"), "1");
  Press("details-buttons", "season");
  EXPECT_EQ(Data("title"), "Record Season");
  EXPECT_TRUE(ActionVisible("no-change"));
  Press("option-buttons", "no-change");
  // "no-change" adds no row and removes none: both searches are still there.
  EXPECT_EQ(Sqlite3("select rs_id from repeating_schedules order by rs_id"), "3\n9\n");
}

TEST_F(ProgramScreenTest, UpcomingOpensTheOtherShowingsOnly) {
  ASSERT_EQ(Open("30", false, true), "1");
  // Holding the pointer keeps the first screen alive, so a new screen cannot get its address and
  // the comparison is sound. Film has no other showing, so "upcoming" is offered but opens
  // nothing.
  ComPtr<ISolvanScreen> first = Screen();
  Press("details-buttons", "upcoming");
  EXPECT_EQ(Screen().get(), first.get());
  ASSERT_EQ(Open("23", false, true), "1");
  first = Screen();
  Press("details-buttons", "upcoming");
  ASSERT_NE(Screen().get(), first.get());
  EXPECT_EQ(Page(), "list");
  const Strings ids = Items("list", "program-id");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "23"), 0);
  EXPECT_FALSE(ids.empty());
  // The nested screen does not offer upcoming showings again.
  ChooseInList(0);
  EXPECT_FALSE(ActionVisible("upcoming"));
}

TEST_F(ProgramScreenTest, CastMemberOpensTheirOtherProgrammes) {
  // Makes B a director of Panel too, the only person with a second programme. Relevance 30 puts B
  // after Panel's twenty actors.
  Exec("insert into program_people ( program_id , person_id , role_id , relevance ) values ( 31 , 2 , 2 , 30 )");
  ASSERT_EQ(Open("30"), "1");
  Press("details-buttons", "cast");
  EXPECT_EQ(Page(), "cast");
  ComPtr<ISolvanScreen> first = Screen();
  ComPtr<ISolvanMenu> cast = Control<ISolvanMenu>("cast");
  OleCheck(cast->put_SelectedIndex(0));  // A acts only here
  OleCheck(cast->SetFocus());
  host->Command("SELECT");
  EXPECT_EQ(Screen().get(), first.get());
  OleCheck(cast->put_SelectedIndex(1));  // B also directs Panel
  OleCheck(cast->SetFocus());
  host->Command("SELECT");
  ASSERT_NE(Screen().get(), first.get());
  // Unlike the upcoming showings, this list includes the programme the user came from, Film, ahead
  // of the later Panel.
  EXPECT_EQ(Items("list", "program-id"), (Strings{"30", "31"}));
}

TEST_F(ProgramScreenTest, CloseGoesBackTheWayTheUserCame) {
  // The Quiz rows have no people of their own; without this one, programme 23 would have no "cast"
  // action to press.
  Exec("insert into program_people ( program_id , person_id , role_id , relevance ) values ( 23 , 1 , 1 , 1 )");
  ASSERT_EQ(Open(kSeries, true), "1");
  ComPtr<ISolvanScreen> shown = Screen();
  ChooseInList(2);
  EXPECT_EQ(Page(), "details");
  EXPECT_EQ(Data("position"), "3 of 5");
  EXPECT_EQ(ActionState("close"), "back");
  Press("details-buttons", "cast");
  EXPECT_EQ(Page(), "cast");
  Press("cast-buttons", "close");
  EXPECT_EQ(Page(), "details");
  // Two steps from the third showing reach the fifth and last, where "next" is no longer offered.
  for (int i = 0; i < 2; ++i) Press("details-buttons", "next");
  EXPECT_EQ(Data("position"), "5 of 5");
  EXPECT_FALSE(ActionVisible("next"));
  // Run anyway (as a screen's broadcast request does), "next" stays on the
  // last showing; "previous" through the same way moves.
  host->Send("screen.execute-action", {{"action", Variant("next")}}, true);
  EXPECT_EQ(Data("position"), "5 of 5");
  EXPECT_EQ(Data("subtitle"), "Five");
  host->Send("screen.execute-action", {{"action", Variant("previous")}}, true);
  EXPECT_EQ(Data("position"), "4 of 5");
  Press("details-buttons", "next");
  // "close" leads to the list in one step, however many showings were paged through in the
  // details.
  Press("details-buttons", "close");
  EXPECT_EQ(Page(), "list");
  EXPECT_EQ(ActionState("close"), "close");
  Press("list-buttons", "close");
  EXPECT_NE(Screen().get(), shown.get());

  // Opened straight on the details there is no list to return to, so the state is "close" and the
  // screen itself goes.
  ASSERT_EQ(Open("30"), "1");
  shown = Screen();
  EXPECT_EQ(ActionState("close"), "close");
  Press("details-buttons", "close");
  EXPECT_NE(Screen().get(), shown.get());
}

TEST_F(ProgramScreenTest, NoticesReloadOneShowingOrAll) {
  ASSERT_EQ(Open(kSeries), "1");
  // Both recordings are in the database before any notice goes out. The list must show none after
  // -1, only 23 after its own id, and 24 as well only after 0.
  PutSchedule(7, 23, At(18, 0), At(19, 0));
  PutSchedule(8, 24, At(20, 0), At(21, 0));
  Notice(-1);
  EXPECT_EQ(Items("list", "program-record"), (Strings{"N", "N", "N", "N", "N"}));
  Notice(23);
  EXPECT_EQ(Items("list", "program-record"), (Strings{"N", "N", "Y", "N", "N"}));
  ComPtr<ISolvanMenu> list = Control<ISolvanMenu>("list");
  OleCheck(list->put_SelectedIndex(2));
  host->Deliver();
  EXPECT_TRUE(Visible("record-marker-cell"));
  EXPECT_TRUE(Visible("record-marker-cell2"));
  PutSchedule(9, 25, At(22, 0), At(23, 0));
  Notice(0);
  EXPECT_EQ(Items("list", "program-record"), (Strings{"N", "N", "Y", "Y", "Y"}));
}

// The schedule screen makes its record and repeating-recording screens
// through the registered engine class.
class ScheduleScreenTest : public ProgramScreenTest {
 protected:
  // The base comes first because it starts the host. The type library is registered next, then the
  // server's classes; a failure in either ends the test at once.
  void SetUp() override {
    ProgramScreenTest::SetUp();
    ASSERT_EQ(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(TV_TYPELIB).get(), TV_TYPELIB), S_OK);
    server_ = solvan::com::LoadComLibrary(SOLVAN_TV_SERVER);
    ASSERT_EQ(server_->register_server()(), S_OK);
  }
  // The host has to go while the server library is still loaded. server_ belongs to this derived
  // class and would be destroyed before the base's host, so the host is released here by hand.
  void TearDown() override {
    host.reset();
    ProgramScreenTest::TearDown();
  }
  std::string OpenSchedule(int32_t id) { return Open("", false, false, id); }
  // Like VisibleActions, but for the schedule screen's four actions and with "close" among them;
  // expected strings follow this order.
  std::string Actions() {
    std::string out;
    for (const char* a : {"watch", "cancel", "record-options", "close"})
      if (ActionVisible(a)) out += std::string(out.empty() ? "" : " ") + a;
    return out;
  }

  std::shared_ptr<solvan::com::ComLibrary> server_;
};

// Times are compared with 14:47, so 14 to 15 is running and 12 to 13 has passed. A passed
// recording still counts as recorded, "Y", but can only be closed; a deleted one shows "N".
TEST_F(ScheduleScreenTest, ActionsFollowTheRecordingsTime) {
  struct Case {
    const char* name;
    int32_t program;
    int from, to;
    bool deleted;
    std::string actions, record;
  };
  const Case cases[] = {
      {"recording now", 22, 14, 15, false, "watch cancel record-options close", "Y"},
      {"passed", 21, 12, 13, false, "close", "Y"},
      {"deleted", 23, 18, 19, true, "close", "N"},
      {"future", 23, 18, 19, false, "cancel record-options close", "Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("delete from schedules");
    PutSchedule(7, c.program, At(c.from, 0), At(c.to, 0));
    if (c.deleted) Exec("update schedules set deleted = 1");
    ASSERT_EQ(OpenSchedule(7), "1");
    EXPECT_EQ(Actions(), c.actions);
    EXPECT_EQ(Data("program-record"), c.record);
    EXPECT_EQ(Data("title"), "Quiz");
    EXPECT_EQ(Data("channel-short-name"), "KABC");
    // Every case lasts from one whole hour to the next, so one expected duration fits them all.
    EXPECT_EQ(Data("program-duration"), "1:00");
  }
  host->ClearSent();
  Exec("delete from schedules");
  PutSchedule(7, 22, At(14, 0), At(15, 0));
  ASSERT_EQ(OpenSchedule(7), "1");
  host->ClearSent();
  Press("schedule-buttons", "watch");
  EXPECT_EQ(Watched(), Strings{"4"});
}

TEST_F(ScheduleScreenTest, CancellingClosesTheScreenThroughTheNotice) {
  PutSchedule(7, 23, At(18, 0), At(19, 0));
  ASSERT_EQ(OpenSchedule(7), "1");
  ComPtr<ISolvanScreen> shown = Screen();
  Press("schedule-buttons", "cancel");
  ASSERT_EQ(Page(), "delete-prompt");
  Press("delete-buttons", "delete-yes");
  // Cancelling marks the row as deleted and keeps it, so the test reads the flag and does not
  // count rows.
  EXPECT_EQ(Sqlite3("select deleted from schedules where schedule_id = 7"), "1\n");
  EXPECT_NE(Screen().get(), shown.get());
}

// The recording's rs_id decides: 0 opens the options of a single recording, 3 those of the
// repeating recording it belongs to.
TEST_F(ScheduleScreenTest, OptionsOpenTheScreenOfTheRecordingsKind) {
  PutSchedule(7, 23, At(18, 0), At(19, 0));
  ASSERT_EQ(OpenSchedule(7), "1");
  Press("schedule-buttons", "record-options");
  EXPECT_EQ(Page(), "options");
  EXPECT_EQ(Data("title"), "Change recording options");

  Exec("delete from schedules");
  PutSeries(3, "Quiz", 0);
  PutSchedule(7, 23, At(18, 0), At(19, 0), 3);
  ASSERT_EQ(OpenSchedule(7), "1");
  Press("schedule-buttons", "record-options");
  EXPECT_EQ(Data("title"), "Repeating recording options");
}

TEST_F(ScheduleScreenTest, NoticesReloadTheShownRecordingOnly) {
  PutSchedule(7, 23, At(18, 0), At(19, 0));
  ASSERT_EQ(OpenSchedule(7), "1");
  Exec("update schedules set title = 'Changed' , end_time = ?", {DateTimeToPacked(At(19, 30))});
  // Schedule 8 is not the one shown, so the old title must stay although the row has already
  // changed. The 0 after it reloads the screen, and 18:00 to 19:30 gives 1:30.
  Notice(-1, 8);
  EXPECT_EQ(Data("title"), "Quiz");
  Notice(-1, 0);
  EXPECT_EQ(Data("title"), "Changed");
  EXPECT_EQ(Data("program-duration"), "1:30");
  Exec("update schedules set title = 'Again'");
  Notice(-1, 7);
  EXPECT_EQ(Data("title"), "Again");
  ComPtr<ISolvanScreen> shown = Screen();
  // A notice for a recording that is now marked deleted closes the screen instead of reloading it.
  Exec("update schedules set deleted = 1");
  Notice(-1, 7);
  EXPECT_NE(Screen().get(), shown.get());
}

TEST_F(ScheduleScreenTest, DurationIsTheTimeBetweenTheInstantsAcrossTheAutumnChange) {
  const char* old = std::getenv("TZ");
  // Copied at once, because setenv may make the pointer from getenv invalid. From here on, old
  // only tells whether TZ was set at all.
  const std::string saved = old ? old : "";
  setenv("TZ", "GMT0BST,M3.5.0/1,M10.5.0", 1);
  tzset();
  // 00:30 to 02:30 on 25 October 2026: the clock goes back from 02:00 to 01:00.
  Exec("insert into schedules ( schedule_id , deleted , tuner_id , program_id , channel_id , rs_id , title , "
       "start_time , end_time , hard_padding_before , hard_padding_after , soft_padding_before , "
       "soft_padding_after , delete_on_conflict , wake_up , keep_until , status ) values ( 7 , 0 , 1 , 0 , 4 , 0 , "
       "'Night' , ? , ? , 0 , 0 , 0 , 0 , 0 , 1 , 0 , 'NEW' )",
       {DateTimeToPacked(solvan::oleauto::DateFromParts(2026, 10, 25, 0, 30)),
        DateTimeToPacked(solvan::oleauto::DateFromParts(2026, 10, 25, 2, 30))});
  // The results are collected first and checked only after the time zone is restored. A failing
  // ASSERT here would leave the test and keep the changed zone for the rest of the process.
  const std::string opened = OpenSchedule(7);
  const std::string duration = opened == "1" ? Data("program-duration") : "";
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  ASSERT_EQ(opened, "1");
  // 00:30 is still summer time, 23:30 UTC the day before, and 02:30 is winter time, 02:30 UTC.
  // That makes three hours, where subtracting the clock times would give two.
  EXPECT_EQ(duration, "3:00");
}

}  // namespace
