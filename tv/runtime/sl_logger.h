// A logger whose lines go to a log object of the host: the TV engine's and
// the tuner service's debug lines reach the host's debug log through it.
//
// Threading: as TLogger (writes are serialised by its lock).
#pragma once

#include <string>

#include "foundation/loggers.h"
#include "interfaces/host.h"

// Hands each line, without any prefix of its own, to the host's log object
// (which adds its own). A failed write raises; clearing does nothing.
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
