// What the library module does with items: the details screen, playing,
// stepping, searching, queueing the view, deleting files and editing tags,
// on real files in the test's folders and a real library; the trash is the
// freedesktop one below the test's own XDG_DATA_HOME.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/text_utils.h"
#include "interfaces/menu_keyboard.h"
#include "interfaces/screen_controls.h"
#include "interfaces/slider.h"
#include "media/library_module/screen_names.h"
#include "media/library_module/tests/library_module_fixture.h"

namespace library_module_tests {
namespace {

namespace fs = std::filesystem;
using solvan::mediamodules::NormaliseScreenName;
using solvan::mediamodules::TagScreenName;

// GIO reads the user's data folder once: set before anything asks.
const std::string& TrashHome() {
  // The folder is built on the first call, so the initialiser below and the later lookups in the
  // trash get the same path whatever the order of static initialisation. Being static, it lasts
  // until the process ends.
  static TempFolder folder("solvan-library-items-home");
  return folder.Path();
}
// The comma operator runs setenv and then yields true; the constant exists for its initialiser,
// which runs with the other namespace-scope ones before the tests start. The last argument 1
// replaces a value that is already in the environment, so the user's own trash stays out of it.
const bool g_trash_home = (setenv("XDG_DATA_HOME", TrashHome().c_str(), 1), true);

using Tags = std::map<std::string, std::string>;

// An item of the section, with an image and its tags; its id.
int32_t AddItem(ISLSection* section, const std::string& name, const std::string& file, const Tags& tags = {},
                const std::string& external_id = "") {
  ComPtr<ISLItem> item;
  OleCheck(section->AddItem(name, file, item.put()));
  // The image path is derived from the name: "Alpha" gets /covers/Alpha.png, which the tests on
  // the details, the search results and the tag screen expect to find again.
  OleCheck(item->put_Image("/covers/" + name + ".png"));
  if (!external_id.empty()) OleCheck(item->put_ExternalID(external_id));
  ComPtr<ISolvanItem> values;
  OleCheck(item->get_Tags(values.put()));
  // The tags are set on the object that get_Tags returned, and the save comes once, after the last
  // of them.
  for (const auto& [tag, value] : tags) OleCheck(values->put_Values(Variant(tag), Variant(value)));
  OleCheck(item->SaveTags());
  int32_t id = 0;
  OleCheck(item->get_ID(&id));
  return id;
}

// Turns each double quote into an entity and copies the rest: a"b becomes a&quot;b. An ampersand
// is not escaped, so text that already holds entities passes unchanged. The launcher rules need
// it, being comma texts nested in a comma text.
std::string Quoted(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '"' ? std::string("&quot;") : std::string(1, c);
  return out;
}

// Common ground of the tests below. A test makes a host, fills the library, launches the module,
// then sends commands or actions and looks at the result from outside: the screens the host holds,
// the messages sent, the debug log, or the library read back.
class LibraryItemsTest : public LibraryModuleTest {
 protected:
  // The full keyboard of 13 columns: four special keys, nine blanks, the
  // digit row, then q, w, e, r.
  static constexpr int32_t kKeyR = 29;
  // OK on a key of the keyboard, as the remote presses it.
  void TypeKey(ISolvanMenu* keyboard, int32_t key) {
    // SELECT goes to the control with the focus, so focus and index must be set before it. The
    // index counts keys from 0, row by row: the special keys and blanks take 0 to 12, the digit
    // row 13 to 25, so q is 26 and r is 29.
    OleCheck(keyboard->SetFocus());
    OleCheck(keyboard->put_SelectedIndex(key));
    host->Command("SELECT");
  }
  // A section of one view straight to its items, which the module enters
  // at once; the items as given.
  void Items(const std::vector<std::pair<std::string, Tags>>& items) {
    ComPtr<ISLSection> section = Section();
    // The file follows from the name, so "Alpha" is later looked up as /films/Alpha.mkv. Call this
    // after NewHost and before Launch, as the module has to find the view when it starts.
    for (const auto& [name, tags] : items) AddItem(section.get(), name, "/films/" + name + ".mkv", tags);
    AddItemsView(section.get());
  }
  static void AddItemsView(ISLSection* section) {
    ComPtr<ISLView> view;
    OleCheck(section->AddView("By name", view.put()));
    ComPtr<ISLViewStep> step;
    OleCheck(view->AddStep("", step.put()));
  }
  static void ExpectValues(ISolvanItem* item, const Tags& values) {
    // Checks just the names given; further values in the item go unnoticed. A mismatch does not
    // end the loop, so one run reports all wrong values, each with its name.
    for (const auto& [name, value] : values) EXPECT_EQ(Text(item, name), value) << name;
  }
  static ComPtr<ISolvanItem> DataOf(ISolvanScreen* screen) {
    // Needs a screen that exists, unlike Value below, which accepts null. Callers check the screen
    // first.
    ComPtr<ISolvanItem> data;
    OleCheck(screen->get_Data(data.put()));
    return data;
  }
  // Null stands for a screen the module has not made, and several tests rely on that to show that
  // nothing was opened. Made is not the same as shown: a screen may be filled and used for playing
  // while it stays hidden, so visibility is asked for separately with Shown.
  ComPtr<ISolvanScreen> Made(const std::string& name = "Media.Movie.screen") { return host->MadeScreen(name); }
  static std::string Value(ISolvanScreen* screen, const std::string& name) {
    // The marker differs from any title or label a test expects, so a missing screen fails an
    // equality check instead of crashing. It would pass a check for "not empty", so a test doing
    // that must first assert that the screen is there.
    if (!screen) return "<no screen>";
    ComPtr<ISolvanItem> data;
    OleCheck(screen->get_Data(data.put()));
    return Text(data.get(), name);
  }
  static bool Shown(ISolvanScreen* screen) {
    VARIANT_BOOL visible = VARIANT_FALSE;
    // Null and a failing call both count as not shown, so the result can be used directly on what
    // Made returned.
    return screen && SUCCEEDED(screen->get_Visible(&visible)) && visible != VARIANT_FALSE;
  }
  // As a screen's button runs it: the shown screen that has it.
  void Run(const std::string& action) { host->Send("screen.execute-action", {{"action", Variant(action)}}, true); }
  template <class I>
  static ComPtr<I> ControlOf(ISolvanScreen* screen, const std::string& name) {
    ComPtr<ISolvanControl> control;
    // A null screen, or a name that yields no control, ends in a null pointer rather than an
    // error; the caller has to test it where the control might be absent.
    if (screen) OleCheck(screen->get_Controls(name, control.put()));
    return control ? control.As<I>() : nullptr;
  }
  const PluginTestHost::Message* Find(const std::string& subject) {
    // Gives the first message with the subject, or null. The pointer refers to an element of the
    // host's own list, so use it before clearing the list or causing more messages.
    for (const auto& m : host->Sent())
      if (m.subject == subject) return &m;
    return nullptr;
  }
  std::vector<std::string> Subjects() {
    // Keeps the order of sending and any duplicates, so comparing the whole list also catches a
    // message too many or one sent too early.
    std::vector<std::string> out;
    for (const auto& m : host->Sent()) out.push_back(m.subject);
    return out;
  }
  ComPtr<ISLItem> ItemNamed(const std::string& file) {
    ComPtr<ISLItem> item;
    // The lookup goes by the file's location, not by the title. Null means the library has no such
    // item, which is how the deletion tests see that an entry is gone.
    OleCheck(Section()->FindItemByLocation(file, item.put()));
    return item;
  }
  std::string TagOf(const std::string& file, const std::string& tag) {
    ComPtr<ISLItem> item = ItemNamed(file);
    // Keeps a missing item apart from an item without the tag, which gives empty text.
    if (!item) return "<no item>";
    ComPtr<ISolvanItem> tags;
    OleCheck(item->get_Tags(tags.put()));
    return Text(tags.get(), tag);
  }
  // The main screen's list, whichever screen has the focus.
  std::vector<std::string> MainEntries() {
    ComPtr<ISolvanMenu> views = ControlOf<ISolvanMenu>(Made("Media").get(), "views");
    return Captions(views.get());
  }
  int Count(const std::string& line) {
    int n = 0;
    // Counts lines, so one line holding the text twice adds one. The log also has what launching
    // wrote, so the tests take the count before and after an action and compare the two.
    for (const std::string& l : host->DebugLog()) n += l.find(line) != std::string::npos;
    return n;
  }
};

TEST(LibraryScreenNames, SettingsAndTagValuesNameTheDetailsScreen) {
  struct Case {
    const char *name, *setting, *tag;
  };
  // Each row gives the name, the result as a setting and the result as a tag. A bare name gets
  // both the prefix and the extension: "x" becomes Media.x.screen. With a dot in it, what follows
  // the last dot counts as an extension and is replaced, hence "MEDIA.Tv" ends as MEDIA.screen. A
  // slash or backslash makes the two differ: the setting keeps the name as it is, the tag gives
  // nothing.
  const Case cases[] = {
      {"Movie", "Media.Movie.screen", "Media.Movie.screen"},
      {"media.tv.xml", "media.tv.screen", "media.tv.screen"},
      {"MEDIA.Tv", "MEDIA.screen", "MEDIA.screen"},
      {"x", "Media.x.screen", "Media.x.screen"},
      {"", "", ""},
      // The user configured a folder; a tag from an imported file may not name one.
      {"themes/a.screen", "themes/a.screen", ""},
      {"../../x", "../../x", ""},
      {"/x/y", "/x/y", ""},
      {"a\\b.screen", "a\\b.screen", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NormaliseScreenName(c.name), c.setting);
    EXPECT_EQ(TagScreenName(c.name), c.tag);
  }
}

TEST_F(LibraryItemsTest, SelectOpensTheDetailsAndPlayGoesThroughTheScreenOrTheLauncherRules) {
  using solvan::text::JoinCommaText;
  // Rules are nested comma texts: the outer list holds the rules, each inner one a command and a
  // function. The function itself contains commas, so the pieces must go through JoinCommaText and
  // not be glued together by hand. A rule that fires shows up as a sent message launch.play or
  // launch.select.
  const std::string fires = JoinCommaText({JoinCommaText({"command=PLAY", "function=send,x,launch.play"}),
                                           JoinCommaText({"command=SELECT", "function=send,x,launch.select"})});
  // Its one rule is for STOP, a command that no case sends, so it stands for a launcher that is
  // configured but has nothing to match.
  const std::string never = JoinCommaText({JoinCommaText({"command=STOP", "function=send,x,launch.stop"})});
  struct Case {
    const char* name;
    std::string launcher, select_plays, command;
    bool made, shown, play_sent;
    const char* rule_sent;
  };
  // Without rules, playing goes through a details screen that is made and filled but not shown.
  // With rules, PLAY goes to them alone, and when none matches nothing happens. SELECT also tries
  // the rules first; when none matches it opens the details, unless select-plays is on, in which
  // case it counts as playing and ends there.
  const Case cases[] = {
      {"select opens", "", "False", "SELECT", true, true, false, nullptr},
      {"select plays", "", "True", "SELECT", true, false, true, nullptr},
      {"play without rules", "", "False", "PLAY", true, false, true, nullptr},
      {"a rule plays", fires, "False", "PLAY", false, false, false, "launch.play"},
      {"no rule plays, nothing opens", never, "False", "PLAY", false, false, false, nullptr},
      {"a rule takes select", fires, "False", "SELECT", false, false, false, "launch.select"},
      {"no rule takes select", never, "False", "SELECT", true, true, false, nullptr},
      {"no rule, select plays", never, "True", "SELECT", false, false, false, nullptr},
  };
  // The details screen's "play" tells the library, with the item's values,
  // that it ran: what the screen's own action does with them is the theme's.
  TempFolder theme("solvan-library-items-theme");
  std::string movie = ReadFile(std::string(SOLVAN_SOURCE_DIR) + "/themes/default/Media.Movie.screen");
  const std::string standard = "standard=\"video.play-file\"";
  // A changed theme file must stop the test here: replacing at npos would throw an out-of-range
  // exception instead of telling what is missing.
  ASSERT_NE(movie.find(standard), std::string::npos);
  movie.replace(movie.find(standard), standard.size(),
                "message=\"media-module.change-tag\" tag=\"played\" value=\"{file}\"");
  WriteFile(theme.Path() + "Media.Movie.screen", movie);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case, since some of them expect that the details screen was never made,
    // and one left from an earlier case would spoil that.
    NewHost(theme.Path());
    Items({{"Alpha", {{"genre", "Drama"}, {"subtitle", "The first"}}}, {"Beta", {}}});
    Launch({{"launcher", Quoted(c.launcher)}, {"select-plays", c.select_plays}});
    // Launching may send messages too; from here on the list holds what the command caused.
    host->ClearSent();
    host->Command(c.command);
    ComPtr<ISolvanScreen> details = Made();
    ASSERT_EQ(bool(details), c.made);
    EXPECT_EQ(Shown(details.get()), c.shown);
    // The altered action writes {file} into the tag "played", so a path there proves two things:
    // the screen's own play action ran, and the item's values were filled in before it did.
    EXPECT_EQ(TagOf("/films/Alpha.mkv", "played"), c.play_sent ? "/films/Alpha.mkv" : "");
    int rules_sent = 0;
    // Searching backwards from position 0 can match just at the start, so this counts the subjects
    // that begin with the prefix. Together with the check by name it shows that exactly the
    // expected rule fired.
    for (const std::string& subject : Subjects()) rules_sent += subject.rfind("launch.", 0) == 0;
    EXPECT_EQ(rules_sent, c.rule_sent ? 1 : 0);
    if (c.rule_sent) {
      EXPECT_TRUE(Find(c.rule_sent));
    }
    if (!details) continue;
    // Filled either way: the entry's values and the details' own.
    ExpectValues(DataOf(details.get()).get(), {{"title", "Alpha"},
                                               {"subtitle", "The first"},
                                               {"genre", "Drama"},
                                               {"file", "/films/Alpha.mkv"},
                                               {"image", "/covers/Alpha.png"},
                                               {"icon", "group-videos"},
                                               {"section", "Media"}});
  }
}

TEST_F(LibraryItemsTest, TheDetailsShowTheResumePositionAndTheKeepUntilState) {
  struct Case {
    const char* name;
    Tags tags;
    double position, max;
    const char *label, *keep_state;
    bool keep_shown;
  };
  const Case cases[] = {
      {"part and seconds", {{"resume-state", "1,90"}, {"duration", "600"}}, 90, 600, "15% complete (Part 2)",
       "change-keepuntilneeded", false},
      {"seconds", {{"resume-state", "300"}, {"duration", "600"}}, 300, 600, "50% complete", "change-keepuntilneeded",
       false},
      // No duration to divide by: no label; the slider keeps the position
      // inside its range (the theme's 0 to 100 where the maximum stays).
      {"duration 0", {{"resume-state", "300"}, {"duration", "0"}}, 0, 0, "", "change-keepuntilneeded", false},
      {"no duration", {{"resume-state", "30"}}, 30, 100, "", "change-keepuntilneeded", false},
      {"duration no number", {{"resume-state", "30"}, {"duration", "long"}}, 30, 100, "", "change-keepuntilneeded",
       false},
      {"not started", {{"duration", "600"}}, 0, 100, "", "change-keepuntilneeded", false},
      {"kept until space is needed", {{"keep_until", "0"}}, 0, 100, "", "change-keepuntilneeded", true},
      {"kept until deleted", {{"keep_until", "-1"}}, 0, 100, "", "change-keepuntilidelete", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewHost();
    Items({{"Alpha", c.tags}});
    Launch();
    host->Command("SELECT");
    ComPtr<ISolvanScreen> details = Made();
    ASSERT_TRUE(Shown(details.get())) << ::testing::PrintToString(host->DebugLog());
    ComPtr<ISolvanSlider> slider = ControlOf<ISolvanSlider>(details.get(), "resume-slider");
    ASSERT_TRUE(slider);
    // No case expects -1, so a getter that leaves its result untouched cannot pass by chance.
    double position = -1, max = -1;
    OleCheck(slider->get_Position(&position));
    OleCheck(slider->get_Max(&max));
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(max, c.max);
    EXPECT_EQ(Value(details.get(), "percent-complete"), c.label);
    std::string state;
    OleCheck(details->get_ActionState("change-keepuntil", &state));
    EXPECT_EQ(state, c.keep_state);
    VARIANT_BOOL visible = VARIANT_FALSE;
    OleCheck(details->get_ActionVisible("change-keepuntil", &visible));
    EXPECT_EQ(visible != VARIANT_FALSE, c.keep_shown);
    // One item: nothing to step to.
    OleCheck(details->get_ActionVisible("next", &visible));
    EXPECT_FALSE(visible);
  }
}

TEST_F(LibraryItemsTest, StepsWrapBothWaysAndAnEntryNamingAnotherScreenOpensItOverTheCurrentOne) {
  NewHost();
  Items({{"Alpha", {}}, {"Beta", {}}, {"Gamma", {}}});
  Launch();
  host->Command("SELECT");
  ComPtr<ISolvanScreen> details = Made();
  VARIANT_BOOL visible = VARIANT_FALSE;
  OleCheck(details->get_ActionVisible("previous", &visible));
  EXPECT_TRUE(visible);
  struct Step {
    const char *action, *title;
  };
  // From Alpha, the third "next" passes the end and returns to Alpha; "previous" then passes the
  // start and lands on Gamma. The same screen object is read after each step, so stepping refills
  // it and does not make another.
  const Step steps[] = {{"next", "Beta"}, {"next", "Gamma"}, {"next", "Alpha"}, {"previous", "Gamma"},
                        {"previous", "Beta"}};
  for (const Step& s : steps) {
    Run(s.action);
    EXPECT_EQ(Value(details.get(), "title"), s.title) << s.action;
  }
  // Stepping moves within the details and leaves the main list as it was, with its three entries.
  EXPECT_EQ(MainEntries().size(), 3u);

  // Through the tag: a theme file, a missing one, and a file elsewhere on
  // disk that an imported tag may not name.
  TempFolder theme("solvan-library-items-theme"), elsewhere("solvan-library-items-elsewhere");
  const std::string movie = ReadFile(std::string(SOLVAN_SOURCE_DIR) + "/themes/default/Media.Movie.screen");
  // Both files are copies of a working screen. The one elsewhere could therefore be loaded, and it
  // is the refused name that keeps it from opening, not a broken file.
  WriteFile(theme.Path() + "Media.Other.screen", movie);
  WriteFile(elsewhere.Path() + "Evil.screen", movie);
  NewHost(theme.Path());
  Items({{"Alpha", {{"screen", "Movie"}}},
         {"Beta", {{"screen", "Other"}}},
         {"Gamma", {{"screen", "NoSuch"}}},
         {"Delta", {{"screen", elsewhere.Path() + "Evil.screen"}}}});
  // The setting tells which tag holds the screen's name. "Movie" and "Other" become
  // Media.Movie.screen and Media.Other.screen; for Gamma and Delta no usable screen results and
  // the default one shows them.
  Launch({{"detail-screen-tag", "screen"}});
  host->Command("SELECT");
  ComPtr<ISolvanScreen> first = Made();
  ASSERT_TRUE(Shown(first.get()));
  EXPECT_EQ(Value(first.get(), "title"), "Alpha");
  Run("next");
  ComPtr<ISolvanScreen> other = Made("Media.Other.screen");
  ASSERT_TRUE(Shown(other.get()));
  EXPECT_EQ(Value(other.get(), "title"), "Beta");
  // The focus must have moved to the new screen, as the next action is run on the screen that is
  // shown.
  EXPECT_EQ(Screen().get(), other.get());
  // In name order Delta comes next: its tag names a file elsewhere, which
  // is refused for the default screen; then Gamma's screen does not exist.
  Run("next");
  EXPECT_EQ(Value(Made().get(), "title"), "Delta");
  EXPECT_FALSE(Made(elsewhere.Path() + "Evil.screen"));
  Run("next");
  EXPECT_EQ(Value(Made().get(), "title"), "Gamma");
  // Checking the screens is not enough, since a load might be tried and then dropped. A line fails
  // the check if it has both texts, so a message that merely reports the refused name is allowed.
  for (const std::string& line : host->DebugLog())
    EXPECT_TRUE(line.find("Loading screen") == std::string::npos || line.find("Evil") == std::string::npos) << line;
}

TEST_F(LibraryItemsTest, QueueingTheViewAppendsEveryCurrentItemThenShowsTheQueue) {
  NewHost();
  Fill({kByGenre});
  Launch();
  host->Command("DOWN");
  host->Command("SELECT");  // Drama: Alpha and Gamma
  ASSERT_EQ(Entries(), (std::vector<std::string>{"Alpha", "Gamma"}));
  host->ClearSent();
  Run("queue-video-view");
  // Two items give two additions, and the queue is shown once, after the last of them; showing it
  // earlier would present it half filled.
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"video.add-to-queue", "video.add-to-queue", "video.now-playing"}));
  std::vector<std::string> files;
  for (const auto& m : host->Sent())
    if (m.subject == "video.add-to-queue") files.push_back(m.Value("file"));
  EXPECT_EQ(files, (std::vector<std::string>{"/films/Alpha.mkv", "/films/Gamma.mkv"}));
}

