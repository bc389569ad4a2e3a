// For tests of numbers written whatever the locale: switches the process to
// a locale whose decimal separator is a comma. Header only; the test links
// solvan_process and is built with SOLVAN_STAGE_DIR (every solvan_test is).
#pragma once

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/process/child_process.h"

namespace solvan::testing {

// The system's own comma locale when it has one, else one compiled once into
// the build folder (compiling takes seconds, and a copy in the temporary
// folder would outlive the test run). False when none can be had.
inline bool UseCommaLocale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_ALL, name)) return true;
  std::filesystem::path dir = std::filesystem::path(SOLVAN_STAGE_DIR).parent_path() / "test-locale";
  std::filesystem::create_directories(dir);
  if (!std::filesystem::exists(dir / "de_DE.UTF-8")) {
    // Compiled under a name of its own, then moved into place whole.
    const std::string part = (dir / ("part-" + std::to_string(getpid()))).string();
    solvan::process::TChildOptions options{{"localedef", "-i", "de_DE", "-f", "UTF-8", part}};
    options.idle_priority = false;
    options.search_path = true;
    options.output = solvan::process::TChildOutput::Files;
    options.output_file = options.error_file = "/dev/null";
    try {
      solvan::process::TChildProcess localedef(options);
      if (!localedef.Wait(-1) || localedef.ExitCode() != 0) return false;
    } catch (const std::system_error&) {
      return false;  // no localedef
    }
    std::error_code ec;
    std::filesystem::rename(part, dir / "de_DE.UTF-8", ec);
    if (ec) std::filesystem::remove_all(part);
  }
  setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

}  // namespace solvan::testing
