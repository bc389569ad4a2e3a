// The slide-show control ("slideshow" in screen files): one picture at a
// time from a list of files and folders, moved on by a timer, by command or
// by the mouse wheel, around the list in both directions; pictures can be
// turned. What it shows goes out as "control.slideshow.*" events.
//
// Folders in the list are read by a scanner thread, so a show starts at
// once: files given directly show before any folder is read, and the first
// file found in a starting folder shows the moment it is found. Found files
// are inserted just before their folder's entry, which stays as a marker
// that navigation skips.
//
// Pictures are drawn fitted by the theme's image format, or, with
// "use_d3d", by the transition renderer, which fades or slides from one
// picture to the next.
//
// Threading: user-interface thread, except the scanner. The scanner grows
// the list under the list's lock and hands its calls into the control
// (show the first file, report the total, "empty") to the user-interface
// thread, in order, waiting for each but the first report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/screens/controls/base_control.h"
#include "host/screens/slideshow/dl_list.h"
#include "platform/ui/timer.h"

class TDirect3DDevice;
class TImageFormatResource;
class TImageResource;
class TScannerThread;

// One entry of the list: a picture file, or a folder (ready once scanned).
struct TFileNode {
  std::string Path;
  bool Ready = true;
  bool Folder = false;
};

using TFileList = TDLList<TFileNode>;
using TFileIterator = TDLIterator<TFileNode>;

class TSlideShowControl : public TBaseControl {
 public:
  TSlideShowControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TSlideShowControl() override;

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;

  // ISolvanSlideshow.
  bool Paused() const { return paused_; }
  void SetPaused(bool paused);
  int32_t Duration() const { return duration_; }
  void SetDuration(int32_t seconds);
  void Next();
  void Previous();
  void ShowFiles(ISolvanItem* item, const std::string& start_file);
  void Stop();
  bool Enlarge() const;
  void SetEnlarge(bool enlarge);
  bool ExcludeSystem = false;
  int32_t ExcludeSize = 0;
  void Rotate(bool clockwise);
  int32_t TransitionType() const { return transition_type_; }
  void SetTransitionType(int32_t type);
  bool UseDirect3D() const { return use_d3d_; }
  void SetUseDirect3D(bool use);
  std::string CurrentFile() const;

  // The number of picture files known so far.
  int32_t Total() const { return total_; }
  uint32_t TimerInterval() const { return timer_.Interval(); }
  bool TimerEnabled() const { return timer_.Enabled(); }
  TDirect3DDevice* Renderer() const { return renderer_.get(); }
  // True while a scanner thread runs.
  bool Scanning() const;

  // Makes each transition renderer; tests install their own.
  static std::function<std::unique_ptr<TDirect3DDevice>()> RendererFactory;

 protected:
  void PaintControl(const Rect& clip) override;
  void Resized() override;
  void Click() override;
  bool MouseWheel(const solvan::ui::WheelEvent& event) override;

 private:
  friend class TScannerThread;

  void CreateRenderer();
  void StopScanner();
  void Advance(bool forwards);
  void TimerStep();
  void ShowFile(const std::string& path);
  void LoadCurrentTexture();
  void SendPosition();
  void SendEvent(const std::string& event, std::initializer_list<std::pair<const char*, solvan::oleauto::Variant>> values = {});
  void PaintPictures(const Rect& clip);
  void PresentFrame();
  // Scanner calls, on the user-interface thread.
  void ScannerShowFirst(TFileList::Node* node);
  void ScannerReport(int32_t count);
  void ScannerEmpty();

  std::unique_ptr<TImageFormatResource> image_format_;
  std::unique_ptr<TFileList> list_;
  std::unique_ptr<TFileIterator> position_;
  std::unique_ptr<TScannerThread> scanner_;
  bool paused_ = true;
  std::unique_ptr<TImageResource> current_;
  std::unique_ptr<TImageResource> previous_;
  int32_t duration_ = 0;
  solvan::ui::Timer timer_;
  bool use_d3d_ = false;
  int32_t transition_type_ = 0;
  std::unique_ptr<TDirect3DDevice> renderer_;
  int32_t total_ = 0;
  bool in_paint_ = false;
  bool presenting_ = false;
  bool defer_present_ = false;
};
