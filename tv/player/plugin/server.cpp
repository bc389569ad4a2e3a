// TvPlayerService.so: the TV player's COM class, a new object per creation.
#include "interfaces/tv_player.h"
#include "platform/com/com_server.h"
#include "tv/player/plugin/tv_player_main.h"

namespace {

class TTVPlayerObject final : public solvan::tv::player::TTVPlayer, public solvan::com::ComModuleObject {};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(TTVPlayerObject, CLSID_TVPlayer, "TVPlayer Object", "")
