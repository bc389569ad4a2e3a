/*
 * Turns channel texts into channel objects and back, with fields separated by ":". ParseChannel
 * picks the class by the first field. That class's constructor splits the text again and reads its
 * values by position, and GetText writes them back in the same positions, so the order in each
 * constructor and its GetText must change together. Sameness also works on these texts: it
 * compares only the leading fields of a DVB channel, so the order matters there too. The Create
 * functions skip the text and fill the objects from arguments.
 */
#include "tv/tuner/library/channels/stv_channel.h"

#include <charconv>
#include <initializer_list>
#include <limits>

#include "foundation/text_format.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::text::SameText;
using solvan::tv::channel_detail::ReadNumber;

namespace {

// Kept apart from the -1 that ReadNumber falls back to, because -1 is itself readable as an analog
// number: "-1" gives analog channel -1, not a plain channel.
constexpr int32_t kNotANumber = std::numeric_limits<int32_t>::min();

// A signed 32-bit decimal (optional sign, digits only), else `fallback`.
int32_t ToInt(std::string_view text, int32_t fallback) {
  // std::from_chars takes a leading "-" but no "+", so the plus is removed by hand. The second
  // sign test is then needed, or "+-5" would read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return fallback;
  }
  // Reached with nothing left for an empty text and for a lone "+".
  if (text.empty()) return fallback;
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // Both tests are needed: "12a" converts without error but stops before the end, and "2147483648"
  // uses every digit but is out of range. Either gives the fallback, as does a leading space.
  return ec == std::errc() && ptr == end ? value : fallback;
}

// The low 16 bits of a number field, as the 16-bit booleans keep them.
int16_t ReadShort(const TNoFailStringList& fields, int index) {
  // A missing field reads as -1, whose low 16 bits are 0xFFFF, so it stays -1. Larger numbers
  // wrap: 65535 also becomes -1 and 65536 becomes 0.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(ReadNumber(fields, index)) & 0xFFFFu));
}

// The kind word and the numbers, joined by ":".
std::string Join(std::string_view kind, std::initializer_list<int32_t> values) {
  // The kind takes field 0, so the first value lands in field 1, where the constructors start
  // reading. Join("atsc", {5, 1, 20}) gives "atsc:5:1:20".
  std::string text(kind);
  for (int32_t v : values) {
    text += ':';
    text += std::to_string(v);
  }
  return text;
}

// How many leading fields name a DVB tuning, by the kind word; 0 for the
// kinds compared by their whole text.
int TuningFieldCount(const std::string& kind) {
  // The counts include the kind word itself. For dvbs and dvbc, fields 0 to 6 run from the kind to
  // the SID; dvbt has one value fewer before its ONID, so its SID is field 5. Moving a field in
  // GetText means revisiting these numbers.
  if (SameText(kind, "dvbs") || SameText(kind, "dvbc")) return 7;
  if (SameText(kind, "dvbt")) return 6;
  return 0;
}

// Position is meaning in both tables: value 1 is the first entry, so inserting or reordering names
// changes what existing channels display.
constexpr const char* kPolarisationNames[] = {"H", "V", "L", "R", "MAX"};
constexpr const char* kModulationNames[] = {
    "16QAM",  "32QAM",  "64QAM",  "80QAM",  "96QAM",  "112QAM", "128QAM", "160QAM", "192QAM",
    "224QAM", "256QAM", "320QAM", "384QAM", "448QAM", "512QAM", "640QAM", "768QAM", "896QAM",
    "1024QAM", "QPSK",  "BPSK",   "OQPSK",  "8VSB",   "16VSB",  "AM",     "FM",     "MAX"};

template <size_t N>
std::string NameOf(const char* const (&names)[N], int32_t value) {
  // The lower bound is tested first, so a negative value never reaches the cast to size_t. With
  // the five polarisation names, 2 gives "V", while 0, 6 and the unset -1 come out as digits.
  if (value >= 1 && static_cast<size_t>(value) <= N) return names[value - 1];
  return std::to_string(value);
}

}  // namespace

// ---- Texts ----

std::unique_ptr<TNoFailStringList> SplitChannelText(std::string_view text) {
  auto fields = std::make_unique<TNoFailStringList>();
  // A private copy, since ExtractToken consumes the string it is given; the loop ends once nothing
  // is left of it.
  std::string rest(text);
  std::string field;
  while (!rest.empty()) {
    ExtractToken(rest, ":", field, SkipOneSeparator);
    fields->Add(field);
  }
  return fields;
}

