// The in-process server of a content plug-in that carries a type library of
// its own, from one description of its class:
//
//   inline constexpr util::plugin_server_t kMyServer{CLSID_MyPlugin, "MyPlugin Class", "My.MyPlugin.1",
//       "My.MyPlugin", "My", "My.tlb", LIBID_MyLib, kTypeLibMajor_MyLib, kTypeLibMinor_MyLib,
//       &solvan_dispatch::FindMy_interfacesInvokeTable};
//   class CMyPlugin : public util::plugin_frame_t<ISolvanPlugin, util::own_dispatch_t<IMyPlugin>> ...
//     CMyPlugin() : plugin_frame_t(kMyServer) {}
//   SOLVAN_CONTENT_PLUGIN_SERVER(CMyPlugin, kMyServer)   // in one source file of the server
//
// Registration registers the library beside the module and writes the class
// under both program identifiers and its application identifier (keyed by
// the class id); unregistration removes all of it. The objects answer
// IDispatch from the library for their own interface.
//
// Header only: every server has its own module object (com_server.h). The
// server links solvan_registry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/objects/intf_object.h"
#include "interfaces/dispatch.h"
#include "platform/com/com_server.h"
#include "platform/registry/registry.h"
#include "platform/typelib/server_typelib.h"
#include "platform/typelib/typelib.h"

namespace solvan::portal::content::util {

struct plugin_server_t {
  CLSID class_id;
  const char* description;
  const char* prog_id;              // with its version
  const char* independent_prog_id;  // without
  const char* app_name;             // the application identifier's name
  const char* type_library_file;    // beside the module
  GUID library_id;
  uint16_t library_major;
  uint16_t library_minor;
  // The library's late-bound calls, generated beside it.
  const solvan_dispatch::InvokeTable* (*invoke_table)(const GUID& iid);
};

// The registered library, else the file beside the module. Raises when
// there is neither.
inline solvan::com::ComPtr<ITypeLib> own_type_library(const plugin_server_t& server) {
  solvan::com::ComPtr<ITypeLib> lib;
  if (SUCCEEDED(LoadRegTypeLib(server.library_id, server.library_major, server.library_minor, 0, lib.put())))
    return lib;
  const std::filesystem::path module = solvan::com::ComServerModule::ModulePath();
  return solvan::typelib::LoadTypeLibFile((module.parent_path() / server.type_library_file).string());
}

// The base of an object answering IDispatch for Own from its server's library.
template <class Own>
class own_dispatch_t : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, Own> {
 public:
  explicit own_dispatch_t(const plugin_server_t& server)
      : solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, Own>(Own::kIID, own_type_library(server).get(),
                                                                 server.invoke_table(Own::kIID)) {}
};

inline HRESULT register_plugin_server(const plugin_server_t& server) {
  using solvan::registry::RegKey;
  using solvan::registry::RegRoot;
  HRESULT hr = solvan::typelib::RegisterTypeLibraryBesideServer(server.type_library_file);
  if (SUCCEEDED(hr)) hr = solvan::com::ComServerModule::Get().RegisterServer();
  if (FAILED(hr)) return hr;
  try {
    const std::string id = solvan::com::GuidToString(server.class_id);
    RegKey cls = RegKey::Create(RegRoot::ClassesRoot, "CLSID\\" + id);
    cls.SetString("AppID", id);
    cls.CreateSubKey("VersionIndependentProgID").SetString("", server.independent_prog_id);
    RegKey independent = RegKey::Create(RegRoot::ClassesRoot, server.independent_prog_id);
    independent.SetString("", server.description);
    independent.CreateSubKey("CLSID").SetString("", id);
    independent.CreateSubKey("CurVer").SetString("", server.prog_id);
    RegKey::Create(RegRoot::ClassesRoot, "AppID\\" + id).SetString("", server.app_name);
    return S_OK;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

inline HRESULT unregister_plugin_server(const plugin_server_t& server) {
  using solvan::registry::RegKey;
  using solvan::registry::RegRoot;
  UnRegisterTypeLib(server.library_id, server.library_major, server.library_minor, 0);
  try {
    RegKey::DeleteKey(RegRoot::ClassesRoot, server.independent_prog_id);
    RegKey::DeleteKey(RegRoot::ClassesRoot, "AppID\\" + solvan::com::GuidToString(server.class_id));
  } catch (...) {
    return SELFREG_E_CLASS;
  }
  return solvan::com::ComServerModule::Get().UnregisterServer();
}

}  // namespace solvan::portal::content::util

// The four exports of the server and its one class, made with `new Class()`.
#define SOLVAN_CONTENT_PLUGIN_SERVER(Class, server)                                                         \
  SOLVAN_COM_SERVER_CLASS_EXPORTS()                                                                        \
  extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                          \
    return ::solvan::portal::content::util::register_plugin_server(server);                                \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                        \
    return ::solvan::portal::content::util::unregister_plugin_server(server);                              \
  }                                                                                                        \
  namespace {                                                                                              \
  const bool solvan_content_plugin_class =                                                                 \
      (::solvan::com::ComServerModule::Get().AddClass((server).class_id, (server).description,             \
                                                     (server).prog_id,                                     \
                                                     &::solvan::com::ComCreateObject<Class>,               \
                                                     (server).library_id),                                 \
       true);                                                                                              \
  }
