// One usage-log entry from a TV deliverable: the TV engine's recordings and
// the TV player's watched channels go through the same routine.
//
// Threading: the caller's; the object is called on that thread.
#pragma once

#include <string>
#include <vector>

#include "interfaces/host.h"

// The event with the name/value pairs of the texts (name, value, name,
// value, ...), through the object's ISolvanInstrumentation. Nothing is
// recorded for an empty event name, an object without that interface or an
// odd number of texts; every failure is swallowed, so reporting never
// disturbs the caller.
void RecordUsageEvent(IUnknown* object, const std::string& event_name, const std::vector<std::string>& names_and_values);
