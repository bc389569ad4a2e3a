// The listings browse module in the plug-in test host on the default
// theme's "TVBrowse", over a lineup saved through the real engine, with the
// engine's real programme screen. The search timer waits on the test host's
// clock; the listings lie tomorrow evening and around the real now.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/locale/date_format.h"
#include "foundation/path_utils.h"
#include "interfaces/menu.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "interfaces/updown.h"
#include "platform/com/com_runtime.h"
#include "platform/ui/clock.h"
#include "testing/screen_probe.h"
#include "tv/modules/common/tests/module_fixture.h"

namespace {

using solvan::com::ComPtr;
using solvan::kit::ItemText;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using Strings = std::vector<std::string>;

// The class id that `host->Load` gets, both in Open and in the scheduler test, which loads without
// Open because Open insists on a screen.
constexpr char kBrowse[] = "{9B1AE184-0740-447D-AEB7-6330F1992BFE}";

// Expected times are built with the process's own format settings, so a heading compares equal
// under any locale the tests run in.
std::string ShortTime(DATE value) {
  return solvan::locale::FormatDateTime("t", value, solvan::locale::ProcessFormatSettings());
}

// Tests drive the module as a user would: a control is set or a command sent, `Deliver` passes on
// the pending events, and `AdvanceTimers` lets the search timer run out. Results are read back
// from the screen's controls and from the module's debug log. Listings are placed relative to
// `now_`, while timer waits run on `clock_`, so the two times move independently.
class BrowseTest : public tvmodtest::ModuleTest {
 protected:
  // Channels Three (3), Seven (7) and Twelve (12); tomorrow from 20:00 on
  // Seven "Evening News", on Twelve "Evening Match", at 20:30 on Three
  // "Half Past", at 19:59 on Seven "Too Early" and at midnight on Seven
  // "Too Late"; on Seven "Soon" an hour from now, to be recorded. The lists
  // "Sports" (Twelve) and "Empty".
  void SetUp() override {
    StartHost(BROWSE_FOLDER);
    // Keeps `clock_` in step with the host's timers: each time the host moves its timer clock, the
    // manual clock advances by the same milliseconds.
    host->OnTimerClockMove([this](int64_t ms) { clock_.Advance(ms); });
    lineup_ = SaveLineup("Browse");
    // The channel ids 6, 4 and 5 differ from the numbers 3, 7 and 12 and are in another order, so
    // a test can tell an id from a number and sorting by one from sorting by the other.
    PutChannel(lineup_, 6, 3, "Three");
    PutChannel(lineup_, 4, 7, "Seven");
    PutChannel(lineup_, 5, 12, "Twelve");
    // A DATE counts days, so floor gives today's midnight, 1 makes it tomorrow's, and 20/24 of a
    // day adds the hour 20:00.
    evening_ = std::floor(now_) + 1 + 20 / 24.0;
    PutProgramAt(71, 4, evening_, 30, "Evening News");
    PutProgramAt(72, 5, evening_, 60, "Evening Match");
    PutProgramAt(73, 6, evening_ + 30 / 1440.0, 30, "Half Past");
    // Starts one minute before 20:00 and ends exactly at 20:00, so it just touches the front edge
    // of the four-hour window.
    PutProgramAt(74, 4, evening_ - 1 / 1440.0, 1, "Too Early");
    // Starts at 20:00 plus four hours, the very end of the window, so it shows that the end is
    // exclusive.
    PutProgramAt(75, 4, evening_ + 4 / 24.0, 30, "Too Late");
    // An hour from now is at the latest 01:00 tomorrow, so this programme can't fall into
    // tomorrow's evening window whatever time the tests run.
    PutProgram(lineup_, 76, 4, 60, 90, "Soon");
    PutSchedule(lineup_, 1, 76, 4, 60, 90);
    PutChannelList(lineup_, 1, "Sports", {5});
    PutChannelList(lineup_, 2, "Empty", {});
  }
  // Writes the row directly at an absolute start; a DATE is in days, hence minutes / 1440. The
  // title is bound twice, once as shown and once lowered for `search_title`, and `schedule_id` 0
  // leaves the programme without a recording.
  void PutProgramAt(int32_t id, int32_t channel, DATE start, int minutes, const std::string& title) {
    Exec(lineup_,
         "insert into programs ( id , channel_id , start_time , end_time , title , search_title , schedule_id ) "
         "values ( ? , ? , ? , ? , ? , lower( ? ) , 0 )",
         {id, channel, DateTimeToPacked(start), DateTimeToPacked(start + minutes / 1440.0), title, title});
  }
  // The assertions end only this helper, not the test that called it, and they need a function
  // returning void.
  void Open() {
    ASSERT_TRUE(host->Load(kBrowse, {{"lineup", std::to_string(lineup_)}})) << ::testing::PrintToString(host->MainLog());
    ASSERT_TRUE(Screen()) << ::testing::PrintToString(host->MainLog());
  }

