// Reading the values of items by name, as the screen code reads them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/host.h"

namespace solvan::controls {

// The value's text; "" for a missing, Empty or Null value or one without a text form.
std::string ItemText(ISolvanItem* item, std::string_view name);
bool ItemHas(ISolvanItem* item, std::string_view name);
// The value read as a Boolean ("true", "false", numbers); def when missing or no Boolean.
bool ItemBool(ISolvanItem* item, std::string_view name, bool def);
// The same for the values of a message.
std::string ItemText(ISolvanMessage* message, std::string_view name);
bool ItemHas(ISolvanMessage* message, std::string_view name);
// Several values in one reading of the item: found[i] is the value of
// names[i] (lower-case ASCII), or null when the item lacks it; held keeps
// the values read through the interface of an item that is not a plain one.
// found has room for every name.
void ItemValues(ISolvanItem* item, std::span<const std::string_view> names, const solvan::oleauto::Variant** found,
                std::vector<solvan::oleauto::Variant>& held);
// What ItemText and ItemBool answer for a value ItemValues found.
std::string ValueText(const solvan::oleauto::Variant* value);
bool ValueBool(const solvan::oleauto::Variant* value, bool def);
// A text read as a Boolean the same way; def for "" or no Boolean.
bool TextBool(const std::string& text, bool def);

}  // namespace solvan::controls
