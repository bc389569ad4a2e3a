// Any bytes as a genre reply or a station reply (the first byte chooses)
// through the radio module into the default theme's screen, in the plug-in
// test host: the reply fills the menus or raises, and the plug-in goes on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "interfaces/menu.h"
#include "portal/content/common/host_helpers.h"
#include "portal/content/music/orvel_music.h"
#include "portal/content/music/wavelander.h"
#include "platform/typelib/typelib.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace music = solvan::portal::content::music;
namespace util = solvan::portal::content::util;
using solvan::oleauto::Variant;

namespace {

struct Radio {
  Radio() {
    if (!std::getenv("SOLVAN_STAGE_DIR")) setenv("SOLVAN_STAGE_DIR", SOLVAN_STAGE_DIR, 1);
    // A genre "0" first starts the user's own station: its file goes here.
    setenv("SOLVAN_RUNTIME_DIR", runtime.Dir().c_str(), 1);
    host = std::make_unique<solvan::testing::PluginTestHost>("", true);
    const std::string library = std::string(std::getenv("SOLVAN_STAGE_DIR")) + "/plugins/OrvelMusic/OrvelMusic.tlb";
    if (RegisterTypeLib(solvan::typelib::LoadTypeLibFile(library).get(), library) != S_OK) std::abort();
    plugin = solvan::com::MakeCom<music::COrvelMusicPlugin>();
    if (!host->LoadObject("{E6AE2910-BFE5-4306-9A31-EF15D79AA2E1}", plugin.get())) std::abort();
    host->Send("plugin.loaded", {{"launch-mode", Variant("wavelander")}});
    host->Send("orvel-base.response.login-ok");
    module = dynamic_cast<music::OWavelander*>(plugin->module());
    if (!module) std::abort();
    left = util::get_control<ISolvanMenu>(host->MadeScreen("OrvelMusic").get(), "left-hand-menu");
  }
  solvan::testing::TempFolder runtime{"solvan-radio-fuzz"};
  std::unique_ptr<solvan::testing::PluginTestHost> host;
  solvan::com::ComPtr<music::COrvelMusicPlugin> plugin;
  music::OWavelander* module = nullptr;
  solvan::com::ComPtr<ISolvanMenu> left;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Radio one;  // one host for the whole run
  Radio* radio = &one;
  if (size == 0) return 0;
  const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (data[0] & 1) {
      radio->module->_showStations(reply);
    } else {
      if (radio->left->Clear() != S_OK) std::abort();
      radio->module->_displayGenresAndThemes(reply);
    }
  } catch (const std::exception&) {
    // The reply's own failure: what it added so far stays.
  }
  radio->host->Deliver();
  return 0;
}
