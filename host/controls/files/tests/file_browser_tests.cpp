// The file browser: the roots level, going down and back, the entries'
// values, masks, sizes, links and hidden files, and the path of levels.
#include <gtest/gtest.h>

#include "host/controls/files/file_browser_control.h"
#include "host/controls/files/tests/files_test_env.h"
#include "interfaces/menu_files.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;

using namespace filestest;

namespace {

// Fixture for browser controls on a test screen. Entries are found by caption and events are read
// from what the screen has posted, so the tests see the browser much as its owner does.
class FileBrowserTest : public FilesTest {
 protected:
  // Messages posted while the control is created are thrown away, so that Events reports just what
  // a test causes. The list is still empty afterwards; a test calls Reset to fill it.
  TFileBrowserControl* Make(std::initializer_list<std::pair<const char*, const char*>> props = {}) {
    auto* browser = screen.AddControl<TFileBrowserControl>({0, 0, 400, 300}, props);
    screen.TakePosted();
    return browser;
  }
  static ComPtr<ISolvanFileBrowser> Intf(TFileBrowserControl* b) {
    return ComPtr<ISolvanControl>(b->Intf()).As<ISolvanFileBrowser>();
  }
  static Strings Values(TFileBrowserControl* b, const char* name) {
    Strings out;
    for (int i = 0; i < b->Count(); ++i) out.push_back(ItemText(b->GetItem(i), name));
    return out;
  }
  static Strings Captions(TFileBrowserControl* b) { return Values(b, "caption"); }
  // SELECT on the entry of that caption; true when it passed on to the owner.
  static bool Choose(TFileBrowserControl* b, const std::string& caption) {
    const Strings captions = Captions(b);
    const auto at = std::find(captions.begin(), captions.end(), caption);
    EXPECT_NE(at, captions.end()) << caption;
    b->SelectIndex(int32_t(at - captions.begin()));
    return b->HandleMessage(nullptr, Command("SELECT").get());
  }
  // The browser's own events ("advanced", "back").
  Strings Events() {
    Strings out;
    for (const std::string& p : screen.TakePosted()) {
      if (p.rfind("control.file_browser.", 0) != 0) continue;
      // The prefix is 21 characters long, and the event name runs from there to the ">". In
      // "control.file_browser.back>" that is "back". Other events of the control are dropped, so
      // tests don't depend on them.
      const std::string event = p.substr(21, p.find('>') - 21);
      if (event == "advanced" || event == "back") out.push_back(event);
    }
    return out;
  }
};

}  // namespace

// Volumes and shell folders share one list, sorted without regard to case: "alpha" comes before
// "My Documents", whereas by exact characters it would come last. The shared documents point to a
// missing folder and so give no entry, which leaves five.
TEST_F(FileBrowserTest, TheRootsLevelListsTheVolumesAndTheUserFolders) {
  const std::string music = Folder("music"), docs = Folder("docs"), shared = Folder("shared");
  solvan::files::TScopedFileRoots roots({{{"/", "/"}, {music + "/", "Zebra disc"}, {dir.Path(), "alpha"}},
                                         shared, docs, dir.Path() + "/gone", ""});
  auto* b = Make();
  b->Reset();
  EXPECT_EQ(b->Depth(), 1);
  EXPECT_EQ(Captions(b), (Strings{"/", "alpha", "My Documents", "My Network Places", "Zebra disc"}));
  // Folders sort under a leading "0" and files under "1", which keeps folders in front in the
  // order by name.
  EXPECT_EQ(Values(b, "sort-name")[1], "0alpha");
  EXPECT_EQ(Values(b, "file-name")[4], music + "/");
  EXPECT_EQ(Values(b, "is-folder"), Strings(5, "True"));
  // The browser handles a chosen folder itself, so the message isn't passed on.
  EXPECT_FALSE(Choose(b, "My Documents"));
  EXPECT_EQ(b->GetFolder(), docs);
}

// Shell folders without a folder (none configured, or one that is gone)
// are not offered.
TEST_F(FileBrowserTest, ShellFoldersWithoutAFolderAreLeftOut) {
  // Covers both cases at once: the network places and the documents are empty, and the shared
  // documents name a folder that doesn't exist.
  solvan::files::TScopedFileRoots roots({{{"/", "/"}}, "", "", dir.Path() + "/gone", ""});
  auto* b = Make();
  b->Reset();
  EXPECT_EQ(Captions(b), (Strings{"/"}));
}

