// The listings search module: its queries as a table, then the module in
// the plug-in test host on the default theme's "TVSearch" over a lineup
// saved through the real engine, with the engine's real programme screen.
// The search timer waits on the test host's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interfaces/menu.h"
#include "interfaces/menu_keyboard.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "platform/ui/clock.h"
#include "testing/screen_probe.h"
#include "tv/modules/common/tests/module_fixture.h"
#include "tv/modules/search/search_query.h"

namespace {

using solvan::com::ComPtr;
using solvan::kit::ItemText;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using Strings = std::vector<std::string>;

constexpr char kSearch[] = "{737BE15D-57D1-4900-9645-DF753927E6EA}";

// Compares whole query strings, so the order of the clauses is checked along with the filtering of
// the typed text.
TEST(SearchQueryTest, TypedTextBecomesOneValueOfTheQuery) {
  using solvan::tv::modules::KeywordQuery;
  using solvan::tv::modules::TitleQuery;
  struct Case {
    bool keyword;
    // The search type in a title row, the keyword type in a keyword row.
    const char* type;
    const char* category;
    const char* text;
    const char* query;
  } cases[] = {
      {false, "contains", "", "news", "title *news*\\limit 200\\start >= now"},
      {false, "contains", "all", "news", "title *news*\\limit 200\\start >= now"},
      {false, "begins", "movies", "news", "title news*\\limit 200\\start >= now\\movies-only"},
      {false, "ends", "drama", "news", "title *news\\limit 200\\start >= now\\genre drama"},
      {false, "exact", "", "news", "title news\\limit 200\\start >= now"},
      {true, "all", "", "cats", "keywords all cats\\limit 200\\start >= now"},
      {true, "any", "movies", "cats dogs", "keywords any cats dogs\\limit 200\\start >= now\\movies-only"},
      // Typed text never opens a clause, nor splits a title in two.
      {false, "contains", "", "x\\include-past", "title *xinclude-past*\\limit 200\\start >= now"},
      {false, "contains", "", "x\\limit 100000", "title *xlimit 100000*\\limit 200\\start >= now"},
      {false, "exact", "", "a,b", "title ab\\limit 200\\start >= now"},
      {false, "exact", "", "a\rlimit 9\nx\t", "title alimit 9x\\limit 200\\start >= now"},
      {true, "all", "", "a,b\\include-past", "keywords all a,binclude-past\\limit 200\\start >= now"},
  };
  for (const Case& c : cases) {
    // Names the row's typed text in a failure; several rows share "news", and there the expected
    // query tells them apart.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.keyword ? KeywordQuery(c.type, c.text, c.category) : TitleQuery(c.type, c.text, c.category), c.query);
  }
}

// Loads the module over a small lineup and drives it as a viewer would, through menu choices,
// keyboard text and BACK. Time moves only when a test advances the timers.
class SearchTest : public tvmodtest::ModuleTest {
 protected:
  // On channel Seven (7): "News at Six" three times to come and once over,
  // "Evening News" to come and the film "Newsroom" to come, about cats.
  // Ann Actor plays in "Evening News"; Bob Past only in the one that is over.
  void SetUp() override {
    StartHost(SEARCH_FOLDER);
    // Advancing the host's timers moves the manual clock by the same milliseconds, so code that
    // reads the clock and code that waits on a timer agree on how much time has passed.
    host->OnTimerClockMove([this](int64_t ms) { clock_.Advance(ms); });
    lineup_ = SaveLineup("Search");
    PutChannel(lineup_, 4, 7, "Seven");
    // Starts 120 minutes before now and ends 90 before, so "start >= now" leaves it out: four rows
    // carry this title, but its group counts 3.
    PutShow(41, -120, "News at Six", "SH");
    PutShow(42, 60, "News at Six", "SH");
    PutShow(43, 180, "News at Six", "SH");
    PutShow(44, 300, "News at Six", "SH");
    PutShow(45, 120, "Evening News", "SH");
    PutShow(46, 240, "Newsroom", "MV");
    // "cats" stands in no title, so finding this film by it shows that the keyword search reads
    // these words.
    Exec(lineup_, "insert into program_words ( program_id , words ) values ( 46 , ' cats and dogs ' )");
    Exec(lineup_, "insert into people ( person_id , name , search_name ) values ( 7 , 'Ann Actor' , 'ann actor' )");
    Exec(lineup_, "insert into people ( person_id , name , search_name ) values ( 8 , 'Bob Past' , 'bob past' )");
    Exec(lineup_, "insert into program_people ( program_id , person_id , role_id , relevance ) values ( 45 , 7 , 1 , 1 )");
    // Bob's one programme is 41, already over, which makes him a person who can be found but has
    // nothing to open.
    Exec(lineup_, "insert into program_people ( program_id , person_id , role_id , relevance ) values ( 41 , 8 , 1 , 1 )");
  }
  // Adds a 30-minute programme on channel row 4, starting the given minutes from now, negative for
  // the past. The title is bound three times: as shown, lowercased for searching, and for sorting.
  void PutShow(int32_t id, int from, const std::string& title, const char* type) {
    Exec(lineup_,
         "insert into programs ( id , channel_id , start_time , end_time , title , search_title , sort_title , "
         "program_type , schedule_id ) values ( ? , 4 , ? , ? , ? , lower( ? ) , ? , ? , 0 )",
         {id, tvmodtest::Minutes(now_, from), tvmodtest::Minutes(now_, from + 30), title, title, title,
          std::string(type)});
  }
  // Returns void because the ASSERT macros need it; the host's log is printed when loading fails
  // or no search screen appears.
  void Open() {
    ASSERT_TRUE(host->Load(kSearch, {{"lineup", std::to_string(lineup_)}})) << ::testing::PrintToString(host->MainLog());
    ASSERT_TRUE(Screen()) << ::testing::PrintToString(host->MainLog());
  }

