// ISolvanMenu, through the method table and by name through IDispatch.
#include <gtest/gtest.h>

#include "foundation/objects/item_list.h"
#include "host/controls/grid/grid_interface.h"
#include "testing/grid_test_env.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::oleauto::VariantToString;
using solvan::typelib::FuncDesc;
using solvan::objects::OleCheck;

using namespace gridtest;

namespace {

// Gives each test both sides of one menu: calls go in through the interface, and their effect can
// be checked on the grid directly. The two modes differ in name and column count, so that a mode
// switch can be observed.
class MenuInterface : public GridTest {
 protected:
  MenuInterface() {
    grid = MakeGrid("<menu><mode name=\"list\" row_size=\"20\"/><mode name=\"wide\" col_count=\"2\"/></menu>");
    OleCheck(grid->Intf()->QueryInterface(ISolvanMenu::kIID, reinterpret_cast<void**>(menu.put())));
  }
  // A late-bound call by name.
  Variant Call(const char* name, uint16_t flags, std::vector<Variant> args = {}) {
    DISPID id = 0;
    const std::string n = name;
    EXPECT_EQ(menu->GetIDsOfNames(GUID_NULL, &n, 1, 0, &id), S_OK) << name;
    // DISPPARAMS holds its arguments last to first, so the list written in natural order is
    // reversed.
    std::reverse(args.begin(), args.end());
    DISPPARAMS params{};
    params.rgvarg = args.data();
    params.cArgs = static_cast<uint32_t>(args.size());
    DISPID put = DISPID_PROPERTYPUT;
    if (flags == DISPATCH_PROPERTYPUT) {
      // A property put must pass its new value as an argument named DISPID_PROPERTYPUT. The
      // variable it points to has to live until Invoke returns.
      params.rgdispidNamedArgs = &put;
      params.cNamedArgs = 1;
    }
    Variant result;
    EXPECT_EQ(menu->Invoke(id, GUID_NULL, 0, flags, &params, &result, nullptr, nullptr), S_OK) << name;
    return result;
  }
  // A plain pointer that this class does not free; one test deletes the grid itself while keeping
  // the interface.
  TGridControl* grid;
  ComPtr<ISolvanMenu> menu;
};

}  // namespace

TEST_F(MenuInterface, ItemsGoInAndOut) {
  ComPtr<ISolvanItem> selected;
  ASSERT_EQ(menu->get_Selected(selected.put()), S_OK);
  ASSERT_TRUE(selected);  // a new empty item on an empty menu
  int32_t count = -1;
  OleCheck(selected->get_Count(&count));
  EXPECT_EQ(count, 0);

  ComPtr<ISolvanItem> added;
  ASSERT_EQ(menu->Add(added.put()), S_OK);
  OleCheck(added->put_Values(Variant("caption"), Variant("one")));
  ComPtr<TSolvanItemList> list = TSolvanItemList::Create();
  for (const char* caption : {"two", "three", "four"}) {
    ComPtr<ISolvanItem> item = list->AddNewItem();
    OleCheck(item->put_Values(Variant("caption"), Variant(caption)));
  }
  ASSERT_EQ(menu->AddItems(list.get()), S_OK);
  // A null list is accepted and adds nothing: the count below is 4, one from Add and three from
  // the list.
  EXPECT_EQ(menu->AddItems(nullptr), S_OK);
  // Changing the source after the call shows that the grid holds copies, since its item 1 still
  // reads "two".
  OleCheck(list->Item(0)->put_Values(Variant("caption"), Variant("changed")));
  OleCheck(menu->get_Count(&count));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(ItemText(grid->GetItem(1), "caption"), "two");

  ComPtr<ISolvanItem> item;
  // An index past the end is not an error: the call succeeds and hands back no item.
  EXPECT_EQ(menu->get_Items(5, item.put()), S_OK);
  EXPECT_FALSE(item);
  ASSERT_EQ(menu->get_Items(0, item.put()), S_OK);
  EXPECT_EQ(item.get(), static_cast<ISolvanItem*>(grid->GetItem(0)));  // the grid's own

  ComPtr<ISolvanItemList> copies;
  ASSERT_EQ(menu->get_ItemList(copies.put()), S_OK);
  OleCheck(copies->get_Count(&count));
  EXPECT_EQ(count, 4);
  ComPtr<ISolvanItem> copy;
  OleCheck(copies->get_Items(0, copy.put()));
  // The list from get_ItemList is detached: writing to its first item leaves the grid's caption at
  // "one".
  OleCheck(copy->put_Values(Variant("caption"), Variant("copy")));
  EXPECT_EQ(ItemText(grid->GetItem(0), "caption"), "one");

  ComPtr<ISolvanItem> found;
  ASSERT_EQ(menu->FindItem("caption", Variant("three"), found.put()), S_OK);
  // The order is one, two, three, four, so "three" is at index 2, and the very item held by the
  // grid comes back.
  EXPECT_EQ(found.get(), static_cast<ISolvanItem*>(grid->GetItem(2)));

  // Another menu's item: success, nothing changes.
  TGridControl* other = MakeGrid("<menu/>", {100, 150, 300, 100}, "other");
  AddItems(other, 1);
  EXPECT_EQ(menu->Remove(other->GetItem(0)), S_OK);
  OleCheck(menu->get_Count(&count));
  EXPECT_EQ(count, 4);
  // This is the grid's own first item, fetched above, so this time the count falls from 4 to 3.
  EXPECT_EQ(menu->Remove(item.get()), S_OK);
  OleCheck(menu->get_Count(&count));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(menu->Clear(), S_OK);
  EXPECT_EQ(grid->Count(), 0);
}

