// The video control ("video" in screen files): a video playing inside the
// screen through its own playback core, black (or a loading picture) around
// it, and the core's events sent on as "control.video.*".
//
// The core is made by the first PlayFile and lives as long as the control;
// Stop keeps it and only tears its pipeline down. Before the first PlayFile,
// Play, Pause, PlayPause and SendCommand do nothing.
//
// Threading: user-interface thread only; the core's events arrive on it.
#pragma once

#include <memory>
#include <string>

#include "host/screens/controls/base_control.h"
#include "platform/ui/timer.h"

class TImageFormatResource;
class TImageResource;
class TVideoCore;

class TVideoControl : public TBaseControl {
 public:
  TVideoControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TVideoControl() override;

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  // "control.play-file" (value "file"), "control.pause", "control.play",
  // "control.stop"; always passes the message on.
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override;

  // ISolvanVideo.
  void PlayFile(const std::string& file);
  void Play();
  void Pause();
  void Stop();
  void PlayPause();
  void SendCoreCommand(const std::string& subject, ISolvanItem* values);

  // None before the first PlayFile.
  TVideoCore* Core() const { return core_.get(); }

 protected:
  void PaintControl(const Rect& clip) override;
  void Resized() override;
  void DisplayChanged() override;
  void Click() override;

 private:
  void CoreEvent(const std::string& subject, TDictionary* values);
  void PollCore();

  solvan::ui::Timer poll_timer_;
  std::unique_ptr<TVideoCore> core_;
  bool black_ = true;
  std::unique_ptr<TImageResource> loading_image_;
  std::unique_ptr<TImageFormatResource> loading_format_;
  bool send_time_ = true;
};
