// Registers a type library file in the registry, or takes it out again.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/com/com_error.h"
#include "platform/typelib/typelib.h"

using solvan::com::ComErrorText;
using solvan::com::ComPtr;
using solvan::oleauto::ErrorInfo;
using solvan::oleauto::GetErrorInfo;

namespace {

// Prefers the description the failed call left in the error information and falls back to the
// general text for hr when there is none or it is empty. Returns 1, so main can pass it on as the
// exit code.
int Report(HRESULT hr, const char* what) {
  ErrorInfo info;
  std::string text = GetErrorInfo(&info) && !info.description.empty() ? info.description : ComErrorText(hr);
  std::fprintf(stderr, "solvan_regtlb: %s: %s\n", what, text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "register") != 0 && std::strcmp(argv[1], "unregister") != 0)) {
    std::fprintf(stderr, "usage: solvan_regtlb register|unregister FILE\n");
    return 2;
  }
  std::error_code ec;
  // The path goes into the registry and is read later by processes with other working directories,
  // so a relative one would not do.
  std::string path = std::filesystem::absolute(argv[2], ec).lexically_normal().string();
  if (ec) path = argv[2];
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLib(path, lib.put());
  if (FAILED(hr)) return Report(hr, argv[2]);
  if (std::strcmp(argv[1], "register") == 0) {
    hr = RegisterTypeLib(lib.get(), path);
  } else {
    GUID libid;
    uint16_t major = 0, minor = 0;
    // The entry to remove is named by the file's own identifier and version, so unregistering
    // needs a file that still loads.
    lib->GetLibAttr(&libid, &major, &minor);
    hr = UnRegisterTypeLib(libid, major, minor, 0);
  }
  return FAILED(hr) ? Report(hr, argv[2]) : 0;
}
