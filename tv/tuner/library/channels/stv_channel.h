// Channels: whatever a tuner can be set to, each known everywhere outside a
// running graph by its tuning string (the text form). ParseChannel reads any
// text back into a channel, never failing: an analog number, a DVB-S, DVB-C or
// DVB-T service, an ATSC virtual channel, or a plain text no tuner understands.
//
// Channels are counted objects reached through the interfaces below; a caller
// asks a channel for its kind with Supports (the interface ids). Their values
// are plain fields: a channel is used on one thread at a time, and nothing in
// it is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/text_utils.h"
#include "platform/com/com_base.h"
#include "platform/com/com_object.h"

// ---- Interfaces (slot order as listed; not automation interfaces) ----

struct ISTVChannel : IUnknown {
  static constexpr GUID kIID = solvan::com::MakeGuid("{89A6D44E-7207-41AF-B523-BA81C468C2E6}");
  // The text form split at ":" (SplitChannelText); reads past the end give "".
  virtual std::unique_ptr<TNoFailStringList> GetFields() = 0;
  virtual std::string GetText() = 0;
  virtual std::string GetDisplayText() = 0;
  // Whether both stand for the same tuning; false for a null other.
  virtual bool IsSameChannel(ISTVChannel* other) = 0;
  // Whether the channel answers the interface: its kind's id and its bases'.
  virtual bool Supports(const IID& iid) = 0;
};

struct ISTVAnalogChannel : ISTVChannel {
  using Base = ISTVChannel;
  static constexpr GUID kIID = solvan::com::MakeGuid("{69B281DA-FB64-4E2E-AA7F-D7F14CCBE7F3}");
  virtual int32_t GetChannel() = 0;
  virtual void SetChannel(int32_t value) = 0;
};

struct ISTVDVBChannel : ISTVChannel {
  using Base = ISTVChannel;
  static constexpr GUID kIID = solvan::com::MakeGuid("{87160848-C6B2-48A1-9167-81837D65B4B6}");
  virtual int32_t GetONID() = 0;
  virtual int32_t GetTSID() = 0;
  virtual int32_t GetSID() = 0;
  virtual int32_t GetCarrierFrequency() = 0;
  virtual int32_t GetInnerFEC() = 0;
  virtual int32_t GetInnerFECRate() = 0;
  virtual int32_t GetModulation() = 0;
  virtual int32_t GetOuterFEC() = 0;
  virtual int32_t GetOuterFECRate() = 0;
  virtual int32_t GetSymbolRate() = 0;
  virtual void SetONID(int32_t value) = 0;
  virtual void SetTSID(int32_t value) = 0;
  virtual void SetSID(int32_t value) = 0;
  virtual void SetCarrierFrequency(int32_t value) = 0;
  virtual void SetInnerFEC(int32_t value) = 0;
  virtual void SetInnerFECRate(int32_t value) = 0;
  virtual void SetModulation(int32_t value) = 0;
  virtual void SetOuterFEC(int32_t value) = 0;
  virtual void SetOuterFECRate(int32_t value) = 0;
  virtual void SetSymbolRate(int32_t value) = 0;
};

struct ISTVDVBSChannel : ISTVDVBChannel {
  using Base = ISTVDVBChannel;
  static constexpr GUID kIID = solvan::com::MakeGuid("{A8F8DAE6-ECF9-4A3D-B0FF-A48117ED64C3}");
  virtual int32_t GetAzimuth() = 0;
  virtual int32_t GetElevation() = 0;
  virtual int32_t GetOrbitalPosition() = 0;
  virtual int32_t GetSignalPolarisation() = 0;
  // A 16-bit boolean: -1 true, 0 false.
  virtual int16_t GetWestPosition() = 0;
  virtual int32_t GetHighOscillator() = 0;
  virtual int32_t GetInputRange() = 0;
  virtual int32_t GetLNBSwitch() = 0;
  virtual int32_t GetLowOscillator() = 0;
  virtual int32_t GetSpectralInversion() = 0;
  virtual void SetAzimuth(int32_t value) = 0;
  virtual void SetElevation(int32_t value) = 0;
  virtual void SetOrbitalPosition(int32_t value) = 0;
  virtual void SetSignalPolarisation(int32_t value) = 0;
  virtual void SetWestPosition(int16_t value) = 0;
  virtual void SetHighOscillator(int32_t value) = 0;
  virtual void SetInputRange(int32_t value) = 0;
  virtual void SetLNBSwitch(int32_t value) = 0;
  virtual void SetLowOscillator(int32_t value) = 0;
  virtual void SetSpectralInversion(int32_t value) = 0;
};

