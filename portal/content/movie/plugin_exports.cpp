// movie.so's four exports and its one class.
#include "portal/content/movie/movie_plugin.h"

SOLVAN_CONTENT_PLUGIN_SERVER(solvan::portal::content::movie::CMoviePlugin, solvan::portal::content::movie::kMovieServer)
