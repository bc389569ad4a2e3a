// The folder chooser: the tree from its roots, expanding and collapsing,
// the check rules, the zones, the check pictures and the interface.
#include <gtest/gtest.h>

#include "host/controls/files/folders_control.h"
#include "host/controls/files/tests/files_test_env.h"
#include "interfaces/menu_files.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

using namespace filestest;

namespace {

// Every test works on controls built by Make over the same small folder tree, and the fake roots
// stay in place for as long as the fixture lives. Folder paths are compared relative to the
// temporary folder, with the trailing "/" the control gives them.
class FoldersTest : public FilesTest {
 protected:
  // The folders are made before the roots over them are installed. "m/music" and "m/Music" differ
  // only in case, so a control that confused the two would show too few rows or check the wrong
  // one.
  FoldersTest() {
    for (const char* f : {"m/music/rock", "m/music/jazz", "m/Music", "m/photos", "n/films", "docs"}) Folder(f);
    roots.emplace(solvan::files::TFileRoots{{{dir.Path() + "m/", "m"}, {dir.Path() + "n/", "n"}}, "", "", "",
                                            dir.Path() + "docs"});
  }
  // Builds the tree at once with BuildRoots instead of waiting for a paint, and empties the posted
  // messages last, so that Changes counts only what the test itself causes. No picture is given
  // for an unchecked folder; its box shows the background.
  TFoldersControl* Make(std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
    std::vector<std::pair<std::string, std::string>> props{{"name", "folders"},
                                                           {"sel_folder_image", blue.Path()},
                                                           {"contains_sel_folder_image", red.Path()},
                                                           {"contained_in_sel_folder_image", green.Path()}};
    for (const auto& [name, value] : extra) props.emplace_back(name, value);
    auto* f = AddThemed<TFoldersControl>(screen, theme.stack.get(), screen.root, {0, 0, 400, 300}, [&] {
      auto item = TDictionary::CreateUncounted();
      for (const auto& [name, value] : props) item->SetValue(name, Variant(value));
      return item;
    }());
    // CheckPixel depends on this row height of 30: it reads row 2, for example, at y = 2 * 30 + 15
    // = 75.
    TXml doc("<folders><mode row_size=\"30\"/></folders>");
    f->LoadChildNodes(doc.Root());
    f->UpdateLayout();
    f->BuildRoots();
    screen.TakePosted();
    return f;
  }
  static ComPtr<ISolvanFolders> Intf(TFoldersControl* f) {
    return ComPtr<ISolvanControl>(f->Intf()).As<ISolvanFolders>();
  }
  std::string Path(const std::string& relative) { return dir.Path() + relative; }
  // The rows as folder paths below the temporary folder.
  Strings Rows(TFoldersControl* f) {
    Strings out;
    // Cutting off the temporary folder's length works because each root lies below that folder.
    for (int i = 0; i < f->Count(); ++i) out.push_back(ItemText(f->GetItem(i), "folder").substr(dir.Path().size()));
    return out;
  }
  // Looks the row up afresh each time, since expanding or collapsing moves the rows below. A
  // missing folder fails the test without stopping it, and the result is then one past the last
  // row.
  int RowOf(TFoldersControl* f, const std::string& relative) {
    const Strings rows = Rows(f);
    const auto at = std::find(rows.begin(), rows.end(), relative);
    EXPECT_NE(at, rows.end()) << relative;
    return int(at - rows.begin());
  }
  // SELECT on the row in the zone given.
  void Choose(TFoldersControl* f, const std::string& relative, bool check_zone) {
    f->SelectIndex(RowOf(f, relative));
    // The zone key is sent only when the focus is in the other zone. A RIGHT sent while already on
    // the expand box would go to the grid as a move.
    if (check_zone != (f->FocusZone() == TFoldersControl::TZone::CheckBox))
      f->HandleMessage(nullptr, Command(check_zone ? "LEFT" : "RIGHT").get());
    // False means that the control handled the command, and it is expected even when the choice
    // changes nothing.
    EXPECT_FALSE(f->HandleMessage(nullptr, Command("SELECT").get()));
  }
  Strings Checked(TFoldersControl* f) {
    Strings out;
    for (const std::string& c : f->CheckedFolders()) out.push_back(c.substr(dir.Path().size()));
    return out;
  }
  // Taking the posted messages empties the list, so each call counts only the changes since the
  // last one. The subject is matched at position 0 because more text can follow it.
  int Changes() {
    int n = 0;
    for (const std::string& p : screen.TakePosted()) n += p.rfind("control.folders.folders-changed", 0) == 0;
    return n;
  }
  // The centre of the row's check box.
  uint32_t CheckPixel(TFoldersControl* f, const std::string& relative) { return screen.Pixel(15, RowOf(f, relative) * 30 + 15); }

