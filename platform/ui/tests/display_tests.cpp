// The GTK back end under a virtual X server: a form's window shows exactly
// the pixels the headless back end renders for the same tree. CTest runs
// this under its own server; without a display the tests skip.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/layered_window.h"
#include "platform/ui/native_dialog.h"
#include "platform/ui/start_theme.h"
#include "platform/ui/tests/probe.h"
#include "platform/ui/tray_icon.h"
#include "testing/missing_tool.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <gtk/gtkx.h>
#include <X11/Xutil.h>

using solvan::loop::MessageLoop;

namespace ui = solvan::ui;
using ui::testing::Probe;

namespace {

// A gradient, so that the pixels depend on where each control lands.
class Shade : public ui::Control {
 public:
  using ui::Control::Control;

 protected:
  void Paint(cairo_t* cr, const ui::Rect&) override {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, Width(), Height());
    cairo_pattern_add_color_stop_rgb(p, 0, 0.9, 0.2, 0.1);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.1, 0.3, 0.8);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, Width() / 2.0, Height() / 2.0, Height() / 3.0, 0, 6.283);
    cairo_fill(cr);
  }
};

// The fixed tree: a form with a shaded panel holding two plain boxes.
void BuildTree(ui::Form& form) {
  form.SetBounds({40, 30, 240, 160});
  form.SetColor(0xFF203040);
  auto* panel = new Shade(&form);
  panel->SetBounds({10, 10, 200, 120});
  panel->SetParent(&form);
  auto* a = new Probe(&form, "a", nullptr, 0x00C040);
  a->SetBounds({20, 20, 60, 30});
  a->SetParent(panel);
  auto* b = new Probe(&form, "b", nullptr, 0xF0E010);
  b->SetBounds({150, 90, 80, 60});  // reaches past the panel: cut there
  b->SetParent(panel);
}

// Whether a new window is styled by a desktop theme (every one defines it).
bool DesktopColours() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkRGBA colour;
  const bool found = gtk_style_context_lookup_color(gtk_widget_get_style_context(window), "theme_bg_color", &colour);
  gtk_widget_destroy(window);
  return found;
}

}  // namespace

// First in the file: GTK is opened here.
TEST(GtkStart, TheDesktopThemeComesWithTheFirstFrameAndTheEnvironmentStaysAsItWas) {
  ::setenv("GTK_THEME", "Adwaita", 1);  // the user's choice, which children must see too
  ::unsetenv("NO_AT_BRIDGE");
  if (!ui::UseGtk()) SOLVAN_MISSING_TOOL("no display");
  if (!ui::StartThemeInUse()) GTEST_SKIP() << "GTK was opened by an earlier test";
  EXPECT_STREQ(g_getenv("GTK_THEME"), "Adwaita");
  EXPECT_EQ(g_getenv("NO_AT_BRIDGE"), nullptr);
  EXPECT_FALSE(DesktopColours());
  ui::Form form(ui::FormKind::Popup);
  form.SetBounds({10, 10, 120, 80});
  form.Show();
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return form.PaintCount() > 0 && !ui::StartThemeInUse(); },
                                               10000));
  EXPECT_TRUE(DesktopColours());
  ::unsetenv("GTK_THEME");
}

TEST(GtkBackEnd, AFormsWindowIsPixelEqualToTheHeadlessRender) {
  ui::Form headless(ui::FormKind::Popup);
  BuildTree(headless);
  headless.Show();
  headless.PaintPending();

  if (!ui::UseGtk()) SOLVAN_MISSING_TOOL("no display");
  ui::Form shown(ui::FormKind::Popup);
  BuildTree(shown);
  shown.Show();
  // Wait until the window is on screen at its size and has been drawn.
  GdkWindow* window = nullptr;
  ASSERT_TRUE(MessageLoop::Instance().RunUntil(
      [&] {
        for (GList* l = gtk_window_list_toplevels(); l != nullptr; l = g_list_delete_link(l, l))
          if (gtk_widget_get_mapped(GTK_WIDGET(l->data))) window = gtk_widget_get_window(GTK_WIDGET(l->data));
        return window != nullptr && shown.PaintCount() > 0 && gdk_window_get_width(window) == 240;
      },
      5000));
  MessageLoop::Instance().RunUntil([] { return false; }, 200);  // let the draw reach the server
  gdk_display_sync(gdk_window_get_display(window));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, 240, 160);
  ASSERT_NE(shot, nullptr);

  cairo_surface_t* s = headless.Surface();
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const int shot_stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  int different = 0;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 240; ++x) {
      const uint32_t want = *reinterpret_cast<const uint32_t*>(data + y * stride + 4 * x);
      const guchar* got = pixels + y * shot_stride + x * channels;
      if (got[0] != ((want >> 16) & 0xFF) || got[1] != ((want >> 8) & 0xFF) || got[2] != (want & 0xFF)) ++different;
    }
  g_object_unref(shot);
  EXPECT_EQ(different, 0);
}

