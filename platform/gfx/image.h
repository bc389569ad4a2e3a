#pragma once
// Pictures: decoded images (every frame of an animation or multi-page file),
// bitmaps to draw on, and the encoders.
//
// An Image is a value. Copies share their pixels and cost nothing until one of
// them is written to (SetPixel, RotateFlip, a Graphics on it), which then
// copies the frame it writes. A failed decode gives an Image in an error
// state (Ok() false, GetLastStatus() says why), never an exception.
//
// Pictures from outside are capped before any pixel is decoded: a header that
// announces more than kMaxPicturePixels, a picture whose decoding would hold
// more than kMaxDecodeBytes at once (at the reduced size that DecodeOptions
// allows, where the format decodes reduced), or more than kMaxEncodedBytes of
// input bytes from memory, gives Status::TooLarge.
//
// Threading: distinct Image objects may be used on distinct threads even when
// they share pixels; one Image object is not to be used by two threads at once.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/types.h"

namespace solvan::gfx {

constexpr int64_t kMaxPicturePixels = 100'000'000;
constexpr size_t kMaxEncodedBytes = size_t(32) << 20;
constexpr size_t kMaxDecodeBytes = size_t(256) << 20;

// Freed pixel memory that waits for the next pictures of its size (at most
// 64 MiB, none of it for longer than 10 s), in bytes.
size_t PooledPixelBytes();

enum class ImageFormat { Unknown = 0, MemoryBmp, Jpeg, Png, Gif, Bmp, Tiff, Icon };
const char* ImageFormatName(ImageFormat f);

struct DecodeOptions {
  // With both above 0 the decoder may deliver a reduced picture (aspect kept)
  // that is still at least min_width wide and min_height high; JPEG reduces
  // while decoding (DCT scaling), so a thumbnail never decodes every pixel.
  int min_width = 0;
  int min_height = 0;
  // Only the first frame of an animation or multi-page file.
  bool first_frame_only = false;

  static DecodeOptions AtLeast(int width, int height) {
    DecodeOptions o;
    o.min_width = width;
    o.min_height = height;
    return o;
  }
  static DecodeOptions FirstFrameOnly() {
    DecodeOptions o;
    o.first_frame_only = true;
    return o;
  }
};

struct ImageCodecInfo {
  std::string mime_type;   // "image/jpeg", ...
  ImageFormat format;
  std::string extensions;  // "*.JPG;*.JPEG;..."
};

// The encoders: JPEG, PNG, BMP and TIFF. GIF has none.
const std::vector<ImageCodecInfo>& GetImageEncoders();
// Case-blind MIME type look-up; nullptr when there is no such encoder.
const ImageCodecInfo* FindEncoder(std::string_view mime_type);
const ImageCodecInfo* FindEncoder(ImageFormat format);

enum class EncoderTransformation { Rotate90 = 13, Rotate180 = 14, Rotate270 = 15 };

struct EncoderParameters {
  // JPEG quality 0..100; below 0 means the default, 75.
  int quality = -1;
  // JPEG only: a lossless transform of the bytes the picture was decoded from
  // (markers copied). A picture that is not a whole number of blocks across
  // the turned edge fails with NotSupported instead of losing that edge, as
  // does a picture that was changed or decoded reduced.
  std::optional<EncoderTransformation> transformation;

  static EncoderParameters Quality(int quality) {
    EncoderParameters p;
    p.quality = quality;
    return p;
  }
  static EncoderParameters Transform(EncoderTransformation t) {
    EncoderParameters p;
    p.transformation = t;
    return p;
  }
};

namespace detail {
struct Frame;
struct ImageAccess;
}  // namespace detail

class Image {
 public:
  // An empty image in the error state (InvalidParameter).
  Image();
  static Image FromFile(const std::string& path, const DecodeOptions& options = {});
  static Image FromBytes(const void* data, size_t size, const DecodeOptions& options = {});
  // A copy of straight R, G, B(, A) bytes, rows stride bytes apart (an icon
  // theme's pixbuf, a video frame); 4 bytes a pixel with alpha, else 3.
  static Image FromPixels(int width, int height, const uint8_t* bytes, int stride, bool has_alpha);

  Image(const Image&);
  Image& operator=(const Image&);
  Image(Image&&) noexcept;
  Image& operator=(Image&&) noexcept;
  ~Image();

  bool Ok() const { return status_ == Status::Ok; }
  Status GetLastStatus() const { return status_; }

  // Size of the active frame (0 in the error state).
  int Width() const;
  int Height() const;
  // Size the file announces; differs from Width/Height after reduced decoding.
  int OriginalWidth() const { return original_width_; }
  int OriginalHeight() const { return original_height_; }
  ImageFormat RawFormat() const { return format_; }

  // A copy that shares the pixels until either is written.
  Image Clone() const { return *this; }

  int FrameCount() const { return int(frames_.size()); }
  // Display time of a frame in milliseconds (0 for still pictures).
  int FrameDelay(int index) const;
  int ActiveFrame() const { return active_; }
  Status SelectActiveFrame(int index);

  // Pixel of the active frame as a non-premultiplied value; 0 outside.
  ARGB GetPixel(int x, int y) const;
  Status SetPixel(int x, int y, ARGB color);

  // Turns every frame in memory.
  Status RotateFlip(RotateFlipType type);

  Status Save(const std::string& path, const ImageCodecInfo& encoder,
              const EncoderParameters& params = {}) const;
  Status Save(std::vector<uint8_t>& out, const ImageCodecInfo& encoder,
              const EncoderParameters& params = {}) const;

 protected:
  Image(int width, int height);

 private:
  friend struct detail::ImageAccess;

  std::vector<std::shared_ptr<detail::Frame>> frames_;
  int active_ = 0;
  ImageFormat format_ = ImageFormat::Unknown;
  Status status_ = Status::InvalidParameter;
  int original_width_ = 0;
  int original_height_ = 0;
  // The encoded bytes of an unchanged JPEG, for lossless transforms.
  std::shared_ptr<const std::vector<uint8_t>> source_;
};

// A 32-bit ARGB picture of any size, cleared to transparent. Sizes that are
// not positive or exceed kMaxPicturePixels give the error state.
class Bitmap : public Image {
 public:
  Bitmap(int width, int height) : Image(width, height) {}
};

}  // namespace solvan::gfx
