// Picture files of icons and brand pictures go through the drawing layer's
// decoder, with its size caps.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/image.h"
#include "platform/ui/application.h"
#include "testing/temp_folder.h"

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;

namespace {

// Builds the string from the iterator range, so zero bytes inside the encoded picture are kept.
std::string Encoded(const gfx::Image& image, const char* mime) {
  std::vector<uint8_t> bytes;
  EXPECT_EQ(image.Save(bytes, *gfx::FindEncoder(mime)), gfx::Status::Ok);
  return std::string(bytes.begin(), bytes.end());
}

// Overwrites four bytes, lowest first: 20000 is 0x4E20 and becomes 20 4E 00 00. The string must
// already reach at + 4.
void PutLe32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(value >> (8 * i));
}

}  // namespace

TEST(PictureFiles, LoadThroughTheDrawingLayerWithItsCaps) {
  solvan::testing::TempFolder folder("solvan-ui-pictures");
  gfx::Bitmap picture(3, 2);
  picture.SetPixel(0, 0, 0xFF102030);
  picture.SetPixel(2, 1, 0x80FF0000);
  const std::string good = folder.Write("good.png", Encoded(picture, "image/png"));

  std::string error;
  cairo_surface_t* s = ui::LoadImageSurface(good, &error);
  ASSERT_NE(s, nullptr) << error;
  EXPECT_EQ(cairo_image_surface_get_width(s), 3);
  EXPECT_EQ(cairo_image_surface_get_height(s), 2);
  const auto* row0 = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s));
  // Rows lie a stride apart, counted in bytes, so the offset is added before the cast to 32-bit
  // pixels.
  const auto* row1 = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + cairo_image_surface_get_stride(s));
  EXPECT_EQ(row0[0], 0xFF102030u);
  // Alpha 0x80 scales the red of 0x80FF0000 from 255 to 255 * 128 / 255 = 128, which is 0x80.
  EXPECT_EQ(row1[2], 0x80800000u) << "premultiplied, as cairo keeps it";
  // This pixel was never set, so it is fully transparent.
  EXPECT_EQ(row0[1], 0u);
  cairo_surface_destroy(s);

  // A bitmap header that announces 20000 x 20000 pixels over a few bytes.
  std::string bomb = Encoded(picture, "image/bmp");
  PutLe32(bomb, 18, 20000);
  PutLe32(bomb, 22, 20000);
  const std::string big = folder.Write("big.bmp", bomb);
  // Cleared so that text left by an earlier call cannot satisfy the comparison below.
  error.clear();
  EXPECT_EQ(ui::LoadImageSurface(big, &error), nullptr);
  EXPECT_EQ(error, gfx::StatusText(gfx::Status::TooLarge));
  error.clear();
  EXPECT_FALSE(ui::SetApplicationIcon(big, &error));
  EXPECT_EQ(error, gfx::StatusText(gfx::Status::TooLarge));
  // The good file is accepted right after a refusal, so a failed icon does not block the next one.
  EXPECT_TRUE(ui::SetApplicationIcon(good, &error)) << error;
  EXPECT_FALSE(ui::SetApplicationIcon(folder.File("missing.png"), &error));
}
