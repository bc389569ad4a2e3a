/*
 * Turns the host's message and item calls into plain C++ results, with a failed call leaving as an
 * exception through OleCheck. Value and ItemValue do the reading; the text and integer helpers
 * convert what those return and fall back to the caller's default. NewMessage creates a message
 * and fills it through SetValues, and Reply builds on NewMessage.
 */
#include "foundation/plugin_kit/message_helpers.h"

#include <stdexcept>

#include "foundation/objects/intf_object.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;

namespace solvan::kit {

ComPtr<ISolvanMessage> NewMessage(ISolvanSystem* system, const std::string& subject, MessageValues values) {
  ComPtr<ISolvanMessage> message;
  // With a null system the call is skipped and message stays null, so the one test below covers
  // both that case and a call that succeeds without yielding a message.
  if (system) OleCheck(system->NewMessage(subject, message.put()));
  if (!message) throw std::runtime_error("No message for \"" + subject + "\" : the plug-in is not on the bus");
  SetValues(message.get(), values);
  return message;
}

void SetValues(ISolvanMessage* message, MessageValues values) {
  // Values are put one at a time, so a failure part-way leaves the earlier ones set on the
  // message.
  for (const auto& [name, value] : values) OleCheck(message->put_Values(Variant(std::string(name)), value));
}

std::string FoldedSubject(ISolvanMessage* message) {
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  return solvan::text::FoldCase(subject);
}

Variant Value(ISolvanMessage* message, const std::string& name, const Variant& default_value) {
  Variant value;
  OleCheck(message->GetValueDef(name, default_value, &value));
  return value;
}

bool SubjectIs(ISolvanMessage* message, const std::string& mask) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  solvan::objects::OleCheck(message->SubjectIs(mask, &yes));
  // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
  return yes != VARIANT_FALSE;
}

bool IsCommand(ISolvanMessage* message, const std::string& command) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  solvan::objects::OleCheck(message->IsCommand(command, &yes));
  return yes != VARIANT_FALSE;
}

std::string TextValue(ISolvanMessage* message, const std::string& name, const std::string& default_text) {
  // The read stays outside the try: a failed host call still raises, and only a failed conversion
  // gives the default.
  const Variant value = Value(message, name, Variant(default_text));
  try {
    return VariantToString(value);
  } catch (const solvan::oleauto::VariantConversionError&) {
    return default_text;
  }
}

Variant ItemValue(ISolvanItem* item, const std::string& name, const Variant& default_value) {
  if (item == nullptr) return default_value;
  Variant value;
  OleCheck(item->GetValueDef(name, default_value, &value));
  return value;
}

std::string ItemText(ISolvanItem* item, const std::string& name, const std::string& default_text) {
  const Variant value = ItemValue(item, name);
  // ItemValue is called without a default, so a null item arrives here as null and takes
  // default_text like a stored null.
  if (value.IsNull() || value.IsEmpty()) return default_text;
  try {
    return VariantToString(value);
  } catch (const solvan::oleauto::VariantConversionError&) {
    return default_text;
  }
}

int32_t IntValue(ISolvanMessage* message, const std::string& name, int32_t default_value) {
  return VarToIntDef(Value(message, name, Variant(default_value)), default_value);
}

void Reply(ISolvanSystem* system, ISolvanMessage* request, const std::string& subject, MessageValues values) {
  int32_t sender = 0;
  // The sender is read first, so a failure here happens before a message is created.
  OleCheck(request->get_SourceHandle(&sender));
  OleCheck(NewMessage(system, subject, values)->SendTo(sender));
}

}  // namespace solvan::kit
