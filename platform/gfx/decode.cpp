// Decoding: JPEG through turbojpeg (with DCT scaling), GIF by its own LZW
// decoder (every frame, composed as they are shown), TIFF through libtiff (every
// page), PNG, BMP and ICO through gdk-pixbuf. Every path reads the size from
// the header and refuses a picture too large, or one whose decoding would take
// more than kMaxDecodeBytes, before any pixel is decoded.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/gfx/frame.h"

namespace solvan::gfx::detail {
namespace {

bool TooMany(int64_t w, int64_t h) { return w <= 0 || h <= 0 || w * h > kMaxPicturePixels; }

// The memory a decode of w x h takes: bytes_per_pixel for every pixel it holds
// at once (the picture, the decoder's own copy, ...).
bool OverBudget(int64_t w, int64_t h, double bytes_per_pixel) {
  return double(w) * double(h) * bytes_per_pixel > double(kMaxDecodeBytes);
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// gdk-pixbuf holds the whole picture, and the frame is a copy of it.
constexpr double kPixbufBytesPerPixel = 8;

// The size in a PNG's first chunk, which must be its header; Ok when a
// pixbuf loader may be given the bytes.
Status CheckPngHeader(const uint8_t* d, size_t n) {
  if (n < 24 || Be32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0) return Status::CorruptData;
  const int64_t w = Be32(d + 16), h = Be32(d + 20);
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return Status::CorruptData;
  if (TooMany(w, h) || OverBudget(w, h, kPixbufBytesPerPixel)) return Status::TooLarge;
  return Status::Ok;
}

Status CheckBmpHeader(const uint8_t* d, size_t n) {
  if (n < 26) return Status::CorruptData;
  int64_t w = 0, h = 0;
  if (Le32(d + 14) == 12) {
    w = Le16(d + 18);
    h = Le16(d + 20);
  } else {
    w = int32_t(Le32(d + 18));
    h = int32_t(Le32(d + 22));
    h = h < 0 ? -h : h;  // top-down rows
  }
  if (w <= 0 || h <= 0) return Status::CorruptData;
  if (TooMany(w, h) || OverBudget(w, h, kPixbufBytesPerPixel)) return Status::TooLarge;
  return Status::Ok;
}

ImageFormat Sniff(const uint8_t* d, size_t n) {
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return ImageFormat::Jpeg;
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFormat::Png;
  if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) return ImageFormat::Gif;
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return ImageFormat::Bmp;
  if (n >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                 (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42)))
    return ImageFormat::Tiff;
  if (n >= 6 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || d[2] == 2) && d[3] == 0 && (d[4] | d[5]) != 0)
    return ImageFormat::Icon;
  return ImageFormat::Unknown;
}

// ---- gdk-pixbuf ----

struct LoaderState {
  bool too_large = false;
  int rows_done = 0;  // bottom of the lowest area the loader has filled
  int width = 0, height = 0;
  int request_w = 0, request_h = 0;
};

void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* st = static_cast<LoaderState*>(data);
  st->width = width;
  st->height = height;
  if (TooMany(width, height)) {
    st->too_large = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);  // the loaders stop at a zero size
  } else if (st->request_w > 0 && st->request_h > 0) {
    gdk_pixbuf_loader_set_size(loader, st->request_w, st->request_h);
  }
}

void OnAreaUpdated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
  auto* st = static_cast<LoaderState*>(data);
  st->rows_done = std::max(st->rows_done, y + height);
}

std::shared_ptr<Frame> FrameFromPixbuf(GdkPixbuf* pb) {
  int nch = gdk_pixbuf_get_n_channels(pb);
  if (gdk_pixbuf_get_bits_per_sample(pb) != 8 || nch < 3) return nullptr;
  return FrameFromBytes(gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb), gdk_pixbuf_read_pixels(pb),
                        gdk_pixbuf_get_rowstride(pb), nch, gdk_pixbuf_get_has_alpha(pb));
}

