// VideoPlayerService.so: the video player's class and its type library,
// with the play-list formats registered from the library's load to its unload.
#include "interfaces/video_player.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "players/music/playlists/playlist_loader.h"
#include "players/video/playlists/playlist_loaders.h"
#include "players/video/plugin/video_player.h"

using solvan::com::ComCreateObject;
using solvan::com::ComServerModule;

namespace {

struct TPlayListFormats {
  TPlayListFormats() { RegisterPlayListLoaders(); }
  ~TPlayListFormats() { solvan::playlists::ClearPlayListLoaders(); }
} g_playlist_formats;

const bool g_registered = (ComServerModule::Get().AddClass(CLSID_VideoPlayer, "VideoPlayer Object", "",
                                                           &ComCreateObject<TVideoPlayer>, LIBID_VideoPlayerService),
                           true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("VideoPlayerService.tlb", VideoPlayerService)
