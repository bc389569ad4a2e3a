/*
 * Checks that two folders of one stem differ, that bytes come back as written, and that the tree
 * goes with its object.
 */
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using solvan::testing::TempFolder;

TEST(TempFolderTest, FilesWrittenBelowTheFolderGoWithIt) {
  std::string path;
  {
    TempFolder a("solvan-support"), b("solvan-support");
    path = a.Path();
    EXPECT_NE(a.Path(), b.Path());
    EXPECT_EQ(path.back(), '/');
    // The length 3 keeps the zero byte, where the bare literal would end.
    const std::string file = a.Write("deep/er/x.bin", std::string("a\0b", 3));
    EXPECT_EQ(file, path + "deep/er/x.bin");
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), std::string("a\0b", 3));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
