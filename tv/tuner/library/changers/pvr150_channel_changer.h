// The capture card's IR blaster changer. The blaster control it drives has
// no counterpart on Linux, so construction always fails.
#pragma once

#include "tv/tuner/library/changers/stv_channel_changer.h"

namespace solvan::tv::changers {

class TPVR150ChannelChanger : public TSTVChannelChanger {
 public:
  // Raises "Failed to load PVR150 IR Blaster device driver ".
  explicit TPVR150ChannelChanger(ISolvanItem* properties);
  void SetChannel(int32_t channel) override;
};

}  // namespace solvan::tv::changers
