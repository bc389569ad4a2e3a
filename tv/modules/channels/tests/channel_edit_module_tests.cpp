// The channel-list editing module in the plug-in test host on the default
// theme's "TVChannelEdit", over listings files saved through the real engine
// (a lineup of 40 wanted channels with two lists and lost recordings), read
// back with sqlite3, and the host's real library folder for the folder
// group file.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/menu.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "platform/kernel/kernel.h"
#include "testing/screen_probe.h"
#include "testing/tv_test_process.h"
#include "tv/modules/channels/tests/screen_driver.h"
#include "tv/modules/common/tests/module_fixture.h"

namespace {

using solvan::com::ComPtr;
using solvan::kit::ItemText;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using Strings = std::vector<std::string>;

// The class id the host loads the module by.
constexpr char kModule[] = "{E85D47FD-D30C-4B78-89EF-CEBD701A4CD5}";
constexpr int kChannels = 40;

// Binary mode keeps CR and LF as they are, so the group tests can compare exact line ends. A file
// that cannot be opened reads as an empty string.
std::string ReadBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Tests prepare a lineup in its listings file, call Open, then drive the screen through the host's
// commands and messages. Results are checked on two sides: the controls of the screen, and the
// stored data read back from outside the module. The helpers that look at controls need the
// screen, so they come after Open.
class ChannelEditTest : public tvmodtest::ModuleTest {
 protected:
  void SetUp() override {
    StartHost(CHANNELS_FOLDER);
    // The library's tv folder has to exist before a test writes its group file, since an output
    // stream creates a file but no folders.
    std::filesystem::create_directories(std::filesystem::path(GroupFile()).parent_path());
  }

  // Channels 1 to 40 ("Ch 1" ...), ids 101 to 140, all wanted.
  int32_t FortyChannels(const char* name) {
    // Id, number and menu place run in step: with all channels shown, menu index 4 is number 5,
    // "Ch 5", id 105. Many expectations below rest on this.
    const int32_t lineup = SaveLineup(name);
    for (int i = 1; i <= kChannels; ++i) PutChannel(lineup, 100 + i, i, "Ch " + std::to_string(i));
    return lineup;
  }
  // The lists "Sports" (channels 1 and 2) and "Films" (channel 3).
  void TwoLists(int32_t lineup) {
    PutChannelList(lineup, 1, "Sports", {101, 102});
    PutChannelList(lineup, 2, "Films", {103});
  }
  // A recording of a programme to come, lost during an update.
  void LostRecording(int32_t lineup, int32_t id, int from, const std::string& title) {
    // The programme and its schedule share one id, and the lost_schedules row points at that
    // schedule. Ids must therefore differ within a lineup, which is why the three-recording case
    // counts up from 80.
    PutProgram(lineup, id, 101, from, from + 30, title);
    PutSchedule(lineup, id, id, 101, from, from + 30);
    Exec(lineup, "insert into lost_schedules ( schedule_id ) values ( ? )", {id});
  }

  // A failed assertion in here ends this helper and not the calling test, as with the other void
  // helpers that assert.
  void Open(int32_t lineup) {
    ASSERT_TRUE(host->Load(kModule, {{"lineup", std::to_string(lineup)}})) << ::testing::PrintToString(host->MainLog());
    ASSERT_TRUE(Screen()) << ::testing::PrintToString(host->MainLog());
  }

