// Any bytes as a movie list, theater list, movie-details or trailer reply
// (the first byte chooses) through the movie plug-in's loaders into the
// default theme's screen, in the plug-in test host: the reply fills the
// screen or raises, and the plug-in goes on. The poster is left out of the
// screen, so that no address in a reply is fetched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "interfaces/menu.h"
#include "platform/typelib/typelib.h"
#include "portal/content/common/host_helpers.h"
#include "portal/content/movie/movie_plugin.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace movie = solvan::portal::content::movie;
namespace util = solvan::portal::content::util;
using solvan::oleauto::Variant;

namespace {

struct Movies {
  Movies() {
    if (!std::getenv("SOLVAN_STAGE_DIR")) setenv("SOLVAN_STAGE_DIR", SOLVAN_STAGE_DIR, 1);
    std::ifstream in(std::string(std::getenv("SOLVAN_STAGE_DIR")) + "/themes/default/OrvelListMovies.screen");
    std::ostringstream screen;
    screen << in.rdbuf();
    std::string text = screen.str();
    const std::string poster = "image=\"{poster-image}\"";
    if (text.find(poster) == std::string::npos) std::abort();
    text.replace(text.find(poster), poster.size(), "image=\"\"");
    theme.Write("OrvelListMovies.screen", text);
    host = std::make_unique<solvan::testing::PluginTestHost>("", true, theme.Path());
    const std::string library = std::string(std::getenv("SOLVAN_STAGE_DIR")) + "/plugins/movie/movie.tlb";
    if (RegisterTypeLib(solvan::typelib::LoadTypeLibFile(library).get(), library) != S_OK) std::abort();
    plugin = solvan::com::MakeCom<movie::CMoviePlugin>();
    if (!host->LoadObjectWithData("{C3CA1B58-5960-4926-9370-43E7F2C21A37}", plugin.get(),
                                  {{"launch-mode", Variant("features")}}))
      std::abort();
    left = util::get_control<ISolvanMenu>(host->MadeScreen("OrvelListMovies").get(), "left-hand-menu");
  }
  solvan::testing::TempFolder theme{"solvan-movie-fuzz"};
  std::unique_ptr<solvan::testing::PluginTestHost> host;
  solvan::com::ComPtr<movie::CMoviePlugin> plugin;
  solvan::com::ComPtr<ISolvanMenu> left;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Movies one;  // one host for the whole run
  Movies* movies = &one;
  if (size == 0) return 0;
  const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Each list reply fills the left-hand menu anew.
  if (movies->left->Clear() != S_OK) std::abort();
  try {
    switch (data[0] % 4) {
      case 0:
        movies->plugin->_load_movies(reply, "//m:OFeaturedMovie");
        break;
      case 1:
        movies->plugin->_load_theaters(reply);
        break;
      case 2:
        movies->plugin->_on_movie_details(reply);
        break;
      default:
        movies->plugin->_on_trailer(reply);
        break;
    }
  } catch (const std::exception&) {
    // The reply's own failure: what it wrote so far stays.
  }
  movies->host->Deliver();
  movies->host->ClearSent();
  return 0;
}
