// A new user's first start of the staged tree, as the run command makes it:
// every staged component registered, no installation folders in the
// registry but an empty data folder, so that the configuration is seeded
// from the template and the plug-ins and theme come from the program's own
// folder. Each role starts without an error line, and every plug-in the
// template names is loaded in the instance its settings ask for; each entry
// of the template's home menu, chosen by keys, opens its module's screen, or
// the home menu's explanation of why a TV or portal module cannot open yet.
// The user-interface role needs the virtual X server CTest runs the test
// under; without a display (or XTEST) the test skips.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testing/program_display.h"

namespace {

namespace fs = std::filesystem;

using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::testing::ReadTextFile;

struct StagedPlugin {
  std::string name;
  bool launch_modes = false;  // the home menu offers them as ways into its entry
};

// The staged plug-ins by id, as their descriptions give them.
std::map<std::string, StagedPlugin> StagedPlugins(const fs::path& stage) {
  std::map<std::string, StagedPlugin> plugins;
  const std::regex id_re("<plugin-id>\\s*([^<\\s]+)\\s*</plugin-id>"), name_re("<plugin-name>([^<]*)</plugin-name>");
  for (const auto& entry : fs::recursive_directory_iterator(stage / "plugins")) {
    if (entry.path().extension() != ".plugin") continue;
    const std::string text = ReadTextFile(entry.path().string());
    std::smatch id, name;
    if (std::regex_search(text, id, id_re) && std::regex_search(text, name, name_re))
      plugins[id[1]] = {name[1], text.find("<launch-mode ") != std::string::npos};
  }
  return plugins;
}

struct TemplatePlugin {
  std::string id;
  bool service = false;  // the template runs it in the service instance
};

// The template's plug-ins started with the program.
std::vector<TemplatePlugin> TemplatePlugins(std::string text) {
  text = text.substr(text.find("</menu>"));
  std::vector<TemplatePlugin> out;
  const std::regex plugin_re("<plugin plugin-id=\"([^\"]+)\"[^>]*>([\\s\\S]*?)</plugin>");
  for (std::sregex_iterator it(text.begin(), text.end(), plugin_re), end; it != end; ++it)
    out.push_back({(*it)[1], (*it)[2].str().find("name=\"service-mode\">True<") != std::string::npos});
  return out;
}

struct MenuEntry {
  std::string caption, plugin_id, flags;
  bool children = false;  // menu items of its own, ways into it
};

// The menu items right below the template's root, in order.
std::vector<MenuEntry> RootEntries(const std::string& text) {
  std::vector<MenuEntry> out;
  const std::regex tag_re("<(/?)menu-item(s?)\\b([^>]*?)(/?)>");
  auto attribute = [](const std::string& attributes, const std::string& name) {
    std::smatch m;
    const std::regex re("\\b" + name + "=\"([^\"]*)\"");
    return std::regex_search(attributes, m, re) ? m[1].str() : std::string();
  };
  int depth = 0;  // menu items open around the tag
  for (std::sregex_iterator it(text.begin(), text.end(), tag_re), end; it != end; ++it) {
    const std::smatch& m = *it;
    if (m[2].length() > 0) continue;  // "menu-items"
    if (m[1].length() > 0) {
      --depth;
      continue;
    }
    const std::string attributes = m[3];
    if (depth == 1)
      out.push_back({attribute(attributes, "caption"), attribute(attributes, "plugin-id"), attribute(attributes, "flags")});
    if (depth == 2) out.back().children = true;
    if (m[4].length() == 0) ++depth;
  }
  return out;
}

// The lines of the log that report a failure.
std::string ErrorLines(const std::string& log) {
  std::string out;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    for (const char* word : {"Failed", "failed", "Unable", "rror", "xception", "annot ", "ould not"})
      if (line.find(word) != std::string::npos) {
        out += line + "\n";
        break;
      }
    start = end + 1;
  }
  return out;
}

// The screen a module shows first, where a new installation (no tuner, no
// lineup, the portal offline) lets it open; the portal's modules show the
// home menu's offline screen.
const std::map<std::string, std::string> kModuleScreens{
    {"{3479D0BA-89ED-4DB2-855E-D1EE75E28BE6}", "Media"},             // library browsing
    {"{2F2568D6-FD2C-4647-A116-35268BD53C82}", "WizardHost"},        // wizards
    {"{D1ED3767-85D7-4302-B08D-0EEC243489F7}", "MusicFileBrowser"},  // file browser
    {"{EB2BDFEC-A29C-4010-B955-C8F5D3DE2F40}", "CDPlayer"},
    {"{2579E85A-7E3A-49CE-B319-2A9E9BFC3037}", "Pictures"},
    {"{6C25AC23-03D0-49F0-A907-522481956A74}", "OrvelMainGroupOffline"},  // public photos
    {"{BB7EC6A7-8E22-4BEA-918B-1AD12F18C70E}", "OrvelMainGroupOffline"},  // web videos
    {"{82AF0630-F572-4858-AF03-6708839DB44E}", "OrvelMainGroupOffline"},  // information
    {"{E6AE2910-BFE5-4306-9A31-EF15D79AA2E1}", "OrvelMainGroupOffline"},  // music
    {"{C3CA1B58-5960-4926-9370-43E7F2C21A37}", "OrvelMainGroupOffline"},  // movies
};

