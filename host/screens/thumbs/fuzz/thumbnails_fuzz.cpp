// Reads arbitrary bytes as "thumbnails.dat" and makes a thumbnail through it:
// whatever the file holds, the maker gives a picture of the size asked for
// (a damaged file is made anew or bypassed), and the cleaner and the
// preloader that read it end with the database.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/screens/thumbs/thumbnail_db.h"
#include "platform/gfx/gfx.h"
#include "testing/temp_folder.h"

namespace gfx = solvan::gfx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  solvan::testing::TempFolder folder("thumbnails-fuzz");
  folder.Write("thumbnails.dat", std::string(reinterpret_cast<const char*>(data), size));
  gfx::Bitmap picture(40, 20);
  std::vector<uint8_t> png;
  picture.Save(png, *gfx::FindEncoder("image/png"));
  const std::string source = folder.Write("picture.png", std::string(png.begin(), png.end()));
  TThumbnailDB::Options options;
  options.use_cache = false;
  options.idle_priority = false;
  {
    TThumbnailDB db(folder.Path(), 65, options);
    gfx::Rect placement;
    const gfx::Image thumbnail = db.GetMaker()->MakeFromFile(source, 0, 16, 16, placement);
    if (thumbnail.Ok() && (thumbnail.Width() > 16 || thumbnail.Height() > 16)) __builtin_trap();
  }
  return 0;
}
