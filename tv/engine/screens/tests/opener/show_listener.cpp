// A player as the programme screen's "watch" meets it: a general plug-in
// subscribed to "tv.show" only, which tells each one it hears as
// "listener.watched" with the "channel" it was given.
#include <string>

#include "foundation/plugin_kit/plugin_base.h"
#include "platform/com/com_server.h"

namespace {

class TShowListener final : public solvan::kit::PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TShowListener() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  bool HandleMessage(ISolvanMessage* message) override {
    const std::string subject = solvan::kit::FoldedSubject(message);
    if (subject == "plugin.loaded") solvan::objects::OleCheck(System()->AddSubjectMask("tv.show"));
    if (subject != "tv.show") return false;
    solvan::kit::NewMessage(System(), "listener.watched",
                            {{"channel", solvan::oleauto::Variant(solvan::kit::TextValue(message, "channel"))}})
        ->Send();
    return false;
  }
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
namespace {
constexpr CLSID kListenerClass = solvan::com::MakeGuid("{6A2C9E14-3B7D-4F50-8E21-C4D9A7B6E308}");
}  // namespace
SOLVAN_COM_CLASS(TShowListener, kListenerClass, "Show Listener", "")
