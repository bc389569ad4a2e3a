// The listings import plug-ins' base, which the built-in importers derive
// from; the factory that makes them is in import_plugin_factory.h, above the
// importers.
//
// Threading: a plug-in serves one update, on the update's thread.
#pragma once

#include <string>
#include <string_view>

#include "interfaces/tv.h"
#include "tv/engine/object/tv_object.h"

namespace solvan::tv {

// The built-in plug-ins' ids, compared exactly (upper-case digits, braces).
inline constexpr std::string_view kWebListingsPluginID = kCLSIDText_WebListingsImportPlugin;
inline constexpr std::string_view kXMLTVListingsPluginID = kCLSIDText_XMLTVListingsImportPlugin;
// The id the automatic channel scan gives its lineups: no plug-in answers it.
inline constexpr std::string_view kChannelScanPluginID = "{E6A412CB-D61A-4787-8175-79C5B9C5465A}";

}  // namespace solvan::tv

// The base of the built-in importers: the interface call runs the class's
// Import, and an error it raises becomes the call's failure.
class TTVListingsImportPlugin : public TSolvanTVImpl<ITVListingsImportPlugin> {
 public:
  TTVListingsImportPlugin();

  HRESULT Import(ISolvanItem* Properties, ITVListingsImportSystem* ListingsImportSystem, std::string* ErrorMessage,
                 VARIANT_BOOL* Result) final;

 protected:
  // True on success; on failure false with a text for the user ("canceled"
  // when the progress sink asked to stop).
  virtual bool Import(ISolvanItem& properties, ITVListingsImportSystem& system, std::string& error_message) = 0;
};

namespace solvan::tv {

// The start of an import's temporary file names: the update's temporary
// folder, "listings.", the listings id and the engine clock's local time as
// "yyyy-mm-dd-hh-nn-ss" (".../temp/listings.1.2026-06-01-12-00-00").
std::string ImportTemporaryFileStem(ITVListingsImportSystem& system);

}  // namespace solvan::tv
