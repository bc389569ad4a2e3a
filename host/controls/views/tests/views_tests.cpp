// The views control over a real media library section: going down through
// the views, the group values and the items, back up with each choice kept,
// the items' values, and jumping to a view by name through the library
// server created by its class.
#include <gtest/gtest.h>

#include "foundation/install_folders.h"
#include "host/controls/views/views_control.h"
#include "host/screens/controls/item_values.h"
#include "interfaces/menu_views.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/ui/clock.h"
#include "testing/themed_screen.h"

using solvan::com::ComLibrary;
using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::com::LoadComLibrary;
using solvan::oleauto::Variant;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::LoadTypeLibFile;
using solvan::objects::OleCheck;
using solvan::files::kInstallKeyPath;

using namespace ctltest;
using Strings = std::vector<std::string>;
using solvan::controls::ItemText;

namespace {

// Sets up a registered type library, a library server and a section with two views, then drives
// the control by commands and reads back its captions, events and return values. Each test starts
// at the top level with the control focused and the setup's messages dropped.
class ViewsTest : public ControlsTest {
 protected:
  ViewsTest() : theme(""), screen(theme.stack.get(), {0, 0, 300, 300}) {
    EXPECT_TRUE(SUCCEEDED(RegisterTypeLib(LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB)));
    // Must be written before the library object is created below, so that the library works in the
    // test registry's folder and not in an installed one.
    RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("library", registry.folder() + "library/");
    server = LoadComLibrary(SOLVAN_LIBRARY_SERVER);
    // The class has to be registered before it can be created by its class id, here and again
    // inside JumpToView.
    EXPECT_EQ(server->register_server()(), S_OK);
    library = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    // Each test has a section of its own name.
    static int sections = 0;
    // The counter is static, so it goes on across the tests of one run: "Music1", then "Music2".
    section_name = "Music" + std::to_string(++sections);
    OleCheck(library->OpenSection(section_name, VARIANT_TRUE, section.put()));
    Song("Dancing Queen", "Abba", "Arrival", "/m/dq.mp3");
    Song("Money", "Abba", "Arrival", "/m/money.mp3");
    Song("Waterloo", "Abba", "Waterloo", "/m/waterloo.mp3");
    Song("Heroes", "Bowie", "Heroes", "/m/heroes.mp3");
    View("Artists", {"Artist", "Album"});
    View("Albums", {"Album"});
    // The navigator is made after both views were added, and the control gets it last, so the
    // first list is already complete.
    OleCheck(section->CreateNavigator(navigator.put()));
    views = AddThemed<TViewsControl>(screen, theme.stack.get(), screen.root, {0, 0, 300, 300},
                                     Props({{"name", "views"}}));
    // With the focus the control also selects the first entry after going down; without it that
    // step may be skipped.
    views->SetFocus();
    OleCheck(Intf()->put_Navigator(navigator.get()));
    // Drops what the setup posted, so that the first Events() of a test reports that test's own
    // events.
    screen.TakePosted();
  }
  // Lets go of the library's objects from the innermost outwards, while the server is still
  // loaded.
  ~ViewsTest() override {
    views = nullptr;
    navigator = nullptr;
    section = nullptr;
    library = nullptr;
  }

  // The tags are what the view steps group by. The external id is "x-" before the name, so
  // "Waterloo" gets "x-Waterloo".
  void Song(const char* name, const char* artist, const char* album, const char* file) {
    ComPtr<ISLItem> item;
    OleCheck(section->AddItem(name, file, item.put()));
    ComPtr<ISolvanItem> tags;
    OleCheck(item->get_Tags(tags.put()));
    OleCheck(tags->put_Values(Variant("Artist"), Variant(artist)));
    OleCheck(tags->put_Values(Variant("Album"), Variant(album)));
    OleCheck(item->SaveTags());
    OleCheck(item->put_ExternalID(std::string("x-") + name));
  }
  // The order of the steps is the order of the levels: {"Artist", "Album"} gives artists, then
  // that artist's albums, then the songs.
  void View(const char* name, std::initializer_list<const char*> steps) {
    ComPtr<ISLView> view;
    OleCheck(section->AddView(name, view.put()));
    for (const char* tag : steps) {
      ComPtr<ISLViewStep> step;
      OleCheck(view->AddStep(tag, step.put()));
    }
  }
  ComPtr<ISolvanViews> Intf() { return ComPtr<ISolvanControl>(views->Intf()).As<ISolvanViews>(); }
  Strings Captions() {
    Strings out;
    for (int i = 0; i < views->Count(); ++i) out.push_back(ItemText(views->GetItem(i), "caption"));
    return out;
  }
  // The control's own events ("advanced", "back", "jump-to-view").
  Strings Events() {
    // TakePosted empties the queue, so a call reports what was posted since the one before.
    Strings out;
    for (const std::string& p : screen.TakePosted()) {
      if (p.rfind("control.views.", 0) != 0) continue;
      // The prefix "control.views." is 14 characters long, and the event name runs from there to
      // the '>'. Other events of the control are left out by the test below.
      const std::string event = p.substr(14, p.find('>') - 14);
      if (event == "advanced" || event == "back" || event == "jump-to-view") out.push_back(event);
    }
    return out;
  }
  bool Command(const char* command) { return views->HandleMessage(nullptr, ctltest::Command(command).get()); }
  // Selects the entry by its caption and sends SELECT. The result is HandleMessage's: false when
  // the control used the command to go down a level, true when it passes on to the owner.
  bool Choose(const std::string& caption) {
    const Strings captions = Captions();
    const auto at = std::find(captions.begin(), captions.end(), caption);
    EXPECT_NE(at, captions.end()) << caption;
    views->SelectIndex(int32_t(at - captions.begin()));
    return Command("SELECT");
  }

  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock scoped_clock{clock};
  ScopedTestRegistry registry;
  // Declared before the interface pointers and the screen, and so destroyed after them: their
  // objects run code of this server.
  std::shared_ptr<ComLibrary> server;
  ComPtr<ISolvanLibrary> library;
  std::string section_name;
  ComPtr<ISLSection> section;
  ComPtr<ISLViewNavigator> navigator;
  TTheme theme;
  // Built on the theme's stack, so it has to stay declared after the theme.
  TThemedScreen screen;
  TViewsControl* views = nullptr;
};

}  // namespace

