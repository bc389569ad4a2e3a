#include <chrono>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SOLVAN_GFX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOLVAN_GFX_ASAN 1
#endif
#endif
#ifdef SOLVAN_GFX_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "platform/gfx/frame.h"
#include "platform/gfx/pixel_store.h"

namespace solvan::gfx {

const char* StatusText(Status s) {
  switch (s) {
    case Status::Ok: return "Ok";
    case Status::InvalidParameter: return "Invalid parameter";
    case Status::OutOfMemory: return "Out of memory";
    case Status::FileNotFound: return "File not found";
    case Status::UnknownImageFormat: return "Unknown image format";
    case Status::TooLarge: return "Picture too large";
    case Status::CorruptData: return "Picture data corrupt";
    case Status::NotSupported: return "Not supported";
    case Status::WriteFailed: return "Write failed";
  }
  return "Unknown status";
}

const char* ImageFormatName(ImageFormat f) {
  switch (f) {
    case ImageFormat::Unknown: return "unknown";
    case ImageFormat::MemoryBmp: return "memorybmp";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Png: return "png";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::Bmp: return "bmp";
    case ImageFormat::Tiff: return "tiff";
    case ImageFormat::Icon: return "icon";
  }
  return "unknown";
}

namespace detail {
namespace {

// Touching freshly mapped pages costs more than decoding a thumbnail, and
// pictures of one size come and go in series (the thumbnails of a grid, the
// frames of a slide show), so freed buffers of a large size wait here for
// the next one of their size. Smaller ones are left to malloc, which reuses
// them well; what waits longer than kPoolKeep goes back to the system.
constexpr size_t kPooledMinBytes = 64 * 1024;
constexpr size_t kPooledMaxBytes = 16 * 1024 * 1024;
constexpr size_t kPoolBytes = 64 * 1024 * 1024;
constexpr auto kPoolKeep = std::chrono::seconds(10);

class PixelPool {
 public:
  void* Take(size_t bytes) {
    std::lock_guard lock(mu_);
    DropOld(std::chrono::steady_clock::now());
    for (size_t i = free_.size(); i-- > 0;) {
      if (free_[i].bytes != bytes) continue;
      void* p = free_[i].memory;
      free_.erase(free_.begin() + std::ptrdiff_t(i));
      held_ -= bytes;
      Poison(p, bytes, false);
      return p;
    }
    return nullptr;
  }

  // False when the buffer is not kept (the caller frees it).
  bool Give(void* p, size_t bytes) {
    if (bytes < kPooledMinBytes || bytes > kPooledMaxBytes) return false;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    DropOld(now);
    while (!free_.empty() && held_ + bytes > kPoolBytes) DropFront();
    free_.push_back(Entry{p, bytes, now});
    held_ += bytes;
    Poison(p, bytes, true);
    return true;
  }

  size_t Held() const {
    std::lock_guard lock(mu_);
    return held_;
  }

 private:
  struct Entry {
    void* memory;
    size_t bytes;
    std::chrono::steady_clock::time_point freed;
  };

  // Lock held; entries are in the order they were freed.
  void DropOld(std::chrono::steady_clock::time_point now) {
    while (!free_.empty() && now - free_.front().freed > kPoolKeep) DropFront();
  }
  void DropFront() {
    Poison(free_.front().memory, free_.front().bytes, false);
    FreePixelMemory(free_.front().memory, free_.front().bytes);
    held_ -= free_.front().bytes;
    free_.erase(free_.begin());
  }

  // A pooled buffer is freed memory to the address sanitizer, so stale
  // pointers into it are still caught.
  static void Poison(void* p, size_t bytes, bool pooled) {
#ifdef SOLVAN_GFX_ASAN
    if (pooled)
      __asan_poison_memory_region(p, bytes);
    else
      __asan_unpoison_memory_region(p, bytes);
#else
    (void)p, (void)bytes, (void)pooled;
#endif
  }

