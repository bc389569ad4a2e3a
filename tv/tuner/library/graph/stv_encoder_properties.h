// The video bit rate of a card's encoder, behind one interface: one class per
// way a card offers the control, and one that does nothing. The sink graph
// makes the fitting one for its encoder filter once.
//
// Threading: the objects hold no state; the filter is passed to every call.
#pragma once

#include <cstdint>

#include "platform/com/ref_counted.h"
#include "platform/media/filter_graph.h"

namespace solvan::tv::graph {

struct ISTVEncoderProperties : IUnknown {
  static constexpr GUID kIID = GUID_NULL;
  virtual bool GetBitrate(const solvan::media::TGraphFilter* filter, int32_t* kbps) = 0;
  virtual bool SetBitrate(const solvan::media::TGraphFilter* filter, int32_t kbps) = 0;
};

class TSTVEncoderProperties : public solvan::com::TRefCounted<ISTVEncoderProperties> {};

// The card maker's property set has no Linux counterpart: never chosen.
class THauppaugeEncoderProperties : public TSTVEncoderProperties {
 public:
  static bool Supports(const solvan::media::TGraphFilter* filter);
  bool GetBitrate(const solvan::media::TGraphFilter* filter, int32_t* kbps) override;
  bool SetBitrate(const solvan::media::TGraphFilter* filter, int32_t kbps) override;
};

// The encoder control in bit/s, of a software encoder the filter is or holds
// or of the card a device filter stands for (its MPEG controls): rates under
// 1000 bit/s read as none, and more than 12000 kbit/s is set as 12,000,000.
class TMCEEncoderProperties : public TSTVEncoderProperties {
 public:
  static bool Supports(const solvan::media::TGraphFilter* filter);
  bool GetBitrate(const solvan::media::TGraphFilter* filter, int32_t* kbps) override;
  bool SetBitrate(const solvan::media::TGraphFilter* filter, int32_t kbps) override;
};

class TNoEncoderProperties : public TSTVEncoderProperties {
 public:
  static bool Supports(const solvan::media::TGraphFilter*) { return true; }
  bool GetBitrate(const solvan::media::TGraphFilter*, int32_t*) override { return false; }
  bool SetBitrate(const solvan::media::TGraphFilter*, int32_t) override { return false; }
};

// The first of the maker's and the layer's classes that supports the filter;
// otherwise (and without a filter) the one that does nothing.
solvan::com::ComPtr<ISTVEncoderProperties> CreateEncoderProperties(const solvan::media::TGraphFilter* filter);

}  // namespace solvan::tv::graph
