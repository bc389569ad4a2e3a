// The programme guide module in the plug-in test host on the default
// theme's "EPG", over a lineup saved through the real engine whose listings
// hold programmes over, on now and to come (one of them to be recorded) and
// two channel lists, with the engine's real programme and record screens.
// Typed channels wait on the test host's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interfaces/menu.h"
#include "interfaces/menu_epg.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "platform/ui/clock.h"
#include "testing/screen_probe.h"
#include "tv/modules/common/tests/module_fixture.h"

namespace {

using solvan::com::ComPtr;
using solvan::kit::ItemText;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using Strings = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

constexpr char kGuide[] = "{BFF1DE82-C262-4BA2-A669-60BB50186984}";

class GuideTest : public tvmodtest::ModuleTest {
 protected:
  // Channels Three (3), Seven (7) and Twelve (12); on Seven "Old News" is
  // over, "Live Match" on now, "Late Film" to come and "Night Quiz" to be
  // recorded; the lists "Sports" (Twelve) and "Films" (Seven, Three).
  void SetUp() override {
    StartHost(GUIDE_FOLDER);
    host->OnTimerClockMove([this](int64_t ms) { clock_.Advance(ms); });
    lineup_ = SaveLineup("Guide");
    PutChannel(lineup_, 6, 3, "Three");
    PutChannel(lineup_, 4, 7, "Seven");
    PutChannel(lineup_, 5, 12, "Twelve");
    PutProgram(lineup_, 41, 4, -180, -120, "Old News");
    PutProgram(lineup_, 42, 4, -60, 60, "Live Match", "Second half");
    PutProgram(lineup_, 43, 4, 60, 120, "Late Film");
    PutProgram(lineup_, 44, 4, 120, 180, "Night Quiz");
    PutProgram(lineup_, 61, 6, -60, 60, "Three Live");
    PutProgram(lineup_, 51, 5, -60, 60, "Twelve Live");
    PutSchedule(lineup_, 1, 44, 4, 120, 180);
    PutChannelList(lineup_, 1, "Sports", {5});
    PutChannelList(lineup_, 2, "Films", {4, 6});
  }
  void Open(const Settings& settings = {}) {
    ASSERT_TRUE(host->Load(kGuide, settings)) << ::testing::PrintToString(host->MainLog());
    ASSERT_TRUE(Guide()) << ::testing::PrintToString(host->MainLog());
  }