struct ISTVDVBCChannel : ISTVDVBChannel {
  using Base = ISTVDVBChannel;
  static constexpr GUID kIID = solvan::com::MakeGuid("{000D83D3-4E82-46C7-957B-F18326B8C9C6}");
};

struct ISTVDVBTChannel : ISTVDVBChannel {
  using Base = ISTVDVBChannel;
  static constexpr GUID kIID = solvan::com::MakeGuid("{E24605E3-21C0-41EB-9004-001B44E81D06}");
  virtual int32_t GetBandwidth() = 0;
  virtual int32_t GetGuard() = 0;
  virtual int32_t GetHAlpha() = 0;
  virtual int32_t GetLPInnerFEC() = 0;
  virtual int32_t GetLPInnerFECRate() = 0;
  virtual int32_t GetMode() = 0;
  // A 16-bit boolean: -1 true, 0 false.
  virtual int16_t GetOtherFrequencyInUse() = 0;
  virtual void SetBandwidth(int32_t value) = 0;
  virtual void SetGuard(int32_t value) = 0;
  virtual void SetHAlpha(int32_t value) = 0;
  virtual void SetLPInnerFEC(int32_t value) = 0;
  virtual void SetLPInnerFECRate(int32_t value) = 0;
  virtual void SetMode(int32_t value) = 0;
  virtual void SetOtherFrequencyInUse(int16_t value) = 0;
};

struct ISTVATSCChannel : ISTVChannel {
  using Base = ISTVChannel;
  static constexpr GUID kIID = solvan::com::MakeGuid("{4CD2C134-3351-4369-8136-0C66FDDA2B1B}");
  virtual int32_t GetMajorChannel() = 0;
  virtual int32_t GetMinorChannel() = 0;
  virtual int32_t GetPhysicalChannel() = 0;
  virtual void SetMajorChannel(int32_t value) = 0;
  virtual void SetMinorChannel(int32_t value) = 0;
  virtual void SetPhysicalChannel(int32_t value) = 0;
};

// ---- Texts ----

// The fields of a channel text: one leading ":" is dropped, "::" gives an
// empty field, a trailing ":" a last empty field, "" no field at all.
std::unique_ptr<TNoFailStringList> SplitChannelText(std::string_view text);

// ---- Making channels ----

// The channel a text stands for; any text yields one.
solvan::com::ComPtr<ISTVChannel> ParseChannel(std::string_view text);
// A plain channel "<invalid channel>": the start of every read-back.
solvan::com::ComPtr<ISTVChannel> CreateInvalidChannel();
solvan::com::ComPtr<ISTVAnalogChannel> CreateAnalogChannel(int32_t channel);
solvan::com::ComPtr<ISTVATSCChannel> CreateATSCChannel(int32_t major, int32_t minor, int32_t physical);
solvan::com::ComPtr<ISTVDVBSChannel> CreateDVBSChannel(int32_t onid, int32_t tsid, int32_t sid, int32_t carrier_frequency,
                                                       int32_t signal_polarisation, int32_t symbol_rate,
                                                       int32_t inner_fec, int32_t inner_fec_rate, int32_t modulation,
                                                       int32_t outer_fec, int32_t outer_fec_rate, int32_t azimuth,
                                                       int32_t elevation, int32_t orbital_position,
                                                       int16_t west_position, int32_t high_oscillator,
                                                       int32_t input_range, int32_t lnb_switch,
                                                       int32_t low_oscillator, int32_t spectral_inversion);
solvan::com::ComPtr<ISTVDVBCChannel> CreateDVBCChannel(int32_t onid, int32_t tsid, int32_t sid, int32_t carrier_frequency,
                                                       int32_t symbol_rate, int32_t modulation, int32_t inner_fec,
                                                       int32_t inner_fec_rate, int32_t outer_fec,
                                                       int32_t outer_fec_rate);
solvan::com::ComPtr<ISTVDVBTChannel> CreateDVBTChannel(int32_t onid, int32_t tsid, int32_t sid, int32_t carrier_frequency,
                                                       int32_t bandwidth, int32_t inner_fec, int32_t inner_fec_rate,
                                                       int32_t modulation, int32_t outer_fec, int32_t outer_fec_rate,
                                                       int32_t symbol_rate, int32_t guard, int32_t h_alpha,
                                                       int32_t lp_inner_fec, int32_t lp_inner_fec_rate, int32_t mode,
                                                       int16_t other_frequency_in_use);

// The names the display texts show: "H", "V", ... and "16QAM" ... "MAX";
// any other value as its decimal number.
std::string PolarisationName(int32_t value);
std::string ModulationName(int32_t value);

// ---- Classes ----

