// The control base: the shared paint pipeline, commands, focus moves,
// "control.visible", focus events and the control interface.
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "host/screens/controls/cells.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/image.h"
#include "platform/gfx/pixel_store.h"
#include "testing/controls_test_env.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::screens::SetShowCellBorders;

using namespace ctltest;
namespace gfx = solvan::gfx;
using Strings = std::vector<std::string>;

namespace {

// A screen root with a background picture and two cells, each holding a plain control.
class Painting : public ControlsTest {
 protected:
  // Two cells without a size share the 100 pixel height, so top lies at y 0 to 49 and bottom at y
  // 50 to 99. Painting what is pending here leaves nothing invalid, so a test's later PaintPending
  // answers for that test's own invalidation.
  Painting() : picture(200, 100) {
    root = screen.Add<TCellsControl>();
    root->SetBuffered(true);
    root->SetOpaque(true);
    root->SetBackgroundImage(picture.Path());
    // The loop runs over the addresses of the two members, so the new cells are stored in the
    // fixture and not in copies of its pointers.
    for (auto* cell : {&top, &bottom}) {
      *cell = screen.Add<TCellControl>(root);
      screen.Add<TBaseControl>(*cell)->SetAlign(ui::Align::Client);
    }
    // The plain control filling the top cell. The cell lies at the form's origin, so the control's
    // coordinates are also form coordinates.
    left_control = dynamic_cast<TBaseControl*>(top->Children()[0]);
    root->Layout();
    screen.form.PaintPending();
  }
  // Declared before the screen and so destroyed after it: the picture's path stays usable for as
  // long as the controls live.
  TPictureFile picture;
  TTestScreen screen;
  TCellsControl* root;
  TCellControl* top = nullptr;
  TCellControl* bottom = nullptr;
  TBaseControl* left_control;
};

}  // namespace

// Paints the form magenta behind the controls' back, invalidates one rectangle of a child and
// counts pixels: inside the rectangle the background picture must be back, outside it the magenta
// must have survived.
TEST_F(Painting, AChildRepaintCopiesOnlyItsInvalidRectangleOfTheBackground) {
  ASSERT_EQ(top->Bounds(), (ui::Rect{0, 0, 200, 50}));
  const gfx::Bitmap* background = root->BackgroundBitmap();
  ASSERT_NE(background, nullptr);
  FillForm(screen.form, 0xFFFF00FF);
  // Covers x 30 to 69 and y 20 to 44, which stays inside the 50 pixel high top cell: 40 * 25 =
  // 1000 pixels.
  const ui::Rect dirty{30, 20, 40, 25};
  left_control->InvalidateRect(dirty);
  ASSERT_TRUE(screen.form.PaintPending());
  int equal = 0, untouched = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      const uint32_t shown = FormPixel(screen.form, x, y);
      if (dirty.Contains({x, y})) {
        // The comparison adds 0 or 1. The same x and y index the form and the bitmap, because the
        // picture has the size of the form and is drawn unscaled.
        equal += shown == background->GetPixel(x, y);
      } else {
        untouched += shown == 0xFFFF00FFu;
      }
    }
  }
  EXPECT_EQ(equal, dirty.width * dirty.height);
  // 20000 - 1000 = 19000 magenta pixels must be left. One pixel painted too many lowers this
  // count, one too few lowers the other.
  EXPECT_EQ(untouched, 200 * 100 - dirty.width * dirty.height);
}

TEST_F(Painting, ABackgroundColourShowsBehindEveryControl) {
  // The fixture has already given the root a picture; the colour has to show in spite of it.
  root->SetBackgroundColor(0xFF0000FFu);
  // The magenta wipes out what the fixture's first paint left, so a blue pixel can come only from
  // the paint below.
  FillForm(screen.form, 0xFFFF00FF);
  screen.form.Invalidate();
  screen.form.PaintPending();
  // The first and last pixel of the top cell, a point inside the bottom cell and the form's last
  // pixel.
  for (const ui::Point p : {ui::Point{0, 0}, ui::Point{199, 49}, ui::Point{5, 60}, ui::Point{199, 99}})
    EXPECT_EQ(FormPixel(screen.form, p.x, p.y), 0xFF0000FFu) << p.x << "," << p.y;
}

