// The main object as the screen engine's host, and the control types the
// program's screens are built of.
#include "host/program/program_host.h"

#include <stdexcept>

#include "host/controls/types/control_types.h"
#include "host/runtime/plugins/launch.h"
#include "host/runtime/program/main_object.h"
#include "host/screens/screen/control_types.h"

namespace {

// Answers the screen engine's questions from the main object, asking it anew at each call, so a
// launcher or settings object that appears later is picked up.
class TMainObjectHost final : public IScreenHost {
 public:
  explicit TMainObjectHost(TMainObject* main_object) : main_(main_object) {}

  bool ServiceRole() override { return main_->ServiceRole(); }
  TMessageQueue* Queue() override { return main_->Queue(); }
  // Without a launcher the record cannot be queued, and the caller learns it by an exception.
  void AddToQueue(TPlugin* record) override {
    if (TPluginLauncher* launcher = main_->PluginLauncher())
      launcher->AddToQueue(record, true, nullptr);
    else
      throw std::runtime_error("The plug-ins are not loaded");
  }
  void LogDebug(const std::string& text) override { main_->LogDebug(text); }
  // False, with *user left as it was, when there is no launcher or nobody is logged in.
  bool CurrentUser(std::string* user) override {
    TPluginLauncher* launcher = main_->PluginLauncher();
    if (launcher == nullptr || launcher->LoginStack().empty()) return false;
    *user = launcher->GetCurrentUser();
    return true;
  }
  // Null while the main object has no settings.
  ISolvanItem* Settings() override { return main_->Settings() != nullptr ? main_->Settings()->Values() : nullptr; }
  ITranslator* Translator() override { return main_->CurrentTranslator(); }
  std::string SmallIconFile() override { return main_->BrandSmallIcon(); }
  std::string ApplicationTitle() override { return TMainObject::kProductTitle; }

 private:
  // Not owned; it must outlive this host.
  TMainObject* main_;
};

std::unique_ptr<IScreenHost> MainObjectHost(TMainObject* main_object) {
  return std::make_unique<TMainObjectHost>(main_object);
}

}  // namespace

void solvan::program::RegisterScreenControls() {
  solvan::controls::RegisterControlTypes(
      [](const std::string& name, TControlFactory factory) { RegisterControlType(name, factory); });
}

// The types are registered before the engine exists. It gets the function and not a host, because
// main creates the engine before the main object.
std::unique_ptr<TScreenEngine> solvan::program::NewScreenEngine() {
  RegisterScreenControls();
  return std::make_unique<TScreenEngine>(&MainObjectHost);
}
