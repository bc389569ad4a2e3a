// Control by an outside program (the installer or updater) through two marker
// files in the per-user runtime folder (RuntimeFolder(), platform/kernel):
//
//   solvan.kill-switch  while it exists, every running instance ends and new
//                       instances end at the first turn of their loop;
//   solvan.can-start    while it exists, new instances refuse to start.
//
// A marker is set by creating the file (`touch`) and reset by removing it; the
// program only looks at them and never creates or removes them. A runtime
// folder that cannot be used disables both: no watcher, and starts are allowed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace solvan::ipc {

inline constexpr std::string_view kKillSwitchMarker = "solvan.kill-switch";
inline constexpr std::string_view kCanStartMarker = "solvan.can-start";

// The marker paths in the runtime folder; raise when the folder is unusable.
std::string KillSwitchMarkerPath();
std::string CanStartMarkerPath();

}  // namespace solvan::ipc

// What the watcher does when the quit marker appears: run on the loop thread
// (posted through MessageLoop). The default quits the message loop
// (MessageLoop::Instance().Quit()), after which the main program frees its
// main object as in every normal shutdown.
using TQuitRequest = std::function<void()>;

// Starts watching the quit marker; nothing when a watcher runs already or the
// runtime folder is unusable. When the marker exists at this moment the
// request is posted at once (the program ends as soon as its loop runs) and no
// watcher starts. Otherwise a watcher thread of low priority looks at least
// every 500 ms (and at once on a change of the folder), posts the request once
// when the marker appears, and ends.
void StartKillSwitch(TQuitRequest on_quit = {});
// Stops the watcher and forgets it; nothing when none runs. Also done when the
// process ends.
void StopKillSwitch();
namespace solvan::ipc {

// True while a watcher thread runs.
bool KillSwitchWatching();

}  // namespace solvan::ipc

// False while the start-blocking marker exists; true otherwise (and when the
// runtime folder is unusable).
bool CanStart();

namespace solvan::ipc {

// The caption, text and seconds of the box shown to a refused user-interface instance.
inline constexpr std::string_view kUpdateCaption = "Update in progress";
inline constexpr std::string_view kUpdateText =
    "An update is in progress, please restart the application once the update completes.";
inline constexpr int kUpdateSeconds = 5;

// The start-blocking step of the main program's construction: true when the
// start must be refused (the main program then aborts silently with
// "update in progress"). A refused user-interface instance first shows the
// timed message box (caption, text and seconds above); the service instance
// shows nothing. `seconds` is for tests.
bool StartIsBlocked(bool service_role, int seconds = kUpdateSeconds);

}  // namespace solvan::ipc