  ComPtr<ISolvanScreen> Screen() const { return host->MadeScreen("TVBrowse"); }
  template <class I>
  ComPtr<I> Control(const std::string& name) const {
    return solvan::testing::ScreenControl<I>(Screen().get(), name);
  }
  // Without a screen argument the data comes from the module's own screen; the programme screen
  // has to be passed in.
  std::string Data(const std::string& name, ISolvanScreen* screen = nullptr) const {
    return solvan::testing::ScreenDataText(screen ? screen : Screen().get(), name);
  }
  Strings Items(const std::string& menu, const char* value) const {
    return solvan::testing::MenuItemTexts(Control<ISolvanMenu>(menu).get(), value);
  }
  // Reads the channel up-down item by item in the control's own order, so the tests can check
  // sorting as well as content.
  Strings Chooser(const char* value) const {
    ComPtr<ISolvanUpDown> chooser = Control<ISolvanUpDown>("channel-menu");
    int32_t count = 0;
    OleCheck(chooser->get_Count(&count));
    Strings out;
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(chooser->get_Items(i, item.put()));
      out.push_back(ItemText(item.get(), value));
    }
    return out;
  }
  bool Visible(const std::string& name) const {
    VARIANT_BOOL visible = VARIANT_FALSE;
    OleCheck(Control<ISolvanControl>(name)->get_Visible(&visible));
    return visible != VARIANT_FALSE;
  }
  // The module's own debug lines, without the log's source prefix.
  Strings OwnLines() const {
    const std::string prefix = "DEBUG : FROM TV Browse (";
    Strings out;
    for (const std::string& line : host->DebugLog()) {
      // `rfind` from position 0 is a starts-with test, so lines of other sources are skipped.
      if (line.rfind(prefix, 0) != 0) continue;
      const size_t text = line.find(") : ");
      // The text starts after the four characters of the first ") : ", so a line ending in "(x) :
      // Channel ID = -4" yields "Channel ID = -4".
      if (text != std::string::npos) out.push_back(line.substr(text + 4));
    }
    return out;
  }
  // The prefix stops before the mode, so searches by time are counted together with those by
  // channel. Choosing a list may already have searched, so tests compare with a count taken
  // beforehand.
  int Searches() const {
    const Strings lines = OwnLines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("Performing search by", 0) == 0;
    }));
  }
  // Compares whole lines after the prefix is cut, so a partial text does not match.
  bool Logged(const std::string& line) const {
    const Strings lines = OwnLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The mode button pressed with OK, as often as it takes to reach the state.
  void SetMode(const std::string& state) {
    // The state is read before each press: a mode already set gets no press, and one that a single
    // press sets returns in the second round.
    for (int i = 0; i < 2; ++i) {
      std::string now;
      OleCheck(Screen()->get_ActionState("searchtype", &now));
      if (now == state) return;
      ComPtr<ISolvanMenu> buttons = Control<ISolvanMenu>("mode-buttons");
      // "SELECT" names no control, so the focus and the selected index must be set first.
      OleCheck(buttons->SetFocus());
      OleCheck(buttons->put_SelectedIndex(0));
      host->Command("SELECT");
    }
    ADD_FAILURE() << "the mode button does not reach " << state;
  }
  // Looks the list up by caption because its position is not its id: "Sports" has id 1 but stands
  // at index 2.
  void ChooseList(const std::string& caption) {
    const Strings captions = Items("choose-mode-menu", "caption");
    const auto at = std::find(captions.begin(), captions.end(), caption);
    ASSERT_NE(at, captions.end()) << caption;
    ComPtr<ISolvanMenu> menu = Control<ISolvanMenu>("choose-mode-menu");
    OleCheck(menu->SetFocus());
    OleCheck(menu->put_SelectedIndex(static_cast<int32_t>(at - captions.begin())));
    host->Command("SELECT");
  }
  // Goes from the results to the channel lists. It is not for closing the module, as it expects
  // that page to be showing afterwards.
  void Back() {
    host->Command("BACK");
    ASSERT_EQ(solvan::testing::ShownPage(Screen().get()), "choosemodepage");
  }
  // Tomorrow at the hour of `at`, set on the up-downs as a user would.
  void SetStart(DATE at) {
    // The date goes to one control and the time of day to the other: for `evening_` the whole days
    // are tomorrow and the fraction is 20/24. No timer runs here, so callers must advance 300 ms
    // before reading the new results.
    OleCheck(Control<ISolvanUpDown>("start-date-updown")->put_Value(Variant::FromDate(std::floor(at))));
    OleCheck(Control<ISolvanUpDown>("start-hour-menu")->put_Value(Variant::FromDate(at - std::floor(at))));
    host->Deliver();
  }
  // The index counts rows of the menu, headings included, and so can differ from the row's
  // `program-index`.
  void Choose(int32_t index) {
    ComPtr<ISolvanMenu> results = Control<ISolvanMenu>("results-menu");
    OleCheck(results->SetFocus());
    OleCheck(results->put_SelectedIndex(index));
    host->Command("SELECT");
  }

  solvan::ui::ManualClock clock_{1'000'000};
  // Declared after `clock_` because it refers to it: members are destroyed in reverse order, so
  // the scope ends while the clock still exists.
  solvan::ui::ScopedClock scoped_clock_{clock_};
  int32_t lineup_ = 0;
  DATE evening_ = 0;
};

