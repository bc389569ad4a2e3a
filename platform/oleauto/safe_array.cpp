/*
 * Stores an array's elements in one of three vectors, chosen by the element kind, while the other
 * two stay empty. Each operation switches on that kind, with Variants as the default case. Get and
 * Put turn a caller's index into a vector position through a shared bounds check, and the typed
 * accessors hand out the vector itself after checking the kind. The factories check the bounds
 * before they take over the caller's vector.
 */
#include <limits>
#include <stdexcept>

#include "platform/com/com_error.h"
#include "platform/oleauto/oleauto.h"

using solvan::com::ComError;

namespace solvan::oleauto {

namespace {

void CheckShape(int32_t lower_bound, size_t count) {
  // The count test comes first so that the cast to int64_t cannot go negative. The last index must
  // fit int32_t: lower bound 2147483647 allows one element, not two.
  if (count > size_t(std::numeric_limits<uint32_t>::max()) ||
      int64_t(lower_bound) + int64_t(count) - 1 > int64_t(std::numeric_limits<int32_t>::max()))
    throw std::invalid_argument("Array bounds out of range");
}

[[noreturn]] void WrongElementKind(VARTYPE have) {
  throw std::logic_error("The array holds elements of type (" + VariantTypeName(have) + ")");
}

}  // namespace

SafeArray::SafeArray(VARTYPE element_vt, int32_t lower_bound, uint32_t count)
    : element_vt_(element_vt), lower_bound_(lower_bound) {
  // Must precede Resize, whose default case would treat an unsupported kind as Variants.
  if (element_vt != VT_VARIANT && element_vt != VT_BSTR && element_vt != VT_UI4)
    throw std::invalid_argument("Arrays of type (" + VariantTypeName(element_vt) + ") are not supported");
  CheckShape(lower_bound, count);
  Resize(count);
}

SafeArray SafeArray::OfVariants(std::vector<Variant> values, int32_t lower_bound) {
  CheckShape(lower_bound, values.size());
  // A default array already has the Variant kind, so only the lower bound needs setting.
  SafeArray a;
  a.lower_bound_ = lower_bound;
  // Elements own their values; references to caller storage are read now.
  for (Variant& v : values)
    if (v.IsByRef()) v = v.Deref();
  a.variants_ = std::move(values);
  return a;
}

SafeArray SafeArray::OfStrings(std::vector<std::string> values, int32_t lower_bound) {
  CheckShape(lower_bound, values.size());
  // Built empty to set the kind and lower bound; the elements then move in without a copy.
  SafeArray a(VT_BSTR, lower_bound, 0);
  a.strings_ = std::move(values);
  return a;
}

SafeArray SafeArray::OfUInt32(std::vector<uint32_t> values, int32_t lower_bound) {
  CheckShape(lower_bound, values.size());
  SafeArray a(VT_UI4, lower_bound, 0);
  a.uints_ = std::move(values);
  return a;
}

uint32_t SafeArray::Count() const {
  switch (element_vt_) {
    case VT_BSTR: return uint32_t(strings_.size());
    case VT_UI4: return uint32_t(uints_.size());
    default: return uint32_t(variants_.size());
  }
}

void SafeArray::Resize(uint32_t count) {
  // Checked before any vector changes, so a refused size leaves the array as it was.
  CheckShape(lower_bound_, count);
  switch (element_vt_) {
    case VT_BSTR: strings_.resize(count); break;
    case VT_UI4: uints_.resize(count); break;
    default: variants_.resize(count); break;
  }
}

size_t SafeArray::Position(int32_t index) const {
  // Subtracts in 64 bits, since a large index less a negative lower bound can exceed 32. With
  // lower bound 1 and three elements, index 3 is position 2 and index 4 throws.
  int64_t pos = int64_t(index) - lower_bound_;
  if (pos < 0 || pos >= int64_t(Count())) throw ComError(DISP_E_BADINDEX, "Array index out of bounds");
  return size_t(pos);
}

Variant SafeArray::Get(int32_t index) const {
  size_t pos = Position(index);
  switch (element_vt_) {
    case VT_BSTR: return Variant(strings_[pos]);
    case VT_UI4: return Variant(uints_[pos]);
    default: return variants_[pos];
  }
}

void SafeArray::Put(int32_t index, const Variant& value) {
  // A bad index is reported before any conversion, and a failed conversion leaves the old element
  // in place.
  size_t pos = Position(index);
  switch (element_vt_) {
    case VT_BSTR: strings_[pos] = VariantToString(value); break;
    case VT_UI4: uints_[pos] = VariantToUInt32(value); break;
    // Reads through a reference now, so the element does not depend on the caller's storage.
    default: variants_[pos] = value.Deref(); break;
  }
}

std::vector<Variant>& SafeArray::Variants() {
  if (element_vt_ != VT_VARIANT) WrongElementKind(element_vt_);
  return variants_;
}
// Shares the kind check; the cast is harmless because the other overload modifies nothing.
const std::vector<Variant>& SafeArray::Variants() const { return const_cast<SafeArray*>(this)->Variants(); }

std::vector<std::string>& SafeArray::Strings() {
  // The array's kind decides, not its contents: an array of Variants that all hold texts still
  // throws.
  if (element_vt_ != VT_BSTR) WrongElementKind(element_vt_);
  return strings_;
}
const std::vector<std::string>& SafeArray::Strings() const { return const_cast<SafeArray*>(this)->Strings(); }

std::vector<uint32_t>& SafeArray::UInts() {
  // A default-constructed array has the Variant kind, so it throws here even though it is empty.
  if (element_vt_ != VT_UI4) WrongElementKind(element_vt_);
  return uints_;
}
const std::vector<uint32_t>& SafeArray::UInts() const { return const_cast<SafeArray*>(this)->UInts(); }

}  // namespace solvan::oleauto
