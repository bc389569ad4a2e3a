#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "host/runtime/builtins/message_spy.h"
#include "host/runtime/builtins/tests/builtins_test_env.h"
#include "platform/loop/message_loop.h"

namespace {

TEST(MessageSpy, FileNames) {
  struct Case {
    const char* role;
    const char* program;
    const char* file;
  } cases[] = {
      {"", "/opt/solvan/OVTV", "/data/logs/OVTV.debug.log"},
      {"service", "/opt/solvan/OVTV", "/data/logs/OVTV.service.debug.log"},
      {"", "/opt/solvan/OVTV.bin", "/data/logs/OVTV.debug.log"},
      {"service", "OVTV.exe", "/data/logs/OVTV.service.debug.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageSpyFileName(c.role, "/data/", c.program), c.file) << c.program;
}

TEST(MessageSpy, LinesReachTheWindowAndTheFileAtOnce) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  TempFolder folder;
  const std::string file = folder.Path() + "logs/OVTV.debug.log";
  std::filesystem::create_directories(folder.Path() + "logs");
  std::ofstream(file) << "old run\n";
  TMessageSpyForm spy(file);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(spy.Window())), "Message Spy");
  gint w = 0, h = 0;
  gtk_window_get_default_size(GTK_WINDOW(spy.Window()), &w, &h);
  EXPECT_EQ(w, 817);
  EXPECT_EQ(h, 334);
  EXPECT_TRUE(gtk_widget_get_visible(spy.Window()));

  spy.Logger()->Log("first line");
  std::thread([&] { spy.Logger()->Log("from a worker \xff"); }).join();
  EXPECT_EQ(folder.Read("logs/OVTV.debug.log").find("old run"), std::string::npos) << "the old file is replaced";
  const std::string on_disk = folder.Read("logs/OVTV.debug.log");
  EXPECT_NE(on_disk.find("first line\r\n"), std::string::npos);
  EXPECT_NE(on_disk.find("from a worker"), std::string::npos);
  MessageLoop::Instance().RunUntil([&] { return spy.Text().find("from a worker") != std::string::npos; }, 2000);
  const std::string shown = spy.Text();
  EXPECT_NE(shown.find("first line"), std::string::npos);
  EXPECT_NE(shown.find("from a worker \xef\xbf\xbd"), std::string::npos);

  // Closing the window only hides it; the logger goes on.
  GdkEvent* del = gdk_event_new(GDK_DELETE);
  del->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(spy.Window())));
  gtk_main_do_event(del);
  gdk_event_free(del);
  EXPECT_FALSE(gtk_widget_get_visible(spy.Window()));
  spy.Logger()->Log("after closing");
  EXPECT_NE(spy.Text().find("after closing"), std::string::npos);
}

}  // namespace