  std::string Sql(int32_t lineup, const std::string& sql) {
    // A separate sqlite3 process sees what has reached the file, not what the module still holds.
    // Columns come back joined by "|" and rows by a line feed; the trailing line feeds are cut, so
    // a single value compares directly and no rows give an empty string.
    auto [status, out] = tvtest::RunProgram({SOLVAN_SQLITE3, "-batch", ListingsFile(lineup), sql});
    EXPECT_EQ(status, 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string GroupFile() const {
    const std::string data = host->DataFolder();
    // Cuts "data/" off the end of the data folder and goes to its sibling: "/x/data/" becomes
    // "/x/library/tv/folders.txt". This relies on the data folder ending in exactly those five
    // characters.
    return data.substr(0, data.size() - std::string("data/").size()) + "library/tv/folders.txt";
  }

  ComPtr<ISolvanScreen> Screen() const { return host->MadeScreen("TVChannelEdit"); }
  template <class I>
  ComPtr<I> Control(const std::string& name) const {
    return solvan::testing::ScreenControl<I>(Screen().get(), name);
  }
  std::string Data(const std::string& name) const { return solvan::testing::ScreenDataText(Screen().get(), name); }
  std::string Page() const {
    std::string page;
    OleCheck(Control<ISolvanPages>("MenuPages")->get_Page(&page));
    return page;
  }
  Strings Items(const std::string& menu, const char* value) const {
    return solvan::testing::MenuItemTexts(Control<ISolvanMenu>(menu).get(), value);
  }
  int32_t Ticked() const {
    // A tick is visible as the item's indicator image; an unticked item has an empty one.
    const Strings images = Items("channel-list-menu", "indicator-image");
    return static_cast<int32_t>(std::count(images.begin(), images.end(), "choice-indicator-img"));
  }
  std::string Caption(const char* label) const {
    std::string caption;
    OleCheck(Control<ISolvanLabel>(label)->get_Caption(&caption));
    return caption;
  }
  int32_t SelectedIndex(const char* menu) const {
    int32_t index = -1;
    OleCheck(Control<ISolvanMenu>(menu)->get_SelectedIndex(&index));
    return index;
  }
  // The module's debug lines of that text, behind the logger's "FROM name (handle) : ".
  size_t DebugLines(const std::string& text) const {
    // Matching from the logger's ") : " to the end of the line compares the whole message. A
    // longer message that merely ends in the same words is not counted.
    const std::string tail = ") : " + text;
    size_t count = 0;
    for (const std::string& line : host->DebugLog())
      count += line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    return count;
  }
  bool ActionVisible(const char* action) const {
    VARIANT_BOOL visible = VARIANT_FALSE;
    OleCheck(Screen()->get_ActionVisible(action, &visible));
    // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
    return visible != VARIANT_FALSE;
  }

  void Choose(const std::string& menu, int32_t index) {
    ASSERT_TRUE(chedittest::Choose(*host, Screen().get(), menu, index)) << menu;
  }
  // OK on the item of that caption.
  void Choose(const std::string& menu, const std::string& caption, const char* value = "caption") {
    // The item is looked up by the given value, the caption unless told otherwise, and the first
    // of several equal ones is taken. A literal index such as 0 still picks the overload above,
    // because int matches it exactly.
    const Strings captions = Items(menu, value);
    const auto at = std::find(captions.begin(), captions.end(), caption);
    ASSERT_NE(at, captions.end()) << caption << " in " << menu;
    Choose(menu, static_cast<int32_t>(at - captions.begin()));
  }
  void Press(const std::string& menu, const std::string& action) {
    ASSERT_TRUE(chedittest::Press(*host, Screen().get(), menu, action)) << "no button " << action << " in " << menu;
  }
  // The one message of that subject the module sent since the last ClearSent.
  solvan::testing::PluginTestHost::Message OnlySent(const std::string& subject) const {
    // Without a message the count check fails and an empty message is returned, so the caller's
    // checks on its values fail as well instead of reading past the end.
    const auto sent = SentWith(subject);
    EXPECT_EQ(sent.size(), 1u) << subject;
    return sent.empty() ? solvan::testing::PluginTestHost::Message{} : sent[0];
  }
  // The message carries the whole text and not one key, so typing again replaces the earlier name.
  void Type(const std::string& text) { host->Send("control.keyboard.text", {{"text", Variant(text)}}); }
  // Sections are found by the item's name, which stays apart from the caption shown to the user.
  void OpenSection(const char* name) { Choose("mainmenu", name, "name"); }
  // Starts from the main page, as it goes through the section menu first.
  void OpenList(const std::string& name) {
    OpenSection("channel-lists");
    Choose("currentlists", name);
    ASSERT_EQ(Page(), "modifylist");
  }
};

// ---- Channel lists ----

TEST_F(ChannelEditTest, ANewListIsNamedFirstAndSavedEmptyWithEveryWantedChannelUnticked) {
  const int32_t lineup = FortyChannels("Home");
  // Channels 31 to 40 drop out, which leaves the 30 items expected on the new list's page.
  Exec(lineup, "update channels set wanted = 0 where number > 30");
  Open(lineup);
  EXPECT_EQ(Page(), "mainpage");
  EXPECT_EQ(Data("title"), "TV Settings");
  EXPECT_EQ(Items("mainmenu", "caption"),
            (Strings{"Modify Channel Lists", "Modify TV Show Groupings", "Show Guide Status"}));
  OpenSection("channel-lists");
  EXPECT_EQ(Page(), "currentchannellists");
  EXPECT_EQ(Data("title"), "Channel Lists");
  // The master list is offered even when no list is saved, and has id 0.
  EXPECT_EQ(Items("currentlists", "caption"), Strings{"Master Channel List"});
  EXPECT_EQ(Items("currentlists", "id"), Strings{"0"});
  EXPECT_TRUE(ActionVisible("newlist"));

  Press("lists-buttons", "newlist");
  EXPECT_EQ(Page(), "list-name");
  EXPECT_EQ(Data("subtitle"), "Enter New Channel List Name:");
  EXPECT_EQ(Caption("listnamelabel"), "");
  EXPECT_FALSE(ActionVisible("newlist"));
  Type("News");
  EXPECT_EQ(Caption("listnamelabel"), "News");
  // Leaving the name page is what accepts the name: the list is stored at this point, before any
  // channel is ticked.
  host->Command("BACK");
  EXPECT_EQ(Page(), "modifylist");
  EXPECT_EQ(Data("subtitle"), "News");
  EXPECT_EQ(Sql(lineup, "select list_id , name from channel_lists"), "1|News");
  EXPECT_EQ(Sql(lineup, "select count(*) from channel_list_channels"), "0");
  EXPECT_EQ(Items("channel-list-menu", "caption").size(), 30u);
  EXPECT_EQ(Ticked(), 0);
  // The items still carry -1 although the row just saved has id 1. The tick below has to be stored
  // under list 1 all the same.
  EXPECT_EQ(Items("channel-list-menu", "listid")[0], "-1");
  EXPECT_TRUE(ActionVisible("selectall"));
  EXPECT_FALSE(ActionVisible("renamechannel"));
  // A tick after the first save joins the saved list.
  Choose("channel-list-menu", 4);
  EXPECT_EQ(Sql(lineup, "select list_id , channel_id from channel_list_channels"), "1|105");
  host->Command("BACK");
  EXPECT_EQ(Items("currentlists", "caption"), (Strings{"Master Channel List", "News"}));
}

TEST_F(ChannelEditTest, ANameTakenByAnotherListInTheSameCaseIsRefused) {
  const int32_t lineup = FortyChannels("Home");
  TwoLists(lineup);
  Open(lineup);
  OpenList("Sports");
  EXPECT_EQ(Data("subtitle"), "Sports");
  EXPECT_EQ(Items("channel-list-menu", "listid")[0], "1");
  struct Case {
    const char* name;
    bool accepted;
  } cases[] = {{"Sports", true}, {"Films", false}, {"films", true}};
  // The cases build on each other, and each pass starts and ends on the list's own page. "Sports"
  // is the list's present name and so no clash, "Films" belongs to list 2, and "films" differs
  // from it in case, which is enough to be accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Press("list-buttons", "rename");
    ASSERT_EQ(Page(), "list-name");
    Type(c.name);
    host->Command("BACK");
    if (c.accepted) {
      EXPECT_EQ(Page(), "modifylist");
      EXPECT_EQ(Data("subtitle"), c.name);
    } else {
      EXPECT_EQ(Page(), "list-name");
      EXPECT_EQ(Data("subtitle"), "Name exists.  Please try another list name");
      host->Command("BACK");  // the refused name is still there: refused again
      EXPECT_EQ(Page(), "list-name");
      // Typing the list's own name again is the way off the page, and it leaves the list named
      // "Sports" for the next case.
      Type("Sports");
      host->Command("BACK");
      EXPECT_EQ(Page(), "modifylist");
    }
  }
  // List 1 now stands beside list 2 with a name that differs in case alone.
  EXPECT_EQ(Sql(lineup, "select name from channel_lists order by list_id"), "films\nFilms");
  // The list keeps its channels through the renames.
  EXPECT_EQ(Sql(lineup, "select channel_id from channel_list_channels where list_id = 1 order by order_number"),
            "101\n102");
}

TEST_F(ChannelEditTest, DeletingAListAsksFirstAndYesRemovesItAndItsEntries) {
  const int32_t lineup = FortyChannels("Home");
  TwoLists(lineup);
  Open(lineup);
  OpenList("Sports");
  host->ClearSent();
  Press("list-buttons", "deletelist");
  // The question travels with a TVSettingsAction value, and the answer brings it back. The module
  // goes by that value to know which question was answered, as the two answers below show.
  const auto ask = OnlySent("dialogbox.show");
  EXPECT_EQ(ask.Value("caption"), "Delete Channel List:");
  EXPECT_EQ(ask.Value("description"), "Are you sure you want to delete this channel list, Sports ?");
  EXPECT_EQ(ask.Value("dialog-type"), "yes/no");
  EXPECT_EQ(ask.Value("TVSettingsAction"), "deletechannellist");
  EXPECT_EQ(Sql(lineup, "select count(*) from channel_lists"), "2");
  // Another question's yes does not delete the list.
  host->Send("dialogbox.event.yes", {{"TVSettingsAction", Variant("something-else")}});
  EXPECT_EQ(Sql(lineup, "select count(*) from channel_lists"), "2");
  host->Send("dialogbox.event.yes", {{"TVSettingsAction", Variant("deletechannellist")}});
  EXPECT_EQ(Page(), "currentchannellists");
  EXPECT_EQ(Items("currentlists", "caption"), (Strings{"Master Channel List", "Films"}));
  EXPECT_EQ(Sql(lineup, "select name from channel_lists"), "Films");
  // Both entries of list 1 are gone with it, so no rows are left pointing at a deleted list, and
  // the entry of list 2 stays.
  EXPECT_EQ(Sql(lineup, "select list_id , channel_id from channel_list_channels"), "2|103");
}

// ---- Ticks ----

TEST_F(ChannelEditTest, TicksOfAListAreItsChannelsSavedAtOnceAndSelectAllSavesOnce) {
  const int32_t lineup = FortyChannels("Home");
  TwoLists(lineup);
  Open(lineup);
  OpenList("Sports");
  EXPECT_EQ(Ticked(), 2);
  EXPECT_EQ(Items("channel-list-menu", "caption")[4], "5 Ch 5");
  EXPECT_EQ(Items("channel-list-menu", "channel-short-name")[4], "Ch 5");
  Choose("channel-list-menu", 4);
  EXPECT_EQ(Items("channel-list-menu", "indicator-image")[4], "choice-indicator-img");
  // Index 4 is channel 105. It joins at the end of the stored order, behind the two channels
  // already there.
  EXPECT_EQ(Sql(lineup, "select channel_id from channel_list_channels where list_id = 1 order by order_number"),
            "101\n102\n105");
  EXPECT_EQ(DebugLines("List saved."), 1u);
  EXPECT_EQ(DebugLines("Add new channel: List ID = 1 , Channel ID = 105"), 1u);
  // OK on a ticked channel takes it out again; the remaining two keep their order.
  Choose("channel-list-menu", 0);
  EXPECT_EQ(Items("channel-list-menu", "indicator-image")[0], "");
  EXPECT_EQ(Sql(lineup, "select channel_id from channel_list_channels where list_id = 1 order by order_number"),
            "102\n105");

  struct Case {
    const char* action;
    int ticked;
  } cases[] = {{"selectall", kChannels}, {"clearall", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Counted beforehand, so that the check sees the saves of this one button press. Changing up
    // to forty channels must add a single save, not one for each channel.
    const size_t saves = DebugLines("List saved.");
    Press("list-buttons", c.action);
    EXPECT_EQ(DebugLines("List saved."), saves + 1);
    EXPECT_EQ(Ticked(), c.ticked);
    // Counting distinct ids keeps a channel stored twice from standing in for one that is absent.
    EXPECT_EQ(Sql(lineup, "select count( distinct channel_id ) from channel_list_channels where list_id = 1"),
              std::to_string(c.ticked));
  }
  // The other list is untouched.
  EXPECT_EQ(Sql(lineup, "select channel_id from channel_list_channels where list_id = 2"), "103");
}

TEST_F(ChannelEditTest, TicksOfTheMasterListAreTheWantedFlagsAndShortNamesAreTypedInRenameMode) {
  const int32_t lineup = FortyChannels("Home");
  Exec(lineup, "update channels set wanted = 0 where number in ( 3 , 4 )");
  Open(lineup);
  OpenList("Master Channel List");
  EXPECT_FALSE(ActionVisible("rename"));
  EXPECT_FALSE(ActionVisible("deletelist"));
  EXPECT_TRUE(ActionVisible("renamechannel"));
  EXPECT_TRUE(ActionVisible("selectall"));
  // Unlike a channel list's page, this one also shows the unwanted channels; otherwise a channel
  // once unticked could not be ticked again.
  EXPECT_EQ(Items("channel-list-menu", "caption").size(), static_cast<size_t>(kChannels));
  EXPECT_EQ(Items("channel-list-menu", "listid")[0], "0");
  // Numbers 3 and 4 were set to unwanted above, so 38 of the 40 are ticked.
  EXPECT_EQ(Ticked(), kChannels - 2);
  Choose("channel-list-menu", 2);
  EXPECT_EQ(Sql(lineup, "select wanted from channels where number = 3"), "1");
  EXPECT_EQ(DebugLines("Master list setting channel to wanted , Channel ID = 103"), 1u);
  // The master list is a view of the channels, which write their own
  // flags: the engine saves no view, and the debug log says so.
  EXPECT_EQ(DebugLines("Master List not saved"), 1u);
  Choose("channel-list-menu", 0);
  EXPECT_EQ(Sql(lineup, "select wanted from channels where number = 1"), "0");
  // Nothing of it reaches a channel list.
  EXPECT_EQ(Sql(lineup, "select count(*) from channel_list_channels"), "0");
  Press("list-buttons", "selectall");
  // The button sets the flag of each of the forty channels, including number 4, which has been
  // unwanted since the start, and number 1, unticked just before.
  EXPECT_EQ(Sql(lineup, "select count(*) from channels where wanted = 1"), std::to_string(kChannels));
  Press("list-buttons", "clearall");
  EXPECT_EQ(Sql(lineup, "select count(*) from channels where wanted = 1"), "0");
  EXPECT_EQ(Ticked(), 0);

  // Rename mode: OK names the channel instead of ticking it.
  Press("list-buttons", "renamechannel");
  std::string mode;
  OleCheck(Control<ISolvanMenu>("channel-list-menu")->get_Mode(&mode));
  EXPECT_EQ(mode, "rename-channel");
  EXPECT_EQ(Caption("modifylistlabel"), "Rename channel by selecting item");
  Choose("channel-list-menu", 6);
  EXPECT_EQ(Page(), "list-name");
  EXPECT_EQ(Data("subtitle"), "Enter New Channel Name:");
  // The name page starts from the channel's present short name, while a new list's name page
  // starts empty.
  EXPECT_EQ(Caption("listnamelabel"), "Ch 7");
  Type("Seven HD");
  host->Command("BACK");
  EXPECT_EQ(Page(), "modifylist");
  // The flag is still 0 from "clearall", which shows that OK in this mode did not also tick the
  // channel.
  EXPECT_EQ(Sql(lineup, "select short_name , wanted from channels where number = 7"), "Seven HD|0");
  EXPECT_EQ(Items("channel-list-menu", "caption")[6], "7 Seven HD");
  EXPECT_EQ(Ticked(), 0);
  EXPECT_TRUE(ActionVisible("renamechannel"));
  EXPECT_FALSE(ActionVisible("rename"));
  // Back to ticking with the same button.
  Press("list-buttons", "renamechannel");
  OleCheck(Control<ISolvanMenu>("channel-list-menu")->get_Mode(&mode));
  EXPECT_EQ(mode, "default");
  EXPECT_EQ(Caption("modifylistlabel"), "Toggle channel by selecting item");
}

// A menu filled again stays where the user was, and keeps no pushed places.
TEST_F(ChannelEditTest, RefilledMenusKeepTheirSelectionAndLeaveNothingPushed) {
  const int32_t lineup = FortyChannels("Home");
  TwoLists(lineup);
  Open(lineup);
  OpenList("Sports");
  // Channel 30 is not in "Sports", so this ticks it, and it also moves the selection far from the
  // first item. A refill that lost the place would show as index 0 below.
  Choose("channel-list-menu", 29);
  EXPECT_EQ(Items("channel-list-menu", "indicator-image")[29], "choice-indicator-img");
  host->Command("BACK");
  ASSERT_EQ(Page(), "currentchannellists");
  // Index 2 is "Sports": the menu reads "Master Channel List", "Films", "Sports", although
  // "Sports" has the lower list id.
  EXPECT_EQ(SelectedIndex("currentlists"), 2);
  Choose("currentlists", 2);
  ASSERT_EQ(Page(), "modifylist");
  EXPECT_EQ(SelectedIndex("channel-list-menu"), 29);
  EXPECT_EQ(Items("channel-list-menu", "caption")[SelectedIndex("channel-list-menu")], "30 Ch 30");
  host->Command("BACK");
  host->Command("BACK");
  ASSERT_EQ(Page(), "mainpage");
  EXPECT_EQ(SelectedIndex("mainmenu"), 0);
  // A pop with nothing pushed goes to the first item; a place left pushed
  // would come back instead.
  for (const char* menu : {"currentlists", "channel-list-menu"}) {
    SCOPED_TRACE(menu);
    ComPtr<ISolvanMenu> control = Control<ISolvanMenu>(menu);
    // Moves off the first item, so that index 0 afterwards can come from the pop alone.
    OleCheck(control->put_SelectedIndex(1));
    OleCheck(control->PopSelection());
    EXPECT_EQ(SelectedIndex(menu), 0);
  }
}

TEST_F(ChannelEditTest, CloseWalksBackPageByPageAndClosesTheModuleFromTheMainPage) {
  const int32_t lineup = FortyChannels("Home");
  TwoLists(lineup);
  Open(lineup);
  OpenList("Films");
  Press("list-buttons", "rename");
  ASSERT_EQ(Page(), "list-name");
  struct Step {
    const char* page;
    // The state of the "close" action once that page is reached: "back" while there is a page to
    // return to, "close" on the main page.
    const char* close_state;
  } steps[] = {{"modifylist", "back"}, {"currentchannellists", "back"}, {"mainpage", "close"}};
  host->ClearSent();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.page);
    // The first step leaves the name page with "Films" unchanged, which is accepted as the list's
    // own name.
    host->Command("BACK");
    EXPECT_EQ(Page(), s.page);
    std::string state;
    OleCheck(Screen()->get_ActionState("close", &state));
    EXPECT_EQ(state, s.close_state);
  }
  // The three steps so far moved between pages without asking to close; the next BACK, from the
  // main page, sends the one request.
  EXPECT_TRUE(SentWith("plugin.close").empty());
  host->Command("BACK");
  EXPECT_EQ(SentWith("plugin.close").size(), 1u);
}

TEST_F(ChannelEditTest, WithoutItsLineupTheStartFailsAndNoScreenShows) {
  const int32_t lineup = FortyChannels("Home");
  // No lineup was saved under this id. The result of the load is left unchecked, since the test
  // looks at what the user would see.
  host->Load(kModule, {{"lineup", std::to_string(lineup + 5)}});
  ComPtr<ISolvanScreen> screen = Screen();
  VARIANT_BOOL visible = VARIANT_FALSE;
  // Either outcome passes: no screen was made at all, or one was made and stays hidden.
  if (screen) OleCheck(screen->get_Visible(&visible));
  EXPECT_FALSE(visible);
}

// The remote alone: each page's list takes the arrows once it is filled.
TEST_F(ChannelEditTest, ArrowsOkAndBackWorkEachPageFromItsList) {
  const int32_t lineup = FortyChannels("Home");
  TwoLists(lineup);
  Open(lineup);
  EXPECT_EQ(host->FocusedControl(), "mainmenu");
  host->Command("SELECT");
  EXPECT_EQ(Page(), "currentchannellists");
  EXPECT_EQ(host->FocusedControl(), "currentlists");
  // Two steps down from "Master Channel List" pass "Films" and reach "Sports", as the subtitle
  // confirms.
  host->Command("DOWN");
  host->Command("DOWN");
  host->Command("SELECT");
  EXPECT_EQ(Page(), "modifylist");
  EXPECT_EQ(Data("subtitle"), "Sports");
  EXPECT_EQ(host->FocusedControl(), "channel-list-menu");
  // One step down from the first channel is channel 102. It is ticked, so OK removes it and leaves
  // 101 alone in the list.
  host->Command("DOWN");
  host->Command("SELECT");
  EXPECT_EQ(Sql(lineup, "select channel_id from channel_list_channels where list_id = 1"), "101");
  host->Command("BACK");
  EXPECT_EQ(host->FocusedControl(), "currentlists");
  host->Command("BACK");
  EXPECT_EQ(Page(), "mainpage");
  EXPECT_EQ(host->FocusedControl(), "mainmenu");
}

// ---- Folder groups ----

struct GroupCase {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits.
  const char* name;
  const char* before;  // null: no file
  std::vector<std::pair<std::string, std::string>> typed;  // (TVSettingsAction, text)
  // The menu's captions in their sorted order, which can differ from the order of the lines in the
  // file.
  Strings shown;
  // The exact bytes of the file at the end, line ends included.
  const char* after;
};

class FolderGroupTest : public ChannelEditTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(FolderGroupTest, TheFileHoldsOneNamePerLine) {
  const GroupCase& c = GetParam();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // module opens. With a null pointer no file is made, which is not the same as an empty one.
  if (c.before) std::ofstream(GroupFile(), std::ios::binary) << c.before;
  Open(FortyChannels("Home"));
  OpenSection("show-groups");
  EXPECT_EQ(Page(), "grouplistpage");
  EXPECT_EQ(Data("title"), "TV Folder Groupings");
  EXPECT_TRUE(ActionVisible("newgroup"));
  for (const auto& [action, text] : c.typed) {
    if (action == "renamegroup") {
      // A rename applies to the group whose page is open, so the first group, "A" in the cases
      // that rename, is opened beforehand.
      Choose("grouplists", 0);
      ASSERT_EQ(Page(), "modifyfoldergroup");
    }
    // Sent as the on-screen keyboard's answer without pressing the button first: the module acts
    // on the TVSettingsAction in the message.
    host->Send("osk.ok", {{"TVSettingsAction", Variant(action)}, {"text", Variant(text)}});
    if (action == "renamegroup") {
      EXPECT_EQ(Data("current-folder-name"), text);
      host->Command("BACK");
    }
  }
  EXPECT_EQ(Page(), "grouplistpage");
  EXPECT_EQ(Items("grouplists", "caption"), c.shown);
  EXPECT_EQ(ReadBytes(GroupFile()), c.after);
}

// Two cases show more than their names say. "éCLAIR" finds "Éclair", so case is ignored beyond
// ASCII as well. The byte E9 alone is not valid UTF-8, so that file is read as Windows-1252 and
// its first line becomes "Café"; the typed "café" equals it and adds nothing, yet the save still
// rewrites the file as UTF-8 and gives the last line its CR LF.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderGroupTest,
    ::testing::Values(
        GroupCase{"MissingFileIsMadeAtTheFirstAdd", nullptr, {{"newgroup", "Drama"}}, {"Drama"}, "Drama\r\n"},
        GroupCase{"ANameTypedAgainInAnotherCaseIsStoredOnce",
                  nullptr,
                  {{"newgroup", "Éclair"}, {"newgroup", "éCLAIR"}, {"newgroup", "News"}},
                  {"News", "Éclair"},  // the menu sorts by caption
                  "Éclair\r\nNews\r\n"},
        GroupCase{"BareLineFeedsAndCarriageReturnsSplitAlike", "A\nB\rC\r\n", {{"newgroup", "D"}},
                  {"A", "B", "C", "D"}, "A\r\nB\r\nC\r\nD\r\n"},
        GroupCase{"AFileThatIsNotUtf8IsWindows1252", "Caf\xE9\r\nNews", {{"newgroup", "caf\xC3\xA9"}},
                  {"Caf\xC3\xA9", "News"}, "Caf\xC3\xA9\r\nNews\r\n"},
        GroupCase{"RenamedToAnotherGroupsNameGivesTwoEqualLines", "A\r\nB\r\n", {{"renamegroup", "B"}},
                  {"B", "B"}, "B\r\nB\r\n"},
        GroupCase{"ARenamedGroupGoesToTheEnd", "A\r\nB\r\n", {{"renamegroup", "Z"}}, {"B", "Z"}, "B\r\nZ\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelEditTest, RenamingAGroupThatIsGoneLeavesTheLinesWhileThePageShowsTheNewName) {
  std::ofstream(GroupFile(), std::ios::binary) << "A\r\nB\r\n";
  Open(FortyChannels("Home"));
  OpenSection("show-groups");
  Choose("grouplists", 0);
  ASSERT_EQ(Data("current-folder-name"), "A");
  EXPECT_TRUE(ActionVisible("renamegroup"));
  EXPECT_TRUE(ActionVisible("deletegroup"));
  host->ClearSent();
  Press("group-buttons", "renamegroup");
  const auto ask = OnlySent("osk.show");
  EXPECT_EQ(ask.Value("text"), "A");
  EXPECT_EQ(ask.Value("title"), "Change the Folder Group Name:");
  EXPECT_EQ(ask.Value("TVSettingsAction"), "renamegroup");
  // Another file takes the old one's place while the keyboard is open, and "A" is no longer in it.
  // The bare line feeds are deliberate input for the last check: they come back as CR LF, so the
  // file was loaded afresh and saved although no line matched.
  std::ofstream(GroupFile(), std::ios::binary) << "B\nC\n";
  host->Send("osk.ok", {{"TVSettingsAction", Variant("renamegroup")}, {"text", Variant("New")}});
  EXPECT_EQ(Page(), "modifyfoldergroup");
  EXPECT_EQ(Data("current-folder-name"), "New");
  EXPECT_EQ(ReadBytes(GroupFile()), "B\r\nC\r\n");
}

TEST_F(ChannelEditTest, DeletingAGroupAsksFirstAndRemovesItsLine) {
  // "A" and "a" are equal without regard to case. Deleting takes the first of them in the file and
  // leaves the other, so a single line goes.
  std::ofstream(GroupFile(), std::ios::binary) << "A\r\nB\r\na\r\n";
  Open(FortyChannels("Home"));
  OpenSection("show-groups");
  Choose("grouplists", 0);
  host->ClearSent();
  Press("group-buttons", "deletegroup");
  const auto ask = OnlySent("dialogbox.show");
  EXPECT_EQ(ask.Value("caption"), "Delete Folder Group Name");
  EXPECT_EQ(ask.Value("description"), "Are you sure you want to delete this folder group name, A?");
  EXPECT_EQ(ask.Value("TVSettingsAction"), "deletegroup");
  host->Send("dialogbox.event.yes", {{"TVSettingsAction", Variant("deletegroup")}});
  EXPECT_EQ(Page(), "grouplistpage");
  EXPECT_EQ(ReadBytes(GroupFile()), "B\r\na\r\n");
  EXPECT_EQ(Items("grouplists", "caption"), (Strings{"B", "a"}));
}

TEST_F(ChannelEditTest, AWriteThatCannotBeMadeLeavesTheOldFileAndIsLogged) {
  std::ofstream(GroupFile(), std::ios::binary) << "A\nB\n";
  // A folder under the temporary file's name stops the save from creating that file, so it fails
  // before the group file is touched. Taking away write permission would not stop a test run as
  // root.
  std::filesystem::create_directory(GroupFile() + ".new");
  Open(FortyChannels("Home"));
  OpenSection("show-groups");
  host->ClearSent();
  Press("groups-buttons", "newgroup");
  const auto ask = OnlySent("osk.show");
  EXPECT_EQ(ask.Value("text"), "");
  EXPECT_EQ(ask.Value("title"), "Enter the new Folder Group Name:");
  EXPECT_EQ(ask.Value("TVSettingsAction"), "newgroup");
  // Counted before the answer is sent, so that the check below finds exactly one new line for the
  // failed save.
  const size_t logged = host->MainLog().size();
  host->Send("osk.ok", {{"TVSettingsAction", Variant("newgroup")}, {"text", Variant("C")}});
  // The bare line feeds are still there; a save that went through would have turned them into CR
  // LF.
  EXPECT_EQ(ReadBytes(GroupFile()), "A\nB\n");
  const auto lines = host->MainLog();
  ASSERT_EQ(lines.size(), logged + 1) << ::testing::PrintToString(lines);
  EXPECT_NE(lines.back().find("TV folder groups not saved"), std::string::npos) << lines.back();
  // The name that could not be stored does not appear in the menu either.
  EXPECT_EQ(Items("grouplists", "caption"), (Strings{"A", "B"}));
}

// ---- Guide status ----

TEST_F(ChannelEditTest, TheGuideStatusShowsEveryLineupWithItsLastUpdateAndItsLostRecordings) {
  const int32_t one = FortyChannels("One lost");
  LostRecording(one, 71, 120, "Late Film");
  const int32_t importing = FortyChannels("Importing");
  // This lineup has a lost recording too, so the texts and counts below show that a running update
  // comes before it.
  LostRecording(importing, 72, 120, "Quiz");
  const int32_t three = FortyChannels("Three lost");
  for (int i = 0; i < 3; ++i) LostRecording(three, 80 + i, 60 * (i + 2), "Show " + std::to_string(i));
  // Has no lost recordings and no recorded update, so its status texts stay empty apart from
  // "Never updated".
  const int32_t quiet = FortyChannels("Quiet");
  {
    // The update results are stored through the engine's own objects, and the block releases them
    // before the module opens.
    ComPtr<ISolvanTVSystem> tv = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ComPtr<ITVLineups> lineups;
    OleCheck(tv->GetLineups(lineups.put()));
    // One successful and one failed update; the status text "No answer" has to turn up in the
    // failed lineup's line.
    for (const auto& [id, ok] : {std::pair{one, true}, std::pair{three, false}}) {
      ComPtr<ITVLineup> lineup;
      OleCheck(lineups->GetLineup(id, lineup.put()));
      OleCheck(lineup->put_LastUpdateTime(now_ - 1));
      OleCheck(lineup->put_LastUpdateOK(ok ? VARIANT_TRUE : VARIANT_FALSE));
      OleCheck(lineup->put_LastUpdateStatus(ok ? "" : "No answer"));
      std::string error;
      VARIANT_BOOL saved = VARIANT_FALSE;
      OleCheck(lineup->Save(&error, &saved));
      ASSERT_TRUE(saved) << error;
    }
  }
  // An update of the lineup running elsewhere: the engine's event set and
  // its lock held.
  solvan::kernel::NamedEvent running = solvan::kernel::NamedEvent::Create(
      "solvan.lineup.import-in-progress." + std::to_string(importing), true, false);
  running.Set();
  const std::string lock_file = solvan::kernel::RuntimeFolder() +
                                solvan::kernel::SafeObjectName("solvan.lineup.import-lock." +
                                                               std::to_string(importing)) +
                                ".lock";
  const int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0) << lock_file;
  // The lock lasts as long as this descriptor stays open, so it is closed after the menu has been
  // read and not before.
  ASSERT_EQ(::flock(lock, LOCK_SH), 0);

  // The module is started for "Quiet", yet the page lists all four lineups.
  Open(quiet);
  OpenSection("show-guide-status");
  EXPECT_EQ(Page(), "guide-status-page");
  EXPECT_EQ(Data("title"), "Guide Status");
  // The engine gives the lineups by name.
  EXPECT_EQ(Items("guide-status-menu", "lineup-name"), (Strings{"Importing", "One lost", "Quiet", "Three lost"}));
  // One recording is worded in the singular and three in the plural; with none lost the text is
  // empty.
  EXPECT_EQ(Items("guide-status-menu", "in-progress"),
            (Strings{"An update is currently in progress", "1 recording lost during updates", "",
                     "3 recordings lost during updates"}));
  // "Importing" shows 0 despite its lost recording, because its update is in progress.
  EXPECT_EQ(Items("guide-status-menu", "lost-count"), (Strings{"0", "1", "0", "3"}));
  const Strings times = Items("guide-status-menu", "last-update-time");
  EXPECT_EQ(times[0], "Never updated");
  // The rest of the text depends on when the test runs, so the fixed beginning is compared, and
  // the length shows that something follows it.
  EXPECT_EQ(times[1].rfind("Updated on ", 0), 0u) << times[1];
  EXPECT_GT(times[1].size(), std::string("Updated on ").size() + 8);
  EXPECT_EQ(Items("guide-status-menu", "last-update-status"),
            (Strings{"", "Last update was successful", "", "Last update failed : No answer"}));
  ::close(lock);

  // Nothing lost, nothing to show.
  Choose("guide-status-menu", 2);
  EXPECT_EQ(Page(), "guide-status-page");
  // The menu was filled while the update was running, with a lost count of 0 for "Importing", so
  // choosing it opens nothing either.
  Choose("guide-status-menu", 0);
  EXPECT_EQ(Page(), "guide-status-page");

  Choose("guide-status-menu", 3);
  ASSERT_EQ(Page(), "lost-recordings");
  EXPECT_EQ(Data("lineup-name"), "Three lost");
  EXPECT_EQ(Data("lineup-id"), std::to_string(three));
  EXPECT_TRUE(ActionVisible("clear-lost-recordings"));
  EXPECT_EQ(Items("lost-recordings-menu", "caption"), (Strings{"Recorded", "Recorded", "Recorded"}));
  // The titles come in the order of their start times, 120, 180 and 240.
  EXPECT_EQ(Items("lost-recordings-menu", "program-title"), (Strings{"Show 0", "Show 1", "Show 2"}));
  EXPECT_EQ(Items("lost-recordings-menu", "channel-short-name"), (Strings{"Ch 1", "Ch 1", "Ch 1"}));
  Press("lost-buttons", "clear-lost-recordings");
  EXPECT_EQ(Page(), "guide-status-page");
  EXPECT_FALSE(ActionVisible("clear-lost-recordings"));
  EXPECT_EQ(Sql(three, "select count(*) from lost_schedules"), "0");
  // Clearing touches the chosen lineup's file alone; "One lost" keeps its recording.
  EXPECT_EQ(Sql(one, "select count(*) from lost_schedules"), "1");
  // The page is filled again on return, so the text about three lost recordings is gone without
  // reopening it.
  EXPECT_EQ(Items("guide-status-menu", "in-progress")[3], "");
  host->Command("BACK");
  EXPECT_EQ(Page(), "mainpage");
}

}  // namespace
