#include "host/runtime/builtins/builtin_support.h"

#include <glib.h>

#include "foundation/objects/intf_object.h"
#include "host/runtime/bus/message.h"

std::string MessageText(ISolvanMessage* message, const std::string& name) {
  Variant value;
  if (FAILED(message->get_Values(Variant(name), &value))) return std::string();
  try {
    return MessageValueText(value);
  } catch (const std::exception&) {
    return std::string();
  }
}

std::string MessageSubject(ISolvanMessage* message) {
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  return subject;
}

std::string UpperText(const std::string& text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::string out = text;
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  gchar* up = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
  std::string out(up);
  g_free(up);
  return out;
}

ComPtr<ISolvanMessage> NewRecordMessage(TPlugin& record, const std::string& subject,
                                        std::initializer_list<std::pair<const char*, Variant>> values) {
  ComPtr<ISolvanMessage> message;
  OleCheck(record.CreateMessage(subject, std::string(), message.put()));
  for (const auto& [name, value] : values) OleCheck(message->put_Values(Variant(std::string(name)), value));
  return message;
}

void BroadcastFrom(TPlugin& record, const std::string& subject,
                   std::initializer_list<std::pair<const char*, Variant>> values) {
  OleCheck(NewRecordMessage(record, subject, values)->Send());
}

void ForEachInputAction(IConfiguration* configuration, const std::function<void(IAction& action)>& each) {
  ComPtr<IInput> input = configuration ? configuration->Get_Input() : nullptr;
  ComPtr<IActions> actions = input ? input->Get_Actions() : nullptr;
  if (!actions) return;
  for (int32_t i = 0; i < actions->GetCount(); ++i)
    if (ComPtr<IAction> action = actions->Get_Item(i)) each(*action);
}
