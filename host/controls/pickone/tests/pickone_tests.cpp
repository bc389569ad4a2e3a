// The pick-one: one full-height row between two arrows, left and right
// stepping with the edge modes, up and down never moving, and the wheel.
#include <gtest/gtest.h>

#include "host/controls/pickone/pickone_control.h"
#include "host/screens/controls/item_values.h"
#include "platform/ui/clock.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

using namespace ctltest;
using Strings = std::vector<std::string>;

namespace {

// The same red as the scroll_color that Make writes into the mode, so an arrow can be told by its
// pixel.
constexpr uint32_t kArrow = 0xFFFF0000;

class PickOneTest : public ControlsTest {
 protected:
  // The screen starts at (0, 0) and is as large as the control, so pixel positions are also
  // positions inside the pick-one.
  PickOneTest() : theme(""), screen(theme.stack.get(), {0, 0, 200, 40}) {}

  // A pick-one of n items whose one mode has the attributes given.
  TPickOneControl* Make(int n, const std::string& mode_attributes = "", bool focus = true,
                        const char* arrows_always = "false") {
    auto* p = AddThemed<TPickOneControl>(screen, theme.stack.get(), screen.root, {0, 0, 200, 40},
                                         Props({{"name", "pick"}, {"arrows_always", arrows_always}}));
    TXml doc("<pickone><mode scroll_color=\"(a=255,r=255,g=0,b=0)\" " + mode_attributes + "/></pickone>");
    // The mode is loaded before the items are added, and the layout is worked out once both are in
    // place.
    p->LoadChildNodes(doc.Root());
    for (int i = 0; i < n; ++i) {
      ComPtr<TGridItem> item = p->NewItem();
      item->SetValue("caption", Variant(std::to_string(i)));
      p->AddItem(item);
    }
    p->UpdateLayout();
    if (focus) {
      EXPECT_TRUE(p->SetFocus());
    } else {
      // The focus is parked on a control of one pixel, which has to be a tab stop first, so that
      // the pick-one is tested without it.
      TBaseControl* other = screen.AddControl<TBaseControl>({0, 0, 1, 1});
      other->SetTabStop(true);
      EXPECT_TRUE(other->SetFocus());
    }
    p->SelectIndex(0);
    // Drops the messages of the setup, so OutOfBounds sees only what the test provokes.
    screen.TakePosted();
    return p;
  }
  bool Command(TPickOneControl* p, const char* command) {
    return p->HandleMessage(nullptr, ctltest::Command(command).get());
  }
  // Which arrows show: "L", "R", "LR" or "".
  std::string Arrows() {
    std::string out;
    // The bands cover x from 0 to 39 and from 160 to 199. Both points lie at mid-height in the
    // inner half of their band, where the triangles are broad.
    if (screen.Pixel(30, 20) == kArrow) out += "L";
    if (screen.Pixel(170, 20) == kArrow) out += "R";
    return out;
  }
  // The out-of-bounds directions reported since the last call.
  Strings OutOfBounds() {
    Strings out;
    const Strings posted = screen.TakePosted();
    for (size_t i = 0; i < posted.size(); ++i)
      if (posted[i].rfind("control.pickone.out-of-bounds>", 0) == 0)
        out.push_back(Text(screen.last[i].get(), "direction"));
    return out;
  }

  solvan::ui::ManualClock clock;
  // Takes clock, so it must be declared after it; it is also destroyed before it.
  solvan::ui::ScopedClock scoped_clock{clock};
  TTheme theme;
  TThemedScreen screen;
};

}  // namespace

TEST_F(PickOneTest, ArrowsShowWhereAStepCanGo) {
  auto* p = Make(3);
  // The one row is 40 high and the column wider, so the height decides.
  EXPECT_EQ(p->ArrowSize(), 40);
  EXPECT_EQ(Arrows(), "R");
  EXPECT_EQ(screen.Pixel(100, 20), kRootColor);  // the cell between them
  Command(p, "RIGHT");
  EXPECT_EQ(Arrows(), "LR");
  Command(p, "RIGHT");
  EXPECT_EQ(p->SelectedIndex(), 2);
  EXPECT_EQ(p->TopRow(), 2);
  EXPECT_EQ(Arrows(), "L");
  screen.TakePosted();
  Command(p, "RIGHT");
  EXPECT_EQ(p->SelectedIndex(), 2);
  // Without an edge mode the step past the last item leaves the selection and reports its
  // direction.
  EXPECT_EQ(OutOfBounds(), Strings{"right"});
}