TEST_F(MenuInterface, PropertiesReadBackAsSet) {
  AddItems(grid, 4);
  // Blanks around the key are trimmed when it is set.
  OleCheck(menu->put_SortKey(" artist "));
  std::string text;
  OleCheck(menu->get_SortKey(&text));
  EXPECT_EQ(text, "artist");
  OleCheck(menu->put_SortAscending(VARIANT_FALSE));
  // Any nonzero value counts as true but reads back as -1, the VARIANT_TRUE value. Setting false
  // first makes sure this call is what turns it on.
  OleCheck(menu->put_SortAscending(1));
  VARIANT_BOOL ascending = 0;
  OleCheck(menu->get_SortAscending(&ascending));
  EXPECT_EQ(ascending, -1);
  OleCheck(menu->put_SelectedIndex(2));
  // Only four items exist, so 9 is ignored, yet the call still succeeds and the selection stays at
  // 2.
  OleCheck(menu->put_SelectedIndex(9));
  int32_t index = -1;
  OleCheck(menu->get_SelectedIndex(&index));
  EXPECT_EQ(index, 2);
  OleCheck(menu->put_Mode("wide"));
  OleCheck(menu->get_Mode(&text));
  EXPECT_EQ(text, "wide");
  EXPECT_EQ(grid->Columns(), 2);
  // The pushed index is 2; moving to 0 in between shows that the pop really restores it.
  OleCheck(menu->PushSelection());
  OleCheck(menu->put_SelectedIndex(0));
  OleCheck(menu->PopSelection());
  EXPECT_EQ(grid->SelectedIndex(), 2);
  // The total is independent of the items present: 120 is accepted with four in the grid.
  OleCheck(menu->put_TotalCount(120));
  EXPECT_EQ(grid->TotalCount(), 120);
  // Cancelling a picture that this test did not request still succeeds.
  EXPECT_EQ(menu->CancelImage("x.png"), S_OK);
  OleCheck(menu->get_Buttons(&text));
  EXPECT_EQ(text, "");
}

TEST_F(MenuInterface, LateBoundCallsReachTheSameSlots) {
  // The item that Add hands out through a pointer in the method table arrives here as the call's
  // result, an object variant.
  Variant added = Call("Add", DISPATCH_METHOD);
  ASSERT_EQ(added.vt(), VT_DISPATCH);
  AddItems(grid, 2);
  // One item from the late-bound Add and two from the helper, so both routes act on the same menu.
  EXPECT_EQ(VariantToInt32(Call("Count", DISPATCH_PROPERTYGET)), 3);
  Call("SelectedIndex", DISPATCH_PROPERTYPUT, {Variant(int32_t(1))});
  EXPECT_EQ(VariantToInt32(Call("SelectedIndex", DISPATCH_PROPERTYGET)), 1);
  Call("SortKey", DISPATCH_PROPERTYPUT, {Variant(" year ")});
  EXPECT_EQ(VariantToString(Call("SortKey", DISPATCH_PROPERTYGET)), "year");
  Call("Mode", DISPATCH_PROPERTYPUT, {Variant("wide")});
  EXPECT_EQ(VariantToString(Call("Mode", DISPATCH_PROPERTYGET)), "wide");
}

TEST_F(MenuInterface, CallsAfterTheGridIsGoneAnswerAnError) {
  // The interface reference outlives the grid. Calls through it must then report failure, and an
  // object result must stay empty.
  delete grid;
  int32_t count = 0;
  EXPECT_NE(menu->get_Count(&count), S_OK);
  ComPtr<ISolvanItem> item;
  EXPECT_NE(menu->get_Selected(item.put()), S_OK);
  EXPECT_FALSE(item);
}

TEST_F(MenuInterface, TheTwentySevenMethodsSitAtSlots14To40) {
  const std::vector<std::string> names = {
      "get_Count", "get_Selected", "Add", "Clear", "get_Mode", "put_Mode", "FindItem", "get_Items",
      "PushSelection", "PopSelection", "Sort", "get_SortKey", "put_SortKey", "get_SortAscending",
      "put_SortAscending", "get_SelectedIndex", "put_SelectedIndex", "Remove", "get_Buttons", "put_Buttons",
      "SetButtonState", "GetButtonState", "SetButtonVisible", "AddItems", "get_ItemList", "CancelImage",
      "put_TotalCount"};
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(menu->GetTypeInfo(0, 0, info.put()), S_OK);
  std::vector<std::string> found;
  for (uint32_t i = 0;; ++i) {
    const FuncDesc* desc = nullptr;
    // There is no count to ask for here: the first index without a description ends the loop.
    if (info->GetFuncDesc(i, &desc) != S_OK) break;
    const char* prefix = desc->invkind == INVOKE_PROPERTYGET ? "get_" : desc->invkind == INVOKE_PROPERTYPUT ? "put_" : "";
    // Callers through the method table depend on position, so order matters as much as presence.
    // The expected slot is 14 plus the number already found, which takes the last of the 27 to 14
    // + 26 = 40.
    EXPECT_EQ(desc->slot, static_cast<int32_t>(14 + found.size())) << desc->name;
    // A property's getter and setter share one name in the type information; the prefix from the
    // invoke kind tells them apart.
    found.push_back(prefix + desc->name);
  }
  EXPECT_EQ(found, names);
}
