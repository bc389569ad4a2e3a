// The guide's time arithmetic: DATE values compared in the packed form the
// listings store them in (two-second steps).
#pragma once

#include <cmath>
#include <cstdint>

#include "foundation/path_utils.h"
#include "platform/oleauto/oleauto.h"

namespace epg_times {

inline constexpr double kMinute = 1.0 / 1440;

inline bool Before(DATE a, DATE b) { return PackedTimeDiff(a, b) < 0; }
inline bool Same(DATE a, DATE b) { return PackedTimeDiff(a, b) == 0; }
inline DATE Later(DATE a, DATE b) { return Before(a, b) ? b : a; }
inline DATE Earlier(DATE a, DATE b) { return Before(b, a) ? b : a; }

// Rounded to whole seconds, so that window edges compare equal to the
// listings' times in packed form.
inline DATE AddMinutes(DATE time, double minutes) { return std::round((time + minutes * kMinute) * 86400.0) / 86400.0; }

// The whole minutes from a to b (negative when b is earlier), from whole seconds.
inline int64_t WholeMinutes(DATE a, DATE b) { return std::llround((b - a) * 86400.0) / 60; }

}  // namespace epg_times
