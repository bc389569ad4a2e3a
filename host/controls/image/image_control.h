// The still picture ("image") and the animated one ("animated_image"): one
// picture from an image source text whose placeholders follow the screen
// data. The still picture is fitted to the control by the background image
// resizer; the animated one is shown as loaded, with all its frames, which
// play with their own delays and loop for ever.
//
// Threading: user-interface thread only; the resizer's notifications and the
// frame timer arrive there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/screens/controls/base_control.h"
#include "platform/gfx/image.h"

class TImageFormatResource;
struct IImageResizer;
class ImageResizerHandle;
namespace solvan::ui {
class Timer;
}

class TImageControl : public TBaseControl {
 public:
  TImageControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TImageControl() override;

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  // Called once the control stands on its screen: the source is expanded against the screen's data.
  void LoadChildNodes(xmlNode* element) override;
  // Expands the source again; a changed expansion asks for its picture.
  void Refresh() override;

  // The source as written and as expanded.
  const std::string& ImageSource() const { return source_; }
  const std::string& ExpandedSource() const { return expanded_; }
  void SetImageSource(const std::string& source);
  // The picture shown (error state when none) and where it is drawn.
  const solvan::gfx::Image& Picture() const { return picture_; }
  bool HasPicture() const { return has_picture_; }
  solvan::gfx::Rect Placement() const { return placement_; }
  int32_t RequestCounter() const { return counter_; }

  // Asks for the picture of the expanded source at the control's size.
  void Reload();

 protected:
  void PaintControl(const Rect& clip) override;
  void Resized() override;

 private:
  void Notified(int32_t tag);

  std::string source_;
  std::string expanded_;
  std::unique_ptr<TImageFormatResource> format_;
  solvan::com::ComPtr<IImageResizer> resizer_;
  int32_t counter_ = 1;
  solvan::gfx::Image picture_;
  bool has_picture_ = false;
  solvan::gfx::Rect placement_{};
};

class TAnimatedImageControl : public TBaseControl {
 public:
  TAnimatedImageControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TAnimatedImageControl() override;

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  void LoadChildNodes(xmlNode* element) override;
  // A changed expansion of the source loads its picture.
  void Refresh() override;

  const std::string& ImageSource() const { return source_; }
  const std::string& ExpandedSource() const { return expanded_; }
  void SetImageSource(const std::string& source);
  bool HasPicture() const { return has_picture_; }
  const solvan::gfx::Image& Picture() const { return picture_; }
  // Frame delays in milliseconds (empty for a still picture), the frame shown,
  // and whether the frame timer runs.
  const std::vector<uint32_t>& FrameDelays() const { return delays_; }
  int FrameIndex() const { return frame_; }
  bool Animating() const;

  // Drops the picture and asks for the expanded source's one, unresized.
  void Load();

 protected:
  void PaintControl(const Rect& clip) override;

 private:
  void Notified(int32_t tag);
  void Request();
  void PrepareAnimation();
  void NextFrame();

  std::string source_;
  std::string expanded_;
  std::unique_ptr<TImageFormatResource> format_;
  std::unique_ptr<ImageResizerHandle> resizer_;
  int32_t counter_ = 0;
  solvan::gfx::Image picture_;
  bool has_picture_ = false;
  bool prepared_ = false;
  std::vector<uint32_t> delays_;
  int frame_ = 0;
  std::unique_ptr<solvan::ui::Timer> timer_;
};