TEST_F(PickOneTest, WrappingEdgesShowTheirArrowsEverywhere) {
  auto* p = Make(3, "oob_right=\"wrap\"");
  // Only the right edge wraps, so at the first item the left arrow stays hidden and a step left is
  // reported.
  EXPECT_EQ(Arrows(), "R");
  Command(p, "LEFT");
  EXPECT_EQ(OutOfBounds(), Strings{"left"});
  Command(p, "RIGHT");
  Command(p, "RIGHT");
  EXPECT_EQ(Arrows(), "LR");
  Command(p, "RIGHT");
  // From index 2 the step right goes round to 0, and a wrap is not reported as out of bounds.
  EXPECT_EQ(p->SelectedIndex(), 0);
  EXPECT_TRUE(OutOfBounds().empty());
  // The next pick-one takes the same place, so the old one must be gone before pixels are read
  // again.
  delete p;
  auto* both = Make(3, "oob_right=\"wrap\" oob_left=\"wrap\"");
  EXPECT_EQ(Arrows(), "LR");
  Command(both, "LEFT");
  EXPECT_EQ(both->SelectedIndex(), 2);
}

TEST_F(PickOneTest, NoArrowsForOneItemOrWithoutTheFocus) {
  // One item leaves nowhere to step. "always" replaces only the focus: at the first item the left
  // arrow stays hidden, hence "R" and not "LR".
  const struct {
    int items;
    bool focus;
    const char* always;
    const char* arrows;
  } cases[] = {{1, true, "false", ""}, {3, false, "false", ""}, {3, false, "true", "R"}, {2, true, "false", "R"}};
  for (const auto& c : cases) {
    auto* p = Make(c.items, "", c.focus, c.always);
    EXPECT_EQ(Arrows(), c.arrows) << c.items << " items, focus " << c.focus << ", always " << c.always;
    delete p;
  }
  auto* p = Make(3, "", false);
  EXPECT_EQ(Arrows(), "");
  // Taking the focus alone must repaint the bands; the selection does not change here.
  ASSERT_TRUE(p->SetFocus());
  EXPECT_EQ(Arrows(), "R");
}

TEST_F(PickOneTest, OneRowFillsTheHeightWhateverTheRowSize) {
  // Both values are overwritten in ApplyProperties before the grid reads them.
  auto* p = Make(3, "row_size=\"0.5\" row_space=\"7\"");
  EXPECT_EQ(p->Layout().RowHeight, 40);
  EXPECT_EQ(p->Layout().RowsPerPage, 1);
  EXPECT_EQ(p->Display().RowSpace, 0);
  const ui::Rect cell = p->GetCellRect(0, 0);
  EXPECT_EQ(cell.x, 40);
  // 200 less two arrows of 40.
  EXPECT_EQ(cell.width, 120);
}

TEST_F(PickOneTest, UpAndDownNeverMoveTheSelection) {
  // "select" has no case of its own in Navigate and is reported like a plain edge. "smart-wrap"
  // looks for a control below and, finding none, has no cell to wrap to.
  auto* p = Make(3, "oob_up=\"select\" oob_down=\"smart-wrap\"");
  Command(p, "RIGHT");
  screen.TakePosted();
  Command(p, "UP");
  EXPECT_EQ(OutOfBounds(), Strings{"up"});
  Command(p, "DOWN");  // no control below: nothing happens
  EXPECT_TRUE(screen.TakePosted().empty());
  EXPECT_EQ(p->SelectedIndex(), 1);
}

TEST_F(PickOneTest, TheWheelStepsOneItemPerMessage) {
  auto* p = Make(5);
  // Three notches of 120 in one message still move a single item.
  screen.form.SendWheel({100, 20}, -360);  // towards the user
  EXPECT_EQ(p->SelectedIndex(), 1);
  screen.form.SendWheel({100, 20}, 120);
  EXPECT_EQ(p->SelectedIndex(), 0);
}
