// The real program as a child process, with its own registry, runtime and
// data folders.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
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
#include "testing/line_client.h"
#include "testing/program_run.h"

using solvan::files::kDebugSwitchArgument;

namespace {

namespace fs = std::filesystem;
using solvan::testing::ReadTextFile;

std::string ReadFile(const std::string& path) { return ReadTextFile(path); }

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }

  pid_t Start(std::vector<std::string> args) {
    const pid_t pid = run_.Start(args);
    EXPECT_GT(pid, 0);
    return pid;
  }
  // The exit code, -1 when the child does not end within the time.
  int Wait(pid_t pid, int seconds = 20) { return run_.Wait(pid, seconds); }
  bool WaitForLog(const std::string& file, const std::string& text, int seconds = 20) {
    return run_.WaitForText(file, text, seconds);
  }

  std::string ServiceLog() const { return run_.ServiceLog(); }
  std::string UiLog() const { return run_.UiLog(); }

  // Each text appears after the one before it.
  static void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
      const size_t found = log.find(t, at);
      ASSERT_NE(found, std::string::npos) << "missing after position " << at << ": " << t << "\n" << log;
      at = found + t.size();
    }
  }

  solvan::testing::ProgramRun run_{OVTV_PROGRAM, "ovtv-test"};
  std::string base_ = run_.Base();
};

TEST_F(ProgramTest, ServiceStartsOnFreshDataFolderAndEndsOnTerminate) {
  const pid_t service = Start({"-service", "-no-splash"});
  ASSERT_TRUE(WaitForLog(ServiceLog(), "Ready. SERVICE MODE.")) << ReadFile(ServiceLog());
  EXPECT_TRUE(fs::exists(base_ + "data/configuration.xml"));

  // A second service leaves at once and does not touch the first one's log.
  const std::string before = ReadFile(ServiceLog());
  EXPECT_EQ(Wait(Start({"-service"})), 0);
  EXPECT_EQ(ReadFile(ServiceLog()), before);
  EXPECT_NE(ReadFile(base_ + "stderr.txt").find("Another instance of the service is already running."),
            std::string::npos);

  // The other role starts beside it.
  const pid_t ui = Start({"-tray-icon", "False"});
  ::kill(service, SIGTERM);
  EXPECT_EQ(Wait(service), 0);
  ExpectInOrder(ReadFile(ServiceLog()),
                {"Started \"", "SERVICE MODE", "Parameters", "  -service", "  -no-splash",
                 "Loaded configuration file \"" + base_ + "data/configuration.xml\"", "Using language file",
                 "Discovered 0 installed plugins", "Loaded built-ins", "Loaded full-time plug-ins",
                 "Ready. SERVICE MODE.", "closing", "Delivered ", "created ", "destroyed ", "Closed"});

  // Interrupting before the handler is installed would kill it outright;
  // Ctrl+C then ends the session as a terminate request does.
  ASSERT_TRUE(WaitForLog(UiLog(), "Ready. Launching first module...")) << ReadFile(UiLog());
  ::kill(ui, SIGINT);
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

// A new installation seeded from the shipped template, with the TV engine's
// plug-in staged as the build stages it: each role discovers it and starts
// the schedule manager the template names; the service role, which loads no
// theme and runs no import, logs no failure at all.
TEST_F(ProgramTest, TheTemplateStartsItsPluginsInEitherRole) {
  // The TV schedule manager and the music and video players, as staged.
  for (const char* name : {"SolvanTV", "MusicPlayerService", "VideoPlayerService"}) {
    const fs::path staged = fs::path(SOLVAN_STAGE_DIR) / "plugins" / name;
    ASSERT_TRUE(fs::exists(staged / (std::string(name) + ".plugin"))) << name;
    fs::create_directories(base_ + "plugins/" + name);
    for (const char* extension : {".so", ".tlb", ".plugin"})
      fs::create_symlink(staged / (name + std::string(extension)),
                         base_ + "plugins/" + name + "/" + name + extension);
    const std::string tlb = (staged / (std::string(name) + ".tlb")).string();
    ASSERT_EQ(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(tlb).get(), tlb), S_OK);
  }

  for (const std::vector<std::string>& role :
       {std::vector<std::string>{"-service", "-no-splash"}, std::vector<std::string>{"-no-splash", "-tray-icon", "False"}}) {
    SCOPED_TRACE(role.front());
    const bool service = role.front() == "-service";
    const std::string log_file = service ? ServiceLog() : UiLog();
    const pid_t pid = Start(role);
    ASSERT_TRUE(WaitForLog(log_file, service ? "Ready. SERVICE MODE." : "Ready. Launching first module...", 60))
        << ReadFile(log_file);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid, 60), 0);
    const std::string log = ReadFile(log_file);
    ExpectInOrder(log, {"Discovered 3 installed plugins", "Loaded full-time plug-ins",
                        "Destroying SolvanTV Schedule Manager (", "Closed"});
    // The music and video players play beside the screens only.
    const std::string skipped = "Skipping Music Player. It is NOT set to run in service mode";
    const std::string skipped_video = "Skipping Video Player. It is NOT set to run in service mode";
    if (service) {
      EXPECT_NE(log.find(skipped), std::string::npos) << log;
      EXPECT_NE(log.find(skipped_video), std::string::npos) << log;
    } else {
      ExpectInOrder(log, {"Starting plug-in \"Music Player\"", "Destroying Music Player (", "Closed"});
      ExpectInOrder(log, {"Starting plug-in \"Video Player\"", "Destroying Video Player (", "Closed"});
    }
    EXPECT_EQ(log.find("Music will be disabled"), std::string::npos) << log;
    // Nothing else is skipped.
    size_t skips = 0;
    for (size_t at = log.find("Skipping"); at != std::string::npos; at = log.find("Skipping", at + 1)) ++skips;
    EXPECT_EQ(skips, service ? 2u : 0u) << log;
    if (service) {
      for (const char* failure : {"Failed", "Unable", "rror"}) EXPECT_EQ(log.find(failure), std::string::npos) << log;
    }
  }
  EXPECT_TRUE(fs::exists(base_ + "data/logs/tv.log"));
}

