// Conversions between Variant kinds and the comparison of Variants.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <limits>
#include <system_error>

#include "platform/oleauto/oleauto.h"

using solvan::com::ComPtr;

namespace solvan::oleauto {

namespace {

// A dispatch object stands for its default property; that value may itself be
// an object, which is followed this deep at most.
constexpr int kMaxDefaultValueDepth = 8;

// Mismatch and Overflow do not return, so a switch case that ends in one of them cannot run on
// into the next case.
[[noreturn]] void Mismatch(VARTYPE from, VARTYPE to) {
  throw VariantConversionError(DISP_E_TYPEMISMATCH, from, to);
}
[[noreturn]] void Overflow(VARTYPE from, VARTYPE to) { throw VariantConversionError(DISP_E_OVERFLOW, from, to); }

// A fixed set of characters, independent of the locale, and defined for negative char values too.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text and is valid no longer than that text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Folds just A to Z; other bytes, such as those of UTF-8 sequences, must match exactly.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A number taken from a Variant: exact integers stay exact.
struct Num {
  // The kind tells which field holds the value; the others stay 0. Currency 1.5 is kCy with i =
  // 15000.
  enum Kind { kInt, kUInt, kReal, kCy } kind = kInt;
  int64_t i = 0;  // kInt, and kCy (scaled by 10,000)
  uint64_t u = 0;
  double r = 0;

  static Num Int(int64_t v) { return Num{kInt, v, 0, 0}; }
  static Num UInt(uint64_t v) { return Num{kUInt, 0, v, 0}; }
  static Num Real(double v) { return Num{kReal, 0, 0, v}; }
  static Num Cy(int64_t v) { return Num{kCy, v, 0, 0}; }

  // Integers beyond 2^53 may be rounded here, so callers that need exact values work on i and u
  // instead.
  double AsDouble() const {
    switch (kind) {
      case kInt: return double(i);
      case kUInt: return double(u);
      case kCy: return double(i) / 10000.0;
      default: return r;
    }
  }
  bool IsZero() const {
    switch (kind) {
      case kInt: case kCy: return i == 0;
      case kUInt: return u == 0;
      default: return r == 0;
    }
  }
};

// Roughly the power of ten of a number text already known to be well formed:
// positive for values of at least 1, otherwise zero or negative.
int64_t DecimalMagnitude(std::string_view s) {
  // Counts integer digits from the first nonzero one, or takes off one for each zero that follows
  // the point. "1234.5" gives 4, "0.005" gives -2, and "0.005e3" gives -2 + 3 = 1. The text must
  // come without a sign.
  size_t pos = 0;
  int64_t magnitude = 0;
  bool seen_digit = false;
  for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
    if (s[pos] != '0') seen_digit = true;
    if (seen_digit) ++magnitude;
  }
  if (pos < s.size() && s[pos] == '.') {
    for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      if (seen_digit) continue;
      if (s[pos] != '0') seen_digit = true;
      else --magnitude;
    }
  }
  if (pos < s.size()) {  // the exponent
    ++pos;
    bool negative = s[pos] == '-';
    if (s[pos] == '+' || s[pos] == '-') ++pos;
    int64_t e = 0;
    // The cap keeps a very long exponent from overflowing the sum.
    for (; pos < s.size(); ++pos) e = std::min<int64_t>(e * 10 + (s[pos] - '0'), int64_t(1) << 40);
    magnitude += negative ? -e : e;
  }
  return magnitude;
}

// The two failures stay apart because ToNum reports them differently: kNotANumber as a type
// mismatch, kOutOfRange as an overflow.
enum class ParseResult { kOk, kNotANumber, kOutOfRange };