// BeginPaint answers null when there is nothing to draw or nothing to draw into, so paint code has
// to test the result. A width of 0 is enough for null although the height is 5; a single pixel
// already gets a graphics object.
TEST_F(Painting, AnEmptyRectangleOrNoBufferDrawsNothing) {
  EXPECT_EQ(left_control->BeginPaint({10, 10, 0, 5}, true), nullptr);
  EXPECT_NE(left_control->BeginPaint({10, 10, 1, 1}, true), nullptr);
  // FlushPaint accepts the null a refused BeginPaint returned; the call must simply come back.
  left_control->FlushPaint(nullptr, {0, 0, 10, 10});
  // No control on this second screen is buffered, so even a rectangle that is not empty yields
  // null.
  TTestScreen bare;
  EXPECT_EQ(bare.Add<TBaseControl>(nullptr, {0, 0, 10, 10})->BeginPaint({0, 0, 5, 5}, true), nullptr);
}

TEST_F(Painting, ShowCellBordersOutlinesEveryCell) {
  // The padding moves the inner rectangle 10 pixels in from the cell's edges, which keeps the
  // dotted line apart from the yellow outline.
  bottom->Padding = 10;
  bottom->Realign();
  // The switch is a free function and not tied to this screen. It goes back off straight after the
  // paint, before any check, so that later tests paint without borders.
  SetShowCellBorders(true);
  screen.form.Invalidate();
  screen.form.PaintPending();
  SetShowCellBorders(false);
  // The yellow outline at the cell's edges (the bottom cell lies at y 50..99).
  for (const ui::Point p : {ui::Point{0, 50}, ui::Point{199, 50}, ui::Point{0, 99}, ui::Point{100, 99}})
    EXPECT_EQ(FormPixel(screen.form, p.x, p.y), 0xFFFFFF00u) << p.x << "," << p.y;
  // The dotted white line along the inner rectangle (10, 60 to 190, 90 of the form).
  int white = 0, background = 0;
  // Samples the 180 pixels of the inner rectangle's top edge. Evenly spaced dots give about 90
  // white and 90 background pixels; the limit of 80 for both leaves some room, yet a solid line or
  // a missing one fails.
  for (int x = 10; x < 190; ++x) {
    const uint32_t shown = FormPixel(screen.form, x, 60);
    white += shown == 0xFFFFFFFFu;
    background += shown == root->BackgroundBitmap()->GetPixel(x, 60);
  }
  EXPECT_GE(white, 80);
  EXPECT_GE(background, 80);
}

namespace {

class Commands : public ControlsTest {
 protected:
  // The control has no parent control and sits directly on the screen, whose posted messages the
  // tests read back.
  Commands() { control = screen.Add<TBaseControl>(nullptr, {0, 0, 10, 10}, Props({{"name", "ctl"}})); }
  TTestScreen screen;
  TBaseControl* control;
};

}  // namespace

// The command number is taken from bits 16 to 23 of the parameter. 0x802E0000 has the high word
// 0x802E; its upper byte 0x80 is dropped and 0x2E gives PLAY. 0x000E has a zero high word and
// gives nothing, although the same value one word higher means PLAY.
TEST_F(Commands, ApplicationCommandsReadTheLowByteOfTheHighWord) {
  const struct {
    intptr_t lparam;
    // Null marks a parameter that stands for no command: the handler must answer false and post
    // nothing.
    const char* command;
  } cases[] = {{0x000E0000, "PLAY"}, {intptr_t(0x802E0000u), "PLAY"}, {0x00330000, "CHANNELUP"},
               {0x00340000, "CHANNELDN"}, {0x00010000, "BACK"}, {0x00020000, nullptr}, {0x000E, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lparam);
    EXPECT_EQ(control->HandleAppCommandParam(c.lparam), c.command != nullptr);
    // The posted texts are taken in every round, so each case sees just the message it caused.
    Strings posted = screen.TakePosted();
    if (c.command == nullptr) {
      EXPECT_TRUE(posted.empty());
      continue;
    }
    ASSERT_EQ(posted, Strings{"command>7"});
    EXPECT_EQ(Text(screen.last[0].get(), "command"), c.command);
  }
}