TEST_F(BrowseTest, StartOffersTheChannelListsByTime) {
  Open();
  EXPECT_EQ(solvan::testing::ShownPage(Screen().get()), "choosemodepage");
  EXPECT_EQ(Items("choose-mode-menu", "caption"), (Strings{"All Channels", "Empty", "Sports"}));
  // "Empty" has id 2 and "Sports" id 1, so the lists are not in id order; "All Channels" is id 0.
  EXPECT_EQ(Items("choose-mode-menu", "list-id"), (Strings{"0", "2", "1"}));
  EXPECT_EQ(Data("subtitle"), "Search by time");
  SetMode("bychannel");
  EXPECT_EQ(Data("subtitle"), "Search by channel");
  std::string caption;
  OleCheck(Control<ISolvanLabel>("channel-time-label")->get_Caption(&caption));
  EXPECT_EQ(caption, "Channel");
  EXPECT_EQ(Items("choose-mode-menu", "caption"), (Strings{"All Channels", "Empty", "Sports"}));
  // Back on the channel lists closes the module.
  host->ClearSent();
  host->Command("BACK");
  EXPECT_EQ(SentWith("plugin.close").size(), 1u);
}

TEST_F(BrowseTest, ByTimeListsFourHoursWithAHeadingBeforeEachLaterStart) {
  Open();
  ChooseList("All Channels");
  EXPECT_EQ(solvan::testing::ShownPage(Screen().get()), "browsepage");
  // The mode can't be switched while results are showing; the action is visible again once Back
  // has returned to the lists.
  EXPECT_FALSE(solvan::testing::ScreenActionVisible(Screen().get(), "searchtype"));
  EXPECT_EQ(Data("subtitle"), "Search by time (All Channels)");
  EXPECT_TRUE(Logged("Selected Channel List = 0"));
  SetStart(evening_);
  host->AdvanceTimers(300);
  const Strings titles = Items("results-menu", "title");
  ASSERT_EQ(titles.size(), 4u) << ::testing::PrintToString(titles);
  // Both programmes start at 20:00, so either order is accepted.
  EXPECT_EQ((Strings{titles[0], titles[1]}) == (Strings{"Evening News", "Evening Match"}) ||
                (Strings{titles[0], titles[1]}) == (Strings{"Evening Match", "Evening News"}),
            true)
      << ::testing::PrintToString(titles);
  // The heading takes a row of its own with the start time as its title. The first start, 20:00,
  // gets none.
  EXPECT_EQ(titles[2], ShortTime(evening_ + 30 / 1440.0));
  EXPECT_EQ(titles[3], "Half Past");
  const Strings indexes = Items("results-menu", "program-index");
  // Headings carry -1 and don't use up a number, so the fourth row is programme 2.
  EXPECT_EQ(indexes, (Strings{"0", "1", "-1", "2"}));
  const Strings channels = Items("results-menu", "schedule-channel");
  EXPECT_EQ(channels[2], "");
  // The channel's number, not its id 6.
  EXPECT_EQ(channels[3], "3");
  EXPECT_EQ(Items("results-menu", "start-time")[3],
            solvan::locale::FormatDateTime("ddd t", evening_ + 30 / 1440.0, solvan::locale::ProcessFormatSettings()));
  // Four hours from 20:00 end on the next day.
  const auto day = [](DATE d) { return solvan::locale::FormatDateTime("ddddd", d, solvan::locale::ProcessFormatSettings()); };
  // The log gives dates without times: 20:00 plus four hours is midnight, which already has the
  // next day's date.
  EXPECT_TRUE(Logged("Performing search by time: Start time = " + day(evening_) + ", End time = " + day(evening_ + 1)))
      << ::testing::PrintToString(OwnLines());

  // A channel list narrows the window's programmes to its channels.
  Back();
  EXPECT_TRUE(solvan::testing::ScreenActionVisible(Screen().get(), "searchtype"));
  ChooseList("Sports");
  EXPECT_EQ(Data("subtitle"), "Search by time (Sports)");
  // Neither the start nor the timer is touched after the choice, so this relies on the 20:00 start
  // being kept and on the choice itself running a search.
  EXPECT_EQ(Items("results-menu", "title"), (Strings{"Evening Match"}));
}

