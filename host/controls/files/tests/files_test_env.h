// The fixture of the file controls' tests: folder trees made in a temporary
// folder, fake roots over them, and the controls on the themed test screen.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/controls/files/file_roots.h"
#include "host/screens/controls/item_values.h"
#include "platform/ui/clock.h"
#include "testing/temp_folder.h"
#include "testing/themed_screen.h"

namespace filestest {

using namespace ctltest;
using Strings = std::vector<std::string>;
using solvan::controls::ItemText;

class FilesTest : public ControlsTest {
 protected:
  FilesTest() : theme(""), screen(theme.stack.get(), {0, 0, 400, 300}) {}

  // A folder (and its parents) below the temporary folder; its path without a trailing "/".
  std::string Folder(const std::string& name) {
    const std::string path = dir.Path() + name;
    std::filesystem::create_directories(path);
    return path;
  }
  // A file of that many bytes, modified at the Unix time given (0: now).
  std::string File(const std::string& name, size_t bytes = 1, time_t modified = 0) {
    const std::string path = dir.Write(name, std::string(bytes, 'x'));
    if (modified != 0) {
      struct utimbuf times{modified, modified};
      utime(path.c_str(), &times);
    }
    return path;
  }
  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), (dir.Path() + name).c_str()), 0);
  }

  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock scoped_clock{clock};
  solvan::testing::TempFolder dir{"files-test"};
  TTheme theme;
  TThemedScreen screen;
};

}  // namespace filestest
