/*
 * Points the environment variable that names the registry folder at a new temporary one, and
 * restores or unsets it on destruction.
 */
#include "platform/registry/testing.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>



namespace solvan::registry {

ScopedTestRegistry::ScopedTestRegistry() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/solvan-registry-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("Cannot create a temporary registry folder");
  folder_ = pattern + "/";
  if (const char* old = std::getenv("SOLVAN_REGISTRY")) {
    saved_ = old;
    had_saved_ = true;
  }
  ::setenv("SOLVAN_REGISTRY", folder_.c_str(), 1);
}

ScopedTestRegistry::~ScopedTestRegistry() {
  RegistryForgetCachedFiles();
  if (had_saved_)
    ::setenv("SOLVAN_REGISTRY", saved_.c_str(), 1);
  else
    ::unsetenv("SOLVAN_REGISTRY");
  // With an error_code, remove_all reports failure without throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

}  // namespace solvan::registry
