#include "tv/tuner/library/changers/pvr150_channel_changer.h"

#include <stdexcept>

namespace solvan::tv::changers {

TPVR150ChannelChanger::TPVR150ChannelChanger(ISolvanItem* properties) : TSTVChannelChanger(properties) {
  throw std::runtime_error("Failed to load PVR150 IR Blaster device driver ");
}

// Unreachable while no blaster control exists: the control would send the
// digits itself, and a failed send reports this.
void TPVR150ChannelChanger::SetChannel(int32_t channel) {
  throw std::runtime_error("Failed to send the channel " + std::to_string(channel) + " to the PVR150 IR Blaster device");
}

}  // namespace solvan::tv::changers
