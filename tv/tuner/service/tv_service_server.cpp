// TvTunerService.so: the tuner service's COM class, a new object for each
// creation.
#include "interfaces/tv.h"
#include "platform/com/com_server.h"
#include "tv/tuner/service/tv_service.h"

namespace {

class TTVServiceObject final : public solvan::tv::service::TTVService, public solvan::com::ComModuleObject {};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(TTVServiceObject, CLSID_TVService, "TVService Object", "")
