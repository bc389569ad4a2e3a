// TvLineupWizard.so: the TV lineup wizard's COM class.
#include "interfaces/tv_lineup_wizard.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "wizards/setup/tv_lineup/tv_lineup_wizard.h"

namespace {

class TLineupWizardObject final : public solvan::wizards::TTVLineups, public solvan::com::ComModuleObject {};

// The comma expression makes AddClass run while the library's globals are initialised, so the
// class is in the module's table before a client can ask for it. The bool only gives the call a
// place at namespace scope.
const bool g_registered =
    (solvan::com::ComServerModule::Get().AddClass(CLSID_TVLineups, "TVLineups Object", "",
                                                   &solvan::com::ComCreateObject<TLineupWizardObject>,
                                                   LIBID_TvLineupWizard),
     true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("TvLineupWizard.tlb", TvLineupWizard)
