// For tests: points the registry at a fresh temporary folder for the life of
// the object and removes the folder afterwards, so no test touches the user's
// own registry. Child processes started meanwhile inherit the folder.
#pragma once

#include <string>

namespace solvan::registry {

class ScopedTestRegistry {
 public:
  ScopedTestRegistry();
  ~ScopedTestRegistry();
  ScopedTestRegistry(const ScopedTestRegistry&) = delete;
  ScopedTestRegistry& operator=(const ScopedTestRegistry&) = delete;

  // The temporary folder, with a trailing "/".
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string saved_;
  bool had_saved_ = false;
};

// Drops the trees this process has read, so the next call reads the files
// afresh (as a newly started process would).
void RegistryForgetCachedFiles();

}  // namespace solvan::registry
