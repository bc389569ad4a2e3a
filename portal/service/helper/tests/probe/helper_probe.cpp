// A module on the helper base that says, as "probe.journal" with "entry",
// where each message reached it: "init", "close", "<tag>-action:<action>:<state>"
// and "<tag>-message:<subject>" from a screen's callbacks,
// "virtual-action:..." and "virtual-screen:<subject>" from the defaults,
// "other:<subject>" for the rest. The test's "probe.*" requests drive it:
// open (the dialog box screen, with callbacks tagged "tag" or, without a
// tag, none), again (the first screen registered once more), close (the
// last screen opened), state (a value into the state item), properties
// (its own ISolvanPlugin answers) and raise (a failing hook).
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/plugin_kit/message_helpers.h"
#include "platform/com/com_server.h"
#include "portal/service/helper/plugin_helper.h"

using solvan::com::ComPtr;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::portal::ActionCallback;
using solvan::portal::MessageCallback;

namespace {

constexpr CLSID CLSID_HelperProbe = solvan::com::MakeGuid("{7A1C52E4-93B0-4D6F-8E21-3C5B90A4D7F6}");

std::string Subject(ISolvanMessage* m) {
  std::string subject;
  OleCheck(m->get_Subject(&subject));
  return subject;
}

class THelperProbe final : public TSolvanPluginHelper, public solvan::com::ComModuleObject {
 protected:
  void Init(ISolvanMessage*) override {
    OleCheck(System()->AddSubjectMask("screen.*"));
    Journal("init");
  }
  void Close(ISolvanMessage*) override { Journal("close"); }
  void OnAction(ISolvanMessage*, const std::string& action, const std::string& state) override {
    Journal("virtual-action:" + action + ":" + state);
  }
  void OnScreenMessage(ISolvanMessage* m) override { Journal("virtual-screen:" + Subject(m)); }
  void OnOtherMessage(ISolvanMessage* m) override {
    const std::string subject = Subject(m), tag = TextValue(m, "tag");
    if (subject == "probe.open") {
      ComPtr<ISolvanScreen> screen = NewScreen("DialogBoxBI", nullptr, ActionFor(tag), MessageFor(tag));
      if (!screen) return Journal("no screen");
      OleCheck(screen->Show());
      screens_.push_back(screen);
    } else if (subject == "probe.again") {
      AddScreenHandler(screens_.front().get(), ActionFor(tag), MessageFor(tag));
    } else if (subject == "probe.close") {
      CloseScreen(screens_.back().get());
      screens_.pop_back();
    } else if (subject == "probe.state") {
      OleCheck(State()->put_Values(Variant(TextValue(m, "name")), Variant(TextValue(m, "value"))));
    } else if (subject == "probe.properties") {
      VARIANT_BOOL more = VARIANT_TRUE, ok = VARIANT_FALSE, done = VARIANT_FALSE;
      std::string error = "unset", value;
      OleCheck(GetProperty(1, nullptr, &more));
      OleCheck(SetProperties(nullptr, &error, &ok));
      OleCheck(EditCustomProperty(1, "", &value, &done));
      Journal("properties:" + std::to_string(more != VARIANT_FALSE) + ":" + std::to_string(ok != VARIANT_FALSE) +
              ":" + error + ":" + std::to_string(done != VARIANT_FALSE));
    } else if (subject == "probe.raise") {
      throw std::runtime_error("The probe failed");
    } else {
      Journal("other:" + subject);
    }
  }

 private:
  void Journal(const std::string& entry) {
    ComPtr<ISolvanMessage> m = solvan::kit::NewMessage(System(), "probe.journal", {{"entry", Variant(entry)}});
    OleCheck(m->Send());
  }
  ActionCallback ActionFor(const std::string& tag) {
    if (tag.empty()) return nullptr;
    return [this, tag](ISolvanMessage*, const std::string& action, const std::string& state) {
      Journal(tag + "-action:" + action + ":" + state);
    };
  }
  MessageCallback MessageFor(const std::string& tag) {
    if (tag.empty()) return nullptr;
    return [this, tag](ISolvanMessage* m) { Journal(tag + "-message:" + Subject(m)); };
  }

  std::vector<ComPtr<ISolvanScreen>> screens_;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(THelperProbe, CLSID_HelperProbe, "Helper Probe", "")
