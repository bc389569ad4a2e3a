// The programme guide over a real listings file: rows and header, the time
// window and its moves, the moves from programme to programme, the interface
// (through the vtable and IDispatch), the queries a paint costs, commands,
// the now timer and clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "host/controls/epg/tests/guide_fixture.h"

using namespace guidetest;

namespace {

TEST_F(GuideTest, RowSizeFallsBackToSixRowsAndTheHeaderFollowsItsHeight) {
  struct Case {
    const char* attributes;
    int rows, header;
  } cases[] = {{"", 6, 30}, {"row_size='2'", 6, 30}, {"row_size='0.25'", 4, 30}, {"header_height='40'", 6, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    delete guide;
    Make(std::string("<epg time_slots='3' ") + c.attributes + "/>");
    EXPECT_EQ(guide->RowsPerPage(), c.rows);
    EXPECT_EQ(guide->Layout().HeaderHeight, c.header);
    EXPECT_EQ(guide->Count(), 8);
  }
  // A display mode carries the attributes as well.
  delete guide;
  Make("<epg><mode name='m' time_slots='2' row_size='0.25' header_height='0.2'/></epg>");
  EXPECT_EQ(guide->RowsPerPage(), 4);
  EXPECT_EQ(guide->Layout().HeaderHeight, 60);
  EXPECT_EQ(Window(), "20 14:30-15:30 @20 14:47");
}

TEST_F(GuideTest, TransportCommandsMoveTheWindowAndTheSelectedTimeOnlyWhenItFallsOut) {
  struct Case {
    Strings commands;
    std::string window;
  } cases[] = {
      {{}, "20 14:30-16:00 @20 14:47"},
      {{"next"}, "20 16:00-17:30 @20 16:17"},
      {{"previous"}, "20 13:00-14:30 @20 13:17"},
      {{"ffwd"}, "21 14:30-16:00 @21 14:47"},
      {{"REW"}, "19 14:30-16:00 @19 14:47"},
      {{"next", "next", "stop"}, "20 14:30-16:00 @20 14:47"},
      {{"next", "previous"}, "20 14:30-16:00 @20 14:47"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    delete guide;
    Make();
    for (const std::string& command : c.commands) EXPECT_FALSE(Command(command.c_str()));
    EXPECT_EQ(Window(), c.window);
  }
  // "stop" with the selected time inside the window moves it to now alone.
  guide->SetSelectedTime(At(15, 20));
  g_now = At(14, 52);
  EXPECT_FALSE(Command("stop"));
  EXPECT_EQ(Window(), "20 14:30-16:00 @20 14:52");
  // Codes past 4 do nothing; a page keeps a selected time that stays inside.
  OleCheck(Intf()->MoveTime(Variant(5)));
  EXPECT_EQ(Window(), "20 14:30-16:00 @20 14:52");
  OleCheck(Intf()->MoveTime(Variant(4)));
  EXPECT_EQ(Window(), "20 14:30-16:00 @20 14:52");
}

TEST_F(GuideTest, WindowMovesReportTheNewProgrammeUnderTheSelection) {
  Make();
  EXPECT_EQ(Title(), "Afternoon News");
  EXPECT_FALSE(Command("next"));
  EXPECT_EQ(Title(), "Bulletin");
  EXPECT_EQ(Events(), Strings{"selection-changed"});
  EXPECT_FALSE(Command("previous"));
  EXPECT_EQ(Title(), "Afternoon News");
  EXPECT_EQ(Events(), Strings{"selection-changed"});
}

TEST_F(GuideTest, RightAndLeftStepFromProgrammeToProgrammeAndPullTheWindow) {
  Make();
  // Onto the last programme of the window, which starts 5 minutes before
  // its end and runs past it: the window follows by half an hour.
  EXPECT_FALSE(Command("right"));
  EXPECT_EQ(Title(), "Bulletin");
  EXPECT_EQ(Window(), "20 15:00-16:30 @20 15:55");
  // Its neighbour lies outside: the window moves, the selection to its start.
  EXPECT_FALSE(Command("RIGHT"));
  EXPECT_EQ(Title(), "Crime Story");
  EXPECT_EQ(Window(), "20 15:30-17:00 @20 16:30");
  EXPECT_FALSE(Command("left"));
  EXPECT_EQ(Title(), "Bulletin");
  EXPECT_EQ(Window(), "20 15:30-17:00 @20 15:55");
  // Past the last programme of the row: the window alone moves.
  EXPECT_FALSE(Command("right"));
  EXPECT_FALSE(Command("right"));
  EXPECT_EQ(Window(), "20 16:00-17:30 @20 16:30");

  // The mirror on the row of channel 8: back onto a programme that ends 5
  // minutes after the window start, then back past the window start.
  delete guide;
  Make();
  guide->SelectIndex(4);
  EXPECT_EQ(Title(), "Gardens");
  EXPECT_FALSE(Command("left"));
  EXPECT_EQ(Title(), "Flash");
  EXPECT_EQ(Window(), "20 14:00-15:30 @20 14:30");
  EXPECT_FALSE(Command("left"));
  EXPECT_EQ(Title(), "Hobbies");
  EXPECT_EQ(Window(), "20 13:30-15:00 @20 13:30");
}

TEST_F(GuideTest, RightInARowWithoutProgrammesOrInAGapMovesTheWindow) {
  Make();
  guide->SelectIndex(3);  // channel 7 has no programmes
  EXPECT_EQ(Title(), "none");
  EXPECT_FALSE(Command("right"));
  EXPECT_EQ(Window(), "20 15:00-16:30 @20 15:17");
  EXPECT_FALSE(Command("left"));
  EXPECT_EQ(Window(), "20 14:30-16:00 @20 15:17");
  guide->SelectIndex(1);  // "Five A": a gap from 15:00 to 15:30
  guide->SetSelectedTime(At(15, 10));
  EXPECT_FALSE(Command("right"));
  EXPECT_EQ(Window(), "20 15:00-16:30 @20 15:10");
  EXPECT_EQ(Title(), "none");
}

TEST_F(GuideTest, TheLineupLoadsOnceAndTheChannelListsAnswerErrors) {
  Make("<epg time_slots='3'/>", false);
  EXPECT_EQ(guide->Count(), 0);
  OleCheck(Intf()->put_Lineup(0));
  EXPECT_EQ(guide->Count(), 0);
  OleCheck(Intf()->put_Lineup(kListings->Lineup));
  EXPECT_EQ(guide->Count(), 8);
  EXPECT_EQ(Events(), Strings{"selection-changed"});
  TCountingListings* first = guide->Counted;
  OleCheck(Intf()->put_Lineup(kListings->Lineup));
  EXPECT_EQ(guide->Counted, first);
  EXPECT_EQ(Events(), Strings{});
  int32_t lineup = 0;
  OleCheck(Intf()->get_Lineup(&lineup));
  EXPECT_EQ(lineup, kListings->Lineup);

  EXPECT_EQ(Title(), "Afternoon News");
  EXPECT_TRUE(FAILED(Intf()->LoadChannels(999)));
  EXPECT_EQ(guide->Count(), 0);
  EXPECT_EQ(Events(), Strings{});
  // The selected programme is the one under the selection of the new rows.
  EXPECT_EQ(Title(), "none");
  OleCheck(Intf()->LoadChannels(0));
  EXPECT_EQ(guide->Count(), 8);
  EXPECT_EQ(Title(), "Afternoon News");
  // A lineup that does not exist shows no rows and reports nothing.
  OleCheck(Intf()->put_Lineup(kListings->Lineup + 40));
  EXPECT_EQ(guide->Count(), 0);
}

TEST_F(GuideTest, SelectChannelEndsOnTheLastRowOfThatNumber) {
  Make();
  OleCheck(Intf()->SelectChannel(5));
  EXPECT_EQ(guide->SelectedIndex(), 2);
  OleCheck(Intf()->SelectChannel(42));
  EXPECT_EQ(guide->SelectedIndex(), 2);
  OleCheck(Intf()->SelectChannel(8));
  EXPECT_EQ(guide->SelectedIndex(), 4);
}

bool ToBeRecorded(ITVProgram* p) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  OleCheck(p->get_IsToBeRecorded(&yes));
  return yes != VARIANT_FALSE;
}

TEST_F(GuideTest, RefreshProgramReloadsALoadedProgrammeInPlace) {
  Make();
  guide->SelectIndex(5);  // "Nine Live"
  screen.TakePosted();
  ComPtr<ITVProgram> shown(guide->CurrentProgram());
  ASSERT_TRUE(shown);
  EXPECT_FALSE(ToBeRecorded(shown.get()));
  int32_t id = 0, channel = 0;
  OleCheck(shown->get_ID(&id));
  OleCheck(shown->get_ChannelID(&channel));
  // An identifier no loaded row holds changes nothing.
  const int repaints = guide->Repaints;
  OleCheck(Intf()->RefreshProgram(id + 1000));
  EXPECT_EQ(guide->Repaints, repaints);

  Tvengine({"add", kListings->File, "2026-12-20 14:00", "2026-12-20 16:00", "title=Nine Live",
       "program=" + std::to_string(id), "channel=" + std::to_string(channel), "tuners=1"});
  OleCheck(Intf()->RefreshProgram(id));
  EXPECT_TRUE(ToBeRecorded(shown.get()));
  EXPECT_EQ(guide->CurrentProgram(), shown.get());
  EXPECT_EQ(guide->SelectedIndex(), 5);
  EXPECT_GT(guide->Repaints, repaints);
  EXPECT_EQ(Events(), Strings{});

  // 0 reloads the rows: new programme objects on the next look.
  OleCheck(Intf()->RefreshProgram(0));
  EXPECT_EQ(guide->Count(), 8);
  EXPECT_EQ(guide->SelectedIndex(), 5);
  ComPtr<ITVProgram> again;
  guide->FindSelectedProgram(&again);
  ASSERT_TRUE(again);
  EXPECT_NE(again.get(), shown.get());
  EXPECT_TRUE(ToBeRecorded(again.get()));
}

TEST_F(GuideTest, SelectedHoldsChannelProgrammeDetailsAndGenresInThatOrder) {
  Make("<epg time_slots='3'/>", false);
  ComPtr<ISolvanItem> empty;
  OleCheck(Intf()->get_Selected(empty.put()));
  ASSERT_TRUE(empty);
  int32_t count = -1;
  OleCheck(empty->get_Count(&count));
  EXPECT_EQ(count, 0);

  OleCheck(Intf()->put_Lineup(kListings->Lineup));
  ComPtr<ISolvanItem> item;
  OleCheck(Intf()->get_Selected(item.put()));
  OleCheck(item->get_Count(&count));
  Strings names;
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    OleCheck(item->get_Names(i, &name));
    names.push_back(name);
  }
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front().rfind("channel-", 0), 0u);
  EXPECT_EQ(names.back(), "program-genre");
  const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(at("channel-short-name"), at("program-title"));
  EXPECT_LT(at("program-title"), count - 1);
  EXPECT_EQ(solvan::controls::ItemText(item.get(), "program-genre"), "(News/Weather)");
  EXPECT_EQ(solvan::controls::ItemText(item.get(), "program-title"), "Afternoon News");
  EXPECT_EQ(solvan::controls::ItemText(item.get(), "channel-short-name"), "News 24");
}