// Reading past the last field yields "", which ToInt turns into -1. A short text such as
// "dvbt:506000" is therefore valid, with each later value unset.
int32_t solvan::tv::channel_detail::ReadNumber(const TNoFailStringList& fields, int index) {
  return ToInt(fields.Get(index), -1);
}

// Two DVB-S channels that differ only in azimuth or LNB settings count as the same, because those
// fields lie beyond the count. Field 0 is compared as well, so different kinds never match on
// equal numbers. For ATSC the whole text counts, physical channel included: "atsc:5:1:20" and
// "atsc:5:1:-1" differ.
bool solvan::tv::channel_detail::SameChannelTexts(const std::string& mine, const std::string& other) {
  const auto a = SplitChannelText(mine);
  const auto b = SplitChannelText(other);
  const int count = TuningFieldCount(a->Get(0));
  if (count == 0) return SameText(mine, other);
  for (int i = 0; i < count; ++i)
    if (!SameText(a->Get(i), b->Get(i))) return false;
  return true;
}

std::string PolarisationName(int32_t value) { return NameOf(kPolarisationNames, value); }
std::string ModulationName(int32_t value) { return NameOf(kModulationNames, value); }

// ---- Kinds ----

TSTVAnalogChannel::TSTVAnalogChannel(std::string_view text) : channel_(ToInt(text, kNotANumber)) {}

// A channel holding kNotANumber writes "-2147483648", which ParseChannel reads back as a plain
// channel with that same text, so the text form stays stable.
std::string TSTVAnalogChannel::GetText() { return std::to_string(channel_); }

// The kind word in field 0 is not checked here; ParseChannel has already chosen by it.
TSTVDVBSChannel::TSTVDVBSChannel(std::string_view text) {
  const auto f = SplitChannelText(text);
  carrier_frequency_ = ReadNumber(*f, 1);
  signal_polarisation_ = ReadNumber(*f, 2);
  symbol_rate_ = ReadNumber(*f, 3);
  onid_ = ReadNumber(*f, 4);
  tsid_ = ReadNumber(*f, 5);
  sid_ = ReadNumber(*f, 6);
  azimuth_ = ReadNumber(*f, 7);
  elevation_ = ReadNumber(*f, 8);
  orbital_position_ = ReadNumber(*f, 9);
  // The one 16-bit value of this kind, hence ReadShort; GetText widens it again with its sign, so
  // -1 is written as "-1".
  west_position_ = ReadShort(*f, 10);
  high_oscillator_ = ReadNumber(*f, 11);
  input_range_ = ReadNumber(*f, 12);
  lnb_switch_ = ReadNumber(*f, 13);
  low_oscillator_ = ReadNumber(*f, 14);
  spectral_inversion_ = ReadNumber(*f, 15);
  inner_fec_ = ReadNumber(*f, 16);
  inner_fec_rate_ = ReadNumber(*f, 17);
  modulation_ = ReadNumber(*f, 18);
  outer_fec_ = ReadNumber(*f, 19);
  outer_fec_rate_ = ReadNumber(*f, 20);
}

// Writes all twenty values, unset ones as -1, so later fields keep their positions.
std::string TSTVDVBSChannel::GetText() {
  return Join("dvbs", {carrier_frequency_, signal_polarisation_, symbol_rate_, onid_, tsid_, sid_, azimuth_,
                       elevation_, orbital_position_, west_position_, high_oscillator_, input_range_, lnb_switch_,
                       low_oscillator_, spectral_inversion_, inner_fec_, inner_fec_rate_, modulation_, outer_fec_,
                       outer_fec_rate_});
}

// The division drops the remainder: carrier 11778500, polarisation 2 and symbol rate 27500 show as
// "11778 (Polarisation: V, 27500 ks/sec)". An unset carrier of -1 shows as 0.
std::string TSTVDVBSChannel::GetDisplayText() {
  return Format("%d (Polarisation: %s, %d ks/sec)",
                {carrier_frequency_ / 1000, PolarisationName(signal_polarisation_), symbol_rate_});
}

// Modulation sits in field 2, where DVB-S has its polarisation, so the two layouts cannot share a
// reader.
TSTVDVBCChannel::TSTVDVBCChannel(std::string_view text) {
  const auto f = SplitChannelText(text);
  carrier_frequency_ = ReadNumber(*f, 1);
  modulation_ = ReadNumber(*f, 2);
  symbol_rate_ = ReadNumber(*f, 3);
  onid_ = ReadNumber(*f, 4);
  tsid_ = ReadNumber(*f, 5);
  sid_ = ReadNumber(*f, 6);
  inner_fec_ = ReadNumber(*f, 7);
  inner_fec_rate_ = ReadNumber(*f, 8);
  outer_fec_ = ReadNumber(*f, 9);
  outer_fec_rate_ = ReadNumber(*f, 10);
}

