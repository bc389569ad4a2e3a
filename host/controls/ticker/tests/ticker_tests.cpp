// The in-place ticker: its timers and transition levels, commands, the
// hidden form, template conditions, slides seen in pixels, and its
// interface.
#include <gtest/gtest.h>

#include <chrono>

#include "foundation/objects/item_list.h"
#include "host/controls/ticker/ticker_control.h"
#include "interfaces/screen_controls.h"
#include "platform/ui/clock.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::controls::CellsConditionMatches;

using namespace ctltest;

namespace {

constexpr uint32_t kRed = 0xFFFF0000;

// Both ends of the gradient name the same colour, so the fill is one flat red and pixel checks can
// compare it exactly.
constexpr const char* kTickerTheme =
    "<colors><c-red r=\"255\" g=\"0\" b=\"0\"/></colors>"
    "<gradients><g-red start_color=\"c-red\" end_color=\"c-red\"/></gradients>";

class TickerTest : public ControlsTest {
 protected:
  TickerTest() : theme(kTickerTheme), screen(theme.stack.get(), {0, 0, 200, 50}) {}

  // A ticker over the whole screen with three items and a solid red template.
  TInplaceTickerControl* Make(std::initializer_list<std::pair<const char*, const char*>> props, int items = 3,
                              const char* cells = "<cells><cell fill_gradient=\"g-red\"/></cells>") {
    auto* ticker = screen.AddControl<TInplaceTickerControl>({0, 0, 200, 50}, props);
    std::string xml = std::string("<ticker>") + cells;
    for (int i = 0; i < items; ++i) xml += "<item caption=\"" + std::to_string(i) + "\"/>";
    TXml doc(xml + "</ticker>");
    // The item timer has been running since the constructor, but the manual clock stands still
    // here, so the tests can count the duration from this point.
    ticker->LoadChildNodes(doc.Root());
    return ticker;
  }
  bool Command(TInplaceTickerControl* ticker, const char* command) {
    return ticker->HandleMessage(nullptr, ctltest::Command(command).get());
  }

  // Declared before the screen, the clock is in place when the controls create their timers and
  // goes away only after the screen.
  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock scoped_clock{clock};
  TTheme theme;
  TThemedScreen screen;
};

}  // namespace

TEST_F(TickerTest, ATransitionRunsTenStepsAndMovesOnHalfWay) {
  TInplaceTickerControl* ticker = Make({{"duration", "5"}});
  // A duration of 5 gives 5000 ms. One short of that nothing has begun; the last one starts the
  // fade-out, with the level still full and the index unmoved.
  clock.Advance(4999);
  EXPECT_EQ(ticker->Phase(), 0);
  clock.Advance(1);
  EXPECT_EQ(ticker->Phase(), -1);
  EXPECT_EQ(ticker->Level(), 255);
  // Steps of 63 down from 255 reach 3, and the next, which would be -60, is held at 0. The index
  // moves on only with the tick after that, so the old item is still current at level 0.
  const struct {
    int level, index;
  } ticks[] = {{192, 0}, {129, 0}, {66, 0}, {3, 0}, {0, 0}, {63, 1}, {126, 1}, {189, 1}, {252, 1}, {255, 1}};
  for (const auto& t : ticks) {
    clock.Advance(50);
    EXPECT_EQ(ticker->Level(), t.level);
    EXPECT_EQ(ticker->CurrentIndex(), t.index);
  }
  EXPECT_EQ(ticker->Phase(), 0);
  // This is 6500 ms from the start; the item timer is not due again until 10000, so the ticker
  // rests.
  clock.Advance(1000);
  EXPECT_EQ(ticker->Level(), 255);
}

TEST_F(TickerTest, CommandsMoveAtOnceAndRestartTheDuration) {
  TInplaceTickerControl* ticker = Make({{"duration", "5"}});
  // The item timer fires at 5000 and two transition ticks follow, at 5050 and 5100: 255 - 2 x 63 =
  // 129.
  clock.Advance(5100);
  ASSERT_EQ(ticker->Level(), 129);
  EXPECT_FALSE(Command(ticker, "next"));
  EXPECT_EQ(ticker->CurrentIndex(), 1);
  EXPECT_EQ(ticker->Level(), 255);
  EXPECT_EQ(ticker->Phase(), 0);
  // The command came at 5100. An item timer that had not been restarted would fire at 10000, only
  // 4900 later, and this check would see phase -1.
  clock.Advance(4999);
  EXPECT_EQ(ticker->Phase(), 0);
  clock.Advance(1);
  EXPECT_EQ(ticker->Phase(), -1);
  // Two steps back from index 1 give -1, as the message handler does no wrapping itself.
  EXPECT_FALSE(Command(ticker, "PREVIOUS"));
  EXPECT_FALSE(Command(ticker, "PREVIOUS"));
  // The index wraps when painted.
  EXPECT_EQ(ticker->CurrentIndex(), -1);
  screen.Pixel(0, 0);
  EXPECT_EQ(ticker->CurrentIndex(), 2);
  EXPECT_FALSE(Command(ticker, "UP"));
  // True means not taken: the ticker leaves commands it does not know, and messages with another
  // subject, to others.
  EXPECT_TRUE(Command(ticker, "SELECT"));
  ComPtr<ISolvanMessage> other = NewMessage("control.visible");
  EXPECT_TRUE(ticker->HandleMessage(nullptr, other.get()));
}

