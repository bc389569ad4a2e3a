/*
 * Works out where the program's folders are and whether debug tracing is on, from the registry
 * first and from the executable's path and the user's environment where the registry is silent.
 * The getters share one snapshot, taken on first use and kept for the life of the process.
 * ReadLibraryFolder bypasses it and reads again. Trace lines go to standard error.
 */
#include "foundation/install_folders.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/kernel/kernel.h"

using solvan::registry::RegAccess;
using solvan::registry::RegKey;
using solvan::registry::RegResult;
using solvan::registry::RegRoot;
using solvan::registry::RegStatus;
using solvan::text::FormatArg;
using solvan::files::FormatDebugTraceLine;
using solvan::files::TInstallFolders;
using solvan::files::kDebugSwitchArgument;
using solvan::files::kDebugSwitchWord;
using solvan::files::kInstallKeyPath;

namespace {

// An empty folder would turn into "/", the file system root, so callers rule that out first.
std::string WithDelimiter(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string ProgramFolder() {
  char buf[4096];
  // readlink adds no terminating null, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string UserDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored. With HOME=/home/u the result is then
  // "/home/u/.local/share/".
  if (xdg && xdg[0] == '/') return WithDelimiter(xdg);
  const char* home = std::getenv("HOME");
  return WithDelimiter(std::string(home && home[0] ? home : "/tmp")) + ".local/share/";
}

std::string DefaultLibraryFolder(const std::string& user_data) { return user_data + "solvan/library/"; }

// The kernel ends each argument with a null byte, so "prog", "-a", "" reads as "prog\0-a\0\0" and
// yields "-a" and an empty argument. Reading it here spares callers from passing argv down from
// main.
std::vector<std::string> CommandLineArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program path
  return args;
}

void WriteTrace(std::string_view text) {
  std::string line = FormatDebugTraceLine(solvan::kernel::CurrentThreadId(), text);
  line += '\n';
  // One system call per line, so lines of different threads never mix.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

const TInstallFolders& Info() {
  // The initialiser runs once even when several threads arrive together. It must not call
  // DebugTrace, which can come back to Info while the snapshot is still being built; WriteTrace
  // does not ask for the switch.
  static const TInstallFolders info = [] {
    TInstallFolders f = ReadRegistryFolders(CommandLineArguments());
    if (f.DebugSwitch)
      for (const std::string& note : f.Defaulted) WriteTrace(note);
    return f;
  }();
  return info;
}

// -1: as read at load; 0 or 1: forced by a test.
std::atomic<int> g_forced_switch{-1};

}  // namespace

// def stands in for a missing key or a failed read. A key that exists without the value gives an
// empty string instead, even when def is not empty.
std::string ReadRegistryText(RegRoot root, std::string_view key_path, std::string_view value_name,
                             const std::string& def) {
  try {
    std::optional<RegKey> key = RegKey::Open(root, key_path, RegAccess::Read);
    if (!key) return def;
    RegResult<std::string> r = key->QueryString(value_name);
    if (r.ok()) return r.value;
    if (r.status == RegStatus::MissingValue) return std::string();
    return def;
  } catch (const std::exception&) {
    return def;  // an unreadable registry file reads as a missing key
  }
}

TInstallFolders ReadRegistryFolders(const std::vector<std::string>& arguments) {
  TInstallFolders f;
  // An empty value counts as absent. The notes are collected rather than written, because the
  // debug switch is not known until the end of this function.
  auto read = [&](const char* name, std::string& target, const std::string& fallback) {
    std::string value = ReadRegistryText(RegRoot::LocalMachine, kInstallKeyPath, name, "");
    if (value.empty()) {
      target = fallback;
      f.Defaulted.push_back(Format("RegistryInfo: no \"%s\" folder in the registry, using \"%s\"", {name, fallback}));
    } else {
      target = WithDelimiter(value);
    }
  };
  const std::string program = ProgramFolder();
  const std::string user_data = UserDataFolder();
  // Root comes first because the later defaults build on it: a registry root of "/opt/s" becomes
  // "/opt/s/", and the plugins default is then "/opt/s/plugins/".
  read("root", f.Root, program);
  read("library", f.Library, DefaultLibraryFolder(user_data));
  read("plugins", f.Plugins, f.Root + "plugins/");
  read("data", f.Data, user_data + "solvan/data/");
  f.Themes = f.Root + "themes/";
  f.Brand = f.Root + "brand/";
  // The registry word must match exactly. The arguments are searched only if it does not, so they
  // can turn tracing on but not off.
  f.DebugSwitch = ReadRegistryText(RegRoot::LocalMachine, kInstallKeyPath, "ovtv", "") == kDebugSwitchWord;
  if (!f.DebugSwitch)
    for (const std::string& arg : arguments)
      if (arg == kDebugSwitchArgument) {
        f.DebugSwitch = true;
        break;
      }
  return f;
}

std::string GetRootFolder() { return Info().Root; }
std::string GetLibraryFolder() { return Info().Library; }

// Sees a registry change made after the snapshot, so it can differ from GetLibraryFolder in the
// same process.
std::string ReadLibraryFolder() {
  const std::string value = ReadRegistryText(RegRoot::LocalMachine, kInstallKeyPath, "library", "");
  return value.empty() ? DefaultLibraryFolder(UserDataFolder()) : WithDelimiter(value);
}
std::string GetPluginsFolder() { return Info().Plugins; }
std::string GetDataFolder() { return Info().Data; }
std::string GetThemesFolder() { return Info().Themes; }
std::string GetBrandFolder() { return Info().Brand; }
std::string GetConfigurationFileName() { return Info().Data + "configuration.xml"; }

bool IsDebugTraceOn() {
  // A forced value is answered without building the snapshot. Relaxed order is enough because the
  // flag guards no other data.
  int forced = g_forced_switch.load(std::memory_order_relaxed);
  if (forced >= 0) return forced == 1;
  return Info().DebugSwitch;
}

void solvan::files::SetDebugTraceOnForTesting(bool on) { g_forced_switch.store(on ? 1 : 0); }

std::string solvan::files::FormatDebugTraceLine(uint32_t thread_id, std::string_view text) {
  // Thread 42 is written as "<0042> : text". The text is an argument, not part of the format, so
  // percent signs in it are harmless.
  return Format("<%4.4d> : %s", {thread_id, text});
}

void DebugTrace(std::string_view text) {
  if (IsDebugTraceOn()) WriteTrace(text);
}

void DebugTraceFmt(std::string_view format, std::initializer_list<FormatArg> args) {
  // Formatting happens only with tracing on, so a bad format string goes unnoticed while it is
  // off.
  if (IsDebugTraceOn()) WriteTrace(Format(format, args));
}
