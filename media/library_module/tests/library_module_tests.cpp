// The library browsing module: its views, titles, pages and refreshes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "media/library_module/tests/library_module_fixture.h"
#include "platform/registry/registry.h"

namespace library_module_tests {
namespace {

TEST_F(LibraryModuleTest, StartBuildsTheListFromTheSectionsViews) {
  struct Case {
    const char* name;
    std::vector<View> views;
    std::string default_view;
    // What the views list and the up-down are expected to show. They differ once a view has been
    // entered: the list then shows that view's groups, while the up-down still names all the
    // views.
    std::vector<std::string> entries, updown;
    bool cell_visible;
  };
  // With one view there is nothing to choose, so the up-down is empty and its cell hidden. The
  // last case shows that the default view's name is matched with its case: "by GENRE" finds
  // nothing, and the list stays at the views.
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
    // A new host gives every case an empty section. Without it the views filled for one case would
    // still be there in the next.
    NewHost();
    Fill(c.views);
    // The setting is passed in every case; an empty value means no default view.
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
      // "Comedy" as the first entry means the default view was entered. "By genre" stands second
      // in {"By name", "By genre", "By year"}, so index 1 is expected; where no view matched, the
      // up-down stays on index 0.
      EXPECT_EQ(selected, c.entries[0] == "Comedy" ? 1 : 0);
    }
  }
}

TEST_F(LibraryModuleTest, ASectionWithoutViewsGetsOneViewOfAllItsItemsInPictures) {
  NewHost();
  // Fills in the three films but no view, so the view found further down can only come from the
  // module.
  Fill({});
  Launch();
  // The one view is entered at once: its items, in pictures.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  std::string shown_mode;
  OleCheck(Control<ISolvanMenu>("views")->get_Mode(&shown_mode));
  EXPECT_EQ(shown_mode, "images");
  // Reads the section back through a library object of the test's own, which shows that the module
  // wrote the view into the section and does not just keep it in memory.
  ComPtr<ISLSection> section = Section();
  int32_t count = 0;
  OleCheck(section->get_ViewCount(&count));
  ASSERT_EQ(count, 1);
  ComPtr<ISLView> view;
  OleCheck(section->get_Views(0, view.put()));
  int32_t steps = 0;
  OleCheck(view->get_StepCount(&steps));
  // A single step with an empty group tag is the plain list of items, the same form Fill gives
  // kByName.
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
  // Points the library folder below the blocker file. It has to happen after NewHost, whose
  // registry it changes, and before Launch, when the module opens the section.
  solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, std::string(solvan::files::kInstallKeyPath))
      .SetString("library", host->DataFolder() + "blocker/library/");
  Launch();
  EXPECT_EQ(Data("subtitle"), "Section \"Media\" not found");
  // An empty section name refreshes whichever section is being browsed, so this message would
  // cause a refresh if the module's screen logic were running.
  host->Send("media-module.refresh", {{"section", Variant("")}});
  EXPECT_FALSE(Logged("Refreshing views"));
}

TEST_F(LibraryModuleTest, WithoutEitherScreenTheModuleClosesItselfAndShowsNothing) {
  // Two failures are needed here: the setting names a screen that does not exist, and the theme's
  // own Media.screen, the one to fall back on, is broken XML.
  TempFolder theme("solvan-library-module-theme");
  WriteFile(theme.Path() + "Media.screen", "<screen><cells>");  // does not parse
  NewHost(theme.Path());
  Fill({kByGenre});
  Launch({{"screen", "NoSuchScreen"}});
  EXPECT_TRUE(Sent("plugin.close"));
  // A null screen means that nothing has the focus, so the module left no half-built screen
  // behind.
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
  // The rows build on each other: each holds the state after its command, starting from where the
  // row before ended. DOWN only moves the selection to Drama, so nothing but the next SELECT
  // changes the level. Inside Drama the title becomes the group's name and the icon a film's
  // cover; the two BACKs then undo this level by level.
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
  // Alpha was selected on entering Drama. The genres and views passed on the way up have a caption
  // but no file, so the caption was overwritten and the file was not.
  EXPECT_EQ(Data("selected.file"), "/films/Alpha.mkv");

  // Drops what was sent during the walk, so that a close message found below must come from the
  // last BACK.
  host->ClearSent();
  host->Command("BACK");  // "close" at the top
  EXPECT_TRUE(Sent("plugin.close"));
}

