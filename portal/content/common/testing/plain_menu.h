// A menu and items without the host, for the fuzz target and the benchmark:
// Add, Clear, Count, Items, the total and the items' values are real, every other call
// answers E_NOTIMPL. Not counted: the menu owns its items and outlives every
// reference to them. Tests use the real menu control instead.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/host.h"
#include "interfaces/menu.h"

namespace solvan::portal::content::testing {

// The IUnknown and IDispatch members both classes share. AddRef and Release keep no count and
// Release never deletes, so a ComPtr can hold an object that lives on the stack or in a
// unique_ptr. QueryInterface refuses every interface, even the object's own, and clears the out
// pointer.
#define CONTENT_PLAIN_DISPATCH                                                                                   \
  HRESULT QueryInterface(const IID&, void** out) override {                                                      \
    *out = nullptr;                                                                                              \
    return E_NOINTERFACE;                                                                                        \
  }                                                                                                              \
  int32_t AddRef() override { return 1; }                                                                        \
  int32_t Release() override { return 1; }                                                                       \
  HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }                                             \
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }                                \
  HRESULT GetIDsOfNames(const IID&, const std::string*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }  \
  HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, solvan::oleauto::Variant*, EXCEPINFO*,         \
                 uint32_t*) override {                                                                           \
    return E_NOTIMPL;                                                                                            \
  }