// Decimal numbers: optional sign, digits with an optional "." fraction and an
// optional exponent; spaces around are ignored. Texts without fraction or
// exponent are read as exact integers when they fit.
ParseResult ParseNumber(std::string_view text, Num* out) {
  // The sign is taken off by hand, since from_chars accepts no plus, and no minus for an unsigned
  // value.
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  size_t pos = 0, int_digits = 0, frac_digits = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos, ++int_digits;
  bool has_point = pos < s.size() && s[pos] == '.';
  if (has_point) {
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos, ++frac_digits;
  }
  // "5." and ".5" pass, while an empty text, a lone sign, a lone point, "inf" and "nan" do not.
  if (int_digits + frac_digits == 0) return ParseResult::kNotANumber;
  bool has_exponent = pos < s.size() && (s[pos] == 'e' || s[pos] == 'E');
  if (has_exponent) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    size_t exp_digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos, ++exp_digits;
    if (exp_digits == 0) return ParseResult::kNotANumber;
  }
  // Anything left over, as in "12x" or "1 2", makes the whole text invalid; no prefix is accepted.
  if (pos != s.size()) return ParseResult::kNotANumber;

  // Values up to 2^63 - 1 become kInt and larger ones up to 2^64 - 1 become kUInt. Integers that
  // fit neither kind go on to the double below.
  if (!has_point && !has_exponent) {
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec == std::errc() && end == s.data() + s.size()) {
      if (!negative) {
        *out = magnitude <= uint64_t(std::numeric_limits<int64_t>::max()) ? Num::Int(int64_t(magnitude))
                                                                           : Num::UInt(magnitude);
        return ParseResult::kOk;
      }
      // The magnitude 2^63 is allowed for a negative text: 0 - magnitude wraps in unsigned
      // arithmetic, and the cast gives the lowest int64_t.
      if (magnitude <= uint64_t(std::numeric_limits<int64_t>::max()) + 1) {
        *out = Num::Int(static_cast<int64_t>(0 - magnitude));
        return ParseResult::kOk;
      }
    }
  }
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // from_chars reports the same error for both ends of the range, so the magnitude tells them
  // apart: "1e400" gives 401 and is out of range, "1e-400" gives -399 and becomes 0.
  if (ec == std::errc::result_out_of_range) {
    // Too small rounds to 0; too large does not fit any kind.
    if (DecimalMagnitude(s) > 0) return ParseResult::kOutOfRange;
    value = 0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return ParseResult::kNotANumber;
  }
  *out = Num::Real(negative ? -value : value);
  return ParseResult::kOk;
}