// Starts each search test on the search page with the same five items. They are added out of name
// order and "rock" sits at the start, the end or the middle of the names and in one genre, so the
// kinds of search give different results.
class LibrarySearchTest : public LibraryItemsTest {
 protected:
  void SetUp() override {
    LibraryItemsTest::SetUp();
    NewHost();
    Items({{"Rockets", {{"genre", "Pop"}}},
           {"Hard Rock", {{"genre", "Metal"}}},
           {"Rock Me", {{"genre", "Pop"}}},
           {"Bedrock", {{"genre", "Rock and roll"}}},
           {"Jazz", {{"genre", "Jazz"}}}});
    Launch();
    // The controls belong to the launched module's screen, so they can be fetched only after
    // Launch, and again whenever a test makes a new host.
    pages = Control<ISolvanPages>("pages");
    label = Control<ISolvanLabel>("search-label");
    results = Control<ISolvanMenu>("search-results");
    Run("search");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on from the
    // wrong page.
    ASSERT_EQ(Page(), "search");
  }
  std::string Page() {
    std::string page;
    OleCheck(pages->get_Page(&page));
    return page;
  }
  void SearchFor(const std::string& text, const std::string& type) {
    // Sets the text directly, without the keyboard. Text and type must both be in place before
    // do-search runs, because the action takes no arguments and reads them from the screen.
    OleCheck(label->put_Caption(text));
    OleCheck(Screen()->put_ActionState("search-type", type));
    Run("do-search");
  }
  void ChooseTag(const std::string& caption) {
    ComPtr<ISolvanMenu> tags = Control<ISolvanMenu>("search-tags-menu");
    const std::vector<std::string> captions = Captions(tags.get());
    const auto at = std::find(captions.begin(), captions.end(), caption);
    // A fatal assertion leaves just this helper, not the test that called it; a missing tag would
    // then let the search run with the tag chosen before.
    ASSERT_NE(at, captions.end()) << caption;
    OleCheck(tags.As<ISolvanControl>()->SetFocus());
    OleCheck(tags->put_SelectedIndex(static_cast<int32_t>(at - captions.begin())));
    host->Command("SELECT");
  }
  ComPtr<ISolvanPages> pages;
  ComPtr<ISolvanLabel> label;
  ComPtr<ISolvanMenu> results;
};

