/*
 * Describes a plug-in's settings to the host row by row, and reads configured values back into
 * PluginSettings. Read stores each row's default beside its value, so the typed getters can fall
 * back without the table. The getters all go through Find, which raises for an unknown name.
 */
#include "foundation/plugin_kit/property_table.h"

#include <stdexcept>

#include "foundation/objects/intf_object.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"

using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::SameText;

namespace solvan::kit {

const PluginSettings::Entry& PluginSettings::Find(std::string_view name) const {
  // The first entry wins, so a second row with the same name in another letter case is never
  // reached.
  for (const Entry& e : entries_)
    if (SameText(e.name, name)) return e;
  throw std::out_of_range("Unknown plug-in setting : " + std::string(name));
}

const Variant& PluginSettings::Value(std::string_view name) const { return Find(name).value; }

int32_t PluginSettings::Int(std::string_view name) const {
  const Entry& e = Find(name);
  // The fallbacks nest: a value of "abc" with a default of 5 reads as 5, and 0 is left for when
  // neither converts.
  return VarToIntDef(e.value, VarToIntDef(e.default_value, 0));
}

bool PluginSettings::Bool(std::string_view name) const {
  const Entry& e = Find(name);
  return VarToBoolDef(e.value, VarToBoolDef(e.default_value, false));
}

std::string PluginSettings::Text(std::string_view name) const {
  // Tries the value, then the default; a null, empty or unconvertible one moves on to the next.
  for (const Variant* v : {&Find(name).value, &Find(name).default_value}) {
    if (v->IsNull() || v->IsEmpty()) continue;
    try {
      return VariantToString(*v);
    } catch (const solvan::oleauto::VariantConversionError&) {
    }
  }
  return {};
}

bool PropertyTable::Describe(int32_t index, ISolvanPluginProperty* definition) const {
  // Testing for less than 1 first keeps a negative index out of the unsigned cast. With 3 rows,
  // index 3 reads rows_[2] and index 4 answers false.
  if (index < 1 || static_cast<size_t>(index) > rows_.size()) return false;
  const PropertyRow& row = rows_[static_cast<size_t>(index) - 1];
  OleCheck(definition->put_Name(std::string(row.name)));
  OleCheck(definition->put_Caption(std::string(row.caption)));
  OleCheck(definition->put_DataType(std::string(row.type)));
  OleCheck(definition->put_HelpText(std::string(row.help)));
  OleCheck(definition->put_DefaultValue(row.default_value));
  if (row.flag) OleCheck(definition->put_Flag(VARIANT_TRUE));
  if (!row.group.empty()) OleCheck(definition->put_GroupCaption(std::string(row.group)));
  return true;
}

PluginSettings PropertyTable::Read(ISolvanItem* values) const {
  PluginSettings settings;
  for (const PropertyRow& row : rows_) {
    // Starting from the default means a null item or an absent name needs no branch of its own.
    Variant value = row.default_value;
    VARIANT_BOOL present = VARIANT_FALSE;
    if (values) OleCheck(values->Exists(std::string(row.name), &present));
    if (present) OleCheck(values->get_Values(Variant(std::string(row.name)), &value));
    settings.entries_.push_back({std::string(row.name), std::move(value), row.default_value});
  }
  return settings;
}

}  // namespace solvan::kit
