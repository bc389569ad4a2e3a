// The registration window on a virtual X server: its title, size and
// keep-above state as the window system sees them (xprop, xwininfo), its
// label and OK before, during and after the run, and the program ended by a
// click on OK (xdotool). CTest runs this under its own server; without a
// display or the tools the tests skip.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop/message_loop.h"
#include "platform/process/child_process.h"
#include "platform/ui/application.h"
#include "platform/ui/clock.h"
#include "testing/missing_tool.h"
#include "testing/x11_tools.h"
#include "wizards/host/registerall/register_form.h"
#include "wizards/host/registerall/tests/install_tree.h"

using registerall_testing::TInstallTree;
using solvan::testing::PollUntil;
using solvan::testing::RunX11Tool;
using solvan::loop::MessageLoop;
using solvan::process::TChildProcess;
using solvan::ui::ManualClock;
using solvan::ui::ScopedClock;

namespace {


class RegisterAllDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!solvan::ui::UseGtk()) SOLVAN_MISSING_TOOL("no display");
    if (!RunX11Tool({"xdotool", "version"})) SOLVAN_MISSING_TOOL("no xdotool");
    if (!RunX11Tool({"xprop", "-root", "-len", "1"})) SOLVAN_MISSING_TOOL("no xprop");
  }
};

TEST_F(RegisterAllDisplay, TheWindowShowsScanningAndEnablesOkAfterTheRun) {
  TInstallTree tree;
  tree.Write("tool.exe");
  tree.Write("registerall.files", "tool.exe\n");
  ManualClock clock;
  ScopedClock scoped(clock);
  TForm1 form(tree.Root(), {});
  form.Terminate = [] {};
  form.Show();
  const std::string id = std::to_string(form.Form.Handle());
  ASSERT_NE(id, "0");
  std::string props, info;
  EXPECT_TRUE(PollUntil([&] {
    form.Form.Repaint();
    return RunX11Tool({"xprop", "-id", id, "_NET_WM_STATE", "_NET_WM_NAME"}, &props) &&
           props.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
           RunX11Tool({"xwininfo", "-id", id}, &info) && info.find("Map State: IsViewable") != std::string::npos;
  })) << props << info;
  EXPECT_NE(props.find("\"Registering components\""), std::string::npos) << props;
  EXPECT_NE(info.find("Width: 479\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 181\n"), std::string::npos) << info;

  EXPECT_EQ(form.lblFile.Text(), "Scanning...");
  EXPECT_FALSE(form.Button1.Enabled());
  bool enabled_during_run = true;
  std::string label_during_run;
  MessageLoop::Instance().Post([&] {
    enabled_during_run = form.Button1.Enabled();
    label_during_run = form.lblFile.Text();
  });
  clock.Advance(200);
  EXPECT_FALSE(enabled_during_run);
  EXPECT_EQ(label_during_run, "tool.exe");
  EXPECT_TRUE(form.Button1.Enabled());
  EXPECT_EQ(form.lblFile.Text(), "Failed to register 1 plug-in(s)");
  EXPECT_EQ(form.Memo.Text(),
            "Failed to register \"" + tree.Root() + "tool.exe\" : Don't know how to register files of type \"exe\"");
}

TEST_F(RegisterAllDisplay, CloseEndsACleanRunAndOkEndsAFailedOne) {
  TInstallTree clean;
  clean.Write("registerall.files", "gone.so\n");
  const auto result = clean.RunProgram({"-close"}, true);
  EXPECT_EQ(result.exit_code, 0) << result.output;

  TInstallTree failing;
  failing.Plugin("Gone", "Gone.so");
  TChildProcess program(failing.ProgramOptions({"-close"}, true));
  std::string window;
  ASSERT_TRUE(PollUntil([&] {
    return RunX11Tool({"xdotool", "search", "--name", "^Registering components$"}, &window) && !window.empty();
  }));
  window = window.substr(0, window.find('\n'));
  // OK sits at the bottom right; it takes the click once the run has ended.
  bool clicked_while_open = false;
  EXPECT_TRUE(PollUntil([&] {
    if (program.Wait(0)) return true;
    clicked_while_open = true;
    RunX11Tool({"xdotool", "mousemove", "--window", window, "433", "163", "click", "1"});
    return program.Wait(100);
  }));
  EXPECT_TRUE(clicked_while_open) << "the window stays after a failure, even with -close";
  EXPECT_EQ(program.ExitCode(), 1) << "the run had a failure";
}

}  // namespace
