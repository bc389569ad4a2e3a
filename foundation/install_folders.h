// Where a deliverable finds its files, and the debug switch.
//
// The installation writes four folders into the registry (key
// kInstallKeyPath under HKEY_LOCAL_MACHINE: "root", "library", "plugins",
// "data"). They are read once, on the first call that needs them, and never
// change afterwards. Every folder text ends in "/", so callers append file
// names directly. A folder the registry leaves missing or empty falls back to
// the installation's default (see ReadRegistryFolders) and says so once in the
// debug trace.
//
// Debug tracing writes lines "<%4.4d> : %s" (thread id, text) to standard
// error, and only while the debug switch is on: the registry value "ovtv"
// equals kDebugSwitchWord, or a command-line argument equals
// kDebugSwitchArgument, both compared exactly.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text_format.h"
#include "platform/registry/registry.h"

namespace solvan::files {

// The key that holds the installation's values, under HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kInstallKeyPath = "Software\\Orvel! Hearth\\TV";
// The registry word that switches debug tracing on (value "ovtv").
inline constexpr std::string_view kDebugSwitchWord = "tracer";
// The command-line argument that switches debug tracing on.
inline constexpr std::string_view kDebugSwitchArgument = "-{7D1C5B3E-2A94-4F0B-B6E8-1C3D5A7F9E20}";

}  // namespace solvan::files


std::string GetRootFolder();
std::string GetLibraryFolder();
// The library folder as the registry names it now (GetLibraryFolder keeps
// the one read at load): each library object works in the folder of its
// creation.
std::string ReadLibraryFolder();
std::string GetPluginsFolder();
std::string GetDataFolder();
// The root folder followed by "themes/".
std::string GetThemesFolder();
// The root folder followed by "brand/".
std::string GetBrandFolder();
// The data folder followed by "configuration.xml".
std::string GetConfigurationFileName();

bool IsDebugTraceOn();
// One line on standard error while the switch is on; nothing otherwise.
void DebugTrace(std::string_view text);
// DebugTrace of Format(format, args).
void DebugTraceFmt(std::string_view format, std::initializer_list<solvan::text::FormatArg> args);

// The text of a registry value: `def` when the key cannot be opened (it is
// never created) or the value holds another type; an empty text when the key
// has no such value.
std::string ReadRegistryText(solvan::registry::RegRoot root, std::string_view key_path, std::string_view value_name,
                             const std::string& def);

// ---- What the module reads at load ----

namespace solvan::files {

struct TInstallFolders {
  std::string Root, Library, Plugins, Data, Themes, Brand;
  bool DebugSwitch = false;
  // One line for each folder that fell back to its default.
  std::vector<std::string> Defaulted;
};

}  // namespace solvan::files


// Reads the folders and the switch as the module does at load, from the
// registry and the given command-line arguments (the program path excluded).
// Defaults: root = the folder of the running program; plugins = root +
// "plugins/"; data and library = "solvan/data/" and "solvan/library/" below
// the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
solvan::files::TInstallFolders ReadRegistryFolders(const std::vector<std::string>& arguments);

namespace solvan::files {

// "<%4.4d> : %s" of the thread id and the text.
std::string FormatDebugTraceLine(uint32_t thread_id, std::string_view text);

// For tests: forces the switch on or off for this process (the program itself
// never changes it after load).
void SetDebugTraceOnForTesting(bool on);

}  // namespace solvan::files

