/*
 * Draws pictures into a device and leads from one to the next by a fade or a slide. LoadTexture
 * makes the current texture the previous one and sets the new one: at once for a file or image,
 * after the download for a web address, whose completion then runs the transition itself. In the
 * other cases the caller calls RunTransition, which changes Level or Step and calls Render for
 * each frame. The caller also keeps PreviousRect and CurrentRect in step with the textures.
 * CreateDevice must come first: without a device, loading and drawing do nothing.
 */
#include "host/screens/slideshow/transition_renderer.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "foundation/install_folders.h"
#include "foundation/net/multi_downloader.h"
#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "platform/gfx/graphics.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::text::SameAsciiText;

namespace gfx = solvan::gfx;

namespace {

// Tied to the factor 8 in RunTransition: 32 steps of 8 reach level 248, and a closing frame brings
// 255. More steps would pass 255.
constexpr int kFadeSteps = 32;
constexpr int kSlideSteps = 30;
constexpr int kPauseMs = 10;

bool HasPrefix(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameAsciiText(std::string_view(text).substr(0, prefix.size()), prefix);
}

// Decides between download and disk: a path with any other beginning is opened as a file.
bool IsWebAddress(const std::string& path) { return HasPrefix(path, "http://") || HasPrefix(path, "https://"); }

}  // namespace

namespace solvan::slideshow {

namespace {

// Width and Height give the size of the original picture, while Picture may be a copy reduced to
// the window.
class SoftwareTexture : public Texture {
 public:
  // Looks for transparency unless the picture is known to have none.
  SoftwareTexture(gfx::Image picture, int width, int height, bool opaque)
      : picture_(std::move(picture)), width_(width), height_(height), opaque_(opaque) {
    // The first pixel that is not fully opaque ends the search with opaque_ still false. A picture
    // known to be opaque skips the loop.
    for (int y = 0; y < picture_.Height() && !opaque_; ++y)
      for (int x = 0; x < picture_.Width(); ++x)
        if ((picture_.GetPixel(x, y) >> 24) != 0xFF) return;
    opaque_ = true;
  }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  const gfx::Image& Picture() const { return picture_; }
  bool Opaque() const { return opaque_; }

 private:
  gfx::Image picture_;
  int width_, height_;
  bool opaque_;
};

// A frame goes Clear, BeginScene, DrawQuad for each picture, EndScene, Present. The graphics
// object is opened by the first of these and closed by Present.
class SoftwareDevice : public TransitionDevice {
 public:
  SoftwareDevice(int width, int height, std::function<void()> present)
      : target_(width, height), present_(std::move(present)) {
    if (!target_.Ok()) throw std::runtime_error("Cannot create the transition device");
  }

  std::unique_ptr<Texture> CreateTexture(const gfx::Image& picture) override {
    // An unreadable or empty picture gives no texture, which LoadTexture takes as not ready.
    if (!picture.Ok() || picture.Width() <= 0 || picture.Height() <= 0) return nullptr;
    const int w = picture.Width(), h = picture.Height();
    // A JPEG has no transparency (and a reduced copy keeps no format).
    const bool opaque = picture.RawFormat() == gfx::ImageFormat::Jpeg;
    if (w <= target_.Width() && h <= target_.Height())
      return std::make_unique<SoftwareTexture>(picture, w, h, opaque);
    const int tw = target_.Width(), th = target_.Height();
    // A square never covers more than the window, so a larger picture is
    // reduced to fit once here, with a good filter, instead of being
    // filtered down again in every frame.
    const double k = std::min(double(tw) / w, double(th) / h);
    // 3200x1200 for a 1600x900 window gives k = 0.5 and a copy of 1600x600. The lower limit of 1
    // keeps a very thin strip from rounding to no pixels.
    const int rw = std::max(1, int(w * k + 0.5)), rh = std::max(1, int(h * k + 0.5));
    gfx::Bitmap reduced(rw, rh);
    if (!reduced.Ok()) return nullptr;
    {
      gfx::Graphics g(reduced);
      g.SetInterpolationMode(gfx::InterpolationMode::HighQualityBilinear);
      // Copies the transparency along instead of blending the picture with the new bitmap's
      // contents.
      g.SetCompositingMode(gfx::CompositingMode::SourceCopy);
      g.DrawImage(picture, gfx::RectF{0, 0, float(rw), float(rh)});
    }
    return std::make_unique<SoftwareTexture>(std::move(reduced), w, h, opaque);
  }