// Both root folders are merged into one level, with folders before files: "empty" and "sub" come
// from a, "b.txt" from b. The steps build on each other, each starting at the depth where the one
// before ended.
TEST_F(FileBrowserTest, GoingDownAndBackAlongTheLevels) {
  const std::string a = Folder("a"), bdir = Folder("b");
  Folder("a/sub");
  Folder("a/empty");
  File("a/sub/song.mp3");
  File("b/b.txt");
  File("a/x.txt");
  auto* b = Make({{"root_folders", (a + "," + bdir).c_str()}});
  b->Reset();
  const struct {
    const char* choose;  // caption chosen, or a command
    int depth;
    Strings list;
    Strings events;
    bool passes;
  } steps[] = {
      {nullptr, 1, {"empty", "sub", "b.txt", "x.txt"}, {}, false},
      {"BACK", 1, {"empty", "sub", "b.txt", "x.txt"}, {}, true},
      {"sub", 2, {"Back", "song.mp3"}, {"advanced"}, false},
      {"Back", 1, {"empty", "sub", "b.txt", "x.txt"}, {"back"}, false},
      {"empty", 2, {"Empty"}, {"advanced"}, false},
      {"Empty", 1, {"empty", "sub", "b.txt", "x.txt"}, {"back"}, false},
      {"sub", 2, {"Back", "song.mp3"}, {"advanced"}, false},
      {"back", 1, {"empty", "sub", "b.txt", "x.txt"}, {"back"}, false},
  };
  // "BACK" and "back" are sent as commands, and other names are chosen as entries by caption. At
  // the first level the command is passed on to the owner; deeper down the browser uses it up and
  // climbs one level, in lower case too. The "Empty" entry of a folder without content leads back
  // just as "Back" does. The passes column is read only for chosen entries.
  for (const auto& s : steps) {
    const std::string what = s.choose ? s.choose : "start";
    if (s.choose != nullptr && std::string(s.choose) == "BACK") {
      EXPECT_TRUE(b->HandleMessage(nullptr, Command("BACK").get())) << what;
    } else if (s.choose != nullptr && std::string(s.choose) == "back") {
      EXPECT_FALSE(b->HandleMessage(nullptr, Command("back").get())) << what;
    } else if (s.choose != nullptr) {
      EXPECT_EQ(Choose(b, s.choose), s.passes) << what;
    }
    EXPECT_EQ(b->Depth(), s.depth) << what;
    EXPECT_EQ(Captions(b), s.list) << what;
    EXPECT_EQ(Events(), s.events) << what;
  }
  // Back from a folder selects it again.
  Choose(b, "sub");
  b->HandleMessage(nullptr, Command("BACK").get());
  EXPECT_EQ(ItemText(b->GetSelectedItem(), "caption"), "sub");
  // A file goes on to the owner, who reads the selected entry.
  EXPECT_TRUE(Choose(b, "x.txt"));
  ComPtr<ISolvanItem> selected;
  OleCheck(Intf(b)->get_Selected(selected.put()));
  EXPECT_EQ(ItemText(selected.get(), "file-name"), a + "/x.txt");
  EXPECT_EQ(ItemText(selected.get(), "is-folder"), "False");
}

// The sizes and times are picked so that the orders by name, size and date all differ. The folder
// stays ahead of the files in each of them.
TEST_F(FileBrowserTest, SizesExtensionsAndSortKeys) {
  const std::string root = Folder("r");
  Folder("r/zfolder");
  File("r/small.bin", 10137, 1700000000);
  File("r/big.bin", 10240, 1600000000);
  File("r/song.mp3", 3000, 1650000000);
  File("r/archive.tar.gz", 1, 1500000000);
  auto* b = Make({{"root_folders", dir.Path().c_str()}, {"show_ext", "false"}});
  b->Reset();
  Choose(b, "r");
  ASSERT_EQ(b->Depth(), 2);
  // Only the last extension is hidden, so "archive.tar.gz" shows as "archive.tar". The sort type
  // below still holds the extension.
  EXPECT_EQ(Captions(b), (Strings{"Back", "zfolder", "archive.tar", "big", "small", "song"}));
  EXPECT_EQ(Values(b, "sort-name")[5], "1song");
  EXPECT_EQ(Values(b, "sort-type")[5], ".mp3");
  EXPECT_EQ(Values(b, "file-size")[5], "3");  // 2.93 KB
  EXPECT_EQ(Values(b, "sort-date")[3].size(), 15u);
  EXPECT_EQ(b->GetItem(3)->FindValue("file-date")->vt(), VT_DATE);
  b->SetSortKey("sort-size");
  b->Sort();
  Strings by_size = Captions(b);
  ASSERT_EQ(by_size.size(), 6u);
  // 10137 bytes are 9.9 KB and 10240 bytes exactly 10 KB, so both get the same size key. Their
  // order is left open here by sorting the last two captions before comparing.
  std::sort(by_size.begin() + 4, by_size.end());  // both round to 10 KB
  EXPECT_EQ(by_size, (Strings{"Back", "zfolder", "archive.tar", "song", "big", "small"}));
  b->SetSortKey("sort-date");
  b->Sort();
  EXPECT_EQ(Captions(b), (Strings{"Back", "zfolder", "archive.tar", "big", "song", "small"}));
  // The limit works on the real size, not the rounded one: small.bin with 9.9 KB drops out
  // although it rounds to 10, and big.bin with exactly 10 KB stays. Folders and the "Back" entry
  // are not filtered.
  OleCheck(Intf(b)->put_ExcludeSize(10));
  OleCheck(Intf(b)->Refresh());
  EXPECT_EQ(Captions(b), (Strings{"Back", "zfolder", "big"}));
}