TEST_F(BrowseTest, ByTimeListsAtMost200Programmes) {
  // 201 more at 21:00 on Seven, 204 in the window.
  Exec(lineup_,
       "with recursive n ( i ) as ( select 1 union all select i + 1 from n where i < 201 ) insert into programs ( id , "
       "channel_id , start_time , end_time , title , search_title , schedule_id ) select 1000 + i , 4 , ? , ? , "
       "'Many' , 'many' , 0 from n",
       {DateTimeToPacked(evening_ + 1 / 24.0), DateTimeToPacked(evening_ + 1.5 / 24.0)});
  Open();
  ChooseList("All Channels");
  SetStart(evening_);
  host->AdvanceTimers(300);
  const Strings indexes = Items("results-menu", "program-index");
  // The 201 added programmes and the three of the evening make 204, cut to 200. Headings are left
  // out of the count, since they add rows beyond the limit.
  EXPECT_EQ(std::count_if(indexes.begin(), indexes.end(), [](const std::string& i) { return i != "-1"; }), 200);
}

TEST_F(BrowseTest, ChangesWithin300MillisecondsRunOneSearch) {
  Open();
  ChooseList("All Channels");
  const int before = Searches();
  ComPtr<ISolvanUpDown> hour = Control<ISolvanUpDown>("start-hour-menu");
  for (int h : {18, 19, 20}) {
    OleCheck(hour->put_Value(Variant::FromDate(h / 24.0)));
    host->Deliver();
    host->AdvanceTimers(100);
  }
  // The changes came at 0, 100 and 200 ms and it is now 300 ms. A wait counted from the first
  // change would have ended, so no search here means that each change starts the wait anew.
  EXPECT_EQ(Searches(), before);
  host->AdvanceTimers(199);
  EXPECT_EQ(Searches(), before);
  // This millisecond completes 300 since the last change, and the one search runs.
  host->AdvanceTimers(1);
  EXPECT_EQ(Searches(), before + 1);
  // The timer doesn't repeat: another second without a change adds no search.
  host->AdvanceTimers(1000);
  EXPECT_EQ(Searches(), before + 1);
}

