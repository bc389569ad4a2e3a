/*
 * Turns the loosely typed values of time and buffering reports into a number and a text, keeping
 * no state between calls.
 */
#include "players/screens/video_screen2/progress.h"

#include "foundation/variant_utils.h"

namespace solvan::video_screen2 {

std::optional<double> TimePercent(const solvan::oleauto::Variant& current_sec,
                                  const solvan::oleauto::Variant& duration_sec) {
  const bool absent = duration_sec.vt() == VT_EMPTY || duration_sec.vt() == VT_NULL;
  const int32_t duration = absent ? 1 : VarToIntDef(duration_sec, 1);
  if (duration == 0) return std::nullopt;
  // The 100.0 keeps the division out of whole numbers; the result is not held to 0..100, so 30
  // with no duration gives 3000.
  return 100.0 * VarToIntDef(current_sec, 0) / duration;
}

std::string BufferingText(const solvan::oleauto::Variant& percent) {
  return "Buffering " + VarToStrDef(percent, "") + " %...";
}

}  // namespace solvan::video_screen2
