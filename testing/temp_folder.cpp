/*
 * Makes a uniquely named folder on construction, writes files below it and deletes the whole tree
 * on destruction; ReadFile stands apart and takes any path.
 */
#include "testing/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace solvan::testing {

TempFolder::TempFolder(std::string_view stem) {
  std::string templ = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so templ holds the real name only after this call.
  if (!mkdtemp(templ.data())) throw std::runtime_error("Cannot make a temporary folder " + templ);
  path_ = templ + "/";
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // With an error_code a failed removal does not throw out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::Write(std::string_view name, std::string_view bytes) const {
  const std::filesystem::path file = File(name);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("Cannot write " + file.string());
  return file.string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace solvan::testing