Image DecodePixbuf(const uint8_t* data, size_t size, ImageFormat format, const char* type, int request_w,
                   int request_h) {
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &err);
  if (!loader) {
    g_clear_error(&err);
    return ImageAccess::Error(Status::UnknownImageFormat);
  }
  LoaderState st;
  st.request_w = request_w;
  st.request_h = request_h;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &st);
  g_signal_connect(loader, "area-updated", G_CALLBACK(OnAreaUpdated), &st);
  bool ok = gdk_pixbuf_loader_write(loader, data, size, &err);
  g_clear_error(&err);
  ok = gdk_pixbuf_loader_close(loader, &err) && ok;
  g_clear_error(&err);
  Image result = ImageAccess::Error(st.too_large ? Status::TooLarge : Status::CorruptData);
  // A picture that did not load to its end is not shown: the loaders leave
  // the missing part undefined.
  if (ok && !st.too_large) {
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
    // Some loaders report success for data that ends early; rows they never
    // reached are undefined memory.
    if (pb && st.rows_done < gdk_pixbuf_get_height(pb)) pb = nullptr;
    if (pb) {
      if (auto f = FrameFromPixbuf(pb)) {
        std::vector<std::shared_ptr<Frame>> frames{std::move(f)};
        result = ImageAccess::Make(std::move(frames), format, st.width, st.height, nullptr);
      } else {
        result = ImageAccess::Error(Status::OutOfMemory);
      }
    }
  }
  g_object_unref(loader);
  return result;
}

// ---- JPEG ----

// Whether the first frame header of the file is one of a progressive
// (several scans) picture: those keep every coefficient while decoding.
bool JpegHasSeveralScans(const uint8_t* d, size_t n) {
  size_t at = 2;
  while (at + 4 <= n) {
    if (d[at] != 0xFF) return false;
    const uint8_t marker = d[at + 1];
    if (marker == 0xFF) { ++at; continue; }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) { at += 2; continue; }
    at += 2 + ((size_t(d[at + 2]) << 8) | d[at + 3]);
  }
  return false;
}

struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle handle) : h(handle) {}
  ~TjHandle() { if (h) tjDestroy(h); }
};

Image DecodeJpeg(const uint8_t* data, size_t size, const DecodeOptions& options,
                 std::shared_ptr<const std::vector<uint8_t>> owner) {
  TjHandle tj(tjInitDecompress());
  if (!tj.h) return ImageAccess::Error(Status::OutOfMemory);
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.h, data, static_cast<unsigned long>(size), &w, &h, &subsamp, &colorspace) != 0)
    return ImageAccess::Error(Status::CorruptData);
  if (TooMany(w, h)) return ImageAccess::Error(w <= 0 || h <= 0 ? Status::CorruptData : Status::TooLarge);

  // The smallest DCT scale that still covers the wanted size.
  tjscalingfactor scale{1, 1};
  if (options.min_width > 0 && options.min_height > 0) {
    int count = 0;
    tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; i < count; ++i) {
      const tjscalingfactor& f = factors[i];
      if (f.num > f.denom) continue;
      if (TJSCALED(w, f) >= options.min_width && TJSCALED(h, f) >= options.min_height &&
          f.num * scale.denom < scale.num * f.denom)
        scale = f;
    }
  }
  int sw = TJSCALED(w, scale), sh = TJSCALED(h, scale);
  bool reduced = sw != w || sh != h;

  // The picture, and for a file of several scans the coefficients of every
  // block at full size, which the decoder keeps until the last scan.
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  double coefficients = 0;
  if (JpegHasSeveralScans(data, size)) {
    // Two bytes a coefficient, one a pixel in each plane (chroma planes are
    // smaller by their subsampling).
    const double planes = subsamp == TJSAMP_GRAY                             ? 1
                          : subsamp == TJSAMP_444                            ? 3
                          : subsamp == TJSAMP_420 || subsamp == TJSAMP_411   ? 1.5
                                                                             : 2;
    coefficients = 2 * (cmyk ? 4 : planes);
  }
  if (double(sw) * sh * (cmyk ? kPixbufBytesPerPixel : 4) + double(w) * h * coefficients > double(kMaxDecodeBytes))
    return ImageAccess::Error(Status::TooLarge);

  if (cmyk) {
    // turbojpeg does not turn CMYK into RGB; gdk-pixbuf does.
    return DecodePixbuf(data, size, ImageFormat::Jpeg, "jpeg", reduced ? sw : 0, reduced ? sh : 0);
  }

  auto frame = Frame::Create(sw, sh, false);
  if (!frame) return ImageAccess::Error(Status::OutOfMemory);
  // BGRA bytes are the native 0xAARRGGBB words, alpha filled with 255.
  int rc = tjDecompress2(tj.h, data, static_cast<unsigned long>(size), reinterpret_cast<unsigned char*>(frame->pixels.get()),
                         sw, frame->Stride(), sh, TJPF_BGRA, TJFLAG_LIMITSCANS);
  // A warning (a truncated file, for one) leaves a complete, partly grey picture.
  if (rc != 0 && tjGetErrorCode(tj.h) != TJERR_WARNING) return ImageAccess::Error(Status::CorruptData);
  frame->premultiplied = false;
  frame->opaque = true;
  std::shared_ptr<const std::vector<uint8_t>> source;
  if (!reduced && rc == 0) source = owner ? std::move(owner) : std::make_shared<const std::vector<uint8_t>>(data, data + size);
  std::vector<std::shared_ptr<Frame>> frames{std::move(frame)};
  return ImageAccess::Make(std::move(frames), ImageFormat::Jpeg, w, h, std::move(source));
}

