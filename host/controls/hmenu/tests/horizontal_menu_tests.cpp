// The horizontal menu: presses along the strip and around its ends, the
// focus moves of up and down, paging, the cell geometry and the arrows.
#include <gtest/gtest.h>

#include "host/controls/hmenu/horizontal_menu_control.h"
#include "testing/grid_test_env.h"
#include "testing/themed_screen.h"

using namespace gridtest;

namespace {

// Builds each menu from its element xml with its items already in place, so a test only has to
// send commands and compare the selection, the strip's first index and the messages.
class HorizontalMenuTest : public GridTest {
 protected:
  // A strip named "main" loaded from the "horizontal_menu" element xml, with n items, focused.
  THorizontalMenuControl* Make(const std::string& xml, int n, ui::Rect bounds = {0, 0, 400, 50},
                               TThemedScreen* on = nullptr, TResourceStack* stack = nullptr) {
    // Without a themed screen the menu goes on the fixture's own screen and gets no parent; with
    // one it becomes a child of that screen's root.
    TTestScreen& s = on != nullptr ? *on : screen;
    TXml doc(xml);
    auto* menu = AddThemed<THorizontalMenuControl>(s, stack, on != nullptr ? on->root : nullptr, bounds,
                                                   Props({{"name", "main"}}));
    menu->SetName("main");
    menu->TypeName = "horizontal_menu";
    menu->LoadChildNodes(doc.Root());
    menu->UpdateLayout();
    AddItems(menu, n);
    menu->SetFocus();
    // Drops whatever loading, filling and focusing have sent, so that a later check sees only what
    // the test's own commands cause.
    Sent();
    return menu;
  }
  // The out-of-bounds messages sent since the last call.
  Strings OutOfBounds() {
    Strings out;
    // Other messages taken out here are lost as well, so a test that wants them must call Sent()
    // itself first.
    for (const std::string& m : Sent())
      if (m.find(".out-of-bounds@") != std::string::npos) out.push_back(m);
    return out;
  }
};

}  // namespace

// The strip has four cells and slides only when the selection would leave it. In the first case
// index 4 needs first = 4 - 3 = 1, and index 5 needs 2. Going back, 4, 3 and 2 still lie in the
// cells 2 to 5, so first stays 2 until index 1 pulls it to 1.
TEST_F(HorizontalMenuTest, PressesAlongTheStripAndAroundItsEnds) {
  struct Step {
    const char* command;
    int selected, first;
  };
  // A wrap to the left puts the last item in the last cell: 10 items give first = 10 - 4 = 6, 8
  // give 4, and 2 give -2, which leaves the first two cells empty.
  struct Case {
    const char* mode;
    int items, start;
    std::vector<Step> steps;
  } cases[] = {
      {"", 10, 0, {{"RIGHT", 1, 0}, {"RIGHT", 2, 0}, {"RIGHT", 3, 0}, {"RIGHT", 4, 1}, {"RIGHT", 5, 2}, {"LEFT", 4, 2},
                   {"LEFT", 3, 2}, {"LEFT", 2, 2}, {"LEFT", 1, 1}}},
      {"oob_right=\"wrap\"", 10, 9, {{"RIGHT", 0, 0}, {"LEFT", 0, 0}}},
      {"oob_left=\"wrap\"", 10, 0, {{"LEFT", 9, 6}, {"LEFT", 8, 6}, {"RIGHT", 9, 6}, {"RIGHT", 9, 6}}},
      // The two items in the strip's last two cells; the first item's cell starts the strip again.
      {"oob_left=\"wrap\"", 2, 0, {{"LEFT", 1, -2}, {"LEFT", 0, 0}}},
      // Right on the last item of a short list is the end at once.
      {"oob_right=\"wrap\"", 2, 0, {{"RIGHT", 1, 0}, {"RIGHT", 0, 0}}},
      {"oob_left=\"wrap\" oob_right=\"wrap\"", 8, 0, {{"LEFT", 7, 4}, {"RIGHT", 0, 0}}},
      {"", 10, 0, {{"UP", 0, 0}, {"DOWN", 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.items));
    THorizontalMenuControl* menu = Make(std::string("<horizontal_menu><mode col_count=\"4\" scroll_size=\"30\" ") +
                                            c.mode + "/></horizontal_menu>",
                                        c.items);
    // The start is reached by real presses, so the strip has slid as it would for a user: nine
    // presses end on item 9, the last of ten.
    for (int i = 0; i < c.start; ++i) Command(menu, "RIGHT");
    // The steps mean nothing from another start, so a wrong one ends the whole test.
    ASSERT_EQ(menu->SelectedIndex(), c.start);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.command);
      Command(menu, s.command);
      EXPECT_EQ(menu->SelectedIndex(), s.selected);
      EXPECT_EQ(menu->FirstVisibleIndex(), s.first);
      // The selected item's cell is in the strip.
      EXPECT_FALSE(menu->GetCellRect(menu->SelectedColumn(), menu->SelectedRow()).Empty());
    }
    // The next case puts another menu named "main" at the same place, so this one has to go first.
    delete menu;
  }
}