TEST_F(BrowseTest, ByChannelListsTheNext72HoursOfOneChannelWithoutHeadings) {
  Open();
  SetMode("bychannel");
  ChooseList("All Channels");
  EXPECT_EQ(Data("subtitle"), "Search by channel (All Channels)");
  EXPECT_EQ(Chooser("caption"), (Strings{"3 Three", "7 Seven", "12 Twelve"}));
  // The chooser's ids are the channel ids negated, in the order of the channel numbers 3, 7 and
  // 12.
  EXPECT_EQ(Chooser("ID"), (Strings{"-6", "-4", "-5"}));
  EXPECT_FALSE(Visible("time-menu-cell"));
  EXPECT_TRUE(Visible("channel-menu-cell"));
  // The first channel when none is chosen: Three has one programme.
  EXPECT_TRUE(Logged("Channel ID = -6"));
  EXPECT_EQ(Items("results-menu", "title"), (Strings{"Half Past"}));

  // Index 1 is Seven. Unlike choosing a list, a change of channel waits for the timer, hence the
  // 300 ms below.
  OleCheck(Control<ISolvanUpDown>("channel-menu")->put_SelectedIndex(1));
  host->Deliver();
  host->AdvanceTimers(300);
  EXPECT_TRUE(Logged("Channel ID = -4"));
  // From now's half hour on: "Soon", then tomorrow's programmes of Seven.
  EXPECT_EQ(Items("results-menu", "title"), (Strings{"Soon", "Too Early", "Evening News", "Too Late"}));
  EXPECT_EQ(Items("results-menu", "program-index"), (Strings{"0", "1", "2", "3"}));
  // With one channel chosen the rows leave the channel number empty.
  EXPECT_EQ(Items("results-menu", "schedule-channel"), (Strings{"", "", "", ""}));
  // Only "Soon" has a schedule, so only its row has the recording mark.
  EXPECT_EQ(Items("results-menu", "in-queue-image"), (Strings{"draw:redcircle", "", "", ""}));

  // An empty list keeps the channels the chooser had.
  Back();
  ChooseList("Empty");
  EXPECT_EQ(Chooser("caption"), (Strings{"3 Three", "7 Seven", "12 Twelve"}));
  Back();
  ChooseList("Sports");
  EXPECT_EQ(Chooser("caption"), (Strings{"12 Twelve"}));
}