namespace {

// One colour, changeable between paints.
class Swatch : public ui::Control {
 public:
  using ui::Control::Control;
  uint32_t rgb = 0x000000;

 protected:
  void Paint(cairo_t* cr, const ui::Rect&) override {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
    cairo_paint(cr);
  }
};

// The pixels of the form's window that differ from its buffer, outside skip.
int PixelsUnlikeTheBuffer(ui::Form& form, GdkWindow* window, const ui::Rect& skip) {
  gdk_display_sync(gdk_window_get_display(window));
  const int w = form.Width(), h = form.Height();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, w, h);
  if (shot == nullptr) return -1;
  cairo_surface_t* s = form.Surface();
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const int shot_stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  int different = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (skip.Contains({x, y})) continue;
      const uint32_t want = *reinterpret_cast<const uint32_t*>(data + y * stride + 4 * x);
      const guchar* got = gdk_pixbuf_get_pixels(shot) + y * shot_stride + x * channels;
      if (got[0] != ((want >> 16) & 0xFF) || got[1] != ((want >> 8) & 0xFF) || got[2] != (want & 0xFF)) ++different;
    }
  g_object_unref(shot);
  return different;
}

}  // namespace

// Later paints reach the window as they are made, in bands of rows, also
// when a native child window (video) makes the drawing area a window of the
// X server of its own.
TEST(GtkBackEnd, APartialPaintReachesTheWindow) {
  if (!ui::UseGtk()) SOLVAN_MISSING_TOOL("no display");
  struct Case {
    const char* name;
    bool native_child;
  };
  for (const Case& c : {Case{"plain", false}, Case{"with a native child", true}}) {
    SCOPED_TRACE(c.name);
    ui::Form form(ui::FormKind::Popup);
    form.SetBounds({20, 20, 600, 400});
    form.SetColor(0xFF203040);
    auto* band = new Swatch(&form);
    band->SetBounds({30, 0, 500, 400});  // many bands of rows, to the bottom edge
    band->rgb = 0xC04010;
    band->SetParent(&form);
    const ui::Rect child{420, 300, 60, 50};
    form.Show();
    GtkWidget* toplevel = nullptr;
    ASSERT_TRUE(MessageLoop::Instance().RunUntil(
        [&] {
          for (GList* l = gtk_window_list_toplevels(); l != nullptr; l = g_list_delete_link(l, l))
            if (gtk_widget_get_mapped(GTK_WIDGET(l->data))) toplevel = GTK_WIDGET(l->data);
          return toplevel != nullptr && form.PaintCount() > 0 &&
                 gdk_window_get_width(gtk_widget_get_window(toplevel)) == 600;
        },
        5000));
    // Video starts in a window shown already.
    if (c.native_child) {
      ASSERT_NE(form.CreateNativeChild(child), 0u);
    }
    MessageLoop::Instance().RunUntil([] { return false; }, 200);  // the first frame and its expose
    GdkWindow* window = gtk_widget_get_window(toplevel);
    const ui::Rect skip = c.native_child ? child : ui::Rect{};
    EXPECT_EQ(PixelsUnlikeTheBuffer(form, window, skip), 0);

    const int paints = form.PaintCount();
    band->rgb = 0x10E060;
    band->Invalidate();
    ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return form.PaintCount() > paints; }, 5000));
    // Shown on the next frame at the latest.
    MessageLoop::Instance().RunUntil([&] { return PixelsUnlikeTheBuffer(form, window, skip) == 0; }, 5000);
    EXPECT_EQ(PixelsUnlikeTheBuffer(form, window, skip), 0);
    const uint32_t changed = *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(form.Surface()) +
                                                                399 * cairo_image_surface_get_stride(form.Surface()) +
                                                                4 * 529);
    EXPECT_EQ(changed, 0xFF10E060u) << "the band's last pixel";
  }
}

