// The up-down control on a headless screen: the four kinds, their limits
// and stepping, the arrows, what it shows and what it paints.
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/locale/format_settings.h"
#include "host/controls/updown/updown_control.h"
#include "interfaces/updown.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToDate;
using solvan::objects::OleCheck;

using namespace ctltest;

namespace {

using Arrow = TUpDownControl::TArrow;

// The control's "now": Thursday 25 February 2027, 13:20.
double FixedNow() { return DateFromParts(2027, 2, 25, 13, 20); }

// Puts an up-down on a headless themed screen with a fixed clock. The members are destroyed in
// reverse order, so intf goes first and the theme, whose stack is handed to the controls, outlives
// the screen; keep that order when adding members.
class UpDownTest : public ControlsTest {
 protected:
  UpDownTest() { TUpDownControl::SetNowFunction(FixedNow); }
  // The clock is shared by the whole process, so it goes back to the system one for the tests that
  // follow.
  ~UpDownTest() override { TUpDownControl::SetNowFunction(nullptr); }

  // May be called several times in one test; updown and intf then refer to the latest control. The
  // closing Changes() throws away messages posted while the control was made, so that a test
  // counts only its own.
  TUpDownControl* Make(std::initializer_list<std::pair<const char*, const char*>> props,
                       ui::Rect bounds = {0, 0, 200, 40}) {
    updown = AddThemed<TUpDownControl>(screen, theme.stack.get(), root, bounds, Props(props));
    intf = ComPtr<ISolvanControl>(updown->Intf()).As<ISolvanUpDown>();
    Changes();
    return updown;
  }
  // The "selection-changed" messages since the last call.
  int Changes() {
    int n = 0;
    // rfind with position 0 matches only at the start of the text, and each match adds 1.
    // TakePosted empties the queue, which is why a second call in a row gives 0.
    for (const std::string& p : screen.TakePosted()) n += p.rfind("control.updown.selection-changed>", 0) == 0;
    return n;
  }
  // A change to the control only marks it for repainting, so the pending paint has to run before
  // the pixel is read.
  uint32_t Pixel(int x, int y) {
    screen.form.PaintPending();
    return FormPixel(screen.form, x, y);
  }

