// OrvelHelp.so's four exports and its one class.
#include "portal/content/help/orvel_help.h"

SOLVAN_CONTENT_PLUGIN_SERVER(solvan::portal::content::help::COrvelHelpPlugin,
                             solvan::portal::content::help::kHelpServer)
