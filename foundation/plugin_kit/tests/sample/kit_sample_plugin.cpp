// The plug-in kit's sample: answers "kit-sample.ping" to its sender with
// its greeting and the name asked about, and on "kit-sample.count" starts
// a timer whose expiries it announces as "kit-sample.counted"; on
// "kit-sample.show" it shows the theme's dialog screen and says whether it
// is visible.
#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/plugin_kit/subject_table.h"
#include "platform/com/com_server.h"

using solvan::kit::FoldedSubject;
using solvan::kit::IntValue;
using solvan::kit::PluginBase;
using solvan::kit::PropertyTable;
using solvan::kit::SubjectTable;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

constexpr CLSID CLSID_KitSample = solvan::com::MakeGuid("{3E0B6A52-7C1D-4F8E-9A24-5D61C0B7E913}");

// The handlers read these settings by key, so a key renamed here has to change in HandleMessage
// too.
const PropertyTable kProperties{
    {"greeting", "Greeting", "string", Variant("Hello"), "The first word of every answer."},
    {"ticks", "Ticks", "int", Variant(2), "How often the counting timer fires."},
};

class TKitSample final : public PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TKitSample() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  bool HandleMessage(ISolvanMessage* message) override {
    using Self = TKitSample;
    // The table is static and shared by all instances, so its lambdas capture nothing, which lets
    // them convert to plain function pointers, and they receive the object as Self&.
    static const SubjectTable<bool (*)(Self&, ISolvanMessage*)> kSubjects{
        {"plugin.loaded", [](Self& self, ISolvanMessage*) {
           // The mask takes in the four kit-sample subjects below, the timer's own tick among
           // them. Returning false leaves this message unconsumed.
           OleCheck(self.System()->AddSubjectMask("kit-sample.*"));
           return false;
         }},
        {"kit-sample.ping", [](Self& self, ISolvanMessage* m) {
           // With the default greeting and a name of "World" the text is "Hello, World".
           self.Reply(m, "kit-sample.pong",
                      {{"text", Variant(self.Settings().Text("greeting") + ", " + TextValue(m, "name"))}});
           return true;
         }},
        {"kit-sample.count", [](Self& self, ISolvanMessage*) {
           int32_t timer = 0;
           // The expiries come back through this same table as kit-sample.tick, whose row turns
           // them into kit-sample.counted.
           OleCheck(self.System()->CreateRepeatingTimer("seconds", 1, self.Settings().Int("ticks"),
                                                        "kit-sample.tick", nullptr, &timer));
           return true;
         }},
        {"kit-sample.show", [](Self& self, ISolvanMessage* m) {
           OleCheck(self.System()->NewScreen("DialogBoxBI", nullptr, self.screen_.put()));
           // Starts as false so that a null screen still gets an answer, with visible false.
           VARIANT_BOOL visible = VARIANT_FALSE;
           if (self.screen_) {
             OleCheck(self.screen_->Show());
             OleCheck(self.screen_->get_Visible(&visible));
           }
           self.Reply(m, "kit-sample.shown", {{"visible", Variant(visible != VARIANT_FALSE)}});
           return true;
         }},
        {"kit-sample.tick", [](Self& self, ISolvanMessage* m) {
           self.Send("kit-sample.counted", {{"count", Variant(IntValue(m, "timer-count"))}});
           return true;
         }},
    };
    // The rows are written in lower case, so the subject is folded before the lookup; a subject
    // without a row yields false.
    return kSubjects.Dispatch(FoldedSubject(message), *this, message);
  }

 private:
  // A member, so the reference to the screen outlasts the handler that fetched it.
  solvan::com::ComPtr<ISolvanScreen> screen_;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(TKitSample, CLSID_KitSample, "Kit Sample", "")
