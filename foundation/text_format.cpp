/*
 * Expands the percent directives of a format text. Format copies the plain stretches, reads each
 * directive from left to right, takes its argument, passes the value to a converter such as Digits
 * or Grouped, and pads the result to the width. The converters build on std::to_chars, so no
 * locale enters the output. Index prefixes, star counts and values share one argument counter,
 * which makes the order of reading part of the behaviour. A directive that cannot be read or does
 * not fit ends the whole call through Invalid, so no partial text is returned.
 */
#include "foundation/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

using solvan::text::FormatArg;
using solvan::text::FormatArgs;
using solvan::text::FormatError;

namespace {

[[noreturn]] void Invalid(std::string_view format) {
  throw FormatError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// The callers pass base 10 or 16, so 64 bits need at most 20 characters. to_chars writes
// hexadecimal in lower case, hence the second pass.
std::string Digits(uint64_t v, int base) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  std::string s(buf, r.ptr);
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Fixed notation with `decimals` digits after the point, never locale-bound.
std::string Fixed(double v, int decimals) {
  // Infinity and NaN get their names here; Scientific and General pass such values on to this
  // line.
  if (!std::isfinite(v)) return std::isnan(v) ? "NAN" : (v < 0 ? "-INF" : "INF");
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

// Rewrites "1.5e+03" as "1.5E+003" (at least `exp_digits` exponent digits,
// leading zeros dropped first).
std::string UpperExponent(std::string s, size_t exp_digits) {
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  // The character after e is the sign, which to_chars always writes, so the digits start two
  // places on. With 1.50e+03 and three digits, 03 is first cut to 3 and then filled to 003.
  std::string exp = s.substr(e + 2);
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  while (exp.size() < exp_digits) exp.insert(exp.begin(), '0');
  return s.substr(0, e) + "E" + s[e + 1] + exp;
}

std::string Scientific(double v, int decimals) {
  if (!std::isfinite(v)) return Fixed(v, 0);
  // Format leaves at most 299 decimals, and sign, first digit, point and exponent add fewer than
  // ten characters.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, decimals);
  return UpperExponent(std::string(buf, r.ptr), 3);
}

std::string General(double v, int precision) {
  if (!std::isfinite(v)) return Fixed(v, 0);
  // No precision arrives as -1 and ends up at 15 significant digits, as do 0 and anything larger.
  if (precision <= 0 || precision > 15) precision = 15;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
  return UpperExponent(std::string(buf, r.ptr), 1);
}

// Puts a comma wherever the digits left before the point are a multiple of three. In 1234567.0 the
// point is at 7, so commas go in before offsets 1 and 4, giving 1,234,567.0. A minus is copied
// first so that it does not count as a digit.
std::string Grouped(double v, int decimals) {
  const std::string s = Fixed(v, decimals);
  const size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
  size_t point = s.find('.');
  if (point == std::string::npos) point = s.size();
  std::string out = s.substr(0, start);
  for (size_t i = start; i < point; ++i) {
    if (i > start && (point - i) % 3 == 0) out.push_back(',');
    out.push_back(s[i]);
  }
  out.append(s, point, std::string::npos);
  return out;
}

}  // namespace

std::string Format(std::string_view format, FormatArgs args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next_arg = 0;
  // Every argument is fetched through this check, so an index prefix beyond the list also raises
  // here.
  auto take = [&]() -> const FormatArg& {
    if (next_arg >= args.size()) Invalid(format);
    return args[next_arg++];
  };
  auto take_count = [&]() -> int {
    const FormatArg& a = take();
    if (a.kind() == FormatArg::Kind::Signed) return static_cast<int>(a.AsSigned());
    if (a.kind() == FormatArg::Kind::Unsigned) return static_cast<int>(a.AsUnsigned());
    Invalid(format);
  };
  size_t i = 0;
  while (i < format.size()) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    if (i >= format.size()) Invalid(format);
    if (format[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // Optional argument index "n:".
    size_t j = i;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    // Digits are an index only if a colon follows. Otherwise i stays put and they are read again
    // as the width, as in %6u.
    if (j < format.size() && format[j] == ':' && j > i) {
      // Six digits at most, so the sum below cannot overflow.
      if (j - i > 6) Invalid(format);
      // Moves the shared counter, so later directives go on from there: after %1:s %0:s a plain %s
      // would take argument 1 again.
      next_arg = 0;
      for (size_t k = i; k < j; ++k) next_arg = next_arg * 10 + static_cast<size_t>(format[k] - '0');
      i = j + 1;
    }
    bool left = false;
    if (i < format.size() && format[i] == '-') {
      left = true;
      ++i;
    }
    int width = -1;
    if (i < format.size() && format[i] == '*') {
      width = take_count();
      ++i;
    } else {
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        width = (width < 0 ? 0 : width) * 10 + (format[i] - '0');
        // Checked after each digit, which keeps the next multiplication within an int.
        if (width > 100000) Invalid(format);
        ++i;
      }
    }
    int precision = -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A point without digits means precision 0, which differs from -1 for no precision at all.
      precision = 0;
      if (i < format.size() && format[i] == '*') {
        precision = take_count();
        ++i;
      } else {
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
          precision = precision * 10 + (format[i] - '0');
          if (precision > 100000) Invalid(format);
          ++i;
        }
      }
    }
    if (i >= format.size()) Invalid(format);
    char type = format[i++];
    if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');
    // Fetched after any star counts, so their arguments stand in front of the value.
    const FormatArg& a = take();
    std::string text;
    using K = FormatArg::Kind;
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        bool negative = false;
        uint64_t magnitude = 0;
        if (a.kind() == K::Signed) {
          int64_t v = a.AsSigned();
          if (type == 'd') {
            negative = v < 0;
            // Negating as unsigned also works for the lowest 64-bit number, whose positive
            // counterpart does not fit the signed type.
            magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
          } else {
            // Negative numbers show their 32-bit (or 64-bit) two's complement.
            magnitude = (v >= INT32_MIN && v <= INT32_MAX) ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v);
          }
        } else if (a.kind() == K::Unsigned) {
          magnitude = a.AsUnsigned();
        } else {
          Invalid(format);
        }
        text = Digits(magnitude, type == 'x' ? 16 : 10);
        // The zeros go in before the sign does, so only digits are counted: -7 with precision 3
        // becomes -007.
        if (precision > 0 && static_cast<int>(text.size()) < precision)
          text.insert(0, static_cast<size_t>(precision) - text.size(), '0');
        if (negative) text.insert(text.begin(), '-');
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm': {
        double v;
        if (a.kind() == K::Real)
          v = a.AsReal();
        else if (a.kind() == K::Signed)
          v = static_cast<double>(a.AsSigned());
        else if (a.kind() == K::Unsigned)
          v = static_cast<double>(a.AsUnsigned());
        else
          Invalid(format);
        // Keeps -1 so that each type below can choose its own default.
        int p = precision < 0 ? -1 : std::min(precision, 300);
        if (type == 'f') text = Fixed(v, p < 0 ? 2 : p);
        // The digit before the point counts too, so 1500 with precision 3 has two decimals.
        if (type == 'e') text = Scientific(v, p < 0 ? 14 : std::max(p - 1, 0));
        if (type == 'g') text = General(v, p);
        if (type == 'n') text = Grouped(v, p < 0 ? 2 : p);
        if (type == 'm') text = Grouped(v, p < 0 ? 2 : p);
        break;
      }
      case 's': {
        if (a.kind() != K::Text) Invalid(format);
        std::string_view s = a.AsText();
        if (precision >= 0 && static_cast<size_t>(precision) < s.size()) s = s.substr(0, static_cast<size_t>(precision));
        text = std::string(s);
        break;
      }
      case 'p': {
        if (a.kind() != K::Pointer) Invalid(format);
        text = Digits(reinterpret_cast<uintptr_t>(a.AsPointer()), 16);
        // Fills up to two hexadecimal digits per pointer byte; the min keeps the unsigned
        // subtraction from wrapping.
        text.insert(0, 2 * sizeof(void*) - std::min(text.size(), 2 * sizeof(void*)), '0');
        break;
      }
      default:
        Invalid(format);
    }
    // A text longer than its width is kept whole, and a width of zero or less adds nothing.
    if (width > 0 && static_cast<int>(text.size()) < width) {
      std::string pad(static_cast<size_t>(width) - text.size(), ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}
