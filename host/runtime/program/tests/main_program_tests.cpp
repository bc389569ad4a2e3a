// The real program as a child process, with its own registry, runtime and
// data folders.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ovtv-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = std::string(pattern) + "/";
    for (const char* f : {"root", "data", "plugins", "library", "run"}) fs::create_directories(base_ + f);
    fs::copy_file(fs::path(OVTV_PROGRAM).parent_path() / "wizard.xml", base_ + "root/wizard.xml");
    // The program finds the suite's type library through the registry.
    const std::string typelib = (fs::path(OVTV_PROGRAM).parent_path() / "SolvanSuite.tlb").string();
    ASSERT_EQ(RegisterTypeLib(LoadTypeLibFile(typelib).get(), typelib), S_OK);
    RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
    key.SetString("root", base_ + "root/");
    key.SetString("data", base_ + "data/");
    key.SetString("plugins", base_ + "plugins/");
    key.SetString("library", base_ + "library/");
    ::setenv("SOLVAN_RUNTIME_DIR", (base_ + "run").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::unsetenv("SOLVAN_RUNTIME_DIR");
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  pid_t Start(std::vector<std::string> args) {
    args.insert(args.begin(), OVTV_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (base_ + "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, OVTV_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    children_.push_back(pid);
    return pid;
  }

  // The exit code, -1 when the child does not end within the time.
  int Wait(pid_t pid, int seconds = 20) {
    for (int i = 0; i < seconds * 50; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(children_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  bool WaitForLog(const std::string& file, const std::string& text, int seconds = 20) {
    for (int i = 0; i < seconds * 50; ++i) {
      if (ReadFile(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string ServiceLog() const { return base_ + "data/logs/OVTV.service.log"; }
  std::string UiLog() const { return base_ + "data/logs/OVTV.log"; }

  // Each text appears after the one before it.
  static void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
      const size_t found = log.find(t, at);
      ASSERT_NE(found, std::string::npos) << "missing after position " << at << ": " << t << "\n" << log;
      at = found + t.size();
    }
  }

  ScopedTestRegistry registry_;
  std::string base_;
  std::vector<pid_t> children_;
};

TEST_F(ProgramTest, ServiceStartsOnFreshDataFolderAndEndsOnTerminate) {
  const pid_t service = Start({"-service", "-no-splash"});
  ASSERT_TRUE(WaitForLog(ServiceLog(), "Ready. SERVICE MODE.")) << ReadFile(ServiceLog());
  EXPECT_TRUE(fs::exists(base_ + "data/configuration.xml"));

  // A second service leaves at once and does not touch the first one's log.
  const std::string before = ReadFile(ServiceLog());
  EXPECT_EQ(Wait(Start({"-service"})), 0);
  EXPECT_EQ(ReadFile(ServiceLog()), before);

  // The other role starts beside it.
  const pid_t ui = Start({"-tray-icon", "False"});
  ::kill(service, SIGTERM);
  EXPECT_EQ(Wait(service), 0);
  ExpectInOrder(ReadFile(ServiceLog()),
                {"Started \"", "SERVICE MODE", "Parameters", "  -service", "  -no-splash",
                 "Loaded configuration file \"" + base_ + "data/configuration.xml\"", "Using language file",
                 "Discovered 0 installed plugins", "Loaded built-ins", "Loaded full-time plug-ins",
                 "Ready. SERVICE MODE.", "closing", "Delivered ", "created ", "destroyed ", "Closed"});

  // Terminating before the handler is installed would kill it outright.
  ASSERT_TRUE(WaitForLog(UiLog(), "Ready. Launching first module...")) << ReadFile(UiLog());
  ::kill(ui, SIGTERM);
  EXPECT_EQ(Wait(ui), 0);
  const std::string ui_log = ReadFile(UiLog());
  ExpectInOrder(ui_log, {"Started \"", "  -tray-icon = \"False\"", "Image cache size is 50",
                         "Service is disabled, it will not be started automatically", "Running startup imports",
                         "Failed to get media library.", "Loaded full-time plug-ins", "Network plugin server is disabled",
                         "Ready. Launching first module...", "closing", "Closed"});
  EXPECT_EQ(ui_log.find("SERVICE MODE"), std::string::npos);
}

TEST_F(ProgramTest, MissingConfigOptionFailsAndCopiesNothing) {
  const std::string missing = base_ + "nowhere/config.xml";
  EXPECT_EQ(Wait(Start({"-service", "-config", missing})), 1);
  EXPECT_NE(ReadFile(base_ + "stderr.txt")
                .find("The application failed to start : Failed to open configuration file \"" + missing +
                      "\" : The file does not exist"),
            std::string::npos)
      << ReadFile(base_ + "stderr.txt");
  EXPECT_FALSE(fs::exists(base_ + "data/configuration.xml"));
  EXPECT_FALSE(fs::exists(missing));
  ExpectInOrder(ReadFile(ServiceLog()), {"Started \"", "  -config = \"" + missing + "\"", "closing", "Closed"});
}

TEST_F(ProgramTest, StartDelayThatIsNoNumberStopsTheStart) {
  EXPECT_EQ(Wait(Start({"-service", "-start-delay", "-5"})), 1);
  EXPECT_NE(ReadFile(base_ + "stderr.txt").find("The application failed to start : "), std::string::npos);
  EXPECT_FALSE(fs::exists(ServiceLog()));
}

// Two probe plug-ins: the older one only notes what it receives, the newer
// one also sends `sends` once the system is loaded.
class ProbeTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    std::string plugins;
    for (const auto& [folder, id, send] : {std::tuple<std::string, std::string, std::string>{"a", kProbe, ""},
                                           {"b", kSender, sends_}}) {
      fs::create_directories(base_ + "plugins/" + folder);
      fs::copy_file(MAIN_PROBE, base_ + "plugins/" + folder + "/probe.so");
      std::ofstream(base_ + "plugins/" + folder + "/probe.plugin")
          << "<?xml version=\"1.0\"?><plugin-description version=\"1\"><plugin-name>Probe " << folder
          << "</plugin-name><plugin-id>" << id << "</plugin-id><short-description>probe</short-description>"
          << "<plugin-version>1.0</plugin-version><plugin-type>general</plugin-type>"
          << "<program-details><main-file>probe.so</main-file></program-details></plugin-description>";
      plugins += "<plugin plugin-id=\"" + id + "\"><plugin-properties><plugin-property name=\"journal\">" + base_ +
                 folder + ".journal</plugin-property><plugin-property name=\"send\">" + send +
                 "</plugin-property></plugin-properties></plugin>";
    }
    std::ofstream(base_ + "data/configuration.xml")
        << "<?xml version=\"1.0\"?><configuration><general/><users/><menu/><plugins>" << plugins
        << "</plugins></configuration>";
  }
  std::string Journal(const char* name) const { return ReadFile(base_ + name + ".journal"); }

  static constexpr const char* kProbe = "{5B0C6F1E-2A41-4C3E-9D7A-1F3B8E6A0C31}";
  static constexpr const char* kSender = "{5B0C6F1E-2A41-4C3E-9D7A-1F3B8E6A0C32}";
  std::string sends_;
};

class ShutdownProbe : public ProbeTest {
 protected:
  void SetUp() override {
    sends_ = "system.shutdown,probe.later";
    ProbeTest::SetUp();
  }
};

TEST_F(ShutdownProbe, ShutdownFromPluginEndsBeforeLaterMessages) {
  EXPECT_EQ(Wait(Start({})), 0);
  const std::string older = Journal("a");
  ExpectInOrder(older, {"plugin.loaded", "plugin.system-loaded", "system.shutdown", "plugin.system-closing",
                        "plugin.closing"});
  EXPECT_EQ(older.find("probe.later"), std::string::npos) << older;
  ExpectInOrder(ReadFile(UiLog()), {"Starting plug-in \"Probe a\"", "Starting plug-in \"Probe b\"",
                                    "closing", "Delivered ", "Closed"});
}

class StackProbe : public ProbeTest {
 protected:
  void SetUp() override {
    sends_ = "system.get-plugin-stack";
    ProbeTest::SetUp();
  }
};

TEST_F(StackProbe, PluginStackAnswersTheAskerOnly) {
  const pid_t ui = Start({});
  ASSERT_TRUE(WaitForLog(base_ + "b.journal", "system.plugin-stack")) << ReadFile(base_ + "stderr.txt");
  ::kill(ui, SIGTERM);
  EXPECT_EQ(Wait(ui), 0);
  ExpectInOrder(Journal("b"), {"system.plugin-stack", "  1 system internal 1 [] \n",
                               std::string(" vtable 1 [") + kProbe + "] general",
                               std::string(" vtable 1 [") + kSender + "] general"});
  EXPECT_EQ(Journal("a").find("system.plugin-stack"), std::string::npos);
}

class RebootProbe : public ProbeTest {
 protected:
  void SetUp() override {
    sends_ = "system.reboot|system.get-plugin-stack";
    ProbeTest::SetUp();
  }
};

TEST_F(RebootProbe, RebootKeepsHandleOneAndSkipsStartupImports) {
  const pid_t ui = Start({});
  ASSERT_TRUE(WaitForLog(base_ + "b.journal", "system.plugin-stack")) << ReadFile(base_ + "stderr.txt");
  ::kill(ui, SIGTERM);
  EXPECT_EQ(Wait(ui), 0);
  ExpectInOrder(Journal("b"), {"system.plugin-stack", "  1 system internal 1 [] \n"});
  ExpectInOrder(Journal("a"), {"plugin.system-loaded", "plugin.system-closing", "plugin.closing", "plugin.loaded",
                               "plugin.system-loaded"});
  const std::string log = ReadFile(UiLog());
  // The first load delivers the plug-ins' messages before it is ready, so the
  // reboot runs inside it.
  ExpectInOrder(log, {"Running startup imports", "Loaded full-time plug-ins", "rebooting...",
                      "Loaded configuration file", "Starting plug-in \"Probe a\"", "Ready. Launching first module...",
                      "Closed"});
  EXPECT_EQ(log.find("Running startup imports", log.find("rebooting...")), std::string::npos);
}

class BrowserProbe : public ProbeTest {
 protected:
  void SetUp() override {
    sends_ = "system.launch-browser?url=http://host/&quot;a b&quot; -evil=1&amp;zoom=150";
    ProbeTest::SetUp();
    // The browser stand-in writes each argument it gets on a line of its own.
    std::ofstream(base_ + "root/SolvanWB") << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << base_
                                           << "browser.args\n";
    fs::permissions(base_ + "root/SolvanWB", fs::perms::owner_all);
  }
};

TEST_F(BrowserProbe, BrowserGetsOneArgumentPerParameter) {
  const pid_t ui = Start({});
  ASSERT_TRUE(WaitForLog(base_ + "browser.args", "-zoom=150")) << ReadFile(base_ + "stderr.txt");
  ::kill(ui, SIGTERM);
  EXPECT_EQ(Wait(ui), 0);
  EXPECT_EQ(ReadFile(base_ + "browser.args"), "-url=http://host/\"a b\" -evil=1\n-zoom=150\n");
}

}  // namespace
