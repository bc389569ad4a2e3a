// For tests: a log object (ISolvanLog) that keeps the lines written to it.
#pragma once

#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/host.h"

namespace solvan::testing {

class TLogLines : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanLog> {
 public:
  TLogLines() : TSolvanIntfImpl(ISolvanLog::kIID, true) {}
  HRESULT Write(const std::string& text) override {
    return Safe([&] { lines.push_back(text); });
  }
  std::vector<std::string> lines;
};

}  // namespace solvan::testing
