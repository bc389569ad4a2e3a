// TvSetupWizard.so: the TV setup wizard's COM class.
#include "interfaces/tv_setup_wizard.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "wizards/setup/tv_setup/tv_setup_wizard.h"

namespace {

// Joins the wizard's pages to the COM object base, giving the class factory one concrete type to
// create.
class TSetupWizardObject final : public solvan::wizards::TTVWizard, public solvan::com::ComModuleObject {};

// The initializer runs as the library loads, registering the class. The comma operator yields
// true, giving the constant its value.
const bool g_registered =
    (solvan::com::ComServerModule::Get().AddClass(CLSID_TVWizard, "TVWizard Object", "",
                                                   &solvan::com::ComCreateObject<TSetupWizardObject>,
                                                   LIBID_TvSetupWizard),
     true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("TvSetupWizard.tlb", TvSetupWizard)
