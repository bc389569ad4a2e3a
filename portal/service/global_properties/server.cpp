// The GlobalProperties in-process server: one creatable class, a new store
// object for every request (they share the user's one file).
#include "platform/com/com_server.h"
#include "portal/service/global_properties/global_properties.h"

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(TGlobalProperties, CLSID_GlobalProperties, "GlobalProperties Object", "")
