// The flash control ("flash"). This system has no Flash player, so the
// control is always on its path without one: it shows its background, reads
// none of its attributes, every method of ISolvanFlash succeeds doing nothing
// (the frame number is 0), and "control.set-flash-framenumber" is ignored.
// It exists so that screens declaring it load.
//
// What a player would use is here as functions: where a movie is looked
// for, and how an FSCommand of a movie becomes a message. A movie may come
// from the web, so its commands are only ever "flash." subjects without the
// system flag.
//
// Threading: user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/screens/controls/base_control.h"

class TFlashControl : public TBaseControl {
 public:
  TFlashControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  // Replaces the base handling: nothing is handled and every message goes on.
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override;

  // Sends a movie's FSCommand as a message from the screen to every plug-in;
  // false, with a debug trace, for a command outside "flash." (or off screen).
  bool SendFlashCommand(const std::string& command, std::string_view arguments);
};

namespace solvan::controls {

// The name=value entries of an FSCommand's argument text (comma text;
// entries without "=" are dropped).
std::vector<std::pair<std::string, std::string>> FlashCommandValues(std::string_view arguments);

// The file a player would load for a movie text: the text itself when such a
// file exists, else root + text, else root without its final "/" + text,
// else the text unchanged (an address).
std::string FindFlashMovie(const std::string& movie, const std::string& root);

}  // namespace solvan::controls
