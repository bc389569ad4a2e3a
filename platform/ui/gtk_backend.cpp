// The GTK 3 back end: one window with one drawing area per form, showing
// the form's buffer; GDK events become the form's input.
//
// On X11 the buffer goes to the window with plain image requests of a few
// rows each, straight from the form's pixels: GTK's own draw would paint into
// a server pixmap made for the frame and upload the pixels through a new
// shared-memory pool, and the first touch of such fresh memory (on both sides
// of the connection) is most of the cost of a full-screen frame. The window
// is therefore not double-buffered; every paint of it is one opaque copy.
#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <map>
#include <thread>

#include "platform/ui/application.h"
#include "platform/ui/backend.h"
#include "platform/ui/form.h"
#include "platform/ui/window_options.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <gdk/gdkx.h>

namespace solvan::ui {
namespace {

unsigned ShiftOf(guint state) {
  unsigned shift = kShiftNone;
  if (state & GDK_SHIFT_MASK) shift |= kShiftKey;
  if (state & GDK_CONTROL_MASK) shift |= kCtrlKey;
  if (state & GDK_MOD1_MASK) shift |= kAltKey;
  return shift;
}

MouseButton ButtonOf(guint button) {
  switch (button) {
    case 2:
      return MouseButton::Middle;
    case 3:
      return MouseButton::Right;
    default:
      return MouseButton::Left;
  }
}

KeyEvent KeyOf(const GdkEventKey& event) {
  KeyEvent e = MakeKeyEvent(event.keyval, ShiftOf(event.state));
  if (e.key == 0 && event.hardware_keycode != 0) {
    // A layout symbol without a code of its own: take the key's unshifted value.
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    guint base = 0;
    if (keymap != nullptr && gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode, GdkModifierType(0), 0,
                                                                 &base, nullptr, nullptr, nullptr))
      e.key = VirtualKeyFromKeysym(base);
  }
  return e;
}

// Windows shown but not drawn yet, and the work waiting for them.
struct FirstFrames {
  int awaiting = 0;
  unsigned next_id = 1;
  std::map<unsigned, std::function<void()>> waiting;
  unsigned idle = 0;
};

FirstFrames& Frames() {
  static FirstFrames frames;
  return frames;
}

gboolean RunFirstFrameWork(gpointer forced) {
  FirstFrames& f = Frames();
  if (forced == nullptr) f.idle = 0;
  if (f.awaiting > 0 && forced == nullptr) return G_SOURCE_REMOVE;  // the next first frame schedules again
  // Work may add or cancel work.
  while (!f.waiting.empty()) {
    auto first = f.waiting.begin();
    std::function<void()> run = std::move(first->second);
    f.waiting.erase(first);
    run();
  }
  return G_SOURCE_REMOVE;
}

void ScheduleFirstFrameWork() {
  FirstFrames& f = Frames();
  if (f.waiting.empty() || f.awaiting > 0 || f.idle != 0) return;
  f.idle = g_idle_add_full(G_PRIORITY_LOW, RunFirstFrameWork, nullptr, nullptr);
}

class GtkPeer : public FormPeer {
 public:
  explicit GtkPeer(Form& form) : form_(form) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    area_ = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(window_), area_);
    gtk_widget_set_can_focus(window_, TRUE);
    // The drawing area covers the window and paints it opaquely.
    gtk_widget_set_app_paintable(window_, TRUE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_set_double_buffered(window_, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_SCROLL_MASK);
    switch (form.Kind()) {
      case FormKind::Main:
        break;
      case FormKind::Popup:
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
        break;
      case FormKind::Tool:
        gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
        break;
      case FormKind::Dialog:
        gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
        gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
        gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
        gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
        break;
    }
    SetBounds(form.Bounds());
    SetCaption(form.Caption());
    g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(area_, "size-allocate", G_CALLBACK(OnAllocate), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect(window_, "key-release-event", G_CALLBACK(OnKeyRelease), this);
    g_signal_connect(window_, "realize", G_CALLBACK(OnRealize), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(OnButtonRelease), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(area_, "scroll-event", G_CALLBACK(OnScroll), this);
  }

  ~GtkPeer() override {
    FirstFrameDone();
    for (auto& [handle, child] : children_) gdk_window_destroy(child);
    FreeGc();
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(area_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }

  void SetVisible(bool visible) override {
    if (visible && !drawn_ && !awaiting_first_frame_) {
      awaiting_first_frame_ = true;
      ++Frames().awaiting;
    }
    if (visible)
      gtk_widget_show_all(window_);
    else
      gtk_widget_hide(window_);
    if (!visible) FirstFrameDone();
  }
  void SetBounds(const Rect& b) override {
    gtk_window_move(GTK_WINDOW(window_), b.x, b.y);
    gtk_window_set_default_size(GTK_WINDOW(window_), std::max(b.width, 1), std::max(b.height, 1));
    gtk_window_resize(GTK_WINDOW(window_), std::max(b.width, 1), std::max(b.height, 1));
  }
  void SetCaption(const std::string& caption) override { gtk_window_set_title(GTK_WINDOW(window_), caption.c_str()); }
  void SetFullScreen(bool full_screen) override {
    if (full_screen)
      gtk_window_fullscreen(GTK_WINDOW(window_));
    else
      gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  void SetDecorated(bool decorated) override { gtk_window_set_decorated(GTK_WINDOW(window_), decorated); }
  void SetKeepAbove(bool above) override { gtk_window_set_keep_above(GTK_WINDOW(window_), above); }
  void SetOpacity(double opacity) override { gtk_widget_set_opacity(window_, opacity); }
  void SetSkipTaskBar(bool skip) override { gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), skip); }
  bool ShowAlpha() override {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    GdkVisual* rgba = screen != nullptr ? gdk_screen_get_rgba_visual(screen) : nullptr;
    // Without a compositor the server would show the clear pixels black.
    if (rgba == nullptr || !gdk_screen_is_composited(screen)) return false;
    if (gtk_widget_get_visual(window_) == rgba) return true;
    // A window gets its visual when it is made: a shown one is made again,
    // which the windows of other programs inside it would not survive.
    if (!children_.empty()) return false;
    const bool shown = gtk_widget_get_visible(window_);
    if (gtk_widget_get_realized(window_)) {
      if (shown) gtk_widget_hide(window_);
      FreeGc();  // made for the old visual's depth
      gtk_widget_unrealize(window_);
    }
    gtk_widget_set_visual(window_, rgba);
    if (shown) gtk_widget_show_all(window_);
    return true;
  }
  void Minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void Restore() override { gtk_window_deiconify(GTK_WINDOW(window_)); }
  void BringToFront() override { gtk_window_present(GTK_WINDOW(window_)); }
  bool IsActive() override { return gtk_window_is_active(GTK_WINDOW(window_)) != 0; }
  void SetPointerHidden(bool hidden) override {
    GdkWindow* w = gtk_widget_get_window(window_);
    if (w == nullptr) return;  // applied when realised
    GdkCursor* cursor = hidden ? gdk_cursor_new_for_display(gdk_window_get_display(w), GDK_BLANK_CURSOR) : nullptr;
    gdk_window_set_cursor(w, cursor);
    if (cursor != nullptr) g_object_unref(cursor);
  }
  uint32_t CreateChildWindow(const Rect& r) override {
    gtk_widget_realize(area_);
    GdkWindow* parent = gtk_widget_get_window(area_);
    if (parent == nullptr || !GDK_IS_X11_WINDOW(parent)) return 0;
    GdkWindowAttr attr{};
    attr.window_type = GDK_WINDOW_CHILD;
    attr.wclass = GDK_INPUT_OUTPUT;
    attr.x = r.x;
    attr.y = r.y;
    attr.width = std::max(r.width, 1);
    attr.height = std::max(r.height, 1);
    GdkWindow* child = gdk_window_new(parent, &attr, GDK_WA_X | GDK_WA_Y);
    if (child == nullptr) return 0;
    // A handle other programs draw into must be a window of the X server.
    if (!gdk_window_ensure_native(child)) {
      gdk_window_destroy(child);
      return 0;
    }
    gdk_window_show(child);
    // Another connection (a video sink) may use the handle before this one
    // next returns to its loop: the window must be on the server by then.
    gdk_display_flush(gdk_window_get_display(child));
    const auto handle = static_cast<uint32_t>(gdk_x11_window_get_xid(child));
    children_[handle] = child;
    return handle;
  }
  void PlaceChildWindow(uint32_t handle, const Rect& r) override {
    auto it = children_.find(handle);
    if (it != children_.end()) gdk_window_move_resize(it->second, r.x, r.y, std::max(r.width, 1), std::max(r.height, 1));
  }
  void DestroyChildWindow(uint32_t handle) override {
    auto it = children_.find(handle);
    if (it == children_.end()) return;
    gdk_window_destroy(it->second);
    children_.erase(it);
  }
  bool ClientOrigin(Point& origin) override {
    GdkWindow* w = gtk_widget_get_window(area_);
    if (w == nullptr || !gtk_widget_get_mapped(area_)) return false;
    gdk_window_get_origin(w, &origin.x, &origin.y);
    return true;
  }
  void Present(const Rect& a) override {
    if (drawing_) return;  // the draw handler copies the whole buffer
    if (!PutPixels(a)) gtk_widget_queue_draw_area(area_, a.x, a.y, a.width, a.height);
  }
  void PresentNow() override {
    GdkDisplay* display = gtk_widget_get_display(window_);
    // Only window-system events: the message loop may not run yet.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      gdk_display_sync(display);
      while (GdkEvent* event = gdk_display_get_event(display)) {
        gtk_main_do_event(event);
        gdk_event_free(event);
      }
      if (gtk_widget_get_mapped(area_) || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    GdkWindow* w = gtk_widget_get_window(area_);
    if (w == nullptr || !gtk_widget_get_mapped(area_)) return;
    if (PutPixels({0, 0, gdk_window_get_width(w), gdk_window_get_height(w)})) return;
    cairo_rectangle_int_t all{0, 0, gdk_window_get_width(w), gdk_window_get_height(w)};
    cairo_region_t* region = cairo_region_create_rectangle(&all);
    GdkDrawingContext* context = gdk_window_begin_draw_frame(w, region);
    cairo_t* cr = gdk_drawing_context_get_cairo_context(context);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, form_.Surface(), 0, 0);
    cairo_paint(cr);
    gdk_window_end_draw_frame(w, context);
    cairo_region_destroy(region);
    gdk_display_flush(display);
  }

 private:
  void ReportBounds() {
    GtkAllocation alloc;
    gtk_widget_get_allocation(area_, &alloc);
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    if (alloc.width > 1 && alloc.height > 1) form_.SendBounds({x, y, alloc.width, alloc.height});
  }

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* p = static_cast<GtkPeer*>(self);
    p->drawing_ = true;
    p->form_.PaintPending();  // what is marked shows at once
    p->drawing_ = false;
    // Without double buffering GTK asks for the whole window each time.
    if (!p->PutPixels({0, 0, gtk_widget_get_allocated_width(p->area_), gtk_widget_get_allocated_height(p->area_)})) {
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, p->form_.Surface(), 0, 0);
      cairo_paint(cr);
    }
    p->drawn_ = true;
    p->FirstFrameDone();
    return TRUE;
  }
  static void OnAllocate(GtkWidget*, GdkRectangle*, gpointer self) { static_cast<GtkPeer*>(self)->ReportBounds(); }
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    static_cast<GtkPeer*>(self)->ReportBounds();
    return FALSE;
  }
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkPeer*>(self)->form_.SendClose();
    return TRUE;  // the window stays; closing only hides
  }
  static void OnRealize(GtkWidget*, gpointer self) { static_cast<GtkPeer*>(self)->SetPointerHidden(PointerHidden()); }
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    Form& form = static_cast<GtkPeer*>(self)->form_;
    const KeyEvent key = KeyOf(*event);
    if (!form.SendKeyDown(key)) return TRUE;
    const gunichar c = gdk_keyval_to_unicode(event->keyval);
    if (c != 0 && (key.shift & (kCtrlKey | kAltKey)) == 0) {
      char text[8] = {};
      g_unichar_to_utf8(c, text);
      KeyEvent press = key;
      press.text = text;
      form.SendKeyPress(press);
    }
    return TRUE;
  }
  static gboolean OnKeyRelease(GtkWidget*, GdkEventKey* event, gpointer self) {
    static_cast<GtkPeer*>(self)->form_.SendKeyUp(KeyOf(*event));
    return TRUE;
  }
  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    if (event->type != GDK_BUTTON_PRESS) return TRUE;  // double and triple presses come as single ones too
    static_cast<GtkPeer*>(self)->form_.SendMouseDown({static_cast<int>(event->x), static_cast<int>(event->y)},
                                                     ButtonOf(event->button), ShiftOf(event->state));
    return TRUE;
  }
  static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
    static_cast<GtkPeer*>(self)->form_.SendMouseUp({static_cast<int>(event->x), static_cast<int>(event->y)},
                                                   ButtonOf(event->button), ShiftOf(event->state));
    return TRUE;
  }
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    static_cast<GtkPeer*>(self)->form_.SendMouseMove({static_cast<int>(event->x), static_cast<int>(event->y)},
                                                     ShiftOf(event->state));
    return TRUE;
  }
  static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
    int delta = 0;
    if (event->direction == GDK_SCROLL_UP) delta = 120;
    if (event->direction == GDK_SCROLL_DOWN) delta = -120;
    if (delta != 0)
      static_cast<GtkPeer*>(self)->form_.SendWheel({static_cast<int>(event->x), static_cast<int>(event->y)}, delta,
                                                   ShiftOf(event->state));
    return TRUE;
  }

  // The X window that shows the drawing area and the area's place in it;
  // false while that window is not on the screen.
  bool NativeTarget(GdkWindow*& native, int& dx, int& dy) {
    GdkWindow* w = gtk_widget_get_window(area_);
    dx = dy = 0;
    while (w != nullptr && !gdk_window_has_native(w)) {
      int x = 0, y = 0;
      gdk_window_get_position(w, &x, &y);
      dx += x;
      dy += y;
      w = gdk_window_get_parent(w);
    }
    if (w == nullptr || !GDK_IS_X11_WINDOW(w) || !gdk_window_is_viewable(w)) return false;
    native = w;
    return true;
  }

  void FreeGc() {
    if (gc_ != nullptr) XFreeGC(gc_display_, gc_);
    gc_ = nullptr;
  }

  // Copies the buffer inside area (form coordinates) onto the window; false
  // when the window cannot take the buffer's pixels as they are (not on the
  // screen yet, or a visual other than 24-bit true colour or its 32-bit
  // form with alpha, whose pixels are premultiplied ARGB as the buffer's).
  bool PutPixels(const Rect& area) {
    GdkWindow* native = nullptr;
    int dx = 0, dy = 0;
    if (!NativeTarget(native, dx, dy)) return false;
    GdkVisual* visual = gdk_window_get_visual(native);
    guint32 red = 0, green = 0, blue = 0;
    gdk_visual_get_red_pixel_details(visual, &red, nullptr, nullptr);
    gdk_visual_get_green_pixel_details(visual, &green, nullptr, nullptr);
    gdk_visual_get_blue_pixel_details(visual, &blue, nullptr, nullptr);
    const int depth = gdk_visual_get_depth(visual);
    if ((depth != 24 && depth != 32) || red != 0xFF0000 || green != 0xFF00 || blue != 0xFF) return false;
    Display* display = GDK_WINDOW_XDISPLAY(native);
    if (depth == 24 && !FourBytesPerPixel(display)) return false;

    cairo_surface_t* surface = form_.Surface();
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const Rect r = area.Intersect({0, 0, width, height});
    if (r.Empty()) return true;
    // ARGB32 in native byte order is the 32-bit form of a 24-bit true-colour pixel.
    XImage image{};
    image.width = width;
    image.height = height;
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(cairo_image_surface_get_data(surface));
    image.byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = depth;
    image.bytes_per_line = cairo_image_surface_get_stride(surface);
    image.bits_per_pixel = 32;
    image.red_mask = red;
    image.green_mask = green;
    image.blue_mask = blue;
    if (image.data == nullptr || XInitImage(&image) == 0) return false;
    const Window xid = GDK_WINDOW_XID(native);
    if (gc_ == nullptr) {
      gc_display_ = display;
      gc_ = XCreateGC(display, xid, 0, nullptr);
    }
    // Strips of ~64 KB: the server reads each request into its own buffer,
    // which then stays small and warm instead of growing to the whole frame.
    const int rows = std::max(1, kStripBytes / (r.width * 4));
    for (int y = r.y; y < r.Bottom(); y += rows)
      XPutImage(display, xid, gc_, &image, r.x, y, r.x + dx, y + dy, unsigned(r.width),
                unsigned(std::min(rows, r.Bottom() - y)));
    XFlush(display);
    return true;
  }

  // Whether the server stores 24-bit pixels in four bytes (it does on every
  // common server; the image requests need it).
  static bool FourBytesPerPixel(Display* display) {
    static Display* known = nullptr;
    static bool four = false;
    if (display != known) {
      known = display;
      four = false;
      int count = 0;
      if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
        for (int i = 0; i < count; ++i)
          if (formats[i].depth == 24) four = formats[i].bits_per_pixel == 32;
        XFree(formats);
      }
    }
    return four;
  }

  static constexpr int kStripBytes = 64 * 1024;

  void FirstFrameDone() {
    if (!awaiting_first_frame_) return;
    awaiting_first_frame_ = false;
    --Frames().awaiting;
    ScheduleFirstFrameWork();
  }

  Form& form_;
  GtkWidget* window_;
  GtkWidget* area_;
  bool drawn_ = false;
  bool drawing_ = false;  // inside the draw handler
  GC gc_ = nullptr;
  Display* gc_display_ = nullptr;
  bool awaiting_first_frame_ = false;
  std::map<uint32_t, GdkWindow*> children_;  // native child windows by handle
};