// 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. NaN and the infinities come through unchanged, so
// the callers' range checks must catch them.
double RoundHalfEven(double x) {
  double f = std::floor(x);
  double diff = x - f;
  if (diff > 0.5) return f + 1;
  if (diff < 0.5) return f;
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// Currency to a whole number, halves to even.
int64_t RoundCurrency(int64_t cy) {
  // Integer arithmetic avoids the rounding of a detour through double. 25000 (2.5) gives 2, 35000
  // gives 4, and -25001 gives q = -2 with a remainder of -5001, so -3.
  int64_t q = cy / 10000, r = cy % 10000;
  int64_t sign = cy < 0 ? -1 : 1;
  int64_t ar = r < 0 ? -r : r;
  if (ar > 5000 || (ar == 5000 && (q % 2) != 0)) q += sign;
  return q;
}

// The source (already read through references and default values) as a number for kind `to`.
Num ToNum(const Variant& v, VARTYPE to) {
  // The readers called here return the stored value for exactly the kinds listed beside them. A
  // kind moved to a reader that does not hold it directly would go back through ChangeType to this
  // function. `to` matters just for reading text and for the error.
  switch (v.vt()) {
    case VT_EMPTY: return Num::Int(0);
    case VT_BOOL: return Num::Int(VariantToBool(v) ? -1 : 0);
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT: return Num::Int(VariantToInt64(v));
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT: return Num::UInt(VariantToUInt64(v));
    case VT_R4: case VT_R8: case VT_DATE: return Num::Real(VariantToDouble(v));
    case VT_CY: return Num::Cy(VariantToCurrency(v).int64);
    case VT_BSTR: {
      // The words count only when a boolean is wanted; other text must then be a number, so "2"
      // becomes true through its nonzero value.
      if (to == VT_BOOL) {
        std::string_view t = Trim(v.str());
        if (EqualsAsciiNoCase(t, "true")) return Num::Int(-1);
        if (EqualsAsciiNoCase(t, "false")) return Num::Int(0);
      }
      if (to == VT_DATE) return Num::Real(TextToDate(v.str()));
      Num n;
      switch (ParseNumber(v.str(), &n)) {
        case ParseResult::kOk: return n;
        case ParseResult::kOutOfRange: Overflow(VT_BSTR, to);
        default: Mismatch(VT_BSTR, to);
      }
      break;
    }
    default: Mismatch(v.vt(), to);
  }
}

// Returns a value that fits T or throws the overflow error; nothing is cut off. `from` is used for
// the error alone.
template <class T>
T IntegerFrom(const Num& n, VARTYPE from, VARTYPE to) {
  using L = std::numeric_limits<T>;
  switch (n.kind) {
    case Num::kInt:
      // Negative values are handled apart, so that the comparison with max() can be made unsigned
      // for 64-bit kinds as well. For uint8_t, -1 and 300 both overflow.
      if (n.i < 0) {
        if constexpr (L::is_signed) {
          if (n.i >= int64_t(L::min())) return T(n.i);
        }
        Overflow(from, to);
      }
      if (uint64_t(n.i) <= uint64_t(L::max())) return T(n.i);
      Overflow(from, to);
    case Num::kUInt:
      if (n.u <= uint64_t(L::max())) return T(n.u);
      Overflow(from, to);
    // Rounded first, then checked as an integer: currency 2.5 arrives as 25000 and gives 2.
    case Num::kCy: return IntegerFrom<T>(Num::Int(RoundCurrency(n.i)), from, to);
    case Num::kReal: {
      double r = RoundHalfEven(n.r);
      // The bounds as doubles: min() is a power of two and exact; max()+1 as well.
      constexpr double lo = double(L::min());
      // The upper bound is exclusive because the largest 64-bit integers have no exact double.
      // int8_t gets 128, and uint8_t gets 2 * (127 + 1) = 256.
      constexpr double hi_excl = L::is_signed ? -double(L::min()) : 2.0 * (double(L::max() / 2) + 1.0);
      // Written as a negated test so that NaN fails it too. Rounding has already happened: for
      // int8_t, 127.4 passes as 127, while 127.5 becomes 128 and overflows.
      if (!(r >= lo && r < hi_excl)) Overflow(from, to);
      return T(r);
    }
  }
  Overflow(from, to);
}

// Boolean true stored in an unsigned kind sets every bit, as a cast of -1 does.
template <class T>
T UnsignedFrom(const Variant& v, const Num& n, VARTYPE to) {
  // ToNum gives -1 for True, which IntegerFrom would refuse for an unsigned kind. The source kind
  // is looked at because the Num no longer shows that it was a boolean; uint8_t gets 255.
  if (v.vt() == VT_BOOL) return n.IsZero() ? T(0) : std::numeric_limits<T>::max();
  return IntegerFrom<T>(n, v.vt(), to);
}

int64_t CurrencyFrom(const Num& n, VARTYPE from) {
  constexpr int64_t kMaxWhole = std::numeric_limits<int64_t>::max() / 10000;
  switch (n.kind) {
    case Num::kCy: return n.i;
    case Num::kInt:
      // Checked before the multiplication, which could otherwise overflow int64_t. The limit is
      // 922337203685477 whole units either way.
      if (n.i > kMaxWhole || n.i < -kMaxWhole) Overflow(from, VT_CY);
      return n.i * 10000;
    case Num::kUInt:
      if (n.u > uint64_t(kMaxWhole)) Overflow(from, VT_CY);
      return int64_t(n.u) * 10000;
    case Num::kReal: {
      // Keeps four decimals: 1.23456 becomes 12345.6, is rounded to 12346 and so means 1.2346.
      double r = RoundHalfEven(n.r * 10000.0);
      // The bounds are -2^63 and 2^63, the upper one exclusive; NaN fails the test as well.
      if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) Overflow(from, VT_CY);
      return int64_t(r);
    }
  }
  Overflow(from, VT_CY);
}