// A configuration cut off in the middle (a crash while a wizard saved it, a
// full disk) stops both roles with the file's name and the parser's reason,
// and is neither replaced by the template nor "repaired".
TEST_F(ProgramTest, ATruncatedConfigurationStopsEitherRoleAndStaysAsItWas) {
  const std::string file = base_ + "data/configuration.xml";
  const std::string whole = ReadFile(base_ + "root/wizard.xml");
  ASSERT_GT(whole.size(), 200u);
  const std::string cut = whole.substr(0, whole.size() / 2);
  std::ofstream(file, std::ios::binary) << cut;
  for (const std::vector<std::string>& role :
       {std::vector<std::string>{"-service", "-no-splash"}, std::vector<std::string>{"-no-splash", "-tray-icon", "False"}}) {
    SCOPED_TRACE(role.front());
    fs::remove(base_ + "stderr.txt");
    EXPECT_EQ(Wait(Start(role)), 1);
    const std::string err = ReadFile(base_ + "stderr.txt");
    const std::string expected = "The application failed to start : Failed to open configuration file \"" + file + "\" : ";
    const size_t at = err.find(expected);
    ASSERT_NE(at, std::string::npos) << err;
    // The parser's own reason follows.
    EXPECT_EQ(err.find("Invalid XML at line ", at), at + expected.size()) << err;
    EXPECT_EQ(ReadFile(file), cut);
  }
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
                 "</plugin-property>" + properties_ + "</plugin-properties></plugin>";
    }
    std::ofstream(base_ + "data/configuration.xml")
        << "<?xml version=\"1.0\"?><configuration><general/><users/><menu/><plugins>" << plugins
        << "</plugins></configuration>";
  }
  std::string Journal(const char* name) const { return ReadFile(base_ + name + ".journal"); }

  static constexpr const char* kProbe = "{5B0C6F1E-2A41-4C3E-9D7A-1F3B8E6A0C31}";
  static constexpr const char* kSender = "{5B0C6F1E-2A41-4C3E-9D7A-1F3B8E6A0C32}";
  std::string sends_;
  std::string properties_;  // further plug-in properties of both probes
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

// The probes hold the shutdown in "plugin.closing" until the gate file exists.
class HoldingProbe : public ProbeTest {
 protected:
  void SetUp() override {
    properties_ = "<plugin-property name=\"hold\">" + base_ + "gate</plugin-property>";
    ProbeTest::SetUp();
  }
};