// A control does not run commands or actions itself; it posts a message to the screen. The command
// text is turned to upper case on the way, and the message names the control as its source.
TEST_F(Commands, CommandsGoUpperCaseToTheScreenAndActionsRunThere) {
  control->SetName("ctl");
  control->SendCommand("select");
  EXPECT_EQ(screen.TakePosted(), Strings{"command>7"});
  EXPECT_EQ(Text(screen.last[0].get(), "command"), "SELECT");
  std::string source;
  OleCheck(screen.last[0]->get_SourceName(&source));
  EXPECT_EQ(source, "ctl");
  // An action built from a null item is usable; the test needs no more than its name, which it
  // sets by hand.
  TScreenAction action(nullptr);
  action.ActionName = "zoom";
  control->ExecuteAction(&action);
  // A null action posts nothing: the two calls together leave a single message.
  control->ExecuteAction(nullptr);
  EXPECT_EQ(screen.TakePosted(), Strings{"screen.execute-action>7"});
  EXPECT_EQ(Text(screen.last[0].get(), "action"), "zoom");
}

// The empty text and an unknown word both give 0, so a caller cannot tell a missing setting from a
// misspelt one.
TEST(ParseNavigation, KeywordsWithoutRegardToCase) {
  EXPECT_EQ(ParseNavigation("SMART-Wrap"), 8);
  EXPECT_EQ(ParseNavigation("wrap"), 1);
  EXPECT_EQ(ParseNavigation("Prev-Control"), 10);
  EXPECT_EQ(ParseNavigation(""), 0);
  EXPECT_EQ(ParseNavigation("sideways"), 0);
}

namespace {

// Six tab stops in three columns and two rows, 80 pixels square, 100 apart.
class Directions : public ControlsTest {
 protected:
  // Stops of 80 pixels placed 100 apart leave gaps of 20, so no two overlap and every step to a
  // neighbour runs straight along a row or a column.
  Directions() : screen({0, 0, 300, 200}) {
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 3; ++col) grid[row][col] = Stop(col * 100, row * 100, 80);
  }
  // Makes a square tab stop without a parent control. The order of the calls matters to the tie
  // test, because it is the order in which the screen owns the controls.
  TBaseControl* Stop(int x, int y, int size) {
    TBaseControl* c = screen.Add<TBaseControl>(nullptr, {x, y, size, size});
    c->SetTabStop(true);
    return c;
  }
  TTestScreen screen;
  TBaseControl* grid[2][3] = {};
};

}  // namespace

// A search that finds nothing answers false and leaves the focus where it was; a successful one
// moves the focus itself. The path is top left, right to the top middle, then down to the bottom
// middle.
TEST_F(Directions, TheNearestTabStopInTheDirectionTakesTheFocus) {
  grid[0][0]->SetFocus();
  EXPECT_FALSE(grid[0][0]->FindControlInDirection(dirUp));
  EXPECT_FALSE(grid[0][0]->FindControlInDirection(dirLeft));
  EXPECT_TRUE(grid[0][0]->Focused());
  EXPECT_TRUE(grid[0][0]->FindControlInDirection(dirRight));
  EXPECT_TRUE(grid[0][1]->Focused());
  EXPECT_TRUE(grid[0][1]->FindControlInDirection(dirDown));
  EXPECT_TRUE(grid[1][1]->Focused());
  // Hidden controls and controls without a tab stop are no candidates.
  grid[1][0]->Hide();
  grid[0][1]->SetTabStop(false);
  // The search may still succeed here by choosing another stop, such as the top left one. The
  // check therefore rejects just the one outcome in which the excluded control got the focus.
  EXPECT_FALSE(grid[1][1]->FindControlInDirection(dirLeft) && grid[1][0]->Focused());
  EXPECT_FALSE(grid[1][1]->FindControlInDirection(dirUp) && grid[0][1]->Focused());
}

