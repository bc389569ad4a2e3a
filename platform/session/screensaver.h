#pragma once
// The desktop session's screensaver, asked over the session bus.

#include <cstdint>
#include <string>

namespace solvan::session {

// Inhibits (active false) or allows again (active true) the desktop's
// screensaver; cookie keeps the inhibition (0: none), so inhibiting twice
// or allowing without one asks nothing. False, with the reason in error,
// when the desktop cannot be asked.
bool SetScreenSaverActive(bool active, uint32_t* cookie, std::string* error);

}  // namespace solvan::session
