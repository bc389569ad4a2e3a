// Automation types: Variant with its kinds and conversion rules, one-dimensional
// arrays, DATE, IDispatch and per-thread error information.
// Texts are UTF-8 std::string throughout.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/com/com_base.h"

// ---- Basic automation types -------------------------------------------------

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
namespace solvan::oleauto {
constexpr VARIANT_BOOL ToVariantBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }
}  // namespace solvan::oleauto

// Days since 1899-12-30 00:00; the fraction is the time of day. For days
// before that date the fraction still counts forward from midnight
// (-1.25 is 1899-12-29 06:00).
using DATE = double;

// A fixed-point amount scaled by 10,000 (1.5 is stored as 15000).
struct CURRENCY {
  int64_t int64 = 0;
  friend constexpr bool operator==(CURRENCY a, CURRENCY b) { return a.int64 == b.int64; }
};

using VARTYPE = uint16_t;
enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

using DISPID = int32_t;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint16_t DISPATCH_PROPERTYGET = 2;
constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
constexpr uint16_t DISPATCH_PROPERTYPUTREF = 8;

using LCID = uint32_t;

namespace solvan::oleauto {
class Variant;
class SafeArray;
}  // namespace solvan::oleauto
struct ITypeInfo;  // declared with the type library

// Arguments of IDispatch::Invoke. rgvarg holds them in reverse order (the last
// argument first); the named ones come first in rgvarg, matching rgdispidNamedArgs.
struct DISPPARAMS {
  solvan::oleauto::Variant* rgvarg = nullptr;
  DISPID* rgdispidNamedArgs = nullptr;
  uint32_t cArgs = 0;
  uint32_t cNamedArgs = 0;
};

// What IDispatch::Invoke fills in when it answers DISP_E_EXCEPTION.
struct EXCEPINFO {
  uint16_t wCode = 0;
  std::string bstrSource;
  std::string bstrDescription;
  std::string bstrHelpFile;
  uint32_t dwHelpContext = 0;
  HRESULT scode = 0;
};

struct IDispatch : IUnknown {
  static constexpr GUID kIID = solvan::com::MakeGuid("{00020400-0000-0000-C000-000000000046}");
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(const IID& riid, const std::string* names, uint32_t count, LCID lcid,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, const IID& riid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                         solvan::oleauto::Variant* result, EXCEPINFO* excep, uint32_t* arg_err) = 0;

 protected:
  ~IDispatch() = default;
};