TEST_F(LibrarySearchTest, TheSearchTypeAndTagChooseTheQueryAndTheResultsAreSortedByCaption) {
  EXPECT_EQ(Captions(Control<ISolvanMenu>("search-tags-menu").get()),
            (std::vector<std::string>{"All", "Name", "genre"}));
  struct Case {
    const char *text, *type, *tag;
    std::vector<std::string> found;
    const char* mode;
  };
  // The text is trimmed and case does not matter: " rock " finds "Hard Rock". Results come sorted
  // by caption and not in the order of adding, with "Rock Me" before "Rockets" as the space sorts
  // before the letter. Searching one real tag also switches the list to the mode "tag-search".
  const Case cases[] = {
      {" rock ", "ends", "Name", {"Bedrock", "Hard Rock"}, "default"},
      {" rock\t", "contains", "Name", {"Bedrock", "Hard Rock", "Rock Me", "Rockets"}, "default"},
      {"rock", "starts", "Name", {"Rock Me", "Rockets"}, "default"},
      // In every tag too: Bedrock's genre begins with Rock.
      {"rock", "starts", "All", {"Bedrock", "Rock Me", "Rockets"}, "default"},
      {"rock", "starts", "genre", {"Bedrock"}, "tag-search"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.type + " " + c.tag);
    OleCheck(pages->put_Page("search"));
    host->Deliver();
    ChooseTag(c.tag);
    SearchFor(c.text, c.type);
    EXPECT_EQ(Page(), "search-results");
    EXPECT_EQ(Captions(results.get()), c.found);
    std::string mode;
    OleCheck(results->get_Mode(&mode));
    EXPECT_EQ(mode, c.mode);
  }
  // Depends on the last case above, whose search by genre left Bedrock as the single entry. A
  // result carries the tag and value that matched besides the item's usual values.
  ComPtr<ISolvanItem> entry;
  OleCheck(results->get_Items(0, entry.put()));
  ExpectValues(entry.get(), {{"search-tag-name", "genre"},
                             {"search-tag-value", "Rock and roll"},
                             {"genre", "Rock and roll"},
                             {"file", "/films/Bedrock.mkv"},
                             {"image", "/covers/Bedrock.png"},
                             {"section", "Media"}});
  EXPECT_NE(Text(entry.get(), "id"), "");
}