std::string FormatReal(double x, bool single) {
  // Negative zero also ends here and loses its sign.
  if (x == 0) return "0";
  char buf[64];
  // to_chars writes the shortest text that reads back as the same value. A single has to be
  // formatted as a float: 0.1f widened to double would come out as 0.10000000149011612.
  auto res = single ? std::to_chars(buf, buf + sizeof buf, float(x)) : std::to_chars(buf, buf + sizeof buf, x);
  std::string s(buf, res.ptr);
  for (char& c : s)
    if (c == 'e') c = 'E';
  if (s == "inf") return "INF";
  if (s == "-inf") return "-INF";
  if (s == "nan" || s == "-nan") return "NAN";
  return s;
}

std::string FormatCurrency(int64_t cy) {
  bool negative = cy < 0;
  // Negating in unsigned arithmetic also works for the lowest int64_t, which has no positive
  // counterpart.
  uint64_t mag = negative ? 0 - uint64_t(cy) : uint64_t(cy);
  std::string s = std::to_string(mag / 10000);
  uint64_t frac = mag % 10000;
  // A nonzero fraction guarantees that the trimming of zeros stops at a digit. The padding to four
  // places keeps inner zeros: 10500 has the fraction 500, written ".0500" and trimmed to ".05", so
  // the text is "1.05".
  if (frac) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%04u", unsigned(frac));
    std::string f(buf);
    while (f.back() == '0') f.pop_back();
    s += f;
  }
  return negative ? "-" + s : s;
}

// The default property of a dispatch object, followed until it is no object.
Variant DefaultValue(const Variant& v, VARTYPE to) {
  Variant cur = v;
  for (int depth = 0; cur.vt() == VT_DISPATCH; ++depth) {
    IDispatch* d = cur.dispatch();
    // A null object has no default value to ask for. The depth limit ends a chain in which an
    // object returns itself.
    if (!d || depth >= kMaxDefaultValueDepth) Mismatch(VT_DISPATCH, to);
    DISPPARAMS none;
    Variant result;
    EXCEPINFO excep;
    uint32_t arg_err = 0;
    if (FAILED(d->Invoke(DISPID_VALUE, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &excep, &arg_err)))
      Mismatch(VT_DISPATCH, to);
    // The property may hand back a reference; reading through it lets the loop see the kind of the
    // value itself.
    cur = result.Deref();
  }
  return cur;
}

Variant ConvertArray(const Variant& src, VARTYPE to) {
  if (!src.IsArray()) Mismatch(src.vt(), to);
  if (src.vt() == to) return src;
  VARTYPE element = to & VT_TYPEMASK;
  // Arrays of other element kinds can be passed on only unchanged, through the equal-kind return
  // above.
  if (element != VT_VARIANT && element != VT_BSTR && element != VT_UI4) Mismatch(src.vt(), to);
  const SafeArray& from = src.array();
  SafeArray out(element, from.LowerBound(), from.Count());
  // i follows the array's own bounds while n counts the elements, so a lower bound other than 0
  // works and an empty array copies nothing.
  for (int32_t i = from.LowerBound(), n = 0; uint32_t(n) < from.Count(); ++i, ++n) out.Put(i, from.Get(i));
  return Variant(std::move(out));
}

// Declared ahead because Convert needs it, while its body needs VariantAccess, which is defined
// further down.
Variant WithKind(Variant v, VARTYPE vt);

