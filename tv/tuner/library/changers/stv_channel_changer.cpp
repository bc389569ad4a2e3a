/*
 * Turns a tuner's properties into the changer they name and gives the changers their common
 * settings. CreateChannelChanger looks the name up in a table of maker functions, and the chosen
 * class reads its settings in its constructor through PropertyText and PropertyInt. The base
 * constructor reads the digit count, delay and Enter setting, which FormatChannel, WaitChangeDelay
 * and the subclasses then use.
 */
#include "tv/tuner/library/changers/stv_channel_changer.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "tv/tuner/library/changers/dtv_channel_changer.h"
#include "tv/tuner/library/changers/exe_channel_changer.h"
#include "tv/tuner/library/changers/ir_channel_changer.h"
#include "tv/tuner/library/changers/pvr150_channel_changer.h"
#include "tv/tuner/library/changers/usbuirt_channel_changer.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;

namespace solvan::tv::changers {

namespace {

Variant PropertyValue(ISolvanItem* properties, const std::string& name) {
  Variant value;
  // The call's result is not checked: with a null item or an unset value the Variant stays empty,
  // and the callers turn that into their default.
  if (properties) properties->get_Values(Variant(name), &value);
  return value;
}

using TChangerMaker = ComPtr<ISTVChannelChanger> (*)(ISolvanItem* properties);

template <class T>
ComPtr<ISTVChannelChanger> Make(ISolvanItem* properties) {
  return MakeCom<T>(properties);
}

struct TChangerInfo {
  const char* name;
  TChangerMaker make;
};

// Where two names share a class, the class reads "channel-changer" again to tell them apart, so a
// new name for such a class needs a look there too.
constexpr TChangerInfo kChangers[] = {
    {"usbuirt", Make<TUSBUIRTChannelChanger>},
    {"ir200l", Make<TIR200LQuillon2ChannelChanger>},
    {"quillon2", Make<TIR200LQuillon2ChannelChanger>},
    {"dtv", Make<TDTVChannelChanger>},
    {"motoroladct2000", Make<TDTVChannelChanger>},
    {"pvr150", Make<TPVR150ChannelChanger>},
    {"exe", Make<TExeChannelChanger>},
    {"none", Make<TSTVChannelChanger>},
};

}  // namespace

std::string PropertyText(ISolvanItem* properties, const std::string& name) {
  return VarToStrDef(PropertyValue(properties, name), "");
}

int32_t PropertyInt(ISolvanItem* properties, const std::string& name, int32_t def) {
  return VarToIntDef(PropertyValue(properties, name), def);
}

// An empty "send-enter" counts as yes, but a value other than yes, such as "1", turns Enter off.
TSTVChannelChanger::TSTVChannelChanger(ISolvanItem* properties)
    : channel_digits_(PropertyInt(properties, "channel-digits", 3)),
      change_delay_(PropertyInt(properties, "change-delay", 100)),
      send_enter_(solvan::text::SameText(PropertyText(properties, "send-enter").empty()
                                             ? std::string("yes")
                                             : PropertyText(properties, "send-enter"),
                                         "yes")) {}

std::string TSTVChannelChanger::FormatChannel(int32_t channel) const {
  std::string text = std::to_string(channel);
  // With three digits, 42 becomes "042" and 1234 stays whole. The comparison is signed, so a
  // negative digit count adds no zeros.
  if (static_cast<int64_t>(text.size()) < channel_digits_)
    text.insert(0, static_cast<size_t>(channel_digits_) - text.size(), '0');
  return text;
}

void TSTVChannelChanger::WaitChangeDelay() const {
  if (change_delay_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(change_delay_));
}

int32_t TInvalidChannelChanger::GetChannel() {
  throw std::runtime_error("Invalid channel changer, cannot get channel");
}

void TInvalidChannelChanger::SetChannel(int32_t) {
  throw std::runtime_error("Invalid channel changer, cannot set channel");
}

ComPtr<ISTVChannelChanger> CreateChannelChanger(ISolvanItem* properties) {
  const std::string name = PropertyText(properties, "channel-changer");
  for (const TChangerInfo& info : kChangers)
    if (solvan::text::SameText(name, info.name)) return info.make(properties);
  // A missing name ends here as well. Creation succeeds, and the error comes with the first
  // GetChannel or SetChannel.
  return Make<TInvalidChannelChanger>(properties);
}

}  // namespace solvan::tv::changers
