/*
 * Exercises the item list through its interface methods, its stack view and the table of lists
 * kept by name. Lists are filled with small items, then searched, reordered, cloned and emptied,
 * and the results are read back by position. Two themes run through the tests: which odd inputs
 * count as errors and which are quietly ignored, and who owns an item, since lists share added
 * items by reference while clones and copies get their own.
 */
#include "foundation/objects/item_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/objects/item.h"
#include "foundation/objects/list_of_lists.h"
#include "foundation/objects/tests/item_test_env.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::ErrorInfo;
using solvan::oleauto::GetErrorInfo;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;

namespace {

// Builds a counted item with a single entry, which is enough to tell list entries apart.
ComPtr<ISolvanItem> ItemWith(const char* name, const Variant& value) {
  auto item = TDictionary::CreateCounted();
  item->SetValue(name, value);
  return ComPtr<ISolvanItem>(item);
}

// Reads the "tag" text of one entry, and throws if the read fails.
std::string Tag(TSolvanItemList* list, int32_t i) {
  ComPtr<ISolvanItem> item = list->Item(i);
  Variant v;
  OleCheck(item->get_Values(Variant("tag"), &v));
  return VariantToString(v);
}

class ItemListTest : public ItemTestBase {};

TEST_F(ItemListTest, IndexOfComparesWithVariantEqualityAndSkipsItemsWithoutTheName) {
  auto list = TSolvanItemList::Create();
  list->Add(ItemWith("other", Variant(5)).get());     // 0: no "id"
  list->Add(nullptr);                                 // 1: nil entry
  // The name is in capitals while the search asks for "id", so names match without regard to case.
  list->Add(ItemWith("ID", Variant("5")).get());      // 2
  list->Add(ItemWith("id", Variant::Null()).get());   // 3
  list->Add(ItemWith("id", Variant()).get());         // 4: stored Empty
  list->Add(ItemWith("id", Variant("Abc")).get());    // 5
  struct Case {
    const char* what;
    Variant value;
    int32_t index;
  };
  // The number 5 passes the item without the name and the nil entry, then matches the text "5" at
  // position 2. Null and Empty each match only their own kind, so neither stands for a missing
  // name.
  const Case cases[] = {
      {"number finds its text", Variant(5), 2},
      {"text finds itself", Variant("5"), 2},
      {"Null finds Null only", Variant::Null(), 3},
      {"Empty finds Empty only", Variant(), 4},
      {"texts compare with case", Variant("abc"), -1},
      {"same text", Variant("Abc"), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t index = 7;
    ASSERT_EQ(list->IndexOf("id", c.value, &index), S_OK);
    EXPECT_EQ(index, c.index);
    ComPtr<ISolvanItem> found;
    ASSERT_EQ(list->Find("id", c.value, found.put()), S_OK);
    // A search without a hit is not a failure: IndexOf gives -1 and Find gives null, both with
    // S_OK.
    EXPECT_EQ(found.get(), c.index < 0 ? nullptr : list->Item(c.index).get());
  }

  // A value that cannot be compared ends the search with an error result.
  list->Delete(2);
  int32_t index = 0;
  // With the text "5" deleted, the search for 6 gets past Null and Empty and reaches "Abc", which
  // cannot be compared with a number.
  EXPECT_NE(list->IndexOf("id", Variant(6), &index), S_OK);
}

TEST_F(ItemListTest, BadIndexesAreErrorsWithAnIndexMessage) {
  // The 4 creates no entries: after AddNewItem the count is 1, so -1 and 1 are the nearest indexes
  // outside the list.
  auto list = TSolvanItemList::Create(4);
  list->AddNewItem();
  for (int32_t i : {-1, 1}) {
    SCOPED_TRACE(i);
    ComPtr<ISolvanItem> item;
    EXPECT_EQ(list->get_Items(i, item.put()), E_UNEXPECTED);
    EXPECT_EQ(item.get(), nullptr);
    ErrorInfo info;
    ASSERT_TRUE(GetErrorInfo(&info));
    EXPECT_EQ(info.description, "List index out of bounds (" + std::to_string(i) + ")");
    // A refused Delete must also leave the list as it was.
    EXPECT_EQ(list->Delete(i), E_UNEXPECTED);
    EXPECT_EQ(list->Count(), 1);
  }
}

TEST_F(ItemListTest, ExchangeSwapsOnlyTwoDistinctEntriesInRange) {
  struct Case {
    int32_t a, b;
    const char* order;
  };
  // Equal or out-of-range positions are ignored with S_OK, unlike the bad indexes of get_Items and
  // Delete. Swapping 0 and 2 turns "012" into "210", and the order of the two arguments does not
  // matter.
  const Case cases[] = {{0, 0, "012"}, {-1, 2, "012"}, {0, 3, "012"}, {2, -1, "012"},
                        {3, 0, "012"}, {0, 2, "210"}, {2, 1, "021"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b));
    auto list = TSolvanItemList::Create();
    for (const char* t : {"0", "1", "2"}) list->Add(ItemWith("tag", Variant(t)).get());
    ASSERT_EQ(list->Exchange(c.a, c.b), S_OK);
    std::string order;
    for (int32_t i = 0; i < 3; ++i) order += Tag(list.get(), i);
    EXPECT_EQ(order, c.order);
  }
}

TEST_F(ItemListTest, ClonesAndCopiesShareNoItem) {
  auto empty = TSolvanItemList::Create();
  ComPtr<ISolvanItemList> clone;
  ASSERT_EQ(empty->Clone(clone.put()), S_OK);
  ASSERT_TRUE(clone);
  EXPECT_NE(clone.get(), static_cast<ISolvanItemList*>(empty.get()));
  int32_t n = -1;
  clone->get_Count(&n);
  EXPECT_EQ(n, 0);

  auto list = TSolvanItemList::Create();
  list->Add(ItemWith("tag", Variant("a")).get());
  list->Add(nullptr);  // a nil entry clones as an empty item
  ASSERT_EQ(list->Clone(clone.put()), S_OK);
  ComPtr<ISolvanItem> first;
  ASSERT_EQ(clone->get_Items(0, first.put()), S_OK);
  EXPECT_NE(first.get(), list->Item(0).get());
  // Writing to the cloned item must not show in the original, which proves the clone is deep and
  // not just a second list of the same items.
  first->put_Values(Variant("tag"), Variant("changed"));
  EXPECT_EQ(Tag(list.get(), 0), "a");
  ComPtr<ISolvanItem> second;
  ASSERT_EQ(clone->get_Items(1, second.put()), S_OK);
  ASSERT_TRUE(second);
  second->get_Count(&n);
  EXPECT_EQ(n, 0);

  // Appending copies of itself reads the count once: the list doubles.
  ASSERT_EQ(list->AddCopiesOf(list.get()), S_OK);
  EXPECT_EQ(list->Count(), 4);
  // Entries 2 and 3 are the copies of entries 0 and 1. A loop that read the growing count again
  // would never finish.
  EXPECT_EQ(Tag(list.get(), 2), "a");
  EXPECT_NE(list->Item(2).get(), list->Item(0).get());
  EXPECT_EQ(list->AddCopiesOf(nullptr), S_OK);
  EXPECT_EQ(list->Count(), 4);
}

TEST_F(ItemListTest, StackOperationsAndAnEmptyStack) {
  auto list = TSolvanItemList::Create();
  IItemStack* stack = list.get();
  EXPECT_TRUE(stack->IsEmpty());
  // Popping an empty stack gives an item rather than null, and the count stays at 0 instead of
  // going below it. Top does the same without adding that item to the stack.
  ComPtr<ISolvanItem> popped = stack->Pop();
  ASSERT_TRUE(popped);
  EXPECT_EQ(stack->Count(), 0);
  ASSERT_TRUE(stack->Top());
  EXPECT_EQ(stack->Count(), 0);

  // Push returns the item it has just added, so b lies above a and comes off first.
  ComPtr<ISolvanItem> a = stack->Push();
  ComPtr<ISolvanItem> b = stack->Push();
  EXPECT_EQ(stack->Count(), 2);
  EXPECT_EQ(stack->Top().get(), b.get());
  EXPECT_EQ(stack->Pop().get(), b.get());
  EXPECT_EQ(stack->Pop().get(), a.get());
  EXPECT_TRUE(stack->IsEmpty());

  // The stack is not reachable by QueryInterface.
  void* p = nullptr;
  EXPECT_EQ(list->QueryInterface(GUID_NULL, &p), E_NOINTERFACE);
}

TEST_F(ItemListTest, TheListKeepsItsItemsAlive) {
  bool freed = false;
  // Reports its own destruction through the flag, which must therefore outlive the item.
  struct TWatchedItem : TDictionary {
    explicit TWatchedItem(bool* f) : TDictionary(ISolvanItem::kIID, true), freed(f) {}
    ~TWatchedItem() override { *freed = true; }
    bool* freed;
  };
  auto list = TSolvanItemList::Create();
  {
    ComPtr<ISolvanItem> item = MakeCom<TWatchedItem>(&freed);
    list->Add(item.get());
    // Each entry holds its own reference, so Delete drops one and the item lives until Clear drops
    // the other.
    list->Add(item.get());  // the same item twice
  }
  EXPECT_FALSE(freed);
  list->Delete(0);
  EXPECT_FALSE(freed);
  list->Clear();
  EXPECT_TRUE(freed);
  EXPECT_EQ(list->Count(), 0);
}

TEST(ListOfLists, ListsByNameWithoutRegardToCase) {
  TListOfLists lists;
  // Asking for an unknown name creates its list, and later requests in any case return the same
  // one.
  ComPtr<ISolvanItemList> a = lists.GetList("On-Show");
  ASSERT_TRUE(a);
  EXPECT_EQ(lists.GetList("on-show").get(), a.get());
  EXPECT_NE(lists.GetList("other").get(), a.get());
  EXPECT_EQ(lists.GetListAt(0).get(), a.get());
  // Two names have been used by now, so 2 is the first position past the end. It gives null, and
  // GetKey gives an empty text there.
  EXPECT_EQ(lists.GetListAt(2), nullptr);
  EXPECT_EQ(lists.GetListAt(-1), nullptr);
  // Keys keep the spelling of their first use, in that order.
  EXPECT_EQ(lists.GetKey(0), "On-Show");
  EXPECT_EQ(lists.GetKey(1), "other");
  EXPECT_EQ(lists.GetKey(2), "");
  lists.Clear();
  EXPECT_EQ(lists.Count(), 0);
  EXPECT_EQ(lists.GetKey(0), "");
  // The pointer a still keeps the old list alive, so the new list cannot have taken over its
  // address and the comparison is meaningful.
  EXPECT_NE(lists.GetList("on-show").get(), a.get());
  EXPECT_EQ(lists.Count(), 1);
}

}  // namespace
