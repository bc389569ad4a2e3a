/*
 * Loads, recolours, draws and turns pictures named by a source text or a theme resource. A
 * TImageResource decodes on first use, through the picture cache when there is one, and keeps the
 * result until it is freed or the source changes. Drawing goes through a recoloured copy, built
 * when colours are replaced, plus a separate opacity passed at draw time. That copy is derived
 * from the held picture, so steps that replace or turn the picture drop it too. Theme look-ups
 * resolve relative file names against the resource file's folder, regardless of letter case.
 */
#include "host/screens/images/image_resource.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "host/screens/resources/geometry.h"
#include "host/screens/resources/resource_mgr.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/images/image_cache.h"
#include "host/screens/images/image_source.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::screens::GetImageCache;
using solvan::screens::HasSourcePrefix;

namespace gfx = solvan::gfx;
namespace fs = std::filesystem;

namespace {

gfx::RectF ToF(int x, int y, int w, int h) { return gfx::RectF{float(x), float(y), float(w), float(h)}; }

bool Exists(const std::string& path) {
  std::error_code ec;
  // The link itself is looked at, so a dangling symbolic link counts as taken.
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

// ---- Image formats ----

TImageFormatResource TImageFormatResource::CreateDefault() {
  TImageFormatResource f;
  f.Enlarge = true;
  f.VAlign = 1;
  f.HAlign = 1;
  f.Mode = 0;
  return f;
}

void TImageFormatResource::DrawImage(gfx::Graphics& graphics, const gfx::Image& picture,
                                     const gfx::Rect& rect) const {
  gfx::Rect dest = rect;
  FitImageRect(rect, picture.Width(), picture.Height(), VAlign, HAlign, Enlarge, Mode, dest);
  // A cropping mode gives a dest larger than rect; the clip cuts the overhang.
  graphics.SetClip(rect);
  graphics.DrawImage(picture, dest);
  graphics.ResetClip();
}

// The order is mode, enlarge, vertical, horizontal: the default format gives "0:1:1:1".
std::string TImageFormatResource::FormatKey() const {
  return std::to_string(Mode) + ":" + (Enlarge ? "1" : "0") + ":" + std::to_string(VAlign) + ":" +
         std::to_string(HAlign);
}

// ---- Drawing ----

void DrawImageFitted(const gfx::Image& picture, gfx::Graphics& graphics, const gfx::Rect& rect,
                     const gfx::ImageAttributes* attributes, int valign, int halign, bool enlarge, int mode) {
  const int w = picture.Width(), h = picture.Height();
  if (mode == 3) {
    const int L = rect.x, T = rect.y, W = rect.width, H = rect.height;
    // Corners are squares a third of the shorter side: a 30 x 30 picture gives e = 10, a 100 x 40
    // target s = 13. One scale for both directions keeps them undistorted; the edges stretch along
    // their length and the middle takes the rest, 74 x 14, including the rounding remainder.
    const int e = std::min(h / 3, w / 3);
    const int s = std::min(H / 3, W / 3);
    auto part = [&](int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) {
      graphics.DrawImage(picture, ToF(dx, dy, dw, dh), ToF(sx, sy, sw, sh), attributes);
    };
    part(0, 0, e, e, L, T, s, s);
    part(w - e, 0, e, e, L + W - s, T, s, s);
    part(0, h - e, e, e, L, T + H - s, s, s);
    part(w - e, h - e, e, e, L + W - s, T + H - s, s, s);
    part(e, 0, w - 2 * e, e, L + s, T, W - 2 * s, s);
    part(e, h - e, w - 2 * e, e, L + s, T + H - s, W - 2 * s, s);
    part(0, e, e, h - 2 * e, L, T + s, s, H - 2 * s);
    part(w - e, e, e, h - 2 * e, L + W - s, T + s, s, H - 2 * s);
    part(e, e, w - 2 * e, h - 2 * e, L + s, T + s, W - 2 * s, H - 2 * s);
    return;
  }
  gfx::Rect dest = rect;
  FitImageRect(rect, w, h, valign, halign, enlarge, mode, dest);
  graphics.SetClip(rect);
  graphics.DrawImage(picture, dest, ToF(0, 0, w, h), attributes);
  graphics.ResetClip();
}

// ---- Image resources ----

void TImageResource::SetSource(const std::string& text) {
  // Colour settings go with the old source, so they must be set again after this call.
  image_.reset();
  reduced_ = false;
  colored_.reset();
  attributes_.reset();
  source_ = text;
}

gfx::Image* TImageResource::GetImage() {
  // A reduced picture may serve a small drawing but not here, where callers get the full size.
  if (image_ && reduced_) FreeImage();
  if (!image_) {
    if (auto cache = GetImageCache())
      image_ = cache->Get(source_);
    else
      image_ = TGpImageEx::Create(source_);
  }
  // The resource owns the picture; the pointer ends with the next FreeImage or SetSource. A failed
  // decode is still an object, so callers test Ok().
  return &*image_;
}

gfx::Image* TImageResource::GetImageAtLeast(int width, int height) {
  static constexpr const char* kPrefixes[] = {"http:", "https:", "file:", "apic:", "wmpic:",
                                              "dir:",  "folder:", "icon:", "draw:"};
  // A reduced picture is reused while it covers the request in both directions.
  if (image_ && reduced_ && (image_->Width() < width || image_->Height() < height)) FreeImage();
  if (!image_ && width > 0 && height > 0 &&
      std::none_of(std::begin(kPrefixes), std::end(kPrefixes),
                   [&](const char* prefix) { return HasSourcePrefix(source_, prefix); })) {
    // Read past the picture cache, so no reduced picture is stored there under the source's key.
    image_ = gfx::Image::FromFile(source_, gfx::DecodeOptions::AtLeast(width, height));
    // When nothing was scaled down, GetImage may go on using this picture.
    reduced_ = image_->Width() != image_->OriginalWidth() || image_->Height() != image_->OriginalHeight();
    colored_.reset();
  }
  return image_ ? &*image_ : GetImage();
}

void TImageResource::FreeImage() {
  reduced_ = false;
  image_.reset();
  colored_.reset();
}

void TImageResource::SetColorRemap(gfx::ARGB old_color, gfx::ARGB new_color) {
  if (!attributes_) attributes_.emplace();
  attributes_->SetRemapTable(old_color, new_color);
  colored_.reset();
}

void TImageResource::SetTransparentColor(gfx::ARGB color) {
  if (!attributes_) attributes_.emplace();
  attributes_->SetColorKey(color, color);
  colored_.reset();
}

void TImageResource::SetAlpha(double alpha) {
  // Written this way so that NaN becomes 0 as well.
  if (!(alpha >= 0)) alpha = 0;
  if (alpha > 1) alpha = 1;
  if (!attributes_) attributes_.emplace();
  // The recoloured copy stays, because it is made without the opacity.
  attributes_->SetAlpha(float(alpha));
}

const gfx::Image& TImageResource::Colored() {
  gfx::Image& picture = *GetImage();
  if (!attributes_ || !attributes_->ChangesColors()) return picture;
  if (!colored_) {
    gfx::ImageAttributes colors = *attributes_;
    // Opacity is left to DrawAttributes; baking it in here would apply it twice.
    colors.SetAlpha(1);
    colored_ = colors.Apply(picture);
  }
  return *colored_;
}

const gfx::ImageAttributes* TImageResource::DrawAttributes() {
  if (!attributes_ || attributes_->Alpha() >= 1) return nullptr;
  // Carries the opacity without the colour changes, which Colored() has already applied to the
  // pixels.
  alpha_only_.SetAlpha(attributes_->Alpha());
  return &alpha_only_;
}

void TImageResource::Draw(gfx::Graphics& graphics, const gfx::Rect& rect, int valign, int halign, bool enlarge,
                          int mode) {
  const gfx::Image& picture = Colored();
  DrawImageFitted(picture, graphics, rect, DrawAttributes(), valign, halign, enlarge, mode);
}

void TImageResource::DrawWithFormat(gfx::Graphics& graphics, const gfx::Rect& rect,
                                    const TImageFormatResource& format) {
  Draw(graphics, rect, format.VAlign, format.HAlign, format.Enlarge, format.Mode);
}

void TImageResource::DrawStretched(gfx::Graphics& graphics, const gfx::Rect& rect) {
  const gfx::Image& picture = Colored();
  graphics.DrawImage(picture, rect, ToF(0, 0, picture.Width(), picture.Height()), DrawAttributes());
}

// Turns by writing a new file beside the old one and moving it over, so a failed save leaves the
// original as it was. A web picture is turned in memory and not saved.
bool TImageResource::RotateAndSave(bool clockwise) {
  gfx::Image* picture = GetImage();
  if (!picture->Ok()) return false;
  const gfx::ImageCodecInfo* encoder = gfx::FindEncoder(picture->RawFormat());
  if (!encoder) return false;
  const bool web = HasSourcePrefix(source_, "http://") || HasSourcePrefix(source_, "https://");
  // Only a picture file can be saved in place.
  for (const char* prefix : {"file:", "apic:", "wmpic:", "dir:", "folder:", "icon:", "draw:"})
    if (HasSourcePrefix(source_, prefix)) return false;

  gfx::EncoderParameters params;
  if (picture->RawFormat() == gfx::ImageFormat::Jpeg && !web) {
    // The encoder is told to turn the picture while saving; the one in memory is not turned here.
    params = gfx::EncoderParameters::Transform(clockwise ? gfx::EncoderTransformation::Rotate90
                                                         : gfx::EncoderTransformation::Rotate270);
  } else {
    if (picture->RotateFlip(clockwise ? gfx::RotateFlipType::Rotate90FlipNone
                                      : gfx::RotateFlipType::Rotate270FlipNone) != gfx::Status::Ok)
      return false;
    // The recoloured copy was made before the turn.
    colored_.reset();
    if (web) return true;
  }

  const std::string ext = GetFileExtNoDot(source_);
  std::string temp;
  for (const char* mark : {".~.", ".-.", ".+."}) {
    // photo.jpg is tried as photo.~.jpg, then with the other marks. Names in use are skipped, and
    // three taken names end the attempt.
    std::string candidate = ChangeWideFileExt(source_, mark + ext);
    if (!Exists(candidate)) {
      temp = candidate;
      break;
    }
  }
  if (temp.empty()) return false;

  std::error_code ec;
  if (picture->Save(temp, *encoder, params) != gfx::Status::Ok) {
    fs::remove(temp, ec);
    return false;
  }
  // Lets the next use decode the turned file.
  FreeImage();
  // The turned file keeps the access rights of the one it replaces.
  fs::file_status old = fs::status(source_, ec);
  if (!ec) fs::permissions(temp, old.permissions(), ec);
  std::error_code moved;
  fs::rename(temp, source_, moved);
  if (moved) {
    fs::remove(temp, ec);
    return false;
  }
  // Removed after the move, so no other thread caches the unturned file anew.
  if (auto cache = GetImageCache()) cache->Remove(source_);
  return true;
}

// ---- Resources of the theme ----

namespace {

std::string TextOf(const TDictionary& item, std::string_view name) {
  const Variant* value = item.FindValue(name);
  // A missing, empty or null value reads as an empty string, so callers need one test.
  if (!value || value->IsEmpty() || value->IsNull()) return std::string();
  return VariantToString(*value);
}

// A theme names its files in any letter case: a path below the resource
// file's folder that does not exist as written is looked up name by name
// without regard to case.
std::string FindCaseBlind(const std::string& folder, const std::string& relative) {
  std::string path = folder + relative;
  std::error_code ec;
  if (relative.empty() || fs::exists(path, ec)) return path;
  std::string found = folder;
  size_t start = 0;
  // Walks one path part at a time. With images/logo.png on disk, "Images/Logo.PNG" is matched
  // first to images, then to logo.png inside it; a part without a match returns the path as
  // written. The <= gives a trailing slash one last empty part, which is skipped.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    std::string match;
    if (!part.empty()) {
      for (fs::directory_iterator it(found, ec), last; !ec && it != last; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // An exact name wins over an earlier match by case, and ends the scan.
        if (name == part || (match.empty() && SameText(name, part))) match = name;
        if (name == part) break;
      }
      if (match.empty()) return path;
      found += match;
    }
    if (end < relative.size()) found += '/';
    start = end + 1;
  }
  return found;
}

}  // namespace

bool TImageResource::LoadFromResource(const std::string& name, const TResourceStack& stack, bool use_defaults) {
  std::string folder;
  ComPtr<TDictionary> item = FindResource(stack, name, "image", "", use_defaults, &folder);
  if (!item) return false;
  std::string source = TextOf(*item, "source");
  // Without a colon the source is taken as a file path, not a prefixed one; a relative path starts
  // at the folder of the resource file.
  if (!source.empty() && source.find(':') == std::string::npos) {
    std::replace(source.begin(), source.end(), '\\', '/');
    if (source[0] != '/') source = FindCaseBlind(folder, source);
  }
  // Comes before the colours, since SetSource discards them.
  SetSource(source);
  attributes_.emplace();
  const std::string old_color = Trim(TextOf(*item, "old_color"));
  const std::string new_color = Trim(TextOf(*item, "new_color"));
  // A replacement needs both colours; one alone is ignored.
  if (!old_color.empty() && !new_color.empty())
    SetColorRemap(GetColorResource(stack, old_color, true), GetColorResource(stack, new_color, true));
  const std::string transparent = Trim(TextOf(*item, "transparent_color"));
  if (!transparent.empty()) SetTransparentColor(GetColorResource(stack, transparent, true));
  return true;
}

std::unique_ptr<TImageResource> LoadImageResource(const TResourceStack& stack, const std::string& name,
                                                  bool use_defaults) {
  // A name such as "icons\a.png" is taken as a file path; with a colon in it, the name goes on to
  // the checks below.
  if (name.find('\\') != std::string::npos && name.find(':') == std::string::npos) {
    // Screen files written on other systems separate folders with "\".
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    return TImageResource::CreateFromSource(path);
  }
  if (IsImageSourcePath(name)) return TImageResource::CreateFromSource(name);
  auto resource = std::make_unique<TImageResource>();
  if (!resource->LoadFromResource(name, stack, use_defaults)) return nullptr;
  return resource;
}

std::unique_ptr<TImageFormatResource> GetImageFormatResource(const TResourceStack& stack, const std::string& name,
                                                             bool use_defaults) {
  ComPtr<TDictionary> item = LookupResource(stack, name, "image_format", "", use_defaults);
  if (!item) return nullptr;
  auto format = std::make_unique<TImageFormatResource>();
  const Variant* enlarge = item->FindValue("enlarge");
  // Left out means no enlarging, unlike CreateDefault.
  format->Enlarge = enlarge ? VarToBoolDef(*enlarge, false) : false;
  // An attribute the resource leaves out keeps the kind's default.
  if (item->FindValue("valign")) format->VAlign = ParseAlignment(TextOf(*item, "valign"));
  if (item->FindValue("halign")) format->HAlign = ParseAlignment(TextOf(*item, "halign"));
  const std::string mode = TextOf(*item, "mode");
  // Unknown or missing text means fit.
  format->Mode = SameText(mode, "fitcrop") ? 1 : SameText(mode, "stretch") ? 2 : SameText(mode, "cstretch") ? 3 : 0;
  return format;
}
