// The slider on a headless screen over a small theme: attributes, setters,
// commands, the pointer and probes of what it paints.
#include <gtest/gtest.h>

#include "host/controls/slider/slider_control.h"
#include "interfaces/slider.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

using namespace ctltest;

namespace {

// Opaque red in alpha, red, green, blue order. The fill gradient starts and ends in this colour,
// so a filled pixel can be compared exactly wherever along the gradient it lies.
constexpr uint32_t kRed = 0xFFFF0000;
constexpr const char* kTheme =
    "<colors><red r=\"255\" g=\"0\" b=\"0\"/><green r=\"0\" g=\"255\" b=\"0\"/></colors>"
    "<gradients><fill start_color=\"red\" end_color=\"red\"/></gradients>"
    "<pens><tick color=\"green\" width=\"1\"/></pens>";

// Members are destroyed in reverse order, so the interface pointer is released first and the theme
// outlives the screen whose controls were made from its resource stack.
class SliderTest : public ControlsTest {
 protected:
  // Each call adds another slider and points slider and intf at it. Earlier ones stay on the
  // screen until deleted, which matters where pixels are probed or the focus moves.
  TSliderControl* Make(std::initializer_list<std::pair<const char*, const char*>> props, ui::Rect bounds = {0, 0, 100, 20}) {
    slider = AddThemed<TSliderControl>(screen, theme.stack.get(), root, bounds, Props(props));
    intf = ComPtr<ISolvanControl>(slider->Intf()).As<ISolvanSlider>();
    return slider;
  }
  // What the slider sent: "position-changed:<position>" each.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    // Taking the list empties it, so a bare Sent() discards what came before. Entry i belongs to
    // screen.last[i], hence the shared index.
    const auto posted = screen.TakePosted();
    for (size_t i = 0; i < posted.size(); ++i)
      if (posted[i].rfind("control.slider.position-changed>", 0) == 0)
        out.push_back("position-changed:" + Text(screen.last[i].get(), "position"));
    return out;
  }
  uint32_t Pixel(int x, int y) {
    // Pending paints run first, otherwise the pixel would show the state before the last change.
    screen.form.PaintPending();
    return FormPixel(screen.form, x, y);
  }
  void Repaint() {
    slider->Invalidate();
    screen.form.PaintPending();
  }

  TTheme theme{kTheme};
  TTestScreen screen{{0, 0, 200, 100}};
  TBaseControl* root = AddRoot(screen, {0, 0, 200, 100});
  TSliderControl* slider = nullptr;
  ComPtr<ISolvanSlider> intf;
};

TEST_F(SliderTest, AttributesAreReadWithTheirFallbacks) {
  const struct {
    const char *min, *max, *increment;
    double want_max, want_increment;
  } cases[] = {
      {"60", "50", "", 60, 1},  // a maximum below the minimum becomes the minimum
      {"", "", "0", 100, 1},
      {"", "", "abc", 100, 1},
      {"", "", "-2", 100, 1},
      {"", "", "2.5", 100, 2.5},  // "." whatever the locale
  };
  for (const auto& c : cases) {
    Make({{"min", c.min}, {"max", c.max}, {"increment", c.increment}});
    EXPECT_EQ(slider->Max(), c.want_max) << c.min << "/" << c.max;
    EXPECT_EQ(slider->Increment(), c.want_increment) << c.increment;
    // With no position attribute the slider starts at its minimum, which is 60 in the first case
    // and not 0.
    EXPECT_EQ(slider->Position(), slider->Min());
  }
}

