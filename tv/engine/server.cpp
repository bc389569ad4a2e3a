// The SolvanTV in-process server: the class SolvanTVSystem, a new object for
// every request. The engine's type library is held from the server's load
// to its unload; registration also registers the library file that lies
// beside the server.
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "tv/engine/system/tv_system.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::com::MakeCom;

namespace {

// An engine object's schedule manager, asked for iid.
HRESULT CreateScheduleManagerPlugin(IUnknown* outer, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  try {
    ComPtr<ISolvanTVSystem> engine = MakeCom<TSolvanTVSystem>();
    ComPtr<ITVScheduleManager> manager;
    const HRESULT hr = engine->GetScheduleManager(manager.put());
    if (FAILED(hr)) return hr;
    return manager ? manager->QueryInterface(iid, out) : E_UNEXPECTED;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

struct ServerUnit {
  ServerUnit() {
    solvan::tv::AcquireTVTypeLibrary();
    ComServerModule::Get().AddClass(CLSID_SolvanTVSystem, "SolvanTVSystem Object", "",
                                    &ComCreateObject<TSolvanTVSystem>, LIBID_SolvanTV);
    ComServerModule::Get().AddClass(CLSID_TVScheduleManagerPlugin, "SolvanTV Schedule Manager", "",
                                    &CreateScheduleManagerPlugin, LIBID_SolvanTV);
  }
  ~ServerUnit() { solvan::tv::ReleaseTVTypeLibrary(); }
};

const ServerUnit g_unit;

}  // namespace

#define SOLVAN_TV_EXPORT extern "C" __attribute__((visibility("default")))

SOLVAN_TV_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  return ComServerModule::Get().GetClassObject(clsid, iid, out);
}

SOLVAN_TV_EXPORT HRESULT DllCanUnloadNow() { return ComServerModule::Get().CanUnloadNow(); }

SOLVAN_TV_EXPORT HRESULT DllRegisterServer() {
  HRESULT hr = solvan::typelib::RegisterTypeLibraryBesideServer("SolvanTV.tlb");
  return FAILED(hr) ? hr : ComServerModule::Get().RegisterServer();
}

SOLVAN_TV_EXPORT HRESULT DllUnregisterServer() {
  // A library that is not registered leaves nothing to take out.
  UnRegisterTypeLib(LIBID_SolvanTV, kTypeLibMajor_SolvanTV, kTypeLibMinor_SolvanTV, 0);
  return ComServerModule::Get().UnregisterServer();
}
