/*
 * Turns an image source text into a decoded picture. Create tests the prefixes in turn and passes
 * the text to one maker: a download, an audio tag reader, a folder collage, a drawn shape or a
 * file icon; a text with none of the prefixes is read as a file path. The download and tag makers
 * catch standard exceptions and fall back to FromFile on the whole source, so a failure comes back
 * as a picture in the error state. The time-out is the one state shared between calls, and is
 * atomic because downloads may run on several threads.
 */
#include "host/screens/images/image_source.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "foundation/directory_scan.h"
#include "foundation/install_folders.h"
#include "foundation/net/download.h"
#include "foundation/tags/tags.h"
#include "foundation/text_utils.h"
#include "host/screens/images/thumbnail_maker.h"
#include "host/screens/resources/geometry.h"
#include "platform/gfx/graphics.h"
#include "platform/ui/application.h"

using solvan::com::ComPtr;
using solvan::text::SameAsciiText;
using solvan::text::SameText;
using solvan::screens::GetThumbnailMaker;
using solvan::screens::HasSourcePrefix;

namespace gfx = solvan::gfx;

namespace {

std::atomic<int> g_url_image_timeout{5};

// Collects a download in memory and refuses to grow past the byte limit for
// pictures from outside: the stream fails, which ends the transfer.
class CappedBuffer : public std::streambuf {
 public:
  // The cap is inclusive: exactly that many bytes are accepted.
  explicit CappedBuffer(size_t cap) : cap_(cap) {}
  bool Overflowed() const { return overflowed_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 protected:
  // A block is taken whole or refused whole. With a cap of 10 and 8 bytes held, 2 more fit, while
  // 3 are refused and the buffer stays at 8. The short count makes the ostream go bad.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n < 0 || bytes_.size() + size_t(n) > cap_) {
      overflowed_ = true;
      return 0;
    }
    bytes_.insert(bytes_.end(), s, s + n);
    return n;
  }
  // No put area is ever set, so single characters arrive here; sending them through xsputn keeps
  // them under the same cap. An eof argument carries no character and must answer success, hence
  // not_eof.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  size_t cap_;
  bool overflowed_ = false;
  std::vector<uint8_t> bytes_;
};

const std::string kTooLarge = "The picture is larger than 32 MiB";

// The size errors thrown inside end in the outer catch, so callers see them as a trace line and a
// failed picture, not as an exception.
gfx::Image DownloadPicture(const std::string& source) {
  auto start = std::chrono::steady_clock::now();
  try {
    CappedBuffer buffer(gfx::kMaxEncodedBytes);
    std::ostream target(&buffer);
    TDownloadRequest request;
    request.Url = source;
    // Read once per download, in seconds and passed on in milliseconds; a later change does not
    // reach a request already built.
    request.TimeoutMs = g_url_image_timeout.load() * 1000;
    bool announced_too_large = false;
    // A server that announces more than the limit is not read at all.
    request.OnProgress = [&](int state, int, int length_kb, bool& cancel) {
      // The length comes in whole kilobytes, so one kilobyte of slack is left for rounding. With a
      // limit of 32 MiB (32768 KB), 32769 KB still passes and 32770 KB cancels. The 64-bit product
      // matters: 2097152 KB times 1024 no longer fits a 32-bit int.
      if (state == dsLengthKnown && int64_t(length_kb) * 1024 > int64_t(gfx::kMaxEncodedBytes) + 1024) {
        announced_too_large = true;
        cancel = true;
      }
    };
    try {
      DownloadUrl(request, &target);
    } catch (const EDownloadCanceled&) {
      // The flag tells our own cancel from any other, which is passed on unchanged.
      if (announced_too_large) throw std::runtime_error(kTooLarge);
      throw;
    } catch (const std::exception&) {
      if (buffer.Overflowed()) throw std::runtime_error(kTooLarge);
      throw;
    }
    // Checked again after a normal return, so a picture cut off at the cap never reaches the
    // decoder, even if the refused write raised nothing.
    if (buffer.Overflowed()) throw std::runtime_error(kTooLarge);
    gfx::Image picture = gfx::Image::FromBytes(buffer.Bytes().data(), buffer.Bytes().size());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    DebugTraceFmt("SOLVAN:IMG:Downloaded \"%s\" in %1.2n s", {source, seconds});
    return picture;
  } catch (const std::exception& e) {
    DebugTraceFmt("SOLVAN:IMG:Failed to download \"%s\" : %s", {source, e.what()});
  }
  return gfx::Image::FromFile(source);
}

