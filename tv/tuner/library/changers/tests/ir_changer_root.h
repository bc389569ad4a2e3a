// The IR changer tests' install root, the driver files placed in its
// "tv/tuning/" folder and the journal the test drivers write.
#pragma once

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"
#include "tv/tuner/library/changers/tests/changer_properties.h"

// The install root is read once per process: each test process gets its own.
class ChangerRootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    registry_ = std::make_unique<solvan::registry::ScopedTestRegistry>();
    auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine,
                                                solvan::files::kInstallKeyPath);
    key.SetString("root", Folder().Path() + "root");
    std::filesystem::create_directories(Tuning());
  }
  void TearDown() override { registry_.reset(); }

  static const solvan::testing::TempFolder& Folder() {
    static solvan::testing::TempFolder folder{"ir-changers"};
    return folder;
  }
  static std::string Tuning() { return Folder().Path() + "root/tv/tuning/"; }

 private:
  std::unique_ptr<solvan::registry::ScopedTestRegistry> registry_;
};
inline const auto* const g_changer_root = ::testing::AddGlobalTestEnvironment(new ChangerRootEnvironment);

// Drivers placed in the root and the journal, both cleared after each test.
class IrChangerTest : public ::testing::Test {
 protected:
  IrChangerTest() { ::setenv("CHANGER_TEST_JOURNAL", journal_.c_str(), 1); }
  ~IrChangerTest() override {
    for (const char* v : {"CHANGER_TEST_JOURNAL", "CHANGER_TEST_OPEN_FAILS", "SOLVAN_COM1"}) ::unsetenv(v);
    for (const auto& entry : std::filesystem::directory_iterator(ChangerRootEnvironment::Tuning()))
      std::filesystem::remove(entry.path());
    std::filesystem::remove(journal_);
  }

  // Copies the library into the root's "tv/tuning/" folder under that name;
  // answers its path there.
  static std::string Place(const std::string& library, const std::string& name) {
    const std::string path = ChangerRootEnvironment::Tuning() + name;
    std::filesystem::remove(path);  // a new file, never one still mapped
    std::filesystem::copy_file(library, path);
    return path;
  }
  static std::string Write(const std::string& name, const std::string& content) {
    return ChangerRootEnvironment::Folder().Write(name, content);
  }

  // The test drivers' calls so far, one per line.
  std::vector<std::string> Journal() const {
    std::istringstream in(solvan::testing::ReadFile(journal_));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // True while the library at that path is loaded in this process.
  static bool Mapped(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
  }

  std::string journal_ = ChangerRootEnvironment::Folder().File("journal.txt");
};
