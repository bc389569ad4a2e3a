// Two small themes written into a temporary folder: "default" and "blue".
// Each test writes the files it needs; the folder goes with the fixture.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/screens/resources/resource_stack.h"
#include "testing/temp_folder.h"

class ThemeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Path("default"));
    std::filesystem::create_directories(Path("blue"));
  }

  std::string Path(const std::string& relative) const { return folder_.File(relative); }
  std::string DefaultFolder() const { return Path("default/"); }
  std::string BlueFolder() const { return Path("blue/"); }

  // Writes relative (below the root) with its folders.
  void Write(const std::string& relative, const std::string& text) const { folder_.Write(relative, text); }
  void Remove(const std::string& relative) const { std::filesystem::remove(Path(relative)); }

  // A resource file of sections.
  static std::string Resources(const std::string& sections) { return "<resources>" + sections + "</resources>"; }

  std::unique_ptr<TResourceMgr> LoadBlue() const {
    return std::make_unique<TResourceMgr>(DefaultFolder(), BlueFolder());
  }

  solvan::testing::TempFolder folder_{"solvan-themes"};
};
