/*
 * Keeps item lists as interface Variants in a name-keyed tree, creating a list when its key is
 * first asked for.
 */
#include "foundation/objects/list_of_lists.h"

#include "foundation/objects/item_list.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToUnknown;

ComPtr<ISolvanItemList> TListOfLists::GetList(const std::string& key) {
  if (const Variant* v = tree_.Find(key)) return VariantToUnknown(*v).As<ISolvanItemList>();
  ComPtr<ISolvanItemList> list(TSolvanItemList::Create().get());
  // The stored Variant holds its own reference, so later calls find this same list.
  tree_.SetValue(key, Variant(list.get()));
  return list;
}

ComPtr<ISolvanItemList> TListOfLists::GetListAt(int32_t position) const {
  if (position < 0 || position >= tree_.Count()) return nullptr;
  return VariantToUnknown(tree_.GetValueAt(position)).As<ISolvanItemList>();
}