  // The black fill waits for the first square: one that covers the whole
  // target opaquely replaces it, which saves a pass over every pixel.
  void Clear() override {
    Open();
    clear_pending_ = true;
  }

  bool BeginScene() override {
    Open();
    // On false, Render draws no squares but still presents, and Present then does the waiting
    // black fill.
    return graphics_->Ok();
  }

  void DrawQuad(const Texture& texture, const QuadDraw& quad) override {
    // The cast is unchecked: the texture must come from a software device's CreateTexture.
    const auto& picture = static_cast<const SoftwareTexture&>(texture).Picture();
    const float w = float(target_.Width()), h = float(target_.Height());
    const float dw = w * quad.sx, dh = h * quad.sy;
    // Centred, then shifted by dx half windows. At 1600 columns and sx 0.75 the square is 1200
    // wide and starts at 200; dx = -2 moves it to -1400, out of sight.
    const gfx::RectF dest{(w - dw) / 2 + quad.dx * w / 2, (h - dh) / 2, dw, dh};
    const gfx::RectF source{0, 0, float(picture.Width()), float(picture.Height())};
    if (clear_pending_) {
      clear_pending_ = false;
      // True for a picture that fills the window and is not shifted. In other cases something of
      // the background shows, so the black fill is needed.
      const bool covers = dest.x <= 0 && dest.y <= 0 && dest.Right() >= w && dest.Bottom() >= h;
      if (covers && static_cast<const SoftwareTexture&>(texture).Opaque()) {
        // Copied, then darkened: the same as blending it over black.
        graphics_->SetCompositingMode(gfx::CompositingMode::SourceCopy);
        graphics_->DrawImage(picture, dest, source);
        if (quad.blend && quad.alpha < 255) {
          graphics_->SetCompositingMode(gfx::CompositingMode::SourceOver);
          // An alpha of 191 lays black of 64 over the copy, which leaves 191/255 of its colour.
          graphics_->FillRectangle(gfx::SolidBrush(uint32_t(255 - std::clamp(quad.alpha, 0, 255)) << 24),
                                   gfx::RectF{0, 0, w, h});
        }
        return;
      }
      graphics_->Clear(0xFF000000u);
    }
    gfx::ImageAttributes attributes;
    // Alpha counts only when blending. Otherwise the square replaces what lies beneath it.
    attributes.SetAlpha(quad.blend ? float(quad.alpha) / 255.f : 1.f);
    graphics_->SetCompositingMode(quad.blend ? gfx::CompositingMode::SourceOver : gfx::CompositingMode::SourceCopy);
    graphics_->DrawImage(picture, dest, source, &attributes);
  }

  void EndScene() override {}

  void Present() override {
    // No square was drawn, so the fill is still due; without it the last frame would be shown
    // again.
    if (clear_pending_) {
      clear_pending_ = false;
      graphics_->Clear(0xFF000000u);
    }
    // The frame is read while no graphics writes to it.
    graphics_.reset();
    if (present_) present_();
  }

  const gfx::Image& Frame() const override { return target_; }

  void Resize(int width, int height) override {
    if (width == target_.Width() && height == target_.Height()) return;
    // The graphics object draws into the old bitmap and must go before that is replaced. The new
    // one is checked first, so a failure leaves the old target in place.
    graphics_.reset();
    gfx::Bitmap target(width, height);
    if (!target.Ok()) throw std::runtime_error("Cannot create the transition device");
    target_ = std::move(target);
  }

 private:
  void Open() {
    if (!graphics_) graphics_ = std::make_unique<gfx::Graphics>(target_);
  }

