// Selection, moves at every edge, paging, the selection stack, adding and
// removing items, the delayed "selection-changed" and what each change repaints.
#include <gtest/gtest.h>

#include "testing/grid_test_env.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

using namespace gridtest;

namespace {

// 20-pixel rows in a 100-pixel control: 5 rows per page.
std::string Menu(const std::string& attributes) {
  // attributes is pasted in unescaped, so callers pass finished name="value" pairs and must not
  // repeat name or row_size: XML forbids the same attribute twice in one element.
  return "<menu><mode name=\"list\" row_size=\"20\" " + attributes + "/></menu>";
}

}  // namespace

// Items 0 to 2 and 3 to 5 fill two rows, and 6 stands alone in column 0 of the third. That short
// row decides several cases: DOWN from 4 aims at the empty cell 7 and lands on 6, and RIGHT from 6
// with "wrap-next" has run out of items and returns to 0. LAST stays in its row (3 to 5), while
// BOTTOM goes to the last row (1 to 6).
TEST_F(GridTest, MovesInAThreeColumnGridOfSevenItems) {
  struct Case {
    const char* attributes;
    int on;
    const char* key;
    int after;
    Strings sent;
  } cases[] = {
      {"oob_right=\"wrap-next\"", 2, "RIGHT", 3, {"control.menu.selection-changed@main selected=3"}},
      {"oob_right=\"wrap-next\"", 6, "RIGHT", 0, {"control.menu.selection-changed@main selected=0"}},
      {"oob_right=\"wrap-next\"", 4, "DOWN", 6, {"control.menu.selection-changed@main selected=6"}},
      {"oob_right=\"wrap-next\"", 0, "LEFT", 0, {"control.menu.out-of-bounds@main direction=left selected=0"}},
      {"oob_right=\"wrap\"", 5, "RIGHT", 3, {"control.menu.selection-changed@main selected=3"}},
      {"oob_down=\"wrap\"", 6, "DOWN", 0, {"control.menu.selection-changed@main selected=0"}},
      {"oob_down=\"wrap\"", 5, "DOWN", 6, {"control.menu.selection-changed@main selected=6"}},
      {"oob_up=\"wrap-next\"", 1, "UP", 6, {"control.menu.selection-changed@main selected=6"}},
      {"", 1, "UP", 1, {"control.menu.out-of-bounds@main direction=up selected=1"}},
      {"", 3, "RIGHT", 4, {"control.menu.selection-changed@main selected=4"}},
      {"", 2, "FIRST", 0, {"control.menu.selection-changed@main selected=0"}},
      {"", 3, "LAST", 5, {"control.menu.selection-changed@main selected=5"}},
      {"", 4, "TOP", 0, {"control.menu.selection-changed@main selected=0"}},
      {"", 1, "BOTTOM", 6, {"control.menu.selection-changed@main selected=6"}},
      {"scroll_locked=\"true\"", 1, "DOWN", 1, {"control.menu.out-of-bounds@main direction=down selected=1"}},
      {"scroll_locked=\"true\"", 1, "RIGHT", 1, {"control.menu.out-of-bounds@main direction=right selected=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attributes) + " " + std::to_string(c.on) + " " + c.key);
    TGridControl* grid = MakeGrid(Menu("col_count=\"3\" " + std::string(c.attributes)));
    AddItems(grid, 7);
    grid->SelectIndex(c.on);
    // Drains what adding the items and SelectIndex posted, so that the comparison below sees just
    // the messages of the key.
    Sent();
    // False means the grid consumed the command, which holds even when the key moved nothing and
    // just reported the edge.
    EXPECT_FALSE(Command(grid, c.key));
    EXPECT_EQ(grid->SelectedIndex(), c.after);
    EXPECT_EQ(Sent(), c.sent);
    // The cases share one screen, so without this the grids named "main" would pile up at the same
    // bounds.
    delete grid;
  }
}

// In one column the first and last cell of a row are the same. A wrap to the left from 1 therefore
// ends on 1 again and sends nothing, while RIGHT has no mode set and reports the edge. The
// upper-case "WRAP" also shows that modes are read without regard to case.
TEST_F(GridTest, OneColumnReportsBothSidesAndWrapDoesNothing) {
  TGridControl* grid = MakeGrid(Menu("oob_left=\"WRAP\""));
  AddItems(grid, 3);
  grid->SelectIndex(1);
  Sent();
  Command(grid, "LEFT");
  EXPECT_EQ(Sent(), Strings{});
  Command(grid, "RIGHT");
  EXPECT_EQ(Sent(), Strings{"control.menu.out-of-bounds@main direction=right selected=1"});
  EXPECT_EQ(grid->SelectedIndex(), 1);
}

// Index 3 is the first cell of the second row, so "wrap" goes to the end of the same row, 5, and
// "wrap-next" to the end of the row before, 2. The unknown mode "sideways" behaves like an empty
// one and reports the edge.
TEST_F(GridTest, EveryEdgeModeOnTheLeftEdgeWithAControlThere) {
  const Strings kFocusMoved{"control.menu.exit@main", "control.label.enter@left"};
  struct Case {
    const char* mode;
    int after;              // selected index afterwards
    bool left_focused;      // the control on the left took the focus
    Strings sent;
  } cases[] = {
      {"", 3, false, {"control.menu.out-of-bounds@main direction=left selected=3"}},
      {"wrap", 5, false, {"control.menu.selection-changed@main selected=5"}},
      {"wrap-next", 2, false, {"control.menu.selection-changed@main selected=2"}},
      {"prev", 3, true, kFocusMoved},
      {"next", 3, true, kFocusMoved},
      {"select", 3, false, {"command@main command=SELECT"}},
      {"back", 3, false, {"command@main command=BACK"}},
      {"smart", 3, true, kFocusMoved},
      {"smart-wrap", 3, true, kFocusMoved},
      {"next-control", 3, true, kFocusMoved},
      {"prev-control", 3, true, kFocusMoved},
      {"sideways", 3, false, {"control.menu.out-of-bounds@main direction=left selected=3"}},
  };
  TBaseControl* left = screen.Add<TBaseControl>(nullptr, {0, 0, 50, 50}, Props({{"name", "left"}}));
  left->SetName("left");
  // The type name and the name end up in the expected texts: "label" in the subject
  // "control.label.enter", "left" as the source after "@".
  left->TypeName = "label";
  // Without a tab stop the control could not take the focus, and the modes that leave the grid
  // would have no target.
  left->SetTabStop(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TGridControl* grid = MakeGrid(Menu("col_count=\"3\" oob_left=\"" + std::string(c.mode) + "\""));
    AddItems(grid, 7);
    // A case that moved the focus leaves it on the left control, which outlives the grids. Taking
    // it back here gives the next case the same start, and the messages this causes are drained
    // below.
    ASSERT_TRUE(grid->SetFocus());
    grid->SelectIndex(3);
    Sent();
    Command(grid, "LEFT");
    EXPECT_EQ(grid->SelectedIndex(), c.after);
    EXPECT_EQ(left->Focused(), c.left_focused);
    EXPECT_EQ(Sent(), c.sent);
    // The memory still holds 3 in the cases where the selection itself has moved on, to 5 with
    // "wrap" or 2 with "wrap-next".
    EXPECT_EQ(grid->AutoSelectMemory(), 3);
    delete grid;
  }
}

// Unlike in the test above, no other control stands beside the grid, so the two smart modes have
// to fall back on what they do inside the grid.
TEST_F(GridTest, SmartModesWithoutAControlInTheDirection) {
  TGridControl* grid = MakeGrid(Menu("col_count=\"3\" oob_left=\"smart\" oob_right=\"smart-wrap\""));
  AddItems(grid, 6);
  grid->SelectIndex(3);
  Sent();
  Command(grid, "LEFT");  // smart without next-line wrap reports the edge
  EXPECT_EQ(Sent(), Strings{"control.menu.out-of-bounds@main direction=left selected=3"});
  grid->SelectIndex(2);
  Sent();
  Command(grid, "RIGHT");  // smart-wrap runs on into the next row
  EXPECT_EQ(grid->SelectedIndex(), 3);
  delete grid;

  // In one column there is no next line: the step comes back to the
  // selected cell, so the selection stays and nothing is sent.
  grid = MakeGrid(Menu("oob_left=\"smart-wrap\" oob_right=\"smart-wrap\""));
  AddItems(grid, 3);
  grid->SelectIndex(1);
  Sent();
  for (const char* key : {"RIGHT", "LEFT"}) {
    Command(grid, key);
    EXPECT_EQ(grid->SelectedIndex(), 1) << key;
  }
  EXPECT_EQ(Sent(), Strings{});
}

// An empty grid is no tab stop. Its first item makes it one, brings it the focus and becomes the
// selection. Taking the focus does post an "enter", but the selection stays silent;
// "selection-changed" first appears with the move from 0 to 1.
TEST_F(GridTest, TheFirstItemOnAFormWithoutFocusIsSelectedAndFocusedSilently) {
  TGridControl* grid = MakeGrid(Menu(""));
  EXPECT_FALSE(grid->TabStop());
  AddItems(grid, 1);
  EXPECT_TRUE(grid->TabStop());
  EXPECT_TRUE(grid->Focused());
  EXPECT_EQ(grid->SelectedIndex(), 0);
  EXPECT_EQ(Sent(), Strings{"control.menu.enter@main"});
  AddItems(grid, 1);
  Command(grid, "DOWN");
  EXPECT_EQ(Sent(), Strings{"control.menu.selection-changed@main selected=1"});
}

TEST_F(GridTest, AGridOnAFocusedFormStillSelectsItsFirstItem) {
  TBaseControl* other = screen.Add<TBaseControl>(nullptr, {0, 0, 50, 50});
  other->SetTabStop(true);
  ASSERT_TRUE(other->SetFocus());
  // Drops what focusing the other control posted, so that the empty list at the end speaks for the
  // grid alone.
  Sent();
  TGridControl* grid = MakeGrid(Menu(""));
  AddItems(grid, 2);
  EXPECT_FALSE(grid->Focused());
  EXPECT_EQ(grid->SelectedIndex(), 0);
  EXPECT_EQ(Sent(), Strings{});
}

// The texts cover zero, a negative number and something that is no number at all. With one column,
// three items make three rows.
TEST_F(GridTest, ColumnCountsBelowOneGiveOneColumn) {
  for (const char* count : {"0", "-2", "x"}) {
    SCOPED_TRACE(count);
    TGridControl* grid = MakeGrid(Menu("col_count=\"" + std::string(count) + "\""));
    AddItems(grid, 3);
    EXPECT_EQ(grid->Columns(), 1);
    EXPECT_EQ(grid->Rows(), 3);
    delete grid;
  }
}

TEST_F(GridTest, AMenuWithoutModeHasOneColumnOf24PixelRows) {
  TGridControl* grid = MakeGrid("<menu/>");
  // The column count stays 0 until there is an item to lay out, so code that divides by Columns()
  // must allow for an empty grid.
  EXPECT_EQ(grid->Columns(), 0);
  AddItems(grid, 5);
  EXPECT_EQ(grid->Columns(), 1);
  EXPECT_EQ(grid->Layout().RowHeight, 24);
  EXPECT_EQ(grid->GetCellRect(0, 2), (ui::Rect{0, 48, 300, 24}));
  // 100 pixels hold four whole rows of 24, and the 4 pixels left over do not count as a row.
  EXPECT_EQ(grid->RowsPerPage(), 4);
}

// The selected row is pinned to the third visible row, so the top row is the selected row minus 2
// and may be negative: 0 - 2 = -2 leaves two blank rows above the first item. A move shifts all
// the items, which is why the whole client area is repainted.
TEST_F(GridTest, AFixedSelectionRowScrollsTheItemsUnderIt) {
  auto* grid = MakeGrid(Menu("fixed_sel_row=\"2\""));
  AddItems(grid, 6);
  grid->SelectIndex(0);
  EXPECT_EQ(grid->TopRow(), -2);
  grid->Repainted.clear();
  Command(grid, "DOWN");
  EXPECT_EQ(grid->TopRow(), -1);
  EXPECT_EQ(grid->Repainted, std::vector<ui::Rect>{grid->ClientRect()});
}

TEST_F(GridTest, TheSelectionStack) {
  TGridControl* grid = MakeGrid(Menu(""));
  grid->PopSelection();  // empty grid, empty stack: nothing
  EXPECT_FALSE(grid->HasSelection());
  AddItems(grid, 4);
  grid->SelectIndex(2);
  // The stack is still empty here, but the grid no longer is: the pop then selects the first item
  // instead of leaving the selection on 2.
  grid->PopSelection();
  EXPECT_EQ(grid->SelectedIndex(), 0);
  grid->PushSelection();  // 0
  grid->SelectIndex(3);
  grid->PushSelection();  // 3
  grid->SelectIndex(1);
  grid->PopSelection();
  EXPECT_EQ(grid->SelectedIndex(), 3);
  grid->PopSelection();
  EXPECT_EQ(grid->SelectedIndex(), 0);
  // Brings the grid to ten items, so that 9 is the last index and can be pushed.
  for (int i = 0; i < 6; ++i) AddItems(grid, 1);
  grid->SelectIndex(9);
  grid->PushSelection();
  // Runs from the end down, because removing an item moves the later ones forward; counting up
  // would skip items. Indexes 9 to 4 go and four items stay.
  for (int i = 9; i >= 4; --i) grid->RemoveItem(static_cast<IGridItem*>(grid->GetItem(i)));
  ASSERT_EQ(grid->Count(), 4);
  grid->SelectIndex(1);
  // The saved index 9 no longer exists, so the pop settles for the last item, 3.
  grid->PopSelection();
  EXPECT_EQ(grid->SelectedIndex(), 3);
}

TEST_F(GridTest, RemovingItems) {
  TGridControl* grid = MakeGrid(Menu("col_count=\"2\""));
  AddItems(grid, 1);
  Sent();
  // This reference keeps the item alive after the grid has let go of it, so that its Grid() can
  // still be asked below.
  ComPtr<TGridItem> only = grid->GetItem(0);
  grid->RemoveItem(static_cast<IGridItem*>(only.get()));
  EXPECT_EQ(grid->Count(), 0);
  EXPECT_EQ(grid->Rows(), 0);
  EXPECT_FALSE(grid->HasSelection());
  EXPECT_FALSE(grid->TabStop());
  EXPECT_EQ(Sent(), Strings{});
  EXPECT_EQ(only->Grid(), nullptr);

  // Five items in two columns make three rows. Removing index 4, the lone item of the third,
  // leaves two rows and no item in the selected cell.
  AddItems(grid, 5);
  grid->SelectIndex(4);
  Sent();
  grid->RemoveItem(static_cast<IGridItem*>(grid->GetItem(4)));
  EXPECT_EQ(grid->SelectedIndex(), 3);  // the selection steps back
  EXPECT_EQ(grid->Rows(), 2);
  EXPECT_EQ(Sent(), Strings{"control.menu.selection-changed@main selected=3"});

  grid->SelectIndex(1);
  Sent();
  ComPtr<TGridItem> second = grid->GetItem(1);
  grid->RemoveItem(static_cast<IGridItem*>(second.get()));
  // The index is the same although the item under it is another one, and that counts as no change:
  // no message follows.
  EXPECT_EQ(grid->SelectedIndex(), 1);  // the next item moved into the cell
  EXPECT_EQ(ItemText(grid->GetItem(1), "caption"), "2");
  // Items behind the gap get new cells. The item now at index 2 sits at column 2 % 2 = 0 and row 2
  // / 2 = 1; before the removal it was in column 1.
  EXPECT_EQ(grid->GetItem(2)->Column(), 0);
  EXPECT_EQ(grid->GetItem(2)->Row(), 1);
  EXPECT_EQ(Sent(), Strings{});

  // Not an item of this grid: ignored.
  grid->RemoveItem(static_cast<IGridItem*>(second.get()));
  // A plain dictionary offers an item interface too but was never added to the grid, so it has to
  // be ignored like the item already removed.
  ComPtr<TDictionary> plain = TDictionary::CreateCounted();
  grid->RemoveItem(static_cast<ISolvanItem*>(plain.get()));
  grid->RemoveItem(nullptr);
  EXPECT_EQ(grid->Count(), 3);
}

TEST_F(GridTest, PlaceholdersAreSkipped) {
  TGridControl* grid = MakeGrid(Menu("col_count=\"3\""));
  AddItems(grid, 6);
  grid->GetItem(1)->SetPlaceholder(true);
  grid->GetItem(4)->SetPlaceholder(true);
  grid->SelectIndex(0);
  Command(grid, "RIGHT");
  EXPECT_EQ(grid->SelectedIndex(), 2);
  // Selecting a placeholder by index is no error: the selection moves on to the next item that can
  // take it.
  grid->SelectIndex(1);
  EXPECT_EQ(grid->SelectedIndex(), 2);
  EXPECT_FALSE(grid->CanSelectCell(1, 0));
  grid->SelectIndex(3);
  Command(grid, "RIGHT");
  EXPECT_EQ(grid->SelectedIndex(), 5);
}

TEST_F(GridTest, TopAndBottomOverARowOfPlaceholdersSelectNothing) {
  TGridControl* grid = MakeGrid(Menu("col_count=\"3\""));
  AddItems(grid, 6);
  for (int i = 0; i < 3; ++i) grid->GetItem(i)->SetPlaceholder(true);
  grid->SelectIndex(4);
  Sent();
  // The command is consumed although the top row has nothing to select, and no "out-of-bounds" is
  // sent either.
  EXPECT_FALSE(Command(grid, "TOP"));
  EXPECT_EQ(grid->SelectedIndex(), 4);
  EXPECT_EQ(Sent(), Strings{});
  // Leaves one selectable item per row, 4 below and 1 above, so that BOTTOM has exactly one cell
  // it can reach.
  for (int i = 3; i < 6; ++i) grid->GetItem(i)->SetPlaceholder(i != 4);
  for (int i = 0; i < 3; ++i) grid->GetItem(i)->SetPlaceholder(i != 1);
  grid->SelectIndex(1);
  Command(grid, "BOTTOM");
  EXPECT_EQ(grid->SelectedIndex(), 4);
}

// With nothing to select, even the grid's own commands return true, so that the caller can offer
// them elsewhere. Once there are items, this is left to commands the grid does not know, such as
// "PLAY", and command names match in lower case too.
TEST_F(GridTest, CommandsOnAnEmptyGridPassOn) {
  TGridControl* grid = MakeGrid(Menu(""));
  for (const char* command : {"UP", "DOWN", "TOP", "SELECT", "CHANNELDN"}) EXPECT_TRUE(Command(grid, command));
  AddItems(grid, 2);
  EXPECT_TRUE(Command(grid, "PLAY"));
  EXPECT_FALSE(Command(grid, "down"));
  EXPECT_EQ(grid->SelectedIndex(), 1);
}

// A page step is one row less than the page, 5 - 1 = 4, so a row of the old page stays in view.
// Steps that overshoot stop at the ends: 10 + 4 becomes 11, and 2 - 4 becomes 0.
TEST_F(GridTest, PagingMovesByTheRowsOfAPage) {
  struct Case {
    int on;
    const char* key;
    int after;
  } cases[] = {
      {0, "CHANNELDN", 4},  {4, "CHANNELDN", 8},  {10, "CHANNELDN", 11}, {11, "CHANNELDN", 11},
      {11, "CHANNELUP", 7}, {7, "CHANNELUP", 3},  {2, "CHANNELUP", 0},   {0, "CHANNELUP", 0},
  };
  TGridControl* grid = MakeGrid(Menu(""));  // 5 rows per page
  AddItems(grid, 12);
  ASSERT_EQ(grid->RowsPerPage(), 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.on) + " " + c.key);
    grid->SelectIndex(c.on);
    Command(grid, c.key);
    EXPECT_EQ(grid->SelectedIndex(), c.after);
  }
  // A short last row: paging down lands on the nearest item above in the column.
  TGridControl* wide = MakeGrid(Menu("col_count=\"3\""), {100, 150, 300, 60});  // 3 rows per page
  // Ten items fill three rows and leave 9 alone in the fourth, so 8 is the lowest item of column
  // 2.
  AddItems(wide, 10);
  wide->SelectIndex(2);
  Command(wide, "CHANNELDN");
  EXPECT_EQ(wide->SelectedIndex(), 8);
}

