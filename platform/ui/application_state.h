/*
 * Keeps in one object the display, pointer and hook settings the layer works from, with static
 * functions that reach into a form and its peer. On a display change a form takes the new size
 * through ApplyScreenSize before Broadcast passes the news on.
 */
#pragma once
// The application's state shared by the forms and the back ends (inside
// the layer only).

#include <functional>
#include <map>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/form.h"
#include "platform/ui/window_options.h"

namespace solvan::ui {

struct ApplicationState {
  bool gtk = false;
  Size headless_screen{1024, 768};
  std::vector<Monitor> headless_monitors;
  std::map<const Form*, FormOptions> form_options;
  std::vector<Form*> forms;
  std::map<int, std::function<void()>> display_handlers;
  // AddDisplayChangeHandler counts up from here: ids run 1, 2, 3, and a removed one is not handed
  // out again.
  int next_handler = 1;
  bool pointer_hidden = false;
  Point pointer;
  std::function<bool(const KeyEvent&)> key_hook;
  std::function<void(Point)> pointer_hook;

  static ApplicationState& Get();
  static void ApplyScreenSize(Form& form) { form.ApplyScreenSize(); }
  static void Broadcast(Form& form) { form.BroadcastDisplayChanged(); }
  static FormPeer* Peer(Form& form) { return form.peer_.get(); }
  static void HidePointer(Form& form, bool hidden) {
    if (form.peer_) form.peer_->SetPointerHidden(hidden);
  }
};

}  // namespace solvan::ui
