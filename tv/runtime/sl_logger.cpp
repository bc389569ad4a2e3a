/*
 * Forwards log lines to the host's log object, if there is one.
 */
#include "tv/runtime/sl_logger.h"

#include "foundation/objects/intf_object.h"

using solvan::objects::OleCheck;

void TSLLogger::WriteLine(const std::string& line) {
  if (target_) OleCheck(target_->Write(line));
}