  gfx::Bitmap target_;
  std::unique_ptr<gfx::Graphics> graphics_;
  bool clear_pending_ = false;
  std::function<void()> present_;
};

}  // namespace

std::unique_ptr<TransitionDevice> CreateSoftwareDevice(int width, int height, std::function<void()> present) {
  return std::make_unique<SoftwareDevice>(width, height, std::move(present));
}

// Gives the share of the window in each direction; the limiting direction keeps 1 when the picture
// is fitted. Without enlarge, a picture that fits keeps its own size: 400x300 on 1600x900 gives
// 0.25 and 1/3.
PictureScale ScalePicture(int w, int h, int screen_width, int screen_height, bool enlarge) {
  PictureScale s;
  const float pw = float(w), ph = float(h), W = float(screen_width), H = float(screen_height);
  // A picture as high (or as wide) as the window but narrower fits too:
  // otherwise it would be stretched to the full width.
  if (w <= screen_width && h <= screen_height) {
    if (enlarge) {
      const float a = W / pw, b = H / ph;
      if (a > b)
        s.sx = pw * b / W;
      else
        s.sy = ph * a / H;
    } else {
      s.sx = pw / W;
      s.sy = ph / H;
    }
  } else if (h <= screen_height) {
    const float a = W / pw;
    if (ph * a < H) s.sy = ph * a / H;
  } else if (w <= screen_width) {
    const float b = H / ph;
    if (pw * b < W) s.sx = pw * b / W;
  } else {
    // 3200x1200 on 1600x900: a = 0.5 and b = 0.75, so the width limits and the height becomes 600
    // of 900.
    const float a = W / pw, b = H / ph;
    if (a > b && pw * b < W) s.sx = pw * b / W;
    if (a <= b && ph * a < H) s.sy = ph * a / H;
  }
  return s;
}

}  // namespace solvan::slideshow

using solvan::slideshow::PictureRect;
using solvan::slideshow::QuadDraw;
using solvan::slideshow::Texture;

