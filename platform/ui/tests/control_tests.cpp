/*
 * Checks how controls behave inside a form: ownership, parents, alignment, focus, painting and the
 * colour key. The fixture supplies a form, probes that write their events to a shared log and keep
 * the areas they painted, and a way to run the message loop once. Painting is deferred, so a test
 * marks an area, runs a turn and then reads the probes, the form's paint count or its pixels. Most
 * tests discard the log or the paints of their setup first, so that the expected values hold only
 * what the tested step caused.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/tests/probe.h"

namespace ui = solvan::ui;
using ui::Rect;
using ui::testing::Probe;

namespace {

class ControlTree : public ::testing::Test {
 protected:
  ControlTree() { form.SetBounds({0, 0, 200, 100}); }
  // A child of parent, owned by the form.
  Probe* Add(const std::string& name, ui::Control* parent, Rect bounds, bool tab_stop = false) {
    // The form deletes the probe, so the returned pointer is only borrowed. Owner and parent are
    // separate: a probe nested in another one still belongs to the form, which is why the form can
    // find it by name.
    auto* p = new Probe(&form, name, &log);
    p->SetBounds(bounds);
    p->SetTabStop(tab_stop);
    p->SetParent(parent);
    return p;
  }
  void Turn() { ui::ProcessMessages(); }
  // Must stay declared before form: members are destroyed in reverse order, so the form and the
  // probes it owns, which hold a pointer to log, go first.
  std::vector<std::string> log;
  ui::Form form;
};

}  // namespace

TEST_F(ControlTree, OwnerFindsByNameAndDeletesItsComponents) {
  auto owner = std::make_unique<Probe>(nullptr, "owner");
  std::vector<std::string> gone;
  struct Noting : ui::Control {
    Noting(ui::Control* o, std::vector<std::string>& g, std::string n) : ui::Control(o), gone(g) { SetName(n); }
    // The name can still be read here because the base class is destroyed only after this body.
    ~Noting() override { gone.push_back(Name()); }
    std::vector<std::string>& gone;
  };
  auto* a = new Noting(owner.get(), gone, "Alpha");
  new Noting(owner.get(), gone, "beta");
  auto* again = new Noting(owner.get(), gone, "ALPHA");
  EXPECT_EQ(owner->FindComponent("alpha"), a);  // the first in insertion order
  EXPECT_EQ(owner->FindComponent("BETA")->Name(), "beta");
  EXPECT_EQ(owner->FindComponent("gamma"), nullptr);
  delete again;  // leaves the owner's list
  ASSERT_EQ(owner->Components().size(), 2u);
  owner.reset();
  // ALPHA comes first because it was deleted by hand; the owner then deletes the remaining two,
  // last inserted first.
  EXPECT_EQ(gone, (std::vector<std::string>{"ALPHA", "beta", "Alpha"}));
}

TEST_F(ControlTree, DestroyingAParentUnlinksChildrenItDoesNotOwn) {
  auto parent = std::make_unique<Probe>(nullptr, "parent");
  // On the stack and without an owner, so the parent's end must only unlink it; deleting it would
  // free a stack object.
  Probe child(nullptr, "child");
  parent->SetParent(&form);
  child.SetParent(parent.get());
  child.SetTabStop(true);
  // A control can take the focus only while its form is shown, so this comes before SetFocus.
  form.Show();
  ASSERT_TRUE(child.SetFocus());
  parent.reset();
  EXPECT_EQ(child.Parent(), nullptr);
  EXPECT_EQ(form.ActiveControl(), nullptr);  // the focus left with the tree
  // Without a parent it still works: no form, no focus, no paint.
  EXPECT_EQ(child.GetForm(), nullptr);
  EXPECT_FALSE(child.CanFocus());
  EXPECT_FALSE(child.SetFocus());
  child.Invalidate();
  child.SetBounds({1, 2, 3, 4});
  EXPECT_FALSE(child.Showing());
}

TEST_F(ControlTree, PlacingAControlInsideItselfFails) {
  Probe* a = Add("a", &form, {0, 0, 50, 50});
  Probe* b = Add("b", a, {0, 0, 10, 10});
  // b already lies inside a, so this would close a loop in the tree. The refusal must leave the
  // old parent in place.
  EXPECT_THROW(a->SetParent(b), std::invalid_argument);
  EXPECT_EQ(a->Parent(), &form);
}

TEST_F(ControlTree, AlignToFillFollowsTheParentsSize) {
  Probe* panel = Add("panel", &form, {10, 10, 50, 50});
  Probe* fill = Add("fill", panel, {0, 0, 1, 1});
  fill->SetAlign(ui::Align::Client);
  EXPECT_EQ(fill->Bounds(), (Rect{0, 0, 50, 50}));
  log.clear();
  panel->SetBounds({10, 10, 80, 40});
  EXPECT_EQ(fill->Bounds(), (Rect{0, 0, 80, 40}));
  // The child is realigned before the parent reports its own resize, so a parent's resize handler
  // finds its children already placed.
  EXPECT_EQ(log, (std::vector<std::string>{"fill resize 80x40", "panel resize 80x40"}));
  // The offsets add up along the parents: 1 in fill, plus 0 for fill in panel, plus 10 for panel
  // in the form, gives 11.
  EXPECT_EQ(fill->ClientToForm({1, 1}), (ui::Point{11, 11}));
  EXPECT_EQ(fill->FormToClient({11, 11}), (ui::Point{1, 1}));
}

// Controls are made in the order given; the tab order is depth-first.
TEST_F(ControlTree, FocusMovesThroughTabStopsInDepthFirstOrderWithWrapAround) {
  struct Case {
    const char* focused;  // "" for nothing
    bool forward;
    const char* expect;   // "" for nothing
  };
  // a (tab stop) holds a1 (tab stop) and a2 (none); b has no tab stop; c is a tab stop.
  const Case cases[] = {
      {"", true, "a"},   {"a", true, "a1"}, {"a1", true, "c"}, {"c", true, "a"},
      {"", false, "c"},  {"c", false, "a1"}, {"a", false, "c"},
  };
  Probe* a = Add("a", &form, {0, 0, 50, 50}, true);
  Add("a1", a, {0, 0, 10, 10}, true);
  Add("a2", a, {10, 0, 10, 10}, false);
  Add("b", &form, {50, 0, 50, 50}, false);
  Add("c", &form, {100, 0, 50, 50}, true);
  form.Show();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focused) + (c.forward ? " next" : " previous"));
    // With nothing focused the search starts at an end of the order: forward gives a, the first
    // tab stop, and backward gives c, the last.
    form.SetActiveControl(*c.focused ? form.FindComponent(c.focused) : nullptr);
    EXPECT_TRUE(form.FocusNext(c.forward));
    ASSERT_NE(form.ActiveControl(), nullptr);
    EXPECT_EQ(form.ActiveControl()->Name(), c.expect);
  }
}

TEST_F(ControlTree, FocusSkipsWhatCannotTakeItAndFindsNothingWithoutTabStops) {
  Probe* a = Add("a", &form, {0, 0, 50, 50}, true);
  Probe* b = Add("b", &form, {50, 0, 50, 50}, true);
  Probe* c = Add("c", &form, {100, 0, 50, 50}, true);
  EXPECT_FALSE(a->CanFocus());  // the form is not shown
  form.Show();
  // Disabling and hiding each take a control out of the tab order, which leaves a as the only
  // stop.
  b->SetEnabled(false);
  c->SetVisible(false);
  a->SetFocus();
  EXPECT_TRUE(form.FocusNext());
  EXPECT_EQ(form.ActiveControl(), a);  // alone: wraps onto itself
  a->SetTabStop(false);
  form.SetActiveControl(nullptr);
  EXPECT_FALSE(form.FocusNext());
  EXPECT_EQ(form.ActiveControl(), nullptr);
  // A tab stop off does not keep a control from taking the focus directly.
  EXPECT_TRUE(a->SetFocus());
  EXPECT_FALSE(c->SetFocus());
  EXPECT_EQ(form.ActiveControl(), a);
}

TEST_F(ControlTree, FocusChangesTellBothSidesAndHidingTheFocusedControlClearsIt) {
  Probe* a = Add("a", &form, {0, 0, 50, 50}, true);
  Probe* b = Add("b", &form, {50, 0, 50, 50}, true);
  form.Show();
  log.clear();
  a->SetFocus();
  b->SetFocus();
  EXPECT_TRUE(b->Focused());
  EXPECT_FALSE(a->Focused());
  // The control losing the focus hears of it before the one gaining it.
  EXPECT_EQ(log, (std::vector<std::string>{"a enter", "a exit", "b enter"}));
  log.clear();
  b->Hide();
  EXPECT_EQ(form.ActiveControl(), nullptr);
  // No enter follows: hiding leaves the form without a focused control, although a could still
  // take the focus.
  EXPECT_EQ(log, (std::vector<std::string>{"b exit"}));
  ui::Form other;
  // Declared after its owner, so it is destroyed first and leaves the owner's list before other
  // would delete it.
  Probe stranger(&other, "stranger");
  EXPECT_FALSE(form.SetActiveControl(&stranger));
}

TEST_F(ControlTree, InvalidationsOfOneTurnGiveOnePaintClippedToTheMarkedArea) {
  form.Show();
  Probe* a = Add("a", &form, {0, 0, 100, 100});
  Probe* b = Add("b", &form, {100, 0, 100, 100});
  // Runs the first paints now, so that the count taken next is a settled baseline.
  Turn();
  const int before = form.PaintCount();
  a->paints.clear();
  b->paints.clear();
  for (int i = 0; i < 100; ++i) a->InvalidateRect({i % 10, i % 10, 5, 5});
  Turn();
  EXPECT_EQ(form.PaintCount(), before + 1);
  ASSERT_EQ(a->paints.size(), 1u);
  // The offsets run from 0 to 9 and each mark is 5 wide, so their union ends at 9 + 5 = 14 both
  // ways.
  EXPECT_EQ(a->paints[0], (Rect{0, 0, 14, 14}));
  EXPECT_TRUE(b->paints.empty());  // outside the marked area
  // Marks outside the control are cut to it; a hidden control marks nothing.
  a->InvalidateRect({90, 90, 50, 50});
  Turn();
  EXPECT_EQ(a->paints.back(), (Rect{90, 90, 10, 10}));
  // Uncut, the mark would run to x = 140 and reach b, which starts at x = 100.
  EXPECT_TRUE(b->paints.empty());
  b->Hide();
  // Hiding b may itself cause a paint; this turn gets it out of the way before the count is taken.
  Turn();
  const int hidden = form.PaintCount();
  b->Invalidate();
  Turn();
  EXPECT_EQ(form.PaintCount(), hidden);
}

TEST_F(ControlTree, LaterChildrenPaintOverEarlierOnesAndChildrenStayInsideTheirParent) {
  form.SetColor(0xFF000000);
  Probe* red = new Probe(&form, "red", nullptr, 0xFF0000);
  red->SetBounds({0, 0, 100, 100});
  red->SetParent(&form);
  Probe* green = new Probe(&form, "green", nullptr, 0x00FF00);
  green->SetBounds({50, 50, 100, 50});  // reaches outside red
  green->SetParent(red);
  Probe* blue = new Probe(&form, "blue", nullptr, 0x0000FF);
  blue->SetBounds({90, 0, 20, 20});
  blue->SetParent(&form);
  form.Show();
  Turn();
  cairo_surface_t* s = form.Surface();
  auto pixel = [&](int x, int y) {
    // Rows are a stride apart, which may be more than 4 bytes times the width. The mask drops the
    // top byte, so only the colour is compared.
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return *reinterpret_cast<const uint32_t*>(row + 4 * x) & 0xFFFFFF;
  };
  EXPECT_EQ(pixel(10, 10), 0xFF0000u);
  EXPECT_EQ(pixel(60, 60), 0x00FF00u);
  // Green starts at x = 50 inside red and is 100 wide, so uncut it would reach x = 150 and cover
  // this pixel.
  EXPECT_EQ(pixel(120, 60), 0u);  // green is cut at red's edge
  // Blue spans x = 90 to 110 and red ends at 100, so both cover x = 95 and the later sibling wins.
  EXPECT_EQ(pixel(95, 5), 0x0000FFu);
  EXPECT_EQ(pixel(150, 90), 0u);
}

// Headless the layer composes the form itself: the key's pixels become
// transparent, every other colour stays; a handle no form has is refused.
TEST_F(ControlTree, AColourKeyClearsItsPixelsOnTheFormOfTheHandle) {
  form.SetColor(0xFF000000);
  Probe* text = new Probe(&form, "text", nullptr, 0xF0F0F0);
  text->SetBounds({20, 20, 40, 20});
  text->SetParent(&form);
  ui::Form other;
  EXPECT_NE(form.WindowHandle(), 0u);
  EXPECT_NE(form.WindowHandle(), other.WindowHandle());
  EXPECT_EQ(ui::FormOfHandle(form.WindowHandle()), &form);
  EXPECT_FALSE(ui::SetLayeredColorKey(0x000000, 0));
  ASSERT_TRUE(ui::SetLayeredColorKey(0x000000, form.WindowHandle()));
  form.Show();
  Turn();
  cairo_surface_t* s = form.Surface();
  auto pixel = [&](int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    // The top byte is kept here, because a cleared pixel differs from opaque black only in its
    // alpha.
    return *reinterpret_cast<const uint32_t*>(row + 4 * x);
  };
  EXPECT_EQ(pixel(5, 5), 0u);
  EXPECT_EQ(pixel(30, 30), 0xFFF0F0F0u);
  // The key belongs to the one form whose handle was given.
  EXPECT_EQ(other.ColorKey(), std::nullopt);
}

TEST_F(ControlTree, AParentCoveredByAChildThatPaintsOverIsNotPainted) {
  form.Show();
  Probe* parent = Add("parent", &form, {0, 0, 200, 100});
  Probe* child = Add("child", parent, {0, 0, 120, 100});
  child->paints_over = true;
  Probe* hidden = Add("hidden", parent, {0, 0, 200, 100});
  hidden->paints_over = true;
  // It would cover the whole parent, so if hidden children counted, the third case would find the
  // parent unpainted.
  hidden->Hide();
  Turn();
  struct Case {
    Rect area;  // marked on the parent
    bool child_paints_over;
    bool parent_painted;
  } cases[] = {
      {{10, 10, 50, 50}, true, false},   // inside the child
      {{0, 0, 120, 100}, true, false},   // exactly the child
      {{100, 10, 50, 50}, true, true},   // reaches past the child
      {{10, 10, 50, 50}, false, true},   // a child that leaves pixels to its parent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.area.x << "," << c.area.y << " " << c.area.width << "x" << c.area.height);
    child->paints_over = c.child_paints_over;
    parent->paints.clear();
    child->paints.clear();
    parent->InvalidateRect(c.area);
    Turn();
    EXPECT_EQ(!parent->paints.empty(), c.parent_painted);
    // Every marked area overlaps the child, which spans x = 0 to 120, so it paints exactly once
    // per turn.
    EXPECT_EQ(child->paints.size(), 1u);  // the child paints either way
  }
}