  mutable std::mutex mu_;
  std::vector<Entry> free_;
  size_t held_ = 0;
};

// Never destroyed: frames of static pictures end after every static object.
PixelPool& Pool() {
  static PixelPool* pool = new PixelPool;
  return *pool;
}

}  // namespace

uint32_t* AllocatePixels(size_t count, bool zero) {
  const size_t bytes = count * 4;
  if (void* p = bytes >= kPooledMinBytes ? Pool().Take(bytes) : nullptr) {
    if (zero) std::memset(p, 0, bytes);
    return static_cast<uint32_t*>(p);
  }
  return static_cast<uint32_t*>(AllocatePixelMemory(bytes, zero));
}

void ReleasePixels(uint32_t* pixels, size_t count) {
  if (pixels && !Pool().Give(pixels, count * 4)) FreePixelMemory(pixels, count * 4);
}

std::shared_ptr<Frame> Frame::Create(int width, int height, bool zero) {
  if (width <= 0 || height <= 0 || int64_t(width) * height > kMaxPicturePixels) return nullptr;
  PixelPtr pixels = NewPixels(size_t(width) * size_t(height), zero);
  if (!pixels) return nullptr;
  auto f = std::make_shared<Frame>();
  f->width = width;
  f->height = height;
  f->pixels = std::move(pixels);
  return f;
}

std::shared_ptr<Frame> Frame::Copy() const {
  auto f = Create(width, height, false);
  if (!f) return nullptr;
  std::memcpy(f->pixels.get(), pixels.get(), Count() * 4);
  f->premultiplied = premultiplied;
  f->opaque = opaque;
  f->delay_ms = delay_ms;
  return f;
}

void Frame::DetectOpaque() {
  const uint32_t* p = pixels.get();
  size_t n = Count();
  uint32_t all = 0xFF000000u;
  for (size_t i = 0; i < n; ++i) all &= p[i];
  opaque = all == 0xFF000000u;
}

void Frame::MakePremultiplied() {
  if (premultiplied) return;
  if (!opaque) {
    uint32_t* p = pixels.get();
    size_t n = Count();
    for (size_t i = 0; i < n; ++i) p[i] = PremultiplyPixel(p[i]);
  }
  premultiplied = true;
  std::lock_guard lock(premul_mu_);
  premul_.reset();
}

void Frame::MakeStraight() {
  if (!premultiplied) return;
  uint32_t* p = pixels.get();
  size_t n = Count();
  for (size_t i = 0; i < n; ++i) p[i] = UnpremultiplyPixel(p[i]);
  premultiplied = false;
}

cairo_surface_t* Frame::CreateSurface() const {
  uint32_t* data = pixels.get();
  if (!premultiplied && !opaque) {
    std::lock_guard lock(premul_mu_);
    if (!premul_) {
      size_t n = Count();
      PixelPtr copy = NewPixels(n, false);
      if (!copy) return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0);
      const uint32_t* src = pixels.get();
      for (size_t i = 0; i < n; ++i) copy[i] = PremultiplyPixel(src[i]);
      premul_ = std::move(copy);
    }
    data = premul_.get();
  }
  return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(data), CAIRO_FORMAT_ARGB32,
                                             width, height, Stride());
}

uint32_t Frame::StraightAt(int x, int y) const {
  uint32_t p = Row(y)[x];
  return premultiplied ? UnpremultiplyPixel(p) : p;
}

std::shared_ptr<Frame> FrameFromBytes(int width, int height, const uint8_t* bytes, int stride, int channels,
                                      bool alpha) {
  auto f = Frame::Create(width, height, false);
  if (!f) return nullptr;
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = bytes + size_t(y) * size_t(stride);
    uint32_t* d = f->Row(y);
    for (int x = 0; x < width; ++x, s += channels)
      d[x] = (uint32_t(alpha ? s[3] : 255) << 24) | (uint32_t(s[0]) << 16) | (uint32_t(s[1]) << 8) | s[2];
  }
  f->premultiplied = false;
  if (alpha) f->DetectOpaque(); else f->opaque = true;
  return f;
}

