// Any bytes as a list, show or media-info reply of the music videos module
// (the first byte chooses; for a list also which one) through the module
// into the default theme's screen, in the plug-in test host, or as a
// cookie text through findKeyValue and decodeBase32: a reply fills the
// results or the queue, or raises, and the plug-in goes on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "portal/content/music/music_helpers.h"
#include "portal/content/music/music_videos.h"
#include "portal/content/music/orvel_music.h"
#include "platform/typelib/typelib.h"
#include "testing/plugin_host.h"

namespace music = solvan::portal::content::music;
using solvan::oleauto::Variant;

namespace {

struct Videos {
  Videos() {
    if (!std::getenv("SOLVAN_STAGE_DIR")) setenv("SOLVAN_STAGE_DIR", SOLVAN_STAGE_DIR, 1);
    host = std::make_unique<solvan::testing::PluginTestHost>("", true);
    const std::string library = std::string(std::getenv("SOLVAN_STAGE_DIR")) + "/plugins/OrvelMusic/OrvelMusic.tlb";
    if (RegisterTypeLib(solvan::typelib::LoadTypeLibFile(library).get(), library) != S_OK) std::abort();
    plugin = solvan::com::MakeCom<music::COrvelMusicPlugin>();
    if (!host->LoadObject("{E6AE2910-BFE5-4306-9A31-EF15D79AA2E1}", plugin.get())) std::abort();
    host->Send("plugin.loaded", {{"launch-mode", Variant("music-videos")}});
    host->Send("orvel-base.response.login-ok");
    module = dynamic_cast<music::OMusicVideos*>(plugin->module());
    if (!module) std::abort();
  }
  std::unique_ptr<solvan::testing::PluginTestHost> host;
  solvan::com::ComPtr<music::COrvelMusicPlugin> plugin;
  music::OMusicVideos* module = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Videos one;  // one host for the whole run
  Videos* videos = &one;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 4) {
      case 0:
        videos->module->_displayVideos(text, static_cast<music::OMusicVideos::eCategoryType>((data[0] / 4) % 3));
        break;
      case 1:
        videos->module->show()._onVideoShowList(text);
        while (videos->module->show()._queueNext()) {
        }
        break;
      case 2:
        videos->module->show()._onMediaInfo(text);
        break;
      default:
        (void)music::decodeBase32(music::findKeyValue(text, "q_qid"));
        break;
    }
  } catch (const std::exception&) {
    // The reply's own failure: what it did so far stays.
  }
  videos->host->Deliver();
  videos->host->ClearSent();
  videos->plugin->downloads().clear();  // requests the fuzzer never answers
  return 0;
}