  // Asks the host each time instead of keeping a pointer, so the helpers below work on the screen
  // the host has at that moment.
  ComPtr<ISolvanScreen> Screen() const { return host->MadeScreen("TVSearch"); }
  template <class I>
  ComPtr<I> Control(const std::string& name) const {
    return solvan::testing::ScreenControl<I>(Screen().get(), name);
  }
  // One text per item for the named value, such as "caption" or "code". Choose relies on these
  // being in menu order, as it turns a position here into the selected index.
  Strings Items(const std::string& menu, const char* value) const {
    return solvan::testing::MenuItemTexts(Control<ISolvanMenu>(menu).get(), value);
  }
  // The page name tells which step the search is at: "SearchMode", "CategoryMode" or "search".
  std::string Page() const {
    std::string page;
    OleCheck(Control<ISolvanPages>("MenuPages")->get_Page(&page));
    return page;
  }
  std::string Label() const {
    std::string caption;
    OleCheck(Control<ISolvanLabel>("search-label")->get_Caption(&caption));
    return caption;
  }
  // OK on the item of the menu whose value is that.
  void Choose(const std::string& menu, const char* key, const std::string& value) {
    const Strings values = Items(menu, key);
    // Takes the first match, so with "b", "c", "d", "d" choosing "d" selects index 2. A missing
    // value fails here, before any command is sent.
    const auto at = std::find(values.begin(), values.end(), value);
    ASSERT_NE(at, values.end()) << value << " in " << menu;
    ComPtr<ISolvanMenu> choices = Control<ISolvanMenu>(menu);
    // SELECT names neither menu nor item, so the focus and the index must both be set before it is
    // sent.
    OleCheck(choices->SetFocus());
    OleCheck(choices->put_SelectedIndex(static_cast<int32_t>(at - values.begin())));
    host->Command("SELECT");
  }
  void Press(const std::string& menu, const std::string& action) { Choose(menu, ".action", action); }
  // The keyboard's text, as typing changes it.
  void Type(const std::string& text) {
    // Replaces the whole text instead of adding to it: Type("new") and then Type("news") leaves
    // "news".
    ComPtr<ISolvanKeyboard> keyboard = Control<ISolvanKeyboard>("search-keyboard");
    if (text.empty())
      OleCheck(keyboard->ClearText());
    else
      OleCheck(keyboard->put_Text(text));
    // Delivers the change before returning, so that a test can check the label or the results
    // right after typing.
    host->Deliver();
  }
  void Back() { host->Command("BACK"); }

