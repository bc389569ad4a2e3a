/*
 * Implements the storage of Variant, a kind tag beside a union, together with its kind names,
 * typed accessors and by-reference access. Text is built in place inside the union, arrays are
 * owned on the heap, interface pointers hold one counted reference, and a by-reference value only
 * borrows the caller's pointer. Assignment and swap are built from Clear and MoveFrom: the old
 * content is dropped first, then the new one is taken over without copying. Deref and
 * AssignThroughRef strip the reference flag and pass to ReadRef and WriteRef, which follow slots
 * that hold further references.
 */
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "platform/oleauto/oleauto.h"

namespace solvan::oleauto {

namespace {

// Returns null for a kind without a name; VariantTypeName then prints its number, so kind 100
// reads "$0064".
const char* BaseTypeName(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: return "Empty";
    case VT_NULL: return "Null";
    case VT_I2: return "Smallint";
    case VT_I4: return "Integer";
    case VT_R4: return "Single";
    case VT_R8: return "Double";
    case VT_CY: return "Currency";
    case VT_DATE: return "Date";
    case VT_BSTR: return "String";
    case VT_DISPATCH: return "Dispatch";
    case VT_ERROR: return "Error";
    case VT_BOOL: return "Boolean";
    case VT_VARIANT: return "Variant";
    case VT_UNKNOWN: return "Unknown";
    case VT_I1: return "ShortInt";
    case VT_UI1: return "Byte";
    case VT_UI2: return "Word";
    case VT_UI4: return "LongWord";
    case VT_I8: return "Int64";
    case VT_UI8: return "UInt64";
    case VT_INT: return "Int";
    case VT_UINT: return "UInt";
    default: return nullptr;
  }
}

// Nested references (a Variant slot holding another reference) are followed
// this deep at most, so a slot that points back at itself cannot loop.
constexpr int kMaxRefDepth = 16;

[[noreturn]] void ThrowNullRef() { throw std::invalid_argument("The by-reference value points nowhere"); }

}  // namespace

// The prefixes stack in a fixed order: a reference to an array of texts reads "Reference to Array
// of String".
std::string VariantTypeName(VARTYPE vt) {
  std::string prefix;
  if (vt & VT_BYREF) prefix += "Reference to ";
  if (vt & VT_ARRAY) prefix += "Array of ";
  VARTYPE base = vt & VT_TYPEMASK;
  if (const char* name = BaseTypeName(base)) return prefix + name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "$%04X", unsigned(base));
  return prefix + buf;
}

// DISP_E_OVERFLOW alone gets the overflow wording; other codes share the general message, so
// code() is needed to tell them apart.
VariantConversionError::VariantConversionError(HRESULT code, VARTYPE from, VARTYPE to)
    : std::runtime_error((code == DISP_E_OVERFLOW ? "Overflow while converting variant of type ("
                                                  : "Could not convert variant of type (") +
                         VariantTypeName(from) + ") into type (" + VariantTypeName(to) + ")"),
      code_(code),
      from_(from),
      to_(to) {}

// ---- Construction, copy and destruction -------------------------------------

Variant::Variant(const char* s) : vt_(VT_BSTR) { new (u_.text) std::string(s ? s : ""); }
// Placement new creates the string in the union's storage, so the compiler will not destroy it;
// Clear and MoveFrom do that by hand.
Variant::Variant(std::string_view s) : vt_(VT_BSTR) { new (u_.text) std::string(s); }
Variant::Variant(std::string s) : vt_(VT_BSTR) { new (u_.text) std::string(std::move(s)); }

// Takes a reference of its own and leaves the caller's alone. A null pointer is kept as a Dispatch
// value holding nothing.
Variant::Variant(IDispatch* p) noexcept : vt_(VT_DISPATCH) {
  u_.pdisp = p;
  if (p) p->AddRef();
}

Variant::Variant(IUnknown* p) noexcept : vt_(VT_UNKNOWN) {
  u_.punk = p;
  if (p) p->AddRef();
}

// The element kind is read in the initialiser, before the body moves the array away.
Variant::Variant(SafeArray a) : vt_(VT_ARRAY | a.ElementType()) { u_.parray = new SafeArray(std::move(a)); }