// The rows share one control and build on each other, so their order matters. BACK at the top and
// SELECT on a song pass on and change nothing; the last row sends "back" in lower case to show
// that case does not count.
TEST_F(ViewsTest, DownThroughTheLevelsAndBackWithEachChoiceKept) {
  const struct {
    const char* command;  // SELECT on a caption, or "BACK"
    const char* caption;
    Strings list;
    Strings events;
    bool passes;
  } steps[] = {
      {"", nullptr, {"Artists", "Albums"}, {}, false},
      {"BACK", nullptr, {"Artists", "Albums"}, {}, true},
      {"SELECT", "Artists", {"Abba", "Bowie"}, {"advanced"}, false},
      {"SELECT", "Abba", {"Arrival", "Waterloo"}, {"advanced"}, false},
      {"SELECT", "Arrival", {"Dancing Queen", "Money"}, {"advanced"}, false},
      {"SELECT", "Money", {"Dancing Queen", "Money"}, {}, true},
      {"BACK", nullptr, {"Arrival", "Waterloo"}, {"back"}, false},
      {"BACK", nullptr, {"Abba", "Bowie"}, {"back"}, false},
      {"back", nullptr, {"Artists", "Albums"}, {"back"}, false},
  };
  // The first row has an empty command and checks just the starting state.
  for (const auto& s : steps) {
    const std::string what = std::string(s.command) + " " + (s.caption ? s.caption : "");
    if (std::string(s.command) == "SELECT") {
      EXPECT_EQ(Choose(s.caption), s.passes) << what;
    } else if (*s.command != 0) {
      EXPECT_EQ(Command(s.command), s.passes) << what;
    }
    EXPECT_EQ(Captions(), s.list) << what;
    // Reading the events also clears them for the next row.
    EXPECT_EQ(Events(), s.events) << what;
  }
}

// "Bowie" is the second entry, index 1, so a list that merely fell back to its first entry would
// fail here.
TEST_F(ViewsTest, BackSelectsTheEntryThatWasEntered) {
  Choose("Artists");
  Choose("Bowie");
  Command("BACK");
  EXPECT_EQ(ItemText(views->GetSelectedItem(), "caption"), "Bowie");
  Command("BACK");
  EXPECT_EQ(ItemText(views->GetSelectedItem(), "caption"), "Artists");
}

TEST_F(ViewsTest, ItemsCarryTheirTagsAndPlace) {
  Choose("Albums");
  Choose("Waterloo");
  // Album and song share the name "Waterloo", so the caption looks the same on both levels. What
  // proves the song level is the next SELECT, which passes on.
  ASSERT_EQ(Captions(), Strings{"Waterloo"});
  EXPECT_TRUE(Choose("Waterloo"));
  // Choosing an item leaves the list and the selection in place, and that is how an owner can read
  // the values afterwards.
  TGridItem* item = views->GetSelectedItem();
  EXPECT_EQ(ItemText(item, "Artist"), "Abba");
  EXPECT_EQ(ItemText(item, "Album"), "Waterloo");
  EXPECT_EQ(ItemText(item, "file"), "/m/waterloo.mp3");
  EXPECT_EQ(ItemText(item, "external-id"), "x-Waterloo");
  EXPECT_EQ(ItemText(item, "section"), section_name);
  // The library gives out the id, so the test asks for no particular number.
  EXPECT_NE(ItemText(item, "id"), "0");
}

// A name that differs in case leaves the level as it was, here Abba's albums, and sends no event.
// The exact name leaves Abba's group and lists the albums of the whole section, Bowie's "Heroes"
// among them.
TEST_F(ViewsTest, JumpToViewTakesTheExactName) {
  Choose("Artists");
  Choose("Abba");
  // Throws away the two "advanced" events, so that the checks below see the jump's events alone.
  Events();
  OleCheck(Intf()->JumpToView("albums"));
  EXPECT_EQ(Captions(), (Strings{"Arrival", "Waterloo"}));
  EXPECT_TRUE(Events().empty());
  OleCheck(Intf()->JumpToView("Albums"));
  EXPECT_EQ(Captions(), (Strings{"Arrival", "Heroes", "Waterloo"}));
  EXPECT_EQ(Events(), Strings{"jump-to-view"});
  // The same jump by message, with the name in the "view" value. False means the control has dealt
  // with the message itself.
  ComPtr<ISolvanMessage> m = NewMessage("control.jump-to-view");
  OleCheck(m->put_Values(Variant("view"), Variant("Artists")));
  EXPECT_FALSE(views->HandleMessage(nullptr, m.get()));
  EXPECT_EQ(Captions(), (Strings{"Abba", "Bowie"}));
}

// Callers reach these methods by their place in the interface's table, so a method moved or
// inserted there breaks them. The slots from 41 on are compared with their number, kind and name.
TEST_F(ViewsTest, SlotsOfTheViewsInterface) {
  Strings own;
  for (const std::string& slot : SlotTable(Intf().get()))
    if (std::stoi(slot) >= 41) own.push_back(slot);
  EXPECT_EQ(own, (Strings{"41 put Navigator", "42 call Refresh", "43 call Back", "44 call JumpToView"}));
}
