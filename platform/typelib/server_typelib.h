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
