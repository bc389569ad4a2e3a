// Encoders: JPEG through turbojpeg (quality, lossless transforms of the
// decoded bytes), PNG, BMP and TIFF through gdk-pixbuf's savers.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <turbojpeg.h>

#include <cctype>

#include "platform/gfx/frame.h"

namespace solvan::gfx {

// Turns a picture into file bytes and looks up which encoder to use. Both FindEncoder overloads
// search one static table, so the pointers they return stay valid until the program ends, and
// nullptr means no match. Encode then takes one of two paths: a requested transformation reworks
// the stored JPEG bytes without touching pixels, while a plain save unpacks the active frame
// through StraightBytes and hands it to turbojpeg or gdk-pixbuf. Library buffers are copied into
// the caller's vector and freed here, and failures come back as a Status.
const std::vector<ImageCodecInfo>& GetImageEncoders() {
  static const std::vector<ImageCodecInfo> encoders{
      {"image/bmp", ImageFormat::Bmp, "*.BMP;*.DIB;*.RLE"},
      {"image/jpeg", ImageFormat::Jpeg, "*.JPG;*.JPEG;*.JPE;*.JFIF"},
      {"image/png", ImageFormat::Png, "*.PNG"},
      {"image/tiff", ImageFormat::Tiff, "*.TIF;*.TIFF"},
  };
  return encoders;
}

// Only the argument is lowered, so "IMAGE/PNG" matches "image/png"; table entries must therefore
// be written in lower case.
const ImageCodecInfo* FindEncoder(std::string_view mime_type) {
  for (const auto& e : GetImageEncoders()) {
    if (e.mime_type.size() != mime_type.size()) continue;
    bool same = true;
    for (size_t i = 0; i < mime_type.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(mime_type[i])) == e.mime_type[i];
    if (same) return &e;
  }
  return nullptr;
}

const ImageCodecInfo* FindEncoder(ImageFormat format) {
  for (const auto& e : GetImageEncoders())
    if (e.format == format) return &e;
  return nullptr;
}

namespace detail {
namespace {

// Owns the turbojpeg handle, so that each early return in the functions below still destroys it.
struct TjSession {
  tjhandle h;
  explicit TjSession(tjhandle handle) : h(handle) {}
  ~TjSession() { if (h) tjDestroy(h); }
};

// Copies the result and releases the original with tjFree, because turbojpeg allocated it with its
// own allocator.
Status TakeTjBuffer(unsigned char* buf, unsigned long size, std::vector<uint8_t>& out) {
  out.assign(buf, buf + size);
  tjFree(buf);
  return Status::Ok;
}

Status TransformJpeg(const std::vector<uint8_t>& src, EncoderTransformation t, std::vector<uint8_t>& out) {
  TjSession tj(tjInitTransform());
  if (!tj.h) return Status::OutOfMemory;
  tjtransform xf{};
  xf.op = t == EncoderTransformation::Rotate90 ? TJXOP_ROT90 : t == EncoderTransformation::Rotate180 ? TJXOP_ROT180
                                                                                                       : TJXOP_ROT270;
  // Perfect: a partial block at a turned edge fails rather than being cut off.
  xf.options = TJXOPT_PERFECT;
  // A null pointer with size 0 makes turbojpeg allocate the output itself.
  unsigned char* dst = nullptr;
  unsigned long dst_size = 0;
  if (tjTransform(tj.h, src.data(), static_cast<unsigned long>(src.size()), 1, &dst, &dst_size, &xf, 0) != 0) {
    if (dst) tjFree(dst);
    return Status::NotSupported;
  }
  return TakeTjBuffer(dst, dst_size, out);
}

// The frame's pixels as straight R, G, B(, A) bytes.
std::vector<uint8_t> StraightBytes(const Frame& f, int channels) {
  // Rows are packed without padding, so callers must pass width * channels as the stride. The word
  // 0x80FF4000 becomes FF 40 00 80 with four channels; with three the alpha is dropped, not
  // blended against a background.
  std::vector<uint8_t> bytes(f.Count() * size_t(channels));
  uint8_t* d = bytes.data();
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x, d += channels) {
      uint32_t p = f.StraightAt(x, y);
      d[0] = uint8_t(p >> 16);
      d[1] = uint8_t(p >> 8);
      d[2] = uint8_t(p);
      if (channels == 4) d[3] = uint8_t(p >> 24);
    }
  }
  return bytes;
}

Status EncodeJpeg(const Frame& f, int quality, std::vector<uint8_t>& out) {
  TjSession tj(tjInitCompress());
  if (!tj.h) return Status::OutOfMemory;
  std::vector<uint8_t> rgb = StraightBytes(f, 3);
  unsigned char* dst = nullptr;
  unsigned long dst_size = 0;
  if (tjCompress2(tj.h, rgb.data(), f.width, f.width * 3, f.height, TJPF_RGB, &dst, &dst_size, TJSAMP_420,
                  quality, 0) != 0) {
    if (dst) tjFree(dst);
    return Status::WriteFailed;
  }
  return TakeTjBuffer(dst, dst_size, out);
}

void FreeBytes(guchar*, gpointer) {}

// The pixbuf borrows the pixels from the local vector, hence the empty FreeBytes; it must be
// released before that vector goes away. Opaque frames are saved with three channels and no alpha.
Status EncodePixbuf(const Frame& f, const char* type, std::vector<uint8_t>& out) {
  bool alpha = !f.opaque;
  int channels = alpha ? 4 : 3;
  std::vector<uint8_t> bytes = StraightBytes(f, channels);
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(bytes.data(), GDK_COLORSPACE_RGB, alpha, 8, f.width, f.height,
                                           f.width * channels, FreeBytes, nullptr);
  if (!pb) return Status::OutOfMemory;
  gchar* buf = nullptr;
  gsize size = 0;
  GError* err = nullptr;
  gboolean ok = gdk_pixbuf_save_to_buffer(pb, &buf, &size, type, &err, nullptr);
  // Does nothing when no error was set; the message is dropped, since only the status is reported.
  g_clear_error(&err);
  g_object_unref(pb);
  if (!ok) return Status::WriteFailed;
  out.assign(reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + size);
  g_free(buf);
  return Status::Ok;
}

}  // namespace

Status Encode(const Image& image, std::vector<uint8_t>& out, const ImageCodecInfo& encoder,
              const EncoderParameters& params) {
  auto frame = ImageAccess::Read(image);
  if (!frame) return image.GetLastStatus();
  if (params.transformation) {
    const auto& src = ImageAccess::Source(image);
    // Drawing on an image discards its encoded bytes, so an edited JPEG ends up here too.
    if (encoder.format != ImageFormat::Jpeg || image.RawFormat() != ImageFormat::Jpeg || !src)
      return Status::NotSupported;
    return TransformJpeg(*src, *params.transformation, out);
  }
  try {
    switch (encoder.format) {
      case ImageFormat::Jpeg: {
        // A negative quality selects 75, and 140 is cut to 100.
        int q = params.quality < 0 ? 75 : std::min(params.quality, 100);
        return EncodeJpeg(*frame, q, out);
      }
      case ImageFormat::Png: return EncodePixbuf(*frame, "png", out);
      case ImageFormat::Bmp: return EncodePixbuf(*frame, "bmp", out);
      case ImageFormat::Tiff: return EncodePixbuf(*frame, "tiff", out);
      default: return Status::NotSupported;
    }
  } catch (const std::bad_alloc&) {
    // Growing the pixel or output vectors can throw; callers get a status instead.
    return Status::OutOfMemory;
  }
}

}  // namespace detail
}  // namespace solvan::gfx
