// The SolvanLibrary in-process server: one creatable class, a new library
// object for every request.
#include "library/media_library.h"
#include "platform/com/com_server.h"

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(TMediaLibrary, CLSID_MediaLibrary, "MediaLibrary Object", "")
