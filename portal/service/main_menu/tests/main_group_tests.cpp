// The home menu launched as the configuration's root menu item by the
// plug-in test host, on the theme's screens, with fixture modules whose
// descriptions declare launch modes; commands go to the focused control as
// a remote sends them, and the fixtures journal the values they are
// launched with. The test answers "orvel-base.get-status" as the portal's
// base service would, and sets up tuners and lineups as the TV setup
// wizards do: a tuner configuration file and the TV engine's lineups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "interfaces/tv.h"
#include "platform/com/com_runtime.h"
#include "platform/typelib/typelib.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToDispatch;
using solvan::oleauto::VariantToString;
using solvan::testing::PluginTestHost;
using solvan::testing::TempFolder;

namespace {

// Ids by which the menu tree and the fixture descriptions find each other. kTV's description
// declares the launch modes live and guide, so an item with it gives two ways in; kPlain declares
// none. Items with kPortal are held back until the status says online, and kMenu is the root
// item's plug-in.
const char* const kTV = "{A3E51C20-7B44-4F0E-9C1D-2E6F8B5A0D31}";
const char* const kPlain = "{A3E51C20-7B44-4F0E-9C1D-2E6F8B5A0D32}";
const char* const kPortal = "{6C25AC23-03D0-49F0-A907-522481956A74}";
const char* const kFolder = "{92CA30AA-F375-4CB3-9961-42E1EA57BD75}";
const char* const kMenu = "{5EDC021D-5290-47CE-AB7E-CE91F60295DB}";

// The stream is a temporary that closes at the end of the statement, so the text is flushed before
// the function returns and the host can read it at once. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A path that cannot be opened gives an empty string, not an error. Launched() depends on this,
// because no journal exists while nothing has been launched.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// create_symlink throws when the link already exists, so each link may be made only once in a
// given folder.
void Link(const std::string& target, const std::string& link) {
  std::filesystem::create_directories(std::filesystem::path(link).parent_path());
  std::filesystem::create_symlink(target, link);
}

// One plugins folder per process: the deliverables read theirs once.
const std::string& PluginsFolder() {
  // Static, so the folder outlasts each host made during the run. It must stand before path, whose
  // initializer reads it.
  static TempFolder folder("solvan-main-menu-plugins");
  // The lambda runs on the first call only. Later tests get the same path back, and a second run
  // would fail on links that are already there.
  static const std::string path = [] {
    const std::string root = folder.Path();
    const std::string menu = std::string(MAIN_MENU_FOLDER) + "/";
    for (const char* f : {"OrvelMainMenuModule.so", "OrvelMainMenuModule.plugin", "OrvelMainMenuModule.tlb"})
      Link(menu + f, root + "OrvelMainMenuModule/" + f);
    struct Fixture {
      const char* folder;
      const char* id;
      const char* modes;
    };
    // All four fixtures share one library and differ only in folder, id and modes. The folder
    // names matter beyond this function: the tests expect a journal line to begin with "tv|",
    // "plain|" or "portal|".
    for (const Fixture& f : {Fixture{"tv", kTV,
                                     "<launch-mode name=\"live\" caption=\"Watch TV\" description=\"Live now\"/>"
                                     "<launch-mode name=\"guide\" caption=\"Guide\" description=\"What is on\"/>"},
                             Fixture{"plain", kPlain, ""}, Fixture{"portal", kPortal, ""},
                             Fixture{"folder", kFolder, ""}}) {
      // The description is written to match its folder, for example tv/tv.plugin, and names
      // MenuFixture.so without a path, which is why the library is linked in next to it.
      WriteFile(root + f.folder + "/" + f.folder + ".plugin",
                std::string("<?xml version=\"1.0\"?><plugin-description version=\"1\"><plugin-name>Fixture ") +
                    f.folder + "</plugin-name><plugin-id>" + f.id +
                    "</plugin-id><short-description>A fixture</short-description><plugin-version>1.0</plugin-version>"
                    "<plugin-type>module</plugin-type><module-type>fixture</module-type><program-details>"
                    "<main-file>MenuFixture.so</main-file>" + f.modes + "</program-details></plugin-description>");
      Link(MENU_FIXTURE, root + f.folder + "/MenuFixture.so");
    }
    return root;
  }();
  return path;
}

// The root launches the menu; its children are the groups.
const std::string kTree = std::string() +
    "<menu-item id=\"10\" caption=\"TV\" image=\"tv.png\" description=\"Television\" sound=\"tv.wav\" plugin-id=\"" +
    kTV + "\" flags=\" tv.card.check tv.lineup.check \"><menu-items>"
    "<menu-item id=\"11\" caption=\"Recorded\" image=\"rec.png\" plugin-id=\"" + kPlain + "\"/>"
    "<menu-item id=\"12\" caption=\"Hidden\" plugin-id=\"" + kPlain + "\"><permissions enabled=\"false\"/></menu-item>"
    "<menu-item id=\"13\" caption=\"Not installed\" plugin-id=\"{00000000-0000-0000-0000-0000000000AB}\"/>"
    "<menu-item id=\"14\" caption=\"More TV\" image=\"more.png\" plugin-id=\"" + kTV + "\"/>"
    "<menu-item id=\"15\" caption=\"Private\" plugin-id=\"" + kPlain + "\"><permissions everyone=\"false\">"
    "<grant>ann</grant></permissions></menu-item>"
    "</menu-items></menu-item>"
    "<menu-item id=\"20\" caption=\"Web\" image=\"web.png\" plugin-id=\"" + kPortal + "\"/>"
    "<menu-item id=\"30\" caption=\"Folder\" plugin-id=\"" + kFolder + "\"><menu-items>"
    "<menu-item id=\"31\" caption=\"Inside\" plugin-id=\"" + kPlain + "\"/></menu-items></menu-item>"
    "<menu-item id=\"40\" caption=\"Gone\" plugin-id=\"{00000000-0000-0000-0000-0000000000AB}\"/>"
    "<menu-item id=\"50\" caption=\"Off\" plugin-id=\"" + kPlain + "\"><permissions enabled=\"false\"/></menu-item>"
    "<menu-item id=\"60\" caption=\"Mixed\" plugin-id=\"" + kPlain + "\"><menu-items>"
    "<menu-item id=\"61\" caption=\"Portal child\" plugin-id=\"" + kPortal + "\"/>"
    "<menu-item id=\"62\" caption=\"Plain child\" plugin-id=\"" + kPlain + "\" flags=\"none\"/>"
    "</menu-items></menu-item>";

// A test calls Start() for a host and its configuration, then Launch() to load the menu from it,
// then sends commands and reads the screen or the journal. The read helpers look at whichever
// screen has the focus at that moment, so their answers change as screens open and close.
class MainMenuTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("SOLVAN_MENU_FIXTURE_JOURNAL"); }

  // A new host whose root menu item is the menu with the tree below it.
  void Start(const std::string& theme_folder = "", const std::string& tree = kTree) {
    host.reset();  // one host at a time: each takes over the process's loggers
    host = std::make_unique<PluginTestHost>(PluginsFolder(), true, theme_folder);
    // The journal lies in the data folder of the new host, so its path is known only once the host
    // exists. The variable has to be set before Launch(), and the overwrite flag 1 replaces the
    // path left by an earlier Start() in the same test.
    journal = host->DataFolder() + "journal.txt";
    setenv("SOLVAN_MENU_FIXTURE_JOURNAL", journal.c_str(), 1);
    config = host->DataFolder() + "configuration.xml";
    // The tree is placed inside the menu-items of item 1, so the outermost items of the tree
    // become the menu's left entries.
    WriteFile(config, std::string("<?xml version=\"1.0\"?><configuration version=\"1\"><general><plugin-properties/>"
                                  "</general><users/><menu><menu-item id=\"1\" caption=\"Home\" plugin-id=\"") +
                          kMenu + "\"><menu-items>" + tree +
                          "</menu-items></menu-item></menu><plugins/></configuration>");
  }
  // The user is set before the root item loads, because the permissions decide which items are
  // listed. It may be called again on the same host for another user. A failed assertion here ends
  // only this helper, not the calling test.
  void Launch(const std::string& user = "") {
    host->SetCurrentUser(user);
    ASSERT_TRUE(host->LoadRootMenuItem(config)) << ::testing::PrintToString(host->MainLog());
  }
  void Commands(std::initializer_list<const char*> commands) {
    for (const char* c : commands) host->Command(c);
  }

  // Gives null when no screen has the focus or the screen yields no such control. The tests use
  // this to tell which screen is in front: "left-hand-menu" stands for the home menu, "buttons"
  // for the offline screen.
  template <class I>
  ComPtr<I> Control(const std::string& name) {
    ComPtr<ISolvanScreen> screen = host->FocusedScreen();
    ComPtr<ISolvanControl> control;
    if (screen) OleCheck(screen->get_Controls(name, control.put()));
    return control ? control.As<I>() : nullptr;
  }
  // Reads the values the screen itself shows, such as title and subtitle. The text in angle
  // brackets keeps a missing screen apart from a value that is merely empty.
  std::string Data(const std::string& name) {
    ComPtr<ISolvanScreen> screen = host->FocusedScreen();
    if (!screen) return "<no screen>";
    ComPtr<ISolvanItem> data;
    OleCheck(screen->get_Data(data.put()));
    return Text(data.get(), name);
  }
  // Returns "<no pages>" both without a screen and on a screen lacking the control, so neither can
  // pass for a page with an empty name.
  std::string Page() {
    ComPtr<ISolvanPages> pages = Control<ISolvanPages>("pages");
    std::string page = "<no pages>";
    if (pages) OleCheck(pages->get_Page(&page));
    return page;
  }
  static std::string Text(ISolvanItem* item, const std::string& name) {
    Variant v;
    OleCheck(item->get_Values(Variant(name), &v));
    return VariantToString(v);
  }
  // Each left entry: its caption, then its sub-entries as
  // "caption|launch-mode|menu-item-id|item-number|plugin-id|flags".
  std::vector<std::vector<std::string>> Entries() {
    // An empty result means the focused screen has no left menu. A value that is empty still keeps
    // its separator, as in "Recorded||11|3|", where the launch mode is blank, and the flags close
    // the text without a separator after them.
    std::vector<std::vector<std::string>> out;
    ComPtr<ISolvanMenu> left = Control<ISolvanMenu>("left-hand-menu");
    if (!left) return out;
    int32_t count = 0;
    OleCheck(left->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> entry;
      OleCheck(left->get_Items(i, entry.put()));
      std::vector<std::string> row{Text(entry.get(), "caption")};
      Variant items;
      OleCheck(entry->get_Values(Variant("items"), &items));
      // An entry may have no list at all. The count then stays 0 and the row holds the caption
      // alone, as the expected {"Web"} does.
      ComPtr<ISolvanItemList> list = VariantToDispatch(items).As<ISolvanItemList>();
      int32_t n = 0;
      if (list) OleCheck(list->get_Count(&n));
      for (int32_t k = 0; k < n; ++k) {
        ComPtr<ISolvanItem> sub;
        OleCheck(list->get_Items(k, sub.put()));
        std::string text;
        for (const char* name : {"caption", "launch-mode", "menu-item-id", "item-number", "plugin-id"})
          text += Text(sub.get(), name) + "|";
        row.push_back(text + Text(sub.get(), "flags"));
      }
      out.push_back(row);
    }
    return out;
  }
  // What the fixtures were launched with, one line per launch, since the last call.
  std::vector<std::string> Launched() {
    // Reading also empties: the journal is deleted afterwards, so each call reports only launches
    // made since the one before. Deleting a journal that was never written is no error, and the
    // result is then an empty list.
    std::vector<std::string> out;
    std::istringstream in(ReadFile(journal));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    std::filesystem::remove(journal);
    return out;
  }

  // Start() replaces the host, and both paths below point into the data folder of the current one.
  std::unique_ptr<PluginTestHost> host;
  std::string journal, config;
};

