/*
 * Tests the message spy, which sends logged lines both to a file and to a window. The file must
 * hold a line as soon as Log returns, also when a worker thread logged it, while the window may
 * need the message loop to run before it shows that line. Hiding the window must not stop the
 * logger.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "host/runtime/builtins/message_spy.h"
#include "host/runtime/builtins/tests/builtins_test_env.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"

using solvan::loop::MessageLoop;
using solvan::builtins::MessageSpyFileName;

namespace {

// The name comes from the program's file name without its folder and extension; a role is put in
// before ".debug.log", and the file goes to "logs/" below the data folder.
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
  solvan::ui::UseGtk();  // on the display when there is one
  TempFolder folder;
  const std::string file = folder.Path() + "logs/OVTV.debug.log";
  std::filesystem::create_directories(folder.Path() + "logs");
  std::ofstream(file) << "old run\n";
  TMessageSpyForm spy(file);
  EXPECT_EQ(spy.Window().Caption(), "Message Spy");
  EXPECT_EQ(spy.Window().Width(), 817);
  EXPECT_EQ(spy.Window().Height(), 334);
  EXPECT_TRUE(spy.Window().Visible());

  spy.Logger()->Log("first line");
  // Joining first means the line has been logged before the file is read. The byte 0xFF is not
  // valid UTF-8; the window must show U+FFFD in its place, which is EF BF BD in UTF-8.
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
  spy.Window().SendClose();
  EXPECT_FALSE(spy.Window().Visible());
  spy.Logger()->Log("after closing");
  // This line was logged on the test's own thread and must be in the text without running the
  // loop.
  EXPECT_NE(spy.Text().find("after closing"), std::string::npos);
}

}  // namespace