// An end without wrap leaves the selection where it is and sends a message with the direction and
// the selected index. Up and down send the focus to a neighbour, if there is one, and leave the
// selection alone.
TEST_F(HorizontalMenuTest, EndsWithoutWrapReportOrMoveTheFocus) {
  THorizontalMenuControl* menu = Make("<horizontal_menu><mode col_count=\"4\"/></horizontal_menu>", 10);
  Command(menu, "LEFT");
  EXPECT_EQ(OutOfBounds(), (Strings{"control.horizontal_menu.out-of-bounds@main direction=left selected=0"}));
  // "select" and "back" also only report here.
  delete menu;
  THorizontalMenuControl* other = Make("<horizontal_menu><mode col_count=\"4\" oob_left=\"select\"/></horizontal_menu>", 3);
  Command(other, "LEFT");
  EXPECT_EQ(OutOfBounds(), (Strings{"control.horizontal_menu.out-of-bounds@main direction=left selected=0"}));
  delete other;
  // Up and down only move the focus, whatever their edge modes say.
  TBaseControl* above = Other("above", {0, 10, 50, 20});
  // The menu starts at y = 100, below the other control, and has nothing beneath it. Down
  // therefore finds no target and the focus stays, while up reaches the other control.
  THorizontalMenuControl* focused = Make(
      "<horizontal_menu><mode col_count=\"4\" oob_up=\"wrap\" oob_down=\"wrap\"/></horizontal_menu>", 6,
      {0, 100, 400, 50});
  // Selecting item 1 first lets the later checks tell an untouched selection from one set back to
  // 0.
  Command(focused, "RIGHT");
  Command(focused, "DOWN");
  EXPECT_TRUE(focused->Focused());
  EXPECT_EQ(focused->SelectedIndex(), 1);
  Command(focused, "UP");
  EXPECT_TRUE(above->Focused());
  EXPECT_EQ(focused->SelectedIndex(), 1);
}

// A page is one cell less than the strip, 4 - 1 = 3, so ten items are walked as 0, 3, 6, 9 and
// back. On index 6 the strip starts at 6 - 3 = 3.
TEST_F(HorizontalMenuTest, PagingAndTheWheelMoveAlongTheList) {
  THorizontalMenuControl* menu = Make("<horizontal_menu><mode col_count=\"4\"/></horizontal_menu>", 10);
  menu->PageDown();
  EXPECT_EQ(menu->SelectedIndex(), 3);
  menu->PageDown();
  EXPECT_EQ(menu->SelectedIndex(), 6);
  EXPECT_EQ(menu->FirstVisibleIndex(), 3);
  menu->PageDown();
  EXPECT_EQ(menu->SelectedIndex(), 9);
  menu->PageUp();
  EXPECT_EQ(menu->SelectedIndex(), 6);
  menu->PageUp();
  menu->PageUp();
  EXPECT_EQ(menu->SelectedIndex(), 0);
  EXPECT_EQ(menu->FirstVisibleIndex(), 0);
  // A turn of -120 is one wheel notch and moves one item to the right.
  screen.form.SendWheel({10, 10}, -120);
  EXPECT_EQ(menu->SelectedIndex(), 1);
  // Two notches the other way, with only one item left to go: the selection ends on the first
  // item.
  screen.form.SendWheel({10, 10}, 240);
  EXPECT_EQ(menu->SelectedIndex(), 0);
}

