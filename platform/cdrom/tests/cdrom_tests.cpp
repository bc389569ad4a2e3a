/*
 * Checks the CDDB text on plain numbers, then writes small images and runs them through
 * Disc::Open, the track list and ReadTrack, including the cases that must answer null.
 */
#include "platform/cdrom/cdrom.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/cdrom/testing.h"
#include "testing/temp_folder.h"

using namespace solvan::cdrom;

namespace {

TEST(CddbQuery, ThePublishedAlgorithm) {
  EXPECT_EQ(CddbQuery({0, 300, 526}, 901), "11000c03 3 150 450 676 14");
  EXPECT_EQ(CddbQuery({}, 901), "");
}

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<solvan::testing::TempFolder>("solvan-cdrom");
    dir_ = std::filesystem::path(folder_->Path()).parent_path().string();
  }
  std::unique_ptr<solvan::testing::TempFolder> folder_;
  std::string dir_;
};

TEST_F(ImageTest, TheTableOfContentsOfAnImage) {
  const std::string cue = WriteTestImage(dir_, "disc", {{0}, {300}, {526}}, 901);
  ASSERT_FALSE(cue.empty());
  std::string error;
  auto disc = Disc::Open(cue, &error);
  ASSERT_TRUE(disc) << error;
  ASSERT_TRUE(disc->Ready());
  ASSERT_EQ(disc->Tracks().size(), 3u);
  EXPECT_EQ(disc->Tracks()[1].number, 2);
  EXPECT_EQ(disc->Tracks()[1].start, 300);
  // Track 2 ends where track 3 starts: 526 - 300 = 226 sectors, and 226 * 2352 = 531552 bytes.
  EXPECT_EQ(disc->Tracks()[1].sectors, 226);
  EXPECT_EQ(disc->Tracks()[1].Bytes(), 531552u);
  EXPECT_EQ(disc->LeadOut(), 901);
  EXPECT_EQ(disc->CddbQuery(), "11000c03 3 150 450 676 14");
  // The second track's audio, whole.
  auto read = Disc::ReadTrack(disc, 1);
  ASSERT_TRUE(read);
  // The size is deliberately no multiple of 2352, so reads end inside a sector and the remainder
  // must carry over: 53 full buffers, then 1552 bytes, then 0.
  uint8_t buffer[10000];
  uint64_t total = 0;
  for (size_t n; (n = read(buffer, sizeof buffer)) > 0;) total += n;
  EXPECT_EQ(total, 531552u);
}

TEST_F(ImageTest, DataTracksAndMissingImages) {
  const std::string cue = WriteTestImage(dir_, "data", {{0, false}, {300}}, 600);
  std::string error;
  auto disc = Disc::Open(cue, &error);
  ASSERT_TRUE(disc) << error;
  ASSERT_EQ(disc->Tracks().size(), 2u);
  EXPECT_FALSE(disc->Tracks()[0].audio);
  EXPECT_TRUE(disc->Tracks()[1].audio);
  EXPECT_FALSE(Disc::ReadTrack(disc, 0));
  // Index 2 is one past the last track, the first index out of range.
  EXPECT_FALSE(Disc::ReadTrack(disc, 2));
  EXPECT_FALSE(Disc::Open(dir_ + "/none.cue", &error));
  // Successful opens leave error untouched, so the text must come from the failed one.
  EXPECT_FALSE(error.empty());
}

}  // namespace
