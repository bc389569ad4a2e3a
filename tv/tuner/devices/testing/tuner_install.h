// For tuner tests: an installation in a temporary folder whose file tuner
// plays the multiplexes under root/tv/streams/, and a case of the test
// program run again as a child (to be killed, say).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"

namespace solvan::tv::testing {

class TunerTestInstall {
 public:
  // Points the installation key at folder's root/ and data/, makes data/logs,
  // tmp/ (the TMPDIR from then on) and ts/; the build's registry is kept for
  // a child.
  explicit TunerTestInstall(const std::string& folder) {
    solvan::objects::LoadSuiteTypeLibrary();
    if (const char* built = std::getenv("SOLVAN_REGISTRY")) built_registry_ = built;
    registry_ = std::make_unique<solvan::registry::ScopedTestRegistry>();
    auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString("root", folder + "root");
    key.SetString("data", folder + "data");
    for (const char* sub : {"data/logs", "tmp", "ts"}) std::filesystem::create_directories(folder + sub);
    setenv("TMPDIR", (folder + "tmp").c_str(), 1);
  }
  // The build's registry, with the type libraries, for a child program.
  const std::string& BuiltRegistry() const { return built_registry_; }

 private:
  std::string built_registry_;
  std::unique_ptr<solvan::registry::ScopedTestRegistry> registry_;
};

// Runs the test case `filter` of this program as a child with `variable`
// ("NAME=value") and the build's registry in its environment, and answers
// its wait status; -1 when it could not be started.
inline int RunCaseAsChild(const std::string& filter, const std::string& variable, const std::string& built_registry) {
  const std::string registry = "SOLVAN_REGISTRY=" + built_registry;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("SOLVAN_REGISTRY=", 0) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(const_cast<char*>(registry.c_str()));
  env.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string argument = "--gtest_filter=" + filter;
  char* argv[] = {self.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
  int status = 0;
  return waitpid(child, &status, 0) == child ? status : -1;
}

}  // namespace solvan::tv::testing
