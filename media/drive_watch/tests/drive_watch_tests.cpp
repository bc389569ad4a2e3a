// The drive watch service in the plug-in test host: fed disc events become
// the bus's disc messages, and the shell switches in the registry stand-in
// change while it runs and come back at its stop, or at the next start when
// a run ended without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/drive_map.h"
#include "foundation/install_folders.h"
#include "media/drive_watch/tests/recorded_events.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

using namespace drive_watch_test;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::RegType;
using solvan::testing::PluginTestHost;
using solvan::testing::TempFolder;

namespace {

const char* const kDriveWatchId = "{0CC22455-281D-4D81-8F54-A413CFDC514F}";
const char* const kPolicyKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char* const kVerbKey = "SOFTWARE\\Classes\\AudioCD\\Shell";

// The policy value as text: "dword 0x91", "binary b5000000" or "missing".
std::string Policy() {
  auto key = RegKey::Open(RegRoot::CurrentUser, kPolicyKey);
  auto value = key ? key->QueryValue("NoDriveTypeAutoRun") : solvan::registry::RegResult<solvan::registry::RegValue>{};
  if (!value) return "missing";
  std::ostringstream text;
  text << std::hex;
  if (value.value.type == RegType::Dword) {
    text << "dword 0x" << value.value.dword;
  } else {
    text << "binary ";
    for (uint8_t b : value.value.binary) text << (b < 16 ? "0" : "") << int(b);
  }
  return text.str();
}

// The audio-CD verb of the key and its classes-root view, or "missing".
std::string Verb() {
  auto key = RegKey::Open(RegRoot::LocalMachine, kVerbKey);
  auto classes = RegKey::Open(RegRoot::ClassesRoot, "AudioCD\\Shell");
  if (!key || !classes) return "missing";
  EXPECT_EQ(key->QueryString("").value_or("?"), classes->QueryString("").value_or("?"));
  return "\"" + key->QueryString("").value_or("") + "\"";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DriveWatchTest : public ::testing::Test {
 protected:
  DriveWatchTest() { setenv(solvan::files::kDriveImagesVariable, "E=/d/e.cue;F=/d/f.cue", 1); }
  ~DriveWatchTest() override {
    host_.reset();
    unsetenv(solvan::files::kDriveImagesVariable);
  }

  PluginTestHost& Host() {
    if (!host_) host_ = std::make_unique<PluginTestHost>(std::string(PLUGINS_FOLDER) + "/");
    return *host_;
  }
  bool Load(const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    const bool loaded = Host().Load(kDriveWatchId, settings);
    Host().ClearSent();
    return loaded;
  }
  void Stop() { Host().Send("plugin.closing"); }

  void Feed(const DriveEvent& event) { ASSERT_TRUE(feed_.Feed(Host(), event)); }
  // The disc messages sent so far: "inserted E removed E ...".
  std::string Disks() const {
    std::string text;
    for (const auto& m : host_->Sent())
      if (m.subject.rfind("disk.", 0) == 0) text += (text.empty() ? "" : " ") + m.subject.substr(5) + " " + m.Value("drive");
    return text;
  }
  // A main log line of the service's (after the log's "FROM <name> (<handle>) : ").
  void LogHas(const std::string& line) {
    const auto log = Host().MainLog();
    const std::string tail = ") : " + line;
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
      return l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
    })) << ::testing::PrintToString(log);
  }

  DriveFeed feed_;
  std::unique_ptr<PluginTestHost> host_;
};

