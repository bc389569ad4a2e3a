/*
 * Turns a failed call into the text of a std::runtime_error and throws it. The inline checks in
 * the header come here only for a non-zero result, through one of two raising routines: one prints
 * the result code and the source text of the call, the other the thread's error description. Both
 * build the location first, from the compiler's file and function strings, so the two forms name
 * the place alike.
 */
#include "portal/content/common/content_error.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "platform/oleauto/oleauto.h"

namespace solvan::portal::content::util {

namespace {

// Our own namespaces say nothing a reader of the log needs.
constexpr std::string_view kOwnPrefix = "solvan::portal::content::";

// Two passes: the first finds the parameter list, the second the last blank before it, where the
// return type ends. Blanks and parentheses inside angle brackets count for neither, so
// "std::map<int, int> a::f(int)" gives "a::f".
std::string qualified_routine(std::string_view pretty) {
  // "std::string a::b::c(int) const" -> "a::b::c"; templates and lambdas keep
  // what stands before their first parameter list.
  int depth = 0;
  size_t open = std::string_view::npos;
  for (size_t i = 0; i < pretty.size(); ++i) {
    char c = pretty[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (c == '(' && depth == 0) {
      open = i;
      break;
    }
  }
  // Without a parameter list open is still npos, and substr then takes the whole text.
  std::string_view head = pretty.substr(0, open);
  depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (c == ' ' && depth == 0) start = i + 1;
  }
  head = head.substr(start);
  while (!head.empty() && (head.front() == '*' || head.front() == '&')) head.remove_prefix(1);
  if (head.substr(0, kOwnPrefix.size()) == kOwnPrefix) head.remove_prefix(kOwnPrefix.size());
  return std::string(head);
}

}  // namespace

std::string error_location(const char* file, const char* pretty_function) {
  std::string_view f(file);
  size_t slash = f.rfind('/');
  if (slash != std::string_view::npos) f.remove_prefix(slash + 1);
  return std::string(f) + " : " + qualified_routine(pretty_function);
}

std::string check_error_text(HRESULT hr, const std::string& location, const char* call) {
  char code[16];
  // 32 bits need at most eight hex digits, so the buffer always holds the code and its terminator.
  std::snprintf(code, sizeof code, "%x", static_cast<uint32_t>(hr));
  return std::string("ERROR: 0x") + code + " at " + location + " (" + call + ")";
}

std::string error_info_text(const std::string& location) {
  solvan::oleauto::ErrorInfo info;
  if (!solvan::oleauto::GetErrorInfo(&info)) return "ERROR at " + location;
  if (info.description.empty()) return "ERROR (can't get description) at " + location;
  return "ERROR: " + info.description + " at " + location;
}

void raise_check(HRESULT hr, const char* file, const char* pretty_function, const char* call) {
  throw std::runtime_error(check_error_text(hr, error_location(file, pretty_function), call));
}

void raise_error_info(const char* file, const char* pretty_function) {
  throw std::runtime_error(error_info_text(error_location(file, pretty_function)));
}

}  // namespace solvan::portal::content::util
