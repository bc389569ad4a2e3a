// The video player plug-in: the one way into the video window. It describes
// the player's settings to the host and applies them to the window, turns
// each "video.*" command into a window operation and each window event into
// a "video.event.*" message for every subscriber, and keeps the zoom factor
// in its state file between runs.
//
// Threading: the host's user-interface thread (the loop's), inside message
// delivery or the window's own events on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/plugin_kit/plugin_base.h"
#include "players/video/window/video_form.h"

class TVideoPlayer final : public solvan::kit::PluginBase<> {
 public:
  TVideoPlayer();
  ~TVideoPlayer() override;

  // Rows 1 to 20 of the settings; row 4 names the sound outputs.
  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override;
  // In the settings' order; a bad number or Boolean fails the call and what
  // was applied before it stays.
  HRESULT SetProperties(ISolvanItem* values, std::string* error_text, VARIANT_BOOL* ok) override;
  // The DVD decoder dialog for "DVDDecoder"; anything else is not accepted.
  HRESULT EditCustomProperty(int32_t parent, const std::string& name, std::string* value,
                             VARIANT_BOOL* accepted) override;

  // Where the graph files live: the plug-in's own folder of the installation.
  std::string PluginFolder;
  // How the window's graphs are made (the sound output tests use).
  TVideoForm::TOptions WindowOptions;
  // Makes the video window at its first need; unset: a TVideoForm with
  // WindowOptions.
  std::function<std::unique_ptr<TVideoForm>(const TVideoForm::TOptions&)> WindowFactory;
  // The video window; null before its first need and after closing.
  TVideoForm* Window() const { return window_.get(); }
  // The decoder-selected answer of the DVD decoder dialog.
  void ConfigureSpeakers(const std::string& decoder);

 protected:
  bool HandleMessage(ISolvanMessage* message) override;

 private:
  TVideoForm& EnsureWindow();
  void Start();
  void Close();
  void ConnectEvents();
  void ApplySettings(ISolvanItem* values);
  bool Command(ISolvanMessage* message);
  void AddToQueue(ISolvanMessage* message);
  void SendQueueChanged();
  void SendPlayStateNumber();

  std::unique_ptr<TVideoForm> window_;
  solvan::com::ComPtr<ISolvanItem> state_;
};
