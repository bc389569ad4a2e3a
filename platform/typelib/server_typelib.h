// The type library of an in-process server, registered with the server: the
// file lies beside the server's module. Header only, for the servers that
// carry a library of their own.
#pragma once

#include <filesystem>
#include <string>

#include "platform/com/com_server.h"
#include "platform/typelib/typelib.h"

namespace solvan::typelib {

// S_OK, or SELFREG_E_TYPELIB when the file cannot be loaded or registered.
inline HRESULT RegisterTypeLibraryBesideServer(const std::string& file_name) {
  try {
    const std::string path =
        (std::filesystem::path(solvan::com::ComServerModule::ModulePath()).parent_path() / file_name).string();
    solvan::com::ComPtr<ITypeLib> lib;
    HRESULT hr = LoadTypeLib(path, lib.put());
    if (SUCCEEDED(hr)) hr = RegisterTypeLib(lib.get(), path);
    return FAILED(hr) ? SELFREG_E_TYPELIB : S_OK;
  } catch (...) {
    return SELFREG_E_TYPELIB;
  }
}

}  // namespace solvan::typelib

// The four exports of a server that carries its own library `Lib` (its
// LIBID_Lib and version constants) in `file_name` beside its module:
// registration registers the library too, unregistration removes it.
#define SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB(file_name, Lib)                                             \
  SOLVAN_COM_SERVER_CLASS_EXPORTS()                                                                        \
  extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                          \
    const HRESULT hr = ::solvan::typelib::RegisterTypeLibraryBesideServer(file_name);                      \
    return FAILED(hr) ? hr : ::solvan::com::ComServerModule::Get().RegisterServer();                       \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                        \
    UnRegisterTypeLib(LIBID_##Lib, kTypeLibMajor_##Lib, kTypeLibMinor_##Lib, 0);                           \
    return ::solvan::com::ComServerModule::Get().UnregisterServer();                                       \
  }
