// The error texts every routine of the content library raises, so that a
// reply that is not what was expected reads the same in the dialog box and
// in the log whichever plug-in met it.
//
//   CONTENT_CHECK(menu->get_Count(&count));
//     raises "ERROR: 0x80004005 at file.cpp : util::routine (menu->get_Count(&count))"
//   CONTENT_CHECK_INFO(document_call());
//     raises "ERROR: <thread's error description> at file.cpp : util::routine"
//     or "ERROR at file.cpp : util::routine" when there is none.
//
// Any result other than 0 counts as a failure, success codes included.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com_base.h"

namespace solvan::portal::content::util {

// "<file name> : <qualified routine>" from __FILE__ and __PRETTY_FUNCTION__.
std::string error_location(const char* file, const char* pretty_function);

// The check form, code as unsigned 32-bit lower-case hex without leading zeros.
std::string check_error_text(HRESULT hr, const std::string& location, const char* call);
// The error-information form: takes (and clears) the thread's error information.
std::string error_info_text(const std::string& location);

[[noreturn]] void raise_check(HRESULT hr, const char* file, const char* pretty_function, const char* call);
[[noreturn]] void raise_error_info(const char* file, const char* pretty_function);

inline void check_result(HRESULT hr, const char* file, const char* pretty_function, const char* call) {
  if (hr != 0) [[unlikely]]
    raise_check(hr, file, pretty_function, call);
}
inline void check_result_info(HRESULT hr, const char* file, const char* pretty_function) {
  if (hr != 0) [[unlikely]]
    raise_error_info(file, pretty_function);
}

}  // namespace solvan::portal::content::util

#define CONTENT_CHECK(call) \
  ::solvan::portal::content::util::check_result((call), __FILE__, __PRETTY_FUNCTION__, #call)
#define CONTENT_CHECK_INFO(call) \
  ::solvan::portal::content::util::check_result_info((call), __FILE__, __PRETTY_FUNCTION__)