TEST_F(Directions, OnATieTheControlOwnedFirstWins) {
  // From the middle of the top row down between two equally near stops.
  TBaseControl* source = Stop(110, 300, 80);
  TBaseControl* right = Stop(200, 400, 80);  // owned before the left one
  TBaseControl* left = Stop(20, 400, 80);
  source->SetFocus();
  ASSERT_TRUE(source->FindControlInDirection(dirDown));
  EXPECT_TRUE(right->Focused());
  EXPECT_FALSE(left->Focused());
}

namespace {

class Visibility : public ControlsTest {
 protected:
  // Both controls share the type name "label", which becomes part of the focus event names; the
  // events can be told apart by their source alone.
  Visibility() {
    first = screen.Add<TBaseControl>(nullptr, {0, 0, 10, 10}, Props({{"name", "first"}}));
    second = screen.Add<TBaseControl>(nullptr, {20, 0, 10, 10}, Props({{"name", "second"}}));
    first->SetName("first");
    first->TypeName = "label";
    second->TypeName = "label";
    first->SetTabStop(true);
    second->SetTabStop(true);
  }
  // Sends "control.visible" and returns the visibility that results. A null state leaves
  // "visible-state" out of the message, which asks for a toggle. The message must be reported as
  // handled in either form.
  bool Visible(TBaseControl* c, const char* state) {
    ComPtr<ISolvanMessage> m = NewMessage("control.visible");
    if (state != nullptr) OleCheck(m->put_Values(Variant("visible-state"), Variant(state)));
    EXPECT_TRUE(c->HandleMessage(nullptr, m.get()));
    return c->Visible();
  }
  TTestScreen screen;
  TBaseControl* first;
  TBaseControl* second;
};

}  // namespace

// The first control starts visible: toggle hides it, "false" keeps it hidden, toggle shows it,
// "true" keeps it shown. The state words compare without regard to case.
TEST_F(Visibility, ControlVisibleTogglesOrSetsAndMovesTheFocusOn) {
  EXPECT_FALSE(Visible(first, nullptr));
  EXPECT_FALSE(Visible(first, "false"));
  EXPECT_TRUE(Visible(first, nullptr));
  EXPECT_TRUE(Visible(first, "true"));
  second->SetFocus();
  // Hiding the focused control must not leave the focus on something invisible; it moves to the
  // remaining tab stop.
  EXPECT_FALSE(Visible(second, "False"));
  EXPECT_TRUE(first->Focused());
  // A message of another name is answered with true as well, so the result does not tell whether
  // the control acted on it.
  ComPtr<ISolvanMessage> other = NewMessage("control.other");
  EXPECT_TRUE(first->HandleMessage(nullptr, other.get()));
}

TEST_F(Visibility, FocusEventsOnlyForTabStops) {
  // Drops whatever was posted while the fixture was set up.
  screen.TakePosted();
  first->SetFocus();
  second->SetFocus();
  // The control losing the focus posts its exit before the new one posts its enter.
  EXPECT_EQ(screen.TakePosted(), (Strings{"control.label.enter>5", "control.label.exit>5", "control.label.enter>5"}));
  std::string source;
  // Entry 1 is the exit event. Its source name says which label was left, and its source handle is
  // the screen's, not one of the control's own.
  OleCheck(screen.last[1]->get_SourceName(&source));
  EXPECT_EQ(source, "first");
  int32_t handle = 0;
  OleCheck(screen.last[1]->get_SourceHandle(&handle));
  EXPECT_EQ(handle, int32_t(kScreenHandle));
  // Without a tab stop the first control still takes the focus away from the second: the second's
  // exit is posted, but no enter follows.
  first->SetTabStop(false);
  first->SetFocus();
  EXPECT_EQ(screen.TakePosted(), Strings{"control.label.exit>5"});
}

