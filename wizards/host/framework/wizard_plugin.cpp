/*
 * Lets the runner call a wizard the same way whether it implements the wizard interface or only
 * answers calls by name. The constructor settles the route once, and each forwarding method then
 * picks its branch by testing early_. Failures on either route are raised inside Safe and leave as
 * result codes. The installed list finds a description by id, creates the object and wraps it
 * together with its name and folder.
 */
#include "wizards/host/framework/wizard_plugin.h"

#include <stdexcept>
#include <utility>

#include "foundation/text_format.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::objects::CallByName;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToBool;

namespace {

// Takes a step or message as its IDispatch base, so that the Variant is built from an object
// pointer of that one type.
Variant AsArgument(IDispatch* object) { return Variant(object); }

}  // namespace

TWizardPlugin::TWizardPlugin(IUnknown* object, std::string name, std::string folder)
    : TSolvanIntfImpl(ISolvanWizardPlugin::kIID, true), name_(std::move(name)), folder_(std::move(folder)) {
  if (!object) throw std::runtime_error("Trying to create wizard plugin with nil IUnknown");
  // The direct interface is preferred, and IDispatch is asked for only when it is lacking. After
  // construction exactly one of early_ and late_ is set, which is why the methods test early_
  // alone.
  if (FAILED(object->QueryInterface(ISolvanWizardPlugin::kIID, early_.put_void())) || !early_) {
    early_ = nullptr;
    if (FAILED(object->QueryInterface(IDispatch::kIID, late_.put_void())) || !late_)
      throw std::runtime_error("Wizard object supports neither ISolvanWizardPlugin nor IDispatch");
  }
}

TWizardPlugin::~TWizardPlugin() = default;

// Needs late_, so it may be called only where early_ is null.
Variant TWizardPlugin::CallLate(const char* method, std::vector<Variant> args) {
  return CallByName(late_.get(), method, DISPATCH_METHOD, std::move(args));
}

HRESULT TWizardPlugin::PrepareStep(ISolvanWizardStep* step) {
  return Safe([&] {
    if (early_)
      OleCheck(early_->PrepareStep(step));
    else
      CallLate("PrepareStep", {AsArgument(step)});
  });
}

// The answer starts as true, so an early bound wizard that succeeds without writing the flag lets
// the press go on.
HRESULT TWizardPlugin::OnStepButton(ISolvanWizardStep* step, int32_t button, VARIANT_BOOL* proceed) {
  return Safe(
      [&] {
        *proceed = VARIANT_TRUE;
        if (early_) {
          OleCheck(early_->OnStepButton(step, button, proceed));
        } else {
          // The wizard gets a reference to this local copy: if it writes to the button, the
          // runner's value stays as it was.
          int32_t by_ref = button;
          *proceed = ToVariantBool(VariantToBool(CallLate("OnStepButton", {AsArgument(step), Variant::ByRef(&by_ref)})));
        }
      },
      proceed);
}

// The name comes in as the runner's candidate, so it is not cleared as an
// out-parameter would be.
HRESULT TWizardPlugin::GetNextStepName(ISolvanWizardStep* step, std::string* name) {
  // Safe is not given the pointer here, so null has to be turned away by hand before either branch
  // uses it.
  if (!name) return E_POINTER;
  return Safe([&] {
    if (early_)
      OleCheck(early_->GetNextStepName(step, name));
    else
      CallLate("GetNextStepName", {AsArgument(step), Variant::ByRef(name)});
  });
}

// Starts as false, the reverse of OnStepButton: an early bound wizard has to report success
// itself.
HRESULT TWizardPlugin::ExecuteProgressStep(ISolvanWizardStep* step, VARIANT_BOOL* ok) {
  return Safe(
      [&] {
        *ok = VARIANT_FALSE;
        if (early_)
          OleCheck(early_->ExecuteProgressStep(step, ok));
        else
          *ok = ToVariantBool(VariantToBool(CallLate("ExecuteProgressStep", {AsArgument(step)})));
      },
      ok);
}

// A message counts as unhandled unless the wizard says otherwise.
HRESULT TWizardPlugin::OnMessage(ISolvanWizardStep* step, ISolvanMessage* message, VARIANT_BOOL* handled) {
  return Safe(
      [&] {
        *handled = VARIANT_FALSE;
        if (early_)
          OleCheck(early_->OnMessage(step, message, handled));
        else
          *handled = ToVariantBool(VariantToBool(CallLate("OnMessage", {AsArgument(step), AsArgument(message)})));
      },
      handled);
}

// ---- TInstalledWizardList ----

TInstalledWizardList::TInstalledWizardList(const std::string& folder) : TInstalledPluginList("wizard", folder) {}

// Each call wraps a newly created object. The runner compares wrappers by pointer, so the same id
// loaded twice in a run counts as two wizards.
ComPtr<TWizardPlugin> TInstalledWizardList::LoadWizard(const std::string& plugin_id) const {
  const int32_t index = IndexOfPlugin(plugin_id);
  if (index < 0) throw std::runtime_error(Format("Unable to find wizard plugin with id \"%s\"", {plugin_id}));
  const std::string name = GetDescription(index)->Get_Pluginname();
  const std::string folder = GetFolder(index);
  // This reference lasts only to the end of the function; the wrapper keeps the wizard alive
  // through the interface it queried.
  ComPtr<IUnknown> object = CreatePlugin(index);
  return MakeCom<TWizardPlugin>(object.get(), name, folder);
}
