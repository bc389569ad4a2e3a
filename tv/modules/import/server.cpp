// TvListingsImportService.so: the listings import scheduler's COM class.
#include "interfaces/tv_listings_import_service.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "tv/modules/import/listings_import.h"

namespace {

// Adds nothing of its own; it joins the plug-in with the module's object base so that
// ComCreateObject can make it.
class TListingsImportObject final : public solvan::tv::modules::TTVListingsImport,
                                    public solvan::com::ComModuleObject {};

// The variable exists for its initializer: AddClass runs during static initialization, and the
// comma expression then yields true whatever AddClass returned.
const bool g_registered =
    (solvan::com::ComServerModule::Get().AddClass(CLSID_TVListingsImport, "TVListingsImport Object", "",
                                                   &solvan::com::ComCreateObject<TListingsImportObject>,
                                                   LIBID_TVListingsImportLib),
     true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("TvListingsImportService.tlb", TVListingsImportLib)
