// The start-up pass over the media library's imports: every "startup" import
// and every due timed import whose missed runs are to be made up, run one
// after the other with progress between two percentages.
#pragma once

#include <functional>
#include <string>

#include "foundation/loggers.h"

struct ISolvanLibrary;

namespace solvan::program {

// Shows one step of the start-up: the percentage and its text.
using StartupProgress = std::function<void(int percent, const std::string& text)>;
// Translates a text of the program into the user's language.
using StartupTranslate = std::function<std::string(const std::string& text)>;

}  // namespace solvan::program

// Creates the media library object by its class and runs its start-up
// imports. A class that cannot be created raises; a failing import is logged
// and the next one runs.
void RunStartupImports(int from, int to, const solvan::program::StartupProgress& progress, const solvan::program::StartupTranslate& translate,
                       ILogger* log);

namespace solvan::program {

// The same over a library object already made.
void RunStartupImportsOf(IUnknown* library, int from, int to, const StartupProgress& progress,
                         const StartupTranslate& translate, ILogger* log);

}  // namespace solvan::program
