// The channel scanners of the digital graph. The DVB scanner tunes the
// entries of a frequency list (DVB-T, DVB-S, DVB-C: the network's own files,
// frequencies/frequency_lists.h) and reports the free services of each
// multiplex's service description table; the ATSC scanner steps through the
// physical channels of its tuning space and reports the visible television
// channels of each virtual channel table. A step hands out one record: first
// the multiplex or physical channel as tuned (no flag set), then its services
// one per step (TuneSucceeded set), which the scanner base keeps as found.
//
// Tuning does not wait for a lock: a frequency without a signal comes back
// without tables and the scan goes on; a tuning that fails ends the scan.
//
// Threading: the caller's thread, one step at a time. A DVB step blocks for
// up to 5 s on top of the tuning (PAT 1 s, SDT 4 s), an ATSC step for up to
// 8 s (PAT 1 s, five TVCT reads of 1 s with 500 ms between).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_base.h"
#include "tv/tuner/library/graph/stv_channel_scanner.h"
#include "tv/tuner/library/tables/mpeg2_tables.h"

namespace solvan::tv::graph {

class TSTVBDASinkGraph;
class TSTVGraph;

// The attributes of the graph file's first "scan" element; written as trace
// lines at the start of every scan, with no other effect.
struct TScanSettings {
  int32_t MinQuality = 0;
  int32_t MinPresent = 0;
  int32_t MinLocked = 0;

  // Each value from its attribute; a missing or malformed one keeps the default.
  static TScanSettings Read(TSTVGraph& graph, const TScanSettings& defaults);
  void Trace() const;
};

// The values of one frequency entry (-1: not set), as the multiplex is tuned.
struct TFrequencyEntry {
  int32_t Polarisation = -1;
  int32_t Frequency = -1;  // kHz, the centre plus the offset
  int32_t Modulation = -1;
  int32_t Bandwidth = 8;  // MHz, DVB-T
  int32_t SymbolRate = -1;  // ksymbols/s, DVB-S and DVB-C
};
// "p", "cf" + "o", "m", "bw" and "r" of the entry; texts match exactly.
TFrequencyEntry ReadFrequencyEntry(ISolvanItem& entry);

class TSTVDVBChannelScanner : public TSTVChannelScanner {
 public:
  // Throws "Graph does not have a BDA provider filter" and "Graph does not
  // have MPEG2 Sections and Tables filter".
  explicit TSTVDVBChannelScanner(TSTVBDASinkGraph& graph);

  bool ScanNext(TSTVChannelInfo& info) override;
  void ScanFirst(TSTVChannelInfo& info) override;
  // The entries of the selected source; 0 before one is selected.
  int32_t StepCount() override;
  bool FinishScan(bool) override { return true; }
  // The sources of the network's frequency lists; throws "The frequency
  // list is empty" when there is none.
  std::unique_ptr<std::vector<std::string>> GetSourceNames() override;
  // Throws "Cannot find %s" when no file holds the source; a source without
  // entries leaves nothing to scan.
  void SelectSource(const std::string& name) override;
  const TScanSettings& Settings() const { return settings_; }

 private:
  // A channel of the network's kind with the ids and the entry's values.
  solvan::com::ComPtr<ISTVChannel> ChannelOf(int32_t onid, int32_t tsid, int32_t sid,
                                             const TFrequencyEntry& entry) const;
  // The tuned channel; throws when it is not of the network's kind.
  solvan::com::ComPtr<ISTVChannel> ReadBack() const;
  std::string Mask() const;

  TSTVBDASinkGraph& graph_;
  solvan::com::ComPtr<ISTVSectionFilter> tables_;
  solvan::com::ComPtr<ISolvanItemList> entries_;
  int32_t entry_ = -1;
  TFrequencyEntry tuned_;
  std::vector<TSTVChannelInfo> pending_;
  size_t next_ = 0;
  TScanSettings settings_;
};

class TSTVATSCChannelScanner : public TSTVChannelScanner {
 public:
  // Throws the DVB scanner's two texts, "Failed to get IScanningTuner
  // interface from BDA provider filter" and "Failed to get ATSC tuning space
  // interface from tuning space".
  explicit TSTVATSCChannelScanner(TSTVBDASinkGraph& graph);

  bool ScanNext(TSTVChannelInfo& info) override;
  void ScanFirst(TSTVChannelInfo& info) override;
  int32_t StepCount() override { return highest_ - lowest_ + 1; }
  bool FinishScan(bool) override { return true; }
  const TScanSettings& Settings() const { return settings_; }

 private:
  // The tuned channel; throws when it is no ATSC channel.
  solvan::com::ComPtr<ISTVATSCChannel> ReadBack() const;

  TSTVBDASinkGraph& graph_;
  solvan::com::ComPtr<ISTVSectionFilter> tables_;
  int32_t lowest_ = 2;
  int32_t highest_ = 158;
  std::vector<TSTVChannelInfo> pending_;
  size_t next_ = 0;
  uint16_t last_tsid_ = 0;
  TScanSettings settings_;
};

}  // namespace solvan::tv::graph
