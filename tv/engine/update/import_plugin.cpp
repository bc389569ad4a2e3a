#include "tv/engine/update/import_plugin.h"

#include <mutex>
#include <utility>

namespace {

std::mutex source_lock;
solvan::tv::TImportPluginSource installed_source;

}  // namespace

TTVListingsImportPlugin::TTVListingsImportPlugin() : TSolvanTVImpl<ITVListingsImportPlugin>(IID_ITVListingsImportPlugin) {}

HRESULT TTVListingsImportPlugin::Import(ISolvanItem* Properties, ITVListingsImportSystem* ListingsImportSystem,
                                        std::string* ErrorMessage, VARIANT_BOOL* Result) {
  return Safe(
      [&] {
        if (!Properties || !ListingsImportSystem) throw ComError(E_POINTER, "No properties or import system");
        *Result = ToVariantBool(Import(*Properties, *ListingsImportSystem, *ErrorMessage));
      },
      ErrorMessage, Result);
}

ComPtr<ITVListingsImportPlugin> TTVListingsImportPluginFactory::CreatePlugin(const std::string& id) const {
  // The web and XMLTV importers are not part of this build yet: their ids
  // answer null as every other text does.
  static_cast<void>(id);
  return nullptr;
}

namespace solvan::tv {

TImportPluginSource CurrentImportPluginSource() {
  std::lock_guard<std::mutex> hold(source_lock);
  if (installed_source) return installed_source;
  return [](const std::string& id) { return TTVListingsImportPluginFactory().CreatePlugin(id); };
}

ScopedImportPluginSource::ScopedImportPluginSource(TImportPluginSource source) {
  std::lock_guard<std::mutex> hold(source_lock);
  previous_ = std::exchange(installed_source, std::move(source));
}

ScopedImportPluginSource::~ScopedImportPluginSource() {
  std::lock_guard<std::mutex> hold(source_lock);
  installed_source = std::move(previous_);
}

}  // namespace solvan::tv
