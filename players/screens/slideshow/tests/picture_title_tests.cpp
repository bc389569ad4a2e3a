// Picture titles from their image description: generated pictures described
// by exiftool, and hand-made TIFF directories whose description lies about
// its length.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "players/screens/slideshow/picture_title.h"
#include "players/screens/slideshow/tests/picture_files.h"
#include "testing/temp_folder.h"

using solvan::pictures::PictureTitle;

namespace {

class PictureTitleTest : public ::testing::Test {
 protected:
  solvan::testing::TempFolder folder{"solvan-picture-title"};
};

TEST_F(PictureTitleTest, TitleIsTheTrimmedDescriptionOrTheFileName) {
  struct Case {
    const char* file;
    const char* format;
    const char* description;  // null: none written
    const char* title;
  };
  // A description counts only after trimming, so three blanks fall back to the file name just like
  // none at all. The PNG does get a description, which has to be passed over. Only the last
  // extension is cut: "two.dots.jpeg" gives "two.dots".
  const std::vector<Case> cases = {
      {"beach.jpg", "jpeg", "  A day at the beach \t", "A day at the beach"},
      {"scan.tif", "tiff", "Grandmother, 1952", "Grandmother, 1952"},
      {"plain.jpg", "jpeg", nullptr, "plain"},
      {"blank.jpg", "jpeg", "   ", "blank"},
      {"logo.png", "png", "Ignored for PNG", "logo"},
      {"two.dots.jpeg", "jpeg", nullptr, "two.dots"},
  };
  for (const Case& c : cases) {
    const std::string path = folder.Path() + c.file;
    ASSERT_TRUE(solvan::pictures::testing::WritePicture(path, c.format)) << c.file;
    if (c.description) {
      ASSERT_TRUE(solvan::pictures::testing::Describe(path, c.description)) << c.file;
    }
    EXPECT_EQ(PictureTitle(path), c.title) << c.file;
  }
}

TEST_F(PictureTitleTest, DamagedOrMissingFilesGiveTheFileName) {
  const std::string damaged = folder.Path() + "damaged.jpg";
  // The length is given because the bytes contain NULs, where a plain C string would end. The
  // unnamed stream closes at the end of the statement, so the file is complete before it is read.
  std::ofstream(damaged, std::ios::binary) << std::string("\xFF\xD8\xFF\xE1\x7F\xFF" "Exif\0\0II*\0\x08", 18);
  EXPECT_EQ(PictureTitle(damaged), "damaged");
  EXPECT_EQ(PictureTitle(folder.Path() + "gone.tif"), "gone");
}

// The description's stated count against the bytes the directory holds.
TEST_F(PictureTitleTest, DescriptionIsReadWithinItsCountAndTheData) {
  struct Case {
    const char* name;  // also the file's name
    uint32_t count;
    std::string bytes;
    const char* title;
  };
  // The title ends at the count or at the first NUL, whichever comes first: a count of 3 cuts
  // "Moonlight" to "Moo", while 20 covers all 4 + 16 bytes yet stops after "Sun". A count of 4000
  // runs past the data, and then the file name is used rather than the partial "Rain".
  const std::vector<Case> cases = {
      {"no-nul", 5, "Hello" "XYZW", "Hello"},
      {"count-too-long", 20, std::string("Sun\0", 4) + std::string(16, 'Q'), "Sun"},
      {"count-too-short", 3, std::string("Moonlight\0", 10), "Moo"},
      {"count-past-the-end", 4000, "Rain", "count-past-the-end"},
  };
  for (const Case& c : cases) {
    const std::string path = folder.Path() + c.name + ".tif";
    std::ofstream(path, std::ios::binary) << solvan::pictures::testing::TiffWithDescription(c.count, c.bytes);
    EXPECT_EQ(PictureTitle(path), c.title) << c.name;
  }
}

}  // namespace
