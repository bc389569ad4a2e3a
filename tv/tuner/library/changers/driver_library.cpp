/*
 * Keeps at most one dlopen handle: Open drops the previous library first, lookups go through the
 * handle, and Close clears it, so a second Close does nothing.
 */
#include "tv/tuner/library/changers/driver_library.h"

#include <dlfcn.h>

#include "foundation/install_folders.h"

namespace solvan::tv::changers {

bool TDriverLibrary::Open(const std::string& path, std::string* error) {
  Close();
  // A name without a slash would go through the search path.
  if (path.find('/') == std::string::npos) {
    if (error) *error = "not a full path";
    return false;
  }
  // RTLD_NOW makes a driver with unresolved symbols fail here, with a text, instead of at its
  // first call.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_ && error) {
    const char* text = ::dlerror();
    *error = text ? text : "unknown error";
  }
  return handle_ != nullptr;
}

void TDriverLibrary::Close() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

void* TDriverLibrary::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

std::string DriverFolder() { return GetRootFolder() + "tv/tuning/"; }

}  // namespace solvan::tv::changers