TEST_F(LibrarySearchTest, NothingToSearchForOrNothingFoundLeavesThePageAndTheSelectionComesBackClamped) {
  struct Case {
    const char *text, *subtitle;
  };
  // Text of blanks trims to nothing and is turned down before a search; "zzz" is searched for
  // without success. Both must run before the successful searches below, as the results list is
  // expected to be still empty.
  for (const Case& c : {Case{" \t ", "Nothing to search for"}, Case{"zzz", "Nothing found"}}) {
    SCOPED_TRACE(c.text);
    SearchFor(c.text, "contains");
    EXPECT_EQ(Page(), "search");
    EXPECT_EQ(Data("subtitle"), c.subtitle);
    EXPECT_TRUE(Captions(results.get()).empty());
  }
  SearchFor("rock", "contains");
  ASSERT_EQ(Captions(results.get()).size(), 4u);
  // Selects the last of four results. The next search finds two, Bedrock and Hard Rock, so index 3
  // is brought down to 1, the last one left, and OK then opens Hard Rock.
  OleCheck(results->put_SelectedIndex(3));
  OleCheck(pages->put_Page("search"));
  host->Deliver();
  SearchFor("rock", "ends");
  int32_t selected = -1;
  OleCheck(results->get_SelectedIndex(&selected));
  EXPECT_EQ(selected, 1);
  // OK on a result opens its details.
  EXPECT_EQ(host->FocusedControl(), "search-results");
  host->Command("SELECT");
  EXPECT_EQ(Value(Made().get(), "title"), "Hard Rock");
}