TDirect3DDevice::TDirect3DDevice()
    : Sleep([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      Factory(solvan::slideshow::CreateSoftwareDevice) {}

TDirect3DDevice::~TDirect3DDevice() { ReleaseDevice(); }

void TDirect3DDevice::ResetTransition() {
  Level = 255;
  TransitionDone = false;
  Direction = true;
  Step = 0;
}

void TDirect3DDevice::CreateDevice() {
  Ready = false;
  // Window is looked up at each present, so it can be set or changed after the device is made.
  device_ = Factory(ScreenWidth, ScreenHeight, [this] {
    if (Window) Window();
  });
  if (!device_) throw std::runtime_error("Cannot create the transition device");
  // SetWorld leaves these alone for types above 1, so they need a usable start: the full window,
  // not shifted.
  world_sx_ = world_sy_ = 1;
  world_dx_ = 0;
  downloader_ = std::make_unique<TMultiDownloader>();
  // The item brings back the number that LoadTexture gave the download, which tells
  // TextureDownloaded which load has ended. A completion without item or number is dropped.
  downloader_->OnComplete = [this](TMultiDownloader&, ISolvanItem* item, int, std::shared_ptr<std::ostream> stream) {
    Variant load;
    if (item == nullptr || FAILED(item->get_Values(Variant("load"), &load))) return;
    auto* bytes = dynamic_cast<std::stringstream*>(stream.get());
    if (bytes != nullptr) TextureDownloaded(VarToIntDef(load, -1), bytes->str());
  };
}

void TDirect3DDevice::LoadTexture(const std::string& path) {
  if (!device_) return;
  if (!IsWebAddress(path)) {
    // Decoded no larger than the window needs (JPEG scales while decoding).
    const auto options = ScreenWidth > 0 && ScreenHeight > 0
                             ? solvan::gfx::DecodeOptions::AtLeast(ScreenWidth, ScreenHeight)
                             : solvan::gfx::DecodeOptions{};
    LoadTexture(solvan::gfx::Image::FromFile(path, options));
    return;
  }
  // Local pictures count as loads too, so any later load makes a running download out of date.
  ++load_number_;
  // When the last load brought no picture, current_ is empty and previous_ keeps the last good one
  // to start the transition from.
  if (current_) previous_ = std::move(current_);
  Ready = false;
  // The picture on screen stays until the download ends.
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  item->SetValue("load", Variant(int32_t(load_number_)));
  try {
    // If this throws, Ready stays false and the picture on screen remains.
    downloader_->Download(path, std::make_shared<std::stringstream>(), DownloadTimeoutMs, item.get(), true, false);
  } catch (const std::exception&) {
  }
}

void TDirect3DDevice::LoadTexture(const solvan::gfx::Image& picture) {
  if (!device_) return;
  ++load_number_;
  if (current_) previous_ = std::move(current_);
  Ready = false;
  try {
    current_ = device_->CreateTexture(picture);
  } catch (const std::exception&) {
    current_.reset();
  }
  // False after a failed load: Render then returns at once and the last frame stays.
  Ready = current_ != nullptr;
}

void TDirect3DDevice::TextureDownloaded(int64_t load, const std::string& bytes) {
  // Only the latest load counts: an older download that ends late would
  // show a picture other than the one the show names.
  if (load != load_number_ || Ready || !device_) return;
  // The name is appended directly, so a DataFolder that is set has to end with a separator.
  const std::string file = (DataFolder.empty() ? GetDataFolder() : DataFolder) + "httpfile.dat";
  {
    // The block closes the file, and so writes out its buffer, before it is read again below.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) return;
  }
  Ready = true;
  // Takes the path for local files. current_ has been empty since the download began, so previous_
  // still holds the picture to fade from.
  LoadTexture(file);
  // Needed here because a RunTransition called during the download found nothing to show and
  // returned.
  RunTransition();
}

void TDirect3DDevice::SetWorld(const PictureRect& rect, bool previous) {
  if (TransitionType > 1) return;
  const auto scale = solvan::slideshow::ScalePicture(rect.Width(), rect.Height(), ScreenWidth, ScreenHeight, Enlarge);
  world_sx_ = scale.sx;
  world_sy_ = scale.sy;
  world_dx_ = 0;
  if (TransitionType == 1) {
    // Forwards at step 15 of 30, t is 0.5: the old picture is at -1 and the new one at 1. At step
    // 0 the new one stands in place, so a first picture is not drawn off screen.
    const float t = float(Step) / float(kSlideSteps);
    if (Direction)
      world_dx_ = previous ? -2 * t : (Step == 0 ? 0 : 2 - 2 * t);
    else
      world_dx_ = previous ? 2 * t : 2 * t - 2;
  }
}

// Uses the scale and shift that SetWorld left, so SetWorld must come right before it. A rectangle
// of 0x0 gives a scale that is not a number; the test for "not above 0" catches that as well as 0.
void TDirect3DDevice::Draw(const Texture& texture, int alpha, bool blend) {
  // A picture without a size has nothing to scale by.
  if (!(world_sx_ > 0) || !(world_sy_ > 0)) return;
  QuadDraw quad;
  quad.sx = world_sx_;
  quad.sy = world_sy_;
  quad.dx = world_dx_;
  quad.alpha = alpha;
  quad.blend = blend;
  device_->DrawQuad(texture, quad);
}

void TDirect3DDevice::Render() {
  if (!device_ || !Ready) return;
  // A lost frame is only a frame: drawing goes on with the next one.
  try {
    const gfx::Image& frame = device_->Frame();
    // A changed window size takes effect here, with the next frame.
    if (frame.Width() != ScreenWidth || frame.Height() != ScreenHeight) device_->Resize(ScreenWidth, ScreenHeight);
    device_->Clear();
    if (device_->BeginScene()) {
      if (current_) {
        // Stays false without a previous picture, so a first picture is drawn fully whatever Level
        // says.
        bool blend = false;
        if (previous_) {
          SetWorld(PreviousRect, true);
          blend = TransitionType == 0;
          Draw(*previous_, 255 - Level, blend);
        }
        SetWorld(CurrentRect, false);
        Draw(*current_, Level, blend);
      }
      device_->EndScene();
    }
    device_->Present();
  } catch (const std::exception&) {
  }
}

// Runs the whole transition before it returns and sleeps between the frames on the calling thread.
void TDirect3DDevice::RunTransition() {
  if (previous_) {
    TransitionDone = true;
    // Nothing is coming in yet (a download runs): no frames to wait for.
    if (!current_ || !Ready) return;
    if (TransitionType == 0) {
      for (int i = 0; i < kFadeSteps; ++i) {
        Level = 8 * i;
        Render();
        Sleep(kPauseMs);
      }
      Level = 255;
      Render();
    } else if (TransitionType == 1) {
      Level = 255;
      for (int step = 1; step <= kSlideSteps; ++step) {
        // Step stays at 30 afterwards, where the shift of the new picture is 0, so a later Render
        // shows it in place.
        Step = step;
        Render();
        Sleep(kPauseMs);
      }
    }
  } else if (current_) {
    Step = 0;
    Render();
    Render();
  }
}

void TDirect3DDevice::ReleaseDevice() {
  // The downloader goes first, as its completion uses the textures and the device; the textures go
  // before the device that made them.
  downloader_.reset();
  current_.reset();
  previous_.reset();
  device_.reset();
}

int TDirect3DDevice::PendingDownloads() const { return downloader_ ? downloader_->Running() : 0; }

const solvan::gfx::Image* TDirect3DDevice::Frame() const { return device_ ? &device_->Frame() : nullptr; }
