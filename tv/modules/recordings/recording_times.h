// The times of the scheduled recordings module as instants: the TV files
// hold local readings, and around a clock change the readings' difference is
// not the time that passes between them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/oleauto/oleauto.h"
#include "tv/engine/common/tv_utility.h"

namespace solvan::tv::recordings {

// Seconds from start to end, both local readings.
inline int64_t DurationSeconds(DATE start, DATE end) {
  using solvan::tv::TReadingEdge;
  return solvan::tv::LocalReadingToUnix(end, TReadingEdge::Closing) -
         solvan::tv::LocalReadingToUnix(start, TReadingEdge::Opening);
}

// The position of the start nearest to now in real time; the first of equal
// ones; -1 for none.
inline int32_t ClosestToNow(const std::vector<DATE>& starts, DATE now) {
  using solvan::tv::TReadingEdge;
  const int64_t at = solvan::tv::LocalReadingToUnix(now, TReadingEdge::Opening);
  int32_t best = -1;
  int64_t best_distance = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    const int64_t distance = std::llabs(solvan::tv::LocalReadingToUnix(starts[i], TReadingEdge::Opening) - at);
    if (best < 0 || distance < best_distance) {
      best = static_cast<int32_t>(i);
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace solvan::tv::recordings