TEST_F(DriveWatchTest, FedEventsBecomeDiscMessagesWithTheDrivesLetter) {
  ASSERT_TRUE(Load());
  LogHas("Disk insert notification activated");
  Feed(MediaChange("/d/e.cue", true));
  EXPECT_EQ(Disks(), "inserted E");
  // A data disc nothing mounts counts as there 10 s after its change.
  Feed(MediaChange("/d/f.cue", true, true));
  Host().AdvanceTimers(9'999);
  EXPECT_EQ(Disks(), "inserted E");
  Host().AdvanceTimers(1);
  EXPECT_EQ(Disks(), "inserted E inserted F");
  Feed(MediaChange("/d/e.cue", false));
  Feed(UsbDiskAdded("/dev/sdb"));
  EXPECT_EQ(Disks(), "inserted E inserted F removed E");
  // After the stop nothing more is watched.
  Stop();
  Feed(MediaChange("/d/e.cue", true));
  EXPECT_EQ(Disks(), "inserted E inserted F removed E");
}

TEST_F(DriveWatchTest, TheSwitchesChangeWhileRunningAndComeBackAtTheStop) {
  enum Form { kNone, kDword91, kBinaryB5, kKeyOnly };
  const struct {
    Form policy;
    const char* verb;  // null: no verb key
    const char* before;
    const char* running;
    const char* verb_running;
  } cases[] = {
      {kDword91, "Play", "dword 0x91", "dword 0xb1", "\"\""},
      {kBinaryB5, "play", "binary b5000000", "binary b5000000", "\"\""},
      {kKeyOnly, "Play", "missing", "missing", "\"\""},
      {kNone, "Play", "missing", "missing", "\"\""},
      {kDword91, nullptr, "dword 0x91", "dword 0xb1", "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " / " + (c.verb ? c.verb : "no verb key"));
    host_.reset();
    Host();
    if (c.policy != kNone) {
      RegKey key = RegKey::Create(RegRoot::CurrentUser, kPolicyKey);
      if (c.policy == kDword91) key.SetDword("NoDriveTypeAutoRun", 0x91);
      if (c.policy == kBinaryB5) key.SetBinary("NoDriveTypeAutoRun", {0xB5, 0, 0, 0});
    }
    if (c.verb) RegKey::Create(RegRoot::LocalMachine, kVerbKey).SetString("", c.verb);
    const std::string verb_before = c.verb ? "\"" + std::string(c.verb) + "\"" : "missing";
    ASSERT_TRUE(Load());
    EXPECT_EQ(Policy(), c.running);
    EXPECT_EQ(Verb(), c.verb_running);
    if (!c.verb)
      LogHas("Failed to change the audio CD play verb : the key HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\AudioCD\\Shell "
             "does not exist");
    LogHas("Disk insert notification activated");
    // The disc messages flow whatever the switches did.
    Feed(MediaChange("/d/e.cue", true));
    EXPECT_EQ(Disks(), "inserted E");
    Stop();
    EXPECT_EQ(Policy(), c.before);
    EXPECT_EQ(Verb(), verb_before);
  }
}

TEST_F(DriveWatchTest, WithBothSettingsOffTheRegistryStaysByteForByte) {
  Host();
  RegKey::Create(RegRoot::CurrentUser, kPolicyKey).SetDword("NoDriveTypeAutoRun", 0x91);
  RegKey::Create(RegRoot::LocalMachine, kVerbKey).SetString("", "Play");
  const std::vector<std::pair<std::string, std::string>> off{{"disable-autorun", "False"},
                                                             {"disable-audioplay", "False"}};
  // The first launch registers the class; the files are taken after it.
  ASSERT_TRUE(Load(off));
  Stop();
  const std::string user = ReadFile(solvan::registry::RegistryFile(RegRoot::CurrentUser));
  const std::string machine = ReadFile(solvan::registry::RegistryFile(RegRoot::LocalMachine));
  ASSERT_TRUE(Load(off));
  Feed(MediaChange("/d/e.cue", true));
  EXPECT_EQ(Disks(), "inserted E");
  Stop();
  EXPECT_EQ(ReadFile(solvan::registry::RegistryFile(RegRoot::CurrentUser)), user);
  EXPECT_EQ(ReadFile(solvan::registry::RegistryFile(RegRoot::LocalMachine)), machine);
}

// A run killed while the switches were changed: the next start finds the
// registry as that run left it and the originals in the state file.
TEST_F(DriveWatchTest, AStartAfterARunWithoutItsStopPutsTheOriginalsBack) {
  TempFolder kept;
  Host();
  RegKey::Create(RegRoot::CurrentUser, kPolicyKey).SetDword("NoDriveTypeAutoRun", 0x91);
  RegKey::Create(RegRoot::LocalMachine, kVerbKey).SetString("", "Play");
  ASSERT_TRUE(Load());
  // The process keeps the data folder of its first host, whichever host runs.
  const std::string data = GetDataFolder();
  std::filesystem::copy(data, kept.Path(), std::filesystem::copy_options::recursive);
  host_.reset();  // its own stop, which the killed run never had

  Host();
  RegKey::Create(RegRoot::CurrentUser, kPolicyKey).SetDword("NoDriveTypeAutoRun", 0xB1);
  RegKey::Create(RegRoot::LocalMachine, kVerbKey).SetString("", "");
  std::filesystem::create_directories(data);
  std::filesystem::copy(kept.Path(), data,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(Load());
  EXPECT_EQ(Policy(), "dword 0xb1");
  EXPECT_EQ(Verb(), "\"\"");
  Stop();
  EXPECT_EQ(Policy(), "dword 0x91");
  EXPECT_EQ(Verb(), "\"Play\"");
}

}  // namespace
