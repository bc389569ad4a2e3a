// Two small adapters between the TV engine and the host: a logger whose
// lines go to a log object of the host, and the usage-event call.
#pragma once

#include <string>
#include <vector>

#include "foundation/loggers.h"
#include "interfaces/host.h"

// A logger that hands each line, without any prefix of its own, to the
// host's log object (which adds its own). A failed write raises; clearing
// does nothing.
class TSLLogger : public TLogger {
 public:
  explicit TSLLogger(ISolvanLog* target) : target_(target) {}
  void WriteLine(const std::string& line) override;
  void Clear() override {}

 protected:
  std::string GetLinePrefix() override { return std::string(); }

 private:
  solvan::com::ComPtr<ISolvanLog> target_;
};

// One usage-log entry: the event with the name/value pairs of the texts
// (name, value, name, value, ...), through the object's
// ISolvanInstrumentation. Nothing is recorded for an empty event name, an
// object without that interface or an odd number of texts; every failure is
// swallowed, so reporting never disturbs the caller.
void RecordUsageEvent(IUnknown* object, const std::string& event_name, const std::vector<std::string>& names_and_values);