TEST_F(GuideTest, EverySlotAnswersLateBoundCallsToo) {
  Make("<epg time_slots='3'/>", false);
  IDispatch* late = Intf().get();
  EXPECT_EQ(SlotTable(late),
            (Strings{"41 call MoveTime", "42 call LoadChannels", "43 call RefreshProgram",
                     "44 get Lineup", "45 put Lineup", "46 call PageUp", "47 call PageDown", "48 call SelectChannel"}));
  CallByName(late, "Lineup", DISPATCH_PROPERTYPUT, {Variant(kListings->Lineup)});
  EXPECT_EQ(VariantToInt32(CallByName(late, "Lineup", DISPATCH_PROPERTYGET, {})), kListings->Lineup);
  CallByName(late, "MoveTime", DISPATCH_METHOD, {Variant(0)});
  EXPECT_EQ(Window(), "20 16:00-17:30 @20 16:17");
  CallByName(late, "SelectChannel", DISPATCH_METHOD, {Variant(8)});
  EXPECT_EQ(guide->SelectedIndex(), 4);
  CallByName(late, "PageUp", DISPATCH_METHOD, {});
  EXPECT_EQ(guide->SelectedIndex(), 0);
  CallByName(late, "PageDown", DISPATCH_METHOD, {});
  EXPECT_EQ(guide->SelectedIndex(), 5);
  OleCheck(Intf()->PageUp());
  EXPECT_EQ(guide->SelectedIndex(), 0);
  OleCheck(Intf()->PageDown());
  EXPECT_EQ(guide->SelectedIndex(), 5);
  CallByName(late, "RefreshProgram", DISPATCH_METHOD, {Variant(0)});
  CallByName(late, "LoadChannels", DISPATCH_METHOD, {Variant(0)});
  EXPECT_EQ(guide->Count(), 8);
  const Variant selected = CallByName(late, "Selected", DISPATCH_PROPERTYGET, {});
  ASSERT_TRUE(ComPtr<IDispatch>(selected.dispatch()).As<ISolvanItem>());
}

