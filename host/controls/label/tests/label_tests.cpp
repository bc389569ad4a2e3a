// The label and the clock: captions as written and expanded, rotation,
// repainting only on change, painting, and the clock's ticks.
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/install_folders.h"
#include "foundation/locale/format_settings.h"
#include "host/controls/grid/grid_control.h"
#include "host/controls/grid/grid_item.h"
#include "host/controls/label/label_control.h"
#include "host/controls/label/time_control.h"
#include "interfaces/screen_controls.h"
#include "platform/ui/clock.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::Variant;
using solvan::objects::CallByName;
using solvan::objects::OleCheck;
using solvan::files::SetDebugTraceOnForTesting;

using namespace ctltest;
using Strings = std::vector<std::string>;

namespace {

class LabelTest : public ControlsTest {
 protected:
  LabelTest() : theme("<fonts><big typeface=\"DejaVu Sans\" size=\"40\"/></fonts>"
                      "<text_formats><white font=\"big\" shadow=\"false\"/></text_formats>"),
                screen(theme.stack.get()) {}
  ComPtr<ISolvanLabel> Intf(TLabelControl* label) { return ComPtr<ISolvanControl>(label->Intf()).As<ISolvanLabel>(); }
  std::string Caption(TLabelControl* label) {
    std::string caption;
    OleCheck(Intf(label)->get_Caption(&caption));
    return caption;
  }
  // Members are built in this order and destroyed in reverse: the manual clock is installed before
  // a control makes its timer, and the theme's stack exists before the screen takes it and
  // outlives it.
  ui::ManualClock clock;
  ui::ScopedClock scoped_clock{clock};
  TTheme theme;
  TThemedScreen screen;
};

// Whether any pixel of the rectangle differs from the root's colour.
bool Painted(TThemedScreen& screen, ui::Rect r) {
  // Pending paints run first, so the pixels read below show the latest state. The scan stops at
  // the first differing pixel.
  screen.form.PaintPending();
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x)
      if (FormPixel(screen.form, x, y) != kRootColor) return true;
  return false;
}

}  // namespace

// The screen file's caption expands; a caption set by a plug-in (a typed
// text, a folder name) is shown as it is, whatever the data.
TEST_F(LabelTest, DeclaredCaptionExpandsAndASetCaptionShowsAsItIs) {
  screen.data->SetValue("title", Variant("News"));
  auto* label = screen.AddControl<TLabelControl>({0, 0, 200, 50}, {{"caption", "Now: {title}"}});
  EXPECT_EQ(label->ShownText(), "Now: News");
  EXPECT_EQ(Caption(label), "Now: {title}");
  OleCheck(Intf(label)->put_Caption("{title}!"));
  EXPECT_EQ(Caption(label), "{title}!");
  EXPECT_EQ(label->ShownText(), "{title}!");
  // The data changes under a name the caption contains; Refresh returns early because put_Caption
  // set literal_, so the braces stay.
  screen.data->SetValue("title", Variant("Sport"));
  label->Refresh();
  EXPECT_EQ(label->ShownText(), "{title}!");
  OleCheck(Intf(label)->put_Caption("/media/{upper:x}"));
  EXPECT_EQ(label->ShownText(), "/media/{upper:x}");
}

TEST_F(LabelTest, RefreshFollowsTheDataAndEmptiesWhenTheValueGoes) {
  auto* label = screen.AddControl<TLabelControl>({0, 0, 200, 50}, {{"caption", "{menu.selected.caption}"}});
  EXPECT_EQ(label->ShownText(), "");
  screen.data->SetValue("menu.selected.caption", Variant("Music"));
  label->Refresh();
  EXPECT_EQ(label->ShownText(), "Music");
  // Paints left from the set-up and the first Refresh are done before counting, so a later rise
  // could come only from the second Refresh.
  screen.form.PaintPending();
  const int paints = screen.form.PaintCount();
  label->Refresh();  // nothing changed: no repaint
  screen.form.PaintPending();
  EXPECT_EQ(screen.form.PaintCount(), paints);
  ComPtr<ISolvanItem>(screen.data.get())->Clear();
  label->Refresh();
  EXPECT_EQ(label->ShownText(), "");
}