Image ImageAccess::Make(std::vector<std::shared_ptr<Frame>> frames, ImageFormat format, int original_width,
                        int original_height, std::shared_ptr<const std::vector<uint8_t>> source) {
  Image img;
  if (frames.empty()) return img;
  img.frames_ = std::move(frames);
  img.format_ = format;
  img.status_ = Status::Ok;
  img.original_width_ = original_width;
  img.original_height_ = original_height;
  img.source_ = std::move(source);
  return img;
}

Image ImageAccess::Error(Status status) {
  Image img;
  img.status_ = status == Status::Ok ? Status::InvalidParameter : status;
  return img;
}

std::shared_ptr<Frame> ImageAccess::Read(const Image& image) {
  if (!image.Ok() || image.frames_.empty()) return nullptr;
  return image.frames_[size_t(image.active_)];
}

std::shared_ptr<Frame> ImageAccess::Write(Image& image) {
  if (!image.Ok() || image.frames_.empty()) return nullptr;
  auto& slot = image.frames_[size_t(image.active_)];
  // Copying the pointer is an acquire-release step on its count: it orders
  // this thread after every holder that has let the frame go, which a bare
  // use_count (a relaxed read) does not, so a frame found unshared is ours.
  if (std::shared_ptr<Frame>(slot).use_count() > 2) {
    auto copy = slot->Copy();
    if (!copy) return nullptr;
    slot = std::move(copy);
  }
  slot->MakePremultiplied();
  slot->opaque = false;  // drawing may bring in transparency
  image.source_.reset();
  return slot;
}

}  // namespace detail

size_t PooledPixelBytes() { return detail::Pool().Held(); }

using detail::Frame;
using detail::ImageAccess;

Image::Image() = default;

Image::Image(int width, int height) {
  auto f = Frame::Create(width, height, true);
  if (!f) {
    status_ = (width <= 0 || height <= 0) ? Status::InvalidParameter
              : int64_t(width) * height > kMaxPicturePixels ? Status::TooLarge
                                                             : Status::OutOfMemory;
    return;
  }
  frames_.push_back(std::move(f));
  format_ = ImageFormat::MemoryBmp;
  status_ = Status::Ok;
  original_width_ = width;
  original_height_ = height;
}

// A frame that a Graphics draws on right now is copied, not shared, so later
// drawing does not show through in the copy.
Image::Image(const Image& other)
    : frames_(other.frames_),
      active_(other.active_),
      format_(other.format_),
      status_(other.status_),
      original_width_(other.original_width_),
      original_height_(other.original_height_),
      source_(other.source_) {
  for (auto& f : frames_) {
    if (f->writers.load() > 0) {
      auto copy = f->Copy();
      if (!copy) {
        *this = Image();
        status_ = Status::OutOfMemory;
        return;
      }
      f = std::move(copy);
    }
  }
}

Image& Image::operator=(const Image& other) {
  if (this != &other) {
    Image copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;
Image::~Image() = default;

Image Image::FromFile(const std::string& path, const DecodeOptions& options) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return ImageAccess::Error(Status::FileNotFound);
  std::streamoff size = in.tellg();
  if (size <= 0) return ImageAccess::Error(Status::UnknownImageFormat);
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  try {
    bytes->resize(size_t(size));
  } catch (const std::bad_alloc&) {
    return ImageAccess::Error(Status::OutOfMemory);
  }
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes->data()), size)) return ImageAccess::Error(Status::FileNotFound);
  const uint8_t* data = bytes->data();
  const size_t count = bytes->size();
  return detail::Decode(data, count, options, std::move(bytes));
}

Image Image::FromBytes(const void* data, size_t size, const DecodeOptions& options) {
  if (!data || size == 0) return ImageAccess::Error(Status::InvalidParameter);
  if (size > kMaxEncodedBytes) return ImageAccess::Error(Status::TooLarge);
  return detail::Decode(static_cast<const uint8_t*>(data), size, options, nullptr);
}