// Texts and arrays are copied in full, and interfaces gain a reference. The remaining kinds are
// copied as raw bits, including references, so a copied reference points at the same caller
// storage; an interface behind it is not counted.
Variant::Variant(const Variant& o) {
  if (o.vt_ == VT_BSTR) {
    new (u_.text) std::string(*o.Text());
  } else if ((o.vt_ & (VT_ARRAY | VT_BYREF)) == VT_ARRAY) {
    u_.parray = new SafeArray(*o.u_.parray);
  } else {
    u_ = o.u_;
    if (o.vt_ == VT_DISPATCH && u_.pdisp) u_.pdisp->AddRef();
    if (o.vt_ == VT_UNKNOWN && u_.punk) u_.punk->AddRef();
  }
  vt_ = o.vt_;
}

Variant::Variant(Variant&& o) noexcept { MoveFrom(o); }

// Overwrites this value without freeing it, so the caller must have made it Empty or be
// constructing it. The source ends up Empty.
void Variant::MoveFrom(Variant& o) noexcept {
  if (o.vt_ == VT_BSTR) {
    // A std::string may point into itself, so it has to be moved as an object, and the emptied
    // source still needs its destructor.
    new (u_.text) std::string(std::move(*o.Text()));
    o.Text()->~basic_string();
  } else {
    u_ = o.u_;
  }
  // Once the source is tagged Empty, its own Clear will not release the pointer that now belongs
  // here.
  vt_ = std::exchange(o.vt_, VARTYPE(VT_EMPTY));
  o.u_.i64 = 0;
}

