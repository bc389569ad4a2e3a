/*
 * Carries out late-bound calls on COM objects. Invoke finds the member in the type information and
 * its thunk in a table, puts the caller's arguments into declaration order and runs the thunk. The
 * thunk reads and writes through DispArgs, which notes the argument that failed, so Invoke can
 * tell a bad argument from a failure in the method and report each in its own way. Both lookups
 * have to succeed before anything is called.
 */
#include "interfaces/dispatch.h"

#include "platform/com/com_error.h"

using solvan::com::ComError;
using solvan::com::ComErrorText;
using solvan::com::ComPtr;
using solvan::oleauto::ErrorInfo;
using solvan::oleauto::GetErrorInfo;
using solvan::oleauto::SetErrorInfo;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantConversionError;
using solvan::oleauto::VariantToBool;
using solvan::oleauto::VariantToDate;
using solvan::oleauto::VariantToDouble;
using solvan::oleauto::VariantToInt32;
using solvan::oleauto::VariantToString;
using solvan::typelib::FuncDesc;
using solvan::typelib::TypeAttr;

namespace solvan_dispatch {

namespace {

[[noreturn]] void Mismatch() { throw ComError(DISP_E_TYPEMISMATCH, ComErrorText(DISP_E_TYPEMISMATCH)); }

}  // namespace

// at() throws for an index outside the call's arguments, so a wrong index raises instead of
// reading past the end.
const Variant& DispArgs::Arg(int i) const { return *args_.at(static_cast<size_t>(i)); }

// Records which argument a failing conversion belongs to, then lets it go on.
#define SOLVAN_CONVERT(i, expr)  \
  try {                          \
    return expr;                 \
  } catch (...) {                \
    failed_ = (i);               \
    throw;                       \
  }

int32_t DispArgs::Long(int i) const { SOLVAN_CONVERT(i, VariantToInt32(Arg(i))) }
VARIANT_BOOL DispArgs::Bool(int i) const { SOLVAN_CONVERT(i, ToVariantBool(VariantToBool(Arg(i)))) }
std::string DispArgs::String(int i) const { SOLVAN_CONVERT(i, VariantToString(Arg(i))) }
double DispArgs::Double(int i) const { SOLVAN_CONVERT(i, VariantToDouble(Arg(i))) }
DATE DispArgs::Date(int i) const { SOLVAN_CONVERT(i, VariantToDate(Arg(i))) }
Variant DispArgs::Var(int i) const { SOLVAN_CONVERT(i, Arg(i).Deref()) }

#undef SOLVAN_CONVERT

// An empty or null value, or a null object, answers null without an error. An object that lacks
// the interface raises a type mismatch.
void* DispArgs::Interface(int i, const GUID& iid) {
  try {
    Variant v = Arg(i).Deref();
    if (v.IsEmpty() || v.IsNull()) return nullptr;
    IUnknown* unknown = v.unknown();
    if (!unknown) return nullptr;
    void* p = nullptr;
    if (FAILED(unknown->QueryInterface(iid, &p)) || !p) Mismatch();
    // Attach takes over the reference QueryInterface gave. Keeping it in held_ keeps the returned
    // pointer valid as long as this DispArgs lives, so the caller must not release it.
    held_.push_back(ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(p)));
    return p;
  } catch (...) {
    failed_ = i;
    throw;
  }
}

// Insists on an argument that can carry a value back. Store is more lenient and silently skips one
// passed by value.
void DispArgs::CheckOut(int i) const {
  if (!Arg(i).IsByRef()) {
    failed_ = i;
    Mismatch();
  }
}

void DispArgs::Store(int i, const Variant& v) const {
  // A negative index stands for the return value, which is dropped when the caller asked for none.
  if (i < 0) {
    if (result_) *result_ = v;
    return;
  }
  const Variant& arg = Arg(i);
  // An [in, out] argument passed by value keeps the caller's value.
  if (!arg.IsByRef()) return;
  try {
    arg.AssignThroughRef(v);
  } catch (...) {
    failed_ = i;
    throw;
  }
}

