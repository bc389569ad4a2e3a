// Tests that open windows; CTest runs them under their own virtual X server,
// and they skip when no display can be opened.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/runtime/forms/message_box.h"
#include "host/runtime/ipc/outside_quit.h"
#include "host/runtime/forms/splash_form.h"
#include "platform/loop/message_loop.h"

namespace fs = std::filesystem;

namespace {

class Display : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EnsureGtk()) GTEST_SKIP() << "no display";
    dir_ = fs::temp_directory_path() / ("solvan-splash-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }
  // A plain picture of the given size.
  void Picture(const std::string& name, int w, int h) const {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.2, 0.6, 0.2);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, Path(name).c_str());
    cairo_surface_destroy(s);
  }
  fs::path dir_;
};

bool Near(const guchar* p, const TRgb& c) {
  auto close = [](int v, double want) { return std::abs(v - static_cast<int>(std::lround(want * 255))) <= 12; };
  return close(p[0], c.R) && close(p[1], c.G) && close(p[2], c.B);
}

}  // namespace

TEST_F(Display, SplashAtHalfShowsTheBarHalfFilled) {
  TSplashForm splash;
  splash.SetVersion("", "1.0 Solvan Media Centre");
  splash.Show();
  splash.SetProgress(50, "Loading plug-ins");
  const TSplashLayout& l = splash.Layout();
  EXPECT_EQ(splash.BarWidth(), l.FullWidth / 2);

  // What the display server shows, read back from the window.
  GdkWindow* window = gtk_widget_get_window(splash.Window());
  ASSERT_NE(window, nullptr);
  gdk_display_sync(gdk_window_get_display(window));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, l.ClientWidth, l.ClientHeight);
  ASSERT_NE(shot, nullptr);
  gdk_pixbuf_save(shot, "splash_50.png", "png", nullptr, nullptr);
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* row = gdk_pixbuf_get_pixels(shot) + (l.BarY + l.TrackHeight / 2) * stride;
  int bar = 0, track = 0;
  for (int x = l.TrackX; x < l.TrackX + l.TrackWidth; ++x) {
    const guchar* p = row + x * channels;
    if (Near(p, splash.BarColor()))
      ++bar;
    else if (Near(p, splash.TrackColor()))
      ++track;
  }
  g_object_unref(shot);
  EXPECT_NEAR(bar, l.FullWidth / 2, 3);
  EXPECT_NEAR(track, l.TrackWidth - l.FullWidth / 2, 3);
}

TEST_F(Display, SplashDressesItselfFromTheBrandFile) {
  Picture("splash.png", 302, 120);
  Write("brand.ini",
        "[main]\nsplash.image=splash.png\nsplash.background.color=$00102030\n"
        "splash.progress.color=$000000FF\nsplash.text.color=255\n");
  TIniFile brand(Path("brand.ini"));
  TSplashForm splash;
  EXPECT_EQ(splash.TextColor(), (TRgb{139 / 255.0, 0, 0})) << "design colour without a brand";
  splash.ApplyBrand(nullptr);
  splash.ApplyBrand(&brand);
  EXPECT_EQ(splash.PictureWidth(), 302);
  EXPECT_EQ(splash.BackgroundColor(), (TRgb{0x30 / 255.0, 0x20 / 255.0, 0x10 / 255.0}));
  EXPECT_EQ(splash.TrackColor(), (TRgb{139 / 255.0, 0, 0})) << "the key's default";
  EXPECT_EQ(splash.BarColor(), (TRgb{1, 0, 0}));
  EXPECT_EQ(splash.TextColor(), (TRgb{1, 0, 0}));
  splash.Show();
  splash.SetProgress(50, "half");
  EXPECT_EQ(splash.BarWidth(), 151);
  splash.SetProgress(0, "text only");
  EXPECT_EQ(splash.BarWidth(), 151);
  EXPECT_EQ(splash.StatusText(), "text only");
  splash.SetProgress(100, "Ready");
  EXPECT_EQ(splash.BarWidth(), 302);

  splash.SetVersion("1.2", "");
  EXPECT_TRUE(splash.VersionVisible());
  EXPECT_FALSE(splash.ProductVisible());
  splash.SetVersion("", "1.2 Solvan");
  EXPECT_FALSE(splash.VersionVisible());
  EXPECT_TRUE(splash.ProductVisible());
  EXPECT_EQ(splash.ProductText(), "1.2 Solvan");

  // A picture that cannot be had, or a colour that is no integer, fails the splash.
  Write("notes.txt", "not a picture");
  for (const char* bad : {"[main]\n", "[main]\nsplash.image=\n", "[main]\nsplash.image=gone.png\n",
                          "[main]\nsplash.image=notes.txt\n",
                          "[main]\nsplash.image=splash.png\nsplash.progress.color=orange\n"}) {
    Write("bad.ini", bad);
    TIniFile reader(Path("bad.ini"));
    TSplashForm other;
    EXPECT_THROW(other.ApplyBrand(&reader), std::exception) << bad;
  }
  EXPECT_EQ(ShowStartupSplash(true, &brand, "1.2 Solvan"), nullptr);
}

TEST_F(Display, TimedBoxClosesWithOkOrAfterItsSeconds) {
  MessageLoop& loop = MessageLoop::Instance();
  {
    TTimedMessageForm form(nullptr, "Caption", "Some text", 5);
    std::string title, time_before, time_after;
    loop.Post([&] {
      title = gtk_window_get_title(GTK_WINDOW(form.Window()));
      time_before = form.TimeText();
      form.TimerTimer();
      time_after = form.TimeText();
      gtk_window_activate_default(GTK_WINDOW(form.Window()));  // Enter: the default button
    });
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_EQ(title, "Caption");
    EXPECT_EQ(time_before, "5");
    EXPECT_EQ(time_after, "4");
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ShowTimedMessage(nullptr, "Caption", "Waits", 1), mrCancel);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(Display, RefusedUserInterfaceStartShowsTheUpdateBox) {
  ::setenv("SOLVAN_RUNTIME_DIR", dir_.c_str(), 1);
  std::ofstream(dir_ / std::string(kCanStartMarker));
  std::string title, text;
  MessageLoop::Instance().Post([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (gtk_widget_get_visible(GTK_WIDGET(w->data)) && gtk_window_get_title(GTK_WINDOW(w->data)))
        title = gtk_window_get_title(GTK_WINDOW(w->data));
    g_list_free(windows);
  });
  EXPECT_TRUE(StartIsBlocked(false, 1));
  EXPECT_EQ(title, kUpdateCaption);
  ::unsetenv("SOLVAN_RUNTIME_DIR");
}