// ---- GIF ----

// The file's bytes, read forward; reads past the end give zeros and set `short_read`.
struct GifReader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool short_read = false;

  bool Has(size_t n) const { return size - pos >= n; }
  uint8_t Byte() {
    if (pos >= size) {
      short_read = true;
      return 0;
    }
    return data[pos++];
  }
  int Word() {
    const int lo = Byte();
    return lo | (Byte() << 8);
  }
  // The data sub-blocks up to their terminator (or the end of the file).
  void SubBlocks(std::vector<uint8_t>* into) {
    while (pos < size) {
      const size_t n = data[pos++];
      if (n == 0) return;
      const size_t take = std::min(n, size - pos);
      if (into != nullptr) into->insert(into->end(), data + pos, data + pos + take);
      pos += take;
    }
  }
};

// The colour table that follows a descriptor whose flags announce one.
bool ReadColorTable(GifReader& r, int flags, std::vector<uint32_t>* table) {
  table->clear();
  if ((flags & 0x80) == 0) return true;
  const size_t count = size_t(1) << ((flags & 7) + 1);
  if (!r.Has(count * 3)) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t red = r.Byte(), green = r.Byte(), blue = r.Byte();
    table->push_back(0xFF000000u | (red << 16) | (green << 8) | blue);
  }
  return true;
}

