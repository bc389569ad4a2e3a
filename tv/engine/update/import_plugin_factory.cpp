/*
 * Decides which plug-in object an update gets: the installed source when there is one, otherwise
 * the factory's exact id comparison. The installed source is shared by the whole process under
 * source_lock.
 */
#include "tv/engine/update/import_plugin_factory.h"

#include <mutex>
#include <utility>

#include "tv/engine/weblistings/web_listings_wizard.h"
#include "tv/engine/xmltv/xmltv_wizard.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;

namespace {

std::mutex source_lock;
solvan::tv::TImportPluginSource installed_source;

}  // namespace

ComPtr<ITVListingsImportPlugin> TTVListingsImportPluginFactory::CreatePlugin(const std::string& id) const {
  if (id == solvan::tv::kXMLTVListingsPluginID) return MakeCom<TXMLTVListingsWizard>();
  if (id == solvan::tv::kWebListingsPluginID) return MakeCom<TTribuneListingsWizard>();
  return nullptr;
}

namespace solvan::tv {

TImportPluginSource CurrentImportPluginSource() {
  std::lock_guard<std::mutex> hold(source_lock);
  // Returned by value, so the caller runs its copy after the lock is released.
  if (installed_source) return installed_source;
  return [](const std::string& id) { return TTVListingsImportPluginFactory().CreatePlugin(id); };
}

ScopedImportPluginSource::ScopedImportPluginSource(TImportPluginSource source) {
  std::lock_guard<std::mutex> hold(source_lock);
  // The source found here comes back in the destructor, so nested scopes must end in reverse
  // order.
  previous_ = std::exchange(installed_source, std::move(source));
}

ScopedImportPluginSource::~ScopedImportPluginSource() {
  std::lock_guard<std::mutex> hold(source_lock);
  installed_source = std::move(previous_);
}

}  // namespace solvan::tv