TEST(GtkBackEnd, KeysAndTheCloseButtonReachTheForm) {
  if (!ui::UseGtk()) SOLVAN_MISSING_TOOL("no display");
  std::vector<std::string> log;
  ui::Form form(ui::FormKind::Main);
  form.SetBounds({0, 0, 200, 100});
  auto* box = new Probe(&form, "box", &log);
  box->SetBounds({0, 0, 200, 100});
  box->SetParent(&form);
  box->SetTabStop(true);
  form.Show();
  box->SetFocus();
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return form.PaintCount() > 0; }, 5000));
  GtkWidget* toplevel = nullptr;
  for (GList* l = gtk_window_list_toplevels(); l != nullptr; l = g_list_delete_link(l, l))
    if (gtk_widget_get_mapped(GTK_WIDGET(l->data))) toplevel = GTK_WIDGET(l->data);
  ASSERT_NE(toplevel, nullptr);
  log.clear();

  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
  key->key.keyval = GDK_KEY_AudioPlay;
  gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(key);
  gdk_event_free(key);
  EXPECT_EQ(log, (std::vector<std::string>{"box keydown 179", "box command 14"}));

  GdkEvent* del = gdk_event_new(GDK_DELETE);
  del->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
  gtk_main_do_event(del);
  gdk_event_free(del);
  EXPECT_FALSE(form.Visible());
  EXPECT_TRUE(GTK_IS_WINDOW(toplevel));  // hidden, not destroyed
}

TEST(GtkBackEnd, ALayeredWindowShowsWhatAnotherThreadDrew) {
  if (!ui::UseGtk()) SOLVAN_MISSING_TOOL("no display");
  ui::LayeredWindow layered("VolumeOSD", {100, 120, 80, 20});
  layered.Show();
  // The left half opaque green, the right half transparent.
  std::thread painter([&] {
    layered.Update([](cairo_t* cr) {
      cairo_set_source_rgb(cr, 0, 1, 0);
      cairo_rectangle(cr, 0, 0, 40, 20);
      cairo_fill(cr);
    });
  });
  painter.join();
  GtkWidget* shown = nullptr;
  ASSERT_TRUE(MessageLoop::Instance().RunUntil(
      [&] {
        for (GList* l = gtk_window_list_toplevels(); l != nullptr; l = g_list_delete_link(l, l))
          if (gtk_widget_get_mapped(GTK_WIDGET(l->data)) &&
              std::string(gtk_window_get_title(GTK_WINDOW(l->data)) ? gtk_window_get_title(GTK_WINDOW(l->data)) : "") ==
                  "VolumeOSD")
            shown = GTK_WIDGET(l->data);
        return shown != nullptr;
      },
      5000));
  MessageLoop::Instance().RunUntil([] { return false; }, 300);
  GdkWindow* root = gdk_get_default_root_window();
  gdk_display_sync(gdk_window_get_display(root));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 100, 120, 80, 20);
  ASSERT_NE(shot, nullptr);
  auto pixel = [&](int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  };
  EXPECT_EQ(pixel(10, 10), 0x00FF00u);
  // Without compositing the transparent part is black; with it, what lies below.
  if (!layered.Transparent()) {
    EXPECT_EQ(pixel(60, 10), 0x000000u);
  }
  g_object_unref(shot);
  EXPECT_FALSE(gtk_window_has_toplevel_focus(GTK_WINDOW(shown))) << "never activated";
  EXPECT_EQ(layered.Pixel(10, 10), 0xFF00FF00u);
  EXPECT_EQ(layered.Pixel(60, 10), 0u);
  layered.Hide();
  EXPECT_FALSE(gtk_widget_get_mapped(shown));
}

namespace {

// Holds the compositing manager's selection of the default screen from a
// connection of its own, as a compositor does: the toolkit then takes the
// screen for composited. Let go when it goes.
class CompositorSelection {
 public:
  CompositorSelection() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    const Atom selection = XInternAtom(display_, name.c_str(), False);
    const Window owner = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, selection, owner, CurrentTime);
    XSync(display_, False);
  }
  ~CompositorSelection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  CompositorSelection(const CompositorSelection&) = delete;
  CompositorSelection& operator=(const CompositorSelection&) = delete;
  bool Held() const { return display_ != nullptr; }

 private:
  Display* display_;
};

bool Composited() { return gdk_screen_is_composited(gdk_screen_get_default()) != FALSE; }