  // Each picture is one solid, opaque colour, so a single pixel at the centre of a box tells which
  // of the three was drawn.
  TPictureFile blue{8, 8, 0xFF0000FF}, red{8, 8, 0xFFFF0000}, green{8, 8, 0xFF00FF00};
  // Optional, so that the constructor can make the folders first. As a member of the derived class
  // it is destroyed before the temporary folder it points into.
  std::optional<solvan::files::TScopedFileRoots> roots;
};

}  // namespace

TEST_F(FoldersTest, TheTreeGrowsAndShrinksFromItsRoots) {
  auto* f = Make();
  // The documents folder comes first, then the two named roots; all start collapsed.
  EXPECT_EQ(Rows(f), (Strings{"docs/", "m/", "n/"}));
  EXPECT_EQ(ItemText(f->GetItem(0), "caption"), "My Documents");
  Choose(f, "m/", false);
  EXPECT_EQ(Rows(f), (Strings{"docs/", "m/", "m/Music/", "m/music/", "m/photos/", "n/"}));
  Choose(f, "m/music/", false);
  // Levels count from the roots: m/ is 0, m/music/ is 1 and its subfolder is 2.
  EXPECT_EQ(ItemText(f->GetItem(RowOf(f, "m/music/rock/")), "level"), "2");
  Choose(f, "m/photos/", false);  // no subfolders: nothing changes
  EXPECT_EQ(ItemText(f->GetItem(RowOf(f, "m/photos/")), "expanded"), "False");
  // Three roots, three folders in m/ and two in m/music/ make 8.
  EXPECT_EQ(f->Count(), 8);
  EXPECT_EQ(f->Rows(), 8);
  // Choosing an expanded folder again collapses it, and the rows of the deeper m/music/ go with
  // it: 8 rows become 3.
  Choose(f, "m/", false);
  EXPECT_EQ(Rows(f), (Strings{"docs/", "m/", "n/"}));
  EXPECT_EQ(f->Rows(), 3);
  // Expanding and collapsing leave the checked folders alone, so no change is posted.
  EXPECT_EQ(Changes(), 0);
}

TEST_F(FoldersTest, CheckRulesAgainstACheckedFolder) {
  // Each case starts with m/music/ checked and then chooses one check box. With several folders
  // allowed, a folder inside or around a checked one is refused; with a single folder, the new
  // choice takes the old one's place.
  const struct {
    bool single;
    const char* choose;
    Strings checked;
    int changes;
  } cases[] = {
      {false, "m/music/rock/", {"m/music/"}, 0},   // inside a checked folder
      {false, "m/", {"m/music/"}, 0},              // contains one
      {true, "m/", {"m/"}, 1},                     // replaces it
      {false, "m/music/", {}, 1},                  // unchecks it
      {false, "m/Music/", {"m/Music/", "m/music/"}, 1},
      {true, "m/photos/", {"m/photos/"}, 1},
  };
  for (const auto& c : cases) {
    auto* f = Make({{"single_folder", c.single ? "true" : "false"}});
    ComPtr<TDictionary> item = TDictionary::CreateCounted();
    // Given without a trailing "/", yet the expected lists show the folder with one: the control
    // completes the path.
    item->SetValue(Path("m/music"), Variant(true));
    OleCheck(Intf(f)->put_SelectedFolders(item.get()));
    EXPECT_EQ(Changes(), 0) << "the interface's change is no user's";
    // A folder has a row only once its parent is expanded, so m/ and then m/music/ are opened
    // before the case's folder is looked up.
    Choose(f, "m/", false);
    Choose(f, "m/music/", false);
    Choose(f, c.choose, true);
    EXPECT_EQ(Checked(f), c.checked) << c.choose << (c.single ? " single" : "");
    EXPECT_EQ(Changes(), c.changes) << c.choose;
    // The next case adds a control of the same name and place to the same screen, so this one goes
    // first.
    delete f;
  }
}

