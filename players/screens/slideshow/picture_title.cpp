/*
 * Finds a picture's description from its leading bytes, not its extension, and falls back to the
 * file name. PictureTitle looks at the first four bytes and takes one of two ways: for a JPEG,
 * libexif's loader fetches the EXIF block alone; for a TIFF, the whole file is read into memory.
 * Both ways meet in Parse and Description, which DescriptionFromBytes also uses for bytes already
 * in memory, without the fallback.
 */
#include "players/screens/slideshow/picture_title.h"

#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "foundation/path_utils.h"
#include "foundation/text_utils.h"

namespace solvan::pictures {
namespace {

// As the drawing layer takes pictures from outside.
constexpr size_t kMaxPictureBytes = 32u << 20;

struct FreeExifData {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};
using ExifDataPtr = std::unique_ptr<ExifData, FreeExifData>;
struct FreeExifLoader {
  void operator()(ExifLoader* l) const { exif_loader_unref(l); }
};

bool IsJpeg(const uint8_t* d, size_t n) { return n >= 2 && d[0] == 0xFF && d[1] == 0xD8; }
// The number 42 in the byte order the file declares: 2A 00 after "II", 00 2A after "MM".
bool IsTiff(const uint8_t* d, size_t n) {
  return n >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                    (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42));
}

// Parsed as stored: the library's own repairs (mandatory tags added, values
// rewritten) stay off.
ExifDataPtr Parse(const uint8_t* data, size_t size) {
  ExifDataPtr exif(exif_data_new());
  if (!exif) return nullptr;
  // Has to precede the load, because the library makes its repairs while loading.
  exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(exif.get(), data, static_cast<unsigned int>(size));
  return exif;
}

// The description's text: at most the stated count, at most the bytes the
// entry holds, up to the first NUL.
std::string Description(ExifData* exif) {
  if (!exif || !exif->ifd[EXIF_IFD_0]) return {};
  ExifEntry* e = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_IMAGE_DESCRIPTION);
  if (!e || e->format != EXIF_FORMAT_ASCII || !e->data) return {};
  // An ASCII component is one byte, so the two compare directly: a stated count of 500 with 12
  // bytes held gives 12.
  const size_t limit = std::min<size_t>(e->components, e->size);
  const char* text = reinterpret_cast<const char*>(e->data);
  // The view points into memory exif owns, and the callers' parsed data dies with their return
  // statement, so the result must be a string of its own.
  return solvan::text::Trim(std::string_view(text, strnlen(text, limit)));
}

std::string TiffDescription(const uint8_t* data, size_t size) {
  // The parser takes a TIFF stream behind the EXIF block's header.
  std::vector<uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
  // Offsets in the block count from behind these six bytes, so the TIFF's own offsets stay right.
  block.insert(block.end(), data, data + size);
  return Description(Parse(block.data(), block.size()).get());
}

}  // namespace

std::string FileNameTitle(const std::string& path) { return ChangeWideFileExt(ExtractWideFileName(path), ""); }

std::string DescriptionFromBytes(const uint8_t* data, size_t size) {
  if (IsJpeg(data, size)) return Description(Parse(data, size).get());
  if (IsTiff(data, size)) return TiffDescription(data, size);
  return {};
}

std::string PictureTitle(const std::string& path) {
  std::string text;
  std::ifstream in(path, std::ios::binary);
  uint8_t head[4] = {};
  if (in.read(reinterpret_cast<char*>(head), sizeof head)) {
    if (IsJpeg(head, sizeof head)) {
      // The loader reads only up to the EXIF block.
      std::unique_ptr<ExifLoader, FreeExifLoader> loader(exif_loader_new());
      exif_loader_write_file(loader.get(), path.c_str());
      const unsigned char* buf = nullptr;
      unsigned int size = 0;
      exif_loader_get_buf(loader.get(), &buf, &size);
      // The buffer belongs to the loader, so it is parsed while the loader still lives.
      if (buf && size > 0) text = Description(Parse(buf, size).get());
    } else if (IsTiff(head, sizeof head)) {
      in.seekg(0, std::ios::end);
      const std::streamoff length = in.tellg();
      // A failed tellg gives -1 and ends here too; above 33,554,432 bytes the file name serves.
      if (length > 0 && static_cast<size_t>(length) <= kMaxPictureBytes) {
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        in.seekg(0);
        if (in.read(reinterpret_cast<char*>(bytes.data()), length)) text = TiffDescription(bytes.data(), bytes.size());
      }
    }
  }
  return text.empty() ? FileNameTitle(path) : text;
}

}  // namespace solvan::pictures