// Decodes the LZW codes of one frame into at most `want` colour indices. Any
// start code size up to 11 is taken (codes are at most 12 bits wide); a code
// that the table cannot have yet ends the data as the end code does.
void DecodeGifLzw(const std::vector<uint8_t>& in, int code_size, size_t want, std::vector<uint16_t>* out) {
  out->clear();
  if (code_size < 1 || code_size > 11) return;
  constexpr int kMaxCodes = 4096;
  const int clear = 1 << code_size, end = clear + 1;
  std::vector<uint16_t> prefix(kMaxCodes), suffix(kMaxCodes), first(kMaxCodes);
  for (int c = 0; c < clear; ++c) suffix[size_t(c)] = first[size_t(c)] = uint16_t(c);
  std::vector<uint16_t> stack;
  stack.reserve(kMaxCodes);
  int width = code_size + 1, next = clear + 2, previous = -1;
  uint32_t bits = 0;
  int bit_count = 0;
  size_t at = 0;
  while (out->size() < want) {
    while (bit_count < width && at < in.size()) {
      bits |= uint32_t(in[at++]) << bit_count;
      bit_count += 8;
    }
    if (bit_count < width) return;
    const int code = int(bits & ((1u << width) - 1));
    bits >>= width;
    bit_count -= width;
    if (code == clear) {
      width = code_size + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) return;
    if (previous < 0) {
      if (code >= clear) return;
      out->push_back(uint16_t(code));
    } else {
      if (code > next) return;
      // The string of the code; the code being defined is the previous
      // string and its own first index.
      int c = code;
      uint16_t added = first[size_t(code == next ? previous : code)];
      stack.clear();
      if (code == next) {
        stack.push_back(added);
        c = previous;
      }
      for (; c >= clear; c = prefix[size_t(c)]) stack.push_back(suffix[size_t(c)]);
      stack.push_back(uint16_t(c));
      for (auto it = stack.rbegin(); it != stack.rend() && out->size() < want; ++it) out->push_back(*it);
      if (next < kMaxCodes) {
        prefix[size_t(next)] = uint16_t(previous);
        suffix[size_t(next)] = added;
        first[size_t(next)] = first[size_t(previous)];
        ++next;
      }
    }
    // The table's next code needs one bit more (a full table keeps 12 bits).
    if (next == (1 << width) && width < 12) ++width;
    previous = code;
  }
}

