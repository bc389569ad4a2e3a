// The whole user-interface path on a virtual X server: the real program
// loads the default theme, launches the configured root menu item (the test
// module) and shows its grid full screen; injected keys move the selection
// and pick an item, a network client sees the announcements and reboots the
// system, and Back closes the module, which ends the program. A network
// client's questions to the dialog box and the on-screen keyboard show on
// top of the module's screen and are answered to the client. CTest runs
// this under its own server; without a display or xdotool the test skips.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/screens/window/tests/fixtures/module_install.h"
#include "platform/process/child_process.h"
#include "testing/line_client.h"
#include "testing/missing_tool.h"
#include "testing/program_run.h"

namespace {

using solvan::testing::ReadTextFile;

constexpr const char* kModulePassword = "modulePass4471";
// Every wait of this test: generous, as a loaded machine needs.
constexpr std::chrono::seconds kModulePatience{60};

// Runs xdotool with the arguments; false when it cannot run or fails.
bool XdoTool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  solvan::process::TChildOptions options{args, "", false};
  options.search_path = true;
  try {
    solvan::process::TChildProcess tool(options);
    return tool.Wait(-1) && tool.ExitCode() == 0;
  } catch (const std::system_error&) {
    return false;
  }
}

class ModuleDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = XOpenDisplay(nullptr);
    if (x_ == nullptr) SOLVAN_MISSING_TOOL("no display");
    if (!XdoTool({"version"})) SOLVAN_MISSING_TOOL("no xdotool");
    port_ = solvan::testing::FreePort();
    solvan::testing::InstallTestModule(run_.Base(), SOLVAN_STAGE_DIR, SOLVAN_SOURCE_DIR, TEST_MODULE,
                                       {port_, kModulePassword, 0, ""});
  }
  void TearDown() override {
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  int Width() { return DisplayWidth(x_, DefaultScreen(x_)); }
  int Height() { return DisplayHeight(x_, DefaultScreen(x_)); }
  uint32_t Pixel(int px, int py) { return solvan::testing::RootPixel(x_, px, py); }
  int SelectionTop() { return solvan::testing::SelectionBandTop(x_); }
  // Waits (generously: the machine may be loaded) until the band's top satisfies the test
  // in two reads in a row: a frame reaches the screen in several requests, and a read
  // between them sees part of the old band.
  template <class Test>
  int SelectionWhen(Test test) {
    int top = -1, previous = -2;
    for (int i = 0; i < 60 * 20; ++i) {
      top = SelectionTop();
      if (top == previous && test(top)) return top;
      previous = top;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return top;
  }
  std::string Diagnostics() {
    return ReadTextFile(run_.Base() + "module.journal") + ReadTextFile(run_.UiLog()) + ReadTextFile(run_.Stderr());
  }
  // Logs the client in and subscribes it to masks; they hold once an answer
  // to a later request arrives (the volume built-in announces the level; an
  // empty "volume" changes nothing).
  ::testing::AssertionResult LogIn(solvan::testing::LineClient& client, const std::vector<std::string>& masks) {
    if (!client.connected()) return ::testing::AssertionFailure() << "no connection";
    if (!client.SendLine(std::string("PASS\t") + kModulePassword + "\tprobe") ||
        client.ReadLine(kModulePatience) != "OK")
      return ::testing::AssertionFailure() << "login refused";
    std::vector<std::string> lines;
    for (const std::string& mask : masks) lines.push_back("ADDMASK\t" + mask);
    lines.push_back("ADDMASK\tmaster-volume.event.*");
    lines.push_back("MSG\tmaster-volume.show\t\t\t\t\t2\tvolume\t\tshow-screen\tFalse\t0");
    for (const std::string& line : lines)
      if (!client.SendLine(line)) return ::testing::AssertionFailure() << "connection lost";
    if (!client.ReadLineWith("master-volume.event.change", kModulePatience))
      return ::testing::AssertionFailure() << "no volume answer\n" << Diagnostics();
    return ::testing::AssertionSuccess();
  }
  // Waits until the pixel lies within a few levels of rgb (0xRRGGBB).
  bool Shows(int px, int py, uint32_t rgb) {
    auto near = [](uint32_t a, uint32_t b) {
      for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 4) return false;
      return true;
    };
    for (int i = 0; i < 60 * 20; ++i) {
      if (near(Pixel(px, py), rgb)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  solvan::testing::ProgramRun run_{OVTV_PROGRAM, "ovtv-module"};
  Display* x_ = nullptr;
  uint16_t port_ = 0;
};

TEST_F(ModuleDisplayTest, TheFirstModulesGridFollowsKeysUntilBackEndsTheProgram) {
  const pid_t pid = run_.Start({"-no-splash"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(run_.WaitForText(run_.UiLog(), "Network plugin server ready", 60)) << Diagnostics();
  solvan::testing::LineClient client(port_);
  ASSERT_TRUE(LogIn(client, {"test-module.*"}));

  // The theme loads before the built-ins and plug-ins, then the first module starts.
  ASSERT_TRUE(run_.WaitForText(run_.UiLog(), "Ready. Launching first module...", 60)) << Diagnostics();
  const std::string log = ReadTextFile(run_.UiLog());
  size_t at = 0;
  for (const char* step : {"Discovered 1 installed plugins", "Loading resources...", "Loaded resources",
                           "Loaded built-ins", "Loaded full-time plug-ins", "Ready. Launching first module..."}) {
    const size_t found = log.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << "\n" << log;
    at = found;
  }

  // Full screen: the theme's background reaches every corner; the first item is selected.
  const int first = SelectionWhen([](int top) { return top > 0; });
  ASSERT_GT(first, 0) << Diagnostics();
  for (auto [x, y] : {std::pair{2, 2}, std::pair{Width() - 3, Height() - 3}}) {
    const uint32_t p = Pixel(x, y);
    EXPECT_LT(p & 0xFF, 90u) << "corner " << x << "," << y << " shows " << std::hex << p;
    EXPECT_LT((p >> 16) & 0xFF, 60u) << "corner " << x << "," << y << " shows " << std::hex << p;
  }

  ASSERT_TRUE(XdoTool({"key", "Down"}));
  const int second = SelectionWhen([&](int top) { return top > first; });
  EXPECT_GT(second, first + 40) << "the selection moved one row down\n" << Diagnostics();
  const auto changed = client.ReadLineWith("test-module.selection-changed", kModulePatience);
  ASSERT_TRUE(changed.has_value()) << Diagnostics();
  EXPECT_NE(changed->find("\tselected\t1"), std::string::npos) << *changed;

  ASSERT_TRUE(XdoTool({"key", "Return"}));
  const auto selected = client.ReadLineWith("test-module.selected", kModulePatience);
  ASSERT_TRUE(selected.has_value()) << Diagnostics();
  EXPECT_NE(selected->find("\tcaption\tPictures"), std::string::npos) << *selected;

  // A reboot from the network: the theme loads once more and the same screen comes back.
  ASSERT_TRUE(client.SendLine("MSG\tsystem.reboot\t\t\t\t\t0\t0"));
  for (int i = 0; i < 60 * 20 && Count(ReadTextFile(run_.UiLog()), "Ready. Launching first module...") < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string rebooted = ReadTextFile(run_.UiLog());
  EXPECT_EQ(Count(rebooted, "Ready. Launching first module..."), 2) << rebooted;
  EXPECT_EQ(Count(rebooted, "Loaded resources"), 2) << "one theme load per boot\n" << rebooted;
  EXPECT_EQ(SelectionWhen([&](int top) { return top == first; }), first) << Diagnostics();

  // Back closes the module; with no screen left the program ends.
  ASSERT_TRUE(XdoTool({"key", "Escape"}));
  EXPECT_EQ(run_.Wait(pid, 60), 0) << Diagnostics();
  const std::string closed = ReadTextFile(run_.UiLog());
  EXPECT_NE(closed.find("Closed"), std::string::npos) << closed;
  EXPECT_NE(ReadTextFile(run_.Base() + "module.journal").find("selected Pictures"), std::string::npos);
}

// A network client asks the built-ins: the dialog box and the on-screen
// keyboard cover the module's screen, and their answers come back to the
// client alone (it has no mask for them), carrying the client's own values.
TEST_F(ModuleDisplayTest, ANetworkClientsQuestionsShowOnTopAndTheirAnswersComeBack) {
  const pid_t pid = run_.Start({"-no-splash"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(run_.WaitForText(run_.UiLog(), "Network plugin server ready", 60)) << Diagnostics();
  solvan::testing::LineClient client(port_);
  ASSERT_TRUE(LogIn(client, {}));
  ASSERT_TRUE(run_.WaitForText(run_.UiLog(), "Ready. Launching first module...", 60)) << Diagnostics();
  const int first = SelectionWhen([](int top) { return top > 0; });
  ASSERT_GT(first, 0) << Diagnostics();
  // The top left corner: the module's background, the built-ins' backdrop.
  constexpr uint32_t kModuleBackground = 0x1A2C42, kBackdrop = 0x1C2838;
  ASSERT_TRUE(Shows(2, 2, kModuleBackground)) << std::hex << Pixel(2, 2);

  struct Question {
    const char* request;
    std::vector<std::vector<std::string>> keys;  // xdotool runs that answer it
    const char* family;                          // every answer's subject starts so
    const char* answer;                          // the answer's subject
    std::vector<const char*> pairs;              // values the answer carries
  };
  const Question questions[] = {
      // OK is the focused first button.
      {"MSG\tdialogbox.show\t\t\t\t\t3\tdialog-type\tokcancel\tcaption\tRecord the film?\tid\tq1\t0",
       {{"key", "Return"}},
       "dialogbox.event.",
       "dialogbox.event.ok",
       {"\tid\tq1\t", "\tsubtitle\tRecord the film?\t"}},
      // Typed letters add to the request's text; five rows down reach the buttons, OK first.
      {"MSG\tosk.show\t\t\t\t\t2\ttext\tab\tid\tk1\t0",
       {{"type", "cd"}, {"key", "Down", "Down", "Down", "Down", "Down", "Return"}},
       "osk.",
       "osk.ok",
       {"\tid\tk1\t", "\ttext\tabcd\t"}},
  };
  for (const Question& q : questions) {
    SCOPED_TRACE(q.answer);
    ASSERT_TRUE(client.SendLine(q.request));
    ASSERT_TRUE(Shows(2, 2, kBackdrop)) << "on top\n" << std::hex << Pixel(2, 2) << Diagnostics();
    EXPECT_EQ(SelectionWhen([](int top) { return top == -1; }), -1) << "the grid is covered";
    for (const std::vector<std::string>& run : q.keys) ASSERT_TRUE(XdoTool(run));
    const auto answer = client.ReadLineWith(std::string("\t") + q.family, kModulePatience);
    ASSERT_TRUE(answer.has_value()) << Diagnostics();
    EXPECT_NE(answer->find(std::string("\t") + q.answer + "\t"), std::string::npos) << *answer;
    for (const char* pair : q.pairs) EXPECT_NE(answer->find(pair), std::string::npos) << pair << " in " << *answer;
    // Answered, the built-in's screen closes and the module's shows again.
    EXPECT_EQ(SelectionWhen([&](int top) { return top == first; }), first) << Diagnostics();
  }

  // Both screens left the stack: Back closes the module and ends the program.
  ASSERT_TRUE(XdoTool({"key", "Escape"}));
  EXPECT_EQ(run_.Wait(pid, 60), 0) << Diagnostics();
}

}  // namespace
