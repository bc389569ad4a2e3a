// The automation object base: IUnknown with a counting switch, IDispatch
// answered for one interface from the suite's type library, error
// information, and the one pattern that turns failures inside interface
// methods into error results (and back into exceptions on the caller's side).
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/com/com_base.h"
#include "platform/com/com_error.h"
#include "platform/com/com_object.h"
#include "platform/oleauto/oleauto.h"
#include "platform/typelib/typelib.h"

namespace solvan_dispatch {
struct InvokeTable;
}

namespace solvan::objects {

// ---- The suite's type library ----------------------------------------------

// Finds the registered suite library (version 1.0, locale 0) and holds it for
// the process. Throws std::runtime_error "Failed to load type library : %s"
// with the reason. Loading again after success does nothing.
void LoadSuiteTypeLibrary();
// Holds the library in that file instead (tools and tests); same failure text.
void UseSuiteTypeLibraryFile(const std::string& path);
// The held library, loaded from the registry on first use.
solvan::com::ComPtr<ITypeLib> SuiteTypeLibrary();
// Releases it at program end.
void ReleaseSuiteTypeLibrary();

// ---- Errors across interfaces ----------------------------------------------

// Turns a failed result back into an exception: ComError with the thread's
// error description, or the system's text for the code when there is none.
void OleCheck(HRESULT hr);

// A late-bound call: looks the name up and invokes it with the arguments in
// declaration order (by-reference Variants are written back). flags is
// DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT (the last
// argument is the value put). Answers the result; failures raise ComError
// with the callee's description ("Unknown name", "Type mismatch", ...).
solvan::oleauto::Variant CallByName(IDispatch* target, const std::string& name, uint16_t flags, std::vector<solvan::oleauto::Variant> args);

namespace intf_detail {
inline void ClearOut(std::string* p) { p->clear(); }
inline void ClearOut(solvan::oleauto::Variant* p) { p->Clear(); }
template <class T>
void ClearOut(T** p) {
  *p = nullptr;
}
// Numbers and flags keep what they hold.
template <class T>
void ClearOut(T*) {}

// Called inside a catch: sets the thread's error information for the
// exception being handled and answers its result code.
HRESULT CurrentExceptionToResult(const GUID& iid) noexcept;
}  // namespace intf_detail

// The body of an interface method: clears the out-parameters that hold texts,
// values or references, runs body, and answers S_OK (or what body answers,
// when it answers an HRESULT); a failure answers its own negative code (a
// ComError) or E_UNEXPECTED, with error information naming iid. A null
// out-parameter answers E_POINTER without running body.
template <class Body, class... Outs>
HRESULT SafeCall(const GUID& iid, Body&& body, Outs*... outs) noexcept {
  if (((outs == nullptr) || ...)) return E_POINTER;
  (intf_detail::ClearOut(outs), ...);
  try {
    if constexpr (std::is_same_v<decltype(body()), HRESULT>) {
      return body();
    } else {
      body();
      return S_OK;
    }
  } catch (...) {
    return intf_detail::CurrentExceptionToResult(iid);
  }
}

}  // namespace solvan::objects

// ---- The object base -----------------------------------------------------

// Implements IUnknown, IDispatch (for the interface given at construction,
// however the object is reached) and ISupportErrorInfo. Derive through
// TSolvanIntfImpl, which adds the implemented interfaces.
class TSolvanIntfObject : public IDispatch, public ISupportErrorInfo {
 public:
  // Throws ComError when the suite's library does not describe iid, and
  // "Failed to load type library : %s" when there is no library.
  TSolvanIntfObject(const IID& iid, bool ref_counted);
  // An object of another library: its type information for iid comes from
  // lib (which must describe it) and its calls go through table, the
  // library's own thunks for iid. Counting is on.
  TSolvanIntfObject(const IID& iid, ITypeLib* lib, const solvan_dispatch::InvokeTable* table);
  TSolvanIntfObject(const TSolvanIntfObject&) = delete;
  TSolvanIntfObject& operator=(const TSolvanIntfObject&) = delete;
  virtual ~TSolvanIntfObject();

