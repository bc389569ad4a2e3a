// Registers in-process servers of the staged tree: calls each named shared
// library's DllRegisterServer.
#include <dlfcn.h>

#include <cstdio>

#include "platform/com/com_base.h"

// Takes the libraries named on the command line one at a time, loading, registering and unloading
// each; a failure goes to standard error and is counted, and the next library still gets its turn.
int main(int argc, char** argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    void* library = ::dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      std::fprintf(stderr, "%s : %s\n", argv[i], ::dlerror());
      ++failures;
      continue;
    }
    using Register = HRESULT (*)();
    auto reg = reinterpret_cast<Register>(::dlsym(library, "DllRegisterServer"));
    // A library that lacks the entry point counts as failed too.
    const HRESULT hr = reg ? reg() : E_NOTIMPL;
    if (FAILED(hr)) {
      std::fprintf(stderr, "%s : registration failed (0x%08X)\n", argv[i], static_cast<unsigned>(hr));
      ++failures;
    }
    ::dlclose(library);
  }
  return failures == 0 ? 0 : 1;
}
