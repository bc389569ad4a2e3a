// Formatting of texts with "%" directives, the form every formatted log line,
// trace and error message of the system uses.
//
// Directives: "%" [index ":"] ["-"] [width] ["." precision] type, with width
// and precision as digits or "*" (taken from the next argument), and "%%" for
// a percent sign. Types: d (signed), u (unsigned), x (upper-case hexadecimal),
// e, f, g, n (thousands separated), m (money, two decimals), s (text), p
// (pointer). For d, u and x the precision is the least number of digits; for
// s the most characters; for e, f, g, n and m the digits after the point
// (significant digits for g). Numbers always use "." and "," whatever the
// process locale. A directive that does not fit its argument raises
// FormatError.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace solvan::text {

class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One argument of a format; made implicitly from numbers, texts, characters,
// booleans and pointers.
class FormatArg {
 public:
  enum class Kind { Signed, Unsigned, Real, Text, Pointer };

  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> &&
                                          !std::is_same_v<T, bool>,
                                      int> = 0>
  FormatArg(T v) : kind_(Kind::Signed), i_(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>,
                                      int> = 0>
  FormatArg(T v) : kind_(Kind::Unsigned), u_(v) {}
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  FormatArg(bool v) : kind_(Kind::Text), s_(v ? "True" : "False") {}
  FormatArg(char c) : kind_(Kind::Text), c_(c), s_(&c_, 1) {}
  FormatArg(double v) : kind_(Kind::Real), d_(v) {}
  FormatArg(float v) : kind_(Kind::Real), d_(v) {}
  FormatArg(const char* s) : kind_(Kind::Text), s_(s ? s : "") {}
  FormatArg(std::string_view s) : kind_(Kind::Text), s_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::Text), s_(s) {}
  FormatArg(const void* p) : kind_(Kind::Pointer), p_(p) {}
  FormatArg(const FormatArg& o) : kind_(o.kind_), i_(o.i_), u_(o.u_), d_(o.d_), c_(o.c_), s_(o.s_), p_(o.p_) {
    if (o.s_.data() == &o.c_) s_ = std::string_view(&c_, 1);
  }
  FormatArg& operator=(const FormatArg&) = delete;

  Kind kind() const { return kind_; }
  int64_t AsSigned() const { return i_; }
  uint64_t AsUnsigned() const { return u_; }
  double AsReal() const { return d_; }
  std::string_view AsText() const { return s_; }
  const void* AsPointer() const { return p_; }

 private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  char c_ = 0;
  std::string_view s_;
  const void* p_ = nullptr;
};

using FormatArgs = std::span<const FormatArg>;

}  // namespace solvan::text


// The text with every directive replaced by its formatted argument.
std::string Format(std::string_view format, solvan::text::FormatArgs args);
inline std::string Format(std::string_view format, std::initializer_list<solvan::text::FormatArg> args) {
  return Format(format, solvan::text::FormatArgs(args.begin(), args.size()));
}