// A shown popup form with a black ground and a light box at {20, 20, 40, 20},
// keyed on black; its mapped toplevel once drawn.
GtkWidget* ShowKeyedForm(ui::Form& form, const std::string& caption) {
  form.SetCaption(caption);
  form.SetBounds({60, 60, 120, 80});
  form.SetColor(0xFF000000);
  auto* text = new Probe(&form, "text", nullptr, 0xF0F0F0);
  text->SetBounds({20, 20, 40, 20});
  text->SetParent(&form);
  EXPECT_TRUE(ui::SetLayeredColorKey(0x000000, form.WindowHandle()));
  form.Show();
  GtkWidget* shown = nullptr;
  MessageLoop::Instance().RunUntil(
      [&] {
        for (GList* l = gtk_window_list_toplevels(); l != nullptr; l = g_list_delete_link(l, l))
          if (gtk_widget_get_mapped(GTK_WIDGET(l->data)) && gtk_window_get_title(GTK_WINDOW(l->data)) != nullptr &&
              caption == gtk_window_get_title(GTK_WINDOW(l->data)))
            shown = GTK_WIDGET(l->data);
        return shown != nullptr && form.PaintCount() > 0;
      },
      30000);
  return shown;
}

// What a call writes on the standard error, through a pipe.
template <class Call>
std::string StandardError(Call call) {
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  std::fflush(stderr);
  const int saved = ::dup(2);
  ::dup2(ends[1], 2);
  call();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(ends[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(ends[0]);
  return text;
}

}  // namespace

// Without a compositor the keyed pixels show as they are, and that is said
// once; where the window system composites, the window gets an alpha
// channel and the keyed pixels are clear in it while the rest stays opaque.
TEST(GtkBackEnd, AColourKeyClearsItsPixelsOnlyWhereTheWindowSystemComposites) {
  if (!ui::UseGtk()) SOLVAN_MISSING_TOOL("no display");
  ASSERT_FALSE(Composited()) << "the virtual server has no compositor";
  {
    ui::Form first(ui::FormKind::Popup), second(ui::FormKind::Popup);
    GtkWidget* shown = nullptr;
    const std::string said = StandardError([&] {
      shown = ShowKeyedForm(first, "keyed-opaque");
      ASSERT_TRUE(ui::SetLayeredColorKey(0x000000, second.WindowHandle()));
    });
    ASSERT_NE(shown, nullptr);
    const size_t at = said.find("does not composite");
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find("does not composite", at + 1), std::string::npos) << "said once: " << said;
    EXPECT_FALSE(first.ColorKeyApplied());
    MessageLoop::Instance().RunUntil([&] { return PixelsUnlikeTheBuffer(first, gtk_widget_get_window(shown), {}) == 0; },
                                     30000);
    EXPECT_EQ(PixelsUnlikeTheBuffer(first, gtk_widget_get_window(shown), {}), 0) << "painted as it is";
    const uint32_t ground = *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(first.Surface()));
    EXPECT_EQ(ground, 0xFF000000u);
  }

  auto compositor = std::make_unique<CompositorSelection>();
  ASSERT_TRUE(compositor->Held());
  // The later tests see the screen as it was.
  std::shared_ptr<void> let_go(nullptr, [&](void*) {
    compositor.reset();
    MessageLoop::Instance().RunUntil([] { return !Composited(); }, 30000);
  });
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([] { return Composited(); }, 30000));
  if (gdk_screen_get_rgba_visual(gdk_screen_get_default()) == nullptr) GTEST_SKIP() << "no RGBA visual";
  ui::Form form(ui::FormKind::Popup);
  GtkWidget* shown = ShowKeyedForm(form, "keyed-clear");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(form.ColorKeyApplied());
  GdkWindow* window = gtk_widget_get_window(shown);
  EXPECT_EQ(gdk_visual_get_depth(gdk_window_get_visual(window)), 32);
  Display* x = GDK_WINDOW_XDISPLAY(window);
  // The window's own pixels, alpha included: clear on the ground, opaque on the box.
  auto pixel = [&](int px, int py) -> unsigned long {
    XSync(x, False);
    XImage* image = XGetImage(x, GDK_WINDOW_XID(window), px, py, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 1;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return p;
  };
  MessageLoop::Instance().RunUntil([&] { return pixel(30, 30) == 0xFFF0F0F0ul && pixel(5, 5) == 0; }, 30000);
  EXPECT_EQ(pixel(5, 5), 0ul) << "the ground lets what lies below through";
  EXPECT_EQ(pixel(30, 30), 0xFFF0F0F0ul) << "the box stays";
  form.Close();
}

