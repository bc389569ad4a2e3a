// The host's own settings: display, mouse, network plug-in server,
// thumbnails, service and shutdown. Defined in code like a plug-in's property
// definitions, valued from the configuration's "general" element.
#pragma once

#include <string>
#include <vector>

#include "foundation/xml/configuration.h"
#include "interfaces/host.h"

struct TSettingDefinition {
  std::string Name;
  std::string DataType;  // "file", "bool", "int", "string", "password"
  solvan::oleauto::Variant DefaultValue;  // Null: no default
  std::string Caption;
  std::string HelpText;
  std::string GroupCaption;
  std::vector<std::string> Choices;
};

class TGeneralSettings {
 public:
  // The 24 definitions in their fixed order and an empty values item.
  TGeneralSettings();

  const std::vector<TSettingDefinition>& Definitions() const { return definitions_; }
  // -1 when no definition has the name (without regard to case).
  int IndexOfName(const std::string& name) const;

  // Defaults, then every configured "plugin-property" of "general" that has a
  // definition, converted by its type; a null configuration leaves the defaults.
  void Load(IConfiguration* configuration);

  ISolvanItem* Values() const { return values_.get(); }
  solvan::oleauto::Variant Value(const std::string& name) const;
  bool Bool(const std::string& name, bool def) const;
  int Int(const std::string& name, int def) const;
  std::string Text(const std::string& name) const;

 private:
  std::vector<TSettingDefinition> definitions_;
  solvan::com::ComPtr<ISolvanItem> values_;
};