Variant& Variant::operator=(const Variant& o) {
  if (this != &o) {
    // The copy is made before the old value goes: if copying throws, this value is unchanged, and
    // o may be an element of the array that Clear deletes.
    Variant copy(o);
    Clear();
    MoveFrom(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept {
  if (this != &o) {
    // o may live inside this value (an element of an array held here): take it first.
    Variant taken(std::move(o));
    Clear();
    MoveFrom(taken);
  }
  return *this;
}

Variant::~Variant() { Clear(); }

// Releases whatever the tag says is owned. References match none of the branches, since their
// storage belongs to the caller.
void Variant::Clear() noexcept {
  // The tag is reset first, so code that runs during a Release and reaches this Variant finds it
  // Empty.
  VARTYPE vt = std::exchange(vt_, VARTYPE(VT_EMPTY));
  if (vt == VT_BSTR) {
    Text()->~basic_string();
  } else if ((vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY) {
    delete u_.parray;
  } else if (vt == VT_DISPATCH) {
    if (u_.pdisp) u_.pdisp->Release();
  } else if (vt == VT_UNKNOWN) {
    if (u_.punk) u_.punk->Release();
  }
  u_.i64 = 0;
}

void Variant::swap(Variant& o) noexcept {
  if (this == &o) return;
  // Moving o into tmp leaves o Empty, and the next line does the same for this value, so both
  // MoveFrom calls meet an Empty target. No reference counts change.
  Variant tmp(std::move(o));
  o.MoveFrom(*this);
  MoveFrom(tmp);
}

Variant Variant::Null() noexcept {
  Variant v;
  v.vt_ = VT_NULL;
  return v;
}

Variant Variant::FromDate(DATE d) noexcept {
  Variant v;
  v.vt_ = VT_DATE;
  v.u_.r8 = d;
  return v;
}

Variant Variant::FromError(HRESULT code) noexcept {
  Variant v;
  v.vt_ = VT_ERROR;
  v.u_.scode = code;
  return v;
}

// Accepts the kind with or without the reference flag. The pointer is only stored, so the storage
// must outlive the Variant and its copies.
Variant Variant::ByRef(VARTYPE vt, void* p) noexcept {
  Variant v;
  v.vt_ = static_cast<VARTYPE>((vt & ~VT_BYREF) | VT_BYREF);
  v.u_.byref = p;
  return v;
}

// The element kind is taken now and recorded in the tag; a null pointer is recorded as an array of
// Variants.
Variant Variant::ByRef(SafeArray* p) noexcept {
  return ByRef(static_cast<VARTYPE>(VT_ARRAY | (p ? p->ElementType() : VARTYPE(VT_VARIANT))), p);
}

// ---- Inspection -------------------------------------------------------------

bool Variant::IsMissing() const { return vt_ == VT_ERROR && u_.scode == DISP_E_PARAMNOTFOUND; }

bool Variant::IsOrdinal() const {
  // Deref follows nested slots down to a plain value, so this recurses only once. A null slot is
  // not ordinal, and a slot that refers to itself makes Deref throw.
  if (vt_ == (VT_VARIANT | VT_BYREF)) return u_.byref && Deref().IsOrdinal();
  switch (vt_ & ~VT_BYREF) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: case VT_BOOL:
      return true;
    default:
      return false;
  }
}

const std::string& Variant::str() const {
  if (vt_ != VT_BSTR) throw VariantConversionError(DISP_E_TYPEMISMATCH, vt_, VT_BSTR);
  return *Text();
}

// The pointer is lent without an added reference, so it is good only as long as something else
// holds the object.
IDispatch* Variant::dispatch() const {
  if (vt_ != VT_DISPATCH) throw VariantConversionError(DISP_E_TYPEMISMATCH, vt_, VT_DISPATCH);
  return u_.pdisp;
}

IUnknown* Variant::unknown() const {
  // IDispatch derives from IUnknown, so a Dispatch value qualifies as well.
  if (vt_ == VT_DISPATCH) return u_.pdisp;
  if (vt_ != VT_UNKNOWN) throw VariantConversionError(DISP_E_TYPEMISMATCH, vt_, VT_UNKNOWN);
  return u_.punk;
}

// A reference to an array is refused; it has to be read through Deref first.
const SafeArray& Variant::array() const {
  if ((vt_ & (VT_ARRAY | VT_BYREF)) != VT_ARRAY)
    throw VariantConversionError(DISP_E_TYPEMISMATCH, vt_, VT_ARRAY | VT_VARIANT);
  return *u_.parray;
}

SafeArray& Variant::array() { return const_cast<SafeArray&>(std::as_const(*this).array()); }

HRESULT Variant::scode() const {
  if (vt_ != VT_ERROR) throw VariantConversionError(DISP_E_TYPEMISMATCH, vt_, VT_ERROR);
  return u_.scode;
}

void* Variant::byref() const {
  if (!IsByRef()) throw std::logic_error("The Variant is not a by-reference value");
  return u_.byref;
}

// ---- By-reference values ----------------------------------------------------

namespace {

// Returns an independent copy of what p points to. The kind comes without the reference flag, and
// a null pointer reads as Empty.
Variant ReadRef(VARTYPE kind, void* p, int depth) {
  if (!p) return Variant();
  if (kind & VT_ARRAY) return Variant(*static_cast<SafeArray*>(p));
  switch (kind) {
    case VT_VARIANT: {
      const Variant& inner = *static_cast<Variant*>(p);
      if (!inner.IsByRef()) return inner;
      // Depth starts at 0, so a slot referring to itself is followed 16 times and then fails here.
      if (depth >= kMaxRefDepth) throw VariantConversionError(DISP_E_TYPEMISMATCH, inner.vt(), VT_VARIANT);
      return ReadRef(inner.vt() & ~VT_BYREF, inner.byref(), depth + 1);
    }
    case VT_I1: return Variant(*static_cast<int8_t*>(p));
    case VT_UI1: return Variant(*static_cast<uint8_t*>(p));
    case VT_I2: return Variant(*static_cast<int16_t*>(p));
    case VT_UI2: return Variant(*static_cast<uint16_t*>(p));
    case VT_I4: return Variant(*static_cast<int32_t*>(p));
    case VT_UI4: return Variant(*static_cast<uint32_t*>(p));
    // An int32_t alone makes an Integer, so the conversion restores the VT_INT tag; VT_UINT works
    // the same way.
    case VT_INT: return Variant(*static_cast<int32_t*>(p)).ChangeType(VT_INT);
    case VT_UINT: return Variant(*static_cast<uint32_t*>(p)).ChangeType(VT_UINT);
    case VT_I8: return Variant(*static_cast<int64_t*>(p));
    case VT_UI8: return Variant(*static_cast<uint64_t*>(p));
    case VT_R4: return Variant(*static_cast<float*>(p));
    case VT_R8: return Variant(*static_cast<double*>(p));
    case VT_CY: return Variant(*static_cast<CURRENCY*>(p));
    case VT_DATE: return Variant::FromDate(*static_cast<DATE*>(p));
    case VT_BOOL: return Variant::FromVariantBool(*static_cast<VARIANT_BOOL*>(p));
    case VT_ERROR: return Variant::FromError(*static_cast<HRESULT*>(p));
    case VT_BSTR: return Variant(*static_cast<std::string*>(p));
    case VT_DISPATCH: return Variant(*static_cast<IDispatch**>(p));
    case VT_UNKNOWN: return Variant(*static_cast<IUnknown**>(p));
    default: throw VariantConversionError(DISP_E_BADVARTYPE, kind | VT_BYREF, VT_VARIANT);
  }
}

// T comes from the argument, so the converter passed in must return exactly the type stored at p,
// or the wrong number of bytes is written.
template <class T>
void Store(void* p, T value) {
  *static_cast<T*>(p) = value;
}

void WriteRef(VARTYPE kind, void* p, const Variant& value, int depth) {
  // Unlike reading, where null gives Empty, writing has nowhere to put the value and throws.
  if (!p) ThrowNullRef();
  if (kind == VT_VARIANT) {
    Variant& slot = *static_cast<Variant*>(p);
    if (!slot.IsByRef()) {
      // A plain slot takes the value in its own kind, but dereferenced, so that it does not keep a
      // pointer into storage it knows nothing about.
      slot = value.Deref();
      return;
    }
    if (depth >= kMaxRefDepth) throw VariantConversionError(DISP_E_TYPEMISMATCH, value.vt(), slot.vt());
    WriteRef(slot.vt() & ~VT_BYREF, slot.byref(), value, depth + 1);
    return;
  }
  // Converting before touching the target means that a failed conversion leaves the caller's
  // variable as it was.
  Variant v = value.ChangeType(kind);
  if (kind & VT_ARRAY) {
    *static_cast<SafeArray*>(p) = std::move(v.array());
    return;
  }
  switch (kind) {
    case VT_I1: Store(p, VariantToInt8(v)); break;
    case VT_UI1: Store(p, VariantToUInt8(v)); break;
    case VT_I2: Store(p, VariantToInt16(v)); break;
    case VT_UI2: Store(p, VariantToUInt16(v)); break;
    case VT_I4: case VT_INT: Store(p, VariantToInt32(v)); break;
    case VT_UI4: case VT_UINT: Store(p, VariantToUInt32(v)); break;
    case VT_I8: Store(p, VariantToInt64(v)); break;
    case VT_UI8: Store(p, VariantToUInt64(v)); break;
    case VT_R4: Store(p, VariantToFloat(v)); break;
    case VT_R8: case VT_DATE: Store(p, VariantToDouble(v)); break;
    case VT_CY: Store(p, VariantToCurrency(v)); break;
    case VT_BOOL: Store(p, ToVariantBool(VariantToBool(v))); break;
    case VT_ERROR: Store(p, v.scode()); break;
    case VT_BSTR: *static_cast<std::string*>(p) = v.str(); break;
    case VT_DISPATCH: {
      IDispatch*& slot = *static_cast<IDispatch**>(p);
      // Detach hands its reference to the slot. The old object is released last, so assigning the
      // same object again cannot drop its count to zero on the way.
      IDispatch* old = std::exchange(slot, VariantToDispatch(v).Detach());
      if (old) old->Release();
      break;
    }
    case VT_UNKNOWN: {
      IUnknown*& slot = *static_cast<IUnknown**>(p);
      IUnknown* old = std::exchange(slot, VariantToUnknown(v).Detach());
      if (old) old->Release();
      break;
    }
    default: throw VariantConversionError(DISP_E_BADVARTYPE, value.vt(), kind | VT_BYREF);
  }
}

}  // namespace

// The result is not a reference itself: nested slots are followed to the end, and a plain value is
// simply copied.
Variant Variant::Deref() const {
  if (!IsByRef()) return *this;
  return ReadRef(vt_ & ~VT_BYREF, u_.byref, 0);
}

// Const because the caller's storage changes and not the Variant, which goes on pointing at the
// same place.
void Variant::AssignThroughRef(const Variant& value) const {
  if (!IsByRef()) throw std::logic_error("The Variant is not a by-reference value");
  WriteRef(vt_ & ~VT_BYREF, u_.byref, value, 0);
}

}  // namespace solvan::oleauto
