// A stand-in for the video player in the video screen's tests. A test
// scripts it with "fixture-player.script" ("on": a command's subject,
// "reply": the event to broadcast when that command comes, every other value
// carried by the event); each script answers once, in the order given.
#include <string>
#include <utility>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "platform/com/com_server.h"

using solvan::com::ComPtr;
using solvan::kit::FoldedSubject;
using solvan::kit::PluginBase;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

constexpr CLSID CLSID_FixturePlayer = solvan::com::MakeGuid("{2E51C6A4-7B3D-4F1E-9A28-6D0C5B7E4F93}");

class TFixturePlayer final : public PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TFixturePlayer() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  bool HandleMessage(ISolvanMessage* message) override {
    const std::string subject = FoldedSubject(message);
    if (subject == "plugin.loaded") {
      OleCheck(System()->AddSubjectMask("video.*"));
      OleCheck(System()->AddSubjectMask("fixture-player.script"));
    } else if (subject == "fixture-player.script") {
      Script script{TextValue(message, "on"), nullptr};
      OleCheck(System()->NewItem(script.reply.put()));
      OleCheck(script.reply->CopyFrom(ComPtr<ISolvanMessage>(message).As<ISolvanItem>().get()));
      scripts_.push_back(std::move(script));
    } else if (subject.rfind("video.event.", 0) != 0) {
      for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
        if (it->on != subject) continue;
        const Script script = *it;
        scripts_.erase(it);
        Reply(script.reply.get());
        break;
      }
    }
    return false;
  }

 private:
  struct Script {
    std::string on;
    ComPtr<ISolvanItem> reply;
  };

  void Reply(ISolvanItem* values) {
    ComPtr<ISolvanMessage> event = NewMessage(solvan::kit::ItemText(values, "reply"));
    int32_t count = 0;
    OleCheck(values->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      OleCheck(values->get_Names(i, &name));
      if (name == "on" || name == "reply") continue;
      Variant value;
      OleCheck(values->get_Values(Variant(i), &value));
      OleCheck(event->put_Values(Variant(name), value));
    }
    OleCheck(event->Send());
  }

  std::vector<Script> scripts_;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(TFixturePlayer, CLSID_FixturePlayer, "Fixture Player", "")