// Keeps its values as a list of name and value pairs in the order they were first written. Lookups
// scan the list from the front, and put_Values keeps each name unique.
class TPlainItem final : public ISolvanItem {
 public:
  CONTENT_PLAIN_DISPATCH
  HRESULT get_Values(const solvan::oleauto::Variant& key, solvan::oleauto::Variant* value) override {
    // Keys are compared as text, so two Variants that convert to the same string name the same
    // value.
    std::string name = solvan::oleauto::VariantToString(key);
    for (const auto& [k, v] : values)
      if (k == name) {
        *value = v;
        return S_OK;
      }
    *value = solvan::oleauto::Variant();
    // A name that was never written is not an error: the caller gets an empty Variant and S_OK.
    return S_OK;
  }
  HRESULT put_Values(const solvan::oleauto::Variant& key, const solvan::oleauto::Variant& value) override {
    std::string name = solvan::oleauto::VariantToString(key);
    for (auto& [k, v] : values)
      if (k == name) {
        // Overwrites in place, so the position and the count stay the same: writing a, b, a leaves
        // two entries, a then b.
        v = value;
        return S_OK;
      }
    values.emplace_back(std::move(name), value);
    return S_OK;
  }
  // Counts the distinct names written, not the number of writes.
  HRESULT get_Count(int32_t* count) override {
    *count = static_cast<int32_t>(values.size());
    return S_OK;
  }
  // Like the other refused calls, this leaves its out parameter untouched, so a caller must look
  // at the result before reading it.
  HRESULT Exists(const std::string&, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_Names(int32_t, std::string*) override { return E_NOTIMPL; }
  // Values can be overwritten but not removed through the interface; only the menu's Clear is
  // real.
  HRESULT Clear() override { return E_NOTIMPL; }
  HRESULT GetValueDef(const std::string&, const solvan::oleauto::Variant&, solvan::oleauto::Variant*) override {
    return E_NOTIMPL;
  }
  HRESULT CopyFrom(ISolvanItem*) override { return E_NOTIMPL; }
  HRESULT BeginUpdate() override { return E_NOTIMPL; }
  HRESULT EndUpdate() override { return E_NOTIMPL; }

  // Public so that the fuzz target can read the values back directly, without knowing their names.
  std::vector<std::pair<std::string, solvan::oleauto::Variant>> values;
};

// Owns its items through unique_ptr, so an item's address stays the same while the vector grows.
// Pointers handed out by Add and get_Items are borrowed and hold until Clear or the end of the
// menu.
class TPlainMenu final : public ISolvanMenu {
 public:
  CONTENT_PLAIN_DISPATCH
  HRESULT get_Name(std::string*) override { return E_NOTIMPL; }
  HRESULT get_Visible(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_Visible(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_Focused(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT SetFocus() override { return E_NOTIMPL; }
  HRESULT get_Screen(ISolvanScreen**) override { return E_NOTIMPL; }
  HRESULT get_CanFocus(VARIANT_BOOL*) override { return E_NOTIMPL; }

  HRESULT get_Count(int32_t* count) override {
    *count = static_cast<int32_t>(items.size());
    return S_OK;
  }
  // No selection is kept, so every call about the selected item or its index is refused.
  HRESULT get_Selected(ISolvanItem**) override { return E_NOTIMPL; }
  HRESULT Add(ISolvanItem** item) override {
    // The item joins the menu empty, before the caller writes any value. If the caller raises
    // halfway, the partly filled item stays in the menu and is counted.
    items.push_back(std::make_unique<TPlainItem>());
    *item = items.back().get();
    return S_OK;
  }
  HRESULT Clear() override {
    // Destroys the items at once, whatever references are still held, because nothing is counted.
    // The total keeps its last value.
    items.clear();
    return S_OK;
  }
  HRESULT get_Mode(std::string*) override { return E_NOTIMPL; }
  HRESULT put_Mode(const std::string&) override { return E_NOTIMPL; }
  HRESULT FindItem(const std::string&, const solvan::oleauto::Variant&, ISolvanItem**) override { return E_NOTIMPL; }
  HRESULT get_Items(int32_t index, ISolvanItem** item) override {
    // The negative test comes first because the cast would turn -1 into a huge index. With two
    // items, 0 and 1 are valid, while 2 and -1 give E_INVALIDARG and leave the out pointer as it
    // was.
    if (index < 0 || static_cast<size_t>(index) >= items.size()) return E_INVALIDARG;
    *item = items[static_cast<size_t>(index)].get();
    return S_OK;
  }
  HRESULT PushSelection() override { return E_NOTIMPL; }
  HRESULT PopSelection() override { return E_NOTIMPL; }
  HRESULT Sort() override { return E_NOTIMPL; }
  HRESULT get_SortKey(std::string*) override { return E_NOTIMPL; }
  HRESULT put_SortKey(const std::string&) override { return E_NOTIMPL; }
  HRESULT get_SortAscending(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_SortAscending(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_SelectedIndex(int32_t*) override { return E_NOTIMPL; }
  HRESULT put_SelectedIndex(int32_t) override { return E_NOTIMPL; }
  // Single items cannot be taken out; through the interface the menu shrinks only by Clear.
  HRESULT Remove(ISolvanItem*) override { return E_NOTIMPL; }
  HRESULT get_Buttons(std::string*) override { return E_NOTIMPL; }
  HRESULT put_Buttons(const std::string&) override { return E_NOTIMPL; }
  HRESULT SetButtonState(const std::string&, const std::string&, const std::string&) override { return E_NOTIMPL; }
  HRESULT GetButtonState(const std::string&, const std::string&, std::string*) override { return E_NOTIMPL; }
  HRESULT SetButtonVisible(const std::string&, const std::string&, VARIANT_BOOL) override { return E_NOTIMPL; }
  // Through the interface, items come in one at a time by Add.
  HRESULT AddItems(ISolvanItemList*) override { return E_NOTIMPL; }
  HRESULT get_ItemList(ISolvanItemList**) override { return E_NOTIMPL; }
  HRESULT CancelImage(const std::string&) override { return E_NOTIMPL; }
  // Only records the number: it is not compared with the items held, and get_Count does not use
  // it.
  HRESULT put_TotalCount(int32_t count) override {
    total = count;
    return S_OK;
  }

  // In the order of the Add calls, which is also the index get_Items takes.
  std::vector<std::unique_ptr<TPlainItem>> items;
  // Stays 0 until put_TotalCount is called.
  int32_t total = 0;
};

#undef CONTENT_PLAIN_DISPATCH

}  // namespace solvan::portal::content::testing