  // Expected texts such as "Thursday, March 4, 2027" depend on these settings. Declared first,
  // they are in force before the screen is built and are put back last.
  solvan::locale::ScopedProcessFormatSettings english{solvan::locale::EnglishFormatSettings()};
  TTheme theme{"<fonts><f typeface=\"DejaVu Sans\" size=\"12\"/></fonts><text_formats><plain font=\"f\"/></text_formats>"};
  TTestScreen screen{{0, 0, 300, 100}};
  TBaseControl* root = AddRoot(screen, {0, 0, 300, 100});
  TUpDownControl* updown = nullptr;
  ComPtr<ISolvanUpDown> intf;
};

// With nothing selected the index is -1, yet get_Selected still hands out an item, one without
// values, so a caller need not test for null. The count starts at 5 to show that the call really
// writes 0.
TEST_F(UpDownTest, AnEmptyListHasNothingToShow) {
  Make({});
  int32_t n = 5;
  OleCheck(intf->get_Count(&n));
  EXPECT_EQ(n, 0);
  OleCheck(intf->get_SelectedIndex(&n));
  EXPECT_EQ(n, -1);
  ComPtr<ISolvanItem> selected;
  OleCheck(intf->get_Selected(selected.put()));
  ASSERT_TRUE(selected);
  OleCheck(selected->get_Count(&n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(updown->FormatValue(), "");
  EXPECT_EQ(updown->Arrow(), TUpDownControl::uaNone);
}

// Each row holds one action and what must follow it: the number of messages, the highlighted
// arrow, and whether the command was passed on. The first item is selected as it arrives and so
// sends a message; the second only opens the way up.
TEST_F(UpDownTest, ListSequences) {
  Make({{"caption", "<{caption}>"}});
  const struct {
    const char* action;
    int changes;
    Arrow arrow;
    bool passed_on;
  } steps[] = {
      {"add", 1, TUpDownControl::uaNone, false},
      {"add", 0, TUpDownControl::uaUp, false},
      {"SELECT", 1, TUpDownControl::uaDown, false},  // to the second, the last
      {"clear", 1, TUpDownControl::uaNone, false},
      {"SELECT", 0, TUpDownControl::uaNone, true},  // nothing to step: passed on
  };
  int added = 0;
  for (const auto& s : steps) {
    const std::string action = s.action;
    bool passed = false;
    if (action == "add") {
      ComPtr<ISolvanItem> item;
      OleCheck(intf->Add(item.put()));
      // Setting the caption after the item was added repaints the control but sends no message, so
      // the counts in the table come from the add alone.
      OleCheck(item->put_Values(Variant("caption"), Variant("item " + std::to_string(++added))));
    } else if (action == "clear") {
      OleCheck(intf->Clear());
    } else {
      passed = updown->HandleMessage(nullptr, Command(action).get());
    }
    EXPECT_EQ(Changes(), s.changes) << action << " " << added;
    EXPECT_EQ(updown->Arrow(), s.arrow) << action << " " << added;
    EXPECT_EQ(passed, s.passed_on) << action;
    // The caption pattern shapes only the shown text: FormatValue gives "<item 2>" while get_Value
    // gives the bare "item 2".
    if (action == "SELECT" && !passed) {
      EXPECT_EQ(updown->FormatValue(), "<item 2>");
      Variant v;
      OleCheck(intf->get_Value(&v));
      EXPECT_EQ(v.str(), "item 2");
    }
  }
}

// Loading from the screen file skips elements other than item and selects the first one silently,
// unlike Add, which sends a message for it.
TEST_F(UpDownTest, ItemChildrenAndSelectingByValue) {
  Make({});
  TXml xml("<updown><item caption=\"a\" id=\"1\"/><other/><item caption=\"b\" id=\"2\"/></updown>");
  updown->LoadChildNodes(xml.Root());
  EXPECT_EQ(updown->Count(), 2);
  EXPECT_EQ(updown->SelectedIndex(), 0);
  EXPECT_EQ(updown->Arrow(), TUpDownControl::uaUp);
  EXPECT_EQ(Changes(), 0);
  OleCheck(intf->SelectByValue("id", Variant(int32_t(2))));  // "2" as written, equal by conversion
  EXPECT_EQ(updown->SelectedIndex(), 1);
  OleCheck(intf->put_Value(Variant("a")));
  EXPECT_EQ(updown->SelectedIndex(), 0);
  OleCheck(intf->put_SelectedIndex(0));  // the same index still counts
  OleCheck(intf->put_SelectedIndex(7));
  // One each for selecting by id, by caption and by index 0; index 7 is out of range and is
  // ignored without an error.
  EXPECT_EQ(Changes(), 3);
}

// A step of 30 from 90 would reach 120 and must stop at the default maximum of 100. There the up
// arrow can no longer step, so the highlight moves to the down arrow and the up picture is drawn
// faintly.
TEST_F(UpDownTest, ANumberClampsAtItsEndAndDimsThatArrow) {
  // A plain red picture lets the opacity be read from the red channel at the middle of the arrow
  // box: 255 when usable, about 25 when dimmed.
  TPictureFile red(8, 8, 0xFFFF0000);
  Make({{"kind", "Numeric"}, {"step", "30"}, {"up_image", red.Path().c_str()}, {"padding", "0"},
        {"image_padding", "0"}});
  const auto up = updown->UpBox();
  const int cx = up.x + up.width / 2, cy = up.y + up.height / 2;
  OleCheck(intf->put_Value(Variant(int32_t(90))));
  EXPECT_EQ(updown->Arrow(), TUpDownControl::uaUp);
  EXPECT_EQ((Pixel(cx, cy) >> 16) & 0xFF, 0xFFu);
  Changes();
  EXPECT_FALSE(updown->HandleMessage(nullptr, Command("SELECT").get()));
  EXPECT_EQ(Changes(), 1);
  EXPECT_EQ(updown->RawValue(), 100);
  EXPECT_EQ(updown->Arrow(), TUpDownControl::uaDown);
  const uint32_t red_part = (Pixel(cx, cy) >> 16) & 0xFF;  // 10 % of 255 over black
  // The bounds leave a few levels on each side of 25.5 for rounding in the drawing.
  EXPECT_GE(red_part, 20u);
  EXPECT_LE(red_part, 31u);
  EXPECT_EQ(updown->FormatValue(), "100");
}

TEST_F(UpDownTest, NumberValuesAndTheWheel) {
  Make({{"kind", "numeric"}, {"min", "10"}, {"max", "60"}, {"caption", "{value} min"}});
  EXPECT_EQ(updown->RawValue(), 10);  // starts at the minimum
  // Above the maximum, below the minimum, not a number, and the value already held: all four
  // return S_OK, change nothing and send nothing.
  for (Variant v : {Variant(int32_t(70)), Variant(int32_t(5)), Variant("abc"), Variant(int32_t(10))})
    EXPECT_EQ(intf->put_Value(v), S_OK);
  EXPECT_EQ(Changes(), 0);
  OleCheck(intf->put_Value(Variant("50")));
  EXPECT_EQ(Changes(), 1);
  EXPECT_EQ(updown->FormatValue(), "50 min");
  screen.form.SendWheel({5, 5}, 120);  // forward lowers
  EXPECT_EQ(updown->RawValue(), 49);
  EXPECT_EQ(updown->Arrow(), TUpDownControl::uaDown);
  screen.form.SendWheel({5, 5}, -120);
  EXPECT_EQ(updown->RawValue(), 50);
  EXPECT_EQ(updown->Arrow(), TUpDownControl::uaUp);
  // LEFT moves the highlight from the up arrow to the down arrow and is used up by that; the value
  // stays at 50 until the click below lowers it.
  EXPECT_FALSE(updown->HandleMessage(nullptr, Command("LEFT").get()));
  EXPECT_EQ(updown->Arrow(), TUpDownControl::uaDown);
  const auto down = updown->DownBox();
  screen.form.SendMouseDown({down.x + 2, down.y + 2});
  screen.form.SendMouseUp({down.x + 2, down.y + 2});
  EXPECT_EQ(updown->RawValue(), 49);
  EXPECT_TRUE(updown->Focused());
}

// The limits are offsets from today, so a minimum of -1 starts the control at yesterday. Eight
// steps up then run from today to seven days ahead, where the weekday names end and the long date
// takes over.
TEST_F(UpDownTest, NiceDatesNameTheDaysNearToday) {
  Make({{"kind", "date"}, {"date_time_format", "NICE"}, {"min", "-1"}, {"max", "30"}});
  const DATE today = std::floor(FixedNow());
  EXPECT_EQ(updown->FormatValue(), "Yesterday");
  std::vector<std::string> shown;
  for (int i = 0; i < 8; ++i) {
    updown->Increase();
    shown.push_back(updown->FormatValue());
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Today", "Tomorrow", "Saturday", "Sunday", "Monday", "Tuesday",
                                             "Wednesday", "Thursday, March 4, 2027"}));
  // A date outside the limits, or on the day it holds, is not taken.
  Changes();
  OleCheck(intf->put_Value(Variant::FromDate(today + 31)));
  OleCheck(intf->put_Value(Variant::FromDate(today + 7 + 0.5)));
  EXPECT_EQ(Changes(), 0);
  // The limits look at the whole day only, but an accepted value keeps its time of day, hence the
  // 3.5 read back.
  OleCheck(intf->put_Value(Variant::FromDate(today + 3 + 0.5)));
  Variant v;
  OleCheck(intf->get_Value(&v));
  EXPECT_EQ(VariantToDate(v), today + 3.5);
}

TEST_F(UpDownTest, ATimeStaysOnToday) {
  Make({{"kind", "time"}, {"step", "30"}, {"date_time_format", "hh:nn"}});
  EXPECT_EQ(updown->FormatValue(), "13:00");  // now, to the half hour below
  const DATE today = std::floor(FixedNow());
  // Only the 10:30 is taken from this value; its day, three days back, is replaced by today's.
  OleCheck(intf->put_Value(Variant::FromDate(today - 3 + 10.5 / 24)));
  Variant v;
  OleCheck(intf->get_Value(&v));
  EXPECT_DOUBLE_EQ(VariantToDate(v), today + 10.5 / 24);
  EXPECT_EQ(updown->FormatValue(), "10:30");
  EXPECT_TRUE(updown->CanDecrease());
  updown->Decrease();
  EXPECT_EQ(updown->FormatValue(), "10:00");
}

// Both calls return true, which leaves the message to others: the first is not a command at all,
// the second is a command the control has no use for.
TEST_F(UpDownTest, CommandsOutsideTheKindPassOn) {
  Make({{"kind", "numeric"}});
  ComPtr<ISolvanMessage> visible = NewMessage("control.visible");
  OleCheck(visible->put_Values(Variant("visible-state"), Variant(false)));
  EXPECT_TRUE(updown->HandleMessage(nullptr, visible.get()));
  EXPECT_TRUE(updown->Visible());  // not its message
  EXPECT_TRUE(updown->HandleMessage(nullptr, Command("PLAY").get()));
}

// Pins the place of each method in the interface's table. A method inserted in the middle or moved
// shifts the numbers after it, and a plug-in built against the former layout would then call the
// wrong one.
TEST_F(UpDownTest, InterfaceSlots) {
  Make({});
  EXPECT_EQ(SlotTable(intf.get()),
            (std::vector<std::string>{"14 get Count", "15 get Selected", "16 call Add", "17 call Clear",
                                      "18 get Items", "19 get SelectedIndex", "20 put SelectedIndex",
                                      "21 call SelectByValue", "22 get Value", "23 put Value"}));
}

}  // namespace