// An empty tag and a reader that throws end alike. The fallback gets the source with its prefix,
// such as "apic:/m/a.mp3", so the audio file itself is not tried as a picture.
gfx::Image TagPicture(const std::string& source, const std::string& path, bool wma) {
  try {
    std::vector<uint8_t> bytes = wma ? GetWmaPicture(path) : GetId3Picture(path);
    if (!bytes.empty()) return gfx::Image::FromBytes(bytes.data(), bytes.size());
  } catch (const std::exception&) {
  }
  return gfx::Image::FromFile(source);
}

}  // namespace

bool solvan::screens::HasSourcePrefix(std::string_view source, std::string_view prefix) {
  // The size test comes first, so "http" does not match "http:".
  return source.size() >= prefix.size() && SameAsciiText(source.substr(0, prefix.size()), prefix);
}

void solvan::screens::SetUrlImageTimeout(int seconds) { g_url_image_timeout.store(seconds); }
int solvan::screens::GetUrlImageTimeout() { return g_url_image_timeout.load(); }

// Each substr offset is the length of its prefix, colon included (5 for "apic:", 6 for "wmpic:"),
// and must change with it. The colon also keeps a file called "direct.png" out of the "dir:"
// branch. Web sources keep their prefix, as it is part of the URL.
TGpImageEx TGpImageEx::Create(const std::string& source) {
  if (HasSourcePrefix(source, "http:") || HasSourcePrefix(source, "https:") || HasSourcePrefix(source, "file:"))
    return TGpImageEx(DownloadPicture(source));
  if (HasSourcePrefix(source, "apic:")) return TGpImageEx(TagPicture(source, source.substr(5), false));
  if (HasSourcePrefix(source, "wmpic:")) return TGpImageEx(TagPicture(source, source.substr(6), true));
  if (HasSourcePrefix(source, "dir:")) return MakeFolderCollage(source.substr(4), true);
  if (HasSourcePrefix(source, "folder:")) return MakeFolderCollage(source.substr(7), false);
  if (HasSourcePrefix(source, "icon:")) return LoadShellIcon(source.substr(5));
  if (HasSourcePrefix(source, "draw:")) return DrawShape(std::string_view(source).substr(5));
  return TGpImageEx(gfx::Image::FromFile(source));
}

TGpImageEx TGpImageEx::MakeFolderCollage(const std::string& folder, bool scan) {
  // 208 is two cells of 100 and the gap of 8.
  TGpImageEx collage(gfx::Bitmap(208, 208));
  if (!scan) return collage;
  TDirectoryScan scanner;
  scanner.Folders = {folder};
  scanner.Recursive = false;
  scanner.IncludeMasks = {"*.jpg", "*.jpeg", "*.png", "*.gif", "*.tif", "*.bmp", "*.ico"};
  // The grid relies on this limit: a fifth picture would start at y = 216, below the bitmap.
  scanner.MaxResults = 4;
  scanner.ReadDetails = false;
  scanner.Scan();
  ComPtr<IThumbnailMaker> maker = GetThumbnailMaker();
  gfx::Graphics g(collage);
  g.SetSmoothingMode(gfx::SmoothingMode::HighQuality);
  int c = 0, r = 0;
  for (int i = 0; i < scanner.Count(); ++i) {
    // Files 0 to 3 land at (0,0), (108,0), (0,108) and (108,108), row by row.
    gfx::Rect cell{108 * c, 108 * r, 100, 100};
    gfx::Rect placement;
    gfx::Image thumbnail = maker->MakeFromFile(scanner.GetFile(i).FullPath, 1, 100, 100, placement);
    // The placement is relative to the cell, so the cell's corner is added when drawing. The clip
    // keeps a thumbnail that reaches past its cell out of the gap and the neighbours.
    g.SetClip(cell);
    g.DrawImage(thumbnail, gfx::RectF{float(placement.x + cell.x), float(placement.y + cell.y),
                                      float(placement.width), float(placement.height)});
    g.ResetClip();
    if (++c == 2) {
      c = 0;
      ++r;
    }
  }
  return collage;
}

