// The exception that carries a COM error code across a call boundary.
// Ordinary failures are std::runtime_error (or derived) with an English message;
// a failed COM call inside a method raises ComError with the call's own code.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/com/com_base.h"

namespace solvan::com {

class ComError : public std::runtime_error {
 public:
  ComError(HRESULT code, const std::string& message, uint32_t help_context = 0)
      : std::runtime_error(message), code_(code), help_context_(help_context) {}
  HRESULT code() const { return code_; }
  uint32_t help_context() const { return help_context_; }

 private:
  HRESULT code_;
  uint32_t help_context_;
};

// The system's text for a code, used when a failure carries no description;
// "Error 0x80040154"-style for codes it does not know.
std::string ComErrorText(HRESULT code);

}  // namespace solvan::com
