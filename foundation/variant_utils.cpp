/*
 * Turns Variants into plain values without letting a failed conversion out: a std::exception
 * raised by the Variant rules becomes the caller's default. The integer, text and list paths rest
 * on VariantToString, so they agree on what a value's text is. The functions share no state and
 * need no order of calls.
 */
#include "foundation/variant_utils.h"

#include <charconv>

#include "foundation/text_utils.h"
#include "foundation/xml/xml_binding.h"

using solvan::oleauto::SafeArray;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToBool;
using solvan::oleauto::VariantToString;
using solvan::text::Trim;

int32_t VarToIntDef(const Variant& value, int32_t def) {
  if (value.IsEmpty() || value.IsNull()) return def;
  std::string text;
  try {
    text = Trim(VariantToString(value));
  } catch (const std::exception&) {
    return def;
  }
  if (text.empty()) return def;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // from_chars takes a leading "-" but no "+", so one plus is skipped: "+5" gives 5, while "+-5"
  // and a lone "+" keep theirs and give def.
  if (*begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
  int32_t result = 0;
  auto r = std::from_chars(begin, end, result, 10);
  // Parsing stops at the first non-digit: "12abc" leaves r.ptr at "a", and 2147483648 sets r.ec;
  // both give def.
  if (r.ec != std::errc() || r.ptr != end) return def;
  return result;
}

bool VarToBoolDef(const Variant& value, bool def) {
  try {
    return VariantToBool(value);
  } catch (const std::exception&) {
    return def;
  }
}

std::string VarToStrDef(const Variant& value, const std::string& def) {
  if (value.IsNull() || value.IsEmpty()) return def;
  try {
    return VariantToString(value);
  } catch (const std::exception&) {
    return def;
  }
}

Variant StringsToVariantArray(const std::vector<std::string>& texts) {
  if (texts.empty()) return Variant::Null();
  return Variant(SafeArray::OfStrings(texts, 0));
}

std::string VariantArrayToQuotedList(const Variant& value) {
  if (!value.IsArray()) return {};
  const SafeArray& array = value.array();
  std::string list;
  // Both bounds are inclusive and come from the array, so one that does not start at 0 works too.
  for (int32_t i = array.LowerBound(); i <= array.UpperBound(); ++i) {
    if (i != array.LowerBound()) list += ',';
    list += '"';
    for (char c : VarToStrDef(array.Get(i), "")) {
      // The element a"b comes out as "a""b".
      if (c == '"') list += '"';
      list += c;
    }
    list += '"';
  }
  return list;
}

Variant GetXmlAttribute(IXMLNode* node, const std::string& name) {
  if (!node || !node->HasAttribute(name)) return Variant(std::string());
  return Variant(node->GetAttribute(name));
}

Variant GetXmlAttributeDef(IXMLNode* node, const std::string& name, const Variant& def) {
  if (!node || !node->HasAttribute(name)) return def;
  std::string text = node->GetAttribute(name);
  if (text.empty()) return def;
  return Variant(std::move(text));
}