  ComPtr<ISolvanScreen> Screen() const { return host->MadeScreen("EPG"); }
  template <class I>
  ComPtr<I> Control(const std::string& name, ISolvanScreen* screen = nullptr) const {
    ComPtr<ISolvanScreen> shown = screen ? ComPtr<ISolvanScreen>(screen) : Screen();
    return shown ? solvan::testing::ScreenControl<I>(shown.get(), name) : nullptr;
  }
  ComPtr<ISolvanEPG> Guide() const { return Control<ISolvanEPG>("epg"); }
  std::string Data(const std::string& name, ISolvanScreen* screen = nullptr) const {
    return solvan::testing::ScreenDataText(screen ? screen : Screen().get(), name);
  }
  std::string Selected(const char* value = "program-title") const {
    ComPtr<ISolvanItem> item;
    OleCheck(Guide()->get_Selected(item.put()));
    return ItemText(item.get(), value);
  }
  std::string Caption() const {
    std::string caption;
    OleCheck(Control<ISolvanLabel>("epgcaption")->get_Caption(&caption));
    return caption;
  }
  std::string Page() const {
    std::string page;
    OleCheck(Control<ISolvanPages>("GridPages")->get_Page(&page));
    return page;
  }
  bool Visible(const std::string& name) const {
    VARIANT_BOOL visible = VARIANT_FALSE;
    OleCheck(Control<ISolvanControl>(name)->get_Visible(&visible));
    return visible != VARIANT_FALSE;
  }
  int32_t Rows() const {
    int32_t count = 0;
    OleCheck(Guide()->get_Count(&count));
    return count;
  }
  Strings Items(const std::string& menu, const char* value) const {
    return solvan::testing::MenuItemTexts(Control<ISolvanMenu>(menu).get(), value);
  }
  // The grid focused on the row of the channel number, at now.
  void Focus(int32_t channel_number) {
    OleCheck(Guide()->SelectChannel(channel_number));
    OleCheck(Guide()->SetFocus());
    host->Deliver();
  }
  // LEFT or RIGHT until the programme of that title is selected: the grid
  // pulls its window half an hour a press towards a neighbour outside it.
  ::testing::AssertionResult StepTo(const char* command, const std::string& title) {
    for (int i = 0; i < 12 && Selected() != title; ++i) host->Command(command);
    if (Selected() == title) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << " ends on \"" << Selected() << "\", not " << title;
  }
  // What a user does on the sofa: the button of the action in that menu of
  // the screen, reached and pressed with OK.
  void Press(const std::string& menu, const std::string& action, ISolvanScreen* screen = nullptr) {
    ComPtr<ISolvanMenu> buttons = Control<ISolvanMenu>(menu, screen);
    ASSERT_TRUE(buttons) << menu;
    int32_t count = 0;
    OleCheck(buttons->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(buttons->get_Items(i, item.put()));
      if (ItemText(item.get(), ".action") != action) continue;
      OleCheck(buttons->SetFocus());
      OleCheck(buttons->put_SelectedIndex(i));
      host->Command("SELECT");
      return;
    }
    ADD_FAILURE() << "no button " << action << " in " << menu;
  }
  // Chooses the channel list of that caption on the filter page.
  void ChooseList(const std::string& caption) {
    const Strings captions = Items("channellistmenu", "caption");
    const auto at = std::find(captions.begin(), captions.end(), caption);
    ASSERT_NE(at, captions.end()) << caption;
    ComPtr<ISolvanMenu> menu = Control<ISolvanMenu>("channellistmenu");
    OleCheck(menu->SetFocus());
    OleCheck(menu->put_SelectedIndex(static_cast<int32_t>(at - captions.begin())));
    host->Command("SELECT");
  }

  solvan::ui::ManualClock clock_{1'000'000};
  solvan::ui::ScopedClock scoped_clock_{clock_};
  int32_t lineup_ = 0;
};

TEST_F(GuideTest, StartShowsTheLineupTheChannelListsAndTheDetailsOfTheSelection) {
  struct Case {
    Settings settings;
    bool toolbar;
  } cases[] = {{{{"lineup", "abc"}}, true}, {{{"show-controls", "False"}}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toolbar);
    Open(c.settings);
    int32_t lineup = 0;
    OleCheck(Guide()->get_Lineup(&lineup));
    EXPECT_EQ(lineup, lineup_);
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(Visible("ToolbarCell"), c.toolbar);
    EXPECT_EQ(Page(), "EPGPage");
    EXPECT_EQ(Caption(), "");
    EXPECT_EQ(Items("channellistmenu", "caption"), (Strings{"All Channels", "Films", "Sports"}));
    EXPECT_EQ(Items("channellistmenu", "listid"), (Strings{"0", "2", "1"}));
    EXPECT_EQ(Items("channellistmenu", "indicator-image"), (Strings{"choice-indicator-img", "", ""}));
    // The details are the selected programme's values.
    EXPECT_FALSE(Selected().empty());
    EXPECT_EQ(Data("program-title"), Selected());
  }
  // The details follow the selection, the subtitle's cell with them.
  Focus(7);
  EXPECT_EQ(Data("program-title"), "Live Match");
  EXPECT_TRUE(Visible("program-subtitle-cell"));
  Focus(3);
  EXPECT_EQ(Data("program-title"), "Three Live");
  EXPECT_FALSE(Visible("program-subtitle-cell"));
}

TEST_F(GuideTest, WithoutTheLineupItTellsOfNoListingsAndClosesBeforeAskingForItsScreen) {
  ASSERT_TRUE(host->Load(kGuide, {{"lineup", std::to_string(lineup_ + 3)}}));
  const auto dialogs = SentWith("dialogbox.show");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].Value("caption"), "No TV Listings configured");
  EXPECT_EQ(dialogs[0].Value("description"),
            "There are no TV Listings configured yet.  Please run the TV Setup Wizard and add a TV Listing.");
  EXPECT_EQ(dialogs[0].Value("dialog-type"), "okonly");
  EXPECT_EQ(SentWith("plugin.close").size(), 1u);
  EXPECT_FALSE(host->MadeScreen("EPG"));
}

