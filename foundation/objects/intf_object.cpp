/*
 * Carries the base of the automation objects, the loading of the type library they describe
 * themselves with, and the passage between exceptions and HRESULTs. A constructor fetches the type
 * information for its interface, and GetIDsOfNames and Invoke then work from it. On the way out,
 * CurrentExceptionToResult turns an exception into a code plus error information; on the calling
 * side, OleCheck and CallByName turn failures back into ComError.
 */
#include "foundation/objects/intf_object.h"

#include "platform/com/com_server.h"

#include <mutex>
#include <iterator>
#include <stdexcept>

#include "interfaces/dispatch.h"
#include "interfaces/host.h"

using solvan::com::ComError;
using solvan::com::ComErrorText;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::com::CopyToOut;
using solvan::com::GuidToString;
using solvan::oleauto::ErrorInfo;
using solvan::oleauto::GetErrorInfo;
using solvan::oleauto::SetErrorInfo;
using solvan::oleauto::Variant;
using solvan::typelib::ProcessTypeInfo;
using solvan::typelib::ProcessTypeLib;
using solvan::typelib::SetProcessTypeLib;
using solvan::objects::LoadSuiteTypeLibrary;
using solvan::objects::SuiteTypeLibrary;

namespace {

// Makes checking for the library and setting it one step for the loaders. It is not recursive, so
// neither loader may call the other while holding it.
std::mutex g_load_mutex;

[[noreturn]] void LoadFailed(const std::string& reason) {
  throw std::runtime_error("Failed to load type library : " + reason);
}

std::string ReasonFor(HRESULT hr) {
  ErrorInfo info;
  if (GetErrorInfo(&info) && !info.description.empty()) return info.description;
  return ComErrorText(hr);
}

}  // namespace

void solvan::objects::LoadSuiteTypeLibrary() {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  // A thread that waited for the lock finds the library set by the first one and leaves. A library
  // chosen through UseSuiteTypeLibraryFile is kept the same way.
  if (ProcessTypeLib()) return;
  try {
    ComPtr<ITypeLib> lib;
    HRESULT hr = LoadRegTypeLib(LIBID_SolvanSuite, kTypeLibMajor_SolvanSuite, kTypeLibMinor_SolvanSuite, 0, lib.put());
    if (FAILED(hr)) LoadFailed(ReasonFor(hr));
    SetProcessTypeLib(lib.get());
  } catch (const std::runtime_error&) {
    // Already worded by LoadFailed; the handler below would put the "Failed to load type library"
    // prefix in front a second time.
    throw;
  } catch (const std::exception& e) {
    LoadFailed(e.what());
  }
}

void solvan::objects::UseSuiteTypeLibraryFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLib(path, lib.put());
  if (FAILED(hr)) LoadFailed(ReasonFor(hr));
  GUID libid;
  lib->GetLibAttr(&libid, nullptr, nullptr);
  // Checked before the library is set, so a wrong file leaves the previous one in use. Unlike
  // LoadSuiteTypeLibrary, this function replaces a library that is already there.
  if (libid != LIBID_SolvanSuite) LoadFailed("The file " + path + " holds another type library");
  SetProcessTypeLib(lib.get());
}

ComPtr<ITypeLib> solvan::objects::SuiteTypeLibrary() {
  // Does not take the load mutex; LoadSuiteTypeLibrary checks again once it holds it.
  if (auto lib = ProcessTypeLib()) return lib;
  LoadSuiteTypeLibrary();
  return ProcessTypeLib();
}

void solvan::objects::ReleaseSuiteTypeLibrary() { SetProcessTypeLib(nullptr); }

void solvan::objects::OleCheck(HRESULT hr) {
  // Any success code passes, S_FALSE included.
  if (SUCCEEDED(hr)) return;
  ErrorInfo info;
  if (GetErrorInfo(&info) && !info.description.empty()) throw ComError(hr, info.description, info.help_context);
  throw ComError(hr, ComErrorText(hr));
}

Variant solvan::objects::CallByName(IDispatch* target, const std::string& name, uint16_t flags, std::vector<Variant> args) {
  if (!target) throw ComError(E_POINTER, "No object to call " + name + " on");
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = target->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id);
  if (FAILED(hr)) throw ComError(hr, ComErrorText(hr) + ": " + name);
  // Automation takes arguments last first: args {index, value} become rg {value, index}. For a
  // property put this brings the new value to rg[0], the place that the named argument
  // DISPID_PROPERTYPUT refers to; here the counts are 2 arguments, 1 of them named.
  std::vector<Variant> rg(std::make_move_iterator(args.rbegin()), std::make_move_iterator(args.rend()));
  DISPID put = DISPID_PROPERTYPUT;
  bool is_put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !rg.empty();
  DISPPARAMS params{rg.data(), is_put ? &put : nullptr, static_cast<uint32_t>(rg.size()), is_put ? 1u : 0u};
  Variant result;
  EXCEPINFO excep;
  uint32_t arg_err = 0;
  hr = target->Invoke(id, GUID_NULL, 0, flags, &params, &result, &excep, &arg_err);
  if (hr == DISP_E_EXCEPTION) {
    // If the object filled in no failing scode, DISP_E_EXCEPTION itself is reported, so the
    // ComError still carries a failure code.
    HRESULT code = FAILED(excep.scode) ? excep.scode : hr;
    throw ComError(code, excep.bstrDescription.empty() ? ComErrorText(code) : excep.bstrDescription,
                   excep.dwHelpContext);
  }
  if (FAILED(hr)) throw ComError(hr, ComErrorText(hr) + ": " + name);
  return result;
}

