/*
 * Reads and sets an encoder's bit rate in kbit/s over controls that count in bit/s. Each call
 * looks up the control of the filter's card first and turns to the filter graph's encoder only
 * when the card offers none. The factory asks the classes in a fixed order and ends with the one
 * that does nothing, so its callers need no case for a filter without an encoder.
 */
#include "tv/tuner/library/graph/stv_encoder_properties.h"

#include <algorithm>

#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/library/graph/stv_utility.h"

namespace solvan::tv::graph {

using solvan::media::TFilterGraph;
using solvan::media::TGraphFilter;

namespace {

// The encoder of the card a device filter stands for, when the card answers
// its bit-rate controls; it lives as long as the filter.
devices::TEncoderControl* CardEncoder(const TGraphFilter* filter) {
  std::shared_ptr<devices::TTunerDevice> device = filter ? FilterDevice(*filter) : nullptr;
  devices::TEncoderControl* encoder = device ? device->Encoder() : nullptr;
  return encoder && encoder->Supported() ? encoder : nullptr;
}

}  // namespace

bool THauppaugeEncoderProperties::Supports(const TGraphFilter*) { return false; }
bool THauppaugeEncoderProperties::GetBitrate(const TGraphFilter*, int32_t*) { return false; }
bool THauppaugeEncoderProperties::SetBitrate(const TGraphFilter*, int32_t) { return false; }

bool TMCEEncoderProperties::Supports(const TGraphFilter* filter) {
  return filter && (TFilterGraph::HasEncoderBitrate(*filter) || CardEncoder(filter));
}

bool TMCEEncoderProperties::GetBitrate(const TGraphFilter* filter, int32_t* kbps) {
  uint64_t bits = 0;
  if (devices::TEncoderControl* card = CardEncoder(filter)) {
    uint32_t card_bits = 0;
    if (!card->GetBitrate(card_bits)) return false;
    bits = card_bits;
  } else if (!filter || !TFilterGraph::GetEncoderBitrate(*filter, &bits)) {
    return false;
  }
  // Division drops the remainder, so 1999 bit/s reads as 1 kbit/s, and the clamp keeps a huge
  // 64-bit rate inside int32_t. On every false return *kbps is left as it was.
  if (bits < 1000) return false;
  *kbps = static_cast<int32_t>(std::min<uint64_t>(bits / 1000, INT32_MAX));
  return true;
}

bool TMCEEncoderProperties::SetBitrate(const TGraphFilter* filter, int32_t kbps) {
  // The limit is tested before multiplying, so a large positive value cannot overflow: 8000 gives
  // 8,000,000 and 15000 gives 12,000,000.
  const int32_t bits = kbps > 12000 ? 12000000 : kbps * 1000;
  if (devices::TEncoderControl* card = CardEncoder(filter)) return card->SetBitrate(bits);
  return filter && TFilterGraph::SetEncoderBitrate(*filter, bits);
}

solvan::com::ComPtr<ISTVEncoderProperties> CreateEncoderProperties(const TGraphFilter* filter) {
  if (filter && THauppaugeEncoderProperties::Supports(filter))
    return solvan::com::MakeCom<THauppaugeEncoderProperties>();
  if (filter && TMCEEncoderProperties::Supports(filter)) return solvan::com::MakeCom<TMCEEncoderProperties>();
  return solvan::com::MakeCom<TNoEncoderProperties>();
}

}  // namespace solvan::tv::graph
