// The factory that makes the built-in listings import plug-ins by a lineup's
// plug-in id, and the source updates take their plug-ins from. It sits above
// the importers, which build on the base in import_plugin.h.
//
// Threading: the source may be read from any thread; a plug-in it makes
// serves one update, on the update's thread.
#pragma once

#include <functional>
#include <string>

#include "tv/engine/update/import_plugin.h"

class TTVListingsImportPluginFactory {
 public:
  // The plug-in of the id, or null for every other text (an empty one, the
  // same id in other letter case).
  solvan::com::ComPtr<ITVListingsImportPlugin> CreatePlugin(const std::string& id) const;
};

namespace solvan::tv {

// Where updates get their plug-ins: the factory unless a test or the engine's
// test program puts another source in place (before any update starts).
using TImportPluginSource = std::function<solvan::com::ComPtr<ITVListingsImportPlugin>(const std::string& plugin_id)>;
TImportPluginSource CurrentImportPluginSource();

class ScopedImportPluginSource {
 public:
  explicit ScopedImportPluginSource(TImportPluginSource source);
  ~ScopedImportPluginSource();
  ScopedImportPluginSource(const ScopedImportPluginSource&) = delete;
  ScopedImportPluginSource& operator=(const ScopedImportPluginSource&) = delete;

 private:
  TImportPluginSource previous_;
};

}  // namespace solvan::tv