TGpImageEx TGpImageEx::DrawShape(std::string_view name) {
  TGpImageEx shape(gfx::Bitmap(64, 64));
  // A bitmap that could not be made is returned before a Graphics is opened on it.
  if (!shape.Ok()) return shape;
  gfx::Graphics g(shape);
  g.Clear(0);
  gfx::SolidBrush white(0xFFFFFFFFu);
  const gfx::Rect r{2, 2, 60, 60};
  g.SetSmoothingMode(gfx::SmoothingMode::HighQuality);
  // With the 60-pixel square, small shapes are 24 wide or high; the far ones start at 2 + 36 = 38
  // and end at 62, which leaves 12 pixels between a pair. Rounding absorbs the inexact 0.4 and
  // 0.6.
  const int small_w = int(std::nearbyint(0.4 * r.width)), small_h = int(std::nearbyint(0.4 * r.height));
  const gfx::Rect left{r.x, r.y, small_w, r.height};
  const gfx::Rect right{r.x + int(std::nearbyint(0.6 * r.width)), r.y, small_w, r.height};
  const gfx::Rect up{r.x, r.y, r.width, small_h};
  const gfx::Rect down{r.x, r.y + int(std::nearbyint(0.6 * r.height)), r.width, small_h};
  // The bar is 60 / 5 = 12 thick and centred: minus spans y 26 to 38, and upright spans x 26 to
  // 38.
  const int bar = r.height / 5;
  const gfx::Rect minus{r.x, r.y + (r.height - bar) / 2, r.width, bar};
  const gfx::Rect upright{r.x + (r.width - bar) / 2, r.y, bar, r.height};

  if (SameText(name, "ltriangle")) {
    DrawLeftTriangle(g, r, nullptr, &white);
  } else if (SameText(name, "rtriangle")) {
    DrawRightTriangle(g, r, nullptr, &white);
  } else if (SameText(name, "utriangle")) {
    DrawUpTriangle(g, r, nullptr, &white);
  } else if (SameText(name, "dtriangle")) {
    DrawDownTriangle(g, r, nullptr, &white);
  } else if (SameText(name, "circle")) {
    g.FillEllipse(white, r);
  } else if (SameText(name, "unselcircle")) {
    // Alpha 0x22 is 34 of 255, a white of about 13 percent.
    g.FillEllipse(gfx::SolidBrush(0x22FFFFFFu), r);
  } else if (SameText(name, "square")) {
    g.FillRectangle(white, r);
  } else if (SameText(name, "small-ltriangle")) {
    DrawLeftTriangle(g, left, nullptr, &white);
  } else if (SameText(name, "small-rtriangle")) {
    DrawRightTriangle(g, right, nullptr, &white);
  } else if (SameText(name, "small-utriangle")) {
    DrawUpTriangle(g, up, nullptr, &white);
  } else if (SameText(name, "small-dtriangle")) {
    DrawDownTriangle(g, down, nullptr, &white);
  } else if (SameText(name, "lrtriangles")) {
    DrawLeftTriangle(g, left, nullptr, &white);
    DrawRightTriangle(g, right, nullptr, &white);
  } else if (SameText(name, "udtriangles")) {
    DrawUpTriangle(g, up, nullptr, &white);
    DrawDownTriangle(g, down, nullptr, &white);
  } else if (SameText(name, "redcircle")) {
    g.FillEllipse(gfx::SolidBrush(0xFFFF0000u), r);
  } else if (SameText(name, "minus")) {
    g.FillRectangle(white, minus);
  } else if (SameText(name, "plus")) {
    // The bars cross in the middle; the brush is opaque, so the overlap does not show.
    g.FillRectangle(white, minus);
    g.FillRectangle(white, upright);
  }
  return shape;
}

TGpImageEx TGpImageEx::LoadShellIcon(const std::string& path) {
  // The large icon of the shell is 32 pixels square.
  solvan::ui::FileIcon icon;
  // 32 is the size asked for; the picture takes its width, height and stride from the icon that
  // came back. No icon and pixels that make no valid picture both end at the 1 x 1 bitmap.
  if (solvan::ui::LoadFileIcon(path, 32, icon)) {
    TGpImageEx picture(
        gfx::Image::FromPixels(icon.width, icon.height, icon.bytes.data(), icon.stride, icon.has_alpha));
    if (picture.Ok()) return picture;
  }
  return TGpImageEx(gfx::Bitmap(1, 1));
}
