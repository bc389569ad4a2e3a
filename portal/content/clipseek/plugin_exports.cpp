// Clipseek.so's four exports and its one class.
#include "portal/content/clipseek/clipseek_plugin.h"

SOLVAN_CONTENT_PLUGIN_SERVER(solvan::portal::content::clipseek::CClipseekPlugin,
                             solvan::portal::content::clipseek::kClipseekServer)