// Must equal the flags attribute of item 10 in kTree, including the blank at each end, since the
// tests compare the text exactly.
const std::string kTVFlags = " tv.card.check tv.lineup.check ";

TEST_F(MainMenuTest, TheMenuFollowsTheTreeTheDescriptionsAndTheUser) {
  const std::string tv = std::string(kTV), plain = std::string(kPlain);
  // Item 10 gives one way per launch mode (1 and 2), Recorded has no modes and gives one (3), and
  // item 14 gives two (4 and 5). The disabled item 12 and the uninstalled item 13 take no number.
  // The flags of item 10 are not copied to its children's entries, so theirs end blank.
  const std::vector<std::string> tv_entry = {
      "TV",
      "Watch TV|live|10|1|" + tv + "|" + kTVFlags,
      "Guide|guide|10|2|" + tv + "|" + kTVFlags,
      "Recorded||11|3|" + plain + "|",
      "Watch TV|live|14|4|" + tv + "|",
      "Guide|guide|14|5|" + tv + "|",
  };
  // Web has neither children nor modes. Folder has the usable child 31, yet no way in is expected
  // below it. Items 40 and 50 are missing from the whole list because one is not installed and the
  // other is disabled.
  const std::vector<std::string> others[] = {{"Web"}, {"Folder"}};
  // kPlain has no launch modes, so the group adds no way of its own and numbering starts with its
  // first child.
  const std::vector<std::string> mixed = {"Mixed", "Portal child||61|1|" + std::string(kPortal) + "|",
                                          "Plain child||62|2|" + plain + "|none"};
  struct Case {
    const char* user;
    bool private_listed;
  };
  Start();
  // Item 15 is closed to everyone but "ann". With no current user it is listed, bob does not see
  // it, and ANN does, so the grant is matched without regard to case.
  for (const Case& c : {Case{"", true}, Case{"bob", false}, Case{"ANN", true}}) {
    SCOPED_TRACE(c.user);
    Launch(c.user);
    // Private is the last child of its group, so it can be appended as number 6 without
    // renumbering the other ways.
    std::vector<std::string> first = tv_entry;
    if (c.private_listed) first.push_back("Private||15|6|" + plain + "|");
    EXPECT_EQ(Entries(), (std::vector<std::vector<std::string>>{first, others[0], others[1], mixed}));
  }
}