namespace solvan::tv::channel_detail {

// Whether `iid` names the interface or one of its bases.
template <class I>
constexpr bool Names(const IID& iid) {
  if (iid == I::kIID) return true;
  if constexpr (requires { typename I::Base; }) return Names<typename I::Base>(iid);
  return false;
}

// The object seen as the interface `iid` names along I's bases; null when none.
template <class I>
void* CastAlong(I* self, const IID& iid) {
  if (iid == I::kIID) return self;
  if constexpr (requires { typename I::Base; }) return CastAlong<typename I::Base>(self, iid);
  return nullptr;
}

// A number field: signed 32-bit decimal; -1 when missing, empty or no number.
int32_t ReadNumber(const TNoFailStringList& fields, int index);
// Sameness by the two text forms, the first text's kind deciding.
bool SameChannelTexts(const std::string& mine, const std::string& other);

}  // namespace solvan::tv::channel_detail

// What every kind shares: identity by interface and its bases (TComObject
// answers only each listed interface's own id), fields, sameness.
template <class I>
class TSTVChannelOf : public solvan::com::TComObject<I> {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = iid == IUnknown::kIID ? static_cast<IUnknown*>(this) : solvan::tv::channel_detail::CastAlong<I>(this, iid);
    if (!*out) return E_NOINTERFACE;
    this->AddRef();
    return S_OK;
  }

  std::unique_ptr<TNoFailStringList> GetFields() override { return SplitChannelText(this->GetText()); }
  bool IsSameChannel(ISTVChannel* other) override {
    return other && solvan::tv::channel_detail::SameChannelTexts(this->GetText(), other->GetText());
  }
  bool Supports(const IID& iid) override { return solvan::tv::channel_detail::Names<I>(iid); }
};

// A plain channel: its text is its text form and its display text.
class TSTVChannel : public TSTVChannelOf<ISTVChannel> {
 public:
  explicit TSTVChannel(std::string_view text) : text_(text) {}
  std::string GetText() override { return text_; }
  std::string GetDisplayText() override { return text_; }

 private:
  std::string text_;
};

class TSTVAnalogChannel : public TSTVChannelOf<ISTVAnalogChannel> {
 public:
  explicit TSTVAnalogChannel(int32_t channel) : channel_(channel) {}
  // The whole text read as a number; -2147483648 when it is none.
  explicit TSTVAnalogChannel(std::string_view text);
  std::string GetText() override;
  std::string GetDisplayText() override { return GetText(); }
  int32_t GetChannel() override { return channel_; }
  void SetChannel(int32_t value) override { channel_ = value; }

 private:
  int32_t channel_;
};

// The ten DVB values; only its three kinds are made, each with its text form.
template <class I>
class TSTVDVBChannel : public TSTVChannelOf<I> {
 public:
  int32_t GetONID() override { return onid_; }
  int32_t GetTSID() override { return tsid_; }
  int32_t GetSID() override { return sid_; }
  int32_t GetCarrierFrequency() override { return carrier_frequency_; }
  int32_t GetInnerFEC() override { return inner_fec_; }
  int32_t GetInnerFECRate() override { return inner_fec_rate_; }
  int32_t GetModulation() override { return modulation_; }
  int32_t GetOuterFEC() override { return outer_fec_; }
  int32_t GetOuterFECRate() override { return outer_fec_rate_; }
  int32_t GetSymbolRate() override { return symbol_rate_; }
  void SetONID(int32_t value) override { onid_ = value; }
  void SetTSID(int32_t value) override { tsid_ = value; }
  void SetSID(int32_t value) override { sid_ = value; }
  void SetCarrierFrequency(int32_t value) override { carrier_frequency_ = value; }
  void SetInnerFEC(int32_t value) override { inner_fec_ = value; }
  void SetInnerFECRate(int32_t value) override { inner_fec_rate_ = value; }
  void SetModulation(int32_t value) override { modulation_ = value; }
  void SetOuterFEC(int32_t value) override { outer_fec_ = value; }
  void SetOuterFECRate(int32_t value) override { outer_fec_rate_ = value; }
  void SetSymbolRate(int32_t value) override { symbol_rate_ = value; }

 protected:
  TSTVDVBChannel() = default;

  int32_t onid_ = -1;
  int32_t tsid_ = -1;
  int32_t sid_ = -1;
  int32_t carrier_frequency_ = -1;
  int32_t inner_fec_ = -1;
  int32_t inner_fec_rate_ = -1;
  int32_t modulation_ = -1;
  int32_t outer_fec_ = -1;
  int32_t outer_fec_rate_ = -1;
  int32_t symbol_rate_ = -1;
};

class TSTVDVBSChannel : public TSTVDVBChannel<ISTVDVBSChannel> {
 public:
  // Every value -1 (not set), WestPosition included.
  TSTVDVBSChannel() = default;
  explicit TSTVDVBSChannel(std::string_view text);
  std::string GetText() override;
  std::string GetDisplayText() override;

