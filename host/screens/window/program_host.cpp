// The main object as the screen engine's host.
#include "host/runtime/plugins/launch.h"
#include "host/runtime/program/main_object.h"
#include "host/screens/window/screen_engine.h"

namespace {

class TMainObjectHost final : public IScreenHost {
 public:
  explicit TMainObjectHost(TMainObject* main_object) : main_(main_object) {}

  bool ServiceRole() override { return main_->ServiceRole(); }
  TMessageQueue* Queue() override { return main_->Queue(); }
  void AddToQueue(TPlugin* record) override {
    if (TPluginLauncher* launcher = main_->PluginLauncher())
      launcher->AddToQueue(record, true, nullptr);
    else
      throw std::runtime_error("The plug-ins are not loaded");
  }
  void LogDebug(const std::string& text) override { main_->LogDebug(text); }
  bool CurrentUser(std::string* user) override {
    TPluginLauncher* launcher = main_->PluginLauncher();
    if (launcher == nullptr || launcher->LoginStack().empty()) return false;
    *user = launcher->GetCurrentUser();
    return true;
  }
  ISolvanItem* Settings() override { return main_->Settings() != nullptr ? main_->Settings()->Values() : nullptr; }
  ITranslator* Translator() override { return main_->CurrentTranslator(); }
  std::string SmallIconFile() override { return main_->BrandSmallIcon(); }
  std::string ApplicationTitle() override { return TMainObject::kProductTitle; }

 private:
  TMainObject* main_;
};

}  // namespace

void TScreenEngine::Attach(TMainObject* main_object) {
  const bool leaving = main_object == nullptr && program_host_ != nullptr;
  host_ = nullptr;
  program_host_.reset();
  // The main object goes at the end of the run (a halt frees nothing else):
  // its screens are gone, so the windows and caches go now.
  if (leaving) Release();
  if (main_object == nullptr) return;
  program_host_ = std::make_unique<TMainObjectHost>(main_object);
  host_ = program_host_.get();
}
