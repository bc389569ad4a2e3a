// The log object a plug-in gets from its system object: a fixed prefix
// before every line, written to one of the host's loggers.
#pragma once

#include <string>

#include "foundation/objects/intf_object.h"
#include "foundation/loggers.h"
#include "interfaces/host.h"

class TSolvanLog : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanLog> {
 public:
  TSolvanLog(solvan::com::ComPtr<ILogger> logger, const std::string& prefix);
  static solvan::com::ComPtr<ISolvanLog> Create(solvan::com::ComPtr<ILogger> logger, const std::string& prefix);

  // Empty prefix: the text as the line; otherwise "%s : %s" of prefix and text.
  HRESULT Write(const std::string& text) override;

 private:
  solvan::com::ComPtr<ILogger> logger_;
  std::string prefix_;
};

namespace solvan::kit {

// The prefixes the system object gives: "FROM %s (%d)" for the main log and
// "DEBUG : FROM %s (%d)" for the debug log.
std::string MainLogPrefix(const std::string& name, uint32_t handle);
std::string DebugLogPrefix(const std::string& name, uint32_t handle);

}  // namespace solvan::kit