TEST_F(LibrarySearchTest, TheKeyboardFillsTheSearchText) {
  TypeKey(Control<ISolvanMenu>("search-keyboard").get(), kKeyR);
  // The second key shows that typing appends to the text and does not replace it.
  TypeKey(Control<ISolvanMenu>("search-keyboard").get(), kKeyR);
  std::string typed;
  OleCheck(label->get_Caption(&typed));
  EXPECT_EQ(typed, "rr");
  EXPECT_EQ(Data("subtitle"), "Search");
}

// ---- Deleting ----

class LibraryDeleteTest : public LibraryItemsTest {
 protected:
  // The item "Doomed" at this file among two others; its details open.
  void OpenDoomed(const std::string& file, bool to_trash) {
    NewHost();
    ComPtr<ISLSection> section = Section();
    AddItem(section.get(), "Alpha", "/films/Alpha.mkv");
    AddItem(section.get(), "Doomed", file);
    AddItem(section.get(), "Zeta", "/films/Zeta.mkv");
    AddItemsView(section.get());
    Launch({{"delete-recyclebin", to_trash ? "True" : "False"}});
    // The list is in name order, Alpha, Doomed, Zeta, so one step down from the first entry
    // reaches Doomed. Neighbours on both sides show that deleting takes out just this entry.
    host->Command("DOWN");
    host->Command("SELECT");
    ASSERT_EQ(Value(Made().get(), "title"), "Doomed");
  }
  std::string Trashed(const std::string& name) {
    // The trash keeps a file under files/ and its record under info/ with the same name plus
    // .trashinfo. Returns that record's text, or empty text if the file is not there. This works
    // as long as the name was free in the trash, since a clash makes it store the file under
    // another name.
    const std::string info = TrashHome() + "Trash/info/" + name + ".trashinfo";
    return fs::exists(TrashHome() + "Trash/files/" + name) ? ReadFile(info) : std::string();
  }
};