// Every frame, composed on the logical screen as it is shown. A frame whose
// data gives no pixel at all ends the picture; when it is the first one, the
// picture is broken.
Image DecodeGif(const uint8_t* data, size_t size, const DecodeOptions& options) {
  GifReader r{data, size};
  r.pos = 6;
  if (!r.Has(7)) return ImageAccess::Error(Status::CorruptData);
  const int cw = r.Word(), ch = r.Word();
  const int screen_flags = r.Byte();
  r.pos += 2;  // background colour, aspect ratio
  if (cw <= 0 || ch <= 0) return ImageAccess::Error(Status::CorruptData);
  // The canvas, the copy that "previous" disposal keeps and the first frame.
  if (TooMany(cw, ch) || OverBudget(cw, ch, 12)) return ImageAccess::Error(Status::TooLarge);
  std::vector<uint32_t> global_colors, local_colors;
  if (!ReadColorTable(r, screen_flags, &global_colors)) return ImageAccess::Error(Status::CorruptData);
  auto canvas = Frame::Create(cw, ch, true);
  if (!canvas) return ImageAccess::Error(Status::OutOfMemory);
  canvas->premultiplied = false;

  constexpr int kDisposeBackground = 2, kDisposePrevious = 3;
  struct Control {
    int disposal = 0, delay = 0, transparent = -1;
  } control;
  std::vector<std::shared_ptr<Frame>> frames;
  int64_t total = 0;
  std::vector<uint8_t> codes;
  std::vector<uint16_t> indices;
  bool stop = false;
  while (!stop && r.pos < r.size) {
    const int record = r.Byte();
    if (record == 0x21) {  // extension
      const int label = r.Byte();
      const size_t start = r.pos;
      if (label == 0xF9 && r.Has(5) && data[start] >= 4) {
        const int flags = data[start + 1];
        control.disposal = (flags >> 2) & 7;
        control.delay = data[start + 2] | (data[start + 3] << 8);
        control.transparent = (flags & 1) != 0 ? data[start + 4] : -1;
      }
      r.SubBlocks(nullptr);
      continue;
    }
    if (record != 0x2C) break;  // the trailer, or bytes that are no record
    const int left = r.Word(), top = r.Word(), w = r.Word(), h = r.Word();
    const int flags = r.Byte();
    if (r.short_read || !ReadColorTable(r, flags, &local_colors)) break;
    const std::vector<uint32_t>& colors = local_colors.empty() ? global_colors : local_colors;
    if (w <= 0 || h <= 0 || TooMany(w, h) || colors.empty()) break;
    if (total + int64_t(cw) * ch > kMaxPicturePixels || OverBudget(total + 3 * int64_t(cw) * ch, 1, 4))
      break;  // keep what fits
    const int code_size = r.Byte();
    codes.clear();
    r.SubBlocks(&codes);
    DecodeGifLzw(codes, code_size, size_t(w) * size_t(h), &indices);
    if (indices.empty()) break;
    const bool broken = indices.size() < size_t(w) * size_t(h);

    std::shared_ptr<Frame> previous;
    if (control.disposal == kDisposePrevious) previous = canvas->Copy();
    static const int kInterlaceStart[] = {0, 4, 2, 1}, kInterlaceStep[] = {8, 8, 4, 2};
    size_t next_index = 0;
    auto put_row = [&](int y) {
      const int cy = top + y;
      const uint16_t* row = indices.data() + next_index;
      const size_t n = std::min(size_t(w), indices.size() - next_index);
      next_index += n;
      if (cy < 0 || cy >= ch) return;
      uint32_t* dst = canvas->Row(cy);
      for (size_t x = 0; x < n; ++x) {
        const int cx = left + int(x);
        if (cx >= cw) break;
        if (row[x] == control.transparent) continue;
        dst[cx] = row[x] < colors.size() ? colors[row[x]] : 0xFF000000u;
      }
    };
    if ((flags & 0x40) != 0) {
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kInterlaceStart[pass]; y < h && next_index < indices.size(); y += kInterlaceStep[pass]) put_row(y);
    } else {
      for (int y = 0; y < h && next_index < indices.size(); ++y) put_row(y);
    }
    auto shown = canvas->Copy();
    if (!shown) return ImageAccess::Error(Status::OutOfMemory);
    shown->delay_ms = control.delay * 10;
    shown->DetectOpaque();
    frames.push_back(std::move(shown));
    total += int64_t(cw) * ch;
    if (broken || options.first_frame_only) stop = true;
    if (control.disposal == kDisposeBackground) {
      for (int y = std::max(0, top); y < std::min(ch, top + h); ++y) {
        uint32_t* row = canvas->Row(y);
        for (int x = std::max(0, left); x < std::min(cw, left + w); ++x) row[x] = 0;
      }
    } else if (previous) {
      canvas = std::move(previous);
    }
    control = Control{};
  }
  if (frames.empty()) return ImageAccess::Error(Status::CorruptData);
  return ImageAccess::Make(std::move(frames), ImageFormat::Gif, cw, ch, nullptr);
}

// ---- TIFF ----

struct TiffMem {
  const uint8_t* data;
  size_t size;
  toff_t pos = 0;
};

tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  if (n <= 0 || m->pos >= m->size) return 0;
  size_t k = std::min(size_t(n), size_t(m->size - m->pos));
  std::memcpy(buf, m->data + m->pos, k);
  m->pos += k;
  return tmsize_t(k);
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
  m->pos = base + off;
  return m->pos;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMem*>(h)->size; }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

