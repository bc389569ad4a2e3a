// The item classes a message is built on. The foundation's TDictionary and
// TSolvanItemList serve when the build has them; until then a small private
// implementation with the same behaviour stands in.
#pragma once

#include "foundation/intf_object.h"
#include "interfaces/host.h"

#if SOLVAN_BUS_REAL_ITEMS
#include "foundation/item.h"
#include "foundation/item_list.h"
#else
#include <string>
#include <utility>
#include <vector>

// Named values in the order of first setting, names compared letter case aside.
class TDictionary : public TSolvanIntfImpl<TSolvanIntfObject, ISolvanItem> {
 public:
  TDictionary(const IID& iid, bool ref_counted) : TSolvanIntfImpl(iid, ref_counted) {}

  void SetValue(const std::string& name, const Variant& value);
  Variant GetValue(const std::string& name) const;
  Variant GetValueAt(int32_t position) const;

  HRESULT get_Values(const Variant& key, Variant* value) override;
  HRESULT put_Values(const Variant& key, const Variant& value) override;
  HRESULT get_Count(int32_t* count) override;
  HRESULT Exists(const std::string& name, VARIANT_BOOL* exists) override;
  HRESULT get_Names(int32_t position, std::string* name) override;
  HRESULT Clear() override;
  HRESULT GetValueDef(const std::string& name, const Variant& default_value, Variant* value) override;
  HRESULT CopyFrom(ISolvanItem* source) override;
  HRESULT BeginUpdate() override { return S_OK; }
  HRESULT EndUpdate() override { return S_OK; }

 private:
  int Find(const std::string& name) const;
  std::vector<std::pair<std::string, Variant>> values_;
  std::vector<std::string> folded_;
};

class TSolvanItemList : public TSolvanIntfImpl<TSolvanIntfObject, ISolvanItemList> {
 public:
  TSolvanItemList() : TSolvanIntfImpl(ISolvanItemList::kIID, true) {}

  HRESULT get_Count(int32_t* count) override;
  HRESULT Add(ISolvanItem* item) override;
  HRESULT get_Items(int32_t index, ISolvanItem** item) override;
  HRESULT Delete(int32_t index) override;
  HRESULT Clear() override;
  HRESULT Find(const std::string& name, const Variant& value, ISolvanItem** item) override;
  HRESULT IndexOf(const std::string& name, const Variant& value, int32_t* index) override;
  HRESULT AddNew(ISolvanItem** item) override;
  HRESULT Clone(ISolvanItemList** list) override;
  HRESULT AddCopiesOf(ISolvanItemList* other) override;
  HRESULT Exchange(int32_t index1, int32_t index2) override;

 private:
  int32_t Index(const std::string& name, const Variant& value);
  std::vector<ComPtr<ISolvanItem>> items_;
};
#endif

// A new empty counted item and item list.
ComPtr<ISolvanItem> NewBusItem();
ComPtr<ISolvanItemList> NewBusItemList();
