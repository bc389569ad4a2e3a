// The settings a plug-in declares, as one table: each row's name, caption,
// type, default and help text. The table answers the host's definition
// requests (ISolvanPlugin.GetProperty) and turns the values the host hands
// over (ISolvanPlugin.SetProperties) into the plug-in's settings, with each
// row's default where nothing is configured.
//
// A table is read-only once built and may be shared between threads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/host.h"
#include "platform/com/com_base.h"
#include "platform/oleauto/oleauto.h"

namespace solvan::kit {

struct PropertyRow {
  std::string_view name;
  std::string_view caption;
  std::string_view type;  // a type name of PropertyTypeNames ("int", "bool", ...)
  solvan::oleauto::Variant default_value = solvan::oleauto::Variant::Null();
  std::string_view help;
  bool flag = false;
  std::string_view group = {};  // a caption that starts a group of settings here
};

// The settings as the plug-in reads them. A value that does not convert to
// the kind asked for reads as the row's default; a name the table lacks
// raises std::out_of_range, so a misspelt setting shows in the first test.
class PluginSettings {
 public:
  PluginSettings() = default;
  const solvan::oleauto::Variant& Value(std::string_view name) const;
  int32_t Int(std::string_view name) const;
  bool Bool(std::string_view name) const;
  std::string Text(std::string_view name) const;

 private:
  friend class PropertyTable;
  struct Entry {
    std::string name;
    solvan::oleauto::Variant value, default_value;
  };
  const Entry& Find(std::string_view name) const;
  std::vector<Entry> entries_;
};

class PropertyTable {
 public:
  PropertyTable(std::initializer_list<PropertyRow> rows) : rows_(rows) {}

  size_t Count() const { return rows_.size(); }
  // Fills the definition of row `index` (counted from 1, as the host asks);
  // false past the last row, leaving the definition as it was.
  bool Describe(int32_t index, ISolvanPluginProperty* definition) const;
  // Every row's value: the handed value under the row's name (letter case
  // aside; the host has converted configured texts by the rows' types), else
  // the row's default. Names without a row are dropped. values may be null.
  PluginSettings Read(ISolvanItem* values) const;

 private:
  std::vector<PropertyRow> rows_;
};

}  // namespace solvan::kit
