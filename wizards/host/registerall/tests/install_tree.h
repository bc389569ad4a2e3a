// For the registration tests: an installation made in a test folder (the
// program folder, its lists, components and plug-ins), a registry of its own,
// and the program run from a copy inside the tree.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/child_process.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"

namespace registerall_testing {

// The identifier of the class the fixture component registers.
inline constexpr const char* kFixtureClassId = "{6B0D2C71-94E3-4A58-8F1E-3C7A5D29B401}";

// This process's environment for a child: without the display variables
// unless `display`, and with `asan_options` in place of the sanitizer's when given.
inline std::vector<std::string> ChildEnvironment(bool display, const std::string& asan_options = "") {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!display && (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0)) continue;
    if (!asan_options.empty() && entry.rfind("ASAN_OPTIONS=", 0) == 0) continue;
    environment.push_back(entry);
  }
  if (!asan_options.empty()) environment.push_back("ASAN_OPTIONS=" + asan_options);
  return environment;
}

class TInstallTree {
 public:
  // The program folder, with a trailing "/".
  const std::string& Root() const { return folder_.Path(); }

  // Writes a file of the tree (folders made); answers its full path.
  std::string Write(const std::string& name, const std::string& bytes = "x") const {
    return folder_.Write(name, bytes);
  }
  // A copy of a file under the name given; answers its full path.
  std::string Copy(const std::string& from, const std::string& name) const {
    const std::string to = Write(name);
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to;
  }
  // plugins/<name>/<name>.plugin naming main-file, with the .NET fields given.
  void Plugin(const std::string& name, const std::string& main_file, const std::string& dot_net = "",
              const std::string& dot_net_simple = "") const {
    auto element = [](const std::string& tag, const std::string& text) {
      return text.empty() ? std::string() : "<" + tag + ">" + text + "</" + tag + ">";
    };
    Write("plugins/" + name + "/" + name + ".plugin",
          "<?xml version=\"1.0\"?>\n<plugin-description version=\"1\"><plugin-name>" + name +
              "</plugin-name><plugin-id>" + kFixtureClassId +
              "</plugin-id><short-description>A fixture</short-description><plugin-version>1.0</plugin-version>"
              "<plugin-type>general</plugin-type><program-details>" +
              element("main-file", main_file) + element("is-dot-net", dot_net) +
              element("is-dot-net-simple", dot_net_simple) + "</program-details></plugin-description>\n");
  }

  // Runs a copy of the program in the tree's root with the arguments, its
  // output read whole; `display` false leaves the display variables out.
  struct Result {
    int exit_code = -1;
    std::string output;
  };
  solvan::process::TChildOptions ProgramOptions(const std::vector<std::string>& args, bool display) const {
    const std::string program = Root() + "RegisterAll";
    if (!std::filesystem::exists(program)) Copy(REGISTERALL, "RegisterAll");
    std::filesystem::permissions(program, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    solvan::process::TChildOptions options;
    options.argv = {program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.idle_priority = false;
    options.output = solvan::process::TChildOutput::Pipe;
    options.environment = ChildEnvironment(display);
    return options;
  }
  Result RunProgram(const std::vector<std::string>& args, bool display = false) const {
    solvan::process::TChildProcess child(ProgramOptions(args, display));
    Result result;
    result.output = child.ReadAllOutput();
    if (child.Wait(60000)) result.exit_code = child.ExitCode();
    return result;
  }

 private:
  solvan::registry::ScopedTestRegistry registry_;
  solvan::testing::TempFolder folder_{"registerall"};
};

// Whether a fresh process creates the class from the registry.
inline bool CreatedInNewProcess(const std::string& class_id) {
  solvan::process::TChildOptions options;
  options.argv = {CREATE_PROBE, class_id};
  options.idle_priority = false;
  solvan::process::TChildProcess probe(options);
  return probe.Wait(60000) && probe.ExitCode() == 0;
}

}  // namespace registerall_testing
