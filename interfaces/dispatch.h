// Late binding of the suite's dual interfaces: IDispatch::Invoke turned into
// a call through the interface's method table. The interface compiler writes
// one thunk per method (converting the arguments, calling, writing back the
// by-reference ones) and one table per interface; Invoke finds the function
// through the type information and calls its thunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/com_base.h"
#include "platform/oleauto/oleauto.h"
#include "platform/typelib/typelib.h"

namespace solvan_dispatch {

// The arguments of one late-bound call in declaration order (index 0 is the
// first parameter); index -1 is the result. Conversions that fail throw
// VariantConversionError (or ComError DISP_E_TYPEMISMATCH); Invoke answers
// them with the failing argument's position.
class DispArgs {
 public:
  DispArgs(std::vector<solvan::oleauto::Variant*> args, solvan::oleauto::Variant* result) : args_(std::move(args)), result_(result) {}
  DispArgs(const DispArgs&) = delete;
  DispArgs& operator=(const DispArgs&) = delete;

  int32_t Long(int i) const;
  VARIANT_BOOL Bool(int i) const;
  std::string String(int i) const;
  double Double(int i) const;
  DATE Date(int i) const;
  solvan::oleauto::Variant Var(int i) const;
  // The argument's object asked for iid; null for Empty, Null or a null
  // reference. The reference is held until the call is over.
  void* Interface(int i, const GUID& iid);

  // An [out] argument must be passed by reference.
  void CheckOut(int i) const;
  void OutLong(int i, int32_t v) const;
  void OutBool(int i, VARIANT_BOOL v) const;
  void OutString(int i, const std::string& v) const;
  void OutDouble(int i, double v) const;
  void OutDate(int i, DATE v) const;
  void OutVar(int i, const solvan::oleauto::Variant& v) const;
  // Takes over the reference p (an interface pointer or null); stores it when
  // the call succeeded, releases it otherwise.
  void OutInterface(int i, void* p, HRESULT hr) const;

  // The index of the argument that failed to convert, -2 for none.
  int failed() const { return failed_; }

 private:
  const solvan::oleauto::Variant& Arg(int i) const;
  void Store(int i, const solvan::oleauto::Variant& v) const;

  std::vector<solvan::oleauto::Variant*> args_;
  solvan::oleauto::Variant* result_;
  std::vector<solvan::com::ComPtr<IUnknown>> held_;
  mutable int failed_ = -2;
};

using Thunk = HRESULT (*)(void* self, DispArgs& args);

struct InvokeEntry {
  DISPID dispid;
  uint16_t kind;  // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
  Thunk thunk;
};

struct InvokeTable {
  GUID iid;
  const InvokeEntry* entries;
  size_t count;
  const InvokeTable* base;  // the dual base interface's table, or null
};

// The table of a dual interface of the suite; null for any other.
const InvokeTable* FindInvokeTable(const GUID& iid);

// IDispatch::Invoke for `self`, a pointer to the interface that `info`
// describes: finds the function by identifier and kind, maps the arguments
// (given in reverse order, named ones first; DISPID_PROPERTYPUT names the
// value of a property put), converts them, calls, writes back by-reference
// arguments and stores the result. Answers DISP_E_MEMBERNOTFOUND,
// DISP_E_BADPARAMCOUNT, DISP_E_PARAMNOTFOUND, DISP_E_TYPEMISMATCH (arg_err:
// the position in rgvarg), or DISP_E_EXCEPTION with `excep` filled from the
// thread's error information when the method fails.
HRESULT Invoke(void* self, ITypeInfo* info, DISPID id, uint16_t flags, DISPPARAMS* params, solvan::oleauto::Variant* result,
               EXCEPINFO* excep, uint32_t* arg_err);
// The same with the interface's table given (interfaces outside the suite).
HRESULT Invoke(void* self, ITypeInfo* info, const InvokeTable* table, DISPID id, uint16_t flags,
               DISPPARAMS* params, solvan::oleauto::Variant* result, EXCEPINFO* excep, uint32_t* arg_err);

}  // namespace solvan_dispatch