Image Image::FromPixels(int width, int height, const uint8_t* bytes, int stride, bool has_alpha) {
  if (!bytes || width <= 0 || height <= 0 || stride < width * (has_alpha ? 4 : 3))
    return ImageAccess::Error(Status::InvalidParameter);
  auto f = detail::FrameFromBytes(width, height, bytes, stride, has_alpha ? 4 : 3, has_alpha);
  if (!f) return ImageAccess::Error(int64_t(width) * height > kMaxPicturePixels ? Status::TooLarge : Status::OutOfMemory);
  std::vector<std::shared_ptr<Frame>> frames{std::move(f)};
  return ImageAccess::Make(std::move(frames), ImageFormat::MemoryBmp, width, height, nullptr);
}

int Image::Width() const {
  auto f = ImageAccess::Read(*this);
  return f ? f->width : 0;
}

int Image::Height() const {
  auto f = ImageAccess::Read(*this);
  return f ? f->height : 0;
}

int Image::FrameDelay(int index) const {
  if (index < 0 || index >= FrameCount()) return 0;
  return frames_[size_t(index)]->delay_ms;
}

Status Image::SelectActiveFrame(int index) {
  if (!Ok()) return status_;
  if (index < 0 || index >= FrameCount()) return Status::InvalidParameter;
  active_ = index;
  return Status::Ok;
}

ARGB Image::GetPixel(int x, int y) const {
  auto f = ImageAccess::Read(*this);
  if (!f || x < 0 || y < 0 || x >= f->width || y >= f->height) return 0;
  return f->StraightAt(x, y);
}

Status Image::SetPixel(int x, int y, ARGB color) {
  if (!Ok()) return status_;
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return Status::InvalidParameter;
  auto w = ImageAccess::Write(*this);
  if (!w) return Status::OutOfMemory;
  w->Row(y)[x] = detail::PremultiplyPixel(color);
  return Status::Ok;
}

Status Image::RotateFlip(RotateFlipType type) {
  if (!Ok()) return status_;
  if (type == RotateFlipType::RotateNoneFlipNone) return Status::Ok;
  std::vector<std::shared_ptr<Frame>> turned;
  turned.reserve(frames_.size());
  for (const auto& f : frames_) {
    bool quarter = type != RotateFlipType::Rotate180FlipNone;
    int w = quarter ? f->height : f->width;
    int h = quarter ? f->width : f->height;
    auto t = Frame::Create(w, h, false);
    if (!t) return Status::OutOfMemory;
    t->premultiplied = f->premultiplied;
    t->opaque = f->opaque;
    t->delay_ms = f->delay_ms;
    const int sw = f->width, sh = f->height;
    for (int y = 0; y < sh; ++y) {
      const uint32_t* src = f->Row(y);
      for (int x = 0; x < sw; ++x) {
        int dx, dy;
        switch (type) {
          case RotateFlipType::Rotate90FlipNone: dx = sh - 1 - y; dy = x; break;
          case RotateFlipType::Rotate180FlipNone: dx = sw - 1 - x; dy = sh - 1 - y; break;
          default: dx = y; dy = sw - 1 - x; break;
        }
        t->Row(dy)[dx] = src[x];
      }
    }
    turned.push_back(std::move(t));
  }
  frames_ = std::move(turned);
  source_.reset();
  std::swap(original_width_, original_height_);
  if (type == RotateFlipType::Rotate180FlipNone) std::swap(original_width_, original_height_);
  return Status::Ok;
}

Status Image::Save(std::vector<uint8_t>& out, const ImageCodecInfo& encoder, const EncoderParameters& params) const {
  if (!Ok()) return status_;
  return detail::Encode(*this, out, encoder, params);
}

Status Image::Save(const std::string& path, const ImageCodecInfo& encoder, const EncoderParameters& params) const {
  std::vector<uint8_t> bytes;
  Status s = Save(bytes, encoder, params);
  if (s != Status::Ok) return s;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Status::WriteFailed;
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) {
    std::remove(path.c_str());
    return Status::WriteFailed;
  }
  return Status::Ok;
}

}  // namespace solvan::gfx