// The order of the steps matters: references are read first, then arrays are split off, then
// objects are replaced by their default values. Only after that is the kind compared with the
// target, so a default value that already has the wanted kind is returned as it is.
Variant Convert(const Variant& in, VARTYPE to) {
  if (to == VT_VARIANT) return in.Deref();
  if (to & VT_BYREF) Mismatch(in.vt(), to);
  Variant hold;  // a value read through a reference or from an object; else the input is used as it is
  const Variant* p = &in;
  if (in.IsByRef()) {
    hold = in.Deref();
    p = &hold;
  }
  if (to & VT_ARRAY) return ConvertArray(*p, to);
  if (p->IsArray()) Mismatch(p->vt(), to);
  // Towards an interface kind the object itself is meant, and towards Empty its value does not
  // matter, so none of these calls into the object.
  if (p->vt() == VT_DISPATCH && to != VT_DISPATCH && to != VT_UNKNOWN && to != VT_EMPTY) {
    // p may already point at hold; DefaultValue works on a copy and returns before hold is
    // overwritten.
    hold = DefaultValue(*p, to);
    p = &hold;
  }
  const Variant& src = *p;
  VARTYPE from = src.vt();
  if (from == to) return src;
  // Null turns into nothing but Empty; unlike Empty, it does not count as 0 or as an empty text.
  if (from == VT_NULL && to != VT_EMPTY) Mismatch(from, to);

  switch (to) {
    case VT_EMPTY: return Variant();
    case VT_NULL:
      if (from == VT_EMPTY) return Variant::Null();
      Mismatch(from, to);
    case VT_I1: return Variant(IntegerFrom<int8_t>(ToNum(src, to), from, to));
    case VT_I2: return Variant(IntegerFrom<int16_t>(ToNum(src, to), from, to));
    case VT_I4: return Variant(IntegerFrom<int32_t>(ToNum(src, to), from, to));
    // The value is built as for VT_I4 and then relabelled, since both kinds hold an int32_t.
    case VT_INT: return WithKind(Variant(IntegerFrom<int32_t>(ToNum(src, to), from, to)), VT_INT);
    case VT_I8: return Variant(IntegerFrom<int64_t>(ToNum(src, to), from, to));
    case VT_UI1: return Variant(UnsignedFrom<uint8_t>(src, ToNum(src, to), to));
    case VT_UI2: return Variant(UnsignedFrom<uint16_t>(src, ToNum(src, to), to));
    case VT_UI4: return Variant(UnsignedFrom<uint32_t>(src, ToNum(src, to), to));
    case VT_UINT: return WithKind(Variant(UnsignedFrom<uint32_t>(src, ToNum(src, to), to)), VT_UINT);
    case VT_UI8: return Variant(UnsignedFrom<uint64_t>(src, ToNum(src, to), to));
    case VT_R4: {
      double x = ToNum(src, to).AsDouble();
      // Infinity and NaN pass through to the float; a finite value above FLT_MAX is an overflow
      // instead of quietly becoming infinity.
      if (std::isfinite(x) && std::fabs(x) > FLT_MAX) Overflow(from, to);
      return Variant(float(x));
    }
    case VT_R8: return Variant(ToNum(src, to).AsDouble());
    case VT_CY: return Variant(CURRENCY{CurrencyFrom(ToNum(src, to), from)});
    case VT_DATE: {
      double x = ToNum(src, to).AsDouble();
      if (!IsValidDate(x)) Overflow(from, to);
      return Variant::FromDate(x);
    }
    // No rounding takes place, so 0.1 is true.
    case VT_BOOL: return Variant(!ToNum(src, to).IsZero());
    case VT_BSTR:
      switch (from) {
        case VT_EMPTY: return Variant("");
        case VT_BOOL: return Variant(VariantToBool(src) ? "True" : "False");
        case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
          return Variant(std::to_string(VariantToInt64(src)));
        case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
          return Variant(std::to_string(VariantToUInt64(src)));
        case VT_R4: return Variant(FormatReal(VariantToDouble(src), true));
        case VT_R8: return Variant(FormatReal(VariantToDouble(src), false));
        case VT_CY: return Variant(FormatCurrency(VariantToCurrency(src).int64));
        case VT_DATE:
          // A date outside the range of DateToText is reported as this conversion's own overflow
          // error, so callers meet one exception type for it.
          try {
            return Variant(DateToText(VariantToDouble(src)));
          } catch (const std::out_of_range&) {
            Overflow(from, to);
          }
        default: Mismatch(from, to);
      }
    case VT_DISPATCH:
      if (from == VT_EMPTY) return Variant(static_cast<IDispatch*>(nullptr));
      if (from == VT_UNKNOWN) {
        ComPtr<IDispatch> d;
        // A null unknown becomes a null dispatch without an error; an object that does not offer
        // IDispatch is a mismatch.
        if (IUnknown* u = src.unknown()) {
          if (FAILED(u->QueryInterface(IDispatch::kIID, d.put_void())) || !d) Mismatch(from, to);
        }
        return Variant(d.get());
      }
      Mismatch(from, to);
    case VT_UNKNOWN:
      if (from == VT_EMPTY) return Variant(static_cast<IUnknown*>(nullptr));
      if (from == VT_DISPATCH) return Variant(src.unknown());
      Mismatch(from, to);
    default: Mismatch(from, to);
  }
}

}  // namespace

