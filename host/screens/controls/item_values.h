// Reading the values of items by name, as the screen code reads them.
#pragma once

#include <string>
#include <string_view>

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
// A text read as a Boolean the same way; def for "" or no Boolean.
bool TextBool(const std::string& text, bool def);

}  // namespace solvan::controls