TEST_F(GuideTest, TypedDigitsSelectTheirChannel800MillisecondsAfterTheLastOne) {
  Open();
  Focus(3);
  host->Command("1");
  EXPECT_EQ(Caption(), "Channel 1");
  host->AdvanceTimers(700);
  host->Command("2");
  EXPECT_EQ(Caption(), "Channel 12");
  host->AdvanceTimers(799);
  EXPECT_EQ(Caption(), "Channel 12");
  EXPECT_EQ(Selected("channel-number"), "3");
  host->AdvanceTimers(1);
  EXPECT_EQ(Selected("channel-number"), "12");
  EXPECT_EQ(Caption(), "");
  // A number past 32 bits selects nothing and is forgotten all the same.
  for (int i = 0; i < 11; ++i) host->Command("9");
  EXPECT_EQ(Caption(), "Channel 99999999999");
  host->AdvanceTimers(800);
  EXPECT_EQ(Caption(), "");
  EXPECT_EQ(Selected("channel-number"), "12");
  host->Command("7");
  host->AdvanceTimers(800);
  EXPECT_EQ(Selected("channel-number"), "7");
}

TEST_F(GuideTest, SelectOnAProgrammeOnNowAsksForItsChannelAndInfoShowsItsDetails) {
  Open();
  Focus(7);
  ASSERT_EQ(Selected(), "Live Match");
  host->ClearSent();
  host->Command("SELECT");
  const auto shows = SentWith("tv.show");
  ASSERT_EQ(shows.size(), 1u);
  EXPECT_EQ(shows[0].target, 0);
  EXPECT_EQ(shows[0].Value("channel"), "4");
  EXPECT_EQ(shows[0].Value("lineup-id"), std::to_string(lineup_));
  EXPECT_FALSE(host->MadeScreen("tv-program"));

  host->ClearSent();
  host->Command("INFO");
  EXPECT_TRUE(SentWith("tv.show").empty());
  ComPtr<ISolvanScreen> details = host->MadeScreen("tv-program");
  ASSERT_TRUE(details);
  EXPECT_EQ(Data("title", details.get()), "Live Match");
  EXPECT_EQ(Data("subtitle", details.get()), "Second half");
  // Its screen's messages reach the programme screen through the guide: Back
  // closes it.
  VARIANT_BOOL visible = VARIANT_FALSE;
  OleCheck(details->get_Visible(&visible));
  EXPECT_TRUE(visible);
  host->Command("BACK");
  OleCheck(details->get_Visible(&visible));
  EXPECT_FALSE(visible);
}

TEST_F(GuideTest, SelectOnAProgrammeToComeShowsItsDetails) {
  Open();
  Focus(7);
  ASSERT_TRUE(StepTo("RIGHT", "Late Film"));
  host->ClearSent();
  host->Command("SELECT");
  EXPECT_TRUE(SentWith("tv.show").empty());
  ComPtr<ISolvanScreen> details = host->MadeScreen("tv-program");
  ASSERT_TRUE(details);
  EXPECT_EQ(Data("title", details.get()), "Late Film");
}

TEST_F(GuideTest, RecordOnAProgrammeThatIsOverDoesNothing) {
  Open();
  Focus(7);
  ASSERT_TRUE(StepTo("LEFT", "Old News"));
  host->Command("RECORD");
  EXPECT_FALSE(host->MadeScreen("tv-record"));
  EXPECT_EQ(host->FocusedControl(), "epg");
}

TEST_F(GuideTest, RecordOnAProgrammeToBeRecordedAsksToCancelIt) {
  Open();
  Focus(7);
  ASSERT_TRUE(StepTo("RIGHT", "Night Quiz"));
  host->Command("RECORD");
  ComPtr<ISolvanScreen> record = host->MadeScreen("tv-record");
  ASSERT_TRUE(record);
  EXPECT_EQ(Data("title", record.get()), "Cancel recording");
  std::string page;
  OleCheck(Control<ISolvanPages>("pages", record.get())->get_Page(&page));
  EXPECT_EQ(page, "delete-prompt");
}