void OnScreenChanged(GdkScreen*, gpointer) { NotifyDisplayChanged(); }

}  // namespace

std::unique_ptr<FormPeer> MakeGtkPeer(Form& form) { return std::make_unique<GtkPeer>(form); }

unsigned RunAfterFirstFrames(std::function<void()> work) {
  FirstFrames& f = Frames();
  const unsigned id = f.next_id++;
  f.waiting.emplace(id, std::move(work));
  ScheduleFirstFrameWork();
  // A window that is never drawn (minimised, off the screen) holds nothing up for long.
  g_timeout_add_full(G_PRIORITY_LOW, 2000, RunFirstFrameWork, GINT_TO_POINTER(1), nullptr);
  return id;
}

void CancelAfterFirstFrames(unsigned id) { Frames().waiting.erase(id); }

bool OpenGtkDisplay() {
  static const bool ok = [] {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr) return false;
    g_signal_connect(screen, "size-changed", G_CALLBACK(OnScreenChanged), nullptr);
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(OnScreenChanged), nullptr);
    return true;
  }();
  return ok;
}

bool GtkSetIcon(const std::string& file, std::string* error) {
  GdkPixbuf* icon = LoadImagePixbuf(file, error);
  if (icon == nullptr) return false;
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  return true;
}

bool GtkFileIcon(const std::string& path, int size, FileIcon& out) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  GIcon* gicon = info != nullptr ? g_file_info_get_icon(info) : nullptr;
  // A mount point shows its drive's icon.
  GMount* mount = g_file_find_enclosing_mount(file, nullptr, nullptr);
  GIcon* mount_icon = nullptr;
  if (mount != nullptr) {
    GFile* root = g_mount_get_root(mount);
    if (g_file_equal(root, file)) mount_icon = g_mount_get_icon(mount);
    g_object_unref(root);
    g_object_unref(mount);
  }
  if (mount_icon != nullptr) gicon = mount_icon;
  GdkPixbuf* pixbuf = nullptr;
  if (gicon != nullptr) {
    GtkIconInfo* icon_info = gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_default(), gicon, size,
                                                            GTK_ICON_LOOKUP_FORCE_SIZE);
    if (icon_info != nullptr) {
      pixbuf = gtk_icon_info_load_icon(icon_info, nullptr);
      g_object_unref(icon_info);
    }
  }
  if (mount_icon != nullptr) g_object_unref(mount_icon);
  if (info != nullptr) g_object_unref(info);
  g_object_unref(file);
  if (pixbuf == nullptr) return false;
  const bool ok = gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
                  gdk_pixbuf_get_bits_per_sample(pixbuf) == 8;
  if (ok) {
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    out.stride = gdk_pixbuf_get_rowstride(pixbuf);
    out.has_alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guint8* bytes = gdk_pixbuf_read_pixels(pixbuf);
    const size_t row = size_t(out.width) * (out.has_alpha ? 4 : 3);
    // The last row of a pixbuf may be shorter than the stride.
    out.bytes.assign(bytes, bytes + size_t(out.stride) * (out.height - 1) + row);
  }
  g_object_unref(pixbuf);
  return ok;
}

void GtkErrorBox(const std::string& title, const std::string& text) {
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

bool GtkConfirmBox(const std::string& title, const std::string& text) {
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  const int answer = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return answer == GTK_RESPONSE_YES;
}

Size GtkScreenSize() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return {};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  return {r.width, r.height};
}

void GtkMovePointerBy(int dx, int dy) {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  if (screen != nullptr) gdk_device_warp(pointer, screen, x + dx, y + dy);
}

std::vector<Monitor> GtkMonitors() {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return monitors;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    monitors.push_back({{r.x, r.y, r.width, r.height}, gdk_monitor_is_primary(monitor) != FALSE});
  }
  return monitors;
}

}  // namespace solvan::ui
