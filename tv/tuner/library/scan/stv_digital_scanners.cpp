#include "tv/tuner/library/scan/stv_digital_scanners.h"

#include <chrono>
#include <iterator>
#include <limits>
#include <string_view>
#include <thread>

#include "foundation/install_folders.h"
#include "foundation/text_format.h"
#include "foundation/variant_utils.h"
#include "tv/tuner/library/frequencies/frequency_lists.h"
#include "tv/tuner/library/graph/stv_bda_graph.h"

namespace solvan::tv::graph {

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

namespace {

constexpr int32_t kPatTimeout = 1000;
constexpr int32_t kSdtTimeout = 4000;
constexpr int32_t kTvctTimeout = 1000;
constexpr int kTvctAttempts = 5;
constexpr auto kTvctPause = std::chrono::milliseconds(500);

// Polarisations and modulations by their entry texts, in the order of their
// numbers.
constexpr std::string_view kPolarisations[] = {"NS", "H", "V", "L", "R", "M"};
constexpr std::string_view kModulations[] = {
    "q00",  "q16",  "q32",  "q64",  "q80",  "q96",  "q112", "q128", "q160",  "q192",
    "q224", "q256", "q320", "q384", "q448", "q512", "q640", "q768", "q896",  "q1024",
    "qpsk", "bpsk", "oqpsk", "8vsb", "16vsb", "amplitude", "frequency", "max"};

template <size_t N>
int32_t IndexOf(const std::string_view (&names)[N], const std::string& text) {
  for (size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<int32_t>(i);
  return -1;
}

Variant ValueOf(ISolvanItem& item, const std::string& name) {
  Variant value;
  if (FAILED(item.GetValueDef(name, Variant(), &value))) return Variant();
  return value;
}

// Both scanners need the provider and the sections and tables filter.
ComPtr<ISTVSectionFilter> RequireScanFilters(TSTVBDASinkGraph& graph) {
  RaiseErrorIfText(!graph.FindFilterRecordByCategory(kCatBdaProvider), "Graph does not have a BDA provider filter");
  ComPtr<ISTVSectionFilter> tables = graph.FindFilterRecordById("BDA-MST") ? graph.SectionFilter() : nullptr;
  RaiseErrorIfText(!tables, "Graph does not have MPEG2 Sections and Tables filter");
  return tables;
}

bool GotPat(ISTVSectionFilter* tables) {
  return !GetMpeg2Table(tables, kPatPid, kPatTableId, kPatTimeout).Sections.empty();
}

}  // namespace

TScanSettings TScanSettings::Read(TSTVGraph& graph, const TScanSettings& defaults) {
  ComPtr<ISolvanItem> scan = graph.ReadElementAttributes("scan");
  TScanSettings settings;
  settings.MinQuality = VarToIntDef(ValueOf(*scan, "min-quality"), defaults.MinQuality);
  settings.MinPresent = VarToIntDef(ValueOf(*scan, "min-present"), defaults.MinPresent);
  settings.MinLocked = VarToIntDef(ValueOf(*scan, "min-locked"), defaults.MinLocked);
  return settings;
}

void TScanSettings::Trace() const {
  DebugTraceFmt("min quality = %2d", {MinQuality});
  DebugTraceFmt("min present = %2d", {MinPresent});
  DebugTraceFmt("min locked  = %2d", {MinLocked});
}

TFrequencyEntry ReadFrequencyEntry(ISolvanItem& entry) {
  TFrequencyEntry values;
  values.Polarisation = IndexOf(kPolarisations, VarToStrDef(ValueOf(entry, "p"), ""));
  // A sum past the 32-bit range names no frequency.
  const int64_t frequency =
      int64_t{VarToIntDef(ValueOf(entry, "cf"), -1)} + int64_t{VarToIntDef(ValueOf(entry, "o"), 0)};
  const bool fits = frequency >= std::numeric_limits<int32_t>::min() && frequency <= std::numeric_limits<int32_t>::max();
  values.Frequency = fits ? static_cast<int32_t>(frequency) : -1;
  values.Modulation = IndexOf(kModulations, VarToStrDef(ValueOf(entry, "m"), ""));
  values.Bandwidth = VarToIntDef(ValueOf(entry, "bw"), 8);
  values.SymbolRate = VarToIntDef(ValueOf(entry, "r"), -1);
  return values;
}

// ---- DVB ----

TSTVDVBChannelScanner::TSTVDVBChannelScanner(TSTVBDASinkGraph& graph)
    : graph_(graph), tables_(RequireScanFilters(graph)) {
  settings_ = TScanSettings::Read(graph, {24, 75, std::numeric_limits<int32_t>::min()});
}

ComPtr<ISTVChannel> TSTVDVBChannelScanner::ChannelOf(int32_t onid, int32_t tsid, int32_t sid,
                                                     const TFrequencyEntry& e) const {
  switch (graph_.NetworkType()) {
    case TNetworkType::DVBS:
      return CreateDVBSChannel(onid, tsid, sid, e.Frequency, e.Polarisation, e.SymbolRate, -1, -1, -1, -1, -1, -1, -1,
                               -1, 0, -1, -1, -1, -1, -1);
    case TNetworkType::DVBC:
      return CreateDVBCChannel(onid, tsid, sid, e.Frequency, e.SymbolRate, e.Modulation, -1, -1, -1, -1);
    default:
      return CreateDVBTChannel(onid, tsid, sid, e.Frequency, e.Bandwidth, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                               0);
  }
}

ComPtr<ISTVChannel> TSTVDVBChannelScanner::ReadBack() const {
  ComPtr<ISTVChannel> channel = graph_.GetChannel();
  bool kind = false;
  switch (graph_.NetworkType()) {
    case TNetworkType::DVBS:
      kind = channel && channel->Supports(ISTVDVBSChannel::kIID);
      break;
    case TNetworkType::DVBC:
      kind = channel && channel->Supports(ISTVDVBCChannel::kIID);
      break;
    default:
      kind = channel && channel->Supports(ISTVDVBTChannel::kIID);
      break;
  }
  RaiseErrorIfText(!kind, "The tuned channel is not of the graph's network : " +
                              (channel ? channel->GetText() : std::string()));
  return channel;
}

std::string TSTVDVBChannelScanner::Mask() const {
  switch (graph_.NetworkType()) {
    case TNetworkType::DVBS:
      return "*.dvbs";
    case TNetworkType::DVBC:
      return "*.dvbc";
    default:
      return "*.dvbt";
  }
}

int32_t TSTVDVBChannelScanner::StepCount() {
  int32_t count = 0;
  if (entries_) entries_->get_Count(&count);
  return count;
}

std::unique_ptr<std::vector<std::string>> TSTVDVBChannelScanner::GetSourceNames() {
  std::unique_ptr<TStringList> names = GetFrequencySourceNames(solvan::tv::FrequencyListFolder(), Mask());
  RaiseErrorIfText(names->IsEmpty(), "The frequency list is empty");
  return std::make_unique<std::vector<std::string>>(names->Strings());
}

void TSTVDVBChannelScanner::SelectSource(const std::string& name) {
  bool found = false;
  ComPtr<ISolvanItemList> entries = LoadFrequencies(solvan::tv::FrequencyListFolder(), Mask(), name, &found);
  RaiseErrorIfText(!found, Format("Cannot find %s", {name}));
  entries_ = entries;
}

void TSTVDVBChannelScanner::ScanFirst(TSTVChannelInfo& info) {
  info = TSTVChannelInfo{};
  info.Channel = ChannelOf(-1, -1, -1, TFrequencyEntry{});
  pending_.clear();
  next_ = 0;
  entry_ = -1;
  settings_.Trace();
}

bool TSTVDVBChannelScanner::ScanNext(TSTVChannelInfo& info) {
  if (next_ < pending_.size()) {
    info = pending_[next_++];
    return true;
  }
  pending_.clear();
  next_ = 0;
  // Past the end the scan stays over, however often it is asked.
  if (entry_ < StepCount()) ++entry_;
  if (entry_ >= StepCount()) return false;

  ComPtr<ISolvanItem> entry;
  if (FAILED(entries_->get_Items(entry_, entry.put())) || !entry) return false;
  tuned_ = ReadFrequencyEntry(*entry);
  const ComPtr<ISTVChannel> multiplex = ChannelOf(-1, -1, -1, tuned_);
  try {
    graph_.SetChannel(multiplex.get());
  } catch (const std::exception&) {
    return false;
  }
  DebugTrace(" ");
  DebugTraceFmt("NEW CHANNEL %s", {multiplex->GetText()});

  info.Channel = ReadBack();
  info.TuneSucceeded = info.SignalPresent = info.TuneFailed = 0;
  info.Name.clear();
  info.Caption.clear();
  info.Progress = entry_;
  DebugTraceFmt("CHANNEL %s", {info.Channel->GetText()});

  DebugTraceFmt("Getting PAT with timeout %d ms", {kPatTimeout});
  if (!GotPat(tables_.get())) {
    DebugTrace("Failed to get PAT");
    return true;
  }
  DebugTrace("Got PAT");
  info.Channel = ReadBack();
  DebugTraceFmt("Getting SDT with timeout %d ms", {kSdtTimeout});
  TDVBSDTChannels services;
  if (!GetDVBSDT(tables_.get(), kSdtTimeout, services)) {
    DebugTrace("Failed to get SDT");
    return true;
  }
  DebugTraceFmt("Got SDT with %d channels", {static_cast<int32_t>(services.size())});
  pending_.clear();
  ++info.Number;
  for (const TDVBSDTChannel& service : services) {
    DebugTraceFmt(
        "SDT CHANNEL : CAFREE = %d : ONID = %d : TSID = %d : SID = %d : NAME \"%s\" : PROVIDER \"%s\"",
        {int32_t{service.FreeCAMode}, int32_t{service.ONID}, int32_t{service.TSID}, int32_t{service.SID},
         service.ServiceName, service.ProviderName});
    if (service.FreeCAMode) continue;
    TSTVChannelInfo found;
    found.Number = info.Number + static_cast<int32_t>(pending_.size()) + 1;
    found.Progress = entry_;
    found.Channel = ChannelOf(service.ONID, service.TSID, service.SID, tuned_);
    found.TuneSucceeded = 1;
    found.Name = service.ServiceName;
    found.Caption = Format("%s (%s)", {service.ServiceName, service.ProviderName});
    pending_.push_back(std::move(found));
  }
  return true;
}

// ---- ATSC ----

TSTVATSCChannelScanner::TSTVATSCChannelScanner(TSTVBDASinkGraph& graph)
    : graph_(graph), tables_(RequireScanFilters(graph)) {
  RaiseErrorIfText(!graph.Frontend(), "Failed to get IScanningTuner interface from BDA provider filter");
  const TTuningSpace* space = graph.TuningSpace();
  RaiseErrorIfText(!space || space->Kind != TTuningSpaceKind::ATSC,
                   "Failed to get ATSC tuning space interface from tuning space");
  lowest_ = space->MinPhysicalChannel;
  highest_ = space->MaxPhysicalChannel;
  settings_ = TScanSettings::Read(graph, {20, 75, 75});
}

ComPtr<ISTVATSCChannel> TSTVATSCChannelScanner::ReadBack() const {
  ComPtr<ISTVChannel> channel = graph_.GetChannel();
  ComPtr<ISTVATSCChannel> atsc = channel ? channel.As<ISTVATSCChannel>() : nullptr;
  RaiseErrorIfText(!atsc, "The tuned channel is no ATSC channel : " + (channel ? channel->GetText() : std::string()));
  return atsc;
}

void TSTVATSCChannelScanner::ScanFirst(TSTVChannelInfo& info) {
  info = TSTVChannelInfo{};
  info.Channel = CreateATSCChannel(-1, -1, -1);
  pending_.clear();
  next_ = 0;
  last_tsid_ = 0;
  settings_.Trace();
}

bool TSTVATSCChannelScanner::ScanNext(TSTVChannelInfo& info) {
  if (next_ < pending_.size()) {
    info = pending_[next_++];
    return true;
  }
  pending_.clear();
  next_ = 0;
  try {
    int32_t physical = lowest_;
    if (info.Number == -1) {
      info.Number = 0;
    } else {
      const int32_t tuned = ReadBack()->GetPhysicalChannel();
      if (tuned >= highest_) return false;
      physical = tuned + 1;
    }
    graph_.SetChannel(CreateATSCChannel(-1, -1, physical).get());
  } catch (const std::exception&) {
    return false;
  }

  ComPtr<ISTVATSCChannel> tuned = ReadBack();
  const int32_t physical = tuned->GetPhysicalChannel();
  info.Channel = tuned;
  info.TuneSucceeded = info.SignalPresent = info.TuneFailed = 0;
  info.Name.clear();
  info.Caption.clear();
  info.Progress = physical - lowest_;
  DebugTrace(" ");
  DebugTraceFmt("CHANNEL %d", {physical});
  DebugTrace("Trying to get PAT");
  if (!GotPat(tables_.get())) {
    DebugTrace("Failed to get PAT");
    return true;
  }
  DebugTrace("Got PAT");

  // A multiplex still in the tuner's buffers repeats the last channel's table.
  TATSCTVCTTable table;
  bool got = false;
  for (int attempt = 0; attempt < kTvctAttempts && !got; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kTvctPause);
    info.Channel = ReadBack();
    DebugTraceFmt("Graph has channel %s", {info.Channel->GetText()});
    table = TATSCTVCTTable{};
    if (!GetATSCTVCT(tables_.get(), kTvctTimeout, table)) continue;
    got = table.TSID != last_tsid_;
    if (!got) DebugTrace("TSID is the same as the last one");
  }
  if (!got) return true;

  last_tsid_ = table.TSID;
  DebugTraceFmt("Got TVCT with %d channels", {table.Count});
  for (const TATSCTVCTChannel& channel : table.Channels) {
    if (channel.Hidden || (channel.ServiceType != 1 && channel.ServiceType != 2)) continue;
    TSTVChannelInfo found;
    found.Number = info.Number + static_cast<int32_t>(pending_.size()) + 1;
    found.Progress = info.Progress;
    found.Channel = CreateATSCChannel(channel.Major, channel.Minor, physical);
    found.TuneSucceeded = 1;
    found.Name = channel.ShortName;
    found.Caption = Format("%d.%d %s", {int32_t{channel.Major}, int32_t{channel.Minor}, channel.ShortName});
    pending_.push_back(std::move(found));
  }
  return true;
}

}  // namespace solvan::tv::graph