TEST_F(Visibility, TheControlInterface) {
  ComPtr<ISolvanControl> intf(first->Intf());
  std::string name;
  EXPECT_EQ(intf->get_Name(&name), S_OK);
  EXPECT_EQ(name, "first");
  first->SetTabStop(false);
  // Preset to the opposite of the expected answer, so a getter that writes nothing is noticed.
  VARIANT_BOOL flag = VARIANT_TRUE;
  EXPECT_EQ(intf->get_CanFocus(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  // Asking a control without a tab stop to take the focus is no error: the call answers S_OK and
  // the focus does not come.
  EXPECT_EQ(intf->SetFocus(), S_OK);
  EXPECT_EQ(intf->get_Focused(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  ComPtr<ISolvanControl> second_intf(second->Intf());
  EXPECT_EQ(second_intf->SetFocus(), S_OK);
  EXPECT_TRUE(second->Focused());
  EXPECT_EQ(intf->put_Visible(VARIANT_FALSE), S_OK);
  EXPECT_FALSE(first->Visible());
  // No screen object is available in this set-up; the getter reports success and hands out null,
  // so callers have to test the pointer.
  ComPtr<ISolvanScreen> owner_screen;
  EXPECT_EQ(intf->get_Screen(owner_screen.put()), S_OK);
  EXPECT_EQ(owner_screen.get(), nullptr);
  EXPECT_TRUE(intf.As<ISolvanControl>());
}

// The interface can outlive its control. After the delete the test goes through the interface
// alone, since the fixture's pointer dangles; every call must fail with an error code and the name
// must come back empty rather than stale.
TEST_F(Visibility, AHeldInterfaceOfAFreedControlAnswersAnError) {
  ComPtr<ISolvanControl> intf(first->Intf());
  delete first;
  std::string name = "stale";
  VARIANT_BOOL flag = VARIANT_TRUE;
  EXPECT_TRUE(FAILED(intf->get_Name(&name)));
  EXPECT_EQ(name, "");
  EXPECT_TRUE(FAILED(intf->put_Visible(VARIANT_FALSE)));
  EXPECT_TRUE(FAILED(intf->get_Focused(&flag)));
  EXPECT_TRUE(FAILED(intf->SetFocus()));
}

TEST_F(Visibility, TextsExpandAgainstPrivateDataFirst) {
  screen.data->SetValue("who", Variant("screen"));
  EXPECT_EQ(first->ExpandText("[{who}]"), "[screen]");
  // Replaces Refresh by a counter, so that a change of private data can be seen to reach the
  // control.
  struct TRefreshing : TBaseControl {
    using TBaseControl::TBaseControl;
    void Refresh() override { ++refreshes; }
    int refreshes = 0;
  };
  auto* own = screen.Add<TRefreshing>(nullptr, {}, Props({{"private_data", "true"}, {"translate", "true"}}));
  ASSERT_NE(own->GetPrivateDataItem(), nullptr);
  EXPECT_TRUE(own->Translate);
  // Writing to the private item refreshes the control once, without any call to the control
  // itself.
  OleCheck(own->GetPrivateDataItem()->put_Values(Variant("who"), Variant("mine")));
  EXPECT_EQ(own->refreshes, 1);
  // Both items hold "who"; the private "mine" hides the screen's "screen" for this control.
  EXPECT_EQ(own->ExpandText("[{who}]"), "[mine]");
  // A control made without "private_data" has no item of its own, and its screen data is the very
  // object the screen holds, not a copy.
  EXPECT_EQ(first->GetPrivateDataItem(), nullptr);
  EXPECT_EQ(first->GetScreenData().get(), static_cast<ISolvanItem*>(screen.data.get()));
}

namespace {

// Counts its own paints.
class TCountedPaintControl : public TBaseControl {
 public:
  using TBaseControl::TBaseControl;
  // Counts before the base routine runs, so a paint is recorded even where that routine draws
  // nothing.
  void PaintControl(const Rect& clip) override {
    ++Paints;
    TBaseControl::PaintControl(clip);
  }
  bool PaintsOnlyPixels() const override { return OnlyPixels; }
  int Paints = 0;
  bool OnlyPixels = true;
};

// A control whose paint routine repaints the whole clip.
class TWholeClipControl : public TBaseControl {
 public:
  using TBaseControl::TBaseControl;
  bool PaintsWholeClip() const override { return Whole; }
  bool Whole = true;
};

}  // namespace

// A parent is left unpainted only where a child sets every pixel: a picture,
// a colour or an opaque owner behind it, a shared buffer, and a child whose
// routine repaints the whole clip; a parent whose paint does more runs anyway.
TEST(CoveredPainting, AParentUnderAChildThatRepaintsEverythingIsNotPainted) {
  TPictureFile picture(40, 30);
  struct Case {
    const char* what;
    bool buffered, opaque, picture;
    // 0 stands for no background colour.
    uint32_t colour;
    bool whole, only_pixels;
    // The expected result: whether the parent's paint routine runs during the repaint.
    bool parent_painted;
  } cases[] = {
      {"picture", true, false, true, 0, true, true, false},
      {"colour", true, false, false, 0xFF102030u, true, true, false},
      {"opaque", true, true, false, 0, true, true, false},
      {"transparent", true, false, false, 0, true, true, true},
      {"no buffer", false, true, false, 0, true, true, true},
      {"partial routine", true, true, false, 0, false, true, true},
      {"parent paint with effects", true, true, false, 0, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTestScreen screen;
    auto* root = screen.Add<TCountedPaintControl>(nullptr, {0, 0, 40, 30});
    root->SetBuffered(c.buffered);
    root->SetOpaque(c.opaque);
    if (c.picture) root->SetBackgroundImage(picture.Path());
    root->SetBackgroundColor(c.colour);
    root->OnlyPixels = c.only_pixels;
    // Has the same rectangle as the root, so no pixel of the parent is left uncovered.
    auto* child = screen.Add<TWholeClipControl>(root, {0, 0, 40, 30});
    child->Whole = c.whole;
    screen.form.PaintPending();
    // The first paint is completed and its count thrown away; what is judged is the repaint asked
    // for next.
    root->Paints = 0;
    root->Invalidate();
    screen.form.PaintPending();
    EXPECT_EQ(root->Paints > 0, c.parent_painted);
    if (c.picture) {
      // The parent's picture must show although its own routine was skipped, which means the
      // child's paint brought the background along.
      EXPECT_EQ(FormPixel(screen.form, 5, 7), root->BackgroundBitmap()->GetPixel(5, 7));
    }
    if (c.colour != 0) {
      EXPECT_EQ(FormPixel(screen.form, 5, 7), c.colour);
    }
  }
}

// A screen lays itself out several times while it is built, and a buffer
// that covers the whole window is never drawn into (the paint draws on the
// window's pixels): a buffer's memory is made when something first draws
// into it, so the memory made ready for the first screen is left to the
// window.
TEST(Buffer, ABufferTakesMemoryOnlyOnceDrawnInto) {
  // Sizes no other test reserves, one for each case: a freed buffer may be
  // used again for the next one of its size.
  constexpr int kWidth = 1000;
  const struct {
    const char* what;
    int height, window_width;
    // Whether painting goes into the buffer. With a window 10 pixels wider the buffer covers just
    // a part of it; at equal width it covers it all.
    bool painted_into;
  } cases[] = {{"smaller than the window", 700, kWidth + 10, true}, {"covering the window", 690, kWidth, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int kHeight = c.height;
    TTestScreen screen({0, 0, c.window_width, kHeight});
    auto* root = screen.Add<TBaseControl>(nullptr, {0, 0, kWidth, kHeight});
    root->SetOpaque(true);
    // Counts are compared with this starting value, since stores reserved earlier may still be
    // held.
    const int held = gfx::ReservedPixelStores();
    // Two stores of exactly the buffer's size, 4 bytes a pixel: 1000 * 700 * 4 = 2800000 bytes in
    // the first case. A buffer that takes memory uses one of them, which makes the moment visible
    // in the count.
    gfx::ReservePixelMemory(size_t(kWidth) * kHeight * 4, 2);
    ASSERT_EQ(gfx::ReservedPixelStores(), held + 2);
    root->SetBuffered(true);
    // Setting the bounds and the buffering again repeats what layouts do while a screen is built;
    // none of it may use up a store.
    root->SetBounds({0, 0, kWidth, kHeight});
    root->SetBuffered(true);
    EXPECT_EQ(gfx::ReservedPixelStores(), held + 2) << "laying out draws nothing";
    screen.form.PaintPending();
    EXPECT_EQ(FormPixel(screen.form, 10, 10), 0xFF000000u) << "the opaque control shows";
    // The first case drew into its buffer and used one store; the second drew on the window and
    // left both.
    EXPECT_EQ(gfx::ReservedPixelStores(), held + (c.painted_into ? 1 : 2));
  }
}

namespace {

// Fills its whole client area after dropping the clip BeginPaint set.
class TClipWideningControl : public TBaseControl {
 public:
  using TBaseControl::TBaseControl;
  void PaintControl(const Rect& clip) override {
    std::unique_ptr<gfx::Graphics> g = BeginPaint(clip, true);
    // Null means there is nothing to draw or no buffer to draw into.
    if (!g) return;
    // From here on the fill reaches the whole client area. FlushPaint still gets the original
    // clip, and the graphics object passes to it with the move.
    g->ResetClip();
    g->FillRectangle(gfx::SolidBrush(0xFFFF0000u), GetClientGPRect());
    FlushPaint(std::move(g), clip);
  }
};

}  // namespace

// A repaint changes only its rectangle, whatever clip a control sets, both
// where the paint draws on the window's pixels and where it goes through the
// buffer.
TEST(Buffer, ARepaintChangesOnlyItsRectangleWhateverClipAControlSets) {
  // At 300 the buffer covers the whole window and the paint uses the window's pixels; at 320 it
  // does not and the paint goes through the buffer.
  for (const int window_width : {300, 320}) {
    SCOPED_TRACE(window_width);
    TTestScreen screen({0, 0, window_width, 200});
    auto* root = screen.Add<TBaseControl>(nullptr, {0, 0, 300, 200});
    root->SetBuffered(true);
    root->SetBackgroundColor(0xFF0000FFu);
    auto* child = screen.Add<TClipWideningControl>(root, {50, 40, 200, 120});
    screen.form.PaintPending();
    FillForm(screen.form, 0xFFFF00FFu);
    // In form coordinates the rectangle is x 60 to 89 and y 50 to 69, the child lying at 50, 40.
    child->InvalidateRect({10, 10, 30, 20});
    ASSERT_TRUE(screen.form.PaintPending());
    EXPECT_EQ(FormPixel(screen.form, 70, 60), 0xFFFF0000u) << "inside the repaint";
    // One pixel beyond each of the four edges, then a point inside the child but outside the
    // repaint, then one outside the child.
    for (const ui::Point p : {ui::Point{59, 60}, ui::Point{90, 60}, ui::Point{70, 49}, ui::Point{70, 70},
                              ui::Point{150, 100}, ui::Point{5, 5}})
      EXPECT_EQ(FormPixel(screen.form, p.x, p.y), 0xFFFF00FFu) << p.x << "," << p.y;
  }
}

// A background naming no picture clears what lies under a repaint, as the
// empty picture did, without a bitmap the size of the control.
TEST(Buffer, ABackgroundNamingNoPictureClearsWithoutAPictureOfItsSize) {
  TTestScreen screen({0, 0, 300, 200});
  auto* root = screen.Add<TBaseControl>(nullptr, {0, 0, 300, 200});
  root->SetBuffered(true);
  root->SetBackgroundImage("no-such-picture");
  screen.form.PaintPending();
  FillForm(screen.form, 0xFFFF00FFu);
  root->InvalidateRect({10, 10, 50, 40});
  ASSERT_TRUE(screen.form.PaintPending());
  // Cleared means all four components are 0, transparent and not opaque black.
  EXPECT_EQ(FormPixel(screen.form, 20, 20), 0u);
  EXPECT_EQ(FormPixel(screen.form, 100, 100), 0xFFFF00FFu) << "outside the repaint";
  // A bitmap still exists, so callers need no special case for null, but it is at most one pixel
  // wide.
  ASSERT_NE(root->BackgroundBitmap(), nullptr);
  EXPECT_LE(root->BackgroundBitmap()->Width(), 1);
}

