/*
 * Reads values out of bus messages, builds and sends messages for a record, and finds the handles
 * and controls of screens. Failure is treated in two ways: MessageText and MessageBool turn a
 * missing or unconvertible value into a default, while the calls wrapped in OleCheck leave a
 * failed result to it. NewRecordMessage is the base for sending, and BroadcastFrom adds the Send.
 * The functions share no state of their own.
 */
#include "host/runtime/builtins/builtin_support.h"

#include <glib.h>

#include "foundation/objects/intf_object.h"
#include "foundation/text_utils.h"
#include "host/runtime/bus/message.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToBool;
using solvan::objects::OleCheck;
using solvan::text::SameText;
using solvan::bus::MessageValueText;
using solvan::builtins::NewRecordMessage;

// A failed lookup and a conversion that throws both end as "", so the caller cannot tell a missing
// value from an empty one.
std::string solvan::builtins::MessageText(ISolvanMessage* message, const std::string& name) {
  Variant value;
  if (FAILED(message->get_Values(Variant(name), &value))) return std::string();
  try {
    return MessageValueText(value);
  } catch (const std::exception&) {
    return std::string();
  }
}

std::string solvan::builtins::MessageSubject(ISolvanMessage* message) {
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  return subject;
}

std::string solvan::builtins::UpperText(const std::string& text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  // ASCII text and text that is not valid UTF-8 are changed byte by byte, a to z only, and keep
  // their length; g_utf8_strup requires valid UTF-8. Other text may grow, as "ß" becomes "SS".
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

ComPtr<ISolvanMessage> solvan::builtins::NewRecordMessage(TPlugin& record, const std::string& subject,
                                        std::initializer_list<std::pair<const char*, Variant>> values) {
  ComPtr<ISolvanMessage> message;
  OleCheck(record.CreateMessage(subject, std::string(), message.put()));
  for (const auto& [name, value] : values) OleCheck(message->put_Values(Variant(std::string(name)), value));
  return message;
}

void solvan::builtins::BroadcastFrom(TPlugin& record, const std::string& subject,
                   std::initializer_list<std::pair<const char*, Variant>> values) {
  OleCheck(NewRecordMessage(record, subject, values)->Send());
}

void solvan::builtins::ForEachInputAction(IConfiguration* configuration, const std::function<void(IAction& action)>& each) {
  ComPtr<IInput> input = configuration ? configuration->Get_Input() : nullptr;
  ComPtr<IActions> actions = input ? input->Get_Actions() : nullptr;
  // A missing configuration, input or action list ends up here as a null pointer, so one test
  // covers all three.
  if (!actions) return;
  for (int32_t i = 0; i < actions->GetCount(); ++i)
    if (ComPtr<IAction> action = actions->Get_Item(i)) each(*action);
}

bool solvan::builtins::MessageBool(ISolvanMessage* message, const std::string& name, bool def) {
  Variant value;
  if (FAILED(message->get_Values(Variant(name), &value))) return def;
  // Caught before the conversion, so a value that is present but unset gives def and not whatever
  // VariantToBool makes of it.
  if (value.IsEmpty() || value.IsNull()) return def;
  try {
    return VariantToBool(value);
  } catch (const std::exception&) {
    return def;
  }
}

int32_t solvan::builtins::MessageSourceHandle(ISolvanMessage* message) {
  int32_t handle = 0;
  OleCheck(message->get_SourceHandle(&handle));
  return handle;
}

void solvan::builtins::CopyMessageValues(ISolvanMessage* from, ISolvanItem* to, const std::string& skip) {
  int32_t count = 0;
  OleCheck(from->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    Variant value;
    OleCheck(from->get_Names(i, &name));
    // The name is tested before the value is read, so a skipped value is not fetched. The target
    // is not cleared first: values it holds under other names stay.
    if (!skip.empty() && SameText(name, skip)) continue;
    OleCheck(from->get_Values(Variant(i), &value));
    OleCheck(to->put_Values(Variant(name), value));
  }
}

// Writes by name into a message that may already hold values, so an item value takes the place of
// one the caller set under the same name.
void CopyItemValues(ISolvanItem* from, ISolvanMessage* to) {
  int32_t count = 0;
  OleCheck(from->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    Variant value;
    OleCheck(from->get_Names(i, &name));
    OleCheck(from->get_Values(Variant(i), &value));
    OleCheck(to->put_Values(Variant(name), value));
  }
}

int32_t solvan::builtins::ScreenHandle(ISolvanScreen* screen) {
  int32_t handle = 0;
  if (screen) OleCheck(screen->get_Handle(&handle));
  return handle;
}

ComPtr<ISolvanControl> solvan::builtins::ScreenControl(ISolvanScreen* screen, const std::string& name) {
  ComPtr<ISolvanControl> control;
  // With a null screen the control stays empty, so callers can look up controls without testing
  // the screen first.
  if (screen) OleCheck(screen->get_Controls(name, control.put()));
  return control;
}