TEST_F(LibraryDeleteTest, TheConfirmedFileGoesToTheTrashOrAwayAndItsEntryLeavesTheList) {
  TempFolder films("solvan-library-items-films");
  const std::string kSure = "Are you sure you want to delete this file permanently?";
  const std::string kTrash = "Are you sure you want to send this file to the Recycle Bin?";
  const std::string kMissing =
      "This file does not seem to exist.  Do you want to delete the media library entry anyway?";
  struct Case {
    const char* name;
    bool exists, to_trash;
    const char* answer;
    std::string title;
    bool deleted;
  };
  // The question depends first on whether the file exists; for a missing one the trash setting
  // makes no difference. Confirming removes the entry in each case, even with no file to delete,
  // and cancelling leaves both file and entry.
  const Case cases[] = {
      {"to the trash", true, true, "delete-yes", kTrash, true},
      {"for good", true, false, "delete-yes", kSure, true},
      {"already gone", false, false, "delete-yes", kMissing, true},
      {"already gone, trash on", false, true, "delete-yes", kMissing, true},
      {"cancelled", true, true, "cancel", kTrash, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trash lasts for the whole run, so each case needs a name of its own; a repeated one
    // would be renamed there and Trashed would look at the wrong file.
    const std::string name = "doomed-" + std::to_string(++n) + ".mkv";
    const std::string file = films.Path() + name;
    if (c.exists) WriteFile(file, "frames");
    OpenDoomed(file, c.to_trash);
    Run("delete-item");
    ComPtr<ISolvanScreen> popup = Made("Media-Confirmation");
    ASSERT_TRUE(Shown(popup.get()));
    EXPECT_EQ(Value(popup.get(), "title"), c.title);
    EXPECT_EQ(Value(popup.get(), "desc"), "Doomed");
    EXPECT_EQ(Value(popup.get(), "file"), file);
    Run(c.answer);
    EXPECT_FALSE(Shown(popup.get()));
    EXPECT_EQ(fs::exists(file), c.exists && !c.deleted);
    const std::string trashed = Trashed(name);
    // True for the first case alone: the file existed, the trash was on and the answer was yes.
    EXPECT_EQ(!trashed.empty(), c.exists && c.to_trash && c.deleted);
    if (!trashed.empty()) {
      EXPECT_NE(trashed.find("Path=" + file), std::string::npos) << trashed;
    }
    EXPECT_EQ(ItemNamed(file) == nullptr, c.deleted);
    const std::vector<std::string> left{"Alpha", "Zeta"}, all{"Alpha", "Doomed", "Zeta"};
    EXPECT_EQ(MainEntries(), c.deleted ? left : all);
    EXPECT_FALSE(Find("dialogbox.show"));
  }
}

TEST_F(LibraryDeleteTest, AFileThatCannotBeDeletedIsReportedAndItsEntryStays) {
  TempFolder films("solvan-library-items-locked");
  // A process file nobody can remove; a read-only folder too where
  // permissions bind this process.
  std::vector<std::string> files{"/proc/version"};
  // Root is not bound by folder permissions and would really delete the file, so the second file
  // is tried for other users alone.
  if (geteuid() != 0) {
    WriteFile(films.Path() + "locked/film.mkv", "frames");
    // Removing a file needs write permission on its folder, not on the file. Read and execute
    // remain so that the file can still be found, otherwise the module would take it for missing
    // and ask the other question.
    fs::permissions(films.Path() + "locked", fs::perms::owner_read | fs::perms::owner_exec);
    files.push_back(films.Path() + "locked/film.mkv");
  }
  for (const std::string& file : files) {
    for (bool to_trash : {false, true}) {
      SCOPED_TRACE(file + (to_trash ? " to the trash" : " for good"));
      OpenDoomed(file, to_trash);
      Run("delete-item");
      // Taken after the popup opened and before the answer, so that the comparison below covers
      // the failed deletion and nothing that launching logged.
      const int refreshes = Count("Refreshing views");
      host->ClearSent();
      Run("delete-yes");
      const PluginTestHost::Message* dialog = Find("dialogbox.show");
      // The dialog is read through the pointer below, so a missing one has to end the test here.
      ASSERT_TRUE(dialog);
      EXPECT_EQ(dialog->Value("caption"), "Error deleting file:");
      EXPECT_EQ(dialog->Value("description"),
                "The file '" + file + "' could not be deleted.  It is being accessed by another program.");
      EXPECT_EQ(dialog->Value("dialog-type"), "okonly");
      EXPECT_TRUE(fs::exists(file));
      EXPECT_TRUE(ItemNamed(file));
      EXPECT_EQ(Count("Refreshing views"), refreshes);
      EXPECT_TRUE(Shown(Made().get()));
    }
  }
  // Write permission must be back before the temporary folder goes out of scope, or its contents
  // could not be removed.
  if (geteuid() != 0) fs::permissions(films.Path() + "locked", fs::perms::owner_all);
}

// ---- Tag editing ----

TEST_F(LibraryItemsTest, TheTagScreenListsTheTagsEditsOneAndSavesItToTheLibrary) {
  NewHost();
  // The aspect ratio and the zoom are there to show a difference: the menu does not list them for
  // editing, yet they are among the values copied to the tag screen.
  AddItem(Section().get(), "Alpha", "/films/Alpha.mkv",
          {{"genre", "Drama"}, {"year", "1999"}, {"VideoAspectRatio", "16:9"}, {"ZoomFactor", "1.5"}}, "ext-1");
  AddItemsView(Section().get());
  Launch();
  host->Command("SELECT");
  Run("change-tags");
  ComPtr<ISolvanScreen> tags_screen = Made("Media-ChangeTags");
  ASSERT_TRUE(Shown(tags_screen.get()));
  ComPtr<ISolvanMenu> menu = ControlOf<ISolvanMenu>(tags_screen.get(), "TagsMenu");
  // Collected by key because the order of the menu does not matter here. Comparing the whole map
  // also catches an entry that should not be listed.
  std::map<std::string, std::string> listed;
  int32_t count = 0;
  OleCheck(menu->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> entry;
    OleCheck(menu->get_Items(i, entry.put()));
    listed[Text(entry.get(), "tag-key")] = Text(entry.get(), "tag-value");
  }
  EXPECT_EQ(listed, (std::map<std::string, std::string>{{"external-id", "ext-1"},
                                                         {"file", "/films/Alpha.mkv"},
                                                         {"genre", "Drama"},
                                                         {"image", "/covers/Alpha.png"},
                                                         {"year", "1999"}}));
  for (const char* copied : {"VideoAspectRatio", "ZoomFactor", "section", "external-id", "title"})
    EXPECT_NE(Value(tags_screen.get(), copied), "") << copied;
  EXPECT_NE(Value(tags_screen.get(), "id"), "");
  for (const char* left_out : {"caption", "genre", "file"})
    EXPECT_EQ(Value(tags_screen.get(), left_out), "") << left_out;

  // Choosing an entry shows it; what is typed replaces its value.
  std::vector<std::string> keys;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> entry;
    OleCheck(menu->get_Items(i, entry.put()));
    keys.push_back(Text(entry.get(), "tag-key"));
  }
  const int32_t genre = static_cast<int32_t>(std::find(keys.begin(), keys.end(), "genre") - keys.begin());
  // Selecting the entry that is already selected might change nothing, so another one is chosen
  // first: index 1 if genre is at 0, otherwise index 0. The labels then have to follow a real
  // change.
  OleCheck(menu->put_SelectedIndex(genre == 0 ? 1 : 0));
  host->Deliver();
  OleCheck(menu->put_SelectedIndex(genre));
  host->Deliver();
  std::string caption;
  OleCheck(ControlOf<ISolvanLabel>(tags_screen.get(), "tag-key-label")->get_Caption(&caption));
  EXPECT_EQ(caption, "genre:");
  OleCheck(ControlOf<ISolvanLabel>(tags_screen.get(), "tag-value-label")->get_Caption(&caption));
  EXPECT_EQ(caption, "Drama");
  TypeKey(ControlOf<ISolvanMenu>(tags_screen.get(), "change-keyboard").get(), kKeyR);
  // The label already holds "Drama", so typing r extends it to "Dramar".
  const std::string typed = "Dramar";
  OleCheck(ControlOf<ISolvanLabel>(tags_screen.get(), "tag-value-label")->get_Caption(&caption));
  EXPECT_EQ(caption, typed);

  Run("save");
  // Read back through a library object of its own on the same file.
  EXPECT_EQ(TagOf("/films/Alpha.mkv", "genre"), typed);
  EXPECT_EQ(TagOf("/films/Alpha.mkv", "year"), "1999");

  // Closing the tag screen is what brings the main list and the details up to date, so the count
  // is taken after saving and must grow with the close.
  const int refreshes = Count("Refreshing views");
  Run("close");
  EXPECT_GT(Count("Refreshing views"), refreshes);
  EXPECT_EQ(Value(Made().get(), "genre"), typed);
}

