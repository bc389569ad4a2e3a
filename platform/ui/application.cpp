#include "platform/ui/application.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/gfx/graphics.h"
#include "platform/gfx/image.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/application_state.h"
#include "platform/ui/backend.h"
#include "platform/ui/start_theme.h"
#include "platform/ui/sync_call.h"

using solvan::loop::MessageLoop;

namespace solvan::ui {

ApplicationState& ApplicationState::Get() {
  static auto* state = new ApplicationState();
  return *state;
}

namespace {

// GTK's accessibility bridge is left out unless asked for; GTK reads the
// variable while it opens.
bool LeaveOutBridge() {
  const char* wanted = std::getenv("SOLVAN_ACCESSIBILITY");
  const bool without =
      !(wanted != nullptr && std::string_view(wanted) == "1") && std::getenv("NO_AT_BRIDGE") == nullptr;
  if (without) ::setenv("NO_AT_BRIDGE", "1", 1);
  return without;
}

// GDK's GL set-up is left out: our windows take plain pixels, and the set-up
// loads and starts the system's GL driver while GTK opens (60 ms of CPU on a
// first start here, and it grows with the driver).
bool LeaveOutGl() {
  if (std::getenv("GDK_GL") != nullptr) return false;
  ::setenv("GDK_GL", "disable", 1);
  return true;
}

// A display being opened by BeginUseGtk.
struct Opening {
  std::thread thread;
  bool without_bridge = false, without_gl = false;
  std::optional<std::string> theme_before;
  bool open = false, theme_loaded = false;
  std::function<void()> then, waiting;
};
Opening* g_opening = nullptr;

// Waits for the display being opened and puts it in use.
void FinishOpening() {
  if (g_opening == nullptr) return;
  std::unique_ptr<Opening> o(std::exchange(g_opening, nullptr));
  try {
    if (o->waiting) o->waiting();
  } catch (...) {
    // What the caller does meanwhile cannot leave the opening thread running.
  }
  o->thread.join();
  // The programs we start later see the environment as it was.
  if (o->without_bridge) ::unsetenv("NO_AT_BRIDGE");
  if (o->without_gl) ::unsetenv("GDK_GL");
  FinishStartTheme(o->theme_before, o->open && o->theme_loaded);
  ApplicationState::Get().gtk = o->open;
  if (o->open && o->then) o->then();
}

}  // namespace

bool UseGtk() {
  BeginUseGtk();
  return UsingGtk();
}

void BeginUseGtk(std::function<void(Size screen)> on_thread, std::function<void()> then,
                 std::function<void()> waiting) {
  // Once open, the display stays; a display that could not be opened is tried again.
  if (ApplicationState::Get().gtk || g_opening != nullptr) return;
  auto* o = new Opening;
  o->without_bridge = LeaveOutBridge();
  o->without_gl = LeaveOutGl();
  SetStartThemeVariable(o->theme_before);
  // As gtk_init would, but here: the locale may not change under the threads.
  gtk_disable_setlocale();
  std::setlocale(LC_ALL, "");
  o->then = std::move(then);
  o->waiting = std::move(waiting);
  o->thread = std::thread([o, on_thread = std::move(on_thread)] {
    o->open = OpenGtkDisplay();
    if (!o->open) return;
    if (on_thread) on_thread(GtkScreenSize());
    o->theme_loaded = LoadStartTheme();
  });
  g_opening = o;
}

bool UsingGtk() {
  FinishOpening();
  return ApplicationState::Get().gtk;
}

Size ScreenSize() {
  auto& app = ApplicationState::Get();
  return UsingGtk() ? GtkScreenSize() : app.headless_screen;
}

void SetHeadlessScreenSize(Size size) {
  auto& app = ApplicationState::Get();
  if (UsingGtk() || size == app.headless_screen) return;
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
  // The drawing layer's decoder, so icons and brand pictures from outside
  // meet the same size caps as every other picture.
  const gfx::Image image = gfx::Image::FromFile(file, gfx::DecodeOptions::FirstFrameOnly());
  if (!image.Ok()) {
    if (error != nullptr) *error = gfx::StatusText(image.GetLastStatus());
    return nullptr;
  }
  const int w = image.Width(), h = image.Height();
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    if (error != nullptr) *error = cairo_status_to_string(cairo_surface_status(s));
    cairo_surface_destroy(s);
    return nullptr;
  }
  {
    gfx::Graphics g(s, w, h);
    g.DrawImage(image, 0.0f, 0.0f);
  }
  cairo_surface_flush(s);
  return s;
}

GdkPixbuf* LoadImagePixbuf(const std::string& file, std::string* error) {
  cairo_surface_t* s = LoadImageSurface(file, error);
  if (s == nullptr) return nullptr;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_surface(s, 0, 0, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
  cairo_surface_destroy(s);
  if (pixbuf == nullptr && error != nullptr) *error = gfx::StatusText(gfx::Status::OutOfMemory);
  return pixbuf;
}

bool LoadFileIcon(const std::string& path, int size, FileIcon& icon) {
  if (!UsingGtk()) return false;
  bool found = false;
  // The icon theme is not thread-safe.
  Synchronize([&] { found = GtkFileIcon(path, size, icon); });
  return found;
}

void ShowErrorBox(const std::string& title, const std::string& text) {
  if (UsingGtk()) {
    UseDesktopTheme();  // the dialog is GTK's own
    GtkErrorBox(title, text);
  }
}

const std::vector<Form*>& Forms() { return ApplicationState::Get().forms; }

void Terminate() { MessageLoop::Instance().Quit(); }

void ProcessMessages() { MessageLoop::Instance().RunPending(); }

}  // namespace solvan::ui
