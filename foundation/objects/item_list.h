// The item list: an ordered list of counted item references, served as
// ISolvanItemList and, to code that holds the object, as IItemStack.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/host.h"

class TSolvanItemList : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanItemList, IItemStack> {
 public:
  // Always counted; a capacity above 0 reserves that many entries.
  explicit TSolvanItemList(int32_t capacity = -1);
  ~TSolvanItemList() override;

  static solvan::com::ComPtr<TSolvanItemList> Create(int32_t capacity = -1);

  // ---- ISolvanItemList ----
  HRESULT get_Count(int32_t* count) override;
  // Appends the item itself (no copy); nil is allowed.
  HRESULT Add(ISolvanItem* item) override;
  // Out of range: an error result with "List index out of bounds (%d)".
  HRESULT get_Items(int32_t index, ISolvanItem** item) override;
  HRESULT Delete(int32_t index) override;
  HRESULT Clear() override;
  HRESULT Find(const std::string& name, const solvan::oleauto::Variant& value, ISolvanItem** item) override;
  // The first entry that has the name with a value equal to value (Variant
  // equality with conversions; Empty and Null equal only themselves); -1.
  HRESULT IndexOf(const std::string& name, const solvan::oleauto::Variant& value, int32_t* index) override;
  HRESULT AddNew(ISolvanItem** item) override;
  // A new list of copies: no item is shared with this one.
  HRESULT Clone(ISolvanItemList** list) override;
  HRESULT AddCopiesOf(ISolvanItemList* other) override;
  // Swaps two distinct entries in range; anything else does nothing.
  HRESULT Exchange(int32_t index1, int32_t index2) override;

  // ---- IItemStack (raises exceptions) ----
  solvan::com::ComPtr<ISolvanItem> Push() override;
  // The last entry, removed; an empty list gives a new empty item.
  solvan::com::ComPtr<ISolvanItem> Pop() override;
  // The last entry, kept; an empty list gives a new empty item.
  solvan::com::ComPtr<ISolvanItem> Top() override;
  bool IsEmpty() override { return items_.empty(); }
  int32_t Count() override { return static_cast<int32_t>(items_.size()); }

  // ---- Direct use ----
  // The entry at index (may be nil); throws the index error out of range.
  solvan::com::ComPtr<ISolvanItem> Item(int32_t index) const;
  // Appends a new empty counted item and returns it.
  solvan::com::ComPtr<ISolvanItem> AddNewItem();
  int32_t IndexOfValue(const std::string& name, const solvan::oleauto::Variant& value) const;
  void AddCopies(ISolvanItemList* other);

 private:
  void CheckIndex(int32_t index) const;

  std::vector<solvan::com::ComPtr<ISolvanItem>> items_;
};
