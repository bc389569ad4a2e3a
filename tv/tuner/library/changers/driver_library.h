// A driver library loaded by its full path, never through the library search
// path, so that only the file the install put there runs inside the service.
#pragma once

#include <string>

namespace solvan::tv::changers {

class TDriverLibrary {
 public:
  TDriverLibrary() = default;
  ~TDriverLibrary() { Close(); }
  TDriverLibrary(const TDriverLibrary&) = delete;
  TDriverLibrary& operator=(const TDriverLibrary&) = delete;

  // Loads the file; false with `error` set to the loader's text on failure.
  bool Open(const std::string& path, std::string* error);
  // Unloads it when loaded.
  void Close();

  // Binds the export of that name to the pointer; false when it is missing.
  template <class F>
  bool Bind(F& function, const char* name) const {
    function = reinterpret_cast<F>(Symbol(name));
    return function != nullptr;
  }

 private:
  void* Symbol(const char* name) const;
  void* handle_ = nullptr;
};

// The folder the IR drivers are installed in: the install root's "tv/tuning/".
std::string DriverFolder();

}  // namespace solvan::tv::changers
