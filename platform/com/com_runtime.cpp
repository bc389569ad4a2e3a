/*
 * Creates COM objects from shared libraries found through the registry: a CLSID leads to a library
 * path, the path to a loaded ComLibrary, and its DllGetClassObject to a factory that makes the
 * object. Two maps under g_mu track the libraries: Kept() owns those that served a class, while
 * Known() only observes loaded ones so that a path can be reused. CoFreeUnusedLibraries gives up
 * the owning references when a library agrees to go. The registration functions write and remove
 * the keys that the lookup reads.
 */
#include "platform/com/com_runtime.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/registry/registry.h"

using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::RegistryReadString;

namespace solvan::com {

namespace {

std::mutex g_mu;

// Libraries that served a class object: kept until CoFreeUnusedLibraries.
std::map<std::string, std::shared_ptr<ComLibrary>>& Kept() {
  // Allocated once and never deleted, so no destructor unloads libraries during program exit, when
  // other static objects may still use their code.
  static auto* kept = new std::map<std::string, std::shared_ptr<ComLibrary>>();
  return *kept;
}
// Every library loaded through this runtime and still alive, so that one path
// is loaded once.
std::map<std::string, std::weak_ptr<ComLibrary>>& Known() {
  static auto* known = new std::map<std::string, std::weak_ptr<ComLibrary>>();
  return *known;
}

std::string ClassKey(const CLSID& clsid) { return "CLSID\\" + GuidToString(clsid); }

template <class Fn>
Fn Export(void* handle, const char* name) {
  // A missing export yields a null function pointer, which callers must test before calling.
  return reinterpret_cast<Fn>(::dlsym(handle, name));
}

}  // namespace

ComLibrary::ComLibrary(std::string path, void* handle)
    : path_(std::move(path)),
      handle_(handle),
      get_class_object_(Export<DllGetClassObjectFn>(handle, "DllGetClassObject")),
      can_unload_now_(Export<DllCanUnloadNowFn>(handle, "DllCanUnloadNow")),
      register_server_(Export<DllRegisterServerFn>(handle, "DllRegisterServer")),
      unregister_server_(Export<DllUnregisterServerFn>(handle, "DllUnregisterServer")) {}

ComLibrary::~ComLibrary() { ::dlclose(handle_); }

void* ComLibrary::Symbol(const char* name) const { return ::dlsym(handle_, name); }

std::shared_ptr<ComLibrary> LoadComLibrary(const std::string& path) {
  // Held across dlopen so that two threads asking for one path cannot both load it. The library's
  // static initializers run under this lock and must not call back into LoadComLibrary.
  std::lock_guard lock(g_mu);
  auto& known = Known();
  if (auto it = known.find(path); it != known.end())
    if (auto lib = it->second.lock()) return lib;
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps one
  // server's symbols from satisfying those of another.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message when read, so it is called once and the pointer kept.
    const char* why = ::dlerror();
    throw ComError(CO_E_DLLNOTFOUND, "Cannot load the library \"" + path + "\": " + (why ? why : "unknown reason"));
  }
  std::shared_ptr<ComLibrary> lib(new ComLibrary(path, handle));
  known[path] = lib;
  return lib;
}

std::string InprocServerPath(const CLSID& clsid) {
  // The path is the unnamed value of the InprocServer32 key; an absent one becomes an empty
  // string, which GetClassObject reports as not registered.
  return RegistryReadString(RegRoot::ClassesRoot, ClassKey(clsid) + "\\InprocServer32", "").value_or("");
}

namespace {

HRESULT GetClassObject(const CLSID& clsid, uint32_t context, const IID& iid, void** out, std::string* reason) {
  auto fail = [&](HRESULT hr, const std::string& why) {
    if (reason) *reason = why;
    return hr;
  };
  if (!out) return fail(E_POINTER, "No place for the class object");
  *out = nullptr;
  const std::string name = GuidToString(clsid);
  if (!(context & CLSCTX_INPROC_SERVER))
    return fail(REGDB_E_CLASSNOTREG, "Class " + name + " has no server of the kind asked for");
  std::string path;
  // Exceptions end here as result codes, since the callers are COM-style functions that answer an
  // HRESULT.
  try {
    path = InprocServerPath(clsid);
  } catch (const std::exception& e) {
    return fail(REGDB_E_READREGDB, "Cannot read the registration of class " + name + ": " + e.what());
  }
  if (path.empty()) return fail(REGDB_E_CLASSNOTREG, "Class " + name + " is not registered");
  std::shared_ptr<ComLibrary> lib;
  try {
    lib = LoadComLibrary(path);
  } catch (const ComError& e) {
    return fail(e.code(), "Class " + name + ": " + e.what());
  }
  DllGetClassObjectFn get = lib->get_class_object();
  if (!get) return fail(CO_E_ERRORINDLL, "The library \"" + path + "\" of class " + name + " has no DllGetClassObject");
  {
    // Ownership is recorded before the library is called, because the objects it returns run its
    // code after the local lib is gone. The lock ends with this block, so the server may itself
    // load classes during get().
    std::lock_guard lock(g_mu);
    Kept().emplace(path, lib);
  }
  HRESULT hr;
  try {
    hr = get(clsid, iid, out);
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  if (FAILED(hr)) {
    *out = nullptr;
    return fail(hr, "The library \"" + path + "\" does not give class " + name + ": " + ComErrorText(hr));
  }
  return hr;
}

}  // namespace

}  // namespace solvan::com

HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, const IID& iid, void** out) {
  using namespace solvan::com;
  return GetClassObject(clsid, context, iid, out, nullptr);
}

namespace solvan::com {

HRESULT CoCreateInstanceWithReason(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** out,
                                   std::string* reason) {
  if (!out) {
    if (reason) *reason = "No place for the object";
    return E_POINTER;
  }
  *out = nullptr;
  // Released on return; the library stays loaded through Kept(), so the new object's code remains
  // mapped.
  ComPtr<IClassFactory> factory;
  // On failure reason is already filled in by GetClassObject, so it is passed on unchanged.
  HRESULT hr = GetClassObject(clsid, context, IClassFactory::kIID, factory.put_void(), reason);
  if (FAILED(hr)) return hr;
  try {
    hr = factory->CreateInstance(outer, iid, out);
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  if (FAILED(hr)) {
    *out = nullptr;
    if (reason) *reason = "Cannot create an object of class " + GuidToString(clsid) + ": " + ComErrorText(hr);
  }
  return hr;
}

}  // namespace solvan::com

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** out) {
  using namespace solvan::com;
  return CoCreateInstanceWithReason(clsid, outer, context, iid, out, nullptr);
}

void CoFreeUnusedLibraries() {
  using namespace solvan::com;
  std::vector<std::shared_ptr<ComLibrary>> candidates;
  {
    std::lock_guard lock(g_mu);
    // Copied so that the libraries are asked without g_mu held: DllCanUnloadNow is foreign code
    // and may call into this runtime.
    for (const auto& [path, lib] : Kept()) candidates.push_back(lib);
  }
  std::vector<std::shared_ptr<ComLibrary>> unloading;
  for (auto& lib : candidates) {
    DllCanUnloadNowFn can = lib->can_unload_now();
    if (!can || can() != S_OK) continue;  // a library that cannot tell stays
    std::lock_guard lock(g_mu);
    // The reference in lib keeps the count above zero, so this erase cannot run dlclose under the
    // lock.
    Kept().erase(lib->path());
    unloading.push_back(std::move(lib));
  }
  candidates.clear();
  unloading.clear();  // dlclose, unless someone holds the library through LoadComLibrary
  std::lock_guard lock(g_mu);
  // Drops the observers of libraries that are gone; erase answers the next iterator, so the loop
  // header does not advance.
  for (auto it = Known().begin(); it != Known().end();)
    it = it->second.expired() ? Known().erase(it) : std::next(it);
}

namespace solvan::com {

void RegisterInprocServer(const CLSID& clsid, const std::string& library_path, const std::string& description,
                          const std::string& prog_id, const GUID& type_library) {
  const std::string key = ClassKey(clsid);
  RegKey cls = RegKey::Create(RegRoot::ClassesRoot, key);
  cls.SetString("", description);
  RegKey server = cls.CreateSubKey("InprocServer32");
  server.SetString("", library_path);
  server.SetString("ThreadingModel", "Apartment");
  // The ProgID is written in both directions, class to name and name to class;
  // UnregisterInprocServer relies on both.
  if (!prog_id.empty()) {
    cls.CreateSubKey("ProgID").SetString("", prog_id);
    RegKey prog = RegKey::Create(RegRoot::ClassesRoot, prog_id);
    prog.SetString("", description);
    prog.CreateSubKey("CLSID").SetString("", GuidToString(clsid));
  }
  if (!(type_library == GUID_NULL)) cls.CreateSubKey("TypeLib").SetString("", GuidToString(type_library));
}

void UnregisterInprocServer(const CLSID& clsid) {
  const std::string key = ClassKey(clsid);
  // Must be read before the class key is deleted, since it is stored beneath it.
  std::string prog_id = RegistryReadString(RegRoot::ClassesRoot, key + "\\ProgID", "").value_or("");
  RegKey::DeleteKey(RegRoot::ClassesRoot, key);
  if (prog_id.empty()) return;
  GUID named;
  std::string text = RegistryReadString(RegRoot::ClassesRoot, prog_id + "\\CLSID", "").value_or("");
  // The name may since have been registered for another class; it is removed only while it still
  // points to this one.
  if (TryParseGuid(text, named) && named == clsid) RegKey::DeleteKey(RegRoot::ClassesRoot, prog_id);
}

}  // namespace solvan::com
