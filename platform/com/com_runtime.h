// The COM runtime: class factories, creation of registered in-process
// servers, their libraries and their registration.
//
// A class is registered under HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32,
// whose default value is the path of its shared library. CoCreateInstance
// reads that path, loads the library once (dlopen, RTLD_NOW | RTLD_LOCAL),
// asks its DllGetClassObject for the class factory and the factory for the
// object. A loaded library stays loaded until CoFreeUnusedLibraries finds
// that its DllCanUnloadNow answers S_OK (no objects, factories or locks left);
// libraries are never unloaded from inside a Release, because the releasing
// code belongs to the library itself. The host calls CoFreeUnusedLibraries
// when it is idle or after it unloads plug-ins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/com_base.h"
#include "platform/com/com_error.h"

struct IClassFactory : IUnknown {
  static constexpr GUID kIID = solvan::com::MakeGuid("{00000001-0000-0000-C000-000000000046}");
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Creation contexts. Only in-process servers exist here; asking for any other
// kind alone answers REGDB_E_CLASSNOTREG.
constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
constexpr uint32_t CLSCTX_REMOTE_SERVER = 0x10;
constexpr uint32_t CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr uint32_t CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr uint32_t CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

namespace solvan::com {

// The four exports of an in-process server, with C linkage.
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

// A loaded shared library and its server exports (null when it lacks one).
// The library is unloaded when the last reference goes.
class ComLibrary {
 public:
  ~ComLibrary();
  ComLibrary(const ComLibrary&) = delete;
  ComLibrary& operator=(const ComLibrary&) = delete;

  const std::string& path() const { return path_; }
  DllGetClassObjectFn get_class_object() const { return get_class_object_; }
  DllCanUnloadNowFn can_unload_now() const { return can_unload_now_; }
  DllRegisterServerFn register_server() const { return register_server_; }
  DllUnregisterServerFn unregister_server() const { return unregister_server_; }
  // Any other export by name; null when absent.
  void* Symbol(const char* name) const;

 private:
  friend std::shared_ptr<ComLibrary> LoadComLibrary(const std::string& path);
  ComLibrary(std::string path, void* handle);

  std::string path_;
  void* handle_;
  DllGetClassObjectFn get_class_object_;
  DllCanUnloadNowFn can_unload_now_;
  DllRegisterServerFn register_server_;
  DllUnregisterServerFn unregister_server_;
};

// Loads the library at `path`, sharing the runtime's copy when it already
// holds one. Fails with ComError CO_E_DLLNOTFOUND and the loader's reason.
std::shared_ptr<ComLibrary> LoadComLibrary(const std::string& path);

}  // namespace solvan::com

// The class factory (or another interface of the class object). Codes:
// REGDB_E_CLASSNOTREG (no in-process server registered), REGDB_E_READREGDB
// (the registry cannot be read), CO_E_DLLNOTFOUND (the library does not
// load), CO_E_ERRORINDLL (it has no DllGetClassObject), or what the library
// answers (CLASS_E_CLASSNOTAVAILABLE when it does not serve the class).
HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, const IID& iid, void** out);
// The object, from the class factory; the codes above, or what the factory
// answers (E_NOINTERFACE, CLASS_E_NOAGGREGATION ...).
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** out);
namespace solvan::com {

// As CoCreateInstance; on failure `reason` (when given) gets a sentence that
// names the class and, where there is one, the library and the cause.
HRESULT CoCreateInstanceWithReason(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** out,
                                   std::string* reason);

}  // namespace solvan::com

// Unloads every library whose DllCanUnloadNow answers S_OK and that nobody
// holds through LoadComLibrary.
void CoFreeUnusedLibraries();

namespace solvan::com {

// Creates the class for interface T; throws ComError with the failure's code.
template <class T>
ComPtr<T> CreateComObject(const CLSID& clsid, uint32_t context = CLSCTX_INPROC_SERVER) {
  ComPtr<T> object;
  std::string reason;
  HRESULT hr = CoCreateInstanceWithReason(clsid, nullptr, context, T::kIID, object.put_void(), &reason);
  if (FAILED(hr)) throw ComError(hr, reason);
  return object;
}

// The library registered for the class, "" when none.
std::string InprocServerPath(const CLSID& clsid);

// Writes the class's keys under HKEY_CLASSES_ROOT: CLSID\{...} with the
// description, InprocServer32 with the library path and the threading model
// "Apartment", and, when given, ProgID (and the ProgID's own key) and TypeLib.
// Throws RegistryError when the registry cannot be written.
void RegisterInprocServer(const CLSID& clsid, const std::string& library_path, const std::string& description,
                          const std::string& prog_id = "", const GUID& type_library = GUID_NULL);
// Removes CLSID\{...} and the class's ProgID key when it names this class.
void UnregisterInprocServer(const CLSID& clsid);

}  // namespace solvan::com

// Self-registration codes answered by DllRegisterServer.
constexpr HRESULT SELFREG_E_TYPELIB = solvan::com::MakeHResult(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = solvan::com::MakeHResult(0x80040201);
