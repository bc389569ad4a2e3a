// The program's start-up wiring of the screen engine: the control types
// registered with the screen loader, and the main object served as the
// engine's host once it attaches.
//
// Threading: user-interface thread, at start.
#pragma once

#include <memory>

#include "host/screens/window/screen_engine.h"

namespace solvan::program {

// Every control type, in the order the screen loader takes them (a name
// registered before keeps its first class).
void RegisterScreenControls();

// The engine the main object is given: the control types registered first.
std::unique_ptr<TScreenEngine> NewScreenEngine();

}  // namespace solvan::program
