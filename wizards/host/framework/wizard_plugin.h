// Wizard plug-ins as the runner calls them: a wrapper that reaches a wizard
// through its ISolvanWizardPlugin when it has one and by name through
// IDispatch otherwise, and the list of installed wizards that finds and
// creates one by its plug-in id.
//
// Threading: user-interface thread only; nothing is locked.
#pragma once

#include <string>

#include "foundation/objects/intf_object.h"
#include "foundation/plugins/installed_plugins.h"
#include "interfaces/wizard.h"

class TWizardPlugin : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanWizardPlugin> {
 public:
  // Raises "Trying to create wizard plugin with nil IUnknown" for a nil
  // object and "Wizard object supports neither ISolvanWizardPlugin nor
  // IDispatch" for one that answers neither.
  TWizardPlugin(IUnknown* object, std::string name, std::string folder);
  ~TWizardPlugin() override;

  // Each forwards to the wizard; a failure there comes back as an error
  // result with the wizard's message. Late bound, the button and the name go
  // by reference and the return value is the flag.
  HRESULT PrepareStep(ISolvanWizardStep* step) override;
  HRESULT OnStepButton(ISolvanWizardStep* step, int32_t button, VARIANT_BOOL* proceed) override;
  HRESULT GetNextStepName(ISolvanWizardStep* step, std::string* name) override;
  HRESULT ExecuteProgressStep(ISolvanWizardStep* step, VARIANT_BOOL* ok) override;
  HRESULT OnMessage(ISolvanWizardStep* step, ISolvanMessage* message, VARIANT_BOOL* handled) override;

  // The plug-in name of the wizard's description.
  const std::string& Name() const { return name_; }
  // The folder of its description file, ending in "/".
  const std::string& Folder() const { return folder_; }
  bool IsEarlyBound() const { return early_ != nullptr; }

 private:
  solvan::oleauto::Variant CallLate(const char* method, std::vector<solvan::oleauto::Variant> args);

  solvan::com::ComPtr<ISolvanWizardPlugin> early_;
  solvan::com::ComPtr<IDispatch> late_;
  const std::string name_;
  const std::string folder_;
};

// The installed descriptions of the type "wizard" below the plug-ins folder
// (or the folder given), scanned once at creation.
class TInstalledWizardList : public TInstalledPluginList {
 public:
  explicit TInstalledWizardList(const std::string& folder = "");

  // A new wizard object of the description whose plug-in id is exactly
  // plugin_id (letter case and braces count; the first of the scan), wrapped.
  // Raises "Unable to find wizard plugin with id "%s"" when none has it, and
  // the plug-in list's or the wrapper's error when creating fails.
  solvan::com::ComPtr<TWizardPlugin> LoadWizard(const std::string& plugin_id) const;
};