// The first page of the theme's screen decides what the start shows; a
// screen without the pages control closes the module before anything else.
TEST_F(MainMenuTest, TheStartShowsTheWelcomeOrTheFirstGroup) {
  // The shipped screen, which both variants below are cut from. The cutting needs the welcome page
  // to stand before the menu page and both before the closing pages tag.
  const std::string menu_first =
      ReadFile(std::string(SOLVAN_SOURCE_DIR) + "/themes/default/OrvelMainGroup.screen");
  std::string reordered = menu_first;
  const size_t welcome = reordered.find("<page name=\"welcome\">");
  const size_t menu = reordered.find("<page name=\"menu\">");
  const size_t pages_end = reordered.find("</pages>");
  ASSERT_TRUE(welcome != std::string::npos && menu != std::string::npos && pages_end != std::string::npos);
  // Swaps the two pages by joining four pieces. With the marks at 100, 400 and 900, these are 0 to
  // 100, then 400 to 900 (menu), then 100 to 400 (welcome), then the rest from 900. The length
  // stays the same.
  reordered = reordered.substr(0, welcome) + reordered.substr(menu, pages_end - menu) +
              reordered.substr(welcome, menu - welcome) + reordered.substr(pages_end);
  std::string no_pages = menu_first;
  // 12 is the length of name="pages" with its quotes. Renaming the control keeps the screen valid
  // while a lookup of "pages" finds nothing.
  no_pages.replace(no_pages.find("name=\"pages\""), 12, "name=\"other\"");
  struct Case {
    const char* name;
    std::string screen;  // empty: the default theme's
    std::string page, title, subtitle;
  };
  // The subtitle "TV" in the second case is the caption of the first group. An empty page marks
  // the case in which the module is expected to close.
  const std::vector<Case> cases = {
      {"welcome first", "", "welcome", "", "Welcome"},
      {"menu first", reordered, "menu", "Main Menu", "TV"},
      {"no pages control", no_pages, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder theme("solvan-main-menu-theme");
    if (!c.screen.empty()) WriteFile(theme.Path() + "OrvelMainGroup.screen", c.screen);
    Start(c.screen.empty() ? "" : theme.Path());
    Launch();
    // The status request has to go out during the start, but not when the module closes for want
    // of its pages control.
    bool asked = false;
    for (const PluginTestHost::Message& m : host->Sent()) asked = asked || m.subject == "orvel-base.get-status";
    if (c.page.empty()) {
      EXPECT_EQ(host->FocusedScreen(), nullptr);
      EXPECT_FALSE(asked);
      continue;
    }
    EXPECT_TRUE(asked);
    EXPECT_EQ(Page(), c.page);
    EXPECT_EQ(Data("title"), c.title);
    EXPECT_EQ(Data("subtitle"), c.subtitle);
    ComPtr<ISolvanMenu> left = Control<ISolvanMenu>("left-hand-menu");
    ASSERT_TRUE(left);
    ComPtr<ISolvanItem> first;
    OleCheck(left->get_Items(0, first.put()));
    // The first left entry is drawn as active only if the start shows the menu page; behind the
    // welcome page both values must be blank.
    const bool marked = c.page == "menu";
    EXPECT_EQ(Text(first.get(), "frame"), marked ? "new-left-active-frame" : "");
    EXPECT_EQ(Text(first.get(), "active-image"), marked ? "Y" : "");
  }
}

// One run through the menu by commands alone. Each step: the commands, then
// what the fixtures were launched with (as "<fixture>|name=value..." lines,
// checked by the values named) or, when nothing was launched, the page the
// offline screen shows ("" when none shows).
TEST_F(MainMenuTest, LaunchingByCommands) {
  Start();
  // Has to come after Start(), which creates the data folder, and before Launch(), which loads the
  // menu.
  setenv("SOLVAN_RUNTIME_DIR", (host->DataFolder() + "run").c_str(), 1);
  Launch();
  auto set_up_tuner = [&] {
    // A file tuner in the data folder, with the staged graph file that describes it.
    std::filesystem::create_directories(host->DataFolder() + "tv/streams/menu");
    WriteFile(host->DataFolder() + "tv/streams/menu/506000.ts", "");
    WriteFile(host->DataFolder() + "tuner-configuration.xml",
              "<tuner-config><group lineup=\"1\"><tuner device=\"Solvan File Tuner\" instance=\"0\" "
              "graph=\"menu-file-tuner\" id=\"file-tuner\"/></group></tuner-config>");
  };
  auto set_up_lineup = [&] {
    // The engine takes its library when it loads; the server is held to the
    // end, since it keeps process-wide objects for the process's life.
    ASSERT_EQ(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(TV_TYPELIB).get(), TV_TYPELIB), S_OK);
    // The order matters: the type library is registered first, then the server registers its
    // classes, and only then can the engine object be created.
    static const std::shared_ptr<solvan::com::ComLibrary> server = solvan::com::LoadComLibrary(SOLVAN_TV_SERVER);
    ASSERT_EQ(server->register_server()(), S_OK);
    ComPtr<ISolvanTVSystem> engine = CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ASSERT_TRUE(engine);
    ComPtr<ITVLineups> lineups;
    OleCheck(engine->GetLineups(lineups.put()));
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups->NewLineup(lineup.put()));
    OleCheck(lineup->put_Name("Here"));
    std::string error;
    VARIANT_BOOL saved = VARIANT_FALSE;
    OleCheck(lineup->Save(&error, &saved));
    ASSERT_TRUE(saved) << error;
  };
  // Plays the base service's answer. The menu keeps the last status it was sent, so one call holds
  // for the following steps until the next one.
  auto status = [&](bool online) { host->Send("orvel-base.response.status", {{"online", Variant(online)}}); };
  const std::string tv = kTV, plain = kPlain, portal = kPortal;
  struct Step {
    const char* name;
    std::function<void()> before;
    std::vector<const char*> commands;
    std::string fixture;                  // the launched fixture; empty: none
    std::vector<std::string> values;      // "name=value" the launch carries
    std::vector<std::string> not_values;  // names it must not carry
    std::string offline_page;             // when none launched
  };
  // The steps share one host and each starts from the focus the previous one left, so none can be
  // moved or dropped alone. In the first, digit 3 is Recorded, which has no flags itself; the
  // checks of its TV group still stop it. From TV, three DOWNs pass Web and Folder and reach
  // Mixed, and two UPs from there lead back to Web.
  const std::vector<Step> steps = {
      {"SELECT opens the first group, digit 3 finds no tuner", nullptr, {"SELECT", "3"}, "", {}, {}, "notv"},
      {"BACK closes the offline screen", nullptr, {"BACK"}, "", {}, {}, ""},
      {"a tuner but no lineup", set_up_tuner, {"1"}, "", {}, {}, "notv"},
      {"BACK again", nullptr, {"BACK"}, "", {}, {}, ""},
      {"tuner and lineup set up after the start: launched", set_up_lineup, {"1"}, "tv",
       {"caption=TV", "menu-item-id=10", "plugin-id=" + tv, "flags=" + kTVFlags, "sub.caption=Watch TV",
        "sub.launch-mode=live", "sub.menu-item-id=10", "sub.item-number=1", "launch-mode=live"},
       {"items", "sub.items"}, ""},
      {"a child's own entry under the group", nullptr, {"3"}, "plain",
       {"menu-item-id=10", "sub.menu-item-id=11", "plugin-id=" + tv, "sub.plugin-id=" + plain, "sub.image=rec.png"},
       {"launch-mode", "sub.launch-mode"}, ""},
      {"a child's launch mode", nullptr, {"5"}, "tv",
       {"sub.menu-item-id=14", "sub.launch-mode=guide", "launch-mode=guide", "sub.image=more.png"}, {}, ""},
      {"a portal child before any status: offline", nullptr, {"BACK", "DOWN", "DOWN", "DOWN", "SELECT", "1"}, "",
       {}, {}, "offline"},
      {"BACK on the offline screen", nullptr, {"BACK"}, "", {}, {}, ""},
      {"digit 3 with two sub-entries does nothing", nullptr, {"3"}, "", {}, {}, ""},
      {"online: the sub-entry's plug-in is launched", [&] { status(true); }, {"1"}, "portal",
       {"plugin-id=" + plain, "sub.plugin-id=" + portal, "sub.menu-item-id=61"}, {"launch-mode"}, ""},
      {"a child's own flags win over none", nullptr, {"2"}, "plain", {"sub.flags=none"}, {}, ""},
      {"offline again: SELECT on an entry without sub-entries", [&] { status(false); },
       {"BACK", "UP", "UP", "SELECT"}, "", {}, {}, "offline"},
      {"a later refusal makes a new offline screen after BACK", nullptr, {"BACK", "SELECT"}, "", {}, {}, "offline"},
      {"online: the entry itself is launched", [&] {
         // The offline screen of the previous step is still open. Without this BACK the SELECT
         // would press that screen's own button instead of opening Web.
         host->Command("BACK");
         status(true);
       },
       {"SELECT"}, "portal", {"caption=Web", "menu-item-id=20", "plugin-id=" + portal},
       {"launch-mode", "sub.caption"}, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.before) s.before();
    for (const char* c : s.commands) host->Command(c);
    // Called for steps that launch nothing as well, so that a stray launch is reported under the
    // step that caused it.
    const std::vector<std::string> launched = Launched();
    if (s.fixture.empty()) {
      EXPECT_TRUE(launched.empty()) << ::testing::PrintToString(launched);
      if (s.offline_page.empty()) {
        EXPECT_NE(Control<ISolvanMenu>("left-hand-menu"), nullptr) << "the home menu has the focus";
      } else {
        EXPECT_EQ(Page(), s.offline_page);
        EXPECT_NE(Control<ISolvanMenu>("buttons"), nullptr) << "the offline screen has the focus";
      }
      continue;
    }
    // Ends the whole test on a mismatch, because the later steps count on this step's fixture
    // having opened.
    ASSERT_EQ(launched.size(), 1u) << ::testing::PrintToString(launched);
    // The added bar closes the last value, so each one can be searched for with a bar on both
    // sides. "|caption=TV|" then does not match inside "sub.caption=TV" or "caption=TV2".
    const std::string line = launched[0] + "|";
    EXPECT_EQ(line.rfind(s.fixture + "|", 0), 0u) << line;
    for (const std::string& v : s.values) EXPECT_NE(line.find("|" + v + "|"), std::string::npos) << v << " in " << line;
    // The leading bar matters here too: a line with sub.launch-mode does not count as carrying
    // launch-mode.
    for (const std::string& n : s.not_values)
      EXPECT_EQ(line.find("|" + n + "="), std::string::npos) << n << " in " << line;
    // The fixture's screen: Back closes the module and the menu is back.
    host->Command("BACK");
    // Focus must return to the ways of the same group, since the next step may go straight on with
    // a digit.
    EXPECT_NE(Control<ISolvanMenu>("right-hand-menu"), nullptr);
  }
}