TEST_F(TickerTest, NoAdvanceWithoutADurationOrWhileHidden) {
  for (const char* duration : {"0", "-3"}) {
    // Neither value lets the item timer fire, yet NEXT still works. With the fade off no effect is
    // left, so a firing would show at once as a changed index.
    TInplaceTickerControl* ticker = Make({{"duration", duration}, {"fade", "false"}});
    clock.Advance(60000);
    EXPECT_EQ(ticker->CurrentIndex(), 0) << duration;
    Command(ticker, "NEXT");
    EXPECT_EQ(ticker->CurrentIndex(), 1) << duration;
    delete ticker;
  }
  TInplaceTickerControl* ticker = Make({{"duration", "2"}, {"fade", "false"}});
  // A duration that is not a number leaves the default of 5.
  EXPECT_EQ(Make({{"duration", "x"}})->Duration(), 5);
  screen.form.Hide();
  // The firings at 2000, 4000 and so on up to 10000 are dropped while the form is hidden, but the
  // timer keeps its beat, so the next one comes exactly 2000 ms after the form shows again.
  clock.Advance(10000);
  EXPECT_EQ(ticker->CurrentIndex(), 0);
  screen.form.Show();
  clock.Advance(2000);
  EXPECT_EQ(ticker->CurrentIndex(), 1);
}

TEST_F(TickerTest, ASlideAloneMovesTheItemOutAtFullOpacity) {
  TInplaceTickerControl* ticker = Make({{"h_slide", "LEFT"}, {"fade", "false"}});
  EXPECT_EQ(screen.Pixel(180, 25), kRed);
  clock.Advance(5100);
  ASSERT_EQ(ticker->Level(), 129);
  // 200 x (1 - 129/255) = 98 pixels gone to the left.
  EXPECT_EQ(screen.Pixel(20, 25), kRed);
  EXPECT_EQ(screen.Pixel(100, 25), kRed);
  EXPECT_EQ(screen.Pixel(105, 25), kRootColor);
  EXPECT_EQ(screen.Pixel(180, 25), kRootColor);
  // Fading, the item is seen through.
  delete ticker;
  TInplaceTickerControl* fading = Make({});
  clock.Advance(5100);
  ASSERT_EQ(fading->Level(), 129);
  const uint32_t seen = screen.Pixel(100, 25);
  EXPECT_NE(seen, kRed);
  EXPECT_NE(seen, kRootColor);
}

TEST_F(TickerTest, TemplatesByCondition) {
  // Case is ignored, so "A" falls within a-c and is refused by [!a-c]. A missing value matches
  // like an empty one, and the bracket left open does not match even a letter it lists.
  struct Case {
    const char* mask;
    const char* value;  // null: the item lacks the value
    bool matches;
  } cases[] = {
      {"news.*", "news.sport", true}, {"NEWS*", "news", true},     {"[!a-c]x", "dx", true},
      {"[!a-c]x", "Ax", false},       {"[a-c]?", "b1", true},      {"?", "", false},
      {"*", nullptr, true},           {"", nullptr, true},         {"", "x", false},
      {"[abc", "a", false},           {"picture", "Picture", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " / " + (c.value ? c.value : "(none)"));
    ComPtr<TDictionary> item = TDictionary::CreateCounted();
    if (c.value != nullptr) item->SetValue("kind", Variant(c.value));
    EXPECT_EQ(CellsConditionMatches(item.get(), "kind", c.mask), c.matches);
  }
  // Without an item even "*" does not match.
  EXPECT_FALSE(CellsConditionMatches(nullptr, "kind", "*"));
  // Many stars over a long value end quickly.
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  item->SetValue("kind", Variant(std::string(20000, 'a')));
  const auto start = std::chrono::steady_clock::now();
  // The value has no "b", so the match must fail; trying every way to share the letters among the
  // stars would take far too long. The limit is measured in real time, not on the manual clock.
  EXPECT_FALSE(CellsConditionMatches(item.get(), "kind", "*a*a*a*a*b"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // The first template that accepts the item draws it; none: only the background.
  TInplaceTickerControl* ticker = Make(
      {}, 0,
      "<cells when=\"kind\" matches=\"pic*\"><cell fill_gradient=\"g-red\"/></cells>"
      "<cells when=\"kind\" matches=\"*\"/>");
  // The second template accepts any item but has no cells, so the news item, refused by "pic*",
  // leaves the background bare.
  ASSERT_EQ(ticker->Templates().size(), 2u);
  ComPtr<ISolvanItem> news;
  OleCheck(ticker->Items()->AddNew(news.put()));
  OleCheck(news->put_Values(Variant("kind"), Variant("news")));
  EXPECT_EQ(screen.Pixel(100, 25), kRootColor);
  OleCheck(news->put_Values(Variant("kind"), Variant("picture")));
  // Restart keeps the index and repaints, so the conditions are tried again on the changed value.
  ticker->Restart();
  EXPECT_EQ(screen.Pixel(100, 25), kRed);
}

TEST_F(TickerTest, TheInterfaceHandsOutTheOwnList) {
  TInplaceTickerControl* ticker = Make({}, 2);
  ComPtr<ISolvanTicker> intf = ComPtr<ISolvanControl>(ticker->Intf()).As<ISolvanTicker>();
  ASSERT_TRUE(intf);
  ComPtr<ISolvanItemList> list;
  OleCheck(intf->get_Items(list.put()));
  // The same object, not a copy: what a plug-in adds to this list is what the ticker shows.
  EXPECT_EQ(list.get(), ticker->Items());
  int32_t count = 0;
  OleCheck(list->get_Count(&count));
  EXPECT_EQ(count, 2);
  // Callers reach a method through its slot, so a moved get_Items would break plug-ins built
  // against the interface.
  EXPECT_EQ(SlotTable(intf.get()), (std::vector<std::string>{"14 get Items"}));
  EXPECT_FALSE(ticker->TabStop());
  EXPECT_TRUE(Make({{"can_focus", "true"}})->TabStop());
}