void DispArgs::OutLong(int i, int32_t v) const { Store(i, Variant(v)); }
void DispArgs::OutBool(int i, VARIANT_BOOL v) const { Store(i, Variant::FromVariantBool(v)); }
void DispArgs::OutString(int i, const std::string& v) const { Store(i, Variant(v)); }
void DispArgs::OutDouble(int i, double v) const { Store(i, Variant(v)); }
void DispArgs::OutDate(int i, DATE v) const { Store(i, Variant::FromDate(v)); }
void DispArgs::OutVar(int i, const Variant& v) const { Store(i, v); }

// Takes over the caller's one reference to p, whatever hr says; storing works from that reference,
// which is released on return.
void DispArgs::OutInterface(int i, void* p, HRESULT hr) const {
  auto ref = ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(p));
  // Tested only after the pointer is attached, so one delivered along with a failure is still
  // released.
  if (FAILED(hr)) return;
  // Late-bound callers expect an object they can call by name.
  auto disp = ref.As<IDispatch>();
  // Without any object a null dispatch pointer is stored. An object that offers no IDispatch goes
  // out as a plain IUnknown.
  if (disp || !ref)
    Store(i, Variant(disp.get()));
  else
    Store(i, Variant(ref.get()));
}

namespace {

// Searches the table itself before its bases, so the nearest entry wins. The kind has to match
// too, because reading and writing a property share one id.
Thunk FindThunk(const InvokeTable* table, DISPID id, uint16_t kind) {
  for (; table; table = table->base)
    for (size_t i = 0; i < table->count; ++i)
      if (table->entries[i].dispid == id && table->entries[i].kind == kind) return table->entries[i].thunk;
  return nullptr;
}

}  // namespace

// Looks up the thunk table by the interface's GUID, for callers that have only the type
// information.
HRESULT Invoke(void* self, ITypeInfo* info, DISPID id, uint16_t flags, DISPPARAMS* params, Variant* result,
               EXCEPINFO* excep, uint32_t* arg_err) {
  if (!info) return E_POINTER;
  const TypeAttr* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr)) || !attr) return E_UNEXPECTED;
  return Invoke(self, info, FindInvokeTable(attr->guid), id, flags, params, result, excep, arg_err);
}

