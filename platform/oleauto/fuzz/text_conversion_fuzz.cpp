// Feeds any bytes, as text, to every conversion into a number, a date and a
// boolean. A conversion either succeeds or fails with a conversion error, and
// what succeeds reads back the same from its own text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/oleauto/oleauto.h"

using solvan::oleauto::Variant;
using solvan::oleauto::VariantCompare;
using solvan::oleauto::VariantConversionError;
using solvan::oleauto::VariantEquals;
using solvan::oleauto::VariantToDate;
using solvan::oleauto::VariantToDouble;
using solvan::oleauto::VariantToString;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void RoundTrip(const Variant& text, VARTYPE kind) {
  Variant value;
  HRESULT hr = VariantChangeType(&value, text, kind);
  Check(hr == S_OK || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW);
  if (hr != S_OK) return;
  Check(value.vt() == kind);
  Variant again = Variant(VariantToString(value)).ChangeType(kind);
  if (kind == VT_DATE) {
    // Text keeps whole seconds.
    Check(std::fabs(VariantToDate(again) - VariantToDate(value)) <= 0.5 / 86400 + 1e-9);
  } else if (kind == VT_R4 || kind == VT_R8) {
    double a = VariantToDouble(value), b = VariantToDouble(again);
    Check(a == b || (std::isnan(a) && std::isnan(b)));
  } else {
    Check(VariantEquals(value, again));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Variant text(std::string(reinterpret_cast<const char*>(data), size));
  for (VARTYPE kind : {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_R4, VT_R8, VT_CY, VT_DATE,
                       VT_BOOL})
    RoundTrip(text, kind);
  Check(VariantEquals(text, text));
  try {
    VariantCompare(text, Variant(5));
  } catch (const VariantConversionError&) {
  }
  return 0;
}
