// Plug-in records for created COM objects: bound early through ISolvanPlugin's
// method table, or late by the four method names through IDispatch.
#pragma once

#include <memory>
#include <string>

#include "foundation/plugins/plugin_props.h"
#include "host/runtime/bus/plugin_record.h"

// The base of both bound records. It answers ISolvanPlugin itself: messages
// go to HandleMessage, the other three methods to the subclass.
class TExternalPlugin : public solvan::objects::TSolvanIntfImpl<TPlugin, ISolvanPlugin> {
 public:
  explicit TExternalPlugin(const std::string& name) : TSolvanIntfImpl(name) {}

  HRESULT OnMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) override {
    return HandleMessage(system, message, continue_delivery);
  }
};

class TBoundPlugin final : public TExternalPlugin {
 public:
  TBoundPlugin(const std::string& name, ISolvanPlugin* plugin) : TExternalPlugin(name), Plugin(plugin) {}

  HRESULT HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) override;
  void Unbind() override { Plugin.reset(); }
  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override;
  HRESULT SetProperties(ISolvanItem* values, std::string* error_text, VARIANT_BOOL* ok) override;
  HRESULT EditCustomProperty(int32_t number, const std::string& text, std::string* value,
                             VARIANT_BOOL* done) override;

  solvan::com::ComPtr<ISolvanPlugin> Plugin;
};

class TDispatchPlugin final : public TExternalPlugin {
 public:
  TDispatchPlugin(const std::string& name, IDispatch* dispatch) : TExternalPlugin(name), Dispatch(dispatch) {}

  HRESULT HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) override;
  void Unbind() override { Dispatch = solvan::oleauto::Variant::Null(); }
  // The three property calls swallow the plug-in's failures and answer false.
  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override;
  HRESULT SetProperties(ISolvanItem* values, std::string* error_text, VARIANT_BOOL* ok) override;
  HRESULT EditCustomProperty(int32_t number, const std::string& text, std::string* value,
                             VARIANT_BOOL* done) override;

  solvan::oleauto::Variant Dispatch;
};

// The record for a created plug-in object, named `name`: early-bound when the
// object answers ISolvanPlugin, late-bound when it answers IDispatch. Raises
// "Failed to load import plugin : %s" otherwise.
std::unique_ptr<TExternalPlugin> BindPlugin(const std::string& name, IUnknown* object);

// Asks the record for its definitions with index 1, 2, 3 ... until it answers
// false; a failed call raises.
std::unique_ptr<TPluginPropList> GetPropertyDefinitions(TExternalPlugin& record);