// The raw readers below touch the union directly; they live here because the
// conversion table above calls them for sources of exactly their kind.
struct VariantAccess {
  // The signed integer kinds are all read through the 64-bit member, and U does the same for the
  // unsigned ones, so a Variant must store narrow integers widened.
  static int64_t I(const Variant& v) { return v.u_.i64; }
  static uint64_t U(const Variant& v) { return v.u_.u64; }
  static float R4(const Variant& v) { return v.u_.r4; }
  static double R8(const Variant& v) { return v.u_.r8; }
  static CURRENCY Cy(const Variant& v) { return v.u_.cy; }
  static VARIANT_BOOL B(const Variant& v) { return v.u_.boolVal; }
  // Changes the label and leaves the stored value alone, so both kinds must use the same storage,
  // as VT_I4 and VT_INT do.
  static Variant WithKind(Variant v, VARTYPE vt) {
    v.vt_ = vt;
    return v;
  }
};

namespace {
Variant WithKind(Variant v, VARTYPE vt) { return VariantAccess::WithKind(std::move(v), vt); }
}  // namespace

Variant Variant::ChangeType(VARTYPE vt) const { return Convert(*this, vt); }

}  // namespace solvan::oleauto

// Turns exceptions into result codes, as none may leave a noexcept function. The new value is
// complete before it is assigned, so a failed conversion leaves *dest as it was, and dest may
// point at src.
HRESULT VariantChangeType(solvan::oleauto::Variant* dest, const solvan::oleauto::Variant& src, VARTYPE vt) noexcept {
  if (!dest) return E_POINTER;
  try {
    *dest = src.ChangeType(vt);
    return S_OK;
  } catch (const solvan::oleauto::VariantConversionError& e) {
    return e.code();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return DISP_E_TYPEMISMATCH;
  }
}

namespace solvan::oleauto {

// Each reader takes the stored value when the kind already matches and
// converts otherwise.
int8_t VariantToInt8(const Variant& v) {
  return v.vt() == VT_I1 ? int8_t(VariantAccess::I(v)) : int8_t(VariantAccess::I(v.ChangeType(VT_I1)));
}
uint8_t VariantToUInt8(const Variant& v) {
  return v.vt() == VT_UI1 ? uint8_t(VariantAccess::U(v)) : uint8_t(VariantAccess::U(v.ChangeType(VT_UI1)));
}
int16_t VariantToInt16(const Variant& v) {
  return v.vt() == VT_I2 ? int16_t(VariantAccess::I(v)) : int16_t(VariantAccess::I(v.ChangeType(VT_I2)));
}
uint16_t VariantToUInt16(const Variant& v) {
  return v.vt() == VT_UI2 ? uint16_t(VariantAccess::U(v)) : uint16_t(VariantAccess::U(v.ChangeType(VT_UI2)));
}
int32_t VariantToInt32(const Variant& v) {
  // VT_INT holds the same 32-bit value as VT_I4 and needs no conversion.
  return v.vt() == VT_I4 || v.vt() == VT_INT ? int32_t(VariantAccess::I(v))
                                              : int32_t(VariantAccess::I(v.ChangeType(VT_I4)));
}
uint32_t VariantToUInt32(const Variant& v) {
  return v.vt() == VT_UI4 || v.vt() == VT_UINT ? uint32_t(VariantAccess::U(v))
                                                : uint32_t(VariantAccess::U(v.ChangeType(VT_UI4)));
}
int64_t VariantToInt64(const Variant& v) {
  // ToNum relies on each signed kind being returned directly. One missing here would go through
  // ChangeType to ToNum and back to this reader without end. VariantToUInt64 has the same duty for
  // the unsigned kinds.
  switch (v.vt()) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT: return VariantAccess::I(v);
    default: return VariantAccess::I(v.ChangeType(VT_I8));
  }
}
uint64_t VariantToUInt64(const Variant& v) {
  switch (v.vt()) {
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT: return VariantAccess::U(v);
    default: return VariantAccess::U(v.ChangeType(VT_UI8));
  }
}
float VariantToFloat(const Variant& v) {
  return v.vt() == VT_R4 ? VariantAccess::R4(v) : VariantAccess::R4(v.ChangeType(VT_R4));
}
double VariantToDouble(const Variant& v) {
  // A date is stored as a double, so it is read like VT_R8. These three kinds must stay direct,
  // because ToNum reads them here.
  switch (v.vt()) {
    case VT_R8: case VT_DATE: return VariantAccess::R8(v);
    case VT_R4: return VariantAccess::R4(v);
    default: return VariantAccess::R8(v.ChangeType(VT_R8));
  }
}
CURRENCY VariantToCurrency(const Variant& v) {
  return v.vt() == VT_CY ? VariantAccess::Cy(v) : VariantAccess::Cy(v.ChangeType(VT_CY));
}
DATE VariantToDate(const Variant& v) {
  return v.vt() == VT_DATE ? VariantAccess::R8(v) : VariantAccess::R8(v.ChangeType(VT_DATE));
}
bool VariantToBool(const Variant& v) {
  return v.vt() == VT_BOOL ? VariantAccess::B(v) != 0 : VariantAccess::B(v.ChangeType(VT_BOOL)) != 0;
}
std::string VariantToString(const Variant& v) { return v.vt() == VT_BSTR ? v.str() : v.ChangeType(VT_BSTR).str(); }
ComPtr<IDispatch> VariantToDispatch(const Variant& v) { return ComPtr<IDispatch>(v.ChangeType(VT_DISPATCH).dispatch()); }
ComPtr<IUnknown> VariantToUnknown(const Variant& v) { return ComPtr<IUnknown>(v.ChangeType(VT_UNKNOWN).unknown()); }

