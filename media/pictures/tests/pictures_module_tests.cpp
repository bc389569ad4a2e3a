// The picture browser launched as the configuration's root menu item by the
// plug-in test host, on the default theme's screen "Pictures", over a
// picture folder of the test's own; keys go to the focused control as a
// remote sends them. The last case runs the slide-show service beside it.
#include <gtest/gtest.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/menu.h"
#include "interfaces/menu_files.h"
#include "interfaces/screens.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/sync_call.h"
#include "players/screens/slideshow/tests/picture_files.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::PluginTestHost;
using solvan::testing::TempFolder;

namespace {

// Both the configuration's plugin-id and the state file's name are built from this id, so Launch
// and StateFile() stay in step when it changes.
const char* const kModule = "{2579E85A-7E3A-49CE-B319-2A9E9BFC3037}";
// Just the last case passes this id to Load; the other cases check the messages the module sends,
// not a show that opens.
const char* const kService = "{CE77AE59-2D32-4B05-BDAB-EA65C317D51C}";

// Both statics are made on the first call and last until the process ends, so every host of every
// case gets the same folder. The links are made once, which matters because creating a symlink
// that already exists fails.
const std::string& PluginsFolder() {
  static TempFolder folder("solvan-pictures-plugins");
  static const std::string path = [] {
    // The first argument of create_symlink is the target, the second the new link. A relative
    // target would be resolved from the link's own folder, so the folder macros have to be
    // absolute paths.
    const auto link = [](const std::string& from, const char* name, std::initializer_list<const char*> files) {
      const std::string root = folder.Path() + name + "/";
      std::filesystem::create_directories(root);
      for (const char* f : files) std::filesystem::create_symlink(from + "/" + f, root + f);
    };
    link(PICTURES_FOLDER, "PictureBrowserModule", {"PictureBrowserModule.so", "PictureBrowserModule.plugin"});
    link(SLIDESHOW_FOLDER, "SlideShowService",
         {"SlideShowService.so", "SlideShowService.plugin", "SlideShowService.tlb"});
    return folder.Path();
  }();
  return path;
}

// A file that can't be opened gives an empty string, not an error, so a state file that was never
// written shows up as a failed search in the caller.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The empty string goes in as the default, so a value the item lacks can be compared as "" by the
// callers, as with the image of a folder in the "plain" style.
std::string Text(ISolvanItem* item, const char* name) {
  Variant value;
  OleCheck(item->GetValueDef(name, Variant(""), &value));
  return VariantToString(value);
}

// Works in a fixed order: SetUp writes the pictures and makes a host, Launch opens the module and
// fills `browser`, and only then can Entries, Mode and Choose be used. Choose and Press act as
// keys do, and Find and ShowSubjects read what the module sent in answer.
class PicturesModuleTest : public ::testing::Test {
 protected:
  // root/: "album" (two pictures and the folder "deeper"), "b.jpg" (newer) and "c.jpg" (older).
  void SetUp() override {
    // Kept without a closing slash, because the expected paths are made as root + "/b.jpg"; Launch
    // adds the slash for the "root-folders" setting.
    root = pictures.Path() + "root";
    // Makes the whole chain in one call and accepts folders that exist, so a case may call SetUp
    // again over the same pictures.
    std::filesystem::create_directories(root + "/album/deeper");
    for (const char* name : {"b.jpg", "c.jpg", "album/one.jpg", "album/two.jpg", "album/deeper/z.jpg"})
      ASSERT_TRUE(solvan::pictures::testing::WritePicture(root + "/" + name, "jpeg"));
    // The two texts differ so that the title in the last case tells which of the two pictures was
    // opened.
    ASSERT_TRUE(solvan::pictures::testing::Describe(root + "/album/one.jpg", "The first of the album"));
    ASSERT_TRUE(solvan::pictures::testing::Describe(root + "/album/two.jpg", "The second of the album"));
    // Has to run after the pictures are written, since writing sets the modification time anew.
    // The ASSERT leaves only the lambda: a failure is recorded, but SetUp goes on.
    const auto age = [&](const char* name, time_t when) {
      const utimbuf times{when, when};
      ASSERT_EQ(utime((root + "/" + name).c_str(), &times), 0);
    };
    // The times are 100,000,000 seconds apart, so the order by date doesn't hang on how fast the
    // files were written.
    age("b.jpg", 1'700'000'000);
    age("c.jpg", 1'600'000'000);
    // The assignment below alone would not do: make_unique builds the new host before the old one
    // is destroyed. This counts when a case calls SetUp a second time.
    host.reset();  // one host at a time: each takes over the process's loggers
    host = std::make_unique<PluginTestHost>(PluginsFolder(), true);
  }

  // The state files go where the process's first host put its data folder:
  // none stays for the next case.
  void TearDown() override {
    // The host goes before the folder is removed, so nothing it may still write while closing can
    // bring the state files back.
    host.reset();
    // Cutting at the last slash turns ".../state/{...}.state" into ".../state". remove_all takes a
    // missing folder as nothing to do, so cases that saved no state pass here too.
    std::filesystem::remove_all(StateFile().substr(0, StateFile().rfind('/')));
  }
  // The module's state file for the menu item 13100 (hexadecimal 332C), nobody signed in.
  static std::string StateFile() { return GetDataFolder() + "state/" + kModule + ".{332C}.{}.state"; }

  // The settings are added to "root-folders", so a case names just those it is about. Names and
  // values enter the XML unescaped and must not hold characters such as & or <.
  void Launch(const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    std::string properties = "<plugin-property name=\"root-folders\">" + root + "/</plugin-property>";
    for (const auto& [name, value] : settings)
      properties += "<plugin-property name=\"" + name + "\">" + value + "</plugin-property>";
    const std::string config = host->DataFolder() + "configuration.xml";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before the host loads it.
    std::ofstream(config) << "<?xml version=\"1.0\"?><configuration version=\"1\"><general><plugin-properties/>"
                             "</general><users/><menu><menu-item id=\"13100\" caption=\"Pictures\" "
                             "image=\"group-pictures\" plugin-id=\""
                          << kModule << "\"><plugin-properties>" << properties
                          << "</plugin-properties></menu-item></menu><plugins/></configuration>";
    ASSERT_TRUE(host->LoadRootMenuItem(config)) << ::testing::PrintToString(host->MainLog());
    ComPtr<ISolvanScreen> screen = host->MadeScreen("Pictures");
    ASSERT_TRUE(screen);
    ComPtr<ISolvanControl> control;
    OleCheck(screen->get_Controls("pictures_menu", control.put()));
    // The screen hands out a general control; the cases need its file browser interface, and the
    // check below stops Launch if the control doesn't offer it.
    browser = control.As<ISolvanFileBrowser>();
    ASSERT_TRUE(browser);
  }

  // The entries as "caption=image", in order.
  std::vector<std::string> Entries() const {
    // Folders come out beside pictures, and captions carry no file extension: b.jpg gives "b=" and
    // its full path. Inside a folder the first entry is "Back=back-img".
    std::vector<std::string> out;
    int32_t count = 0;
    OleCheck(browser->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(browser->get_Items(i, item.put()));
      out.push_back(Text(item.get(), "caption") + "=" + Text(item.get(), "image"));
    }
    return out;
  }
  std::string Mode() const {
    std::string mode;
    OleCheck(browser->get_Mode(&mode));
    return mode;
  }
  // Takes the first entry with that caption and sends the command to whichever control has the
  // focus; it doesn't move the focus itself. It returns at once after the command, because
  // entering a folder replaces the list the loop is walking.
  void Choose(const std::string& caption, const char* command) {
    int32_t count = 0;
    OleCheck(browser->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(browser->get_Items(i, item.put()));
      if (Text(item.get(), "caption") == caption) {
        OleCheck(browser->put_SelectedIndex(i));
        host->Command(command);
        return;
      }
    }
    FAIL() << "no entry " << caption;
  }
  // Presses the button of that action on the screen's button column.
  void Press(int32_t index) {
    // The index is the button's place in the column, 0 for "slideshow" and 3 for "sort-date", so
    // it follows the theme's order. The focus stays on the buttons afterwards; a key meant for the
    // list needs browser->SetFocus() first.
    ComPtr<ISolvanControl> control;
    OleCheck(host->MadeScreen("Pictures")->get_Controls("actions-menu", control.put()));
    ComPtr<ISolvanMenu> buttons = control.As<ISolvanMenu>();
    OleCheck(buttons->SetFocus());
    OleCheck(buttons->put_SelectedIndex(index));
    host->Command("SELECT");
  }
  // Gives the first match, or null if there is none. The pointer leads into the host's own list,
  // so it must not be used after ClearSent.
  const PluginTestHost::Message* Find(const std::string& subject) const {
    for (const auto& m : host->Sent())
      if (m.subject == subject) return &m;
    return nullptr;
  }
  // rfind with position 0 matches only at the start, which makes this a prefix test. The order of
  // sending is kept, so cases can check that "slideshow.start" comes before "slideshow.files".
  std::vector<std::string> ShowSubjects() const {
    std::vector<std::string> out;
    for (const auto& m : host->Sent())
      if (m.subject.rfind("slideshow.", 0) == 0) out.push_back(m.subject);
    return out;
  }

  TempFolder pictures{"solvan-pictures"};
  std::string root;
  std::unique_ptr<PluginTestHost> host;
  ComPtr<ISolvanFileBrowser> browser;
};

// With "1" the root alone is a list, and "album" and "deeper" are thumbnails; with "0" no level is
// a list. Two steps down show that the mode stays the same below the limit.
TEST_F(PicturesModuleTest, ListLevelsGiveTheModeByDepth) {
  struct Case {
    const char* levels;
    const char* at_root;
    const char* below;
  };
  for (const Case& c : {Case{"1", "list", "thumbnails"}, Case{"0", "thumbnails", "thumbnails"}}) {
    // The test framework has already run SetUp once; calling it again gives each round a new host,
    // so no mode or folder is carried over from the round before.
    SetUp();
    Launch({{"list-levels", c.levels}});
    EXPECT_EQ(Mode(), c.at_root) << c.levels;
    Choose("album", "SELECT");
    EXPECT_EQ(Mode(), c.below) << c.levels;
    Choose("deeper", "SELECT");
    EXPECT_EQ(Mode(), c.below) << c.levels;
    EXPECT_TRUE(ShowSubjects().empty()) << "entering a folder starts no show";
  }
}

// The style touches only the folder's image: "preview" gives "dir:" and the folder's path,
// "single" the folder's path with the "folder-image" name, "plain" nothing. No cover.png is ever
// written, so the path is expected even without the file.
TEST_F(PicturesModuleTest, FolderStylesDecorateTheEntries) {
  struct Case {
    const char* style;
    std::string album;
  };
  for (const Case& c : {Case{"preview", "dir:" + root + "/album"}, Case{"single", root + "/album/cover.png"},
                        Case{"plain", ""}}) {
    SetUp();
    Launch({{"folder-style", c.style}, {"folder-image", "cover.png"}});
    EXPECT_EQ(Entries(), (std::vector<std::string>{"album=" + c.album, "b=" + root + "/b.jpg", "c=" + root + "/c.jpg"}))
        << c.style;
    Choose("album", "SELECT");
    EXPECT_EQ(Entries().front(), "Back=back-img") << c.style;
  }
  // In list mode, with no style set, the folder gets a fixed image name instead of the "dir:"
  // preview.
  SetUp();
  Launch({{"list-levels", "1"}});
  EXPECT_EQ(Entries().front(), "album=pictures-folder-img");
}

TEST_F(PicturesModuleTest, SelectOpensAPicturePausedAndPlayStartsAtAFolder) {
  Launch({{"duration", "7"}, {"transition-type", "1"}});
  Choose("c", "SELECT");
  ASSERT_EQ(ShowSubjects(), (std::vector<std::string>{"slideshow.start", "slideshow.files"}));
  EXPECT_EQ(Find("slideshow.start")->Value("paused"), "True");
  EXPECT_EQ(Find("slideshow.start")->Value("start-file"), root + "/c.jpg");
  // Find returns the first match, so without this the checks below would read the paused start of
  // "c" again.
  host->ClearSent();
  Choose("album", "PLAY");
  ASSERT_EQ(ShowSubjects(), (std::vector<std::string>{"slideshow.start", "slideshow.files"}));
  const auto* start = Find("slideshow.start");
  // The values are compared as a whole, so a property added to or dropped from the message fails
  // here. "7" and "1" come from the settings above; the others were not set by this case.
  EXPECT_EQ(start->values, (PluginTestHost::Entry{{"paused", "False"},
                                                   {"start-file", root + "/album"},
                                                   {"exclude-sys", "True"},
                                                   {"exclude-size", "0"},
                                                   {"enlarge", "True"},
                                                   {"duration", "7"},
                                                   {"black", "True"},
                                                   {"show-controls", "True"},
                                                   {"use-direct3d", "False"},
                                                   {"transition-type", "1"}}));
  // The message lists the whole level in the order shown, not just the chosen folder; "start-file"
  // tells where to begin. The keys are positions padded to ten digits, so their order as text is
  // their order as numbers.
  EXPECT_EQ(Find("slideshow.files")->values, (PluginTestHost::Entry{{"0000000000", root + "/album"},
                                                                   {"0000000001", root + "/b.jpg"},
                                                                   {"0000000002", root + "/c.jpg"}}));
}

TEST_F(PicturesModuleTest, AnEmptyFolderSendsNothing) {
  std::filesystem::create_directories(root + "/empty");
  Launch();
  Choose("empty", "SELECT");
  // Drops what entering the folder sent, so the check covers just the two ways to start a show:
  // the PLAY key and the button.
  host->ClearSent();
  host->Command("PLAY");
  Press(0);  // "slideshow"
  EXPECT_TRUE(ShowSubjects().empty());
}

TEST_F(PicturesModuleTest, SortByDateFlipsClosingSavesItAndBackAtTheRootCloses) {
  Launch();
  Press(3);  // "sort-date"
  std::string key;
  OleCheck(browser->get_SortKey(&key));
  EXPECT_EQ(key, "sort-date");
  // Taken between the two presses: the first press picks the date, the second on the same button
  // only turns the direction round.
  const std::vector<std::string> first = Entries();
  Press(3);
  const std::vector<std::string> second = Entries();
  // Descending first: the newer picture, the older, then the folder.
  EXPECT_EQ(first, (std::vector<std::string>{"b=" + root + "/b.jpg", "c=" + root + "/c.jpg",
                                             "album=dir:" + root + "/album"}));
  // Read backwards, the ascending list must equal the descending one: album, c, b. The folder thus
  // changes ends with the direction.
  EXPECT_EQ(std::vector<std::string>(second.rbegin(), second.rend()), first);
  // Closing keeps the sort.
  host->Send("plugin.closing");
  // The two presses ended in ascending order, hence "sort-asc=True" in the file.
  const std::string saved = ReadFile(StateFile());
  EXPECT_NE(saved.find("sort-key=sort-date"), std::string::npos) << saved;
  EXPECT_NE(saved.find("sort-asc=True"), std::string::npos) << saved;
  // Press left the focus on the buttons, and BACK has to reach the list.
  OleCheck(browser->SetFocus());
  host->Command("BACK");
  EXPECT_TRUE(Find("plugin.close"));
}

TEST_F(PicturesModuleTest, TheSavedSortWinsOverTheSetting) {
  // The state has to be on disk before Launch, and the folder must be made first because an
  // ofstream creates no folders.
  std::filesystem::create_directories(GetDataFolder() + "state");
  std::ofstream(StateFile()) << "sort-key=sort-date\nsort-asc=False\n";
  Launch({{"sort-order", "name"}, {"sort-asc", "ascending"}});
  std::string key;
  OleCheck(browser->get_SortKey(&key));
  // Starts as the opposite of the expected result, so a call that leaves it unset fails the check.
  VARIANT_BOOL ascending = VARIANT_TRUE;
  OleCheck(browser->get_SortAscending(&ascending));
  EXPECT_EQ(key, "sort-date");
  EXPECT_FALSE(ascending != VARIANT_FALSE);
  // By name "album" would come first; "b", the newer picture, in front shows that the saved order
  // was applied to the list and not just reported.
  EXPECT_EQ(Entries().front(), "b=" + root + "/b.jpg");
}

// From two levels down BACK must stop at "album" and send no "plugin.close", which is kept for the
// root.
TEST_F(PicturesModuleTest, BackDeeperGoesUpOneFolder) {
  Launch();
  Choose("album", "SELECT");
  Choose("deeper", "SELECT");
  host->Command("BACK");
  std::string folder;
  OleCheck(browser->get_Folder(&folder));
  EXPECT_EQ(folder, root + "/album");
  EXPECT_FALSE(Find("plugin.close"));
}

TEST_F(PicturesModuleTest, ANonNumericTransitionIsRefused) {
  Launch();
  // Both calls pass the same valid folder, so the transition alone decides between refusal and
  // acceptance.
  EXPECT_FALSE(host->ApplySettings({{"root-folders", root + "/"}, {"transition-type", "x"}}));
  EXPECT_TRUE(host->ApplySettings({{"root-folders", root + "/"}, {"transition-type", "1"}}));
}

// With the service beside it: PLAY on a folder opens the show on its first
// picture, titled from the picture's description. The control reads the
// folder on its scanner thread, whose calls the loop serves.
TEST_F(PicturesModuleTest, PlayOnAFolderOpensTheShowOnItsFirstPicture) {
  // Leaves "album" with just its two described pictures; z.jpg has no description, and the checks
  // below know only one.jpg and two.jpg.
  std::filesystem::remove_all(root + "/album/deeper");
  // The service has to be there before PLAY, as it is what answers the "slideshow." messages with
  // a screen.
  ASSERT_TRUE(host->Load(kService));
  Launch();
  Choose("album", "PLAY");
  ComPtr<ISolvanScreen> show_screen = host->MadeScreen("Slideshow");
  ASSERT_TRUE(show_screen);
  ComPtr<ISolvanControl> control;
  OleCheck(show_screen->get_Controls("slideshow", control.put()));
  ComPtr<ISolvanSlideshow> show = control.As<ISolvanSlideshow>();
  ComPtr<ISolvanItem> data;
  OleCheck(show_screen->get_Data(data.put()));
  std::string current;
  // Each pass first serves the scanner thread's waiting calls, then delivers messages, then reads
  // the file, and ends once the title is filled. `current` is read in the same pass as the title,
  // so the two can be compared afterwards.
  ASSERT_TRUE(solvan::loop::MessageLoop::Instance().RunUntil(
      [&] {
        solvan::ui::ServeSynchronizedCalls();
        host->Deliver();
        OleCheck(show->get_CurrentFile(&current));
        return !Text(data.get(), "title").empty();
      },
      30000));
  // The folder's first picture as the file system lists it.
  const bool one = current == root + "/album/one.jpg";
  // The file system promises no order, so either picture may come first, but the title must belong
  // to it: two.jpg needs "The second of the album".
  EXPECT_TRUE(one || current == root + "/album/two.jpg") << current;
  EXPECT_EQ(Text(data.get(), "title"), one ? "The first of the album" : "The second of the album");
  VARIANT_BOOL visible = VARIANT_FALSE;
  OleCheck(show_screen->get_Visible(&visible));
  EXPECT_TRUE(visible != VARIANT_FALSE);
  EXPECT_EQ(host->FocusedControl(), "menu") << "the bar is shown";
}

}  // namespace