  // Must stay declared before scoped_clock_, which is built from a reference to it and, as members
  // are destroyed in reverse order, goes first.
  solvan::ui::ManualClock clock_{1'000'000};
  solvan::ui::ScopedClock scoped_clock_{clock_};
  int32_t lineup_ = 0;
};

TEST_F(SearchTest, ATitleSearchRuns250MillisecondsAfterTheLastKeyAndGroupsByTitle) {
  Open();
  Choose("searchmodemenu", "code", "searchtitle");
  EXPECT_EQ(Page(), "CategoryMode");
  Choose("categorymodemenu", "code", "all");
  EXPECT_EQ(Page(), "search");
  Type("new");
  // Stops 50 ms short of the delay, so that the next key has to start the wait again.
  host->AdvanceTimers(200);
  Type("news");
  EXPECT_EQ(Label(), "news");
  // Now 449 ms after the first text but 249 after the second: results here would mean that the
  // second key had not restarted the timer.
  host->AdvanceTimers(249);
  EXPECT_TRUE(Items("ResultsMenu", "caption").empty());
  host->AdvanceTimers(1);
  Strings groups = Items("ResultsMenu", "caption");
  // Sorted because this test checks which groups are found, not the order they are listed in.
  std::sort(groups.begin(), groups.end());
  // "Evening News" is found with no option touched, so the search starts out matching text
  // anywhere in a title.
  EXPECT_EQ(groups, (Strings{"Evening News (1)", "News at Six (3)", "Newsroom (1)"}));
  // Clearing the keyboard empties the results and stops the timer.
  Type("newsr");
  Type("");
  EXPECT_TRUE(Items("ResultsMenu", "caption").empty());
  // Four times the delay, so a timer still running for "newsr" would have fired by now.
  host->AdvanceTimers(1000);
  EXPECT_TRUE(Items("ResultsMenu", "caption").empty());
  // OK on a group shows its showings on the programme screen.
  Type("six");
  host->AdvanceTimers(250);
  ASSERT_EQ(Items("ResultsMenu", "caption"), (Strings{"News at Six (3)"}));
  Choose("ResultsMenu", "caption", "News at Six (3)");
  ComPtr<ISolvanScreen> details = host->MadeScreen("tv-program");
  ASSERT_TRUE(details);
  EXPECT_EQ(solvan::testing::ShownPage(details.get()), "list");
}

TEST_F(SearchTest, ACategoryNarrowsTheTitlesAndAKeywordSearchRunsOnlyOnRequest) {
  Open();
  Choose("searchmodemenu", "code", "searchtitle");
  Choose("categorymodemenu", "code", "movies");
  Type("news");
  host->AdvanceTimers(250);
  // All three titles contain "news", but 46 alone was stored with type "MV".
  EXPECT_EQ(Items("ResultsMenu", "caption"), (Strings{"Newsroom (1)"}));

  // Two steps, because a title search came through the category page: first to "CategoryMode",
  // then to "SearchMode".
  Back();
  Back();
  ASSERT_EQ(Page(), "SearchMode");
  Choose("searchmodemenu", "code", "searchkeyword");
  Choose("categorymodemenu", "code", "all");
  Type("cats");
  // Well past the 250 ms that start a title search; the results stay empty until the run button is
  // pressed.
  host->AdvanceTimers(1000);
  EXPECT_TRUE(Items("ResultsMenu", "caption").empty());
  Press("run-buttons", "runsearch");
  EXPECT_EQ(Items("ResultsMenu", "caption"), (Strings{"Newsroom (1)"}));
  // A category choice runs it too: no drama is about cats, the film is.
  Back();
  ASSERT_EQ(Page(), "CategoryMode");
  // "cats" is not typed again, so this choice and the next one run with the text left on the
  // keyboard.
  Choose("categorymodemenu", "code", "drama");
  EXPECT_TRUE(Items("ResultsMenu", "caption").empty());
  Back();
  Choose("categorymodemenu", "code", "movies");
  EXPECT_EQ(Items("ResultsMenu", "caption"), (Strings{"Newsroom (1)"}));
  // And so does a change of the keyword option.
  OleCheck(Control<ISolvanMenu>("ResultsMenu")->Clear());
  // The results were just emptied by hand, so the entry expected below can come only from a new
  // run.
  Press("search-buttons", "keyword-type");
  EXPECT_EQ(Items("ResultsMenu", "caption"), (Strings{"Newsroom (1)"}));
}

TEST_F(SearchTest, APersonSearchListsPeopleAndOpensOnlyFutureShowings) {
  Open();
  Choose("searchmodemenu", "code", "searchpeople");
  // A person search has no category step and goes straight to the keyboard.
  EXPECT_EQ(Page(), "search");
  Type("a");
  host->AdvanceTimers(250);
  // "a" finds Bob through "past", so a match need not begin the name. He is listed although his
  // programme is over; the time counts when a person is opened.
  EXPECT_EQ(Items("ResultsMenu", "caption"), (Strings{"Ann Actor", "Bob Past"}));
  EXPECT_EQ(Items("ResultsMenu", "person-id"), (Strings{"7", "8"}));
  // Bob goes first: once Ann's showings have opened "tv-program", looking for that screen could no
  // longer show that none was made for him.
  Choose("ResultsMenu", "caption", "Bob Past");
  EXPECT_FALSE(host->MadeScreen("tv-program"));
  Choose("ResultsMenu", "caption", "Ann Actor");
  ComPtr<ISolvanScreen> details = host->MadeScreen("tv-program");
  ASSERT_TRUE(details);
}

TEST_F(SearchTest, AReadyMadeQueryRunsAsTheThemeWroteIt) {
  // Schedules programme 43 with its own channel row and times, 180 to 210 minutes from now, so
  // "will-record" has one showing to find.
  PutSchedule(lineup_, 1, 43, 4, 180, 210);
  Open();
  // Chooses a mode whose code is itself the query and returns the title on the screen that opens.
  // A missing screen gives the text "no screen", which then shows up in the failed comparison.
  const auto opened = [this](const std::string& code) {
    Choose("searchmodemenu", "code", code);
    ComPtr<ISolvanScreen> details = host->MadeScreen("tv-program");
    if (!details) return std::string("no screen");
    const std::string title = solvan::testing::ScreenDataText(details.get(), "title");
    VARIANT_BOOL closed = VARIANT_FALSE;
    // Closed before returning, so that the next call looks at the screen its own query opened.
    OleCheck(details->Close(VARIANT_TRUE, &closed));
    host->Deliver();
    return title;
  };
  EXPECT_EQ(opened("will-record\\limit 200"), "News at Six");
  EXPECT_EQ(opened("movies-only\\start >= now\\limit 200"), "Newsroom");
}

TEST_F(SearchTest, CloseStepsBackTheWayTheSearchCame) {
  Open();
  Choose("searchmodemenu", "code", "searchpeople");
  // The person search skipped the category page, so one step leads back to the modes, while the
  // title search below needs two.
  Back();
  EXPECT_EQ(Page(), "SearchMode");
  Choose("searchmodemenu", "code", "searchtitle");
  Choose("categorymodemenu", "code", "all");
  ASSERT_EQ(Page(), "search");
  Back();
  EXPECT_EQ(Page(), "CategoryMode");
  Back();
  EXPECT_EQ(Page(), "SearchMode");
  // No step so far may ask to close the module; the next BACK, from the first page, sends the
  // request exactly once.
  EXPECT_TRUE(SentWith("plugin.close").empty());
  Back();
  EXPECT_EQ(SentWith("plugin.close").size(), 1u);
}

TEST_F(SearchTest, SavedSearchesKeepEveryOtherTextAndLiveInTheStateFile) {
  Open();
  Choose("searchmodemenu", "code", "searchtitle");
  Choose("categorymodemenu", "code", "all");
  for (const char* text : {"a", "b"}) {
    Type(text);
    Press("search-buttons", "savesearch");
  }
  EXPECT_EQ(Items("PreviousSearchesMenu", "caption"), (Strings{"a", "b"}));
  // Choosing a saved search makes its text the current one, which is the text the delete button
  // then removes.
  Choose("PreviousSearchesMenu", "caption", "a");
  EXPECT_EQ(Label(), "a");
  Press("delete-buttons", "deletesearch");
  Type("c");
  Press("search-buttons", "savesearch");
  // "b" keeps its place ahead of the newer "c": deleting closes the gap and saving adds at the
  // end.
  EXPECT_EQ(Items("PreviousSearchesMenu", "caption"), (Strings{"b", "c"}));
  // A text saved twice goes with one delete.
  Type("d");
  Press("search-buttons", "savesearch");
  Press("search-buttons", "savesearch");
  EXPECT_EQ(Items("PreviousSearchesMenu", "caption"), (Strings{"b", "c", "d", "d"}));
  Choose("PreviousSearchesMenu", "caption", "d");
  Press("delete-buttons", "deletesearch");
  EXPECT_EQ(Items("PreviousSearchesMenu", "caption"), (Strings{"b", "c"}));
  // The options chosen are kept with the texts at close.
  Press("search-buttons", "search-type");
  std::string type;
  // Read from the screen, so the check at the end follows whichever option the press selected.
  OleCheck(Screen()->get_ActionState("search-type", &type));
  // Sent before the folder is read, since the check is on what the module has written by the time
  // it closes.
  host->Send("plugin.closing");
  Strings saved;
  // Looks through the whole data folder and knows the state file by its "search-type" line, so the
  // test depends on no file name.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(host->DataFolder())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    Strings lines;
    for (std::string line; std::getline(in, line);) {
      // getline leaves the "\r" of a CRLF line ending in place, and the comparisons below would
      // fail on it.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(line);
    }
    if (std::find(lines.begin(), lines.end(), "search-type=" + type) != lines.end()) saved = lines;
  }
  std::sort(saved.begin(), saved.end());
  // The numbers follow the places at close: "b" was saved second but is now 1. "keyword-type" is
  // written too, although this test never changes it.
  EXPECT_EQ(saved, (Strings{"1=b", "2=c", "keyword-type=any", "search-type=" + type}));
}

}  // namespace