std::string ExpectedScreen(const MenuEntry& e) {
  // Without a tuner and a lineup the home menu says why a TV module cannot open.
  if (e.flags.find("tv.card.check") != std::string::npos || e.flags.find("tv.lineup.check") != std::string::npos)
    return "OrvelMainGroupOffline";
  const auto found = kModuleScreens.find(e.plugin_id);
  return found == kModuleScreens.end() ? std::string() : found->second;
}

class FreshInstallation : public solvan::testing::ProgramDisplayTest {
 protected:
  FreshInstallation() : ProgramDisplayTest(OVTV_PROGRAM, "fresh-install") {}

  void SetUp() override {
    ProgramDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    RegKey key = RegKey::Create(RegRoot::LocalMachine, std::string(solvan::files::kInstallKeyPath));
    for (const char* name : {"root", "plugins"}) key.DeleteValue(name);
    // What the run command registers.
    std::vector<fs::path> components{stage_ / "SolvanLibrary.so", stage_ / "GlobalProperties.so"};
    for (const auto& folder : fs::directory_iterator(stage_ / "plugins"))
      if (fs::exists(folder.path() / (folder.path().filename().string() + ".so")))
        components.push_back(folder.path() / (folder.path().filename().string() + ".so"));
    for (const fs::path& component : components) {
      ASSERT_TRUE(fs::exists(component)) << component;
      ASSERT_EQ(run_.Wait(run_.Start((stage_ / "solvan_regsvr").string(), {component.string()}), 60), 0)
          << component << "\n" << ReadTextFile(run_.Stderr());
    }
    // The program's standard error, not the registration's: the TV engine,
    // loaded to be registered, misses its own library until it is.
    fs::remove(run_.Stderr());
  }

  // How often the home menu's screen has been shown: it shows anew at each return to it.
  size_t HomeShown() const {
    return solvan::testing::Occurrences(ReadTextFile(DebugLog()), "screen.showing : FROM screen.OrvelMainGroup ");
  }
  // Leaves the screen for the home menu: by Back, once more for each
  // control of the screen that Back first leaves for the one before; a
  // wizard's first step, which has no way back, by Cancel at the left of
  // the actions that DOWN past the step's content reaches.
  void Leave(const std::string& screen) {
    if (screen != "WizardHost") {
      const size_t homes = HomeShown();
      for (int i = 0; i < 4 && HomeShown() == homes && !Ended(); ++i) PressHandled({XK_Escape});
      return;
    }
    for (int i = 0; i < 40 && Focused() != "the-toolbar-next" && !Ended(); ++i) PressHandled({XK_Down});
    PressHandled({XK_Left});
    EXPECT_EQ(Focused(), "the-toolbar-back");
    PressHandled({XK_Return});
  }

  const fs::path stage_ = SOLVAN_STAGE_DIR;
};