// No status and no refused launch come before this: the message alone opens the offline page. Its
// caption becomes the title, its image the title icon and its sub.caption the subtitle.
TEST_F(MainMenuTest, ThePortalCanShowTheOfflinePage) {
  Start();
  Launch();
  host->Send("orvel-main-group.show-offline",
             {{"caption", Variant("Photos")}, {"image", Variant("p.png")}, {"sub.caption", Variant("Albums")}}, true);
  EXPECT_EQ(Page(), "offline");
  EXPECT_EQ(Data("title"), "Photos");
  EXPECT_EQ(Data("title-icon"), "p.png");
  EXPECT_EQ(Data("subtitle"), "Albums");
  host->Command("SELECT");  // OK on its Back button
  EXPECT_NE(Control<ISolvanMenu>("left-hand-menu"), nullptr);
}

// Below a group's ways, three buttons send the base service's user requests
// to everyone; DOWN from the last way reaches them, UP returns.
TEST_F(MainMenuTest, TheUserButtonsAskTheBaseService) {
  Start();
  Launch();
  // SELECT leaves the welcome page for the first group and RIGHT moves the focus to that group's
  // ways.
  Commands({"SELECT", "RIGHT"});
  ASSERT_EQ(host->FocusedControl(), "right-hand-menu");
  ComPtr<ISolvanMenu> ways = Control<ISolvanMenu>("right-hand-menu");
  int32_t count = 0;
  OleCheck(ways->get_Count(&count));
  // Jumps to the last way by count, so the test does not depend on how many ways the group has; a
  // single DOWN then leaves the list.
  OleCheck(ways->put_SelectedIndex(count - 1));
  host->Command("DOWN");
  EXPECT_EQ(host->FocusedControl(), "users-menu");
  ComPtr<ISolvanMenu> users = Control<ISolvanMenu>("users-menu");
  // Listed in the order of the buttons, as the loop index picks both the button and the request
  // expected from it.
  const std::vector<std::string> requests = {"orvel-base.add-user", "orvel-base.switch-user", "orvel-base.remove-users"};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(requests[size_t(i)]);
    // Marks the end of the log before the key press, so the scan below sees only lines this button
    // added and not the request of the previous one.
    const size_t logged = host->DebugLog().size();
    OleCheck(users->put_SelectedIndex(i));
    host->Command("SELECT");
    // Sent to everyone: the log line names no target.
    std::vector<std::string> sent;
    const std::vector<std::string> log = host->DebugLog();
    for (size_t n = logged; n < log.size(); ++n)
      if (log[n].find("RECEIVE : orvel-base.") != std::string::npos) sent.push_back(log[n]);
    ASSERT_EQ(sent.size(), 1U);
    // The text on both sides pins the whole subject, so a longer name that merely begins the same
    // way would not pass.
    EXPECT_NE(sent[0].find("RECEIVE : " + requests[size_t(i)] + " : FROM "), std::string::npos) << sent[0];
    EXPECT_EQ(sent[0].find(": TO ("), std::string::npos) << sent[0];
  }
  // The third button is still selected here, so UP has to lead back to the ways from there and not
  // just from the first button.
  host->Command("UP");
  EXPECT_EQ(host->FocusedControl(), "right-hand-menu");
}
}  // namespace