// Setting a folder rebuilds the levels from the roots level down, whatever was open before. A path
// with a closing slash and a file inside the folder both lead to the same folder.
TEST_F(FileBrowserTest, PutFolderReplacesThePathOfLevels) {
  const std::string music = Folder("media/music");
  const std::string song = File("media/music/song.mp3");
  auto* b = Make({{"root_folders", dir.Path().c_str()}});
  b->Reset();
  const Strings before = Captions(b);
  // The empty string stands for the roots level, followed by "/" and one longer path per part:
  // "/x/y" gives "", "/", "/x", "/x/y". The loop skips the "/" part because it is already in the
  // list.
  Strings expected{"", "/"};
  std::string at;
  for (const auto& part : std::filesystem::path(music)) {
    if (part == "/") continue;
    at += "/" + part.string();
    expected.push_back(at);
  }
  for (const std::string& path : {music + "/", song}) {
    OleCheck(Intf(b)->put_Folder(path));
    EXPECT_EQ(b->FolderPath(), expected) << path;
    std::string folder;
    OleCheck(Intf(b)->get_Folder(&folder));
    EXPECT_EQ(folder, music);
    EXPECT_EQ(Captions(b), before);  // not listed before Refresh
  }
  OleCheck(Intf(b)->Refresh());
  EXPECT_EQ(Captions(b), (Strings{"Back", "song.mp3"}));
  // A path that doesn't exist is no error for the caller; the call succeeds and the levels stay as
  // they were.
  OleCheck(Intf(b)->put_Folder(dir.Path() + "nothing/here.mp3"));
  EXPECT_EQ(b->FolderPath(), expected);
  OleCheck(Intf(b)->put_Folder("/"));
  EXPECT_EQ(b->FolderPath(), (Strings{"", "/"}));
}

// Links are listed under the name of what they point to, so "to-folder" appears as "target" and
// counts as a folder. Dot files are shown until ExcludeSystem is set and the list refreshed.
TEST_F(FileBrowserTest, LinksAndHiddenFiles) {
  const std::string target = Folder("elsewhere/target");
  const std::string song = File("elsewhere/tune.ogg");
  Folder("shown");
  Link(target, "shown/to-folder");
  Link(song, "shown/to-file.ogg");
  File("shown/.hidden");
  auto* b = Make({{"root_folders", (dir.Path() + "shown").c_str()}});
  b->Reset();
  EXPECT_EQ(Captions(b), (Strings{"target", ".hidden", "tune.ogg"}));
  EXPECT_EQ(Values(b, "is-folder")[0], "True");
  // A followed link gives the real path of its target, hence the comparison with the canonical
  // form.
  EXPECT_EQ(Values(b, "file-name")[2], std::filesystem::canonical(song).string());
  OleCheck(Intf(b)->put_ExcludeSystem(VARIANT_TRUE));
  OleCheck(Intf(b)->Refresh());
  EXPECT_EQ(Captions(b), (Strings{"target", "tune.ogg"}));
  // Switching off file shortcuts affects links to files alone: "to-file.ogg" keeps its own name
  // while the folder link is still followed.
  auto* plain = Make({{"root_folders", (dir.Path() + "shown").c_str()}, {"follow_file_shortcuts", "false"}});
  plain->Reset();
  EXPECT_EQ(Captions(plain), (Strings{"target", ".hidden", "to-file.ogg"}));
}

TEST_F(FileBrowserTest, BeforeTheFirstResetTheBrowserIsEmpty) {
  auto* b = Make();
  // The start values here and for depth are ones the calls must not return, so a method that left
  // its out value untouched would be noticed.
  VARIANT_BOOL went = VARIANT_TRUE;
  OleCheck(Intf(b)->Back(&went));
  EXPECT_EQ(went, VARIANT_FALSE);
  OleCheck(Intf(b)->Refresh());
  EXPECT_EQ(b->Count(), 0);
  int32_t depth = -1;
  OleCheck(Intf(b)->get_Depth(&depth));
  // Depth 0 means no level at all; the roots level that Reset opens is depth 1.
  EXPECT_EQ(depth, 0);
}

// Pins the order of the interface's methods. Callers bound to the slot numbers would reach the
// wrong method if one were inserted or moved, so this list should change only on purpose.
TEST_F(FileBrowserTest, SlotsOfTheFileBrowserInterface) {
  Strings own;
  // Each entry starts with its slot number, which stoi reads up to the space: "41 get RootFolders"
  // gives 41. Lower slots are left out of the comparison.
  for (const std::string& slot : SlotTable(Intf(Make()).get()))
    if (std::stoi(slot) >= 41) own.push_back(slot);
  EXPECT_EQ(own, (Strings{"41 get RootFolders", "42 put RootFolders", "43 call Reset", "44 call Back",
                          "45 call Refresh", "46 get Depth", "47 get ExcludeSystem", "48 put ExcludeSystem",
                          "49 get ExcludeSize", "50 put ExcludeSize", "51 get IncludeMasks", "52 put IncludeMasks",
                          "53 get ShowExtensions", "54 put ShowExtensions", "55 get Folder", "56 put Folder"}));
}