// The text here hangs on focus as well as data: the same placeholder follows the focused grid's
// selection from Music to Video and goes empty once the plain control has the focus.
TEST_F(LabelTest, FollowsTheSelectionOfAFocusedGrid) {
  auto* grid = AddThemed<TGridControl>(screen, theme.stack.get(), screen.root, {0, 0, 200, 50}, Props({{"name", "main"}}));
  grid->SetName("main");
  grid->TypeName = "menu";
  TXml doc("<menu><mode row_size=\"20\"/></menu>");
  grid->LoadChildNodes(doc.Root());
  for (const char* caption : {"Music", "Video"}) {
    ComPtr<TGridItem> item = grid->NewItem();
    item->SetValue("caption", Variant(caption));
    grid->AddItem(item);
  }
  auto* other = screen.AddControl<TBaseControl>({0, 50, 100, 50}, {{"name", "other"}});
  other->SetTabStop(true);
  auto* label = screen.AddControl<TLabelControl>({100, 50, 100, 50}, {{"caption", "{menu.selected.caption}"}});
  // The screen refreshes its controls once the data has changed.
  auto shown = [&] {
    label->Refresh();
    return label->ShownText();
  };
  ASSERT_TRUE(grid->SetFocus());
  EXPECT_EQ(shown(), "Music");
  grid->HandleMessage(nullptr, Command("DOWN").get());
  EXPECT_EQ(shown(), "Video");
  ASSERT_TRUE(other->SetFocus());
  EXPECT_EQ(shown(), "");
}

TEST_F(LabelTest, TheSameCaptionDoesNotRepaint) {
  auto* label = screen.AddControl<TLabelControl>({0, 0, 200, 50}, {{"caption", "Hello"}});
  screen.form.PaintPending();
  const int paints = screen.form.PaintCount();
  // SetCaption compares with the raw caption and returns before Invalidate, so the count stays;
  // "hello" below differs in case and costs exactly one paint.
  OleCheck(Intf(label)->put_Caption("Hello"));
  screen.form.PaintPending();
  EXPECT_EQ(screen.form.PaintCount(), paints);
  OleCheck(Intf(label)->put_Caption("hello"));  // compared exactly
  screen.form.PaintPending();
  EXPECT_EQ(screen.form.PaintCount(), paints + 1);
}

// Entry 0 shows at construction. The first tick finds entry 1 blank and moves on to entry 2; the
// next wraps to (2 + 1) % 3 = 0, and the third lands on entry 2 again.
TEST_F(LabelTest, RotationSkipsEntriesThatExpandToBlanks) {
  screen.data->SetValue("first", Variant("One"));
  screen.data->SetValue("second", Variant("   "));
  screen.data->SetValue("third", Variant("Three"));
  auto* label = screen.AddControl<TLabelControl>({0, 0, 200, 50},
                                                 {{"caption", "{first},{second},{third}"}, {"rotate_time", "3"}});
  Strings shown{label->ShownText()};
  for (int i = 0; i < 3; ++i) {
    // The interval is 3 * 1000 ms, so 2999 ms must change nothing and one more millisecond must
    // fire the tick.
    clock.Advance(2999);
    EXPECT_EQ(label->ShownText(), shown.back()) << "too early";
    clock.Advance(1);
    shown.push_back(label->ShownText());
  }
  EXPECT_EQ(shown, (Strings{"One", "Three", "One", "Three"}));
  EXPECT_EQ(label->Caption(), "{third}");  // the raw caption is the entry shown
}

TEST_F(LabelTest, BlanksSeparateEntriesUnlessQuoted) {
  auto* words = screen.AddControl<TLabelControl>({0, 0, 100, 50}, {{"caption", "a b"}, {"rotate_time", "1"}});
  // The quotes make one entry of the text, so each tick computes (0 + 1) % 1 = 0 and shows the
  // same entry again.
  auto* quoted = screen.AddControl<TLabelControl>({100, 0, 100, 50}, {{"caption", "\"a b\""}, {"rotate_time", "1"}});
  EXPECT_EQ(words->ShownText(), "a");
  EXPECT_EQ(quoted->ShownText(), "a b");
  clock.Advance(1000);
  EXPECT_EQ(words->ShownText(), "b");
  EXPECT_EQ(quoted->ShownText(), "a b");
  clock.Advance(1000);
  EXPECT_EQ(words->ShownText(), "a");
}

TEST_F(LabelTest, ARotationOfOnlyBlankEntriesChangesNothing) {
  auto* label = screen.AddControl<TLabelControl>({0, 0, 200, 50}, {{"caption", "{x},{y}"}, {"rotate_time", "1"}});
  OleCheck(Intf(label)->put_Caption("fixed"));
  // Five ticks pass; each tries both entries, finds them blank and leaves without touching the
  // plug-in's text or literal_.
  clock.Advance(5000);
  EXPECT_EQ(label->ShownText(), "fixed");
  screen.data->SetValue("y", Variant("Y"));
  clock.Advance(1000);  // the declared entries come back at the next tick
  EXPECT_EQ(label->ShownText(), "Y");
}

