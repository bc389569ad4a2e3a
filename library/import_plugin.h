// Import plug-ins as the library meets them: one wrapper over plug-ins that
// offer ISLImportPlugin and plug-ins reached only by name through IDispatch,
// the progress sink a run hands out when its caller gave none, and the
// collection of a plug-in's property definitions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/objects/intf_object.h"
#include "foundation/plugins/plugin_props.h"
#include "interfaces/library.h"

// One operation per interface method; the object itself answers
// ISLImportPlugin (uncounted: its owner frees it).
class TSLImportPlugin : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLImportPlugin> {
 public:
  TSLImportPlugin();

  // False when the plug-in has no property at that index (counting from 1).
  virtual bool GetProperty(int32_t index, ISolvanPluginProperty* property) = 0;
  virtual bool EditCustomProperty(int32_t parent_window, const std::string& name, std::string& value) = 0;
  virtual bool SetProperties(ISolvanItem* values, std::string& error_text) = 0;
  virtual bool Import(ISLSection* section, ISLImportProgress* progress) = 0;

  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override;
  HRESULT EditCustomProperty(int32_t parent_window, const std::string& name, std::string* value,
                             VARIANT_BOOL* ok) override;
  HRESULT SetProperties(ISolvanItem* values, std::string* error_text, VARIANT_BOOL* ok) override;
  HRESULT Import(ISLSection* section, ISLImportProgress* progress, VARIANT_BOOL* ok) override;
};

// Calls the plug-in through its ISLImportPlugin.
class TSLImportPluginEarly final : public TSLImportPlugin {
 public:
  explicit TSLImportPluginEarly(solvan::com::ComPtr<ISLImportPlugin> plugin) : plugin_(std::move(plugin)) {}
  using TSLImportPlugin::EditCustomProperty;
  using TSLImportPlugin::GetProperty;
  using TSLImportPlugin::Import;
  using TSLImportPlugin::SetProperties;

  bool GetProperty(int32_t index, ISolvanPluginProperty* property) override;
  bool EditCustomProperty(int32_t parent_window, const std::string& name, std::string& value) override;
  bool SetProperties(ISolvanItem* values, std::string& error_text) override;
  bool Import(ISLSection* section, ISLImportProgress* progress) override;

 private:
  solvan::com::ComPtr<ISLImportPlugin> plugin_;
};

// Calls the plug-in's methods by name through IDispatch.
class TSLImportPluginLate final : public TSLImportPlugin {
 public:
  explicit TSLImportPluginLate(solvan::com::ComPtr<IDispatch> plugin) : plugin_(std::move(plugin)) {}
  using TSLImportPlugin::EditCustomProperty;
  using TSLImportPlugin::GetProperty;
  using TSLImportPlugin::Import;
  using TSLImportPlugin::SetProperties;

  bool GetProperty(int32_t index, ISolvanPluginProperty* property) override;
  bool EditCustomProperty(int32_t parent_window, const std::string& name, std::string& value) override;
  bool SetProperties(ISolvanItem* values, std::string& error_text) override;
  bool Import(ISLSection* section, ISLImportProgress* progress) override;

 private:
  solvan::com::ComPtr<IDispatch> plugin_;
};

// Answers continue to every report.
class TSLImportProgress final : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLImportProgress> {
 public:
  TSLImportProgress();
  HRESULT Progress(int32_t percent, const std::string& text, VARIANT_BOOL* continue_work) override;
};

// The wrapper for a plug-in object: early bound when it answers
// ISLImportPlugin, late bound when it answers only IDispatch. Raises
// "Failed to load import plugin : %s".
std::unique_ptr<TSLImportPlugin> CreateImportPlugin(IUnknown* object);

// The plug-in's property definitions, asked for with index 1, 2, 3 ... until
// it answers false. Raises "Failed to obtain plugin property list : %s".
std::unique_ptr<TPluginPropList> GetImportPluginProperties(TSLImportPlugin& plugin);