Image DecodeTiff(const uint8_t* data, size_t size, const DecodeOptions& options) {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  TiffMem mem{data, size};
  TIFF* tif = TIFFClientOpen("memory", "rm", &mem, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                             TiffUnmap);
  if (!tif) return ImageAccess::Error(Status::CorruptData);
  std::vector<std::shared_ptr<Frame>> frames;
  int64_t total = 0;
  Status failure = Status::CorruptData;
  int first_w = 0, first_h = 0;
  do {
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) break;
    if (TooMany(w, h) || OverBudget(total + int64_t(w) * h, 1, 4)) {
      if (frames.empty()) failure = Status::TooLarge;
      break;
    }
    char emsg[1024] = "";
    if (!TIFFRGBAImageOK(tif, emsg)) break;
    auto f = Frame::Create(int(w), int(h), true);
    if (!f) { failure = Status::OutOfMemory; break; }
    if (!TIFFReadRGBAImageOriented(tif, w, h, f->pixels.get(), ORIENTATION_TOPLEFT, 0)) break;
    // libtiff gives premultiplied R, G, B, A bytes; the frame wants B, G, R, A.
    uint32_t* p = f->pixels.get();
    for (size_t i = 0, n = f->Count(); i < n; ++i) {
      uint32_t v = p[i];
      p[i] = (TIFFGetA(v) << 24) | (TIFFGetR(v) << 16) | (TIFFGetG(v) << 8) | TIFFGetB(v);
    }
    f->premultiplied = true;
    f->DetectOpaque();
    if (frames.empty()) { first_w = int(w); first_h = int(h); }
    total += int64_t(w) * h;
    frames.push_back(std::move(f));
  } while (!options.first_frame_only && TIFFReadDirectory(tif));
  TIFFClose(tif);
  if (frames.empty()) return ImageAccess::Error(failure);
  return ImageAccess::Make(std::move(frames), ImageFormat::Tiff, first_w, first_h, nullptr);
}

// gdk-pixbuf's BMP and ICO loaders size their buffers from header fields
// before they check them; these checks keep such fields within the bytes.
bool PlausibleBmp(const uint8_t* d, size_t n) {
  if (n < 26) return false;
  uint32_t header = Le32(d + 14);
  if (header < 12 || header > 124 || Le32(d + 10) > n) return false;
  return header < 40 || n < 50 || Le32(d + 46) <= 256;  // colours in the palette
}

bool PlausibleIcon(const uint8_t* d, size_t n) {
  size_t count = size_t(d[4]) | size_t(d[5]) << 8;
  if (count == 0 || 6 + 16 * count > n) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = d + 6 + 16 * i;
    uint64_t bytes = Le32(e + 8), offset = Le32(e + 12);
    if (bytes == 0 || offset + bytes > n) return false;
    // An icon's own bitmap header: icons are at most 256 pixels a side
    // (stored twice as high, with the mask) with at most 256 palette colours.
    const uint8_t* dib = d + offset;
    if (bytes >= 8 && std::memcmp(dib, "\x89PNG\r\n\x1a\n", 8) == 0) {
      if (CheckPngHeader(dib, size_t(bytes)) != Status::Ok) return false;
    } else if (bytes >= 40 && Le32(dib) >= 40 && Le32(dib) <= 124) {
      if (Le32(dib + 4) > 256 || Le32(dib + 8) > 512 || Le32(dib + 32) > 256) return false;
    }
  }
  return true;
}

}  // namespace

Image Decode(const uint8_t* data, size_t size, const DecodeOptions& options,
             std::shared_ptr<const std::vector<uint8_t>> owner) {
  switch (Sniff(data, size)) {
    case ImageFormat::Jpeg: return DecodeJpeg(data, size, options, std::move(owner));
    case ImageFormat::Gif: return DecodeGif(data, size, options);
    case ImageFormat::Tiff: return DecodeTiff(data, size, options);
    case ImageFormat::Png:
      if (Status st = CheckPngHeader(data, size); st != Status::Ok) return ImageAccess::Error(st);
      return DecodePixbuf(data, size, ImageFormat::Png, "png", 0, 0);
    case ImageFormat::Bmp:
      if (!PlausibleBmp(data, size)) return ImageAccess::Error(Status::CorruptData);
      if (Status st = CheckBmpHeader(data, size); st != Status::Ok) return ImageAccess::Error(st);
      return DecodePixbuf(data, size, ImageFormat::Bmp, "bmp", 0, 0);
    case ImageFormat::Icon:
      if (!PlausibleIcon(data, size)) return ImageAccess::Error(Status::CorruptData);
      return DecodePixbuf(data, size, ImageFormat::Icon, "ico", 0, 0);
    default: return ImageAccess::Error(Status::UnknownImageFormat);
  }
}

}  // namespace solvan::gfx::detail