// With a single row per page, a step of rows minus one would be 0 and never move. Paging then acts
// like DOWN, including its edge mode: from the last item, 2, it wraps to 0.
TEST_F(GridTest, OnePageRowPagesLikeAMove) {
  TGridControl* grid = MakeGrid(Menu("oob_down=\"wrap\""), {100, 0, 300, 20});
  AddItems(grid, 3);
  ASSERT_EQ(grid->RowsPerPage(), 1);
  grid->SelectIndex(2);
  Command(grid, "CHANNELDN");
  EXPECT_EQ(grid->SelectedIndex(), 0);
}

TEST_F(GridTest, ADelayedSelectionChangeSendsOnceWithTheLastIndex) {
  TGridControl* grid = MakeGrid(Menu("selection_change_delay=\"300\""));
  AddItems(grid, 5);
  Sent();
  // The keys come at 0, 200 and 400 ms, and each restarts the 300 ms delay before it has run out.
  // After the loop the clock is at 600, so the message is due at 700, after 100 more.
  for (int i = 0; i < 3; ++i) {
    Command(grid, "DOWN");
    clock.Advance(200);
  }
  EXPECT_EQ(Sent(), Strings{});
  clock.Advance(100);
  EXPECT_EQ(Sent(), Strings{"control.menu.selection-changed@main selected=3"});
  clock.Advance(1000);
  EXPECT_EQ(Sent(), Strings{});
}

