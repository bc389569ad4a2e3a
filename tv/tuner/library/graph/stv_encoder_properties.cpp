#include "tv/tuner/library/graph/stv_encoder_properties.h"

namespace solvan::tv::graph {

using solvan::media::TFilterGraph;
using solvan::media::TGraphFilter;

bool THauppaugeEncoderProperties::Supports(const TGraphFilter*) { return false; }
bool THauppaugeEncoderProperties::GetBitrate(const TGraphFilter*, int32_t*) { return false; }
bool THauppaugeEncoderProperties::SetBitrate(const TGraphFilter*, int32_t) { return false; }

bool TMCEEncoderProperties::Supports(const TGraphFilter* filter) {
  return filter && TFilterGraph::HasEncoderBitrate(*filter);
}

bool TMCEEncoderProperties::GetBitrate(const TGraphFilter* filter, int32_t* kbps) {
  uint64_t bits = 0;
  if (!Supports(filter) || !TFilterGraph::GetEncoderBitrate(*filter, &bits) || bits < 1000) return false;
  *kbps = static_cast<int32_t>(std::min<uint64_t>(bits / 1000, INT32_MAX));
  return true;
}

bool TMCEEncoderProperties::SetBitrate(const TGraphFilter* filter, int32_t kbps) {
  if (!Supports(filter)) return false;
  const int32_t bits = kbps > 12000 ? 12000000 : kbps * 1000;
  return TFilterGraph::SetEncoderBitrate(*filter, bits);
}

solvan::com::ComPtr<ISTVEncoderProperties> CreateEncoderProperties(const TGraphFilter* filter) {
  if (filter && THauppaugeEncoderProperties::Supports(filter))
    return solvan::com::MakeCom<THauppaugeEncoderProperties>();
  if (filter && TMCEEncoderProperties::Supports(filter)) return solvan::com::MakeCom<TMCEEncoderProperties>();
  return solvan::com::MakeCom<TNoEncoderProperties>();
}

}  // namespace solvan::tv::graph