TEST_F(SliderTest, SettersKeepTheRangeAndSendNothing) {
  Make({});
  OleCheck(intf->put_Position(90));
  // Lowering the maximum below the position pulls the position along, from 90 to 80.
  OleCheck(intf->put_Max(80));
  double value = 0;
  OleCheck(intf->get_Position(&value));
  EXPECT_EQ(value, 80);
  OleCheck(intf->put_Position(120));  // refused, not clamped
  OleCheck(intf->get_Position(&value));
  EXPECT_EQ(value, 80);

  OleCheck(intf->put_RegionStart(10));  // taken while the end is 0
  EXPECT_EQ(slider->RegionStart(), 10);
  OleCheck(intf->put_RegionEnd(20));
  EXPECT_EQ(slider->RegionEnd(), 20);
  EXPECT_EQ(slider->Position(), 20);  // lowered to the region's end
  OleCheck(intf->put_RegionEnd(5));   // below the start: refused
  EXPECT_EQ(slider->RegionEnd(), 20);
  // Below the region's start of 10, and taken all the same. It puts the position low enough for
  // the next call to show it rising from 5 to 10.
  OleCheck(intf->put_Position(5));
  OleCheck(intf->put_RegionStart(30));  // past the end: refused, yet the position rises to the start
  EXPECT_EQ(slider->RegionStart(), 10);
  EXPECT_EQ(slider->Position(), 10);

  // Raising the minimum lifts both the position and the region's start, which stood at 10.
  OleCheck(intf->put_Min(15));
  EXPECT_EQ(slider->Position(), 15);
  EXPECT_EQ(slider->RegionStart(), 15);
  // The position moved several times above, yet setters post nothing; only the user's own moves
  // are reported.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SliderTest, Commands) {
  const struct {
    const char *orientation, *allow, *command;
    double start, increment, want;
    // What HandleMessage returns: true leaves the message to others, false means the slider used
    // it up. A step that is refused at the end still counts as used.
    bool passed_on;
  } cases[] = {
      {"horizontal", "true", "RIGHT", 50, 5, 55, false},
      {"horizontal", "true", "left", 50, 5, 45, false},  // any letter case
      {"vertical", "true", "UP", 50, 5, 55, false},
      {"vertical", "true", "DOWN", 50, 5, 45, false},
      {"horizontal", "true", "UP", 50, 5, 50, false},    // moves the focus instead
      {"vertical", "true", "RIGHT", 50, 5, 50, false},
      {"horizontal", "true", "LAST", 50, 5, 100, false},
      {"horizontal", "true", "TOP", 50, 5, 0, false},
      {"horizontal", "true", "RIGHT", 95, 10, 95, false},  // past the end: stays
      {"horizontal", "false", "RIGHT", 50, 5, 50, true},
      {"horizontal", "true", "SELECT", 50, 5, 50, true},
  };
  for (const auto& c : cases) {
    const std::string increment = std::to_string(c.increment);
    Make({{"orientation", c.orientation}, {"allow_commands", c.allow}, {"increment", increment.c_str()}});
    slider->SetPosition(c.start);
    // Drops whatever was posted so far, so that only the command's own messages are counted below.
    Sent();
    EXPECT_EQ(slider->HandleMessage(nullptr, Command(c.command).get()), c.passed_on) << c.command;
    EXPECT_EQ(slider->Position(), c.want) << c.orientation << " " << c.command;
    const std::vector<std::string> sent = Sent();
    // One message for a real change and none otherwise: 95 + 10 would be 105, past the maximum of
    // 100, so the position stays and nothing is sent.
    EXPECT_EQ(sent.size(), c.want != c.start ? 1u : 0u) << c.command;
  }
}

TEST_F(SliderTest, ACommandMovesTheFocusWhereTheSliderDoesNotStep) {
  Make({{"orientation", "vertical"}}, {0, 0, 20, 100});
  // Keeps the vertical slider at x 0, because the next Make points slider at the horizontal one at
  // x 40. RIGHT is no step for a vertical slider, so the focus goes from the first to the second.
  TSliderControl* right = slider;
  Make({}, {40, 0, 100, 20});
  right->SetFocus();
  ASSERT_TRUE(right->Focused());
  EXPECT_FALSE(right->HandleMessage(nullptr, Command("RIGHT").get()));
  EXPECT_TRUE(slider->Focused());
}

TEST_F(SliderTest, AClickOnTheTrackSetsThePositionThere) {
  // Without a thumb the track spans the full width of 100, so x 75 gives 10 + 0.75 * 10 = 17.5.
  Make({{"min", "10"}, {"max", "20"}});
  screen.form.SendMouseDown({75, 10});
  screen.form.SendMouseUp({75, 10});
  EXPECT_EQ(Sent(), std::vector<std::string>{"position-changed:17.5"});
  EXPECT_TRUE(slider->Focused());
}

TEST_F(SliderTest, DraggingTheThumbFollowsThePointerWhileCaptured) {
  TPictureFile thumb(4, 4, kRed);
  // 100 x 20 with a thumb: the track runs from 10 to 90.
  Make({{"unsel_pos_image", thumb.Path().c_str()}, {"sel_pos_image", thumb.Path().c_str()}});
  ASSERT_EQ(slider->Track().x, 10);
  ASSERT_EQ(slider->Track().width, 80);
  // Taken as a click on the track, x 12 would give (12 - 10) / 80 * 100 = 2.5. On the thumb it
  // only starts the drag.
  screen.form.SendMouseDown({12, 10});  // on the thumb at 0: dragging, no change yet
  EXPECT_TRUE(Sent().empty());
  // (70 - 10) / 80 * 100 = 75, on the default range of 0 to 100.
  screen.form.SendMouseMove({70, 10});
  EXPECT_EQ(slider->Position(), 75);
  screen.form.SendMouseMove({150, 10});  // beyond the end, still the slider's: refused
  EXPECT_EQ(slider->Position(), 75);
  screen.form.SendMouseUp({150, 10});
  // The button is up, so the drag is over; x 30 would otherwise give 25.
  screen.form.SendMouseMove({30, 10});
  EXPECT_EQ(slider->Position(), 75);
  EXPECT_EQ(Sent(), std::vector<std::string>{"position-changed:75"});
}