namespace {

// The status icon's window in the notification area is a plug.
int PlugCount() {
  int plugs = 0;
  for (GList* l = gtk_window_list_toplevels(); l != nullptr; l = g_list_delete_link(l, l))
    if (GTK_IS_PLUG(l->data)) ++plugs;
  return plugs;
}

}  // namespace

TEST(GtkBackEnd, TheTrayIconWaitsForTheFirstFrameOfTheShownWindow) {
  if (!ui::UseGtk()) SOLVAN_MISSING_TOOL("no display");
  {
    // Gone before it was made: its pending work goes with it.
    ui::TrayIcon early;
    early.SetVisible(true);
  }
  MessageLoop::Instance().RunUntil([] { return false; }, 100);
  ASSERT_EQ(PlugCount(), 0);

  ui::Form form(ui::FormKind::Main);
  form.SetBounds({0, 0, 200, 100});
  // The icon's menu is made without a complaint from GTK.
  int complaints = 0;
  const GLogLevelFlags levels = GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
  const auto count = +[](const gchar*, GLogLevelFlags, const gchar*, gpointer n) { ++*static_cast<int*>(n); };
  const guint gtk_handler = g_log_set_handler("Gtk", levels, count, &complaints);
  const guint gobject_handler = g_log_set_handler("GLib-GObject", levels, count, &complaints);
  ui::TrayIcon tray;
  tray.SetMenu({{"Exit", [] {}}});
  tray.SetTooltip("tip");
  tray.SetVisible(true);
  form.Show();
  int draws = 0;
  for (GList* l = gtk_window_list_toplevels(); l != nullptr; l = g_list_delete_link(l, l))
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)))
      g_signal_connect(l->data, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer n) -> gboolean {
                         ++*static_cast<int*>(n);
                         return FALSE;
                       }),
                       &draws);
  EXPECT_EQ(PlugCount(), 0);
  int draws_when_made = -1;
  ASSERT_TRUE(MessageLoop::Instance().RunUntil(
      [&] {
        if (PlugCount() > 0 && draws_when_made < 0) draws_when_made = draws;
        return draws_when_made >= 0;
      },
      5000));
  EXPECT_GT(draws_when_made, 0);
  EXPECT_FALSE(tray.InNotificationArea());  // no notification area under the test's X server
  tray.SetCaption(0, "Quit");  // a second menu replaces the first
  g_log_remove_handler("Gtk", gtk_handler);
  g_log_remove_handler("GLib-GObject", gobject_handler);
  EXPECT_EQ(complaints, 0);
}

// Where a native dialog's controls land against its panels' edges, and the
// window's state as the controls' getters read it from the widgets.
TEST(NativeDialog, PlacementsKeepToThePanelEdges) {
  if (!ui::UseGtk()) SOLVAN_MISSING_TOOL("no display");
  ui::NativeWindow window;
  window.SetCaption("Placements");
  window.SetClientSize({300, 200});
  ui::NativePanel top(window, ui::PanelAlign::Top, 50);
  ui::NativePanel bottom(window, ui::PanelAlign::Bottom, 40);
  ui::NativePanel middle(window, ui::PanelAlign::Client);
  ui::NativeLabel label(top, {.left = 8, .top = 8}, "Label");
  ui::NativeProgressBar bar(top, {.left = 8, .top = 28, .height = 16, .right = 8});
  ui::NativeMemo memo(middle, {.left = 6, .top = 6, .right = 6, .bottom = 6});
  ui::NativeButton button(bottom, {.top = 5, .width = 75, .height = 25, .right = 8}, "OK");
  int clicks = 0;
  button.OnClick = [&] { ++clicks; };
  window.Show();
  GtkWidget* toplevel = window.Widget();
  auto place = [&](const ui::NativeControl& c) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(c.Widget(), toplevel, 0, 0, &x, &y);
    return ui::Rect{x, y, gtk_widget_get_allocated_width(c.Widget()), gtk_widget_get_allocated_height(c.Widget())};
  };
  ASSERT_TRUE(MessageLoop::Instance().RunUntil(
      [&] { return gtk_widget_get_allocated_width(toplevel) == 300 && place(memo).height > 1; }, 5000));
  const ui::Rect l = place(label), b = place(bar), m = place(memo), k = place(button);
  EXPECT_EQ(l.x, 8);
  EXPECT_EQ(l.y, 8);
  EXPECT_EQ(b.x, 8);
  EXPECT_EQ(b.width, 300 - 16);
  EXPECT_EQ(b.height, 16);
  EXPECT_EQ(m.x, 6);
  EXPECT_EQ(m.y, 50 + 6);
  EXPECT_EQ(m.width, 300 - 12);
  EXPECT_EQ(m.height, 200 - 50 - 40 - 12);
  EXPECT_EQ(k.x + k.width, 300 - 8);
  EXPECT_EQ(k.y, 200 - 40 + 5);
  EXPECT_GE(k.width, 75);

  bar.SetRange(0, 4);
  bar.SetPosition(9);
  EXPECT_EQ(bar.Position(), 4) << "kept inside the range";
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar.Widget())), 1.0);
  memo.AddLine("one");
  memo.AddLine("two");
  EXPECT_EQ(memo.Text(), "one\ntwo");
  EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(memo.Widget())))));
  button.SetEnabled(false);
  button.Click();
  EXPECT_EQ(clicks, 0) << "a disabled button takes no click";
  button.SetEnabled(true);
  button.Click();
  EXPECT_EQ(clicks, 1);
  bool closed = false;
  window.OnClose = [&] { closed = true; };
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
  gtk_main_do_event(close);
  gdk_event_free(close);
  EXPECT_TRUE(closed) << "the close button closes the window";
  EXPECT_FALSE(window.Visible());
}

