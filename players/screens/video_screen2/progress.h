// What the second video screen's display shows of the video control's
// time and buffering reports.
#pragma once

#include <optional>
#include <string>

#include "platform/oleauto/oleauto.h"

namespace solvan::video_screen2 {

// The bar's percentage from the report's whole seconds: 100 x current /
// duration, an absent duration counting as 1. None when the duration is 0:
// there is no share of nothing, and the bar stays as it is.
std::optional<double> TimePercent(const solvan::oleauto::Variant& current_sec,
                                  const solvan::oleauto::Variant& duration_sec);

// "Buffering 40 %..." for a percent of 40.
std::string BufferingText(const solvan::oleauto::Variant& percent);

}  // namespace solvan::video_screen2