TEST_F(GuideTest, APaintAsksOncePerPaintedRowAfterTheWindowMoved) {
  Make();
  // The move itself consults the selected row; the paint asks for the others.
  guide->Counted->Queries.clear();
  EXPECT_FALSE(Command("next"));
  EXPECT_EQ(guide->Counted->Queries.size(), 1u);
  screen.Pixel(0, 0);
  const auto& queries = guide->Counted->Queries;
  ASSERT_EQ(queries.size(), 6u);
  std::map<int32_t, int> channels;
  for (const auto& [channel, limit] : queries) {
    EXPECT_LT(channel, 0);
    EXPECT_EQ(limit, 0);
    ++channels[channel];
  }
  EXPECT_EQ(channels.size(), 6u);
  guide->InvalidateAll();
  screen.Pixel(0, 0);
  EXPECT_EQ(queries.size(), 6u);
}

TEST_F(GuideTest, GuideIsBroadcastAndPassedOnWhileUpAndDownReevaluateTheProgramme) {
  Make();
  auto record = std::make_unique<TTestRecord>("epg-test", 0, nullptr);
  record->Queue = ComPtr<IMessageQueue>(screen.queue.get());
  ComPtr<IRecordSystem> system = TSystem::Create(*record);
  EXPECT_TRUE(Command("guide", system->Interface()));
  EXPECT_EQ(screen.TakePosted(), Strings{"epg.guide>0"});
  ASSERT_EQ(screen.last.size(), 1u);
  int32_t values = -1;
  OleCheck(screen.last[0]->get_Count(&values));
  EXPECT_EQ(values, 0);

  EXPECT_FALSE(Command("DOWN"));
  EXPECT_EQ(guide->SelectedIndex(), 1);
  EXPECT_EQ(Title(), "Darts");
  EXPECT_EQ(Events(), Strings{"selection-changed"});
  EXPECT_FALSE(Command("UP"));
  EXPECT_EQ(Title(), "Afternoon News");
  EXPECT_EQ(Events(), Strings{"selection-changed"});

  // Letters typed at the guide do not jump.
  auto key = NewMessage("control.input");
  OleCheck(key->put_Values(Variant("key"), Variant("N")));
  guide->HandleMessage(nullptr, key.get());
  clock.Advance(1000);
  EXPECT_EQ(guide->SelectedIndex(), 0);
}