// The wizard dialog's controls: pages, radio groups with none checked, lists,
// edits, and controls hidden before the window shows.
TEST(NativeDialog, ControlsKeepTheirStateInTheirWidgets) {
  if (!ui::UseGtk()) SOLVAN_MISSING_TOOL("no display");
  ui::NativeWindow window;
  window.SetClientSize({400, 300});
  ui::NativePanel panel(window, ui::PanelAlign::Client);
  ui::NativeStack stack(panel, {.left = 0, .top = 0, .right = 0, .bottom = 0});
  ui::NativePanel first(stack), second(stack);
  ui::NativeRadioButton a(first, {.left = 4, .top = 4}, "a");
  ui::NativeRadioButton b(first, {.left = 4, .top = 30}, "b", &a);
  ui::NativeComboBox combo(first, {.left = 4, .top = 60, .width = 120});
  ui::NativeListBox checks(second, {.left = 4, .top = 4, .width = 200, .height = 100}, true);
  ui::NativeListBox plain(second, {.left = 4, .top = 110, .width = 200, .height = 100});
  ui::NativeEntry entry(second, {.left = 220, .top = 4, .width = 150});
  ui::NativeLabel hidden(second, {.left = 220, .top = 40}, "hidden");
  hidden.SetVisible(false);
  window.Show();

  EXPECT_EQ(stack.VisiblePage(), &first);
  EXPECT_FALSE(a.Checked());
  EXPECT_FALSE(b.Checked()) << "a group starts with none checked";
  b.SetChecked(true);
  a.SetChecked(true);
  EXPECT_FALSE(b.Checked());
  a.SetChecked(false);
  EXPECT_FALSE(a.Checked() || b.Checked());

  combo.Add("one");
  combo.Add("two");
  EXPECT_EQ(combo.ItemIndex(), -1);
  combo.SetItemIndex(1);
  EXPECT_EQ(combo.ItemIndex(), 1);
  combo.Clear();
  EXPECT_EQ(combo.ItemIndex(), -1);
  EXPECT_EQ(combo.Count(), 0);

  stack.ShowPage(second);
  EXPECT_FALSE(hidden.Visible()) << "showing the page keeps a hidden control hidden";
  checks.Add("x", true);
  checks.Add("y");
  checks.SetChecked(1, true);
  checks.SetChecked(0, false);
  EXPECT_FALSE(checks.Checked(0));
  EXPECT_TRUE(checks.Checked(1));
  plain.Add("/p");
  plain.Add("/q");
  plain.SetItemIndex(0);
  plain.Delete(plain.ItemIndex());
  EXPECT_EQ(plain.Items(), std::vector<std::string>{"/q"});

  int changes = 0, enters = 0;
  entry.OnChange = [&] { ++changes; };
  entry.OnEnter = [&] { ++enters; };
  entry.SetText("secret");
  entry.SetMasked(true);
  EXPECT_EQ(entry.Text(), "secret");
  EXPECT_TRUE(entry.Masked());
  EXPECT_EQ(changes, 1);
  g_signal_emit_by_name(entry.Widget(), "activate");
  EXPECT_EQ(enters, 1) << "Enter in the edit";
}
