#pragma once
// Thumbnail makers: reduced bitmaps of pictures. TDefaultMaker reduces
// straight; the thumbnail database hands out makers that also store what they
// make, and installs itself as the source of makers.
//
// Threading: a maker belongs to the thread that took it.

#include <functional>
#include <string>

#include "interfaces/native.h"
#include "platform/com/ref_counted.h"
#include "platform/gfx/image.h"

class TImageResource;
class TImageFormatResource;

// Reached only through the reference a maker source hands out; the identifier
// is the system's own, for the counting base.
struct IThumbnailMaker : IUnknown {
  static constexpr GUID kIID = IID_IThumbnailMaker;
  // A bitmap of exactly width x height.
  virtual solvan::gfx::Image MakeFromImage(const std::string& source, const solvan::gfx::Image& image, int width,
                                           int height) = 0;
  // A bitmap of the fitted size; placement is where the fitted picture lies
  // in the width x height box.
  virtual solvan::gfx::Image MakeFromResource(TImageResource& resource, const TImageFormatResource& format,
                                              int width, int height, solvan::gfx::Rect& placement) = 0;
  // As MakeFromResource, for the file with a default format (enlarge on, both
  // alignments centred) of the given fit mode.
  virtual solvan::gfx::Image MakeFromFile(const std::string& file_name, int mode, int width, int height,
                                          solvan::gfx::Rect& placement) = 0;
};

class TDefaultMaker : public solvan::com::TRefCounted<IThumbnailMaker> {
 public:
  solvan::gfx::Image MakeFromImage(const std::string& source, const solvan::gfx::Image& image, int width,
                                   int height) override;
  solvan::gfx::Image MakeFromResource(TImageResource& resource, const TImageFormatResource& format, int width,
                                      int height, solvan::gfx::Rect& placement) override;
  solvan::gfx::Image MakeFromFile(const std::string& file_name, int mode, int width, int height,
                                  solvan::gfx::Rect& placement) override;
};

namespace solvan::screens {

// The whole image stretched over a new width x height ARGB bitmap, high-quality
// bicubic.
solvan::gfx::Image ResizeImage(const solvan::gfx::Image& image, int width, int height);
// The image fitted into (0, 0, width, height) by the format; placement gets
// the fitted rectangle and the result is the image resized to its size. A
// picture decoded reduced is fitted by the size of its file.
solvan::gfx::Image FitAndResizeImage(const solvan::gfx::Image& image, const TImageFormatResource& format, int width,
                                     int height, solvan::gfx::Rect& placement);

// The size of the picture the image was decoded from: its file's size when it
// was decoded reduced, else its own.
int SourcePictureWidth(const solvan::gfx::Image& image);
int SourcePictureHeight(const solvan::gfx::Image& image);

}  // namespace solvan::screens

// Where makers come from: the thumbnail database installs its GetMaker here;
// without one (or after an empty function) every maker is a TDefaultMaker.
using TThumbnailMakerSource = std::function<solvan::com::ComPtr<IThumbnailMaker>()>;
namespace solvan::screens {

void SetThumbnailMakerSource(TThumbnailMakerSource source);
solvan::com::ComPtr<IThumbnailMaker> GetThumbnailMaker();

}  // namespace solvan::screens