TEST_F(GridTest, TwoGridsDifferOnlyBySource) {
  TGridControl* a = MakeGrid(Menu(""), {100, 0, 300, 100}, "main");
  TGridControl* b = MakeGrid(Menu(""), {100, 150, 300, 100}, "side");
  AddItems(a, 2);
  AddItems(b, 2);
  Sent();
  Command(a, "DOWN");
  // The command goes straight to the grid, so it moves its selection without having the focus.
  Command(b, "DOWN");
  EXPECT_EQ(Sent(), (Strings{"control.menu.selection-changed@main selected=1",
                             "control.menu.selection-changed@side selected=1"}));
}

TEST_F(GridTest, WhatEachChangeRepaints) {
  auto* grid = MakeGrid(Menu("col_count=\"2\""));  // 150 x 20 cells, 5 rows showing
  AddItems(grid, 9);
  const ui::Rect whole = grid->ClientRect();
  using Rects = std::vector<ui::Rect>;

  grid->SelectIndex(0);
  grid->Repainted.clear();
  Command(grid, "RIGHT");
  // A move within the visible rows repaints two cells, the one left first and then the one
  // entered.
  EXPECT_EQ(grid->Repainted, (Rects{{0, 0, 150, 20}, {150, 0, 150, 20}}));

  grid->Repainted.clear();
  AddItems(grid, 1);  // fills the last row's second cell
  // Index 9 is column 1 of row 4, hence x 150 and y 4 * 20 = 80.
  EXPECT_EQ(grid->Repainted, (Rects{{150, 80, 150, 20}}));
  grid->Repainted.clear();
  AddItems(grid, 1);  // a new row
  EXPECT_EQ(grid->Repainted, Rects{whole});

  // Index 8 is in row 4, the last of the five showing, so the next step down has to scroll.
  grid->SelectIndex(8);
  grid->Repainted.clear();
  Command(grid, "DOWN");  // scrolls
  EXPECT_EQ(grid->TopRow(), 1);
  EXPECT_EQ(grid->Repainted, Rects{whole});

  grid->Repainted.clear();
  grid->GetItem(10)->SetValue("caption", Variant("changed"));
  // Index 10 is in row 5, and with the top row at 1 it shows as the fifth row from the top, at y
  // 80.
  EXPECT_EQ(grid->Repainted, (Rects{{0, 80, 150, 20}}));
}

