// The library browsing module launched as the configuration's root menu item
// by the plug-in test host, on the default theme's "Media" screen, over a
// library folder of the test's own whose sections the test writes through
// the library's interface; commands go to the focused control as a remote
// sends them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "interfaces/menu.h"
#include "interfaces/menu_views.h"
#include "interfaces/screens.h"
#include "interfaces/updown.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::PluginTestHost;
using solvan::testing::TempFolder;

namespace {

const char* const kModule = "{3479D0BA-89ED-4DB2-855E-D1EE75E28BE6}";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One plugins folder per process: the deliverables read theirs once.
const std::string& PluginsFolder() {
  static TempFolder folder("solvan-library-module-plugins");
  static const std::string path = [] {
    const std::string root = folder.Path() + "LibraryModule/";
    std::filesystem::create_directories(root);
    for (const char* f : {"LibraryModule.so", "LibraryModule.plugin", "LibraryModule.tlb"})
      std::filesystem::create_symlink(std::string(LIBRARY_MODULE_FOLDER) + "/" + f, root + f);
    return folder.Path();
  }();
  return path;
}

struct Item {
  const char* name;
  const char* genre;
};
// Two genres: Comedy holds one film, Drama two.
const std::vector<Item> kItems = {{"Alpha", "Drama"}, {"Beta", "Comedy"}, {"Gamma", "Drama"}};

// A view: its name and the group tags of its steps before the items.
struct View {
  std::string name;
  std::vector<std::string> groups;
};

class LibraryModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { library_server = solvan::com::LoadComLibrary(SOLVAN_LIBRARY_SERVER); }

  // A new host on the theme (with theme_folder's files first); the library
  // server registered in its registry.
  void NewHost(const std::string& theme_folder = "") {
    host.reset();  // one host at a time: each takes over the process's loggers
    host = std::make_unique<PluginTestHost>(PluginsFolder(), true, theme_folder);
    ASSERT_EQ(library_server->register_server()(), S_OK);
  }
  ComPtr<ISLSection> Section(const std::string& name = "Media") {
    ComPtr<ISolvanLibrary> library = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    ComPtr<ISLSection> section;
    OleCheck(library->OpenSection(name, VARIANT_TRUE, section.put()));
    return section;
  }
  void Fill(const std::vector<View>& views, const std::string& name = "Media") {
    ComPtr<ISLSection> section = Section(name);
    for (const Item& i : kItems) {
      ComPtr<ISLItem> item;
      OleCheck(section->AddItem(i.name, std::string("/films/") + i.name + ".mkv", item.put()));
      OleCheck(item->put_Image("/covers/film.png"));
      ComPtr<ISolvanItem> tags;
      OleCheck(item->get_Tags(tags.put()));
      OleCheck(tags->put_Values(Variant("genre"), Variant(i.genre)));
      OleCheck(item->SaveTags());
    }
    for (const View& v : views) {
      ComPtr<ISLView> view;
      OleCheck(section->AddView(v.name, view.put()));
      for (const std::string& g : v.groups) {
        ComPtr<ISLViewStep> step;
        OleCheck(view->AddStep(g, step.put()));
      }
      ComPtr<ISLViewStep> items;
      OleCheck(view->AddStep("", items.put()));
    }
  }
  // Launches the module as the root menu item "Videos" with these settings.
  void Launch(const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    std::string properties;
    for (const auto& [name, value] : settings)
      properties += "<plugin-property name=\"" + name + "\">" + value + "</plugin-property>";
    const std::string config = host->DataFolder() + "configuration.xml";
    WriteFile(config, std::string("<?xml version=\"1.0\"?><configuration version=\"1\"><general><plugin-properties/>"
                                  "</general><users/><menu><menu-item id=\"1\" caption=\"Videos\" image=\"group-videos\""
                                  " plugin-id=\"") +
                          kModule + "\"><plugin-properties>" + properties +
                          "</plugin-properties></menu-item></menu><plugins/></configuration>");
    ASSERT_TRUE(host->LoadRootMenuItem(config)) << ::testing::PrintToString(host->MainLog());
  }
  void Commands(std::initializer_list<const char*> commands) {
    for (const char* c : commands) host->Command(c);
  }

