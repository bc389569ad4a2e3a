#include "host/screens/controls/item_values.h"

#include "foundation/variant_utils.h"

using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;

namespace solvan::controls {

namespace {
template <class I>
Variant Value(I* item, std::string_view name) {
  Variant v;
  if (item == nullptr || FAILED(item->get_Values(Variant(name), &v))) return {};
  return v;
}
template <class I>
std::string TextOf(I* item, std::string_view name) {
  Variant v = Value(item, name);
  if (v.IsEmpty() || v.IsNull()) return {};
  try {
    return VariantToString(v);
  } catch (const std::exception&) {
    return {};
  }
}

template <class I>
bool Has(I* item, std::string_view name) {
  VARIANT_BOOL exists = VARIANT_FALSE;
  return item != nullptr && SUCCEEDED(item->Exists(std::string(name), &exists)) && exists != VARIANT_FALSE;
}

}  // namespace

std::string ItemText(ISolvanItem* item, std::string_view name) { return TextOf(item, name); }
std::string ItemText(ISolvanMessage* message, std::string_view name) { return TextOf(message, name); }
bool ItemHas(ISolvanItem* item, std::string_view name) { return Has(item, name); }
bool ItemHas(ISolvanMessage* message, std::string_view name) { return Has(message, name); }

bool ItemBool(ISolvanItem* item, std::string_view name, bool def) {
  Variant v = Value(item, name);
  if (v.IsEmpty()) return def;
  return VarToBoolDef(v, def);
}

bool TextBool(const std::string& text, bool def) {
  if (text.empty()) return def;
  return VarToBoolDef(Variant(text), def);
}

}  // namespace solvan::controls
