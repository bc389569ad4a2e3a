// Helpers of the start-up loading steps that need no running program.
#pragma once

#include <string>

#include "foundation/xml/configuration.h"
#include "interfaces/host.h"

// Puts jump-target -> id of the item and of every item below it, in document
// order, into targets: a later item with the same jump target wins.
void AddJumpTargets(IMenuitem* item, ISolvanItem* targets);

namespace solvan::program {

// The language file for the setting's value: a bare name is taken from the
// data folder; empty or missing gives the data folder + "english.language".
std::string LanguageFileName(const std::string& setting, const std::string& data_folder);

// The decoded-image cache capacity for the option's value: 0 or less gives
// none (0), 1 is raised to 2.
int ImageCacheCapacity(int option_value);

// The display version: every trailing ".0" removed (1.2.0.0 gives 1.2).
std::string TrimVersionZeros(const std::string& version);

}  // namespace solvan::program
