// A module that hands a clip to the second video screen, as the portal's
// video lists do: launched, it shows the screen "clip-opener", whose one
// button ("play-clip") sends "video2.play-file" with the file named by
// SOLVAN_CLIP_FILE. Its screen stays beneath the video screen meanwhile.
#include <cstdlib>
#include <string>

#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "interfaces/screens.h"
#include "platform/com/com_server.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

class TClipOpener final : public solvan::kit::PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TClipOpener() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  bool HandleMessage(ISolvanMessage* message) override {
    VARIANT_BOOL loaded = VARIANT_FALSE;
    OleCheck(message->IsPluginLoaded(&loaded));
    if (loaded != VARIANT_FALSE) {
      OleCheck(System()->NewScreen("clip-opener", nullptr, screen_.put()));
      if (screen_) OleCheck(screen_->Show());
      return false;
    }
    if (!screen_) return false;
    VARIANT_BOOL mine = VARIANT_FALSE, action = VARIANT_FALSE;
    OleCheck(message->IsFromScreen(screen_.get(), &mine));
    OleCheck(message->IsAction(&action));
    if (mine == VARIANT_FALSE || action == VARIANT_FALSE) return false;
    if (solvan::kit::TextValue(message, "action") == "play-clip") {
      const char* file = std::getenv("SOLVAN_CLIP_FILE");
      solvan::kit::NewMessage(System(), "video2.play-file", {{"file", Variant(file != nullptr ? file : "")}})->Send();
    }
    return false;
  }

 private:
  ComPtr<ISolvanScreen> screen_;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
namespace {
constexpr CLSID kOpenerClass = solvan::com::MakeGuid("{3C0F7B52-8E4A-4D19-B6A1-72E95D0C4B38}");
}  // namespace
SOLVAN_COM_CLASS(TClipOpener, kOpenerClass, "Clip Opener", "")
