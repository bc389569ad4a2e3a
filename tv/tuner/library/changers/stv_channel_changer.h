// Channel changers: how the tuner tells a set-top box to change channel
// (a program it runs, commands over a serial cable or infrared codes).
// The tuner makes one from its properties when its graph starts, with
// CreateChannelChanger, and releases it when the graph stops. Failures are
// raised as std::runtime_error with the text the tuner reports.
//
// Threading: the tuner's thread only.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/host.h"
#include "platform/com/com_base.h"
#include "platform/com/com_object.h"

namespace solvan::tv::changers {

// Counted; not asked for by identifier.
struct ISTVChannelChanger : IUnknown {
  // The channel last set; -1 before the first.
  virtual int32_t GetChannel() = 0;
  virtual void SetChannel(int32_t channel) = 0;
};

// The common base, and the "none" changer: it only remembers the channel.
// Subclasses call the base SetChannel once their commands went out, so a
// failed change keeps the channel as it was.
class TSTVChannelChanger : public solvan::com::TComObject<ISTVChannelChanger> {
 public:
  // Reads "channel-digits" (3), "change-delay" in ms (100) and "send-enter"
  // (yes in any case; missing counts as yes). Names without regard to case.
  explicit TSTVChannelChanger(ISolvanItem* properties);

  int32_t GetChannel() override { return channel_; }
  void SetChannel(int32_t channel) override { channel_ = channel; }

  // The channel in decimal, with zeros in front up to ChannelDigits
  // characters; a longer number is kept whole.
  std::string FormatChannel(int32_t channel) const;
  // Sleeps ChangeDelay milliseconds on the calling thread.
  void WaitChangeDelay() const;

  int32_t ChannelDigits() const { return channel_digits_; }
  int32_t ChangeDelay() const { return change_delay_; }
  bool SendEnter() const { return send_enter_; }

 private:
  int32_t channel_ = -1;
  int32_t channel_digits_ = 3;
  int32_t change_delay_ = 100;
  bool send_enter_ = true;
};

// What an unknown "channel-changer" gives: every call fails.
class TInvalidChannelChanger : public TSTVChannelChanger {
 public:
  using TSTVChannelChanger::TSTVChannelChanger;
  int32_t GetChannel() override;
  void SetChannel(int32_t channel) override;
};

// The changer the properties' "channel-changer" names (any case); the
// invalid changer for a name no changer has. Raises a changer's
// construction failure.
solvan::com::ComPtr<ISTVChannelChanger> CreateChannelChanger(ISolvanItem* properties);

// The property's value as text; empty when missing or null.
std::string PropertyText(ISolvanItem* properties, const std::string& name);
// The property's value as an integer; `def` when missing or not a number.
int32_t PropertyInt(ISolvanItem* properties, const std::string& name, int32_t def);

}  // namespace solvan::tv::changers