TEST_F(HorizontalMenuTest, TheStripsCellsBetweenTheArrows) {
  // 400 wide, 4 columns: arrows of 40 pixels, cells of (400 - 80 - 3 x 10) / 4 = 72.
  THorizontalMenuControl* menu = Make(
      "<horizontal_menu><mode col_count=\"4\" scroll_size=\"40\" col_space=\"10\"/></horizontal_menu>", 10);
  EXPECT_EQ(menu->GetHeaderRect(), (ui::Rect{0, 0, 40, 50}));
  EXPECT_EQ(menu->GetFooterRect(), (ui::Rect{360, 0, 40, 50}));
  EXPECT_EQ(menu->GetCellRect(0, 0), (ui::Rect{40, 0, 72, 50}));
  // The last cell starts at 40 + 3 x (72 + 10) = 286.
  EXPECT_EQ(menu->GetCellRect(3, 0), (ui::Rect{286, 0, 72, 50}));
  // Column 0 of row 1 is list position 4, one past the four the strip shows, so it has no cell.
  EXPECT_EQ(menu->GetCellRect(0, 1), ui::Rect{});
  // Five presses select position 5 and slide the strip to 2 through 5. Column 1 of row 1 is that
  // position 5, now in the last cell at 286, while position 0 has left the strip.
  for (int i = 0; i < 5; ++i) Command(menu, "RIGHT");
  EXPECT_EQ(menu->GetCellRect(1, 1), (ui::Rect{286, 0, 72, 50}));
  EXPECT_EQ(menu->GetCellRect(0, 0), ui::Rect{});
  // Without "scroll_size" there are no arrow areas and the cells share the width.
  THorizontalMenuControl* bare = Make("<horizontal_menu><mode col_count=\"4\"/></horizontal_menu>", 10);
  EXPECT_TRUE(bare->GetHeaderRect().Empty());
  EXPECT_TRUE(bare->GetFooterRect().Empty());
  // With neither arrows nor spacing a cell is 400 / 4 = 100 wide, and the fourth starts at 300.
  EXPECT_EQ(bare->GetCellRect(3, 0), (ui::Rect{300, 0, 100, 50}));
  EXPECT_FALSE(bare->LeftArrowVisible());
  EXPECT_FALSE(bare->RightArrowVisible());
}

TEST_F(HorizontalMenuTest, TheLeftArrowShowsOnlyWhenThereIsSomethingToTheLeft) {
  TPictureFile arrow(4, 4, 0xFF00FF00);
  TTheme theme("");
  TThemedScreen themed(theme.stack.get(), {0, 0, 400, 50});
  for (const char* oob : {"", "oob_left=\"wrap\""}) {
    SCOPED_TRACE(oob);
    // Only the wrapping mode has a non-empty text, so the text itself tells which result to
    // expect.
    const bool wraps = *oob != 0;
    THorizontalMenuControl* menu =
        Make(std::string("<horizontal_menu><mode col_count=\"4\" scroll_size=\"30\" scroll_up_image=\"") +
                 arrow.Path() + "\" scroll_down_image=\"" + arrow.Path() + "\" " + oob + "/></horizontal_menu>",
             10, {0, 0, 400, 50}, &themed, theme.stack.get());
    EXPECT_EQ(menu->LeftArrowVisible(), wraps);
    // The areas are 30 wide, so x = 15 and x = 385 are the middles of the left and the right one.
    // The first item is selected here, and only a wrap gives the left arrow somewhere to go.
    EXPECT_EQ(themed.Pixel(15, 25) == 0xFF00FF00, wraps);
    EXPECT_EQ(themed.Pixel(385, 25), 0xFF00FF00u);
    // Item 4 slides the strip by one, which hides item 0 on the left, so the arrow shows in both
    // modes.
    for (int i = 0; i < 4; ++i) Command(menu, "RIGHT");
    EXPECT_EQ(menu->FirstVisibleIndex(), 1);
    EXPECT_EQ(themed.Pixel(15, 25), 0xFF00FF00u);
    delete menu;
  }
}