TEST_F(GridTest, TheCentreIsTheSelectedCellsCentre) {
  TGridControl* grid = MakeGrid(Menu("col_count=\"2\""));
  // An empty grid has no selected cell and answers with the middle of its own 300 x 100 area.
  EXPECT_EQ(grid->GetCenter(), (ui::Point{150, 50}));
  AddItems(grid, 4);
  grid->SelectIndex(3);
  // Index 3 is column 1, row 1: 150 + 75 across and 20 + 10 down.
  EXPECT_EQ(grid->GetCenter(), (ui::Point{225, 30}));
}

TEST_F(GridTest, ClearingEmptiesAndSendsNothing) {
  auto* grid = MakeGrid(Menu(""));
  AddItems(grid, 8);
  grid->SelectIndex(7);
  // Row 7 has to be the last of five visible rows, so the top row is 7 - 5 + 1 = 3. This gives the
  // clearing a scroll offset to reset.
  ASSERT_EQ(grid->TopRow(), 3);
  Sent();
  ComPtr<TGridItem> kept = grid->GetItem(2);
  grid->Repainted.clear();
  grid->ClearItems(true);
  EXPECT_EQ(grid->TopRow(), 0);
  EXPECT_EQ(grid->Rows(), 0);
  EXPECT_EQ(grid->SelectedIndex(), -1);
  EXPECT_FALSE(grid->TabStop());
  EXPECT_EQ(grid->Repainted, std::vector<ui::Rect>{grid->ClientRect()});
  EXPECT_EQ(Sent(), Strings{});
  kept->SetValue("caption", Variant("after"));  // detached: repaints nothing
  EXPECT_EQ(grid->Repainted.size(), 1u);
}
