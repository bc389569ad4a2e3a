// A plug-in that puts songs before the user: when the first screen shows it
// queues the files named by SOLVAN_PROBE_SONG ("|" between them) as "Probe
// Song", "Probe Song 2", ... and asks the player for its now-playing screen.
// It listens to "music.event.*", so the message spy's file journals each
// event the player sends.
#include <cstdlib>
#include <string>

#include "foundation/plugin_kit/plugin_base.h"
#include "platform/com/com_server.h"

namespace {

using solvan::oleauto::Variant;

class TNowPlayingProbe final : public solvan::kit::PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TNowPlayingProbe() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  bool HandleMessage(ISolvanMessage* message) override {
    const std::string subject = solvan::kit::FoldedSubject(message);
    if (subject == "plugin.loaded") {
      solvan::objects::OleCheck(System()->AddSubjectMask("screen.show"));
      solvan::objects::OleCheck(System()->AddSubjectMask("music.event.*"));
    }
    if (subject != "screen.show" || queued_) return false;
    queued_ = true;
    const char* songs = std::getenv("SOLVAN_PROBE_SONG");
    std::string rest = songs ? songs : "";
    for (int n = 1;; ++n) {
      const size_t bar = rest.find('|');
      const std::string caption = n == 1 ? "Probe Song" : "Probe Song " + std::to_string(n);
      Send("music.queue-file", {{"file", Variant(rest.substr(0, bar))}, {"caption", Variant(caption)}});
      if (bar == std::string::npos) break;
      rest.erase(0, bar + 1);
    }
    Send("music.show-now-playing");
    return false;
  }

 private:
  bool queued_ = false;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
namespace {
constexpr CLSID kProbeClass = solvan::com::MakeGuid("{8C3F1A52-6E09-4B7D-A2E4-1D5B9F7C3E86}");
}  // namespace
SOLVAN_COM_CLASS(TNowPlayingProbe, kProbeClass, "Now Playing Probe", "")
