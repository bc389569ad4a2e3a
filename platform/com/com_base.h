// Core COM types: GUID, HRESULT, IUnknown and ComPtr.
// Interfaces are abstract classes whose virtual functions are the slots, in order.
// Every interface class names its identifier as `static constexpr GUID kIID`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

using HRESULT = int32_t;

namespace solvan::com {
constexpr HRESULT MakeHResult(uint32_t code) { return static_cast<HRESULT>(code); }
}  // namespace solvan::com

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = solvan::com::MakeHResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = solvan::com::MakeHResult(0x80004002);
constexpr HRESULT E_POINTER = solvan::com::MakeHResult(0x80004003);
constexpr HRESULT E_ABORT = solvan::com::MakeHResult(0x80004004);
constexpr HRESULT E_FAIL = solvan::com::MakeHResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = solvan::com::MakeHResult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = solvan::com::MakeHResult(0x80070005);
constexpr HRESULT E_HANDLE = solvan::com::MakeHResult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = solvan::com::MakeHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = solvan::com::MakeHResult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = solvan::com::MakeHResult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = solvan::com::MakeHResult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = solvan::com::MakeHResult(0x80040154);
constexpr HRESULT REGDB_E_READREGDB = solvan::com::MakeHResult(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = solvan::com::MakeHResult(0x80040151);
constexpr HRESULT CO_E_DLLNOTFOUND = solvan::com::MakeHResult(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = solvan::com::MakeHResult(0x800401F9);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = solvan::com::MakeHResult(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = solvan::com::MakeHResult(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = solvan::com::MakeHResult(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = solvan::com::MakeHResult(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = solvan::com::MakeHResult(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = solvan::com::MakeHResult(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = solvan::com::MakeHResult(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = solvan::com::MakeHResult(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = solvan::com::MakeHResult(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = solvan::com::MakeHResult(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = solvan::com::MakeHResult(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = solvan::com::MakeHResult(0x8002000F);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = solvan::com::MakeHResult(0x8002801D);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = solvan::com::MakeHResult(0x8002802B);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = solvan::com::MakeHResult(0x80029C4A);
constexpr HRESULT TYPE_E_INVDATAREAD = solvan::com::MakeHResult(0x80028018);

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  friend constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    return false;
  }
};
using IID = GUID;
using CLSID = GUID;

constexpr GUID GUID_NULL{};

namespace solvan::com {

namespace guid_detail {
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace guid_detail

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, any letter case).
// Returns false and leaves `out` unchanged when the text is not a GUID.
constexpr bool TryParseGuid(std::string_view text, GUID& out) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
  uint8_t bytes[16] = {};
  int n = 0;
  for (size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    int hi = guid_detail::HexDigit(text[i]);
    int lo = guid_detail::HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    ++i;
  }
  GUID g;
  g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  out = g;
  return true;
}

// A GUID from a literal known to be valid; used for interface and class identifiers.
consteval GUID MakeGuid(const char* text) {
  std::string_view sv(text);
  GUID g;
  if (!TryParseGuid(sv, g)) throw "invalid GUID literal";
  return g;
}

// The braced, 38-character, upper-case form.
std::string GuidToString(const GUID& g);
// Throws std::invalid_argument when the text is not a GUID.
GUID GuidFromString(std::string_view text);
// A new random (version 4) GUID.
GUID CreateGuid();

struct GuidHash {
  size_t operator()(const GUID& g) const noexcept {
    uint64_t a = (uint64_t(g.Data1) << 32) | (uint64_t(g.Data2) << 16) | g.Data3;
    uint64_t b = 0;
    for (int i = 0; i < 8; ++i) b = (b << 8) | g.Data4[i];
    return static_cast<size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};

}  // namespace solvan::com

// The root of every interface. AddRef and Release answer the new count
// (-1 from objects whose counting is switched off).
struct IUnknown {
  static constexpr GUID kIID = solvan::com::MakeGuid("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

namespace solvan::com {

// An owning interface reference: adds on copy, releases on destruction.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to p.
  ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& o) : p_(o.get()) {
    if (p_) p_->AddRef();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(ComPtr<U>&& o) noexcept : p_(o.Detach()) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(const ComPtr& o) {
    if (this != &o) {
      T* old = p_;
      p_ = o.p_;
      if (p_) p_->AddRef();
      if (old) old->Release();
    }
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // Takes over a reference the caller already holds.
  static ComPtr Attach(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void reset() {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }
  // For out-parameters: releases what is held and returns the slot to fill.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // QueryInterface for U; empty when the object does not answer it.
  template <class U>
  ComPtr<U> As() const {
    ComPtr<U> r;
    if (p_) p_->QueryInterface(U::kIID, r.put_void());
    return r;
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// The one way to make a counted COM object: the new object goes straight to
// a ComPtr, so ordinary code never writes `new` for one.
template <class T, class... Args>
ComPtr<T> MakeCom(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// The one way to hand an interface out through an out-parameter: the caller
// gets a reference of its own. An object held elsewhere (a pointer, a held
// ComPtr) gains one; a ComPtr handed over as a temporary (a new object)
// passes its own.
template <class T, class U>
  requires std::is_convertible_v<U*, T*>
inline void CopyToOut(U* p, T** out) {
  *out = p;
  if (*out) (*out)->AddRef();
}
template <class T, class U>
  requires std::is_convertible_v<U*, T*>
inline void CopyToOut(const ComPtr<U>& p, T** out) {
  CopyToOut(p.get(), out);
}
template <class T, class U>
  requires std::is_convertible_v<U*, T*>
inline void CopyToOut(ComPtr<U>&& p, T** out) {
  *out = p.Detach();
}

}  // namespace solvan::com