  ComPtr<ISolvanScreen> Screen() { return host->FocusedScreen(); }
  template <class I>
  ComPtr<I> Control(const std::string& name) {
    ComPtr<ISolvanScreen> screen = Screen();
    ComPtr<ISolvanControl> control;
    if (screen) OleCheck(screen->get_Controls(name, control.put()));
    return control ? control.As<I>() : nullptr;
  }
  std::string Data(const std::string& name) {
    ComPtr<ISolvanScreen> screen = Screen();
    if (!screen) return "<no screen>";
    ComPtr<ISolvanItem> data;
    OleCheck(screen->get_Data(data.put()));
    return Text(data.get(), name);
  }
  std::string CloseState() {
    std::string state;
    OleCheck(Screen()->get_ActionState("close", &state));
    return state;
  }
  static std::string Text(ISolvanItem* item, const std::string& name) {
    Variant v;
    OleCheck(item->get_Values(Variant(name), &v));
    return v.IsNull() || v.IsEmpty() ? std::string() : VariantToString(v);
  }
  template <class List>
  static std::vector<std::string> Captions(List* list) {
    std::vector<std::string> out;
    int32_t count = 0;
    if (list) OleCheck(list->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> entry;
      OleCheck(list->get_Items(i, entry.put()));
      out.push_back(Text(entry.get(), "caption"));
    }
    return out;
  }
  std::vector<std::string> Entries() { return Captions(Control<ISolvanMenu>("views").get()); }
  bool Logged(const std::string& line) {
    for (const std::string& l : host->DebugLog())
      if (l.find(line) != std::string::npos) return true;
    return false;
  }
  int Opened() {
    int n = 0;
    for (const std::string& l : host->DebugLog()) n += l.find("Open item: SELECT") != std::string::npos;
    return n;
  }
  bool Visible(const std::string& action) {
    VARIANT_BOOL visible = VARIANT_FALSE;
    OleCheck(Screen()->get_ActionVisible(action, &visible));
    return visible != VARIANT_FALSE;
  }
  bool Sent(const std::string& subject) {
    for (const auto& m : host->Sent())
      if (m.subject == subject) return true;
    return false;
  }

  std::shared_ptr<solvan::com::ComLibrary> library_server;
  std::unique_ptr<PluginTestHost> host;
};

const View kByGenre{"By genre", {"genre"}};
const View kByName{"By name", {}};
const View kByYear{"By year", {"year"}};

