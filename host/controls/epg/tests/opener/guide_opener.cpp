// A TV module as the programme guide meets it: launched, it shows the screen
// "guide-test", puts the lineup SOLVAN_GUIDE_LINEUP on its control "guide"
// and, on each "selection-changed" of that control, tells what the guide's
// get_Selected holds as "guidetest.selected" with "selected" =
// "<programme title>@<channel short name>" (empty parts when absent).
#include <cstdlib>
#include <string>

#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "interfaces/menu_epg.h"
#include "interfaces/screens.h"
#include "platform/com/com_server.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::kit::ItemText;
using solvan::oleauto::Variant;

namespace {

class TGuideOpener final : public solvan::kit::PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TGuideOpener() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  bool HandleMessage(ISolvanMessage* message) override {
    const std::string subject = solvan::kit::FoldedSubject(message);
    if (subject == "plugin.loaded") {
      Open();
      return false;
    }
    if (!screen_ || !guide_ || subject != "control.epg.selection-changed") return false;
    VARIANT_BOOL mine = VARIANT_FALSE;
    OleCheck(message->IsFromScreen(screen_.get(), &mine));
    if (mine == VARIANT_FALSE) return false;
    ComPtr<ISolvanItem> selected;
    OleCheck(guide_->get_Selected(selected.put()));
    const std::string text = ItemText(selected.get(), "program-title") + "@" + ItemText(selected.get(), "channel-short-name");
    solvan::kit::NewMessage(System(), "guidetest.selected", {{"selected", Variant(text)}})->Send();
    return false;
  }

 private:
  void Open() {
    const char* lineup = std::getenv("SOLVAN_GUIDE_LINEUP");
    OleCheck(System()->NewScreen("guide-test", nullptr, screen_.put()));
    if (!screen_) return;
    OleCheck(screen_->Show());
    ComPtr<ISolvanControl> control;
    OleCheck(screen_->get_Controls("guide", control.put()));
    guide_ = control ? control.As<ISolvanEPG>() : nullptr;
    if (guide_ && lineup != nullptr) OleCheck(guide_->put_Lineup(std::atoi(lineup)));
  }

  ComPtr<ISolvanScreen> screen_;
  ComPtr<ISolvanEPG> guide_;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
namespace {
constexpr CLSID kOpenerClass = solvan::com::MakeGuid("{55A86B41-9628-478F-A537-68A693C6A812}");
}  // namespace
SOLVAN_COM_CLASS(TGuideOpener, kOpenerClass, "Guide Opener", "")
