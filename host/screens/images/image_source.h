#pragma once
// Image source texts turned into decoded pictures.
//
// A source is a file path, or a prefix (letter case ignored) that says where
// the picture comes from or how it is drawn:
//   "http:", "https:", "file:"  a URL downloaded into memory (at most
//                               gfx::kMaxEncodedBytes; pictures over
//                               gfx::kMaxPicturePixels are refused from
//                               their header) with the "url-image-timeout"
//   "apic:" / "wmpic:" + path   the picture in an audio file's ID3v2 / ASF tag
//   "dir:" + folder             a 208 x 208 collage of up to four pictures
//   "folder:"                   an empty transparent 208 x 208 bitmap
//   "icon:" + path              the file's icon from the icon theme (1 x 1
//                               transparent without a display or an icon)
//   "draw:" + shape             a drawn 64 x 64 shape
// A source that cannot be loaded gives a picture in the error state, which
// draws nothing; nothing is raised.
//
// Threading: Create runs on any thread. A web source blocks its caller for up
// to the inactivity time-out; an "icon:" asks the user-interface thread.

#include <string>
#include <string_view>

#include "platform/gfx/image.h"

class TGpImageEx : public solvan::gfx::Image {
 public:
  TGpImageEx() = default;
  explicit TGpImageEx(const solvan::gfx::Image& picture) : solvan::gfx::Image(picture) {}

  static TGpImageEx Create(const std::string& source);

  // With scan off: the empty bitmap; with it, the folder's first four
  // pictures in a 2 x 2 grid of 100-pixel cells 8 pixels apart.
  static TGpImageEx MakeFolderCollage(const std::string& folder, bool scan);
  // A 64 x 64 picture of the named shape ("plus", "ltriangle", ...); a name
  // it does not know gives a transparent one.
  static TGpImageEx DrawShape(std::string_view name);
  static TGpImageEx LoadShellIcon(const std::string& path);
};

namespace solvan::screens {

// True when the source starts with the prefix ("http:", ...), letter case
// ignored.
bool HasSourcePrefix(std::string_view source, std::string_view prefix);

// The general setting "url-image-timeout": the inactivity time-out of web
// pictures in seconds, 5 until the program sets it.
void SetUrlImageTimeout(int seconds);
int GetUrlImageTimeout();

}  // namespace solvan::screens