TEST_F(SliderTest, TicksMarkTheInnerIntervalsOnly) {
  // A count of 4 and a fraction of 0.25 describe the same division: four intervals of 25 pixels,
  // with marks at 25, 50 and 75 and none at the two ends.
  for (const char* ticks : {"4", "0.25"}) {
    Make({{"ticks", ticks}, {"tick_pen", "tick"}});
    screen.form.PaintPending();
    // Looks at the green byte alone, with a threshold that also accepts a mark blended with the
    // background.
    auto green = [&](int x) { return ((Pixel(x, 10) >> 8) & 0xFF) > 0x40; };
    // A pen one pixel wide, centred on the boundary between two pixels, may land on either side,
    // so both neighbours count.
    for (int x : {25, 50, 75}) EXPECT_TRUE(green(x) || green(x - 1)) << ticks << " at " << x;
    for (int x : {0, 1, 12, 37, 62, 87, 98, 99}) EXPECT_FALSE(green(x)) << ticks << " at " << x;
    // The next round's slider takes the same place, so this one must be gone before pixels are
    // probed again.
    delete slider;
  }
}

TEST_F(SliderTest, AVerticalSliderFillsFromTheBottom) {
  Make({{"orientation", "vertical"}, {"gradient", "fill"}}, {0, 0, 20, 100});
  // A quarter of 100 pixels fills y 75 to 99. The probes at 76 and 73 stay clear of the boundary
  // itself.
  OleCheck(intf->put_Position(25));
  EXPECT_EQ(Pixel(10, 99), kRed);
  EXPECT_EQ(Pixel(10, 76), kRed);
  EXPECT_NE(Pixel(10, 73), kRed);
  EXPECT_NE(Pixel(10, 2), kRed);
}

// Creation leaves the position at 0, and the first paint looks up the value, 40. Later paints must
// not look it up again, or they would undo the user's step to 41 and the setter's 70.
TEST_F(SliderTest, APlaceholderPositionIsTakenOnceAtTheFirstPaint) {
  OleCheck(screen.data->put_Values(Variant("vol"), Variant(int32_t(40))));
  Make({{"position", "{vol}"}});
  EXPECT_EQ(slider->Position(), 0);
  Repaint();
  EXPECT_EQ(slider->Position(), 40);
  EXPECT_FALSE(slider->HandleMessage(nullptr, Command("RIGHT").get()));
  Repaint();
  Repaint();
  EXPECT_EQ(slider->Position(), 41);
  OleCheck(intf->put_Position(70));
  Repaint();
  EXPECT_EQ(slider->Position(), 70);
}

// The slot numbers are part of the binary interface: inserting or reordering a method shifts the
// ones after it and breaks callers built against the old order.
TEST_F(SliderTest, InterfaceSlots) {
  Make({});
  EXPECT_EQ(SlotTable(intf.get()),
            (std::vector<std::string>{"14 get Position", "15 put Position", "16 get Min", "17 put Min", "18 get Max",
                                      "19 put Max", "20 put RegionEnd", "21 put RegionStart", "22 put Caption",
                                      "23 put Ticks", "24 get TabStop", "25 put TabStop"}));
}

}  // namespace

namespace {

TEST_F(SliderTest, TinySlidersPaintAndStep) {
  TPictureFile thumb(4, 4, kRed);
  // Includes a width of zero, where a track has no length to divide by.
  for (ui::Rect bounds : {ui::Rect{0, 0, 3, 3}, ui::Rect{0, 0, 0, 20}, ui::Rect{0, 0, 1, 40}}) {
    for (const char* orientation : {"horizontal", "vertical"}) {
      Make({{"orientation", orientation}, {"unsel_pos_image", thumb.Path().c_str()}, {"gradient", "fill"},
            {"ticks", "7"}, {"tick_pen", "tick"}, {"caption", "caption"}, {"caption_at_position", "true"}},
           bounds);
      OleCheck(intf->put_Position(50));
      screen.form.PaintPending();
      screen.form.SendMouseDown({1, 1});
      screen.form.SendMouseMove({2, 2});
      screen.form.SendMouseUp({2, 2});
      // A position that became NaN would fail both comparisons, so these also catch a division by
      // an empty track.
      EXPECT_GE(slider->Position(), slider->Min());
      EXPECT_LE(slider->Position(), slider->Max());
      // Each round starts with its own slider on the screen, so the mouse events reach the one
      // being tested.
      delete slider;
    }
  }
}

}  // namespace
