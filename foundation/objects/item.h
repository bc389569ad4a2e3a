// The item: the system's universal record of named Variant values in the
// order of first setting, served as ISolvanItem (and, on the same method
// table, IUpdatableItem) over a keyed value tree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/objects/b_tree.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/host.h"

class TDictionary : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, IUpdatableItem> {
 public:
  // Serves iid through IDispatch (ISolvanItem, or a derived class's own
  // interface); counting on or off.
  TDictionary(const IID& iid, bool ref_counted);
  ~TDictionary() override;

  // A counted item: the last released reference frees it. For items handed out.
  static solvan::com::ComPtr<TDictionary> CreateCounted();
  // An uncounted item that its owner frees. For items a host object keeps.
  static std::unique_ptr<TDictionary> CreateUncounted();

  // ---- ISolvanItem ----
  // A text key selects by name, an ordinal one (integers, booleans) by
  // position; any other key reads Empty and writes nothing.
  HRESULT get_Values(const solvan::oleauto::Variant& key, solvan::oleauto::Variant* value) override;
  HRESULT put_Values(const solvan::oleauto::Variant& key, const solvan::oleauto::Variant& value) override;
  HRESULT get_Count(int32_t* count) override;
  HRESULT Exists(const std::string& name, VARIANT_BOOL* exists) override;
  HRESULT get_Names(int32_t position, std::string* name) override;
  HRESULT Clear() override;
  // The value, or the default when it is Empty (a stored Null stays Null).
  HRESULT GetValueDef(const std::string& name, const solvan::oleauto::Variant& default_value, solvan::oleauto::Variant* value) override;
  // Merges every entry of source (any ISolvanItem) by name; nil does nothing.
  HRESULT CopyFrom(ISolvanItem* source) override;
  HRESULT BeginUpdate() override;
  // Lowers the update counter (never below 0) and signals once at 0.
  HRESULT EndUpdate() override;

  // ---- Direct use by the host's code ----
  void SetValue(std::string_view name, const solvan::oleauto::Variant& value);  // signals a change
  void SetValueAt(int32_t position, const solvan::oleauto::Variant& value);     // signals a change
  solvan::oleauto::Variant GetValue(std::string_view name) const { return values_.GetValue(name); }
  solvan::oleauto::Variant GetValueAt(int32_t position) const { return values_.GetValueAt(position); }
  // The stored value itself, null when absent (no copy).
  const solvan::oleauto::Variant* FindValue(std::string_view name) const { return values_.Find(name); }
  std::string GetName(int32_t position) const { return values_.GetKey(position); }
  int32_t Count() const { return values_.Count(); }
  bool HasName(std::string_view name) const { return values_.Exists(name); }
  // Reorders the positions by name; signals nothing.
  void Sort() { values_.Sort(); }
  // The change signal: nothing while an update is open; otherwise OnChange
  // (whose failures are swallowed), then DoChanged.
  void Changed();
  int32_t UpdateCount() const { return update_count_; }
  const TBTree& Values() const { return values_; }

  // Called on every change while no update is open.
  std::function<void(TDictionary* sender)> OnChange;

 protected:
  // Runs after every change signal; derived items react here.
  virtual void DoChanged() {}

 private:
  TBTree values_;
  int32_t update_count_ = 0;
};

// Puts every entry of source whose name is not in names (compared without
// regard to ASCII case) into destination by name, in the source's order.
// Either item nil: nothing. Throws when a call on either item fails.
void CopyItemValuesExcept(ISolvanItem* destination, ISolvanItem* source, const std::vector<std::string>& names);
