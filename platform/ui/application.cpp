#include "platform/ui/application.h"

#include <algorithm>

#include "platform/loop/message_loop.h"
#include "platform/ui/application_state.h"
#include "platform/ui/backend.h"

namespace solvan::ui {

ApplicationState& ApplicationState::Get() {
  static auto* state = new ApplicationState();
  return *state;
}

bool UseGtk() {
  auto& app = ApplicationState::Get();
  if (!app.gtk) app.gtk = OpenGtkDisplay();
  return app.gtk;
}

bool UsingGtk() { return ApplicationState::Get().gtk; }

Size ScreenSize() {
  auto& app = ApplicationState::Get();
  return app.gtk ? GtkScreenSize() : app.headless_screen;
}

void SetHeadlessScreenSize(Size size) {
  auto& app = ApplicationState::Get();
  if (app.gtk || size == app.headless_screen) return;
  app.headless_screen = size;
  NotifyDisplayChanged();
}

int AddDisplayChangeHandler(std::function<void()> handler) {
  auto& app = ApplicationState::Get();
  const int id = app.next_handler++;
  app.display_handlers.emplace(id, std::move(handler));
  return id;
}

void RemoveDisplayChangeHandler(int id) { ApplicationState::Get().display_handlers.erase(id); }

void NotifyDisplayChanged() {
  auto& app = ApplicationState::Get();
  for (Form* form : std::vector<Form*>(app.forms)) {
    // A form may go while others hear the change.
    auto& now = app.forms;
    if (std::find(now.begin(), now.end(), form) == now.end()) continue;
    ApplicationState::ApplyScreenSize(*form);
    ApplicationState::Broadcast(*form);
  }
  for (auto& [id, handler] : std::map<int, std::function<void()>>(app.display_handlers))
    if (handler && app.display_handlers.count(id) != 0) handler();
}

void SetPointerHidden(bool hidden) {
  auto& app = ApplicationState::Get();
  app.pointer_hidden = hidden;
  for (Form* form : app.forms) ApplicationState::HidePointer(*form, hidden);
}

bool PointerHidden() { return ApplicationState::Get().pointer_hidden; }

Point PointerPosition() { return ApplicationState::Get().pointer; }

void SetKeyHook(std::function<bool(const KeyEvent&)> hook) { ApplicationState::Get().key_hook = std::move(hook); }

void SetPointerHook(std::function<void(Point)> hook) { ApplicationState::Get().pointer_hook = std::move(hook); }

void Terminate() { MessageLoop::Instance().Quit(); }

void ProcessMessages() { MessageLoop::Instance().RunPending(); }

}  // namespace solvan::ui
