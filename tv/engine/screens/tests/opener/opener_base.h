// What the TV module stand-ins of the screen tests share: "opener.open"
// (type libraries, fixed clock and listings file from its values) answered
// with "opener.opened" ("shown" 1 or 0, "error" the failed call's text);
// each "tv.event.program-changed" that reaches the module told as
// "opener.heard"; every other message handed to the screen object, as a TV
// module does.
// Launched by the program with SOLVAN_SCREEN_OPENER holding the values of
// an "opener.open" ("name=value", "|" between them), it opens the screen at
// once.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/plugin_kit/plugin_base.h"
#include "platform/com/com_server.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/search/tv_listings.h"

namespace opener {

class TOpenerBase : public solvan::kit::PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TOpenerBase() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  // Opens the screen with the message's values; true when one is shown.
  virtual bool Open(ISolvanMessage* m) = 0;
  // The screen object's OnMessage, when there is one.
  virtual void Forward(ISolvanMessage* m) = 0;
  // Launched by the program: the "opener.open" of SOLVAN_SCREEN_OPENER.
  bool OnLaunch() {
    const char* setting = std::getenv("SOLVAN_SCREEN_OPENER");
    if (!setting) return false;
    solvan::com::ComPtr<ISolvanMessage> open = solvan::kit::NewMessage(System(), "opener.open");
    std::istringstream pairs(setting);
    for (std::string pair; std::getline(pairs, pair, '|');) {
      const size_t at = pair.find('=');
      if (at != std::string::npos)
        solvan::objects::OleCheck(open->put_Values(solvan::oleauto::Variant(pair.substr(0, at)),
                                                   solvan::oleauto::Variant(pair.substr(at + 1))));
    }
    return HandleMessage(open.get());
  }

  // The libraries, the clock and a new listings object over "listings".
  void Prepare(ISolvanMessage* m) {
    using solvan::kit::IntValue;
    using solvan::kit::TextValue;
    static const bool libraries = [&] {
      solvan::tv::UseTVTypeLibraryFiles(TextValue(m, "suite-typelib"), TextValue(m, "tv-typelib"));
      return true;
    }();
    (void)libraries;
    clock_.reset();
    if (!TextValue(m, "now").empty()) clock_ = std::make_unique<solvan::tv::ScopedFixedClock>(IntValue(m, "now"));
    listings_ = solvan::com::ComPtr<ITVListings>(solvan::com::MakeCom<TTVListings>(TextValue(m, "listings"), 1));
  }

  bool HandleMessage(ISolvanMessage* message) override {
    using solvan::kit::FoldedSubject;
    using solvan::kit::IntValue;
    using solvan::oleauto::Variant;
    if (FoldedSubject(message) == "plugin.loaded") return OnLaunch();
    if (FoldedSubject(message) == "opener.open") {
      std::string error;
      bool shown = false;
      try {
        Prepare(message);
        shown = Open(message);
      } catch (const std::exception& e) {
        error = e.what();
      }
      solvan::kit::NewMessage(System(), "opener.opened", {{"shown", Variant(shown ? 1 : 0)}, {"error", Variant(error)}})
          ->Send();
      return false;
    }
    if (FoldedSubject(message) == "tv.event.program-changed") {
      // What reached the module, for the test to read.
      solvan::kit::NewMessage(System(), "opener.heard",
                              {{"program-id", Variant(IntValue(message, "program-id"))},
                               {"schedule-id", Variant(IntValue(message, "schedule-id"))}})
          ->Send();
    }
    Forward(message);
    return false;
  }

  std::unique_ptr<solvan::tv::ScopedFixedClock> clock_;
  solvan::com::ComPtr<ITVListings> listings_;
};

}  // namespace opener