// ---- Comparison ---------------------------------------------------------------

namespace {

template <class T>
int Sign(T a, T b) {
  // Two NaNs, or a NaN and a number, would come out as equal, so CompareNums deals with NaN before
  // calling this.
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareNums(const Num& a, const Num& b) {
  // One real operand makes both doubles, which can merge large integers: 9007199254740993 equals
  // the real 9007199254740992.
  if (a.kind == Num::kReal || b.kind == Num::kReal) {
    double x = a.AsDouble(), y = b.AsDouble();
    // NaN sorts before every number and equals itself, so sorting stays consistent.
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) ? (std::isnan(y) ? 0 : -1) : 1;
    return Sign(x, y);
  }
  // Exact: integers in units of 1/10,000 so that currency takes part.
  auto scaled = [](const Num& n) -> __int128 {
    // 128 bits are needed because the largest uint64_t times 10000 no longer fits into 64.
    switch (n.kind) {
      case Num::kCy: return n.i;
      case Num::kUInt: return __int128(n.u) * 10000;
      default: return __int128(n.i) * 10000;
    }
  };
  // Currency 1.5 against the integer 2 compares 15000 with 20000 and gives -1.
  return Sign(scaled(a), scaled(b));
}

bool IsInterface(VARTYPE vt) { return vt == VT_DISPATCH || vt == VT_UNKNOWN; }

// One COM object may show different pointers for different interfaces, but it answers a query for
// IUnknown with the same one each time. `hold` keeps that reference for the caller; if the query
// yields nothing, the stored pointer is used.
IUnknown* Identity(const Variant& v, ComPtr<IUnknown>* hold) {
  IUnknown* p = v.unknown();
  if (p) p->QueryInterface(IUnknown::kIID, hold->put_void());
  return hold->get() ? hold->get() : p;
}

// The value itself, or what it refers to, kept in `hold` only when it must be made.
const Variant& Resolve(const Variant& v, Variant& hold) {
  // The result refers to either v or hold, so both must outlive it.
  if (!v.IsByRef()) return v;
  hold = v.Deref();
  return hold;
}

// Empty sorts before Null, and Null before everything else. Two values of rank 2 need a real
// comparison.
int Rank(VARTYPE vt) { return vt == VT_EMPTY ? 0 : (vt == VT_NULL ? 1 : 2); }

// CompareValues and CompareResolved call each other, since a default value may turn out to be
// Empty or Null.
int CompareResolved(const Variant& a, const Variant& b);

bool ArraysEqual(const SafeArray& a, const SafeArray& b) {
  // The bounds count too: the same elements starting at 0 and at 1 make unequal arrays. Elements
  // go through VariantEquals, so nested arrays work and elements that cannot be compared throw.
  if (a.LowerBound() != b.LowerBound() || a.Count() != b.Count()) return false;
  for (int32_t i = a.LowerBound(), n = 0; uint32_t(n) < a.Count(); ++i, ++n)
    if (!VariantEquals(a.Get(i), b.Get(i))) return false;
  return true;
}

// Orders two values that are neither Empty nor Null nor arrays.
int CompareValues(const Variant& a, const Variant& b) {
  VARTYPE ka = a.vt(), kb = b.vt();
  if (IsInterface(ka) && IsInterface(kb)) {
    ComPtr<IUnknown> ha, hb;
    IUnknown* x = Identity(a, &ha);
    IUnknown* y = Identity(b, &hb);
    // std::less gives a consistent order even for pointers to unrelated objects. The order follows
    // addresses and means nothing beyond the running process.
    return std::less<IUnknown*>()(x, y) ? -1 : (x == y ? 0 : 1);
  }
  // An object against a plain value stands for its default value. DefaultValue does not return a
  // dispatch object, so this goes one level deep for each side at most.
  if (ka == VT_DISPATCH) return CompareResolved(DefaultValue(a, kb), b);
  if (kb == VT_DISPATCH) return CompareResolved(a, DefaultValue(b, ka));
  // VariantCompare passes arrays on to here, and a default value can be an array as well; there is
  // no order for them.
  if (ka == VT_UNKNOWN || kb == VT_UNKNOWN || a.IsArray() || b.IsArray()) Mismatch(ka, kb);
  if (ka == VT_ERROR || kb == VT_ERROR) {
    if (ka != kb) Mismatch(ka, kb);
    return Sign(a.scode(), b.scode());
  }
  if (ka == VT_BSTR && kb == VT_BSTR) {
    // Compares byte by byte with case counting, so "B" comes before "a".
    int c = a.str().compare(b.str());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // A text against another kind is read as that kind: a number, a date or a boolean.
  VARTYPE as = ka == VT_BSTR ? kb : ka;
  // The kind affects only how a text is read; integers and currency keep their exact form. "10"
  // against 9 compares as 10 with 9 and gives 1, though as texts "10" would come first. True
  // counts as -1, so it equals the integer -1 and not 1.
  if (as != VT_BOOL && as != VT_DATE) as = VT_R8;
  return CompareNums(ToNum(a, as), ToNum(b, as));
}

// Both sides already read through references.
int CompareResolved(const Variant& a, const Variant& b) {
  int ra = Rank(a.vt()), rb = Rank(b.vt());
  // The ranks alone decide here, without a conversion: Empty is less than 0 and less than an empty
  // text, and two Nulls are equal.
  if (ra < 2 || rb < 2) return Sign(ra, rb);
  return CompareValues(a, b);
}

}  // namespace

bool VariantEquals(const Variant& a, const Variant& b) {
  Variant ha, hb;
  const Variant& x = Resolve(a, ha);
  const Variant& y = Resolve(b, hb);
  // Empty equals only Empty and Null only Null, so these comparisons never throw, whatever the
  // other side holds.
  if (Rank(x.vt()) < 2 || Rank(y.vt()) < 2) return x.vt() == y.vt();
  if (x.IsArray() || y.IsArray()) {
    // An array against a single value is an error, not merely unequal.
    if (!x.IsArray() || !y.IsArray()) Mismatch(x.vt(), y.vt());
    return ArraysEqual(x.array(), y.array());
  }
  return CompareValues(x, y) == 0;
}

int VariantCompare(const Variant& a, const Variant& b) {
  Variant ha, hb;
  // Gives -1, 0 or 1, and throws where two kinds have no common order. Unlike VariantEquals, it
  // cannot compare two arrays.
  return CompareResolved(Resolve(a, ha), Resolve(b, hb));
}

}  // namespace solvan::oleauto