TEST_F(BrowseTest, TheChannelWindowStartsAtNowsHalfHourAndEnds72HoursLater) {
  const DATE start = FloorToHalfHour(now_);
  // The four programmes sit on both sides of each edge. A start equal to the window's start is in,
  // while one exactly three days later is out. They are on channel 6, the one listed when none is
  // chosen.
  PutProgramAt(81, 6, start - 1 / 1440.0, 1, "Before");
  PutProgramAt(82, 6, start, 1, "First");
  PutProgramAt(83, 6, start + 3 - 1 / 1440.0, 1, "Last");
  PutProgramAt(84, 6, start + 3, 1, "After");
  Open();
  SetMode("bychannel");
  ChooseList("All Channels");
  const Strings titles = Items("results-menu", "title");
  // Only the ends are compared, because "Half Past" on the same channel lies somewhere between
  // them.
  EXPECT_EQ(titles.front(), "First");
  EXPECT_EQ(titles.back(), "Last");
}

TEST_F(BrowseTest, AHeadingOpensNothingAndAProgrammeOpensItsScreen) {
  Open();
  ChooseList("All Channels");
  SetStart(evening_);
  host->AdvanceTimers(300);
  ASSERT_EQ(Items("results-menu", "program-index"), (Strings{"0", "1", "-1", "2"}));
  // Row 2 is the 20:30 heading, with index -1. Row 3 is programme 2, "Half Past".
  Choose(2);
  EXPECT_FALSE(host->MadeScreen("tv-program"));
  Choose(3);
  ComPtr<ISolvanScreen> details = host->MadeScreen("tv-program");
  ASSERT_TRUE(details);
  EXPECT_EQ(Data("title", details.get()), "Half Past");
  EXPECT_TRUE(solvan::testing::ScreenActionVisible(details.get(), "upcoming"));

  // With the programme screen in front the timer runs no search.
  const int before = Searches();
  OleCheck(Control<ISolvanUpDown>("start-hour-menu")->put_Value(Variant::FromDate(19 / 24.0)));
  host->Deliver();
  host->AdvanceTimers(300);
  EXPECT_EQ(Searches(), before);
}

TEST_F(BrowseTest, WithoutASchedulerTheMainLogSaysWhyAndNoScreenIsShown) {
  // An engine whose listings refuse their scheduler, in the real one's place.
  solvan::com::RegisterInprocServer(CLSID_SolvanTVSystem, NO_SCHEDULER_ENGINE, "SolvanTVSystem without a scheduler");
  ASSERT_TRUE(host->Load(kBrowse, {{"lineup", std::to_string(lineup_)}})) << ::testing::PrintToString(host->MainLog());
  const Strings log = host->MainLog();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) {
                            return line.find("Failed to create SolvanTV scheduler object : the stand-in has no "
                                             "scheduler") != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(log);
  ComPtr<ISolvanScreen> screen = Screen();
  VARIANT_BOOL visible = VARIANT_TRUE;
  if (screen) OleCheck(screen->get_Visible(&visible));
  EXPECT_FALSE(visible);
  EXPECT_FALSE(host->MadeScreen("tv-program"));
}

TEST_F(BrowseTest, AfterItsScreenClosedLateEventsAndTheClosingDoNothing) {
  Open();
  ChooseList("All Channels");
  // The screen and the up-down are held here so that they can still be used after the close.
  ComPtr<ISolvanScreen> screen = Screen();
  ComPtr<ISolvanUpDown> hour = Control<ISolvanUpDown>("start-hour-menu");
  // Not delivered before the close, so this change reaches the module as a late event.
  OleCheck(hour->put_Value(Variant::FromDate(18 / 24.0)));
  VARIANT_BOOL closed = VARIANT_FALSE;
  OleCheck(screen->Close(VARIANT_TRUE, &closed));
  ASSERT_TRUE(closed);
  host->Deliver();
  const int before = Searches();
  // A second change, made wholly after the close, is followed by far more than the 300 ms a search
  // would wait.
  OleCheck(hour->put_Value(Variant::FromDate(19 / 24.0)));
  host->Deliver();
  host->AdvanceTimers(1000);
  EXPECT_EQ(Searches(), before);
  host->Send("plugin.closing");
  EXPECT_EQ(Searches(), before);
}

}  // namespace
