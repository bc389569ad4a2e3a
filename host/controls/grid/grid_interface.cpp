/*
 * Serves the interface calls that need a fallback, a new item or a walk over a list. Single-item
 * calls return the grid's own objects, while lists are copied in both directions: AddItems fills
 * items the grid makes itself, and ItemList hands out separate dictionaries.
 */
#include "host/controls/grid/grid_interface.h"

#include "foundation/objects/item_list.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

namespace grid_intf {

ComPtr<ISolvanItem> Selected(TGridControl& grid) {
  if (TGridItem* item = grid.GetSelectedItem()) return item;
  // With nothing selected the caller gets a new dictionary that is not in the grid, rather than
  // null.
  return TDictionary::CreateCounted();
}

ComPtr<ISolvanItem> Add(TGridControl& grid) {
  ComPtr<TGridItem> item = grid.NewItem();
  grid.AddItem(item);
  return item;
}

ComPtr<ISolvanItem> FindItem(TGridControl& grid, const std::string& key, const Variant& value) {
  int32_t index = -1;
  return grid.FindItem(key, value, &index);
}

void AddItems(TGridControl& grid, ISolvanItemList* items) {
  if (items == nullptr) return;
  int32_t count = 0;
  OleCheck(items->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> source;
    OleCheck(items->get_Items(i, source.put()));
    ComPtr<TGridItem> item = grid.NewItem();
    // A null entry still adds an item, just with nothing copied into it.
    if (source) OleCheck(item->CopyFrom(source.get()));
    grid.AddItem(item);
  }
}

ComPtr<ISolvanItemList> ItemList(TGridControl& grid) {
  ComPtr<TSolvanItemList> list = TSolvanItemList::Create(grid.Count());
  for (const auto& item : grid.Items().Items()) {
    ComPtr<TDictionary> copy = TDictionary::CreateCounted();
    OleCheck(copy->CopyFrom(item.get()));
    OleCheck(list->Add(copy.get()));
  }
  return list;
}

}  // namespace grid_intf
