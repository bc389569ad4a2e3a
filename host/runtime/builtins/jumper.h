// The jumper built-in: commands that the configuration's input actions give a
// jump target become "system.jump"; "FOCUS" brings the program's window to
// the front and "SHOW" broadcasts "system.unhide". It stands last in the
// queue (kind 50), so it sees commands first, and never consumes them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/xml/configuration.h"
#include "host/runtime/bus/plugin_record.h"

class TDictionary;

class TJumperBuiltin : public TPlugin {
 public:
  explicit TJumperBuiltin(IConfiguration* configuration);
  ~TJumperBuiltin() override;

  int32_t GetKind() override { return 50; }
  HRESULT HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) override;

  // The target of an action name (letter case aside); "" when none.
  std::string JumpTarget(const std::string& action) const;
  int JumpCount() const;

  // Brings the program's window to the front for "FOCUS" and answers whether
  // it is in front now; the default presents the first visible top-level
  // GTK window.
  std::function<bool()> BringToFront;

 private:
  std::unique_ptr<TDictionary> jumps_;
};

namespace solvan::builtins {

// Restores a minimised window and presents it; false when there is none.
bool BringApplicationWindowToFront();

}  // namespace solvan::builtins
