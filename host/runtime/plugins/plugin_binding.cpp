/*
 * Turns a created COM object into a plug-in record and forwards the host's calls to it. BindPlugin
 * tries ISolvanPlugin before IDispatch, and that choice decides whether later calls go through the
 * method table or by name with Variant arguments. Each call reports through an HRESULT and an
 * output flag. After Unbind both kinds of record let messages pass, but their property calls
 * differ: the early-bound record fails, while the late-bound one answers S_OK with the flag false.
 */
#include "host/runtime/plugins/plugin_binding.h"

#include <stdexcept>

#include "foundation/text_format.h"

using solvan::com::ComPtr;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantConversionError;
using solvan::oleauto::VariantToBool;
using solvan::objects::CallByName;
using solvan::objects::OleCheck;

namespace {

IDispatch* AsDispatch(IDispatch* p) { return p; }

// A late-bound answer as a flag; what does not convert counts as false.
VARIANT_BOOL AnswerFlag(const Variant& answer) {
  try {
    return ToVariantBool(VariantToBool(answer));
  } catch (const VariantConversionError&) {
    return VARIANT_FALSE;
  }
}

// Called inside the Safe lambdas, so that a property call on an unbound record comes back as a
// failed HRESULT instead of going through a null pointer.
void RequirePlugin(const ComPtr<ISolvanPlugin>& plugin) {
  if (!plugin) throw std::runtime_error("The plug-in is unloaded");
}

}  // namespace

// ---- TBoundPlugin ----

HRESULT TBoundPlugin::HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) {
  return Safe(
      [&] {
        *continue_delivery = VARIANT_TRUE;
        // The flag is already true here, so an unbound record, or a plug-in that leaves the flag
        // alone, lets the message go on.
        if (Plugin) OleCheck(Plugin->OnMessage(system, message, continue_delivery));
      },
      continue_delivery);
}

HRESULT TBoundPlugin::GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) {
  return Safe(
      [&] {
        *more = VARIANT_FALSE;
        RequirePlugin(Plugin);
        OleCheck(Plugin->GetProperty(index, property, more));
      },
      more);
}

HRESULT TBoundPlugin::SetProperties(ISolvanItem* values, std::string* error_text, VARIANT_BOOL* ok) {
  return Safe(
      [&] {
        *ok = VARIANT_FALSE;
        RequirePlugin(Plugin);
        OleCheck(Plugin->SetProperties(values, error_text, ok));
      },
      error_text, ok);
}

HRESULT TBoundPlugin::EditCustomProperty(int32_t number, const std::string& text, std::string* value,
                                         VARIANT_BOOL* done) {
  // Both pointers are checked by hand because, unlike in the methods above, they are not handed to
  // Safe.
  if (!value || !done) return E_POINTER;
  return Safe([&] {
    *done = VARIANT_FALSE;
    RequirePlugin(Plugin);
    OleCheck(Plugin->EditCustomProperty(number, text, value, done));
  });
}

// ---- TDispatchPlugin ----

HRESULT TDispatchPlugin::HandleMessage(ISolvanSystem* system, ISolvanMessage* message,
                                       VARIANT_BOOL* continue_delivery) {
  return Safe(
      [&] {
        *continue_delivery = VARIANT_TRUE;
        // Unbind stores a Null variant, so the type must be tested before the pointer is taken
        // out.
        IDispatch* target = Dispatch.vt() == VT_DISPATCH ? Dispatch.dispatch() : nullptr;
        if (!target) return;
        // A raise here is left to Safe, unlike in the property calls below. An answer that does
        // not convert to a flag ends as false, which overrides the true set above.
        Variant answer = CallByName(target, "OnMessage", DISPATCH_METHOD,
                                    {Variant(AsDispatch(system)), Variant(AsDispatch(message))});
        *continue_delivery = AnswerFlag(answer);
      },
      continue_delivery);
}