// Ctrl+C on a script delivers two requests, the terminal's and the script's:
// one that comes while the program shuts down is the same stop.
TEST_F(HoldingProbe, StopRequestsDuringTheShutdownAreTheStopUnderWay) {
  const pid_t ui = Start({});
  ASSERT_TRUE(WaitForLog(UiLog(), "Ready. Launching first module...")) << ReadFile(base_ + "stderr.txt");
  ::kill(ui, SIGINT);
  // The newer probe hears the closing first.
  ASSERT_TRUE(WaitForLog(base_ + "b.journal", "plugin.closing")) << ReadFile(base_ + "stderr.txt");
  ::kill(ui, SIGTERM);
  ::kill(ui, SIGINT);
  std::ofstream(base_ + "gate").close();
  EXPECT_EQ(Wait(ui), 0);
  ExpectInOrder(ReadFile(UiLog()), {"closing", "Delivered ", "Closed"});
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

using NetClient = solvan::testing::LineClient;
using solvan::testing::FreePort;

// General settings given on the command line reach the loading steps that
// read them, each seen in the line that its step writes.
TEST_F(ProgramTest, SettingsReachTheLoadingStepsThatReadThem) {
  fs::create_directories(base_ + "data");
  std::ofstream(base_ + "data/mine.language") << "";
  const std::string port = std::to_string(FreePort());
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-language-file", "mine.language"}, "Using language file \"" + base_ + "data/mine.language\""},
      {{"-thumb-cache", "False"}, "Not using cached thumbnails"},
      {{"-image-cache-size", "1"}, "Image cache size is 2"},
      {{"-plugin-server-enabled", "True", "-plugin-server-port", port, "-plugin-server-password", "pw7"},
       "Network plugin server ready and listening on port " + port},
  };
  std::vector<std::string> args;
  for (const auto& c : cases) args.insert(args.end(), c.args.begin(), c.args.end());
  const pid_t ui = Start(args);
  ASSERT_TRUE(WaitForLog(UiLog(), "Ready. Launching first module...")) << ReadFile(UiLog());
  ::kill(ui, SIGTERM);
  EXPECT_EQ(Wait(ui), 0);
  const std::string log = ReadFile(UiLog());
  for (const auto& c : cases) EXPECT_NE(log.find(c.line), std::string::npos) << c.args[0] << "\n" << log;
}

// The user-interface instance with the network plug-in server on.
class NetworkServerProgram : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    port_ = FreePort();
    std::ofstream(base_ + "data/configuration.xml")
        << "<?xml version=\"1.0\"?><configuration><general><plugin-properties>"
        << "<plugin-property name=\"plugin-server-enabled\">True</plugin-property>"
        << "<plugin-property name=\"plugin-server-port\">" << port_ << "</plugin-property>"
        << "<plugin-property name=\"plugin-server-password\">" << kConfigPassword << "</plugin-property>"
        << "</plugin-properties></general><users/><menu><menu-item id=\"1\" caption=\"Home\">"
        << "<permissions enabled=\"true\" pin=\"" << kMenuPin << "\"/></menu-item></menu><plugins/>"
        << "</configuration>";
  }
  pid_t StartServer(std::vector<std::string> args) {
    const pid_t pid = Start(std::move(args));
    EXPECT_TRUE(WaitForLog(UiLog(), "Network plugin server ready and listening on port " + std::to_string(port_)))
        << ReadFile(UiLog()) << ReadFile(base_ + "stderr.txt");
    return pid;
  }
  // Logs in and answers the server's first line. The server listens before
  // the program's start ends, and answers once its loop runs: on a loaded
  // machine that can take seconds.
  std::optional<std::string> Login(NetClient& client, const std::string& password) {
    EXPECT_TRUE(client.SendLine("PASS\t" + password + "\tremote"));
    return client.ReadLine(std::chrono::seconds(20));
  }

  static constexpr const char* kConfigPassword = "cfgSecret9137";
  static constexpr const char* kMenuPin = "80417";
  uint16_t port_ = 0;
};

