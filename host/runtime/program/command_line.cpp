/*
 * Turns the program's argument list into an item of option names and texts, writes that item to
 * the log, and reads single options back out of it. ParseCommandLine builds the item; OptionText
 * and OptionInteger ask HasOption first, so a null item or a missing name answers as absent.
 */
#include "host/runtime/program/command_line.h"

#include <charconv>
#include <stdexcept>

#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "host/runtime/bus/message.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::text::IsSecretOptionName;
using solvan::files::kDebugSwitchArgument;
using solvan::bus::MessageValueText;
using solvan::program::HasOption;
using solvan::program::OptionText;

ComPtr<ISolvanItem> ParseCommandLine(const std::vector<std::string>& arguments) {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty() || argument[0] != '-' || argument == kDebugSwitchArgument) continue;
    std::string value;
    // The next argument becomes the value unless it starts with a minus sign: "-config",
    // "home.xml" gives config = "home.xml", while "-left", "-5" gives an empty left and a second
    // option named 5. The ++i keeps a used value from being looked at again.
    if (i + 1 < arguments.size() && (arguments[i + 1].empty() || arguments[i + 1][0] != '-')) value = arguments[++i];
    item->SetValue(argument.substr(1), Variant(value));
  }
  return ComPtr<ISolvanItem>(item.get());
}

void LogCommandLine(ISolvanItem* options, ILogger* logger) {
  int32_t count = 0;
  if (!options || FAILED(options->get_Count(&count)) || count == 0) return;
  logger->Log("Parameters");
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    Variant value;
    options->get_Names(i, &name);
    options->get_Values(Variant(name), &value);
    // A password or PIN given on the command line stays out of the log.
    const std::string text = IsSecretOptionName(name) ? std::string("<masked>") : MessageValueText(value);
    if (text.empty())
      logger->LogFmt("  -%s", {name});
    else
      logger->LogFmt("  -%s = \"%s\"", {name, text});
  }
}

bool solvan::program::HasOption(ISolvanItem* options, const std::string& name) {
  VARIANT_BOOL exists = VARIANT_FALSE;
  return options && SUCCEEDED(options->Exists(name, &exists)) && exists != VARIANT_FALSE;
}

std::string solvan::program::OptionText(ISolvanItem* options, const std::string& name) {
  if (!HasOption(options, name)) return std::string();
  Variant value;
  options->get_Values(Variant(name), &value);
  return MessageValueText(value);
}

// A present option must parse to its last character: "50" and "+50" give 50, while "50k", an empty
// text and 3000000000 raise. from_chars takes no plus sign itself, so one is skipped first.
int solvan::program::OptionInteger(ISolvanItem* options, const std::string& name, int absent) {
  if (!HasOption(options, name)) return absent;
  const std::string text = OptionText(options, name);
  int number = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [stop, error] = std::from_chars(begin, end, number);
  if (text.empty() || error != std::errc() || stop != end)
    throw std::runtime_error("'" + text + "' is not a valid integer value");
  return number;
}
