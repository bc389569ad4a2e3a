/*
 * Lets the library call an import plug-in in one way, whether it offers ISLImportPlugin or just
 * IDispatch. CreateImportPlugin picks the wrapper, and the caller then works with methods that
 * return bool and raise on failure. The COM methods of the base class forward to those same bool
 * methods, so a wrapper can itself be handed out as an ISLImportPlugin. GetImportPluginProperties
 * collects the property definitions, from which a run builds the values it gives to SetProperties
 * before Import.
 */
#include "library/import_plugin.h"

#include <stdexcept>

#include "foundation/text_format.h"

using solvan::com::ComPtr;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToBool;
using solvan::objects::CallByName;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;

// Not reference counted, unlike TSLImportProgress: the unique_ptr from CreateImportPlugin decides
// its life, so a COM reference must not outlast that owner.
TSLImportPlugin::TSLImportPlugin() : TSolvanIntfImpl(ISLImportPlugin::kIID, false) {}

HRESULT TSLImportPlugin::GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) {
  // The call with two arguments picks the bool overload that the wrappers implement, so this does
  // not call itself. The methods below work the same way.
  return Safe([&] { *more = ToVariantBool(GetProperty(index, property)); }, more);
}

HRESULT TSLImportPlugin::EditCustomProperty(int32_t parent_window, const std::string& name, std::string* value,
                                            VARIANT_BOOL* ok) {
  // The value carries text in as well as out, so it is checked here and not passed to Safe among
  // the pure outputs.
  if (!value) return E_POINTER;
  return Safe([&] { *ok = ToVariantBool(EditCustomProperty(parent_window, name, *value)); }, ok);
}

HRESULT TSLImportPlugin::SetProperties(ISolvanItem* values, std::string* error_text, VARIANT_BOOL* ok) {
  return Safe([&] { *ok = ToVariantBool(SetProperties(values, *error_text)); }, error_text, ok);
}

HRESULT TSLImportPlugin::Import(ISLSection* section, ISLImportProgress* progress, VARIANT_BOOL* ok) {
  return Safe([&] { *ok = ToVariantBool(Import(section, progress)); }, ok);
}

// ---- Early bound ----

bool TSLImportPluginEarly::GetProperty(int32_t index, ISolvanPluginProperty* property) {
  VARIANT_BOOL more = VARIANT_FALSE;
  // A failed call raises through OleCheck, so false from this method means the plug-in itself
  // answered that there is no such property.
  OleCheck(plugin_->GetProperty(index, property, &more));
  return more != VARIANT_FALSE;
}

bool TSLImportPluginEarly::EditCustomProperty(int32_t parent_window, const std::string& name, std::string& value) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  OleCheck(plugin_->EditCustomProperty(parent_window, name, &value, &ok));
  return ok != VARIANT_FALSE;
}

bool TSLImportPluginEarly::SetProperties(ISolvanItem* values, std::string& error_text) {
  // Clears what an earlier call left, so that old text is not reported as this call's error.
  error_text.clear();
  VARIANT_BOOL ok = VARIANT_FALSE;
  OleCheck(plugin_->SetProperties(values, &error_text, &ok));
  return ok != VARIANT_FALSE;
}

bool TSLImportPluginEarly::Import(ISLSection* section, ISLImportProgress* progress) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  OleCheck(plugin_->Import(section, progress, &ok));
  return ok != VARIANT_FALSE;
}

// ---- Late bound ----

namespace {

// An interface as a dispatch argument; nil stays an empty dispatch.
template <class I>
Variant DispatchArg(I* object) {
  ComPtr<IDispatch> dispatch;
  // Late-bound arguments travel as variants, so the object has to answer IDispatch; one that does
  // not raises here.
  if (object) OleCheck(object->QueryInterface(IDispatch::kIID, dispatch.put_void()));
  return Variant(dispatch.get());
}

}  // namespace

bool TSLImportPluginLate::GetProperty(int32_t index, ISolvanPluginProperty* property) {
  // The reference points at this method's own copy of the index, so a plug-in that writes to it
  // does not disturb the caller's count.
  return VariantToBool(
      CallByName(plugin_.get(), "GetProperty", DISPATCH_METHOD, {Variant::ByRef(&index), DispatchArg(property)}));
}

// The value goes by reference, so what the plug-in writes lands directly in the caller's string.
bool TSLImportPluginLate::EditCustomProperty(int32_t parent_window, const std::string& name, std::string& value) {
  return VariantToBool(CallByName(plugin_.get(), "EditCustomProperty", DISPATCH_METHOD,
                                  {Variant::ByRef(&parent_window), Variant(name), Variant::ByRef(&value)}));
}

bool TSLImportPluginLate::SetProperties(ISolvanItem* values, std::string& error_text) {
  error_text.clear();
  return VariantToBool(CallByName(plugin_.get(), "SetProperties", DISPATCH_METHOD,
                                  {DispatchArg(values), Variant::ByRef(&error_text)}));
}

bool TSLImportPluginLate::Import(ISLSection* section, ISLImportProgress* progress) {
  return VariantToBool(
      CallByName(plugin_.get(), "Import", DISPATCH_METHOD, {DispatchArg(section), DispatchArg(progress)}));
}

// ---- Progress sink and helpers ----

TSLImportProgress::TSLImportProgress() : TSolvanIntfImpl(ISLImportProgress::kIID, true) {}

HRESULT TSLImportProgress::Progress(int32_t, const std::string&, VARIANT_BOOL* continue_work) {
  return Safe([&] { *continue_work = VARIANT_TRUE; }, continue_work);
}

std::unique_ptr<TSLImportPlugin> CreateImportPlugin(IUnknown* object) {
  try {
    // Raised inside the try, so a missing object gets the same "Failed to load import plugin"
    // prefix as one without a usable interface.
    if (!object) throw std::runtime_error("COM object does not support ISLImportPlugin or IDispatch");
    ComPtr<ISLImportPlugin> early;
    // The typed interface is tried first, so an object that offers both is called early bound.
    // Success with a null pointer counts as unsupported.
    if (SUCCEEDED(object->QueryInterface(ISLImportPlugin::kIID, early.put_void())) && early)
      return std::make_unique<TSLImportPluginEarly>(std::move(early));
    ComPtr<IDispatch> late;
    if (SUCCEEDED(object->QueryInterface(IDispatch::kIID, late.put_void())) && late)
      return std::make_unique<TSLImportPluginLate>(std::move(late));
    throw std::runtime_error("COM object does not support ISLImportPlugin or IDispatch");
  } catch (const std::exception& e) {
    throw std::runtime_error(Format("Failed to load import plugin : %s", {std::string(e.what())}));
  }
}

std::unique_ptr<TPluginPropList> GetImportPluginProperties(TSLImportPlugin& plugin) {
  try {
    auto list = std::make_unique<TPluginPropList>();
    // With two properties the plug-in is asked for 1, 2 and 3, and the object made for the third
    // call is dropped. The loop ends only when the plug-in answers false or raises.
    for (int32_t index = 1;; ++index) {
      ComPtr<TPluginProp> property = TPluginProp::Create();
      if (!plugin.GetProperty(index, static_cast<ISolvanPluginProperty*>(property.get()))) break;
      list->Add(property.get());
    }
    return list;
  } catch (const std::exception& e) {
    throw std::runtime_error(Format("Failed to obtain plugin property list : %s", {std::string(e.what())}));
  }
}
