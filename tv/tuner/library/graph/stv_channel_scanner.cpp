/*
 * Runs a scan through the kind's own steps and keeps copies of the tuned records; Reset comes
 * first, then Step until it answers false.
 */
#include "tv/tuner/library/graph/stv_channel_scanner.h"

#include <stdexcept>

namespace solvan::tv::graph {

TSTVChannelScanner::TSTVChannelScanner() : found_(128) {}

void TSTVChannelScanner::Reset(TSTVChannelInfo& info) {
  count_ = 0;
  ScanFirst(info);
}

bool TSTVChannelScanner::Step(TSTVChannelInfo& info) {
  const bool more = ScanNext(info);
  if (more && info.TuneSucceeded && !info.TuneFailed) {
    // The vector's size is room, not the count: the 129th found record grows it from 128 to 256.
    if (static_cast<size_t>(count_) == found_.size()) found_.resize(found_.size() * 2);
    found_[count_++] = info;
  }
  return more;
}

TSTVChannelInfo TSTVChannelScanner::GetFound(int32_t index) const {
  if (index < 0 || index >= count_)
    throw std::out_of_range("Index " + std::to_string(index) + " out of bounds " + std::to_string(count_));
  return found_[index];
}

}  // namespace solvan::tv::graph
