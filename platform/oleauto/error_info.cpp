// The error information that a failed interface method leaves for its caller,
// one per thread, in this shared library so that every module sees the same one.
#include "platform/oleauto/oleauto.h"

namespace solvan::oleauto {

namespace {
struct ThreadErrorInfo {
  bool present = false;
  ErrorInfo info;
};
thread_local ThreadErrorInfo t_error_info;
}  // namespace

void SetErrorInfo(const GUID& guid, const std::string& description, uint32_t help_context) {
  t_error_info.info = ErrorInfo{guid, description, help_context};
  t_error_info.present = true;
}

bool GetErrorInfo(ErrorInfo* out) {
  if (!t_error_info.present) return false;
  t_error_info.present = false;
  if (out) *out = std::move(t_error_info.info);
  t_error_info.info = ErrorInfo{};
  return true;
}

void ClearErrorInfo() {
  t_error_info.present = false;
  t_error_info.info = ErrorInfo{};
}

}  // namespace solvan::oleauto