TEST_F(LibraryItemsTest, AnItemWhoseExternalIdChangedMeanwhileIsNotSaved) {
  NewHost();
  AddItem(Section().get(), "Alpha", "/films/Alpha.mkv", {{"genre", "Drama"}}, "ext-1");
  AddItemsView(Section().get());
  Launch();
  host->Command("SELECT");
  Run("change-tags");
  ComPtr<ISolvanMenu> menu = ControlOf<ISolvanMenu>(Made("Media-ChangeTags").get(), "TagsMenu");
  ComPtr<ISolvanItem> entry;
  // Changes the value in the menu entry itself, without selecting it or typing, since save takes
  // the values from the entries.
  OleCheck(menu->FindItem("tag-key", Variant("genre"), entry.put()));
  ASSERT_TRUE(entry);
  OleCheck(entry->put_Values(Variant("tag-value"), Variant("Comedy")));
  // Changed through the library behind the open screen, which was filled with "ext-1". On saving,
  // the item no longer matches what the screen shows, so the edit is dropped and the genre stays
  // Drama.
  OleCheck(ItemNamed("/films/Alpha.mkv")->put_ExternalID("ext-2"));
  Run("save");
  EXPECT_EQ(TagOf("/films/Alpha.mkv", "genre"), "Drama");
}