std::string TSTVDVBCChannel::GetText() {
  return Join("dvbc", {carrier_frequency_, modulation_, symbol_rate_, onid_, tsid_, sid_, inner_fec_, inner_fec_rate_,
                       outer_fec_, outer_fec_rate_});
}

// The carrier is shown undivided, unlike for DVB-S: 346000, 6900 and modulation 3 give "346000 @
// 6900/64QAM".
std::string TSTVDVBCChannel::GetDisplayText() {
  return Format("%d @ %d/%s", {carrier_frequency_, symbol_rate_, ModulationName(modulation_)});
}

// Symbol rate comes last here, in field 17, although the other two DVB kinds have it in field 3.
TSTVDVBTChannel::TSTVDVBTChannel(std::string_view text) {
  const auto f = SplitChannelText(text);
  carrier_frequency_ = ReadNumber(*f, 1);
  bandwidth_ = ReadNumber(*f, 2);
  onid_ = ReadNumber(*f, 3);
  tsid_ = ReadNumber(*f, 4);
  sid_ = ReadNumber(*f, 5);
  guard_ = ReadNumber(*f, 6);
  h_alpha_ = ReadNumber(*f, 7);
  lp_inner_fec_ = ReadNumber(*f, 8);
  lp_inner_fec_rate_ = ReadNumber(*f, 9);
  mode_ = ReadNumber(*f, 10);
  other_frequency_in_use_ = ReadShort(*f, 11);
  inner_fec_ = ReadNumber(*f, 12);
  inner_fec_rate_ = ReadNumber(*f, 13);
  modulation_ = ReadNumber(*f, 14);
  outer_fec_ = ReadNumber(*f, 15);
  outer_fec_rate_ = ReadNumber(*f, 16);
  symbol_rate_ = ReadNumber(*f, 17);
}

std::string TSTVDVBTChannel::GetText() {
  return Join("dvbt", {carrier_frequency_, bandwidth_, onid_, tsid_, sid_, guard_, h_alpha_, lp_inner_fec_,
                       lp_inner_fec_rate_, mode_, other_frequency_in_use_, inner_fec_, inner_fec_rate_, modulation_,
                       outer_fec_, outer_fec_rate_, symbol_rate_});
}

std::string TSTVDVBTChannel::GetDisplayText() { return Format("%d", {carrier_frequency_}); }

TSTVATSCChannel::TSTVATSCChannel(std::string_view text) {
  const auto f = SplitChannelText(text);
  major_ = ReadNumber(*f, 1);
  minor_ = ReadNumber(*f, 2);
  physical_ = ReadNumber(*f, 3);
}

std::string TSTVATSCChannel::GetText() { return Join("atsc", {major_, minor_, physical_}); }

std::string TSTVATSCChannel::GetDisplayText() {
  // Without both halves of the virtual number only the physical channel is shown: "atsc:5:-1:20"
  // displays "20", while "atsc:5:1:20" displays "5-1 (20)".
  if (major_ == -1 || minor_ == -1) return Format("%d", {physical_});
  return Format("%d-%d (%d)", {major_, minor_, physical_});
}

// ---- Making channels ----

ComPtr<ISTVChannel> ParseChannel(std::string_view text) {
  // An empty text has no fields, so the kind is "" and the result is a plain channel with empty
  // text. One leading ":" does not disturb the choice, as the constructors split the text the same
  // way.
  const std::string kind = SplitChannelText(text)->Get(0);
  if (SameText(kind, "atsc")) return MakeCom<TSTVATSCChannel>(text);
  if (SameText(kind, "dvbt")) return MakeCom<TSTVDVBTChannel>(text);
  if (SameText(kind, "dvbs")) return MakeCom<TSTVDVBSChannel>(text);
  if (SameText(kind, "dvbc")) return MakeCom<TSTVDVBCChannel>(text);
  // The failure value itself counts as no number, as the kind test reads it.
  if (ToInt(kind, kNotANumber) == kNotANumber) return MakeCom<TSTVChannel>(text);
  // The test above looks at the first field, but this constructor reads the whole text, so "7"
  // gives channel 7 and "7:1" an analog channel holding kNotANumber.
  return MakeCom<TSTVAnalogChannel>(text);
}

// The text is neither a kind word nor a number, so parsing it gives a plain channel with the same
// text again.
ComPtr<ISTVChannel> CreateInvalidChannel() { return MakeCom<TSTVChannel>("<invalid channel>"); }

ComPtr<ISTVAnalogChannel> CreateAnalogChannel(int32_t channel) { return MakeCom<TSTVAnalogChannel>(channel); }

