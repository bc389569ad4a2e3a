/*
 * Checks the pieces that dress the program from a brand file, without opening a window: bar width
 * and layout arithmetic, colour texts, the ini reader, and ReadBrandFile filling a TBrandInfo. The
 * first three run on values in memory, apart from one open of a missing file. The ReadBrandFile
 * test writes real files to a temporary folder and passes in a loader that records which icons it
 * is asked for.
 */
#include "host/runtime/forms/brand.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "host/runtime/forms/splash_form.h"
#include "testing/temp_folder.h"

using solvan::forms::ColorToRgb;
using solvan::forms::ReadBrandFile;
using solvan::forms::SplashBarWidth;
using solvan::forms::StrToColorValue;

namespace fs = std::filesystem;

TEST(SplashProgress, BarWidthForPercent) {
  struct Case {
    int current, percent, full, expected;
  } cases[] = {
      {0, 50, 302, 151},    // a 300-pixel track: full width 302
      {40, 0, 302, 40},     // 0 leaves the bar as it is
      {40, -5, 302, 40},
      {0, 100, 302, 302},   // 100 fills it
      {0, 150, 302, 302},   // never beyond the track
      {0, 25, 302, 76},     // 75.5: halves go to the even neighbour
      {0, 75, 302, 226},    // 226.5
      {0, 1, 302, 3},       // 3.02
      {0, 33, 10, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SplashBarWidth(c.current, c.percent, c.full), c.expected) << c.percent << "% of " << c.full;

  // The layout gives the 300-pixel track that full width.
  TSplashLayout l = TSplashLayout::ForPicture(302, 200);
  // The picture's 302 pixels are also the inner width; the track takes two less and the full bar
  // takes them back.
  EXPECT_EQ(l.TrackWidth, 300);
  EXPECT_EQ(l.FullWidth, 302);
  EXPECT_EQ(l.ClientWidth, 302 + 2 * 10 + 2);
  EXPECT_EQ(l.ClientHeight, 200 + 2 * 10 + 35 + 19 + 4);
  EXPECT_EQ(l.BarHeight, 17);
  EXPECT_GE(l.ImageHeight, 200);
  // Panel 3 starts at 248; its 19 pixels and the 11 of border and frame end exactly at the client
  // height of 278.
  EXPECT_EQ(l.Panel3Y + 19 + 11, l.ClientHeight);
}

// The lowest byte is red: $0048BEF9 gives red F9, green BE and blue 48. The top byte has no effect
// on the colour, so -1, with all bits set, is white.
TEST(BrandColors, IntegerTextsInBgrOrder) {
  struct Case {
    const char* text;
    int32_t value;
    TRgb rgb;
  } cases[] = {
      {"$0048BEF9", 0x0048BEF9, {0xF9 / 255.0, 0xBE / 255.0, 0x48 / 255.0}},
      {"$0000008B", 139, {139 / 255.0, 0, 0}},
      {"139", 139, {139 / 255.0, 0, 0}},
      {"$00FFFFFF", 0xFFFFFF, {1, 1, 1}},
      {" 0x00FF0000 ", 0xFF0000, {0, 0, 1}},
      {"$ff00", 0xFF00, {0, 1, 0}},
      {"-1", -1, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrToColorValue(c.text), c.value) << c.text;
    EXPECT_EQ(ColorToRgb(StrToColorValue(c.text)), c.rgb) << c.text;
  }
  // Besides malformed texts, these include numbers that do not fit: 2147483648 is one above the
  // largest 32-bit signed value.
  for (const char* bad : {"", "$", "clRed", "12px", "$1G", "4294967296", "$1FFFFFFFF", "2147483648"})
    EXPECT_THROW(StrToColorValue(bad), std::invalid_argument) << bad;
}

// Covers a byte-order mark, both kinds of line ending, blanks around names and values, quotes, and
// a line without an equals sign.
TEST(IniFile, SectionsKeysAndValues) {
  TIniFile ini = TIniFile::FromText("/x/brand.ini",
                                    "\xEF\xBB\xBF; comment\r\n"
                                    "[other]\nversion=9\n"
                                    "[ Main ]\n"
                                    "  Version =  2.5 beta \n"
                                    "title=\"Quoted Title\"\n"
                                    "empty=\n"
                                    "version=second\n"
                                    "no equals line\n");
  // Names match in any letter case, and the first of two equal keys wins: the later "second" is
  // ignored.
  EXPECT_EQ(ini.ReadString("main", "version", "d"), "2.5 beta");
  EXPECT_EQ(ini.ReadString("MAIN", "TITLE", "d"), "Quoted Title");
  EXPECT_EQ(ini.ReadString("main", "empty", "d"), "");
  // An empty value counts as present, so it is returned in place of the default.
  EXPECT_TRUE(ini.ValueExists("main", "empty"));
  EXPECT_EQ(ini.ReadString("main", "missing", "d"), "d");
  EXPECT_EQ(ini.ReadString("other", "version", "d"), "9");
  EXPECT_THROW(TIniFile("/nonexistent/brand.ini"), std::runtime_error);
}

class BrandFolder : public ::testing::Test {
 protected:
  // The temporary stream replaces the old content and closes at the end of the statement, so the
  // file is complete before it is read.
  void Write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  // Declared before the two paths because their initialisers use it.
  solvan::testing::TempFolder folder_{"solvan-brand"};
  fs::path dir_ = fs::path(folder_.Path()).parent_path();
  std::string file_ = folder_.File("brand.ini");
};

TEST_F(BrandFolder, ReadsIconsVersionAndTitleInOrder) {
  TBrandInfo info;
  EXPECT_EQ(ReadBrandFile(file_, "1.2", "Solvan", info), nullptr) << "no file, no reader";
  EXPECT_EQ(info.SplashVersion, "1.2");
  EXPECT_EQ(info.Title, "Solvan");

  std::vector<std::string> loaded;
  // Stands in for real icon loading: it accepts any existing file, whatever its content, and
  // throws for a missing one.
  auto loader = [&](const std::string& f) {
    if (!fs::exists(f)) throw std::runtime_error("missing icon");
    loaded.push_back(f);
  };
  std::ofstream(dir_ / "big.png") << "x";
  Write("[main]\nicon.32=big.png\nicon.16=small.png\nversion=7 Gold\ntitle=Brand TV\n");
  auto reader = ReadBrandFile(file_, "1.2", "Solvan", info, loader);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(info.IconFile, (dir_ / "big.png").string());
  EXPECT_EQ(info.SmallIcon, (dir_ / "small.png").string());
  EXPECT_EQ(info.SplashVersion, "7 Gold");
  EXPECT_EQ(info.Title, "Brand TV");
  // The small icon's file was not created, yet its path is filled in: the loader is asked for the
  // large icon alone.
  EXPECT_EQ(loaded, std::vector<std::string>{info.IconFile});

  // A missing icon stops the step silently: the title stays, what came before is kept.
  Write("[main]\nicon.32=gone.ico\nicon.16=small.png\nversion=8\ntitle=Never\n");
  reader = ReadBrandFile(file_, "1.2", "Solvan", info, loader);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(info.SmallIcon, (dir_ / "small.png").string());
  EXPECT_EQ(info.SplashVersion, "8");
  EXPECT_EQ(info.Title, "Solvan");

  // Without keys the defaults stay; no icon is loaded.
  loaded.clear();
  Write("[main]\n");
  // The same info object still holds values from the earlier calls, so these checks also show that
  // each call starts again from the defaults.
  reader = ReadBrandFile(file_, "1.2", "Solvan", info, loader);
  EXPECT_EQ(info.SplashVersion, "1.2");
  EXPECT_EQ(info.Title, "Solvan");
  EXPECT_TRUE(info.IconFile.empty());
  EXPECT_TRUE(loaded.empty());
}