  int32_t GetAzimuth() override { return azimuth_; }
  int32_t GetElevation() override { return elevation_; }
  int32_t GetOrbitalPosition() override { return orbital_position_; }
  int32_t GetSignalPolarisation() override { return signal_polarisation_; }
  int16_t GetWestPosition() override { return west_position_; }
  int32_t GetHighOscillator() override { return high_oscillator_; }
  int32_t GetInputRange() override { return input_range_; }
  int32_t GetLNBSwitch() override { return lnb_switch_; }
  int32_t GetLowOscillator() override { return low_oscillator_; }
  int32_t GetSpectralInversion() override { return spectral_inversion_; }
  void SetAzimuth(int32_t value) override { azimuth_ = value; }
  void SetElevation(int32_t value) override { elevation_ = value; }
  void SetOrbitalPosition(int32_t value) override { orbital_position_ = value; }
  void SetSignalPolarisation(int32_t value) override { signal_polarisation_ = value; }
  void SetWestPosition(int16_t value) override { west_position_ = value; }
  void SetHighOscillator(int32_t value) override { high_oscillator_ = value; }
  void SetInputRange(int32_t value) override { input_range_ = value; }
  void SetLNBSwitch(int32_t value) override { lnb_switch_ = value; }
  void SetLowOscillator(int32_t value) override { low_oscillator_ = value; }
  void SetSpectralInversion(int32_t value) override { spectral_inversion_ = value; }

 private:
  int32_t azimuth_ = -1;
  int32_t elevation_ = -1;
  int32_t orbital_position_ = -1;
  int32_t signal_polarisation_ = -1;
  int16_t west_position_ = -1;
  int32_t high_oscillator_ = -1;
  int32_t input_range_ = -1;
  int32_t lnb_switch_ = -1;
  int32_t low_oscillator_ = -1;
  int32_t spectral_inversion_ = -1;
};

class TSTVDVBCChannel : public TSTVDVBChannel<ISTVDVBCChannel> {
 public:
  TSTVDVBCChannel() = default;
  explicit TSTVDVBCChannel(std::string_view text);
  std::string GetText() override;
  std::string GetDisplayText() override;
};

class TSTVDVBTChannel : public TSTVDVBChannel<ISTVDVBTChannel> {
 public:
  // Every value -1 (not set), OtherFrequencyInUse included.
  TSTVDVBTChannel() = default;
  explicit TSTVDVBTChannel(std::string_view text);
  std::string GetText() override;
  std::string GetDisplayText() override;

  int32_t GetBandwidth() override { return bandwidth_; }
  int32_t GetGuard() override { return guard_; }
  int32_t GetHAlpha() override { return h_alpha_; }
  int32_t GetLPInnerFEC() override { return lp_inner_fec_; }
  int32_t GetLPInnerFECRate() override { return lp_inner_fec_rate_; }
  int32_t GetMode() override { return mode_; }
  int16_t GetOtherFrequencyInUse() override { return other_frequency_in_use_; }
  void SetBandwidth(int32_t value) override { bandwidth_ = value; }
  void SetGuard(int32_t value) override { guard_ = value; }
  void SetHAlpha(int32_t value) override { h_alpha_ = value; }
  void SetLPInnerFEC(int32_t value) override { lp_inner_fec_ = value; }
  void SetLPInnerFECRate(int32_t value) override { lp_inner_fec_rate_ = value; }
  void SetMode(int32_t value) override { mode_ = value; }
  void SetOtherFrequencyInUse(int16_t value) override { other_frequency_in_use_ = value; }

 private:
  int32_t bandwidth_ = -1;
  int32_t guard_ = -1;
  int32_t h_alpha_ = -1;
  int32_t lp_inner_fec_ = -1;
  int32_t lp_inner_fec_rate_ = -1;
  int32_t mode_ = -1;
  int16_t other_frequency_in_use_ = -1;
};

class TSTVATSCChannel : public TSTVChannelOf<ISTVATSCChannel> {
 public:
  TSTVATSCChannel(int32_t major, int32_t minor, int32_t physical)
      : major_(major), minor_(minor), physical_(physical) {}
  explicit TSTVATSCChannel(std::string_view text);
  std::string GetText() override;
  std::string GetDisplayText() override;
  int32_t GetMajorChannel() override { return major_; }
  int32_t GetMinorChannel() override { return minor_; }
  int32_t GetPhysicalChannel() override { return physical_; }
  void SetMajorChannel(int32_t value) override { major_ = value; }
  void SetMinorChannel(int32_t value) override { minor_ = value; }
  void SetPhysicalChannel(int32_t value) override { physical_ = value; }

 private:
  int32_t major_;
  int32_t minor_;
  int32_t physical_;
};