TEST_F(LibraryModuleTest, StartBuildsTheListFromTheSectionsViews) {
  struct Case {
    const char* name;
    std::vector<View> views;
    std::string default_view;
    std::vector<std::string> entries, updown;
    bool cell_visible;
  };
  const Case cases[] = {
      // Alone, the view is entered at once.
      {"one view", {kByGenre}, "", {"Comedy", "Drama"}, {}, false},
      {"three views", {kByGenre, kByName, kByYear}, "", {"By genre", "By name", "By year"},
       {"By genre", "By name", "By year"}, true},
      {"default view entered", {kByName, kByGenre, kByYear}, "By genre", {"Comedy", "Drama"},
       {"By name", "By genre", "By year"}, true},
      {"default view in other case", {kByName, kByGenre, kByYear}, "by GENRE", {"By name", "By genre", "By year"},
       {"By name", "By genre", "By year"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewHost();
    Fill(c.views);
    Launch({{"default-view", c.default_view}});
    EXPECT_EQ(Entries(), c.entries);
    ComPtr<ISolvanUpDown> updown = Control<ISolvanUpDown>("views-updown");
    EXPECT_EQ(Captions(updown.get()), c.updown);
    VARIANT_BOOL visible = VARIANT_FALSE;
    OleCheck(Control<ISolvanControl>("updown-cell")->get_Visible(&visible));
    EXPECT_EQ(visible != VARIANT_FALSE, c.cell_visible);
    if (!c.default_view.empty()) {
      int32_t selected = -1;
      OleCheck(updown->get_SelectedIndex(&selected));
      EXPECT_EQ(selected, c.entries[0] == "Comedy" ? 1 : 0);
    }
  }
}

TEST_F(LibraryModuleTest, ASectionWithoutViewsGetsOneViewOfAllItsItemsInPictures) {
  NewHost();
  Fill({});
  Launch();
  // The one view is entered at once: its items, in pictures.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  std::string shown_mode;
  OleCheck(Control<ISolvanMenu>("views")->get_Mode(&shown_mode));
  EXPECT_EQ(shown_mode, "images");
  ComPtr<ISLSection> section = Section();
  int32_t count = 0;
  OleCheck(section->get_ViewCount(&count));
  ASSERT_EQ(count, 1);
  ComPtr<ISLView> view;
  OleCheck(section->get_Views(0, view.put()));
  int32_t steps = 0;
  OleCheck(view->get_StepCount(&steps));
  ASSERT_EQ(steps, 1);
  ComPtr<ISLViewStep> step;
  OleCheck(view->get_Steps(0, step.put()));
  std::string tag, mode;
  OleCheck(step->get_GroupTag(&tag));
  OleCheck(step->get_Mode(&mode));
  EXPECT_EQ(tag, "");
  EXPECT_EQ(mode, "images");
}

TEST_F(LibraryModuleTest, ASectionThatCannotBeOpenedShowsWhyAndRunsNoScreenLogic) {
  NewHost();
  // The library folder lies below a file: the section file cannot be created.
  WriteFile(host->DataFolder() + "blocker", "x");
  solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, std::string(solvan::files::kInstallKeyPath))
      .SetString("library", host->DataFolder() + "blocker/library/");
  Launch();
  EXPECT_EQ(Data("subtitle"), "Section \"Media\" not found");
  host->Send("media-module.refresh", {{"section", Variant("")}});
  EXPECT_FALSE(Logged("Refreshing views"));
}

TEST_F(LibraryModuleTest, WithoutEitherScreenTheModuleClosesItselfAndShowsNothing) {
  TempFolder theme("solvan-library-module-theme");
  WriteFile(theme.Path() + "Media.screen", "<screen><cells>");  // does not parse
  NewHost(theme.Path());
  Fill({kByGenre});
  Launch({{"screen", "NoSuchScreen"}});
  EXPECT_TRUE(Sent("plugin.close"));
  EXPECT_FALSE(Screen());
}

TEST_F(LibraryModuleTest, TitlesAndTheCloseActionFollowTheWalkDownAndUp) {
  NewHost();
  Fill({kByGenre, kByName});
  Launch();
  struct Step {
    const char* command;
    std::vector<std::string> entries;
    const char *title, *subtitle, *icon, *close;
  };
  const Step steps[] = {
      {nullptr, {"By genre", "By name"}, "Videos", "", "group-videos", "close"},
      {"SELECT", {"Comedy", "Drama"}, "Videos", "By genre", "group-videos", "back"},
      {"DOWN", {"Comedy", "Drama"}, "Videos", "By genre", "group-videos", "back"},
      {"SELECT", {"Alpha", "Gamma"}, "Drama", "By genre", "/covers/film.png", "back"},
      {"BACK", {"Comedy", "Drama"}, "Videos", "By genre", "group-videos", "back"},
      {"BACK", {"By genre", "By name"}, "Videos", "", "group-videos", "close"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command ? s.command : "start");
    if (s.command) host->Command(s.command);
    EXPECT_EQ(Entries(), s.entries);
    EXPECT_EQ(Data("title"), s.title);
    EXPECT_EQ(Data("subtitle"), s.subtitle);
    EXPECT_EQ(Data("icon"), s.icon);
    EXPECT_EQ(CloseState(), s.close);
  }
  // The last selected entry's values stay where the next one has none.
  EXPECT_EQ(Data("selected.caption"), "By genre");
  EXPECT_EQ(Data("selected.file"), "/films/Alpha.mkv");

  host->ClearSent();
  host->Command("BACK");  // "close" at the top
  EXPECT_TRUE(Sent("plugin.close"));
}

TEST_F(LibraryModuleTest, OnTheSearchPagesCloseReturnsOnePage) {
  NewHost();
  Fill({kByGenre});
  Launch();
  ComPtr<ISolvanPages> pages = Control<ISolvanPages>("pages");
  for (const char* page : {"search", "search-results"}) {
    SCOPED_TRACE(page);
    OleCheck(pages->put_Page(page));
    host->Deliver();
    const bool search = std::string(page) == "search";
    EXPECT_EQ(CloseState(), "back");
    EXPECT_EQ(Data("subtitle"), search ? "Search" : "Search results");
    EXPECT_FALSE(Visible("search"));
    EXPECT_EQ(Visible("do-search"), search);
    EXPECT_EQ(Visible("search-type"), search);
    EXPECT_EQ(Visible("queue-video-view"), !search);
    OleCheck(Screen()->put_ActionState("close", "back"));
    host->ClearSent();
    host->Command("BACK");
    std::string shown;
    OleCheck(pages->get_Page(&shown));
    EXPECT_EQ(shown, search ? "library" : "search");
    EXPECT_FALSE(Sent("plugin.close"));
  }
}

TEST_F(LibraryModuleTest, TheUpDownJumpsToItsViewOnlyOnceTheScreenIsShown) {
  // Before: filling the up-down selects its first entry, which reports a
  // change while the module starts; the list stays at the views.
  NewHost();
  Fill({kByGenre, kByName});
  Launch();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"By genre", "By name"}));
  // After: a change jumps to the view chosen.
  ComPtr<ISolvanUpDown> updown = Control<ISolvanUpDown>("views-updown");
  ASSERT_TRUE(updown);
  OleCheck(updown->put_SelectedIndex(1));
  host->Deliver();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
}