// Recording from the guide: the record screen announces the programme's
// change to the guide, which reloads it in place under the selection,
// refreshes the details and forwards the news.
TEST_F(GuideTest, RecordOnAnotherProgrammeRecordsItAndTheDetailsFollow) {
  Open();
  Focus(7);
  ASSERT_TRUE(StepTo("RIGHT", "Late Film"));
  EXPECT_EQ(Data("program-schedule-id"), "0");
  host->Command("RECORD");
  ComPtr<ISolvanScreen> record = host->MadeScreen("tv-record");
  ASSERT_TRUE(record);
  EXPECT_EQ(Data("title", record.get()), "Recording options");
  host->Command("RECORD");
  EXPECT_EQ(Data("title", record.get()), "Recording added");
  Press("confirmation-buttons", "continue", record.get());
  EXPECT_EQ(Selected(), "Late Film");
  EXPECT_NE(Data("program-schedule-id"), "0");
  EXPECT_NE(Data("program-schedule-id"), "");
}

TEST_F(GuideTest, TheFilterPageAppliesAChosenListOnlyWithOk) {
  Open();
  host->Send("epg.guide");
  ASSERT_EQ(Page(), "FilterPage");
  ChooseList("Sports");
  EXPECT_EQ(Items("channellistmenu", "indicator-image"), (Strings{"", "", "choice-indicator-img"}));
  Press("filter-buttons", "cancel");
  EXPECT_EQ(Page(), "EPGPage");
  EXPECT_EQ(Rows(), 3);

  host->Send("epg.guide");
  ChooseList("Sports");
  Press("filter-buttons", "ok");
  EXPECT_EQ(Page(), "EPGPage");
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Caption(), "Channels: Sports");
  EXPECT_EQ(Data("program-title"), "Twelve Live");
  // A typed number gives the list's caption back once it is done.
  OleCheck(Guide()->SetFocus());
  host->Command("1");
  EXPECT_EQ(Caption(), "Channel 1");
  host->AdvanceTimers(800);
  EXPECT_EQ(Caption(), "Channels: Sports");

  host->Send("epg.guide");
  ChooseList("All Channels");
  EXPECT_EQ(Items("channellistmenu", "indicator-image"), (Strings{"choice-indicator-img", "", ""}));
  Press("filter-buttons", "ok");
  EXPECT_EQ(Rows(), 3);
  EXPECT_EQ(Caption(), "");

  // The guide's own command and the toolbar's filter toggle the page too.
  OleCheck(Guide()->SetFocus());
  host->Command("GUIDE");
  EXPECT_EQ(Page(), "FilterPage");
  host->Send("epg.guide");
  EXPECT_EQ(Page(), "EPGPage");
  Press("toolbar", "filter");
  EXPECT_EQ(Page(), "FilterPage");
}

TEST_F(GuideTest, TheToolbarMovesTheGridAndCloseEndsTheModule) {
  Open();
  Focus(7);
  ASSERT_EQ(Selected(), "Live Match");
  Press("toolbar", "next");
  EXPECT_EQ(Selected(), "Late Film");
  Press("toolbar", "stop");
  EXPECT_EQ(Selected(), "Live Match");
  Press("toolbar", "previous");
  EXPECT_NE(Selected(), "Live Match");
  Press("toolbar", "stop");
  Press("toolbar", "ffwd");
  EXPECT_EQ(Selected(), "");
  Press("toolbar", "rew");
  EXPECT_EQ(Selected(), "Live Match");
  host->ClearSent();
  Press("toolbar", "close");
  VARIANT_BOOL visible = VARIANT_TRUE;
  OleCheck(Screen()->get_Visible(&visible));
  EXPECT_FALSE(visible);
  EXPECT_EQ(SentWith("plugin.close").size(), 1u);
}

TEST_F(GuideTest, TheLastChannelWatchedIsSelectedAtNow) {
  Open();
  Focus(3);
  Press("toolbar", "ffwd");
  OleCheck(Guide()->SetFocus());
  host->Send("tv-player.event.last-channel", {{"channel-number", Variant(7)}}, true);
  EXPECT_EQ(Selected("channel-number"), "7");
  EXPECT_EQ(Selected(), "Live Match");
  EXPECT_EQ(Data("program-title"), "Live Match");
}

}  // namespace
