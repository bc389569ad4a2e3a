// Two small themes written into a temporary folder: "default" and "blue".
// Each test writes the files it needs; the folder goes with the fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/screens/resources/resource_stack.h"

class ThemeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/solvan-themes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/default");
    std::filesystem::create_directories(root_ + "/blue");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  std::string DefaultFolder() const { return root_ + "/default/"; }
  std::string BlueFolder() const { return root_ + "/blue/"; }

  // Writes relative (below the root) with its folders.
  void Write(const std::string& relative, const std::string& text) const {
    const std::filesystem::path p = Path(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void Remove(const std::string& relative) const { std::filesystem::remove(Path(relative)); }

  // A resource file of sections.
  static std::string Resources(const std::string& sections) { return "<resources>" + sections + "</resources>"; }

  std::unique_ptr<TResourceMgr> LoadBlue() const {
    return std::make_unique<TResourceMgr>(DefaultFolder(), BlueFolder());
  }

  std::string root_;
};
