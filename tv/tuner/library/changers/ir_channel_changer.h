// The IR transceiver changer: sends the channel's digits as learned IR
// commands through a transceiver driver library ("quillon2", or "ir200l"
// when a library of that shape is installed as as_ir200l.so).
#pragma once

#include <string>

#include "drivers/ir/quillon2.h"
#include "tv/tuner/library/changers/driver_library.h"
#include "tv/tuner/library/changers/stv_channel_changer.h"

namespace solvan::tv::changers {

class TIR200LQuillon2ChannelChanger : public TSTVChannelChanger {
 public:
  // Loads the driver from the install root's "tv/tuning/" folder, loads the
  // "code-file" learned-remote file and opens "serial-port". A failure
  // releases what was acquired, in reverse order, before it is raised.
  explicit TIR200LQuillon2ChannelChanger(ISolvanItem* properties);
  ~TIR200LQuillon2ChannelChanger() override;

  // Plays "CHANNEL<digit>" per digit and "CHANNELENTER" when SendEnter, each
  // followed by the change delay.
  void SetChannel(int32_t channel) override;

  const std::string& LibraryPath() const { return library_path_; }

 private:
  void Acquire(ISolvanItem* properties);
  void ReleaseDriver();
  void Play(const char* command);

  std::string library_path_;
  TDriverLibrary library_;
  IrInitDeviceFn init_device_{};
  IrOpenDeviceFn open_device_{};
  IrLoadRemotesFn load_remotes_{};
  IrPlayCommandFn play_command_{};
  IrFreeRemotesFn free_remotes_{};
  IrCloseDeviceFn close_device_{};
  IrRemote* remotes_ = nullptr;
  bool device_open_ = false;
};

}  // namespace solvan::tv::changers