TEST_F(LabelTest, PaintsItsTextAndTheDebugOutline) {
  auto* label = screen.AddControl<TLabelControl>({0, 0, 120, 60}, {{"caption", "W"}, {"text_format", "white"}});
  // The two labels lie side by side over x 0 to 199. The areas scanned below keep 2 pixels away
  // from the label edges, where the debug outline would run.
  auto* empty = screen.AddControl<TLabelControl>({120, 0, 80, 60}, {{"text_format", "white"}});
  EXPECT_TRUE(Painted(screen, {2, 2, 116, 56}));
  EXPECT_FALSE(Painted(screen, {122, 2, 76, 56}));
  EXPECT_EQ(screen.Pixel(0, 30), kRootColor);
  SetDebugTraceOnForTesting(true);
  // The outline is drawn in PaintControl, so both labels need a new paint before their edges are
  // read. Column 199 is the right edge of the second label (120 + 80 - 1), which shows that a
  // label without text is outlined too.
  label->Invalidate();
  empty->Invalidate();
  const uint32_t edge = screen.Pixel(0, 30), far_edge = screen.Pixel(199, 30);
  // Reset before the checks, since the switch is global and would carry over into later tests.
  SetDebugTraceOnForTesting(false);
  EXPECT_EQ(edge, 0xFFFF0000u);
  EXPECT_EQ(far_edge, 0xFFFF0000u);
}

TEST_F(LabelTest, SlotsOfTheLabelInterface) {
  auto* label = screen.AddControl<TLabelControl>({0, 0, 10, 10});
  // Pins the places of the getter and setter in the interface's table: a member added ahead of
  // them would shift both numbers and fail here.
  EXPECT_EQ(SlotTable(Intf(label).get()), (Strings{"14 get Caption", "15 put Caption"}));
  EXPECT_EQ(CallByName(Intf(label).get(), "Caption", DISPATCH_PROPERTYGET, {}).str(), "");
}

// ---- The clock ----

namespace {

class TimeTest : public LabelTest {
 protected:
  // The local time moves with the test clock from 10:00:59.900 on 1 March 2026.
  TimeTest() : settings(solvan::locale::EnglishFormatSettings()) {
    const DATE start = DateFromParts(2026, 3, 1, 10, 0, 59, 900);
    // A DATE counts days, so elapsed milliseconds are divided by the 86400000 in a day. The lambda
    // leaves a pointer to this fixture in a static source, which is why the destructor has to
    // clear it.
    TTimeControl::SetTimeSource([this, start] { return start + double(clock.NowMs()) / 86400000.0; });
  }
  ~TimeTest() override { TTimeControl::SetTimeSource(nullptr); }
  // English formats hold for the fixture's lifetime, so the default-format test does not depend on
  // the machine's locale.
  solvan::locale::ScopedProcessFormatSettings settings;
};

}  // namespace

TEST_F(TimeTest, TheNewMinuteShowsWithinATickAndRepaintsOnce) {
  auto* time = screen.AddControl<TTimeControl>({0, 0, 200, 50}, {{"time_format", "hh:nn"}});
  EXPECT_EQ(time->ShownText(), "10:00");
  screen.form.PaintPending();
  const int paints = screen.form.PaintCount();
  // These 200 ms lead to 10:01:00.100. The 299 ticks of the loop add 59.8 s and reach
  // 10:01:59.900, still the same minute; the tick after the loop crosses into 10:02.
  clock.Advance(200);
  EXPECT_EQ(time->ShownText(), "10:01");
  for (int i = 0; i < 299; ++i) {  // the rest of the minute, tick by tick
    clock.Advance(200);
    screen.form.PaintPending();
  }
  EXPECT_EQ(time->ShownText(), "10:01");
  EXPECT_EQ(screen.form.PaintCount(), paints + 1);
  clock.Advance(200);
  EXPECT_EQ(time->ShownText(), "10:02");
}

TEST_F(TimeTest, TheDefaultFormatIsTheShortDateABlankAndTheShortTime) {
  auto* time = screen.AddControl<TTimeControl>({0, 0, 200, 50});
  EXPECT_EQ(time->TimeFormat(), "m/d/yyyy h:nn AMPM");
  EXPECT_EQ(time->ShownText(), "3/1/2026 10:00 AM");
}

TEST_F(TimeTest, AFailingTickKeepsTheText) {
  auto* time = screen.AddControl<TTimeControl>({0, 0, 200, 50}, {{"time_format", "hh:nn"}});
  // The source throws from now on. The 1000 ms make five failed ticks, each caught inside Tick, so
  // the text stays and the timer is left running.
  TTimeControl::SetTimeSource([]() -> DATE { throw std::runtime_error("no clock"); });
  clock.Advance(1000);
  EXPECT_EQ(time->ShownText(), "10:00");
  EXPECT_EQ(clock.RunningTimers(), 1);  // and it goes on ticking
}
