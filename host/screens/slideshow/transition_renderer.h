// The slide show's transition renderer: two pictures, the one going out and
// the one coming in, each drawn as one square that fills the window scaled
// to keep the picture's proportions, cross-faded in 32 steps or slid
// sideways in 30, with a 10 ms pause after each frame.
//
// It draws through a TransitionDevice: a window-sized target that is cleared
// to black, gets the two squares and is presented once per frame. The
// device made here is the software compositor over the drawing layer; its
// frames reach the window through the Window callback, which shows Frame().
//
// Pictures from the web ("http://") are downloaded in the background first,
// written to "httpfile.dat" in the data folder and then shown with a
// transition. Only the download of the latest LoadTexture is shown, so the
// picture on screen is always the one asked for last.
//
// Threading: user-interface thread only; RunTransition blocks it for about
// a third of a second. Downloads report back on the same thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/gfx/image.h"

class TMultiDownloader;
struct ISolvanItem;

namespace solvan::slideshow {

// A picture the device can draw.
class Texture {
 public:
  virtual ~Texture() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
};

// How one square is drawn: the square -1..1 (the whole window) scaled by
// (sx, sy) and moved by dx, all in window units (the window spans 2), its
// picture's alpha multiplied by alpha 0..255, blended over what lies there
// or, without blending, replacing it.
struct QuadDraw {
  float sx = 1, sy = 1, dx = 0;
  int alpha = 255;
  bool blend = false;
};

class TransitionDevice {
 public:
  virtual ~TransitionDevice() = default;
  // Null when the picture cannot become a texture.
  virtual std::unique_ptr<Texture> CreateTexture(const solvan::gfx::Image& picture) = 0;
  // Black, over the whole target.
  virtual void Clear() = 0;
  // False when nothing can be drawn now.
  virtual bool BeginScene() = 0;
  virtual void DrawQuad(const Texture& texture, const QuadDraw& quad) = 0;
  virtual void EndScene() = 0;
  // Hands the finished frame to the window.
  virtual void Present() = 0;
  // A new target size (the window's); throws when it cannot be held.
  virtual void Resize(int width, int height) = 0;
  // The last finished frame (the target's size).
  virtual const solvan::gfx::Image& Frame() const = 0;
};

// The software compositor: a cairo bitmap of width x height; present calls
// the callback. Throws std::runtime_error for a size it cannot hold.
std::unique_ptr<TransitionDevice> CreateSoftwareDevice(int width, int height, std::function<void()> present);

// Left, top, right, bottom.
struct PictureRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};

// Horizontal and vertical factors of a w x h picture on a W x H window.
struct PictureScale {
  float sx = 1, sy = 1;
};
PictureScale ScalePicture(int w, int h, int screen_width, int screen_height, bool enlarge);

}  // namespace solvan::slideshow

class TDirect3DDevice {
 public:
  using DeviceFactory = std::function<std::unique_ptr<solvan::slideshow::TransitionDevice>(
      int width, int height, std::function<void()> present)>;

  TDirect3DDevice();
  ~TDirect3DDevice();
  TDirect3DDevice(const TDirect3DDevice&) = delete;
  TDirect3DDevice& operator=(const TDirect3DDevice&) = delete;

  // True while there is a device to make (the software compositor always is).
  bool IsAvailable() const { return bool(Factory); }

  void ResetTransition();
  // Makes the device at the screen size, presenting to Window. Throws when
  // it cannot be made.
  void CreateDevice();
  // A picture file or an "http://" address; nothing without a device.
  void LoadTexture(const std::string& path);
  // The same from a picture in memory (a picture turned in memory).
  void LoadTexture(const solvan::gfx::Image& picture);
  void Render();
  void RunTransition();
  void ReleaseDevice();
  // The downloader's completion: the stream of download number load.
  void TextureDownloaded(int64_t load, const std::string& bytes);

  bool HasDevice() const { return device_ != nullptr; }
  bool HasCurrentTexture() const { return current_ != nullptr; }
  bool HasPreviousTexture() const { return previous_ != nullptr; }
  void ReleaseCurrentTexture() { current_.reset(); }
  void ReleasePreviousTexture() { previous_.reset(); }
  // Web pictures still downloading.
  int PendingDownloads() const;
  // The last presented frame; none without a device.
  const solvan::gfx::Image* Frame() const;

  // ---- Fields the control sets directly ----
  bool TransitionDone = false;
  int32_t Level = 0;
  uint8_t TransitionType = 0;  // 0 fade, 1 slide, others none
  int32_t Step = 0;
  // Shows Frame() in the control's window; called once per frame.
  std::function<void()> Window;
  int32_t ScreenWidth = 0;
  int32_t ScreenHeight = 0;
  solvan::slideshow::PictureRect PreviousRect;
  solvan::slideshow::PictureRect CurrentRect;
  bool Direction = true;  // forwards: the new picture comes from the right
  bool Enlarge = true;
  bool Ready = false;

  // ---- Seams ----
  // The pause after each frame, in milliseconds.
  std::function<void(int ms)> Sleep;
  DeviceFactory Factory;
  // Where "httpfile.dat" goes; empty: the installation's data folder.
  std::string DataFolder;
  // How long a web download may stay silent.
  int DownloadTimeoutMs = 6000;

 private:
  void SetWorld(const solvan::slideshow::PictureRect& rect, bool previous);
  void Draw(const solvan::slideshow::Texture& texture, int alpha, bool blend);

  std::unique_ptr<solvan::slideshow::TransitionDevice> device_;
  std::unique_ptr<solvan::slideshow::Texture> current_;
  std::unique_ptr<solvan::slideshow::Texture> previous_;
  // The device's world transform, kept between frames as a device keeps it.
  float world_sx_ = 1, world_sy_ = 1, world_dx_ = 0;
  int quad_alpha_ = 255;
  std::unique_ptr<TMultiDownloader> downloader_;
  int64_t load_number_ = 0;
};
