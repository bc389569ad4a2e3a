// The channel scanner base: a scan goes one step per call, each step filling
// the caller's record, and every record that comes back tuned (TuneSucceeded
// set, TuneFailed clear) is kept as found. A scanner kind provides the steps;
// the setup wizards call the same operations BeginScan, ScanStep, EndScan,
// GetFrequencyLists and SelectFrequencyList.
//
// Threading: the caller's thread, one step at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tv/tuner/library/channels/stv_channel.h"

namespace solvan::tv::graph {

struct TSTVChannelInfo {
  int32_t Number = -1;
  int32_t Progress = 0;
  solvan::com::ComPtr<ISTVChannel> Channel;
  uint8_t TuneSucceeded = 0;
  uint8_t SignalPresent = 0;
  uint8_t TuneFailed = 0;
  std::string Name;
  std::string Caption;
};

class TSTVChannelScanner {
 public:
  TSTVChannelScanner();
  virtual ~TSTVChannelScanner() = default;
  TSTVChannelScanner(const TSTVChannelScanner&) = delete;
  TSTVChannelScanner& operator=(const TSTVChannelScanner&) = delete;

  // Fills the record for one step; false when the scan is over.
  virtual bool ScanNext(TSTVChannelInfo& info) = 0;
  // Prepares the record for a new scan.
  virtual void ScanFirst(TSTVChannelInfo& info) = 0;
  virtual int32_t StepCount() = 0;
  // Whether to store what the scan tuned; answers success.
  virtual bool FinishScan(bool store) = 0;
  // The sources to scan; none (null) unless the kind has some.
  virtual std::unique_ptr<std::vector<std::string>> GetSourceNames() { return nullptr; }
  virtual void SelectSource(const std::string& /*name*/) {}

  // Forgets the found records and prepares the record.
  void Reset(TSTVChannelInfo& info);
  // One step; a tuned record is kept as found. Answers what the step answered.
  bool Step(TSTVChannelInfo& info);
  int32_t FoundCount() const { return count_; }
  // Throws "Index %d out of bounds %d" outside 0 to FoundCount() - 1.
  TSTVChannelInfo GetFound(int32_t index) const;
  // The found list's room: 128 at first, doubled whenever full.
  size_t Capacity() const { return found_.size(); }

  void BeginScan(TSTVChannelInfo& info) { Reset(info); }
  bool ScanStep(TSTVChannelInfo& info) { return Step(info); }
  bool EndScan(bool store) { return FinishScan(store); }
  std::unique_ptr<std::vector<std::string>> GetFrequencyLists() { return GetSourceNames(); }
  void SelectFrequencyList(const std::string& name) { SelectSource(name); }

 private:
  std::vector<TSTVChannelInfo> found_;
  int32_t count_ = 0;
};

}  // namespace solvan::tv::graph