TEST_F(LibraryModuleTest, OnTheSearchPagesCloseReturnsOnePage) {
  NewHost();
  Fill({kByGenre});
  Launch();
  ComPtr<ISolvanPages> pages = Control<ISolvanPages>("pages");
  // The order does not follow from the BACKs: each round puts its page itself. From "search" BACK
  // leads to "library", from "search-results" to "search".
  for (const char* page : {"search", "search-results"}) {
    SCOPED_TRACE(page);
    OleCheck(pages->put_Page(page));
    // Delivers the page change to the module, which sets the actions and the subtitle in answer;
    // reading them earlier would show the old page's values.
    host->Deliver();
    const bool search = std::string(page) == "search";
    EXPECT_EQ(CloseState(), "back");
    EXPECT_EQ(Data("subtitle"), search ? "Search" : "Search results");
    EXPECT_FALSE(Visible("search"));
    EXPECT_EQ(Visible("do-search"), search);
    EXPECT_EQ(Visible("search-type"), search);
    // Searching is offered on the search page only and queueing on the results page only, so the
    // two conditions are opposites.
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
  // Index 1 is "By name", which has no groups, so the jump leads straight to the three films.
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
  // Also stops the test when the theme file could not be read, as ReadFile then returns an empty
  // text.
  ASSERT_NE(at, std::string::npos);
  // Inserted just behind the opening tag, which makes the actions element a child of the views
  // control and leaves the rest of the default screen as it is.
  screen.insert(at + views.size(), "<actions non_global=\"back\"/>");
  WriteFile(theme.Path() + "Media.screen", screen);
  NewHost(theme.Path());
  Fill({kByGenre, kByName});
  Launch();
  // The commands below go to the focused control, so the test has no meaning unless the views
  // control has the focus.
  ASSERT_EQ(host->FocusedControl(), "views") << ::testing::PrintToString(host->MainLog());
  host->Command("SELECT");
  ASSERT_EQ(Entries(), (std::vector<std::string>{"Comedy", "Drama"}));
  host->Command("BACK");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"By genre", "By name"}));
  EXPECT_EQ(host->FocusedControl(), "views");
  EXPECT_EQ(CloseState(), "close");
  host->ClearSent();
  host->Command("BACK");
  // The focus must leave the views but still land on a control. The close action stands at "close"
  // by now, so had BACK reached it, plugin.close would have been sent.
  EXPECT_NE(host->FocusedControl(), "views");
  EXPECT_NE(host->FocusedControl(), "");
  EXPECT_FALSE(Sent("plugin.close"));
}

TEST_F(LibraryModuleTest, ASingleItemIsOpenedAgainOnReturningToItsLevel) {
  NewHost();
  Fill({kByGenre});
  Launch();
  host->Command("SELECT");  // the one view is entered at once; Comedy, its one film
  // Entering Comedy opens Beta without a further command, because it is the only item at that
  // level.
  EXPECT_GE(Opened(), 1);
  EXPECT_EQ(Screen().get(), host->MadeScreen("Media.Movie.screen").get());
  host->Command("BACK");  // closes the details
  EXPECT_EQ(Entries(), std::vector<std::string>{"Beta"});
  // Closing the details leaves the list of one film on the screen without reopening it. The count
  // is taken here so that only openings from the next walk can raise it.
  const int first = Opened();
  // BACK climbs to the genres and SELECT enters Comedy a second time, which has to open the film
  // again.
  Commands({"BACK", "SELECT"});
  EXPECT_GT(Opened(), first);
  EXPECT_EQ(Screen().get(), host->MadeScreen("Media.Movie.screen").get());
}

TEST_F(LibraryModuleTest, RefreshRereadsOnlyTheBrowsedSection) {
  struct Case {
    const char* section;
    bool refreshes;
  };
  // An empty name stands for the browsed section, and names are compared without regard to case.
  // "Other" exists and is filled below, so it is left alone because it is not being browsed, not
  // because it is missing.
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
    // A genre no other film has, so a refresh shows as an additional entry, "Action", ahead of the
    // other two.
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
  // Both Drama films go, so the level on the screen has nothing left to show and its genre
  // disappears from the level above.
  for (const char* location : {"/films/Alpha.mkv", "/films/Gamma.mkv"}) {
    ComPtr<ISLItem> item;
    OleCheck(section->FindItemByLocation(location, item.put()));
    OleCheck(section->DeleteItem(item.get()));
  }
  host->Send("media-module.refresh", {{"section", Variant("Media")}}, true);
  EXPECT_TRUE(Logged("The views have zero items, going back"));
  // The module ends up one level higher, with that level reread as well: Drama is gone and only
  // Comedy is left.
  EXPECT_EQ(Entries(), std::vector<std::string>{"Comedy"});
}

TEST_F(LibraryModuleTest, TheSearchChoicesAreKeptBetweenRuns) {
  NewHost();
  Fill({kByGenre});
  Launch();
  OleCheck(Screen()->put_ActionState("search-type", "ends"));
  // The choices are written when the module is told that it is closing, so the state file is read
  // only after this message.
  host->Send("plugin.closing");
  // The install folders are read once per process: the state file lies in
  // the first host's data folder.
  std::string text;
  // Goes through every file in the state folder, so the test does not depend on how the file is
  // named.
  for (const auto& f : std::filesystem::directory_iterator(::GetDataFolder() + "state"))
    text += ReadFile(f.path());
  EXPECT_NE(text.find("media.search-type"), std::string::npos) << text;
  EXPECT_NE(text.find("ends"), std::string::npos) << text;
  EXPECT_NE(text.find("media.search-tag"), std::string::npos) << text;
  // Starts the module again on the same host. The action's state has to come from the saved file,
  // as this test does not set it again.
  Launch();
  std::string state;
  OleCheck(Screen()->get_ActionState("search-type", &state));
  EXPECT_EQ(state, "ends");
}

}  // namespace
}  // namespace library_module_tests
