#include "platform/ui/application.h"

#include <gdk/gdk.h>

#include <algorithm>

#include "platform/loop/message_loop.h"
#include "platform/ui/application_state.h"
#include "platform/ui/backend.h"
#include "platform/ui/sync_call.h"

using solvan::loop::MessageLoop;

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

bool BringApplicationToFront() {
  auto& app = ApplicationState::Get();
  for (Form* form : app.forms) {
    if (!form->Visible()) continue;
    FormPeer* peer = ApplicationState::Peer(*form);
    if (peer == nullptr) return false;
    peer->Restore();
    if (peer->IsActive()) return true;
    peer->BringToFront();
    return peer->IsActive();
  }
  return false;
}

bool SetApplicationIcon(const std::string& file, std::string* error) {
  if (UsingGtk()) return GtkSetIcon(file, error);
  // Headless: only whether the picture can be read.
  cairo_surface_t* s = LoadImageSurface(file, error);
  if (s == nullptr) return false;
  cairo_surface_destroy(s);
  return true;
}

cairo_surface_t* LoadImageSurface(const std::string& file, std::string* error) {
  GError* e = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &e);
  if (pixbuf == nullptr) {
    if (error != nullptr) *error = e != nullptr ? e->message : "unknown error";
    g_clear_error(&e);
    return nullptr;
  }
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  g_object_unref(pixbuf);
  return s;
}

bool LoadFileIcon(const std::string& path, int size, FileIcon& icon) {
  if (!UsingGtk()) return false;
  bool found = false;
  // The icon theme is not thread-safe.
  Synchronize([&] { found = GtkFileIcon(path, size, icon); });
  return found;
}

void ShowErrorBox(const std::string& title, const std::string& text) {
  if (UsingGtk()) GtkErrorBox(title, text);
}

const std::vector<Form*>& Forms() { return ApplicationState::Get().forms; }

void Terminate() { MessageLoop::Instance().Quit(); }

void ProcessMessages() { MessageLoop::Instance().RunPending(); }

}  // namespace solvan::ui
