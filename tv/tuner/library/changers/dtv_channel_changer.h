// The serial set-top box changer: DirecTV receivers (name "dtv", an old and a
// new command set) and the Motorola DCT2000 cable box ("motoroladct2000").
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tv/tuner/library/changers/stv_channel_changer.h"

namespace solvan::tv::changers {

class TDTVChannelChanger : public TSTVChannelChanger {
 public:
  // "serial-port" 1 to 8 names COM1 to COM8; the port is not opened here.
  explicit TDTVChannelChanger(ISolvanItem* properties);

  // Opens the port for the change only, at 9600 baud 8N1 without flow
  // control, and closes it again, also on failure.
  void SetChannel(int32_t channel) override;

  static constexpr size_t kFrameSize = 33;

 private:
  void SetDirecTVChannel(int32_t channel);
  void SetDCT2000Channel(int32_t channel);

  std::string device_;
  bool is_directv_ = false;
  bool new_command_set_ = false;
  std::array<uint8_t, kFrameSize> key_frame_{};
};

}  // namespace solvan::tv::changers