namespace solvan::objects::intf_detail {

// Call it only from inside a catch handler: the bare throw picks up the exception being handled,
// and with none it would end the program.
HRESULT CurrentExceptionToResult(const GUID& iid) noexcept {
  HRESULT code = E_UNEXPECTED;
  try {
    try {
      throw;
    } catch (const ComError& e) {
      // A code that is not negative would read as success to the caller, so E_UNEXPECTED stays.
      // The code is taken before SetErrorInfo, and so survives if that call throws.
      if (e.code() < 0) code = e.code();
      SetErrorInfo(iid, e.what(), e.help_context());
    } catch (const std::exception& e) {
      SetErrorInfo(iid, e.what(), 0);
    } catch (...) {
      SetErrorInfo(iid, "Unknown failure", 0);
    }
  } catch (...) {
    // No room even for the error information: the code alone says it.
  }
  return code;
}

}  // namespace solvan::objects::intf_detail

TSolvanIntfObject::TSolvanIntfObject(const IID& iid, bool ref_counted)
    : iid_(iid), counted_(ref_counted), info_(ProcessTypeInfo(iid)) {
  if (!info_) {
    // No library yet (loaded here) or none describing iid (the failure).
    ComPtr<ITypeLib> lib = SuiteTypeLibrary();
    HRESULT hr = lib->GetTypeInfoOfGuid(iid, info_.put());
    if (FAILED(hr)) throw ComError(hr, ComErrorText(hr) + ": " + GuidToString(iid));
  }
  // The library this code is linked into stays loaded while the object lives.
  ComServerModule::Get().Lock();
}

TSolvanIntfObject::TSolvanIntfObject(const IID& iid, ITypeLib* lib, const solvan_dispatch::InvokeTable* table)
    : iid_(iid), counted_(true), table_(table) {
  // Tested first because the next step calls through lib. This constructor uses the caller's
  // library and leaves the process-wide one alone.
  if (!lib) throw ComError(TYPE_E_LIBNOTREGISTERED, "No type library for " + GuidToString(iid));
  HRESULT hr = lib->GetTypeInfoOfGuid(iid, info_.put());
  if (FAILED(hr)) throw ComError(hr, ComErrorText(hr) + ": " + GuidToString(iid));
  if (!table_) throw ComError(E_NOINTERFACE, "No late binding for " + GuidToString(iid));
  ComServerModule::Get().Lock();
}

// Undoes the Lock at the end of either constructor. One that throws earlier has not locked yet,
// and C++ then does not run this destructor, so the count stays even.
TSolvanIntfObject::~TSolvanIntfObject() { ComServerModule::Get().Unlock(); }

void* TSolvanIntfObject::FindInterface(const IID& iid) {
  // Both identifiers get the same pointer, since COM compares objects by their IUnknown pointer.
  // The object's own iid_ is not answered here; Invoke needs a derived class to add it.
  if (iid == IUnknown::kIID || iid == IDispatch::kIID) return static_cast<IDispatch*>(this);
  if (iid == ISupportErrorInfo::kIID) return static_cast<ISupportErrorInfo*>(this);
  return nullptr;
}

HRESULT TSolvanIntfObject::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = FindInterface(iid);
  if (!*out) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

int32_t TSolvanIntfObject::AddRef() {
  // An uncounted object belongs to whoever created it; references neither keep it alive nor delete
  // it.
  if (!counted_) return -1;
  return refs_.Add();
}

int32_t TSolvanIntfObject::Release() {
  if (!counted_) return -1;
  // Kept in a local, because no member may be read after the delete.
  const int32_t n = refs_.Drop();
  if (n == 0) delete this;
  return n;
}

HRESULT TSolvanIntfObject::GetTypeInfoCount(uint32_t* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT TSolvanIntfObject::GetTypeInfo(uint32_t index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  CopyToOut(info_.get(), info);
  return S_OK;
}

HRESULT TSolvanIntfObject::GetIDsOfNames(const IID& riid, const std::string* names, uint32_t count, LCID,
                                         DISPID* ids) {
  if (!(riid == GUID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  return info_->GetIDsOfNames(names, count, ids);
}

HRESULT TSolvanIntfObject::Invoke(DISPID id, const IID& riid, LCID, uint16_t flags, DISPPARAMS* params,
                                  Variant* result, EXCEPINFO* excep, uint32_t* arg_err) {
  if (!(riid == GUID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  // The main interface's own entry, whichever interface the caller holds.
  void* self = nullptr;
  if (FAILED(QueryInterface(iid_, &self)) || !self) return DISP_E_MEMBERNOTFOUND;
  // Takes over the reference QueryInterface added, without adding another. It keeps a counted
  // object alive until the call returns, even if the method drops the last outside reference.
  auto hold = ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(self));
  // An object built with its own table dispatches through it; the others rely on the type
  // information alone.
  if (table_) return solvan_dispatch::Invoke(self, info_.get(), table_, id, flags, params, result, excep, arg_err);
  return solvan_dispatch::Invoke(self, info_.get(), id, flags, params, result, excep, arg_err);
}

// S_FALSE is a success code too, so callers must compare with S_OK.
HRESULT TSolvanIntfObject::InterfaceSupportsErrorInfo(const IID& iid) { return iid == iid_ ? S_OK : S_FALSE; }
