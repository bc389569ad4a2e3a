/*
 * Bridges the interface call of an import plug-in to the virtual Import that each importer
 * overrides, and builds the stem of its temporary file names from the update's folder, listings id
 * and clock. Safe wraps the call, so an importer may throw instead of returning codes.
 */
#include "tv/engine/update/import_plugin.h"

#include <cstdio>

#include "foundation/objects/intf_object.h"
#include "foundation/text_format.h"
#include "tv/engine/common/tv_utility.h"

using solvan::com::ComError;
using solvan::com::ComPtr;
using solvan::oleauto::DateFromUnix;
using solvan::oleauto::DateParts;
using solvan::oleauto::DateToParts;
using solvan::oleauto::ToVariantBool;
using solvan::objects::OleCheck;

TTVListingsImportPlugin::TTVListingsImportPlugin() : TSolvanTVImpl<ITVListingsImportPlugin>(IID_ITVListingsImportPlugin) {}

HRESULT TTVListingsImportPlugin::Import(ISolvanItem* Properties, ITVListingsImportSystem* ListingsImportSystem,
                                        std::string* ErrorMessage, VARIANT_BOOL* Result) {
  return Safe(
      [&] {
        // Both pointers are tested before they are dereferenced. Passing references and three
        // arguments picks the protected virtual overload, not this method again.
        if (!Properties || !ListingsImportSystem) throw ComError(E_POINTER, "No properties or import system");
        *Result = ToVariantBool(Import(*Properties, *ListingsImportSystem, *ErrorMessage));
      },
      ErrorMessage, Result);
}

namespace solvan::tv {

std::string ImportTemporaryFileStem(ITVListingsImportSystem& system) {
  std::string folder;
  OleCheck(system.get_TemporaryDirectory(&folder));
  // Testing for an empty folder first keeps back() from being called on an empty string.
  if (folder.empty() || folder.back() != '/') folder += '/';
  ComPtr<ITVListings> listings;
  OleCheck(system.get_Listings(listings.put()));
  int32_t listings_id = 0;
  OleCheck(listings->get_ID(&listings_id));
  const DateParts now = DateToParts(DateFromUnix(ClockNowUnix()));
  // The stamp takes 19 characters and its terminator, so 32 bytes leave room.
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d-%02d-%02d", now.year, now.month, now.day, now.hour,
                now.minute, now.second);
  return Format("%slistings.%d.%s", {folder, listings_id, std::string(stamp)});
}

}  // namespace solvan::tv