TEST_F(FreshInstallation, EachRoleStartsCleanlyWithTheTemplatesPluginsInTheirInstances) {
  const std::map<std::string, StagedPlugin> staged = StagedPlugins(stage_);
  const std::vector<TemplatePlugin> plugins = TemplatePlugins(ReadTextFile((stage_ / "wizard.xml").string()));
  ASSERT_FALSE(plugins.empty());
  // Nor has a new installation the debug switch, whose trace tells of every download the portal cannot make.
  RegKey::Create(RegRoot::LocalMachine, std::string(solvan::files::kInstallKeyPath)).DeleteValue("ovtv");
  struct Role {
    std::vector<std::string> args;
    std::string ready;
    bool service;
  };
  for (const Role& role : {Role{{"-service", "-no-splash"}, "Ready. SERVICE MODE.", true},
                           Role{{"-no-splash", "-tray-icon", "False"}, "Ready. Launching first module...", false}}) {
    SCOPED_TRACE(role.args.front());
    const std::string log_file = role.service ? run_.ServiceLog() : run_.UiLog();
    const size_t errors_before = ReadTextFile(run_.Stderr()).size();
    pid_ = run_.Start(role.args);
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(run_.WaitForText(log_file, role.ready, 90)) << ReadTextFile(log_file) << ReadTextFile(run_.Stderr());
    ::kill(pid_, SIGTERM);
    EXPECT_EQ(run_.Wait(pid_, 60), 0) << ReadTextFile(run_.Stderr());
    pid_ = -1;
    const std::string log = ReadTextFile(log_file);
    EXPECT_EQ(ErrorLines(log), "") << log;
    EXPECT_EQ(ErrorLines(ReadTextFile(run_.Stderr()).substr(errors_before)), "");
    for (const TemplatePlugin& p : plugins) {
      const auto found = staged.find(p.id);
      if (found == staged.end()) {
        ADD_FAILURE() << p.id << " is not staged";
        continue;
      }
      const std::string& name = found->second.name;
      SCOPED_TRACE(name);
      EXPECT_NE(log.find("Starting plug-in \"" + name + "\""), std::string::npos) << log;
      if (!role.service || p.service) {
        EXPECT_EQ(log.find("Skipping " + name + "."), std::string::npos) << log;
        EXPECT_NE(log.find("Destroying " + name + " ("), std::string::npos) << "not loaded\n" << log;
      } else {
        EXPECT_NE(log.find("Skipping " + name + ". It is NOT set to run in service mode"), std::string::npos) << log;
      }
    }
  }
  // The configuration was seeded from the template.
  EXPECT_TRUE(fs::exists(base_ + "data/configuration.xml"));
}

// The screens shown from the offset of the debug log on, but the home menu.
std::vector<std::string> ShownScreens(const std::string& log, size_t offset) {
  static const std::string kShow = "screen.show : FROM screen.";
  std::vector<std::string> out;
  for (size_t at = log.find(kShow, offset); at != std::string::npos; at = log.find(kShow, at + 1)) {
    const size_t from = at + kShow.size();
    const std::string screen = log.substr(from, log.find(' ', from) - from);
    if (screen != "OrvelMainGroup") out.push_back(screen);
  }
  return out;
}

TEST_F(FreshInstallation, EachHomeMenuEntryOfTheTemplateOpensByKeys) {
  const std::vector<MenuEntry> entries = RootEntries(ReadTextFile((stage_ / "wizard.xml").string()));
  ASSERT_FALSE(entries.empty());
  // The home menu shows an entry only when its module is installed: each is
  // staged, so that the walk below meets them in the template's order.
  const std::map<std::string, StagedPlugin> staged = StagedPlugins(stage_);
  for (const MenuEntry& e : entries) {
    ASSERT_TRUE(staged.count(e.plugin_id)) << e.caption << ": " << e.plugin_id << " is not staged";
    ASSERT_NE(ExpectedScreen(e), "") << e.caption << ": which screen does " << staged.at(e.plugin_id).name << " show?";
  }

  pid_ = run_.Start({"-no-splash", "-tray-icon", "False", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  size_t homes = 1;
  auto home_again = [&] {
    ++homes;
    if (!Eventually([&] { return HomeShown() >= homes; }))
      return ::testing::AssertionFailure() << "no return to the home menu\n" << Diagnosis();
    return solvan::testing::FocusFullScreenWindow(x_) ? ::testing::AssertionSuccess()
                                                      : ::testing::AssertionFailure() << "no main window";
  };
  for (const MenuEntry& e : entries) {
    SCOPED_TRACE(e.caption);
    Settle();
    ASSERT_TRUE(solvan::testing::FocusFullScreenWindow(x_));
    const size_t offset = ReadTextFile(DebugLog()).size();
    auto opened = [&] {
      const std::vector<std::string> shown = ShownScreens(ReadTextFile(DebugLog()), offset);
      return shown.empty() ? std::string() : shown.front();
    };
    // OK opens a group without ways in; a group with ways shows them, RIGHT reaches them and OK opens the first.
    const bool ways = e.children || staged.at(e.plugin_id).launch_modes;
    PressHandled({XK_Return});
    if (ways) PressHandled({XK_Right, XK_Return});
    Eventually([&] { return !opened().empty(); });
    ASSERT_EQ(opened(), ExpectedScreen(e)) << ReadTextFile(DebugLog()).substr(offset, 6000) << Diagnosis();
    // Back returns to the home menu (and from the ways to the groups); DOWN reaches the next group.
    Settle();
    ASSERT_TRUE(solvan::testing::FocusFullScreenWindow(x_));
    Leave(opened());
    ASSERT_TRUE(home_again());
    Settle();
    if (ways) PressHandled({XK_Escape});
    PressHandled({XK_Down});
  }
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
