/*
 * Keeps one type library handle per process behind a mutex and lends it to the base constructor of
 * each engine object. Loads are counted, and the handle is dropped when the last one is released.
 * A failed acquire counts as well and stores its reason, which RequireTVTypeLibrary throws later,
 * so constructing an object reports why the library is absent.
 */
#include "tv/engine/object/tv_object.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "interfaces/dispatch.h"

using solvan::com::ComError;
using solvan::com::ComErrorText;
using solvan::com::ComPtr;
using solvan::oleauto::ErrorInfo;
using solvan::oleauto::GetErrorInfo;
using solvan::objects::LoadSuiteTypeLibrary;
using solvan::objects::UseSuiteTypeLibraryFile;

namespace solvan_dispatch {
const InvokeTable* FindTVInvokeTable(const GUID& iid);
}

namespace solvan::tv {

namespace {

// Function-local, so that it outlives the server's own unit object, whose
// constructor first touches it.
struct LibraryState {
  std::mutex mutex;
  int loads = 0;
  ComPtr<ITypeLib> lib;
  std::string failure;
};

LibraryState& State() {
  static LibraryState state;
  return state;
}

// Prefers the description in the error information and falls back to the code's general text when
// there is none.
std::string ReasonFor(HRESULT hr) {
  ErrorInfo info;
  if (GetErrorInfo(&info) && !info.description.empty()) return info.description;
  return ComErrorText(hr);
}

void Report(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

void AcquireTVTypeLibrary() {
  LibraryState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Counted before the load is tried, so a failure also needs its release, and nested calls do not
  // try again.
  if (s.loads++ > 0) return;
  // The suite's items and lists that live in this server answer from the
  // suite's library; the host may have loaded it already.
  try {
    LoadSuiteTypeLibrary();
  } catch (const std::exception& e) {
    Report(e.what());
  }
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadRegTypeLib(LIBID_SolvanTV, kTypeLibMajor_SolvanTV, kTypeLibMinor_SolvanTV, 0, lib.put());
  if (FAILED(hr)) {
    s.failure = "Failed to load type library : " + ReasonFor(hr);
    Report(s.failure);
    return;
  }
  s.lib = std::move(lib);
  s.failure.clear();
}

void ReleaseTVTypeLibrary() {
  LibraryState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.loads == 0 || --s.loads > 0) return;
  s.lib = nullptr;
  s.failure.clear();
}

void UseTVTypeLibraryFiles(const std::string& suite_file, const std::string& tv_file) {
  UseSuiteTypeLibraryFile(suite_file);
  LibraryState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLib(tv_file, lib.put());
  if (FAILED(hr)) throw ComError(hr, "Failed to load type library : " + ReasonFor(hr));
  s.lib = std::move(lib);
  // Raised only after success; a later acquire then keeps this library instead of searching the
  // registry.
  ++s.loads;
}

ComPtr<ITypeLib> RequireTVTypeLibrary() {
  LibraryState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.lib)
    throw ComError(TYPE_E_LIBNOTREGISTERED,
                   s.failure.empty() ? "Failed to load type library : the TV engine is not loaded" : s.failure);
  return s.lib;
}

}  // namespace solvan::tv

// The temporary pointer lives until the base constructor returns, which keeps the library valid
// during that call.
TSolvanTVObject::TSolvanTVObject(const IID& iid)
    : TSolvanIntfObject(iid, solvan::tv::RequireTVTypeLibrary().get(), solvan_dispatch::FindTVInvokeTable(iid)) {}
