// Small helpers shared by the built-in plug-ins: reading a message's values as
// text and sending a new message from a record.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "foundation/xml/configuration.h"
#include "host/runtime/bus/plugin_record.h"
#include "interfaces/host.h"

namespace solvan::builtins {

// The value as text ("" for Empty, Null and a value without a text form).
std::string MessageText(ISolvanMessage* message, const std::string& name);
std::string MessageSubject(ISolvanMessage* message);

// Upper case over all of Unicode.
std::string UpperText(const std::string& text);

// A new message from the record, filled with the values; not yet sent.
solvan::com::ComPtr<ISolvanMessage> NewRecordMessage(TPlugin& record, const std::string& subject,
                                        std::initializer_list<std::pair<const char*, solvan::oleauto::Variant>> values = {});
// The same, broadcast at once.
void BroadcastFrom(TPlugin& record, const std::string& subject,
                   std::initializer_list<std::pair<const char*, solvan::oleauto::Variant>> values = {});

// The message's value as a boolean; def when missing or not one.
bool MessageBool(ISolvanMessage* message, const std::string& name, bool def);
int32_t MessageSourceHandle(ISolvanMessage* message);
// Every value of the message into the item; a value named skip (when not
// empty) stays out.
void CopyMessageValues(ISolvanMessage* from, ISolvanItem* to, const std::string& skip = std::string());

}  // namespace solvan::builtins

// Every value of the item into the message.
void CopyItemValues(ISolvanItem* from, ISolvanMessage* to);

namespace solvan::builtins {

// The screen's bus handle (0 for none) and its control of that name with
// the interface I (empty when missing or of another kind).
int32_t ScreenHandle(ISolvanScreen* screen);
solvan::com::ComPtr<ISolvanControl> ScreenControl(ISolvanScreen* screen, const std::string& name);
template <class I>
solvan::com::ComPtr<I> ScreenControlAs(ISolvanScreen* screen, const std::string& name) {
  return ScreenControl(screen, name).template As<I>();
}

// Calls each for every "action" of the configuration's input actions, in
// document order; nothing when there is no configuration or no such section.
void ForEachInputAction(IConfiguration* configuration, const std::function<void(IAction& action)>& each);

}  // namespace solvan::builtins