struct ISupportErrorInfo : IUnknown {
  static constexpr GUID kIID = solvan::com::MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BC209}");
  // S_OK when failures of the interface set the thread's error information, S_FALSE otherwise.
  virtual HRESULT InterfaceSupportsErrorInfo(const IID& iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

namespace solvan::oleauto {

// ---- Conversion errors ------------------------------------------------------

// A Variant that cannot take the asked-for kind. code() is DISP_E_TYPEMISMATCH
// ("Could not convert variant of type (String) into type (Integer)") or
// DISP_E_OVERFLOW ("Overflow while converting variant of type (Double) into type (Byte)").
class VariantConversionError : public std::runtime_error {
 public:
  VariantConversionError(HRESULT code, VARTYPE from, VARTYPE to);
  HRESULT code() const { return code_; }
  VARTYPE from() const { return from_; }
  VARTYPE to() const { return to_; }

 private:
  HRESULT code_;
  VARTYPE from_;
  VARTYPE to_;
};

// "Integer", "String", "Array of Variant", ... as conversion errors name the kinds.
std::string VariantTypeName(VARTYPE vt);

// ---- Variant ----------------------------------------------------------------

// An automation value. Interface kinds hold a counted reference (copying adds
// one, destruction releases it); arrays are held by value (copying copies the
// elements); by-reference kinds point at storage that the caller owns and
// keeps alive while the Variant is used.
class Variant {
 public:
  Variant() noexcept {}
  Variant(const Variant& o);
  Variant(Variant&& o) noexcept;
  Variant& operator=(const Variant& o);
  Variant& operator=(Variant&& o) noexcept;
  ~Variant();

  Variant(bool b) noexcept : vt_(VT_BOOL) { u_.boolVal = ToVariantBool(b); }
  Variant(int8_t v) noexcept : vt_(VT_I1) { u_.i64 = v; }
  Variant(uint8_t v) noexcept : vt_(VT_UI1) { u_.u64 = v; }
  Variant(int16_t v) noexcept : vt_(VT_I2) { u_.i64 = v; }
  Variant(uint16_t v) noexcept : vt_(VT_UI2) { u_.u64 = v; }
  Variant(int32_t v) noexcept : vt_(VT_I4) { u_.i64 = v; }
  Variant(uint32_t v) noexcept : vt_(VT_UI4) { u_.u64 = v; }
  Variant(long v) noexcept : vt_(VT_I8) { u_.i64 = v; }
  Variant(unsigned long v) noexcept : vt_(VT_UI8) { u_.u64 = v; }
  Variant(long long v) noexcept : vt_(VT_I8) { u_.i64 = v; }
  Variant(unsigned long long v) noexcept : vt_(VT_UI8) { u_.u64 = v; }
  Variant(float v) noexcept : vt_(VT_R4) { u_.r4 = v; }
  Variant(double v) noexcept : vt_(VT_R8) { u_.r8 = v; }
  Variant(CURRENCY v) noexcept : vt_(VT_CY) { u_.cy = v; }
  Variant(const char* s);
  Variant(char* s) : Variant(static_cast<const char*>(s)) {}
  Variant(std::string_view s);
  Variant(std::string s);
  Variant(IDispatch* p) noexcept;
  Variant(IUnknown* p) noexcept;
  template <class T, class = std::enable_if_t<std::is_convertible_v<T*, IUnknown*>>>
  Variant(const com::ComPtr<T>& p) noexcept : Variant(p.get()) {}
  Variant(SafeArray a);
  // Any other pointer would silently become a boolean; by-reference values are made with ByRef.
  template <class T, class = std::enable_if_t<!std::is_convertible_v<T*, IUnknown*>>>
  Variant(T*) = delete;

  static Variant Null() noexcept;
  static Variant FromDate(DATE d) noexcept;
  static Variant FromVariantBool(VARIANT_BOOL b) noexcept { return Variant(b != 0); }
  static Variant FromError(HRESULT code) noexcept;
  // VT_ERROR with DISP_E_PARAMNOTFOUND: an optional argument left out.
  static Variant Missing() noexcept { return FromError(DISP_E_PARAMNOTFOUND); }

  // By-reference values pointing at caller storage.
  static Variant ByRef(Variant* p) noexcept { return ByRef(VT_VARIANT, p); }
  static Variant ByRef(int8_t* p) noexcept { return ByRef(VT_I1, p); }
  static Variant ByRef(uint8_t* p) noexcept { return ByRef(VT_UI1, p); }
  static Variant ByRef(int16_t* p) noexcept { return ByRef(VT_I2, p); }
  static Variant ByRef(uint16_t* p) noexcept { return ByRef(VT_UI2, p); }
  static Variant ByRef(int32_t* p) noexcept { return ByRef(VT_I4, p); }
  static Variant ByRef(uint32_t* p) noexcept { return ByRef(VT_UI4, p); }
  static Variant ByRef(int64_t* p) noexcept { return ByRef(VT_I8, p); }
  static Variant ByRef(uint64_t* p) noexcept { return ByRef(VT_UI8, p); }
  static Variant ByRef(float* p) noexcept { return ByRef(VT_R4, p); }
  static Variant ByRef(double* p) noexcept { return ByRef(VT_R8, p); }
  static Variant ByRef(CURRENCY* p) noexcept { return ByRef(VT_CY, p); }
  static Variant ByRef(std::string* p) noexcept { return ByRef(VT_BSTR, p); }
  // The slot owns one reference, as an out-parameter does.
  static Variant ByRef(IDispatch** p) noexcept { return ByRef(VT_DISPATCH, p); }
  static Variant ByRef(IUnknown** p) noexcept { return ByRef(VT_UNKNOWN, p); }
  static Variant ByRef(SafeArray* p) noexcept;
  static Variant ByRefDate(DATE* p) noexcept { return ByRef(VT_DATE, p); }
  static Variant ByRefBool(VARIANT_BOOL* p) noexcept { return ByRef(VT_BOOL, p); }
  static Variant ByRefError(HRESULT* p) noexcept { return ByRef(VT_ERROR, p); }
  // vt is the kind of the storage (VT_BYREF is added). p points at an object of
  // that kind: Variant, the integer or floating type, CURRENCY, DATE, std::string,
  // VARIANT_BOOL, HRESULT, IDispatch*/IUnknown*, or SafeArray for VT_ARRAY kinds.
  static Variant ByRef(VARTYPE vt, void* p) noexcept;

  VARTYPE vt() const { return vt_; }
  bool IsEmpty() const { return vt_ == VT_EMPTY; }
  bool IsNull() const { return vt_ == VT_NULL; }
  bool IsByRef() const { return (vt_ & VT_BYREF) != 0; }
  bool IsArray() const { return (vt_ & VT_ARRAY) != 0; }
  bool IsMissing() const;
  // True for the integer kinds, VT_INT/VT_UINT and VT_BOOL (read through references).
  bool IsOrdinal() const;

  // Direct access to one kind; each throws VariantConversionError for another kind.
  const std::string& str() const;
  IDispatch* dispatch() const;  // no new reference; may be null
  IUnknown* unknown() const;    // VT_UNKNOWN or VT_DISPATCH; no new reference
  const SafeArray& array() const;
  SafeArray& array();
  HRESULT scode() const;
  void* byref() const;  // the caller storage of a by-reference value

  // The value a by-reference Variant points at, as a Variant of its own
  // (through nested references); a copy of itself otherwise.
  Variant Deref() const;
  // Stores value into the caller storage, converted to the storage's kind
  // (a Variant slot takes the value as it is). Throws VariantConversionError when
  // the conversion fails and std::logic_error when this is not by reference.
  void AssignThroughRef(const Variant& value) const;

  // The value converted to kind vt by the automation rules (by-reference
  // values are read through). VT_VARIANT gives Deref(). Throws VariantConversionError.
  Variant ChangeType(VARTYPE vt) const;

  void Clear() noexcept;
  void swap(Variant& o) noexcept;

 private:
  union Value {
    int64_t i64;
    uint64_t u64;
    float r4;
    double r8;
    CURRENCY cy;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    IUnknown* punk;
    IDispatch* pdisp;
    SafeArray* parray;
    void* byref;
    // VT_BSTR: the text lives here, constructed in place.
    alignas(std::string) unsigned char text[sizeof(std::string)];
  };

  std::string* Text() { return std::launder(reinterpret_cast<std::string*>(u_.text)); }
  const std::string* Text() const { return std::launder(reinterpret_cast<const std::string*>(u_.text)); }
  // Takes o's value into this (which is Empty) and leaves o Empty.
  void MoveFrom(Variant& o) noexcept;

  friend struct VariantAccess;

  VARTYPE vt_ = VT_EMPTY;
  Value u_{.i64 = 0};
};

}  // namespace solvan::oleauto

// Non-throwing conversion for late-binding code: S_OK, DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW.
HRESULT VariantChangeType(solvan::oleauto::Variant* dest, const solvan::oleauto::Variant& src, VARTYPE vt) noexcept;

namespace solvan::oleauto {


// Conversions by the automation rules; each throws VariantConversionError.
// Empty converts to 0, "" and false; Null converts to nothing but Null and Empty.
// Text to number reads "." as the decimal separator; floating values become
// integers by banker's rounding (2.5 -> 2, 3.5 -> 4); a value outside the
// target's range is an overflow; booleans become -1/0 and the texts "True"/"False";
// dates become text through DateToText.
int8_t VariantToInt8(const Variant& v);
uint8_t VariantToUInt8(const Variant& v);
int16_t VariantToInt16(const Variant& v);
uint16_t VariantToUInt16(const Variant& v);
int32_t VariantToInt32(const Variant& v);
uint32_t VariantToUInt32(const Variant& v);
int64_t VariantToInt64(const Variant& v);
uint64_t VariantToUInt64(const Variant& v);
float VariantToFloat(const Variant& v);
double VariantToDouble(const Variant& v);
CURRENCY VariantToCurrency(const Variant& v);
DATE VariantToDate(const Variant& v);
bool VariantToBool(const Variant& v);
std::string VariantToString(const Variant& v);
com::ComPtr<IDispatch> VariantToDispatch(const Variant& v);  // Empty gives null
com::ComPtr<IUnknown> VariantToUnknown(const Variant& v);    // Empty gives null

// Equality as the item list's search uses it: Empty equals only Empty, Null
// only Null; otherwise the values compare after the usual conversion (a text
// and a number compare as numbers, "5" equals 5); two texts compare
// case-sensitively; interfaces compare by object identity; arrays element by
// element. Throws VariantConversionError when the conversion fails ("abc" and 5).
bool VariantEquals(const Variant& a, const Variant& b);
// Ordering for sorting: negative, 0 or positive. Empty sorts before Null and
// Null before every other value; other pairs compare as VariantEquals does
// (texts by their UTF-8 bytes, which is code-point order). Throws
// VariantConversionError for pairs without an order (arrays, errors against values).
int VariantCompare(const Variant& a, const Variant& b);

// ---- One-dimensional arrays -------------------------------------------------

// Elements are Variants (VT_VARIANT), texts (VT_BSTR) or 32-bit unsigned
// integers (VT_UI4), indexed from any lower bound.
class SafeArray {
 public:
  SafeArray() = default;  // no elements, Variant kind, lower bound 0
  // Throws std::invalid_argument for another element kind.
  SafeArray(VARTYPE element_vt, int32_t lower_bound, uint32_t count);
  static SafeArray OfVariants(std::vector<Variant> values, int32_t lower_bound = 0);
  static SafeArray OfStrings(std::vector<std::string> values, int32_t lower_bound = 0);
  static SafeArray OfUInt32(std::vector<uint32_t> values, int32_t lower_bound = 0);

  VARTYPE ElementType() const { return element_vt_; }
  int32_t LowerBound() const { return lower_bound_; }
  // LowerBound() - 1 when there is no element.
  int32_t UpperBound() const { return static_cast<int32_t>(lower_bound_ + int64_t(Count()) - 1); }
  uint32_t Count() const;
  // Keeps the elements that fit and adds empty ones.
  void Resize(uint32_t count);

  // By array index (LowerBound() up); ComError DISP_E_BADINDEX out of range.
  Variant Get(int32_t index) const;
  // Converts the value to the element kind (VariantConversionError when it cannot).
  void Put(int32_t index, const Variant& value);

  // The elements themselves, from position 0; std::logic_error for another element kind.
  std::vector<Variant>& Variants();
  const std::vector<Variant>& Variants() const;
  std::vector<std::string>& Strings();
  const std::vector<std::string>& Strings() const;
  std::vector<uint32_t>& UInts();
  const std::vector<uint32_t>& UInts() const;

 private:
  size_t Position(int32_t index) const;

  VARTYPE element_vt_ = VT_VARIANT;
  int32_t lower_bound_ = 0;
  std::vector<Variant> variants_;
  std::vector<std::string> strings_;
  std::vector<uint32_t> uints_;
};

// ---- DATE -------------------------------------------------------------------

// Calendar fields of a DATE. day_of_week: 0 Sunday .. 6 Saturday.
struct DateParts {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int day_of_week = 6;
};

// Valid DATEs run from 0100-01-01 00:00 (-657434, times of that day down to
// -657434.99...) to 9999-12-31 23:59:59.999 (2958465.99...).
constexpr DATE kMinDate = -657434.0;
constexpr DATE kMaxDate = 2958465.0;
constexpr bool IsValidDate(DATE d) { return d > kMinDate - 1 && d < kMaxDate + 1; }

// Throws std::out_of_range for fields outside their ranges or a date outside the valid span.
DATE DateFromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                   int millisecond = 0);
// Rounded to the millisecond; std::out_of_range outside the valid span or for NaN.
DateParts DateToParts(DATE d);

// tm_year/tm_mon/tm_mday/tm_hour/tm_min/tm_sec as they stand (no time zone involved).
DATE DateFromTm(const std::tm& t);
// Rounded to the second; tm_wday and tm_yday filled, tm_isdst -1.
std::tm DateToTm(DATE d);

// Calendar time (seconds since the epoch) to and from local time.
DATE DateFromUnix(int64_t seconds);
int64_t DateToUnix(DATE d);
// The same in UTC.
DATE DateFromUnixUtc(int64_t seconds);
int64_t DateToUnixUtc(DATE d);
// The current local time, to the millisecond.
DATE Now();

// "YYYY-MM-DD HH:MM:SS"; the date alone when the time is 0, the time alone when the date is 0.
std::string DateToText(DATE d);
// Reads "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.fff]]" (also with "T" or "/"),
// "HH:MM[:SS]" (a time on day 0), each time optionally followed by "AM"/"PM";
// spaces around are ignored. Throws VariantConversionError (String into Date).
DATE TextToDate(std::string_view text);
// The same without throwing.
bool TryTextToDate(std::string_view text, DATE* out);

// ---- Per-thread error information ------------------------------------------

// What a failed interface method leaves for its caller on the same thread.
struct ErrorInfo {
  GUID guid;
  std::string description;
  uint32_t help_context = 0;
};

// Replaces the thread's error information.
void SetErrorInfo(const GUID& guid, const std::string& description, uint32_t help_context);
// Takes the thread's error information: fills *out and clears it, so that a
// later failure without information never shows a stale text. False when there is none.
bool GetErrorInfo(ErrorInfo* out);
void ClearErrorInfo();

}  // namespace solvan::oleauto
