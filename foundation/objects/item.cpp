/*
 * Keeps named Variants in a tree and serves them through interface methods that run inside Safe,
 * so an exception leaves as an error result. get_Values and put_Values let ClassifyKey decide
 * between name and position, and writes then pass through SetValue or SetValueAt to Changed.
 * Changed stays silent while the counter shared by BeginUpdate and EndUpdate is above 0. The copy
 * routines read their source by position through ISolvanItem and write by name, so the source can
 * be another implementation.
 */
#include "foundation/objects/item.h"

#include "foundation/text_utils.h"

#include <limits>

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt64;
using solvan::oleauto::VariantToUInt64;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::text::SameAsciiText;

namespace {

enum class KeyKind { kName, kPosition, kNone };

// How a key selects: by the Variant kind alone (the text "3" is a name, the
// integer 3 a position). A position that no int32 holds is out of range (-1).
// key is raw, or what a by-reference raw points at (held in deref).
KeyKind ClassifyKey(const Variant& raw, Variant& deref, const Variant*& key, int32_t& position) {
  // key points at raw or at deref, so both must outlive its use.
  key = &raw;
  if (raw.IsByRef()) {
    deref = raw.Deref();
    key = &deref;
  }
  if (key->vt() == VT_BSTR) return KeyKind::kName;
  if (!key->IsOrdinal()) return KeyKind::kNone;
  // Stays -1 when the number does not fit: a VT_UI4 of 3000000000 exceeds 2147483647, and the tree
  // reads -1 as Empty and ignores writes there.
  position = -1;
  if (key->vt() == VT_UI8 || key->vt() == VT_UINT || key->vt() == VT_UI4) {
    const uint64_t u = VariantToUInt64(*key);
    if (u <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) position = static_cast<int32_t>(u);
  } else {
    const int64_t i = VariantToInt64(*key);
    if (i >= 0 && i <= std::numeric_limits<int32_t>::max()) position = static_cast<int32_t>(i);
  }
  return KeyKind::kPosition;
}

}  // namespace

TDictionary::TDictionary(const IID& iid, bool ref_counted) : TSolvanIntfImpl(iid, ref_counted) {}

TDictionary::~TDictionary() = default;

ComPtr<TDictionary> TDictionary::CreateCounted() { return MakeCom<TDictionary>(ISolvanItem::kIID, true); }

// Release never frees this object, so references handed out do not keep it alive after the
// unique_ptr goes.
std::unique_ptr<TDictionary> TDictionary::CreateUncounted() {
  return std::unique_ptr<TDictionary>(new TDictionary(ISolvanItem::kIID, false));
}

void TDictionary::Changed() {
  if (update_count_ > 0) return;
  if (OnChange) {
    try {
      // The counter is 0 here, so a listener that sets a value on this item signals again and must
      // end that recursion itself.
      OnChange(this);
    } catch (...) {
      // A failing listener must not undo or fail the change itself.
    }
  }
  // An exception from DoChanged does reach the caller, with the new value already stored.
  DoChanged();
}

void TDictionary::SetValue(std::string_view name, const Variant& value) {
  values_.SetValue(name, value);
  Changed();
}

void TDictionary::SetValueAt(int32_t position, const Variant& value) {
  values_.SetValueAt(position, value);
  Changed();
}

// Safe empties value before key is read, so the two must be distinct Variants. An absent name
// leaves value Empty and still answers S_OK.
HRESULT TDictionary::get_Values(const Variant& key, Variant* value) {
  return Safe(
      [&] {
        Variant deref;
        const Variant* k = nullptr;
        int32_t position = -1;
        switch (ClassifyKey(key, deref, k, position)) {
          case KeyKind::kName:
            if (const Variant* stored = values_.Find(k->str())) *value = *stored;
            break;
          case KeyKind::kPosition:
            *value = values_.GetValueAt(position);
            break;
          case KeyKind::kNone:
            break;
        }
      },
      value);
}

HRESULT TDictionary::put_Values(const Variant& key, const Variant& value) {
  return Safe([&] {
    Variant deref;
    const Variant* k = nullptr;
    int32_t position = -1;
    switch (ClassifyKey(key, deref, k, position)) {
      case KeyKind::kName:
        SetValue(k->str(), value);
        break;
      case KeyKind::kPosition:
        SetValueAt(position, value);
        break;
      case KeyKind::kNone:
        break;
    }
  });
}

HRESULT TDictionary::get_Count(int32_t* count) {
  return Safe([&] { *count = values_.Count(); }, count);
}

HRESULT TDictionary::Exists(const std::string& name, VARIANT_BOOL* exists) {
  return Safe([&] { *exists = ToVariantBool(values_.Exists(name)); }, exists);
}

HRESULT TDictionary::get_Names(int32_t position, std::string* name) {
  return Safe([&] { *name = values_.GetKey(position); }, name);
}

HRESULT TDictionary::Clear() {
  return Safe([&] {
    values_.Clear();
    Changed();
  });
}

HRESULT TDictionary::GetValueDef(const std::string& name, const Variant& default_value, Variant* value) {
  return Safe(
      [&] {
        // A by-reference default is resolved below, so the result does not point into the caller's
        // storage.
        const Variant* stored = values_.Find(name);
        if (stored && !stored->IsEmpty())
          *value = *stored;
        else
          *value = default_value.IsByRef() ? default_value.Deref() : default_value;
      },
      value);
}

// Merging {a:1, b:2} into {B:9, c:3} gives B:2, c:3, a:1: existing names keep place and spelling,
// new ones are appended. Each entry signals unless an update is open, and a failure midway keeps
// what was already copied.
HRESULT TDictionary::CopyFrom(ISolvanItem* source) {
  return Safe([&] {
    if (!source) return;
    // Held for the copy, in case setting a value drops the caller's reference.
    ComPtr<ISolvanItem> src(source);
    int32_t count = 0;
    OleCheck(src->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      Variant value;
      std::string name;
      OleCheck(src->get_Values(Variant(i), &value));
      OleCheck(src->get_Names(i, &name));
      SetValue(name, value);
    }
  });
}

HRESULT TDictionary::BeginUpdate() {
  return Safe([&] {
    if (update_count_ < std::numeric_limits<int32_t>::max()) ++update_count_;
  });
}

HRESULT TDictionary::EndUpdate() {
  return Safe([&] {
    // After two BeginUpdate calls the first EndUpdate goes from 2 to 1 silently and the second
    // reaches 0 and signals. An unmatched call stays at 0 and signals too.
    if (update_count_ > 0) --update_count_;
    if (update_count_ == 0) Changed();
  });
}

void CopyItemValuesExcept(ISolvanItem* destination, ISolvanItem* source, const std::vector<std::string>& names) {
  if (!destination || !source) return;
  int32_t count = 0;
  OleCheck(source->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    OleCheck(source->get_Names(i, &name));
    bool skip = false;
    for (const std::string& n : names) {
      // Only ASCII case is ignored here, while the tree folds full Unicode: "äRGER" in names does
      // not skip "Ärger".
      if (SameAsciiText(n, name)) {
        skip = true;
        break;
      }
    }
    if (skip) continue;
    Variant value;
    OleCheck(source->get_Values(Variant(i), &value));
    OleCheck(destination->put_Values(Variant(name), value));
  }
}
