// What a plug-in does with messages, in one line each: make one with its
// values, read a value with a default, answer the sender; and an item's
// values read the same way.
//
// Every helper raises (ComError) when the host's call fails, so a plug-in's
// interface method reports it through its SafeCall.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "interfaces/host.h"
#include "platform/com/com_base.h"
#include "platform/oleauto/oleauto.h"

namespace solvan::kit {

using MessageValues = std::initializer_list<std::pair<std::string_view, solvan::oleauto::Variant>>;

// A new message of the plug-in (its name and handle as source) with the values
// set in order. Raises std::runtime_error when the system object has no
// record any more (the host has let the plug-in go).
solvan::com::ComPtr<ISolvanMessage> NewMessage(ISolvanSystem* system, const std::string& subject,
                                               MessageValues values = {});
void SetValues(ISolvanMessage* message, MessageValues values);

// The subject in lower case, as subject tables take it.
std::string FoldedSubject(ISolvanMessage* message);

solvan::oleauto::Variant Value(ISolvanMessage* message, const std::string& name,
                               const solvan::oleauto::Variant& default_value = solvan::oleauto::Variant::Null());
std::string TextValue(ISolvanMessage* message, const std::string& name, const std::string& default_text = {});
int32_t IntValue(ISolvanMessage* message, const std::string& name, int32_t default_value = 0);

// An item's value, or `default_value` where it has none or an empty one;
// no item reads as having none.
solvan::oleauto::Variant ItemValue(ISolvanItem* item, const std::string& name,
                                   const solvan::oleauto::Variant& default_value = solvan::oleauto::Variant::Null());
// The value as text; `default_text` also where it is null or has no text
// form (an array, an object).
std::string ItemText(ISolvanItem* item, const std::string& name, const std::string& default_text = {});

// The message's answers to ISolvanMessage.SubjectIs and .IsCommand.
bool SubjectIs(ISolvanMessage* message, const std::string& mask);
bool IsCommand(ISolvanMessage* message, const std::string& command);

// A new message sent to the request's sender only (its source handle).
void Reply(ISolvanSystem* system, ISolvanMessage* request, const std::string& subject, MessageValues values = {});

}  // namespace solvan::kit