TEST_F(GuideTest, TheNowTimerRepaintsOnceAMinute) {
  Make();
  clock.Advance(3000);
  const int before = guide->Repaints;
  g_now = At(14, 47) + 30.0 / 86400;
  clock.Advance(1000);
  EXPECT_EQ(guide->Repaints, before);
  g_now = At(14, 48);
  clock.Advance(3000);
  EXPECT_EQ(guide->Repaints, before + 1);

  delete guide;
  Make("<epg time_slots='3' show_now_marker='false'/>");
  const int quiet = guide->Repaints;
  g_now = At(14, 50);
  clock.Advance(2000);
  EXPECT_EQ(guide->Repaints, quiet);
}

TEST_F(GuideTest, AClickOnAProgrammesSpanSelectsIt) {
  Make("<epg time_slots='3' channel_size='100'/>");
  // Row 0 is 30 to 75; the programme area starts at 101 and is 498 wide
  // for 90 minutes: 15:55 lies at 101 + 498 * 85 / 90 = 571.
  screen.form.SendMouseDown({580, 50});
  screen.form.SendMouseUp({580, 50});
  EXPECT_EQ(Title(), "Bulletin");
  EXPECT_EQ(Hm(guide->SelectedTime()), "20 15:55");
  // A click on row 4 in the channel column selects the row alone.
  screen.form.SendMouseDown({50, 30 + 4 * 45 + 10});
  screen.form.SendMouseUp({50, 30 + 4 * 45 + 10});
  EXPECT_EQ(guide->SelectedIndex(), 4);
  EXPECT_EQ(Hm(guide->SelectedTime()), "20 15:55");
  EXPECT_EQ(Title(), "Gardens");
}

TEST_F(GuideTest, AScreenWithoutTimeSlotsWorksAsOneSlot) {
  Make("<epg/>");
  EXPECT_EQ(Window(), "20 14:30-15:00 @20 14:47");
  const ui::Rect span = guide->TimeSpanRect({0, 0, 300, 10}, At(14, 45), At(15, 30));
  EXPECT_EQ(span.x, 153);
  EXPECT_EQ(span.width, 147);
  EXPECT_FALSE(Command("next"));
  EXPECT_EQ(Window(), "20 15:00-15:30 @20 15:17");
}

TEST_F(GuideTest, WithoutTheEngineTheGuideCannotBeMade) {
  kListings->Unregister();
  EXPECT_THROW(
      {
        std::unique_ptr<TEPGControl> lost(TBaseControl::Create<TEPGControl>(
            static_cast<ui::Control*>(screen.panel), Props({{"name", "guide"}}), theme.stack.get()));
      },
      std::exception);
  kListings->Register();
}

}  // namespace
