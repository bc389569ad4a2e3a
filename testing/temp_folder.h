// For tests: a fresh folder below the system's temporary folder, removed with
// everything in it when the object goes, so a test run leaves nothing behind;
// and reading a file whole.
#pragma once

#include <string>
#include <string_view>

namespace solvan::testing {

class TempFolder {
 public:
  // The folder's name starts with `stem`; throws std::runtime_error when it
  // cannot be made.
  explicit TempFolder(std::string_view stem = "solvan-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder, with a trailing "/".
  const std::string& Path() const { return path_; }
  // The folder without it.
  std::string Dir() const { return path_.substr(0, path_.size() - 1); }
  // The path of a file in the folder (not made).
  std::string File(std::string_view name) const { return path_ + std::string(name); }
  // Writes the bytes to a file of the folder, making the folders its name
  // holds; answers its path.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace solvan::testing
