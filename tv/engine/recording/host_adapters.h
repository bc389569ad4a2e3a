// The usage-event call between the TV engine and the host; the logger into
// the host's log lives in tv/runtime, shared with the tuner service.
#pragma once

#include <string>
#include <vector>

#include "interfaces/host.h"
#include "tv/runtime/sl_logger.h"

// One usage-log entry: the event with the name/value pairs of the texts
// (name, value, name, value, ...), through the object's
// ISolvanInstrumentation. Nothing is recorded for an empty event name, an
// object without that interface or an odd number of texts; every failure is
// swallowed, so reporting never disturbs the caller.
void RecordUsageEvent(IUnknown* object, const std::string& event_name, const std::vector<std::string>& names_and_values);
