#include "host/runtime/message_items.h"

#if SOLVAN_BUS_REAL_ITEMS
ComPtr<ISolvanItem> NewBusItem() { return ComPtr<ISolvanItem>(TDictionary::CreateCounted().get()); }
ComPtr<ISolvanItemList> NewBusItemList() { return ComPtr<ISolvanItemList>(TSolvanItemList::Create().get()); }
#else
#include <stdexcept>

#include "foundation/text_utils.h"

int TDictionary::Find(const std::string& name) const {
  std::string f = FoldCase(name);
  for (size_t i = 0; i < folded_.size(); ++i) {
    if (folded_[i] == f) return static_cast<int>(i);
  }
  return -1;
}

void TDictionary::SetValue(const std::string& name, const Variant& value) {
  int i = Find(name);
  if (i >= 0) {
    values_[i].second = value;
    return;
  }
  values_.emplace_back(name, value);
  folded_.push_back(FoldCase(name));
}

Variant TDictionary::GetValue(const std::string& name) const {
  int i = Find(name);
  return i < 0 ? Variant() : values_[i].second;
}

Variant TDictionary::GetValueAt(int32_t position) const {
  if (position < 0 || position >= static_cast<int32_t>(values_.size())) return Variant();
  return values_[position].second;
}

HRESULT TDictionary::get_Values(const Variant& key, Variant* value) {
  return Safe(
      [&] {
        Variant k = key.Deref();
        if (k.vt() == VT_BSTR)
          *value = GetValue(k.str());
        else if (k.IsOrdinal())
          *value = GetValueAt(VariantToInt32(k));
      },
      value);
}

HRESULT TDictionary::put_Values(const Variant& key, const Variant& value) {
  return Safe([&] {
    Variant k = key.Deref();
    if (k.vt() == VT_BSTR) {
      SetValue(k.str(), value);
    } else if (k.IsOrdinal()) {
      int32_t p = VariantToInt32(k);
      if (p >= 0 && p < static_cast<int32_t>(values_.size())) values_[p].second = value;
    }
  });
}

HRESULT TDictionary::get_Count(int32_t* count) {
  return Safe([&] { *count = static_cast<int32_t>(values_.size()); }, count);
}

HRESULT TDictionary::Exists(const std::string& name, VARIANT_BOOL* exists) {
  return Safe([&] { *exists = ToVariantBool(Find(name) >= 0); }, exists);
}

HRESULT TDictionary::get_Names(int32_t position, std::string* name) {
  return Safe(
      [&] {
        if (position >= 0 && position < static_cast<int32_t>(values_.size())) *name = values_[position].first;
      },
      name);
}

HRESULT TDictionary::Clear() {
  return Safe([&] {
    values_.clear();
    folded_.clear();
  });
}

HRESULT TDictionary::GetValueDef(const std::string& name, const Variant& default_value, Variant* value) {
  return Safe(
      [&] {
        Variant v = GetValue(name);
        *value = v.IsEmpty() ? default_value : v;
      },
      value);
}

HRESULT TDictionary::CopyFrom(ISolvanItem* source) {
  return Safe([&] {
    if (!source) return;
    int32_t n = 0;
    OleCheck(source->get_Count(&n));
    for (int32_t i = 0; i < n; ++i) {
      Variant v;
      std::string name;
      OleCheck(source->get_Values(Variant(i), &v));
      OleCheck(source->get_Names(i, &name));
      SetValue(name, v);
    }
  });
}

HRESULT TSolvanItemList::get_Count(int32_t* count) {
  return Safe([&] { *count = static_cast<int32_t>(items_.size()); }, count);
}

HRESULT TSolvanItemList::Add(ISolvanItem* item) {
  return Safe([&] { items_.emplace_back(item); });
}

HRESULT TSolvanItemList::get_Items(int32_t index, ISolvanItem** item) {
  return Safe(
      [&] {
        if (index < 0 || index >= static_cast<int32_t>(items_.size()))
          throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
        *item = ComPtr<ISolvanItem>(items_[index]).Detach();
      },
      item);
}

HRESULT TSolvanItemList::Delete(int32_t index) {
  return Safe([&] {
    if (index < 0 || index >= static_cast<int32_t>(items_.size()))
      throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    items_.erase(items_.begin() + index);
  });
}

HRESULT TSolvanItemList::Clear() {
  return Safe([&] { items_.clear(); });
}

int32_t TSolvanItemList::Index(const std::string& name, const Variant& value) {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i]) continue;
    VARIANT_BOOL has = 0;
    OleCheck(items_[i]->Exists(name, &has));
    if (!has) continue;
    Variant v;
    OleCheck(items_[i]->get_Values(Variant(name), &v));
    if (VariantEquals(v, value)) return static_cast<int32_t>(i);
  }
  return -1;
}

HRESULT TSolvanItemList::Find(const std::string& name, const Variant& value, ISolvanItem** item) {
  return Safe(
      [&] {
        int32_t i = Index(name, value);
        if (i >= 0) *item = ComPtr<ISolvanItem>(items_[i]).Detach();
      },
      item);
}

HRESULT TSolvanItemList::IndexOf(const std::string& name, const Variant& value, int32_t* index) {
  return Safe([&] { *index = Index(name, value); }, index);
}

HRESULT TSolvanItemList::AddNew(ISolvanItem** item) {
  return Safe(
      [&] {
        ComPtr<ISolvanItem> fresh = NewBusItem();
        items_.push_back(fresh);
        *item = fresh.Detach();
      },
      item);
}

HRESULT TSolvanItemList::Clone(ISolvanItemList** list) {
  return Safe(
      [&] {
        ComPtr<ISolvanItemList> copy = NewBusItemList();
        OleCheck(copy->AddCopiesOf(this));
        *list = copy.Detach();
      },
      list);
}

HRESULT TSolvanItemList::AddCopiesOf(ISolvanItemList* other) {
  return Safe([&] {
    if (!other) return;
    int32_t n = 0;
    OleCheck(other->get_Count(&n));
    for (int32_t i = 0; i < n; ++i) {
      ComPtr<ISolvanItem> from;
      OleCheck(other->get_Items(i, from.put()));
      ComPtr<ISolvanItem> to = NewBusItem();
      OleCheck(to->CopyFrom(from.get()));
      items_.push_back(to);
    }
  });
}

HRESULT TSolvanItemList::Exchange(int32_t a, int32_t b) {
  return Safe([&] {
    int32_t n = static_cast<int32_t>(items_.size());
    if (a == b || a < 0 || a >= n || b < 0 || b >= n) return;
    std::swap(items_[a], items_[b]);
  });
}

ComPtr<ISolvanItem> NewBusItem() { return ComPtr<ISolvanItem>(new TDictionary(ISolvanItem::kIID, true)); }
ComPtr<ISolvanItemList> NewBusItemList() { return ComPtr<ISolvanItemList>(new TSolvanItemList()); }
#endif