  HRESULT QueryInterface(const IID& iid, void** out) override;
  // Counted: the new count. Uncounted: -1, and nothing changes.
  int32_t AddRef() override;
  // Counted: the new count, freeing the object at 0. Uncounted: -1, never frees.
  int32_t Release() override;

  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(const IID& riid, const std::string* names, uint32_t count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, const IID& riid, LCID lcid, uint16_t flags, DISPPARAMS* params, solvan::oleauto::Variant* result,
                 EXCEPINFO* excep, uint32_t* arg_err) override;

  HRESULT InterfaceSupportsErrorInfo(const IID& iid) override;

  const IID& InterfaceId() const { return iid_; }
  bool RefCounted() const { return counted_; }
  ITypeInfo* TypeInfo() const { return info_.get(); }
  // The object's identity: the IUnknown that QueryInterface answers.
  IUnknown* Identity() { return static_cast<IDispatch*>(this); }

 protected:
  // The table of implemented interfaces: the pointer that answers iid, or
  // null. TSolvanIntfImpl extends it; this level answers IUnknown, IDispatch
  // and ISupportErrorInfo.
  virtual void* FindInterface(const IID& iid);

  // SafeCall with this object's identifier: one line per method body.
  template <class Body, class... Outs>
  HRESULT Safe(Body&& body, Outs*... outs) noexcept {
    return solvan::objects::SafeCall(iid_, static_cast<Body&&>(body), outs...);
  }

 private:
  IID iid_;
  bool counted_;
  solvan::com::TRefCount refs_;
  solvan::com::ComPtr<ITypeInfo> info_;
  const solvan_dispatch::InvokeTable* table_ = nullptr;  // null: the suite's
};

namespace solvan::objects {

// An object base answering Interfaces... (and each one's bases) besides what
// Base answers. Base is TSolvanIntfObject or a class derived from it, so a
// class can add interfaces to another's: TSolvanIntfImpl<TDictionary, ISolvanMessage>.
template <class Base, class... Interfaces>
class TSolvanIntfImpl : public Base, public Interfaces... {
  static_assert(std::is_base_of_v<TSolvanIntfObject, Base>, "Base derives from TSolvanIntfObject");

 public:
  using Base::Base;

  // One definition of each serves every interface the class inherits.
  HRESULT QueryInterface(const IID& iid, void** out) override { return Base::QueryInterface(iid, out); }
  int32_t AddRef() override { return Base::AddRef(); }
  int32_t Release() override { return Base::Release(); }
  HRESULT GetTypeInfoCount(uint32_t* count) override { return Base::GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) override {
    return Base::GetTypeInfo(index, lcid, info);
  }
  HRESULT GetIDsOfNames(const IID& riid, const std::string* names, uint32_t count, LCID lcid,
                        DISPID* ids) override {
    return Base::GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, const IID& riid, LCID lcid, uint16_t flags, DISPPARAMS* params, solvan::oleauto::Variant* result,
                 EXCEPINFO* excep, uint32_t* arg_err) override {
    return Base::Invoke(id, riid, lcid, flags, params, result, excep, arg_err);
  }

 protected:
  void* FindInterface(const IID& iid) override {
    void* p = nullptr;
    ((p = p ? p : Match<Interfaces>(static_cast<Interfaces*>(this), iid)), ...);
    return p ? p : Base::FindInterface(iid);
  }

 private:
  // I and its bases up to IDispatch or IUnknown, which the object base answers.
  template <class I>
  static void* Match(I* self, const IID& iid) {
    if constexpr (std::is_same_v<I, IUnknown> || std::is_same_v<I, IDispatch>) {
      return nullptr;
    } else {
      if (!(I::kIID == GUID_NULL) && iid == I::kIID) return self;
      return Match<typename I::BaseInterface>(self, iid);
    }
  }
};

}  // namespace solvan::objects
