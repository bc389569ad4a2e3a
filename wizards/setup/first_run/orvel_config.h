// The first-run configuration wizard: signs the user in to the portal and
// keeps the token for later starts, takes the folders of pictures, music and
// videos into a first configuration made from the template, and hands over
// to the TV setup wizard while a tuner card waits to be set up. Its last page
// starts the main program or opens the product site.
//
// Threading: the wizard host's user-interface thread; the click-tracking
// hits (2 s each at most) and the sign-in (20 s at most) block it.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/objects/intf_object.h"
#include "interfaces/wizard.h"
#include "wizards/setup/first_run/configuration_writer.h"

namespace solvan::wizards {

inline constexpr char kTvSetupWizardStep[] = "wizard:{34DCD6B6-DF35-410B-B618-3BFC55CCF7CB}";
inline constexpr char kLoginTokensProperty[] = "orvel-base.login-tokens";

class TOrvelConfig : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanWizardPlugin> {
 public:
  TOrvelConfig();
  ~TOrvelConfig() override;

  HRESULT PrepareStep(ISolvanWizardStep* step) override;
  HRESULT OnStepButton(ISolvanWizardStep* step, int32_t button, VARIANT_BOOL* proceed) override;
  HRESULT GetNextStepName(ISolvanWizardStep* step, std::string* name) override;
  HRESULT ExecuteProgressStep(ISolvanWizardStep* step, VARIANT_BOOL* ok) override;
  HRESULT OnMessage(ISolvanWizardStep* step, ISolvanMessage* message, VARIANT_BOOL* handled) override;

 private:
  void PrepareStart(ISolvanWizardStep* step);
  // How a folder page names its files: in its title, in what the user
  // enjoys, in where they are kept.
  struct TFolderWords {
    const char *Title, *Enjoy, *Keep;
  };
  void PrepareFolderPage(ISolvanWizardStep* step, const TFolderWords& words, const std::string& property,
                         const std::string& caption, const std::string& folder, const std::string& next);
  void TakeInput(ISolvanWizardStep* step, const std::string& name);
  void Finish(ISolvanWizardStep* step);
  void SignIn(std::string& name);
  void CaptureCards(std::string& name);
  void StoreToken();

  std::string UserId;
  std::string Password;
  std::string Token;
  TUserFolders Folders;
};

}  // namespace solvan::wizards