TEST_F(NetworkServerProgram, WrongPasswordsFromTheAddressDoNotHoldBackTheRightOne) {
  const pid_t ui = StartServer({});
  std::vector<std::unique_ptr<NetClient>> attackers;
  for (int i = 0; i < 50; ++i) {
    attackers.push_back(std::make_unique<NetClient>(port_));
    ASSERT_TRUE(attackers.back()->connected());
    EXPECT_TRUE(attackers.back()->SendLine("PASS\tguess" + std::to_string(i) + "\tx"));
  }
  // The failures earned growing delays (the later ones 16 s): each right
  // login is answered while the last guess still waits for its answer.
  for (int round = 0; round < 4; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    NetClient right(port_);
    ASSERT_TRUE(right.connected());
    EXPECT_EQ(Login(right, kConfigPassword), "OK") << "login " << round;
    EXPECT_FALSE(attackers.back()->Closed(std::chrono::milliseconds(0))) << "login " << round;
  }
  ::kill(ui, SIGTERM);
  EXPECT_EQ(Wait(ui), 0);
  const std::string log = ReadFile(UiLog());
  EXPECT_NE(log.find("Network plugin authenticated : remote@127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("Network plugin disconnected : 127.0.0.1 : Incorrect password"), std::string::npos) << log;
}

// Passwords and PINs in the configuration, on the command line and in
// messages stay out of every log, standard output and standard error, also
// with the debug output on.
TEST_F(NetworkServerProgram, SecretsReachNoLogOrOutput) {
  const std::string command_line_password = "cliSecret5521";
  // The trace switch sends the debug output to standard error.
  const pid_t ui = StartServer(
      {"-debug", std::string(kDebugSwitchArgument), "-plugin-server-password", command_line_password});
  {
    NetClient client(port_);
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(Login(client, command_line_password), "OK");
    EXPECT_TRUE(client.SendLine("MSG\tuser.login\t\t\t\t\t4\tpin\t71356\t pin \t62845\tPIN\t53934\tpassword\tmsgSecret4423\t0"));
    EXPECT_TRUE(WaitForLog(base_ + "stderr.txt", "Received command : MSG [user.login")) << ReadFile(base_ + "stderr.txt");
  }
  NetClient wrong(port_);
  ASSERT_TRUE(wrong.connected());
  EXPECT_TRUE(wrong.SendLine("PASS\t" + std::string(kConfigPassword) + "\tremote"));
  EXPECT_TRUE(wrong.Closed(std::chrono::seconds(5))) << "the command line's password holds";
  ::kill(ui, SIGTERM);
  EXPECT_EQ(Wait(ui), 0);

  std::vector<std::string> outputs = {base_ + "stderr.txt", base_ + "stdout.txt"};
  for (const auto& entry : fs::recursive_directory_iterator(base_ + "data"))
    if (entry.is_regular_file() && entry.path().extension() == ".log") outputs.push_back(entry.path().string());
  ASSERT_GE(outputs.size(), 3u);
  const std::string debug = ReadFile(base_ + "stderr.txt");
  EXPECT_NE(debug.find("<masked>"), std::string::npos) << debug;
  // The message spy's file holds the same lines.
  EXPECT_NE(ReadFile(base_ + "data/logs/OVTV.debug.log").find("Received command : MSG [user.login"),
            std::string::npos);
  for (const std::string& file : outputs) {
    const std::string text = ReadFile(file);
    for (const std::string& secret : {std::string(kConfigPassword), command_line_password, std::string(kMenuPin),
                                     std::string("71356"), std::string("62845"), std::string("53934"),
                                     std::string("msgSecret4423")})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << file << ":\n" << text;
  }
}

}  // namespace

namespace {

// The built-ins run in the user-interface instance: the volume built-in
// answers a network client's request with the current level (an empty
// "volume" changes nothing).
TEST_F(NetworkServerProgram, TheVolumeBuiltInAnnouncesTheLevelToANetworkClient) {
  const pid_t ui = StartServer({});
  {
    NetClient client(port_);
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(Login(client, kConfigPassword), "OK");
    EXPECT_TRUE(client.SendLine("ADDMASK\tmaster-volume.event.*"));
    EXPECT_TRUE(client.SendLine("MSG\tmaster-volume.show\t\t\t\t\t2\tvolume\t\tshow-screen\tFalse\t0"));
    const std::optional<std::string> line = client.ReadLineWith("master-volume.event.change", std::chrono::seconds(10));
    ASSERT_TRUE(line.has_value()) << ReadFile(UiLog());
    EXPECT_NE(line->find("\tvolume\t"), std::string::npos) << *line;
  }
  ::kill(ui, SIGTERM);
  EXPECT_EQ(Wait(ui), 0);
}

}  // namespace
