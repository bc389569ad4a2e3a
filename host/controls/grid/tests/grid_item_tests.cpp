// Grid items: ids, the interface, the change hook and life after the grid.
#include <gtest/gtest.h>

#include "testing/grid_test_env.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::controls::NewGridItemId;
using solvan::controls::SetNextGridItemIdForTesting;

using namespace gridtest;

// The next id is set to just below zero to reach the gap at once: -2 and -1 are handed out, 0 is
// passed over, then 1 and 2 follow. A lookup of id 0 can therefore stand for no item.
TEST(GridItemIds, CountFromOneAndSkipZeroAfterMinusOne) {
  SetNextGridItemIdForTesting(-2);
  EXPECT_EQ(NewGridItemId(), -2);
  EXPECT_EQ(NewGridItemId(), -1);
  EXPECT_EQ(NewGridItemId(), 1);
  EXPECT_EQ(NewGridItemId(), 2);
  SetNextGridItemIdForTesting(2147483647);
  EXPECT_EQ(NewGridItemId(), 2147483647);
  // Past the largest 32-bit value the count goes on at the smallest one. It is written as a
  // subtraction because 2147483648 does not fit an int.
  EXPECT_EQ(NewGridItemId(), -2147483647 - 1);
}

TEST_F(GridTest, ItemsAnswerTheirInterfaceAndTheItemInterface) {
  TGridControl* grid = MakeGrid("<menu/>");
  ComPtr<TGridItem> a = grid->NewItem(), b = grid->NewItem();
  EXPECT_NE(a->Id(), b->Id());
  EXPECT_NE(a->Id(), 0);
  EXPECT_EQ(a->GetColumn(), -1);
  EXPECT_EQ(a->GetRow(), -1);
  EXPECT_FALSE(a->IsPlaceholder());
  EXPECT_EQ(grid->Count(), 0);  // not in the list until added

  ComPtr<ISolvanItem> as_item;
  ASSERT_EQ(a->QueryInterface(ISolvanItem::kIID, reinterpret_cast<void**>(as_item.put())), S_OK);
  ComPtr<IGridItem> back;
  // The way back from the item interface must reach the same item, which the equal ids show.
  ASSERT_EQ(as_item->QueryInterface(IGridItem::kIID, reinterpret_cast<void**>(back.put())), S_OK);
  EXPECT_EQ(back->GetId(), a->Id());

  grid->AddItem(a);
  grid->AddItem(b);
  EXPECT_EQ(grid->FindItemById(b->Id()), b.get());
  EXPECT_EQ(grid->FindItemById(0), nullptr);
  // Detach and Attach(nullptr) both leave the item without a grid, although the grid still lists
  // it here.
  b->Detach();
  EXPECT_EQ(b->Grid(), nullptr);
  b->Attach(grid->Intf());
  EXPECT_EQ(b->Grid(), grid);
  b->Attach(nullptr);
  EXPECT_EQ(b->Grid(), nullptr);
}

TEST_F(GridTest, ChangingTheSelectedItemRepublishesIt) {
  auto* grid = MakeGrid("<menu><mode row_size=\"20\"/></menu>");
  AddItems(grid, 2);
  // Republishing the selected item depends on the grid having the focus, so this precondition is
  // checked before the values are changed.
  ASSERT_TRUE(grid->Focused());
  TGridItem* first = grid->GetItem(0);
  first->SetValue("artist", Variant("Someone"));
  EXPECT_EQ(ItemText(screen.data.get(), "menu.selected.artist"), "Someone");
  EXPECT_EQ(ItemText(screen.data.get(), "menu.selected.caption"), "0");
  EXPECT_EQ(ItemText(screen.data.get(), "menu.name"), "main");
  grid->Repainted.clear();
  grid->GetItem(1)->SetValue("artist", Variant("Other"));  // not selected: repaint only
  // Item 1 is the second row of 20 pixels, hence the strip at y 20 across the full width of 300.
  EXPECT_EQ(grid->Repainted, (std::vector<ui::Rect>{{0, 20, 300, 20}}));
  EXPECT_EQ(ItemText(screen.data.get(), "menu.selected.artist"), "Someone");
}

TEST_F(GridTest, ItemsOutliveTheirGrid) {
  ComPtr<TGridItem> kept;
  {
    TGridControl* grid = MakeGrid("<menu><item caption=\"one\"/><item caption=\"two\"/></menu>");
    ASSERT_EQ(grid->Count(), 2);
    EXPECT_EQ(ItemText(grid->GetItem(1), "caption"), "two");
    // This reference is taken before the grid is deleted and keeps the item alive beyond it.
    kept = grid->GetItem(1);
    delete grid;
  }
  EXPECT_EQ(kept->Grid(), nullptr);
  // With its grid pointer cleared, the item has no grid to notify, so a change must simply store
  // the value.
  kept->SetValue("caption", Variant("changed after"));
  EXPECT_EQ(ItemText(kept.get(), "caption"), "changed after");
}
