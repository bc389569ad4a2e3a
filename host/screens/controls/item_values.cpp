/*
 * Reads named values as text or Booleans from items and messages, with fallbacks in place of
 * errors. Each read first asks PlainItem whether the item is exactly a TDictionary; if so the
 * stored value is used directly, otherwise it is fetched through the interface. Both paths share
 * the same conversions, so they answer alike.
 */
#include "host/screens/controls/item_values.h"

#include <algorithm>
#include <typeinfo>

#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"

using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::SameAsciiText;

namespace solvan::controls {

namespace {

// A plain item (the attributes of a screen element) is read in place: no
// key Variant, no copy of the value. Any other item goes through its interface.
const TDictionary* PlainItem(ISolvanItem* item) {
  // The exact type is compared because a class derived from TDictionary may answer its values in
  // its own way; such an item is read through the interface.
  return item != nullptr && typeid(*item) == typeid(TDictionary) ? static_cast<TDictionary*>(item) : nullptr;
}
// Messages have no direct path; this overload lets the templates below serve both types.
const TDictionary* PlainItem(ISolvanMessage*) { return nullptr; }

std::string StoredText(const Variant* v) {
  if (v == nullptr || v->IsEmpty() || v->IsNull()) return {};
  try {
    return VariantToString(*v);
  } catch (const std::exception&) {
    return {};
  }
}

template <class I>
Variant Value(I* item, std::string_view name) {
  Variant v;
  // A failed read gives an Empty Variant, which the callers treat like a missing value.
  if (item == nullptr || FAILED(item->get_Values(Variant(name), &v))) return {};
  return v;
}
template <class I>
std::string TextOf(I* item, std::string_view name) {
  if (const TDictionary* plain = PlainItem(item)) return StoredText(plain->FindValue(name));
  const Variant v = Value(item, name);
  return StoredText(&v);
}

template <class I>
bool Has(I* item, std::string_view name) {
  if (const TDictionary* plain = PlainItem(item)) return plain->HasName(name);
  VARIANT_BOOL exists = VARIANT_FALSE;
  return item != nullptr && SUCCEEDED(item->Exists(std::string(name), &exists)) && exists != VARIANT_FALSE;
}

}  // namespace

std::string ItemText(ISolvanItem* item, std::string_view name) { return TextOf(item, name); }
std::string ItemText(ISolvanMessage* message, std::string_view name) { return TextOf(message, name); }
bool ItemHas(ISolvanItem* item, std::string_view name) { return Has(item, name); }
bool ItemHas(ISolvanMessage* message, std::string_view name) { return Has(message, name); }

bool ItemBool(ISolvanItem* item, std::string_view name, bool def) {
  if (const TDictionary* plain = PlainItem(item)) return ValueBool(plain->FindValue(name), def);
  Variant v = Value(item, name);
  if (v.IsEmpty()) return def;
  return VarToBoolDef(v, def);
}

void ItemValues(ISolvanItem* item, std::span<const std::string_view> names, const Variant** found,
                std::vector<Variant>& held) {
  // Every slot is cleared first, since both branches below set only the names they find.
  std::fill(found, found + names.size(), nullptr);
  if (const TDictionary* plain = PlainItem(item)) {
    // One pass over the entries, which are usually fewer than the names.
    for (const TBNode* node : plain->Values().Nodes())
      for (size_t i = 0; i < names.size(); ++i)
        if (found[i] == nullptr && node->folded == names[i]) found[i] = &node->Value;
    return;
  }
  // held gets its full size before any address is taken; growing it inside the loop could move the
  // values and leave found pointing at freed memory. The pointers last only while the caller
  // leaves held unchanged.
  held.assign(names.size(), Variant());
  for (size_t i = 0; i < names.size(); ++i) {
    // Existence is asked separately so that a value present but Empty still gives a non-null
    // pointer, as it does for a plain item.
    if (!Has(item, names[i])) continue;
    held[i] = Value(item, names[i]);
    found[i] = &held[i];
  }
}

std::string ValueText(const Variant* value) { return StoredText(value); }

bool ValueBool(const Variant* value, bool def) {
  return value == nullptr || value->IsEmpty() ? def : VarToBoolDef(*value, def);
}

bool TextBool(const std::string& text, bool def) {
  if (text.empty()) return def;
  // What a screen file writes, answered as the Variant conversion answers it.
  if (text.size() == 4 && SameAsciiText(text, "true")) return true;
  if (text.size() == 5 && SameAsciiText(text, "false")) return false;
  return VarToBoolDef(Variant(text), def);
}

}  // namespace solvan::controls