namespace {

// Too small for its arrows or its text, it still steps, and paints nothing
// outside its bounds.
TEST_F(UpDownTest, TinyUpDownsPaintAndStep) {
  // Taken before any up-down exists, at a point outside all the bounds tried below, so any later
  // difference means a control painted beyond its edges.
  const uint32_t outside = Pixel(150, 70);
  for (ui::Rect bounds : {ui::Rect{0, 0, 3, 3}, ui::Rect{0, 0, 0, 20}, ui::Rect{0, 0, 30, 1}}) {
    for (const char* kind : {"numeric", "date", "time", "list"}) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(bounds.width) + "x" + std::to_string(bounds.height));
      Make({{"kind", kind}, {"text_format", "plain"}, {"spacing", "0.9"}}, bounds);
      // Two items give a list something to step to. For the other kinds Add returns a loose item
      // and leaves the control as it was.
      updown->Add();
      updown->Add();
      screen.form.PaintPending();
      // Makes SELECT step upwards for all four kinds, so one comparison of before and after serves
      // them all; a later day or time also packs to a larger number.
      updown->SetArrow(TUpDownControl::uaUp);
      Changes();
      const int32_t before = updown->Kind() == TUpDownControl::ukList ? updown->SelectedIndex() : updown->RawValue();
      EXPECT_FALSE(updown->HandleMessage(nullptr, Command("SELECT").get()));
      const int32_t after = updown->Kind() == TUpDownControl::ukList ? updown->SelectedIndex() : updown->RawValue();
      EXPECT_GT(after, before);
      EXPECT_EQ(Changes(), 1);
      EXPECT_EQ(Pixel(150, 70), outside);
      // The test removes each control itself, so the next round starts on a clear screen; intf
      // still holds the old interface until Make replaces it.
      delete updown;
    }
  }
}

}  // namespace