TEST_F(FoldersTest, CheckPicturesFollowTheCheckedFolders) {
  auto* f = Make();
  Choose(f, "m/", false);
  Choose(f, "m/music/", false);
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  item->SetValue(Path("m/music/"), Variant(true));
  OleCheck(Intf(f)->put_SelectedFolders(item.get()));
  EXPECT_EQ(CheckPixel(f, "m/"), 0xFFFF0000u);             // contains a checked folder
  EXPECT_EQ(CheckPixel(f, "m/music/"), 0xFF0000FFu);       // checked
  EXPECT_EQ(CheckPixel(f, "m/music/rock/"), 0xFF00FF00u);  // inside one
  EXPECT_EQ(CheckPixel(f, "m/Music/"), kRootColor);        // another folder: no unchecked picture
  EXPECT_EQ(CheckPixel(f, "n/"), kRootColor);
  delete f;
  // The picture for contained folders is still supplied by Make; the attribute alone keeps it from
  // being drawn.
  auto* hidden = Make({{"show_contained_image", "false"}});
  Choose(hidden, "m/", false);
  Choose(hidden, "m/music/", false);
  OleCheck(Intf(hidden)->put_SelectedFolders(item.get()));
  EXPECT_EQ(CheckPixel(hidden, "m/music/rock/"), kRootColor);
}

TEST_F(FoldersTest, TheInterfaceReadsAndWritesTheCheckedFolders) {
  auto* single = Make({{"single_folder", "true"}});
  ComPtr<TDictionary> three = TDictionary::CreateCounted();
  // The names are deliberately not in alphabetical order: the one put first, m/photos, is the one
  // a single-folder control keeps.
  for (const char* name : {"m/photos", "m/music/", "n"}) three->SetValue(Path(name), Variant(true));
  OleCheck(Intf(single)->put_SelectedFolders(three.get()));
  EXPECT_EQ(Checked(single), Strings{"m/photos/"});
  delete single;
  auto* f = Make();
  Choose(f, "m/", false);
  Choose(f, "m/photos/", true);
  ComPtr<ISolvanItem> got;
  OleCheck(Intf(f)->get_SelectedFolders(got.put()));
  int32_t count = 0;
  OleCheck(got->get_Count(&count));
  ASSERT_EQ(count, 1);
  std::string name;
  OleCheck(got->get_Names(0, &name));
  EXPECT_EQ(name, Path("m/photos/"));
  EXPECT_EQ(ItemText(got.get(), name), "True");
  Strings own;
  // stoi reads the number at the start of a slot's text and stops at the blank, so "41 get
  // SelectedFolders" gives 41. Lower slots are left out of the comparison.
  for (const std::string& slot : SlotTable(Intf(f).get()))
    if (std::stoi(slot) >= 41) own.push_back(slot);
  EXPECT_EQ(own, (Strings{"41 get SelectedFolders", "42 put SelectedFolders", "43 call Refresh"}));
}

TEST_F(FoldersTest, LeftAndRightMoveBetweenTheBoxesFirst) {
  auto* f = Make();
  ASSERT_TRUE(f->SetFocus());
  screen.TakePosted();
  EXPECT_EQ(f->FocusZone(), TFoldersControl::TZone::ExpandBox);
  f->HandleMessage(nullptr, Command("LEFT").get());
  EXPECT_EQ(f->FocusZone(), TFoldersControl::TZone::CheckBox);
  f->HandleMessage(nullptr, Command("RIGHT").get());
  EXPECT_EQ(f->FocusZone(), TFoldersControl::TZone::ExpandBox);
  EXPECT_TRUE(screen.TakePosted().empty());
  // From the expand box there is no further zone to the right, so the grid gets the key and
  // reports that it cannot move.
  f->HandleMessage(nullptr, Command("RIGHT").get());  // the grid's move now
  const Strings posted = screen.TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].substr(0, posted[0].find('>')), "control.folders.out-of-bounds");
  // Moving to another row keeps the zone that had the focus.
  f->HandleMessage(nullptr, Command("DOWN").get());
  EXPECT_EQ(f->FocusZone(), TFoldersControl::TZone::ExpandBox);
}

TEST_F(FoldersTest, TheFirstPaintBuildsTheTree) {
  // Made without Make, which would call BuildRoots and so hide what is tested here.
  auto* f = AddThemed<TFoldersControl>(screen, theme.stack.get(), screen.root, {0, 0, 400, 300}, Props({}));
  EXPECT_EQ(f->Count(), 0);
  // The colour is not looked at; reading a pixel is what gets the control painted.
  screen.Pixel(1, 1);
  EXPECT_EQ(f->Count(), 3);
}
