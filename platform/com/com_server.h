// The kit for a shared library that is an in-process COM server.
//
// In one source file of the library:
//
//   SOLVAN_COM_SERVER_EXPORTS()
//   SOLVAN_COM_CLASS(TMyPlugin, CLSID_MyPlugin, "My plug-in", "")
//
// The first line defines the library's four exports (DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer, DllUnregisterServer) with C linkage;
// each SOLVAN_COM_CLASS line serves one class, made with `new TMyPlugin()`
// (its count starting at 0) and asked for the interface.
// Classes with other needs pass their own creation function to
// solvan::com::ComServerModule::Get().AddClass.
//
// Each object of the library holds a ComModuleObject (as a base or member)
// for its whole life; DllCanUnloadNow answers S_OK only when there is none,
// no factory is referenced and no LockServer(true) is outstanding.
//
// Everything here is hidden inside the library that includes it, so every
// server has its own module object; code that is not a server (the program,
// a static library) may hold ComModuleObject too.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/com/com_runtime.h"

#define SOLVAN_COM_HIDDEN __attribute__((visibility("hidden")))

namespace solvan::com {

using ComCreateFn = HRESULT (*)(IUnknown* outer, const IID& iid, void** out);

class SOLVAN_COM_HIDDEN ComServerModule {
 public:
  // This library's module. The class is hidden, so each library (and the
  // program) that includes this header has its own.
  static ComServerModule& Get() {
    static ComServerModule module;
    return module;
  }

  void AddClass(const CLSID& clsid, std::string description, std::string prog_id, ComCreateFn create,
                const GUID& type_library = GUID_NULL) {
    factories_.push_back(std::make_unique<Factory>(*this, clsid, std::move(description), std::move(prog_id), create,
                                                   type_library));
  }

  void Lock() { locks_.fetch_add(1); }
  void Unlock() { locks_.fetch_sub(1); }
  long LockCount() const { return locks_.load(); }

  HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (auto& f : factories_)
      if (f->clsid == clsid) return f->QueryInterface(iid, out);
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  HRESULT CanUnloadNow() const { return locks_.load() == 0 ? S_OK : S_FALSE; }

  HRESULT RegisterServer() {
    try {
      const std::string path = ModulePath();
      for (auto& f : factories_) RegisterInprocServer(f->clsid, path, f->description, f->prog_id, f->type_library);
      return S_OK;
    } catch (...) {
      return SELFREG_E_CLASS;
    }
  }
  HRESULT UnregisterServer() {
    try {
      for (auto& f : factories_) UnregisterInprocServer(f->clsid);
      return S_OK;
    } catch (...) {
      return SELFREG_E_CLASS;
    }
  }

  // The absolute path of this library.
  static std::string ModulePath() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&ComServerModule::Get), &info) || !info.dli_fname)
      throw ComError(E_UNEXPECTED, "Cannot find the path of the server library");
    return std::filesystem::absolute(info.dli_fname).lexically_normal().string();
  }

 private:
  struct Factory final : IClassFactory {
    Factory(ComServerModule& m, const CLSID& c, std::string d, std::string p, ComCreateFn f, const GUID& t)
        : module(m), clsid(c), description(std::move(d)), prog_id(std::move(p)), create(f), type_library(t) {}

    HRESULT QueryInterface(const IID& iid, void** out) override {
      if (!out) return E_POINTER;
      if (iid == IUnknown::kIID || iid == IClassFactory::kIID) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // A referenced factory keeps the library loaded.
    int32_t AddRef() override {
      module.Lock();
      return ++refs;
    }
    int32_t Release() override {
      module.Unlock();
      return --refs;
    }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override { return create(outer, iid, out); }
    HRESULT LockServer(bool lock) override {
      if (lock)
        module.Lock();
      else
        module.Unlock();
      return S_OK;
    }

    ComServerModule& module;
    CLSID clsid;
    std::string description;
    std::string prog_id;
    ComCreateFn create;
    GUID type_library;
    std::atomic<int32_t> refs{0};
  };

  std::vector<std::unique_ptr<Factory>> factories_;
  std::atomic<long> locks_{0};
};

// Counts an object of this library for DllCanUnloadNow while it lives.
class SOLVAN_COM_HIDDEN ComModuleObject {
 public:
  ComModuleObject() { ComServerModule::Get().Lock(); }
  ComModuleObject(const ComModuleObject&) : ComModuleObject() {}
  ComModuleObject& operator=(const ComModuleObject&) { return *this; }
  ~ComModuleObject() { ComServerModule::Get().Unlock(); }
};

// The creation function SOLVAN_COM_CLASS uses: `new T()`, whose reference
// count starts at 0 and frees the object at 0, asked for `iid`.
template <class T>
SOLVAN_COM_HIDDEN HRESULT ComCreateObject(IUnknown* outer, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  try {
    T* object = new T();
    object->AddRef();
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const ComError& e) {
    return FAILED(e.code()) ? e.code() : E_UNEXPECTED;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace solvan::com

// The two exports every server answers the same way; a server with its own
// registration follows them with DllRegisterServer and DllUnregisterServer.
#define SOLVAN_COM_SERVER_CLASS_EXPORTS()                                                                  \
  extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid,          \
                                                                              const IID& iid, void** out) { \
    return ::solvan::com::ComServerModule::Get().GetClassObject(clsid, iid, out);                          \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {                            \
    return ::solvan::com::ComServerModule::Get().CanUnloadNow();                                           \
  }

#define SOLVAN_COM_SERVER_EXPORTS()                                                                        \
  SOLVAN_COM_SERVER_CLASS_EXPORTS()                                                                        \
  extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                          \
    return ::solvan::com::ComServerModule::Get().RegisterServer();                                         \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                        \
    return ::solvan::com::ComServerModule::Get().UnregisterServer();                                       \
  }

#define SOLVAN_COM_CONCAT_(a, b) a##b
#define SOLVAN_COM_CONCAT(a, b) SOLVAN_COM_CONCAT_(a, b)
#define SOLVAN_COM_CLASS(Class, clsid, description, prog_id)                                               \
  namespace {                                                                                              \
  const bool SOLVAN_COM_CONCAT(solvan_com_class_, __LINE__) =                                              \
      (::solvan::com::ComServerModule::Get().AddClass(clsid, description, prog_id,                         \
                                                     &::solvan::com::ComCreateObject<Class>),              \
       true);                                                                                              \
  }
