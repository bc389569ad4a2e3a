/*
 * Shows a caller-drawn picture in a GTK popup, with the picture and its counters kept in a State
 * shared between threads. Update draws a fresh surface, swaps it in under the mutex and posts at
 * most one pending redraw to the user-interface thread, where DrawLayered paints whatever content
 * is current. Several updates may therefore end in a single repaint. Without GTK there is no
 * widget and no message target, and Update only replaces the content that Pixel reads.
 */
#include "platform/ui/layered_window.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>

#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"

using solvan::loop::MessageLoop;

namespace solvan::ui {

struct LayeredWindow::State {
  std::string title;
  Rect bounds;
  mutable std::mutex mutex;
  cairo_surface_t* content = nullptr;  // guarded by mutex
  int updates = 0;                     // guarded by mutex
  // True from the posting of a redraw until its callback starts; it keeps a fast drawing thread
  // from filling the queue.
  bool redraw_posted = false;          // guarded by mutex
  bool visible = false;
  bool transparent = false;
  // User-interface thread only.
  GtkWidget* window = nullptr;
  // 0 means no target, as when GTK is not in use; Update then posts nothing.
  MessageLoop::TargetHandle target = 0;

  ~State() {
    if (content) cairo_surface_destroy(content);
  }
};

namespace {

gboolean DrawLayered(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* state = static_cast<LayeredWindow::State*>(data);
  std::lock_guard lock(state->mutex);
  if (state->transparent) {
    // SOURCE replaces the window's pixels, alpha included, where the default operator would blend
    // the picture over what is already there.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  } else {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
  }
  cairo_set_source_surface(cr, state->content, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

// The mouse passes through: the window's input shape is empty.
void MakeClickThrough(GtkWidget* window, gpointer) {
  // An empty region takes no input at all, whereas a null one would remove the shape and make the
  // window catch the mouse again. GTK copies the region, so it can be destroyed at once.
  cairo_region_t* empty = cairo_region_create();
  gtk_widget_input_shape_combine_region(window, empty);
  cairo_region_destroy(empty);
}

}  // namespace

LayeredWindow::LayeredWindow(std::string title, const Rect& bounds) : state_(std::make_shared<State>()) {
  state_->title = std::move(title);
  state_->bounds = bounds;
  // At least 1 by 1, so content is a real surface even for empty bounds.
  state_->content = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(bounds.width, 1), std::max(bounds.height, 1));
  if (!UsingGtk()) return;
  GtkWidget* w = gtk_window_new(GTK_WINDOW_POPUP);
  g_object_ref_sink(w);
  gtk_window_set_title(GTK_WINDOW(w), state_->title.c_str());
  gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_accept_focus(GTK_WINDOW(w), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(w), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(w), TRUE);
  gtk_widget_set_app_paintable(w, TRUE);
  GdkScreen* screen = gtk_widget_get_screen(w);
  GdkVisual* rgba = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
  if (rgba && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(w, rgba);
    state_->transparent = true;
  }
  gtk_widget_set_size_request(w, bounds.width, bounds.height);
  gtk_window_resize(GTK_WINDOW(w), bounds.width, bounds.height);
  gtk_window_move(GTK_WINDOW(w), bounds.x, bounds.y);
  // The handler gets a bare State pointer, so the widget must be destroyed before state_ is
  // released; the destructor does that.
  g_signal_connect(w, "draw", G_CALLBACK(DrawLayered), state_.get());
  g_signal_connect(w, "realize", G_CALLBACK(MakeClickThrough), nullptr);
  state_->window = w;
  state_->target = MessageLoop::Instance().RegisterTarget();
}

LayeredWindow::~LayeredWindow() {
  // The target goes first, then the window pointer is cleared before the widget is destroyed, so a
  // late redraw callback finds no widget to touch.
  if (state_->target) MessageLoop::Instance().DestroyTarget(state_->target);
  if (GtkWidget* w = state_->window) {
    state_->window = nullptr;
    gtk_widget_destroy(w);
    g_object_unref(w);
  }
}

const std::string& LayeredWindow::Title() const { return state_->title; }
Rect LayeredWindow::Bounds() const { return state_->bounds; }
bool LayeredWindow::Visible() const { return state_->visible; }
bool LayeredWindow::Transparent() const { return state_->transparent; }

void LayeredWindow::Show() {
  state_->visible = true;
  if (GtkWidget* w = state_->window) {
    gtk_widget_show(w);
    if (GdkWindow* gdk = gtk_widget_get_window(w)) gdk_window_raise(gdk);
  }
}

void LayeredWindow::Hide() {
  state_->visible = false;
  if (state_->window) gtk_widget_hide(state_->window);
}

bool LayeredWindow::Update(const std::function<void(cairo_t*)>& paint) {
  const Rect& b = state_->bounds;
  cairo_surface_t* next = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(b.width, 1), std::max(b.height, 1));
  // A failed surface leaves the old content, the update count and the screen as they were, and
  // paint is not called.
  if (cairo_surface_status(next) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(next);
    return false;
  }
  cairo_t* cr = cairo_create(next);
  paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(next);
  bool post = false;
  {
    std::lock_guard lock(state_->mutex);
    // After the swap, next holds the old picture. Painting came before the lock and freeing comes
    // after it, so the mutex is held only briefly.
    std::swap(state_->content, next);
    ++state_->updates;
    if (state_->target && !state_->redraw_posted) post = state_->redraw_posted = true;
  }
  cairo_surface_destroy(next);
  if (post) {
    // The callback may run after the window is gone; a weak reference neither prolongs the State's
    // life nor leaves a dangling pointer.
    std::weak_ptr<State> weak = state_;
    MessageLoop::Instance().PostTo(state_->target, [weak] {
      auto state = weak.lock();
      if (!state) return;
      {
        std::lock_guard lock(state->mutex);
        // Cleared before the redraw is queued, so an Update from now on posts again and its
        // content isn't missed.
        state->redraw_posted = false;
      }
      if (state->window) gtk_widget_queue_draw(state->window);
    });
  }
  return true;
}

uint32_t LayeredWindow::Pixel(int x, int y) const {
  std::lock_guard lock(state_->mutex);
  cairo_surface_t* s = state_->content;
  if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(s) || y >= cairo_image_surface_get_height(s)) return 0;
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  // Cairo's ARGB32 is a native-endian 32-bit word with alpha in the top byte; the stride counts
  // bytes, hence the byte pointer for the row.
  const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
  const uint32_t a = p >> 24;
  if (a == 0) return 0;
  // Undoes the premultiplication with rounding: alpha 128 and stored colour 64 give (64 * 255 +
  // 64) / 128 = 128. The cap covers a stored colour larger than its alpha.
  auto straight = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (straight((p >> 16) & 0xFF) << 16) | (straight((p >> 8) & 0xFF) << 8) | straight(p & 0xFF);
}

int LayeredWindow::Updates() const {
  std::lock_guard lock(state_->mutex);
  return state_->updates;
}

}  // namespace solvan::ui