TEST_F(LibraryItemsTest, ChangeTagStoresAKnownItemsTagAndIgnoresAnUnknownId) {
  NewHost();
  Items({{"Alpha", {{"genre", "Drama"}}}});
  Launch();
  ComPtr<ISLItem> item = ItemNamed("/films/Alpha.mkv");
  int32_t id = 0;
  OleCheck(item->get_ID(&id));
  struct Case {
    int32_t id;
    const char* genre;
    bool refreshed;
  };
  // The library holds one item, so its id plus 100 belongs to none. The unknown id goes first, as
  // the genre must still be Drama then; the known one changes it to Western and causes a refresh.
  for (const Case& c : {Case{id + 100, "Drama", false}, Case{id, "Western", true}}) {
    SCOPED_TRACE(c.id);
    const int refreshes = Count("Refreshing views");
    host->Send("media-module.change-tag",
               {{"id", Variant(c.id)}, {"tag", Variant("genre")}, {"value", Variant("Western")}}, true);
    EXPECT_EQ(TagOf("/films/Alpha.mkv", "genre"), c.genre);
    EXPECT_EQ(Count("Refreshing views") > refreshes, c.refreshed);
  }
}

TEST_F(LibraryItemsTest, AnItemDeletedElsewhereMakesTheRefreshForgetItsDetailsScreen) {
  NewHost();
  Items({{"Alpha", {}}, {"Beta", {}}});
  Launch();
  host->Command("DOWN");
  host->Command("SELECT");
  ComPtr<ISolvanScreen> details = Made();
  ASSERT_EQ(Value(details.get(), "title"), "Beta");
  // Changed elsewhere: the details follow the refresh.
  host->Send("media-module.change-tag", {{"id", Variant(std::stoi(Value(details.get(), "id")))},
                                         {"tag", Variant("genre")}, {"value", Variant("Noir")}}, true);
  EXPECT_TRUE(Logged("The item was found in the details list"));
  EXPECT_EQ(Value(details.get(), "genre"), "Noir");

  // Deletes through the library and not through the module, which learns of it just by the refresh
  // sent next.
  OleCheck(Section()->DeleteItem(ItemNamed("/films/Beta.mkv").get()));
  host->Send("media-module.refresh", {{"section", Variant("Media")}}, true);
  // These lines mark the way through the refresh. The loop checks that each is in the log, not the
  // order they came in.
  for (const char* line : {"Details screen is visible", "Item id is ", "There is a details list",
                           "The item is not in the details list any more", "Populating detail item",
                           "Updating details screen"})
    EXPECT_TRUE(Logged(line)) << line;
  // The screen is not closed under the user: it stays up with the last values it had, though the
  // item is gone.
  EXPECT_TRUE(Shown(details.get()));
  EXPECT_EQ(Value(details.get(), "title"), "Beta");
  // Forgotten: its actions reach the module no more.
  Run("delete-item");
  // For an item the module still knows, delete-item makes the confirmation popup, as the deletion
  // tests show; no popup means the action was not taken up.
  EXPECT_FALSE(Made("Media-Confirmation"));
}

}  // namespace
}  // namespace library_module_tests
