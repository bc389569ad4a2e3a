// The SolvanTV in-process server: the class SolvanTVSystem, a new object for
// every request. The engine's type library is held from the server's load
// to its unload.
#include "platform/com/com_server.h"
#include "tv/engine/system/tv_system.h"

SOLVAN_COM_SERVER_EXPORTS()

namespace {

struct ServerUnit {
  ServerUnit() {
    solvan::tv::AcquireTVTypeLibrary();
    ComServerModule::Get().AddClass(CLSID_SolvanTVSystem, "SolvanTVSystem Object", "",
                                    &ComCreateObject<TSolvanTVSystem>, LIBID_SolvanTV);
  }
  ~ServerUnit() { solvan::tv::ReleaseTVTypeLibrary(); }
};

const ServerUnit g_unit;

}  // namespace