ComPtr<ISTVATSCChannel> CreateATSCChannel(int32_t major, int32_t minor, int32_t physical) {
  return MakeCom<TSTVATSCChannel>(major, minor, physical);
}

// The arguments do not follow the text order: the identifiers come first, and the FEC and
// modulation values precede the azimuth. Nearly all are int32_t, so a swapped pair compiles
// unnoticed; the named setters keep each value tied to its field.
ComPtr<ISTVDVBSChannel> CreateDVBSChannel(int32_t onid, int32_t tsid, int32_t sid, int32_t carrier_frequency,
                                          int32_t signal_polarisation, int32_t symbol_rate, int32_t inner_fec,
                                          int32_t inner_fec_rate, int32_t modulation, int32_t outer_fec,
                                          int32_t outer_fec_rate, int32_t azimuth, int32_t elevation,
                                          int32_t orbital_position, int16_t west_position, int32_t high_oscillator,
                                          int32_t input_range, int32_t lnb_switch, int32_t low_oscillator,
                                          int32_t spectral_inversion) {
  auto c = MakeCom<TSTVDVBSChannel>();
  c->SetONID(onid);
  c->SetTSID(tsid);
  c->SetSID(sid);
  c->SetCarrierFrequency(carrier_frequency);
  c->SetSignalPolarisation(signal_polarisation);
  c->SetSymbolRate(symbol_rate);
  c->SetInnerFEC(inner_fec);
  c->SetInnerFECRate(inner_fec_rate);
  c->SetModulation(modulation);
  c->SetOuterFEC(outer_fec);
  c->SetOuterFECRate(outer_fec_rate);
  c->SetAzimuth(azimuth);
  c->SetElevation(elevation);
  c->SetOrbitalPosition(orbital_position);
  c->SetWestPosition(west_position);
  c->SetHighOscillator(high_oscillator);
  c->SetInputRange(input_range);
  c->SetLNBSwitch(lnb_switch);
  c->SetLowOscillator(low_oscillator);
  c->SetSpectralInversion(spectral_inversion);
  return c;
}

// Symbol rate precedes modulation here, the reverse of the "dvbc" text.
ComPtr<ISTVDVBCChannel> CreateDVBCChannel(int32_t onid, int32_t tsid, int32_t sid, int32_t carrier_frequency,
                                          int32_t symbol_rate, int32_t modulation, int32_t inner_fec,
                                          int32_t inner_fec_rate, int32_t outer_fec, int32_t outer_fec_rate) {
  auto c = MakeCom<TSTVDVBCChannel>();
  c->SetONID(onid);
  c->SetTSID(tsid);
  c->SetSID(sid);
  c->SetCarrierFrequency(carrier_frequency);
  c->SetSymbolRate(symbol_rate);
  c->SetModulation(modulation);
  c->SetInnerFEC(inner_fec);
  c->SetInnerFECRate(inner_fec_rate);
  c->SetOuterFEC(outer_fec);
  c->SetOuterFECRate(outer_fec_rate);
  return c;
}

// Values are stored as given, without range checks; passing -1 leaves a value unset, just as a
// missing field does when parsed.
ComPtr<ISTVDVBTChannel> CreateDVBTChannel(int32_t onid, int32_t tsid, int32_t sid, int32_t carrier_frequency,
                                          int32_t bandwidth, int32_t inner_fec, int32_t inner_fec_rate,
                                          int32_t modulation, int32_t outer_fec, int32_t outer_fec_rate,
                                          int32_t symbol_rate, int32_t guard, int32_t h_alpha, int32_t lp_inner_fec,
                                          int32_t lp_inner_fec_rate, int32_t mode, int16_t other_frequency_in_use) {
  auto c = MakeCom<TSTVDVBTChannel>();
  c->SetONID(onid);
  c->SetTSID(tsid);
  c->SetSID(sid);
  c->SetCarrierFrequency(carrier_frequency);
  c->SetBandwidth(bandwidth);
  c->SetInnerFEC(inner_fec);
  c->SetInnerFECRate(inner_fec_rate);
  c->SetModulation(modulation);
  c->SetOuterFEC(outer_fec);
  c->SetOuterFECRate(outer_fec_rate);
  c->SetSymbolRate(symbol_rate);
  c->SetGuard(guard);
  c->SetHAlpha(h_alpha);
  c->SetLPInnerFEC(lp_inner_fec);
  c->SetLPInnerFECRate(lp_inner_fec_rate);
  c->SetMode(mode);
  c->SetOtherFrequencyInUse(other_frequency_in_use);
  return c;
}