HRESULT Invoke(void* self, ITypeInfo* info, const InvokeTable* table, DISPID id, uint16_t flags,
               DISPPARAMS* params, Variant* result, EXCEPINFO* excep, uint32_t* arg_err) {
  if (!self || !info) return E_POINTER;

  // The kinds to try, in order. A put excludes the others, and a put by reference is looked up as
  // an ordinary put. Method and get together try the method first, since many callers cannot tell
  // a call from a property read.
  uint16_t kinds[2] = {0, 0};
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    kinds[0] = INVOKE_PROPERTYPUT;
  } else {
    int n = 0;
    if (flags & DISPATCH_METHOD) kinds[n++] = INVOKE_FUNC;
    if (flags & DISPATCH_PROPERTYGET) kinds[n++] = INVOKE_PROPERTYGET;
  }
  if (kinds[0] == 0) return E_INVALIDARG;
  const FuncDesc* desc = nullptr;
  uint16_t kind = 0;
  for (uint16_t k : kinds) {
    if (k && SUCCEEDED(info->FindFuncDesc(id, k, &desc)) && desc) {
      kind = k;
      break;
    }
    // Cleared so that whatever a failed lookup left behind is not taken for a match.
    desc = nullptr;
  }
  if (!desc) return DISP_E_MEMBERNOTFOUND;
  Thunk thunk = FindThunk(table, id, kind);
  if (!thunk) return DISP_E_MEMBERNOTFOUND;

  DISPPARAMS none;
  if (!params) params = &none;
  const uint32_t count = desc->ArgumentCount();
  // The count has to match exactly; missing optional arguments are not filled in.
  if (params->cArgs != count) return DISP_E_BADPARAMCOUNT;
  if (params->cNamedArgs > params->cArgs || (params->cArgs && !params->rgvarg) ||
      (params->cNamedArgs && !params->rgdispidNamedArgs))
    return E_INVALIDARG;

  // Position in the declaration -> position in rgvarg.
  std::vector<Variant*> args(count, nullptr);
  // Keeps each argument's index in the caller's array, because errors are reported in those terms
  // and not by declared position.
  std::vector<uint32_t> where(count, 0);
  for (uint32_t i = 0; i < params->cNamedArgs; ++i) {
    DISPID named = params->rgdispidNamedArgs[i];
    int64_t pos = named;
    // The new value of a property arrives under this reserved id and belongs in the last declared
    // position: with two arguments, position 1.
    if (named == DISPID_PROPERTYPUT && kind == INVOKE_PROPERTYPUT) pos = int64_t(count) - 1;
    // Other names are taken as declared positions. One out of range, or one naming a position
    // already filled, is refused.
    if (pos < 0 || pos >= int64_t(count) || args[size_t(pos)]) {
      if (arg_err) *arg_err = i;
      return DISP_E_PARAMNOTFOUND;
    }
    args[size_t(pos)] = &params->rgvarg[i];
    where[size_t(pos)] = i;
  }
  const uint32_t positional = params->cArgs - params->cNamedArgs;
  for (uint32_t j = 0; j < positional; ++j) {
    // Callers pass positional arguments in reverse, behind the named ones. With three arguments of
    // which one is named, declared position 0 comes from index 2 and position 1 from index 1.
    uint32_t rg = params->cArgs - 1 - j;
    // A named argument already took this position. As the counts add up and no position is filled
    // twice, every entry is set once the loop ends.
    if (args[j]) {
      if (arg_err) *arg_err = rg;
      return DISP_E_PARAMNOTFOUND;
    }
    args[j] = &params->rgvarg[rg];
    where[j] = rg;
  }

  // Cleared only after the arguments are accepted, so the refusals above leave the caller's result
  // as it was.
  if (result) result->Clear();
  DispArgs call(std::move(args), result);
  HRESULT hr;
  try {
    hr = thunk(self, call);
  } catch (const std::exception& e) {
    // An argument that did not convert, or a method that raised instead of answering.
    if (call.failed() >= 0) {
      // Translates the declared position back: with three positional arguments, a failure in the
      // first is reported as index 2.
      if (arg_err) *arg_err = where[size_t(call.failed())];
      // Conversion and COM errors keep their own codes, so an overflow, for instance, is not
      // flattened into a type mismatch.
      if (auto* conv = dynamic_cast<const VariantConversionError*>(&e)) return conv->code();
      if (auto* com = dynamic_cast<const ComError*>(&e)) return com->code();
      return DISP_E_TYPEMISMATCH;
    }
    // The method itself raised. The text reaches the caller through excep, if given, and the
    // return value only says that an exception occurred.
    if (excep) {
      *excep = EXCEPINFO{};
      excep->bstrDescription = e.what();
      excep->scode = E_UNEXPECTED;
    }
    return DISP_E_EXCEPTION;
  }
  // Success codes other than S_OK pass through unchanged.
  if (SUCCEEDED(hr)) return hr;

  ErrorInfo error;
  bool has_info = GetErrorInfo(&error);
  if (excep) {
    *excep = EXCEPINFO{};
    // The object's own description is preferred; without one, the text for the result code is
    // used.
    excep->bstrDescription = has_info && !error.description.empty() ? error.description : ComErrorText(hr);
    excep->dwHelpContext = has_info ? error.help_context : 0;
    excep->scode = hr;
  } else if (has_info) {
    // With no excep to fill, the details just read are set again, so the caller can still fetch
    // them.
    SetErrorInfo(error.guid, error.description, error.help_context);
  }
  return DISP_E_EXCEPTION;
}

}  // namespace solvan_dispatch