// The default screen binds BACK to the "close" action; a screen whose views
// control keeps BACK to itself climbs there and, at the top, hands it on.
TEST_F(LibraryModuleTest, BackAtTheTopOfTheViewsMovesTheFocusBack) {
  TempFolder theme("solvan-library-module-theme");
  std::string screen = ReadFile(std::string(SOLVAN_SOURCE_DIR) + "/themes/default/Media.screen");
  const std::string views = "<views name=\"views\">";
  const size_t at = screen.find(views);
  ASSERT_NE(at, std::string::npos);
  screen.insert(at + views.size(), "<actions non_global=\"back\"/>");
  WriteFile(theme.Path() + "Media.screen", screen);
  NewHost(theme.Path());
  Fill({kByGenre, kByName});
  Launch();
  ASSERT_EQ(host->FocusedControl(), "views") << ::testing::PrintToString(host->MainLog());
  host->Command("SELECT");
  ASSERT_EQ(Entries(), (std::vector<std::string>{"Comedy", "Drama"}));
  host->Command("BACK");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"By genre", "By name"}));
  EXPECT_EQ(host->FocusedControl(), "views");
  EXPECT_EQ(CloseState(), "close");
  host->ClearSent();
  host->Command("BACK");
  EXPECT_NE(host->FocusedControl(), "views");
  EXPECT_NE(host->FocusedControl(), "");
  EXPECT_FALSE(Sent("plugin.close"));
}

TEST_F(LibraryModuleTest, ASingleItemIsOpenedAgainOnReturningToItsLevel) {
  NewHost();
  Fill({kByGenre});
  Launch();
  host->Command("SELECT");  // the one view is entered at once; Comedy, its one film
  EXPECT_EQ(Entries(), std::vector<std::string>{"Beta"});
  EXPECT_GE(Opened(), 1);
  const int first = Opened();
  Commands({"BACK", "SELECT"});
  EXPECT_GT(Opened(), first);
}

TEST_F(LibraryModuleTest, RefreshRereadsOnlyTheBrowsedSection) {
  struct Case {
    const char* section;
    bool refreshes;
  };
  const Case cases[] = {{"", true}, {"mEDIA", true}, {"Other", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    NewHost();
    Fill({kByGenre});
    Fill({kByGenre}, "Other");
    Launch();
    // A film added behind the module's back shows only after a refresh.
    ComPtr<ISLItem> item;
    OleCheck(Section()->AddItem("Delta", "/films/Delta.mkv", item.put()));
    ComPtr<ISolvanItem> tags;
    OleCheck(item->get_Tags(tags.put()));
    OleCheck(tags->put_Values(Variant("genre"), Variant("Action")));
    OleCheck(item->SaveTags());
    host->Send("media-module.refresh", {{"section", Variant(c.section)}}, true);
    EXPECT_EQ(Logged("Refreshing views"), c.refreshes);
    const std::vector<std::string> refreshed{"Action", "Comedy", "Drama"}, before{"Comedy", "Drama"};
    EXPECT_EQ(Entries(), c.refreshes ? refreshed : before);
  }
}

TEST_F(LibraryModuleTest, ALevelEmptiedByARefreshIsLeftForTheOneAbove) {
  NewHost();
  Fill({kByGenre});
  Launch();
  Commands({"DOWN", "SELECT"});  // the one view is entered at once; Drama, two films
  ASSERT_EQ(Entries(), (std::vector<std::string>{"Alpha", "Gamma"}));
  ComPtr<ISLSection> section = Section();
  for (const char* location : {"/films/Alpha.mkv", "/films/Gamma.mkv"}) {
    ComPtr<ISLItem> item;
    OleCheck(section->FindItemByLocation(location, item.put()));
    OleCheck(section->DeleteItem(item.get()));
  }
  host->Send("media-module.refresh", {{"section", Variant("Media")}}, true);
  EXPECT_TRUE(Logged("The views have zero items, going back"));
  EXPECT_EQ(Entries(), std::vector<std::string>{"Comedy"});
}

TEST_F(LibraryModuleTest, TheSearchChoicesAreKeptBetweenRuns) {
  NewHost();
  Fill({kByGenre});
  Launch();
  OleCheck(Screen()->put_ActionState("search-type", "ends"));
  host->Send("plugin.closing");
  // The install folders are read once per process: the state file lies in
  // the first host's data folder.
  std::string text;
  for (const auto& f : std::filesystem::directory_iterator(::GetDataFolder() + "state"))
    text += ReadFile(f.path());
  EXPECT_NE(text.find("media.search-type"), std::string::npos) << text;
  EXPECT_NE(text.find("ends"), std::string::npos) << text;
  EXPECT_NE(text.find("media.search-tag"), std::string::npos) << text;
  Launch();
  std::string state;
  OleCheck(Screen()->get_ActionState("search-type", &state));
  EXPECT_EQ(state, "ends");
}

}  // namespace
