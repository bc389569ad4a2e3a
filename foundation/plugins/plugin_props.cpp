/*
 * Stores the property definitions of a plug-in and turns configured texts into typed values for
 * it. A TPluginProp holds one definition; TPluginPropList collects them. BuildValues and
 * BuildSettingValues both reduce their source to pairs of name and text and hand them to Build,
 * which starts from the defaults and converts the texts that have a definition.
 * ConvertPropertyText picks the conversion by the code FindPropertyType gives for the type name,
 * and a number, date or time that does not parse becomes zero instead of an error.
 */
#include "foundation/plugins/plugin_props.h"

#include <langinfo.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "foundation/objects/item.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::TextToDate;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantConversionError;
using solvan::oleauto::VariantToString;
using solvan::plugins::CommaTextToStrings;
using solvan::plugins::ConvertPropertyText;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::text::SameText;
using solvan::text::TryStrToFloatDot;

namespace {

bool IsCommaTextBlank(unsigned char c) { return c <= ' ' || c == 0x7F; }

char LowerAsciiChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Leading blanks are skipped, but strtoll must then use the text to its end: " 42" gives 42, while
// "42px" and "42 " give 0. Numbers outside 32 bits, such as 3000000000, also give 0.
int32_t TextToInt(const std::string& text) {
  size_t p = 0;
  while (p < text.size() && IsCommaTextBlank(static_cast<unsigned char>(text[p]))) ++p;
  const char* start = text.c_str() + p;
  if (*start == '\0') return 0;
  char* end = nullptr;
  // Cleared first because strtoll sets errno on overflow but does not reset it on success.
  errno = 0;
  const long long value = std::strtoll(start, &end, 10);
  if (end == start || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<int32_t>(value);
}

// The text read by one strptime form, all of it used; false otherwise.
bool ParseTimeText(const std::string& text, const char* form, std::tm& out) {
  if (!form || !*form) return false;
  std::tm t{};
  // A zeroed tm has day 0, which is no valid day; a form that reads no day leaves the first.
  t.tm_mday = 1;
  const char* end = ::strptime(text.c_str(), form, &t);
  if (!end) return false;
  while (*end && IsCommaTextBlank(static_cast<unsigned char>(*end))) ++end;
  if (*end) return false;
  // Written only on success, so a caller can try several forms in a row with the same variable.
  out = t;
  return true;
}

// Tries the locale's date form, then year-month-day. A tm counts years from 1900 and months from
// 0, so 2024-03-05 read by the second form arrives as 124, 2 and 5 and is passed on as 2024, 3 and
// 5. Text in neither form, or a date DateFromParts raises on, gives 0.
DATE TextToDate(const std::string& text) {
  std::tm t{};
  if (!ParseTimeText(text, nl_langinfo(D_FMT), t) && !ParseTimeText(text, "%Y-%m-%d", t)) return 0;
  try {
    return DateFromParts(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  } catch (const std::exception&) {
    return 0;
  }
}

DATE TextToTime(const std::string& text) {
  std::tm t{};
  if (!ParseTimeText(text, nl_langinfo(T_FMT), t) && !ParseTimeText(text, "%H:%M:%S", t) &&
      !ParseTimeText(text, "%H:%M", t))
    return 0;
  // strptime can let a leap second through; 23:59:60 would otherwise come out as 86400 / 86400 =
  // 1, a whole day.
  if (t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59) return 0;
  // A time is a fraction of a day: 18:00 gives 64800 / 86400 = 0.75.
  return (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) / 86400.0;
}

}  // namespace

// ---- TPluginProp ----

TPluginProp::TPluginProp()
    : TSolvanIntfImpl(ISolvanPluginProperty::kIID, true), choice_captions_(TDictionary::CreateCounted()) {}

ComPtr<TPluginProp> TPluginProp::Create() { return MakeCom<TPluginProp>(); }

HRESULT TPluginProp::get_Name(std::string* name) {
  return Safe([&] { *name = name_; }, name);
}
HRESULT TPluginProp::put_Name(const std::string& name) {
  return Safe([&] { name_ = name; });
}
HRESULT TPluginProp::get_Caption(std::string* caption) {
  return Safe([&] { *caption = caption_; }, caption);
}
HRESULT TPluginProp::put_Caption(const std::string& caption) {
  return Safe([&] { caption_ = caption; });
}
HRESULT TPluginProp::get_HelpText(std::string* help_text) {
  return Safe([&] { *help_text = help_text_; }, help_text);
}
HRESULT TPluginProp::put_HelpText(const std::string& help_text) {
  return Safe([&] { help_text_ = help_text; });
}
HRESULT TPluginProp::get_DataType(std::string* type_name) {
  return Safe([&] { *type_name = type_name_; }, type_name);
}
HRESULT TPluginProp::put_DataType(const std::string& type_name) {
  return Safe([&] {
    type_name_ = type_name;
    for (char& c : type_name_) c = LowerAsciiChar(c);
  });
}
HRESULT TPluginProp::get_DefaultValue(Variant* value) {
  return Safe([&] { *value = default_value_; }, value);
}
HRESULT TPluginProp::put_DefaultValue(const Variant& value) {
  return Safe([&] { default_value_ = value.Deref(); });
}
HRESULT TPluginProp::get_Choices(Variant* choices) {
  return Safe([&] { *choices = choices_; }, choices);
}
HRESULT TPluginProp::put_Choices(const Variant& choices) {
  return Safe([&] { choices_ = choices.Deref(); });
}
HRESULT TPluginProp::get_Flag(VARIANT_BOOL* flag) {
  return Safe([&] { *flag = flag_; }, flag);
}
HRESULT TPluginProp::put_Flag(VARIANT_BOOL flag) {
  return Safe([&] { flag_ = flag; });
}
HRESULT TPluginProp::get_GroupCaption(std::string* caption) {
  return Safe([&] { *caption = group_caption_; }, caption);
}
HRESULT TPluginProp::put_GroupCaption(const std::string& caption) {
  return Safe([&] { group_caption_ = caption; });
}
HRESULT TPluginProp::get_ChoiceCaptions(ISolvanItem** captions) {
  // Hands out the one item created in the constructor, so entries a caller adds to it stay with
  // this definition.
  return Safe([&] { CopyToOut(choice_captions_, captions); }, captions);
}
HRESULT TPluginProp::get_Flag2(VARIANT_BOOL* flag) {
  return Safe([&] { *flag = flag2_; }, flag);
}
HRESULT TPluginProp::put_Flag2(VARIANT_BOOL flag) {
  return Safe([&] { flag2_ = flag; });
}

// ---- Types and conversions ----

int FindPropertyType(std::string_view type_name) {
  // Starts at 1 because entry 0 stands for unknown names. Only the argument is lowered, so table
  // entries must be in lower case. The index serves as a TPropertyType, so table and enum must
  // keep the same order: "FolderList" matches entry 9, ptFolderList.
  for (size_t i = 1; i < PropertyTypeNames.size(); ++i) {
    const std::string_view known = PropertyTypeNames[i];
    if (known.size() != type_name.size()) continue;
    bool same = true;
    for (size_t k = 0; same && k < known.size(); ++k) same = LowerAsciiChar(type_name[k]) == known[k];
    if (same) return static_cast<int>(i);
  }
  return ptOther;
}

int GetPropertyTypeCode(ISolvanPluginProperty* definition) {
  std::string type_name;
  OleCheck(definition->get_DataType(&type_name));
  return FindPropertyType(type_name);
}

Variant solvan::plugins::ConvertPropertyText(int type_code, const std::string& text) {
  switch (type_code) {
    case ptInt:
      return Variant(TextToInt(text));
    case ptBool:
      // Only the exact text "True" is true; "true" and "1" give false.
      return Variant(text == "True");
    case ptFloat: {
      double value = 0;
      return Variant(TryStrToFloatDot(text, value) ? value : 0.0);
    }
    case ptDate:
      return Variant::FromDate(TextToDate(text));
    case ptTime:
      return Variant::FromDate(TextToTime(text));
    case ptFolderList:
    case ptStringList:
      return StringsToVariantArray(CommaTextToStrings(text));
    default:
      // Also takes ptOther, so a value of an unknown type is passed on as its plain text.
      return Variant(text);
  }
}

// ---- TPluginPropList ----

ComPtr<ISolvanPluginProperty> TPluginPropList::GetItem(int32_t index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range(Format("List index out of bounds (%d)", {index}));
  return items_[static_cast<size_t>(index)];
}

// With duplicate names the first definition answers, so its type decides how a configured text is
// converted.
int32_t TPluginPropList::IndexOfName(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    std::string own;
    OleCheck(items_[i]->get_Name(&own));
    if (SameText(own, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

Variant TPluginPropList::ConvertValue(int32_t index, const std::string& text) const {
  return ConvertPropertyText(GetPropertyTypeCode(GetItem(index).get()), text);
}

ComPtr<ISolvanItem> TPluginPropList::Build(const std::vector<std::pair<std::string, std::string>>& configured) const {
  ComPtr<TDictionary> values = TDictionary::CreateCounted();
  for (const auto& definition : items_) {
    Variant default_value;
    OleCheck(definition->get_DefaultValue(&default_value));
    // Null, the initial state of a definition, means no default: without a configured text the
    // name is then missing from the result.
    if (default_value.IsNull()) continue;
    std::string name;
    OleCheck(definition->get_Name(&name));
    values->SetValue(name, default_value);
  }
  for (const auto& [name, text] : configured) {
    const int32_t index = IndexOfName(name);
    if (index >= 0) values->SetValue(name, ConvertValue(index, text));
  }
  return ComPtr<ISolvanItem>(values.get());
}

ComPtr<ISolvanItem> TPluginPropList::BuildValues(ISolvanItem* configured) const {
  std::vector<std::pair<std::string, std::string>> texts;
  int32_t count = 0;
  // A null source leaves the count at 0, so the result holds the defaults alone.
  if (configured) OleCheck(configured->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    Variant value;
    OleCheck(configured->get_Names(i, &name));
    OleCheck(configured->get_Values(Variant(i), &value));
    std::string text;
    try {
      text = VariantToString(value);
    } catch (const VariantConversionError&) {
      continue;  // a value with no text form configures nothing
    }
    texts.emplace_back(std::move(name), std::move(text));
  }
  return Build(texts);
}

// The settings already hold texts, so the conversion step of BuildValues is not needed here; a
// null source again gives only the defaults.
ComPtr<ISolvanItem> TPluginPropList::BuildSettingValues(IPluginproperties* configured) const {
  std::vector<std::pair<std::string, std::string>> texts;
  if (configured) {
    for (int32_t i = 0; i < configured->GetCount(); ++i) {
      ComPtr<IPluginproperty> property = configured->Get_Item(i);
      texts.emplace_back(property->Get_Name(), property->GetText());
    }
  }
  return Build(texts);
}
