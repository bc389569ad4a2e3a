// The display opened on a thread of its own while the caller goes on. Each
// test opens GTK once, so CTest runs each in a process of its own: the first
// under a virtual X server, the second without a display.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/start_theme.h"
#include "testing/missing_tool.h"

using solvan::loop::MessageLoop;

namespace ui = solvan::ui;

namespace {

struct Seen {
  bool on_thread = false, then = false, waiting = false, waiting_first = false;
  std::thread::id on_thread_id, then_id, waiting_id;
  ui::Size screen{};
};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "(unset)";
}

// A small picture, and a file that is none.
struct Icons {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("opening-" + std::to_string(::getpid()));
  std::string good = (folder / "icon.png").string(), bad = (folder / "icon.txt").string();
  Icons() {
    std::filesystem::create_directories(folder);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
    cairo_surface_write_to_png(s, good.c_str());
    cairo_surface_destroy(s);
    FILE* f = std::fopen(bad.c_str(), "w");
    std::fputs("not a picture", f);
    std::fclose(f);
  }
  ~Icons() { std::filesystem::remove_all(folder); }
};

// Whether a GL library is mapped into this process.
bool GlLoaded() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("/libGLX") != std::string::npos || line.find("/libGL.so") != std::string::npos) return true;
  return false;
}

void Begin(Seen& seen) {
  ui::BeginUseGtk(
      [&seen](ui::Size screen) {
        seen.on_thread = true;
        seen.on_thread_id = std::this_thread::get_id();
        seen.screen = screen;
      },
      [&seen] {
        seen.then = true;
        seen.then_id = std::this_thread::get_id();
      },
      [&seen] {
        seen.waiting = true;
        seen.waiting_first = !seen.then;
        seen.waiting_id = std::this_thread::get_id();
      });
}

}  // namespace

TEST(GtkOpening, TheDisplayOpensMeanwhileAndIsInUseFromItsFirstUse) {
  if (std::getenv("DISPLAY") == nullptr) SOLVAN_MISSING_TOOL("no display");
  ::setenv("GTK_THEME", "Adwaita", 1);  // the user's choice, which children must see
  ::unsetenv("NO_AT_BRIDGE");
  ::unsetenv("GDK_GL");
  Icons icons;
  Seen seen;
  Begin(seen);
  // The icon waits for the display.
  std::string error;
  EXPECT_FALSE(ui::SetApplicationIcon(icons.bad, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(ui::SetApplicationIcon(icons.good, &error)) << error;

  ASSERT_TRUE(ui::UsingGtk());
  EXPECT_TRUE(seen.on_thread);
  EXPECT_NE(seen.on_thread_id, std::this_thread::get_id());
  EXPECT_EQ(seen.screen, ui::ScreenSize());
  EXPECT_GT(seen.screen.width, 0);
  EXPECT_TRUE(seen.then);
  EXPECT_EQ(seen.then_id, std::this_thread::get_id());
  EXPECT_TRUE(seen.waiting);
  EXPECT_TRUE(seen.waiting_first) << "what the caller does while it waits comes first";
  EXPECT_EQ(seen.waiting_id, std::this_thread::get_id());
  EXPECT_EQ(Env("GTK_THEME"), "Adwaita");
  EXPECT_EQ(Env("NO_AT_BRIDGE"), "(unset)");
  EXPECT_EQ(Env("GDK_GL"), "(unset)");
  EXPECT_FALSE(GlLoaded());  // GDK's GL set-up was left out
  EXPECT_TRUE(ui::StartThemeInUse());
  GList* icon_list = gtk_window_get_default_icon_list();
  EXPECT_EQ(g_list_length(icon_list), 1u);
  g_list_free(icon_list);

  // GTK works from this thread: a window shows its first frame.
  ui::Form form(ui::FormKind::Popup);
  form.SetBounds({10, 10, 120, 80});
  form.Show();
  EXPECT_TRUE(MessageLoop::Instance().RunUntil([&] { return form.PaintCount() > 0 && !ui::StartThemeInUse(); },
                                               10000));
  EXPECT_TRUE(ui::UseGtk());
  ::unsetenv("GTK_THEME");
}

TEST(GtkOpening, WithoutADisplayTheHeadlessBackEndStays) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("NO_AT_BRIDGE");
  ::unsetenv("GTK_THEME");
  ::setenv("GDK_GL", "always", 1);  // the user's choice stays
  Icons icons;
  Seen seen;
  Begin(seen);
  std::string error;
  EXPECT_TRUE(ui::SetApplicationIcon(icons.good, &error)) << error;
  EXPECT_FALSE(ui::UsingGtk());
  EXPECT_FALSE(seen.on_thread);
  EXPECT_FALSE(seen.then);
  EXPECT_TRUE(seen.waiting);
  EXPECT_EQ(Env("GTK_THEME"), "(unset)");
  EXPECT_EQ(Env("NO_AT_BRIDGE"), "(unset)");
  EXPECT_EQ(Env("GDK_GL"), "always");
  EXPECT_EQ(ui::ScreenSize(), (ui::Size{1024, 768}));
  // Forms still paint, into memory.
  ui::Form form(ui::FormKind::Popup);
  form.SetBounds({0, 0, 50, 40});
  form.Show();
  EXPECT_TRUE(MessageLoop::Instance().RunUntil([&] { return form.PaintCount() > 0; }, 10000));
}
