// The main program's command-line options: a minus sign and a name, an
// optional value after it.
#pragma once

#include <string>
#include <vector>

#include "foundation/loggers.h"
#include "interfaces/host.h"

// Option name (without the minus sign) -> value as text, empty for an option
// without a value. `arguments` excludes the program path. Arguments that are
// no option and follow none, and the debug switch argument, are passed over.
solvan::com::ComPtr<ISolvanItem> ParseCommandLine(const std::vector<std::string>& arguments);

// "Parameters" and one line per option, when there is at least one.
void LogCommandLine(ISolvanItem* options, ILogger* logger);

namespace solvan::program {

// Whether the option is present, and its text (empty when absent).
bool HasOption(ISolvanItem* options, const std::string& name);
std::string OptionText(ISolvanItem* options, const std::string& name);
// The option's value as a whole number; `absent` when the option is missing.
// Raises "'<text>' is not a valid integer value" when it is present and no
// whole number (also when empty).
int OptionInteger(ISolvanItem* options, const std::string& name, int absent);

}  // namespace solvan::program
