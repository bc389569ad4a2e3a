// OrvelSetupWizard.so: the first-run configuration wizard's COM class.
#include "interfaces/orvel_setup_wizard.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "wizards/setup/first_run/orvel_config.h"

namespace {

// Joins the wizard's behaviour to the module's object base, so the class factory below has one
// concrete type to create.
class TOrvelConfigObject final : public solvan::wizards::TOrvelConfig, public solvan::com::ComModuleObject {};

// The comma expression registers the class while the library's static objects are initialised,
// before a client can ask for it; the trailing true only gives the constant a value.
const bool g_registered =
    (solvan::com::ComServerModule::Get().AddClass(CLSID_OrvelConfig, "OrvelConfig Object", "",
                                                   &solvan::com::ComCreateObject<TOrvelConfigObject>,
                                                   LIBID_OrvelSetupWizard),
     true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("OrvelSetupWizard.tlb", OrvelSetupWizard)
