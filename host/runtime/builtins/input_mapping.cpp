/*
 * Translates raw input messages into named commands. The constructor flattens the configuration's
 * actions into one dictionary from "source:text" to action name, and ActionFor searches it when an
 * "input" message arrives. HandleMessage dispatches by subject, and a handler's true result stops
 * delivery of the message. The subject masks are added during "plugin.loaded", so that message has
 * to come first.
 */
#include "host/runtime/builtins/input_mapping.h"

#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "host/runtime/builtins/builtin_support.h"
#include "host/runtime/bus/message.h"
#include "foundation/plugin_kit/subject_table.h"

using solvan::com::ComPtr;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::text::Trim;
using solvan::bus::MessageValueText;
using solvan::builtins::BroadcastFrom;
using solvan::builtins::ForEachInputAction;
using solvan::builtins::MessageSubject;
using solvan::builtins::MessageText;
using solvan::builtins::NewRecordMessage;

TInputMapperBuiltin::TInputMapperBuiltin(IConfiguration* configuration)
    : TPlugin("BuiltIns.InputMapper"), map_(TDictionary::CreateUncounted()) {
  ForEachInputAction(configuration, [this](IAction& action) {
    const std::string name = action.Get_Name();
    // An action with several maps gets one entry for each, holding the same name. The text is
    // trimmed: " F5 " with source "Keyboard" is stored under "Keyboard:F5".
    for (int32_t j = 0; j < action.GetCount(); ++j)
      if (ComPtr<IActionmap> map = action.Get_Item(j))
        map_->SetValue(map->Get_Source() + ":" + Trim(map->GetText()), Variant(name));
  });
}

TInputMapperBuiltin::~TInputMapperBuiltin() = default;

std::string TInputMapperBuiltin::ActionFor(const std::string& source, const std::string& key) const {
  // The key must be joined exactly as in the constructor, with a colon and no added spaces.
  const Variant* v = map_->FindValue(source + ":" + key);
  return v ? MessageValueText(*v) : std::string();
}

int TInputMapperBuiltin::MapCount() const { return map_->Count(); }

HRESULT TInputMapperBuiltin::HandleMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) {
  return Safe(
      [&] {
        using Self = TInputMapperBuiltin;
        // The table is built on the first call and shared by later ones, so the handlers capture
        // nothing and receive the plug-in as self.
        static const solvan::kit::SubjectTable<bool (*)(Self&, ISolvanMessage*)> kSubjects{
            {"plugin.loaded",
             [](Self& self, ISolvanMessage*) {
               self.SubjectMasks().Add("input");
               self.SubjectMasks().Add("input.get-command-map");
               return false;
             }},
            {"input",
             [](Self& self, ISolvanMessage* m) {
               const std::string action = self.ActionFor(MessageText(m, "source"), MessageText(m, "key"));
               // An unmapped key is not consumed, so other plug-ins can still react to it.
               if (action.empty()) return false;
               BroadcastFrom(self, "command", {{"command", Variant(action)}});
               return true;
             }},
            {"input.get-command-map",
             [](Self& self, ISolvanMessage* m) {
               ComPtr<ISolvanMessage> answer = NewRecordMessage(self, "input.command-map");
               for (int32_t i = 0; i < self.map_->Count(); ++i)
                 OleCheck(answer->put_Values(Variant(self.map_->GetName(i)), self.map_->GetValueAt(i)));
               // The map goes only to the plug-in that asked, while the question itself travels
               // on.
               int32_t asker = 0;
               OleCheck(m->get_SourceHandle(&asker));
               OleCheck(answer->SendTo(asker));
               return false;
             }},
        };
        *continue_delivery = ToVariantBool(!kSubjects.Dispatch(FoldCase(MessageSubject(message)), *this, message));
      },
      continue_delivery);
}
