#include "tv/engine/update/import_plugin.h"

#include <mutex>
#include <utility>

#include "tv/engine/xmltv/xmltv_wizard.h"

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
  if (id == solvan::tv::kXMLTVListingsPluginID) return MakeCom<TXMLTVListingsWizard>();
  // The web listings importer is not part of this build yet: its id answers
  // null as every other text does.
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
