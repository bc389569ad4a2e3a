#include "host/runtime/builtins/input_mapping.h"

#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "host/runtime/builtins/builtin_support.h"
#include "host/runtime/bus/message.h"

TInputMapperBuiltin::TInputMapperBuiltin(IConfiguration* configuration)
    : TPlugin("BuiltIns.InputMapper"), map_(TDictionary::CreateUncounted()) {
  ForEachInputAction(configuration, [this](IAction& action) {
    const std::string name = action.Get_Name();
    for (int32_t j = 0; j < action.GetCount(); ++j)
      if (ComPtr<IActionmap> map = action.Get_Item(j))
        map_->SetValue(map->Get_Source() + ":" + Trim(map->GetText()), Variant(name));
  });
}

TInputMapperBuiltin::~TInputMapperBuiltin() = default;

std::string TInputMapperBuiltin::ActionFor(const std::string& source, const std::string& key) const {
  const Variant* v = map_->FindValue(source + ":" + key);
  return v ? MessageValueText(*v) : std::string();
}

int TInputMapperBuiltin::MapCount() const { return map_->Count(); }

HRESULT TInputMapperBuiltin::HandleMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) {
  return Safe(
      [&] {
        *continue_delivery = VARIANT_TRUE;
        const std::string subject = MessageSubject(message);
        if (SameText(subject, "plugin.loaded")) {
          SubjectMasks().Add("input");
          SubjectMasks().Add("input.get-command-map");
        } else if (SameText(subject, "input")) {
          const std::string action = ActionFor(MessageText(message, "source"), MessageText(message, "key"));
          if (!action.empty()) {
            BroadcastFrom(*this, "command", {{"command", Variant(action)}});
            *continue_delivery = VARIANT_FALSE;
          }
        } else if (SameText(subject, "input.get-command-map")) {
          ComPtr<ISolvanMessage> answer = NewRecordMessage(*this, "input.command-map");
          for (int32_t i = 0; i < map_->Count(); ++i)
            OleCheck(answer->put_Values(Variant(map_->GetName(i)), map_->GetValueAt(i)));
          int32_t asker = 0;
          OleCheck(message->get_SourceHandle(&asker));
          OleCheck(answer->SendTo(asker));
        }
      },
      continue_delivery);
}
