// OrvelMusic.so's four exports and its one class.
#include "portal/content/music/orvel_music.h"

SOLVAN_CONTENT_PLUGIN_SERVER(solvan::portal::content::music::COrvelMusicPlugin,
                             solvan::portal::content::music::kMusicServer)