HRESULT TDispatchPlugin::GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) {
  if (!more) return E_POINTER;
  *more = VARIANT_FALSE;
  IDispatch* target = Dispatch.vt() == VT_DISPATCH ? Dispatch.dispatch() : nullptr;
  if (!target) return S_OK;
  // A swallowed failure looks like the end of the list: if index 3 raises, GetPropertyDefinitions
  // keeps definitions 1 and 2.
  try {
    // The by-reference argument needs a variable that outlives the call; whatever the plug-in
    // writes to it is dropped.
    int32_t by_ref_index = index;
    *more = AnswerFlag(CallByName(target, "GetProperty", DISPATCH_METHOD,
                                  {Variant::ByRef(&by_ref_index), Variant(AsDispatch(property))}));
  } catch (...) {
    *more = VARIANT_FALSE;
  }
  return S_OK;
}

HRESULT TDispatchPlugin::SetProperties(ISolvanItem* values, std::string* error_text, VARIANT_BOOL* ok) {
  if (!error_text || !ok) return E_POINTER;
  // The plug-in gets this string by reference and a swallowed failure returns it as it stands, so
  // old text left here would pass for the plug-in's reason.
  error_text->clear();
  *ok = VARIANT_FALSE;
  IDispatch* target = Dispatch.vt() == VT_DISPATCH ? Dispatch.dispatch() : nullptr;
  if (!target) return S_OK;
  try {
    *ok = AnswerFlag(CallByName(target, "SetProperties", DISPATCH_METHOD,
                                {Variant(AsDispatch(values)), Variant::ByRef(error_text)}));
  } catch (...) {
    *ok = VARIANT_FALSE;
  }
  return S_OK;
}

HRESULT TDispatchPlugin::EditCustomProperty(int32_t number, const std::string& text, std::string* value,
                                            VARIANT_BOOL* done) {
  // The string in value is not cleared, because it is input as well as output: the plug-in sees
  // the present text through the reference.
  if (!value || !done) return E_POINTER;
  *done = VARIANT_FALSE;
  IDispatch* target = Dispatch.vt() == VT_DISPATCH ? Dispatch.dispatch() : nullptr;
  if (!target) return S_OK;
  try {
    int32_t by_ref_number = number;
    *done = AnswerFlag(CallByName(target, "EditCustomProperty", DISPATCH_METHOD,
                                  {Variant::ByRef(&by_ref_number), Variant(text), Variant::ByRef(value)}));
  } catch (...) {
    *done = VARIANT_FALSE;
  }
  return S_OK;
}

// ---- Binding ----

std::unique_ptr<TExternalPlugin> BindPlugin(const std::string& name, IUnknown* object) {
  try {
    if (!object) throw std::runtime_error("COM object does not support ISolvanPlugin or IDispatch");
    ComPtr<ISolvanPlugin> plugin;
    // This query has to come first, or an object that answers both interfaces would be bound late.
    if (SUCCEEDED(object->QueryInterface(ISolvanPlugin::kIID, plugin.put_void())) && plugin)
      return std::make_unique<TBoundPlugin>(name, plugin.get());
    ComPtr<IDispatch> dispatch;
    if (SUCCEEDED(object->QueryInterface(IDispatch::kIID, dispatch.put_void())) && dispatch)
      return std::make_unique<TDispatchPlugin>(name, dispatch.get());
    throw std::runtime_error("COM object does not support ISolvanPlugin or IDispatch");
  } catch (const std::exception& e) {
    throw std::runtime_error(Format("Failed to load import plugin : %s", {e.what()}));
  }
}

std::unique_ptr<TPluginPropList> GetPropertyDefinitions(TExternalPlugin& record) {
  auto list = std::make_unique<TPluginPropList>();
  for (int32_t index = 1;; ++index) {
    // Each round needs a new object, since the list holds the earlier ones. Three definitions take
    // four rounds, and the fourth object is dropped.
    ComPtr<TPluginProp> definition = TPluginProp::Create();
    VARIANT_BOOL more = VARIANT_FALSE;
    OleCheck(record.GetProperty(index, definition.get(), &more));
    if (!more) break;
    list->Add(definition.get());
  }
  return list;
}
