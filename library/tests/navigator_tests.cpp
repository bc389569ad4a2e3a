/*
 * Checks walking through a section's views one level at a time, from the list of views through the
 * grouping steps of one view down to its items. A test adds tagged items, defines views and their
 * steps, and makes a navigator, which it moves with Select and Back while reading the entries,
 * titles and flags of the current level. A section with a single view starts inside that view, so
 * many tests add a second one called "Spare" to get the view list first. The last test leaves
 * sections aside and exercises the sorted tree alone.
 */
#include "library/navigator.h"
#include "library/tests/library_fixture.h"

using solvan::com::ComPtr;
using solvan::oleauto::ToVariantBool;
using solvan::objects::OleCheck;

namespace libtest {
namespace {

using Strings = std::vector<std::string>;

class NavigatorTest : public LibraryTest {
 protected:
  // The base has to run first, as Open needs the library object it makes.
  void SetUp() override {
    LibraryTest::SetUp();
    s_ = Open("Music");
  }
  // Each pair is a tag and its group function, added in the order the levels will follow. An empty
  // function groups by the whole value, "index" by its first letter.
  ComPtr<ISLView> View(const std::string& name, std::initializer_list<std::pair<const char*, const char*>> steps) {
    ComPtr<ISLView> view;
    OleCheck(s_->AddView(name, view.put()));
    for (auto& [tag, func] : steps) {
      ComPtr<ISLViewStep> step;
      OleCheck(view->AddStep(tag, step.put()));
      OleCheck(step->put_GroupFunction(func));
    }
    return view;
  }
  ComPtr<ISLViewNavigator> Navigator(bool skip_single = false) {
    ComPtr<ISLViewNavigator> nav;
    OleCheck(s_->CreateNavigator(nav.put()));
    OleCheck(nav->put_SkipSingle(ToVariantBool(skip_single)));
    OleCheck(nav->put_UnknownText("(unknown)"));
    return nav;
  }
  static Strings Entries(ISLViewNavigator* nav) {
    int32_t n = 0;
    OleCheck(nav->get_EntryCount(&n));
    Strings out;
    for (int32_t i = 0; i < n; ++i) {
      std::string name;
      OleCheck(nav->get_EntryName(i, &name));
      out.push_back(name);
    }
    return out;
  }
  // A refused move is not an error: the call itself succeeds and the flag says false, so the two
  // are checked separately.
  static bool Select(ISLViewNavigator* nav, int32_t index) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    OleCheck(nav->Select(index, &ok));
    return ok != 0;
  }
  static bool Back(ISLViewNavigator* nav) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    OleCheck(nav->Back(&ok));
    return ok != 0;
  }
  // Takes the getter as a member pointer, so that one helper serves the navigator's text
  // properties.
  static std::string Text(ISLViewNavigator* nav, HRESULT (ISLViewNavigator::*get)(std::string*)) {
    std::string t;
    OleCheck((nav->*get)(&t));
    return t;
  }
  static bool Flag(ISLViewNavigator* nav, HRESULT (ISLViewNavigator::*get)(VARIANT_BOOL*)) {
    VARIANT_BOOL b = VARIANT_FALSE;
    OleCheck((nav->*get)(&b));
    return b != 0;
  }
  // Compares captions exactly, including case. An absent caption gives -1, which the callers pass
  // on as an index without a check.
  static int Find(ISLViewNavigator* nav, const std::string& caption) {
    Strings e = Entries(nav);
    auto it = std::find(e.begin(), e.end(), caption);
    return it == e.end() ? -1 : static_cast<int>(it - e.begin());
  }

  // Destroyed after TearDown has dropped the library but before the base's members, so the section
  // is released while the temporary folder still exists.
  ComPtr<ISLSection> s_;
};

TEST_F(NavigatorTest, ViewLevelWithNoneOrOneView) {
  ComPtr<ISLViewNavigator> nav = Navigator();
  EXPECT_EQ(Entries(nav.get()), Strings{});
  EXPECT_EQ(Text(nav.get(), &ISLViewNavigator::get_Title), "All views");
  EXPECT_TRUE(Flag(nav.get(), &ISLViewNavigator::get_AtViews));
  // With no views there is nothing to enter, so index 0 is refused as well.
  EXPECT_FALSE(Select(nav.get(), 0));

  AddTagged(s_.get(), "Song", {{"Artist", "Abba"}});
  View("Artists", {{"Artist", ""}});
  // A new navigator is made because the first one started before the view existed. With one view
  // it begins at the artists, which is its top level, so there is no view list to go back to.
  nav = Navigator();
  EXPECT_EQ(Entries(nav.get()), Strings{"Abba"});
  EXPECT_TRUE(Flag(nav.get(), &ISLViewNavigator::get_AtTop));
  EXPECT_FALSE(Flag(nav.get(), &ISLViewNavigator::get_CanGoBack));
  EXPECT_FALSE(Back(nav.get()));
  EXPECT_EQ(Text(nav.get(), &ISLViewNavigator::get_Title), "Artists");
  EXPECT_EQ(Text(nav.get(), &ISLViewNavigator::get_GroupTag), "Artist");
  EXPECT_EQ(Text(nav.get(), &ISLViewNavigator::get_SectionName), "Music");
}

TEST_F(NavigatorTest, FirstStepWithoutGroupingLeadsToItems) {
  AddTagged(s_.get(), "b", {{"Artist", "x"}});
  AddTagged(s_.get(), "A", {{"Artist", "y"}});
  View("Other", {});
  // The step without a tag ends the grouping: choosing this view leads straight to the items, and
  // the Artist step after it never shows.
  View("All", {{"", ""}, {"Artist", ""}});
  ComPtr<ISLViewNavigator> nav = Navigator();
  // Views come in the order they were added, not by name.
  EXPECT_EQ(Entries(nav.get()), (Strings{"Other", "All"}));
  EXPECT_TRUE(Select(nav.get(), 1));
  EXPECT_TRUE(Flag(nav.get(), &ISLViewNavigator::get_AtItems));
  EXPECT_EQ(Entries(nav.get()), (Strings{"A", "b"}));
  // Items are the last level, so an entry there cannot be entered and the navigator stays where it
  // is.
  EXPECT_FALSE(Select(nav.get(), 0));
  ComPtr<ISLItemList> one;
  OleCheck(nav->get_EntryItems(1, one.put()));
  EXPECT_EQ(Names(one.get()), Strings{"b"});
  ComPtr<ISLItemList> items;
  OleCheck(nav->get_Items(items.put()));
  EXPECT_EQ(Names(items.get()), (Strings{"A", "b"}));
  EXPECT_TRUE(Back(nav.get()));
  EXPECT_EQ(Entries(nav.get()), (Strings{"Other", "All"}));
}

TEST_F(NavigatorTest, IndexStepShowsLettersAndNarrowsTheNextStep) {
  for (const char* artist : {"Abba", "ABC", "beatles", "Bowie", "Élan", "élite"}) AddTagged(s_.get(), artist, {{"Artist", artist}});
  View("Music", {{"Artist", "index"}, {"Artist", ""}});
  View("Spare", {});
  ComPtr<ISLViewNavigator> nav = Navigator();
  ASSERT_TRUE(Select(nav.get(), 0));
  // Six artists fall under three letters, since upper and lower case share one, also for the
  // accented É of "Élan" and "élite".
  EXPECT_EQ(Entries(nav.get()), (Strings{"A", "B", "É"}));
  // Index 1 is B. The next step uses the same tag and must list only the artists under that
  // letter, in either case.
  ASSERT_TRUE(Select(nav.get(), 1));
  EXPECT_EQ(Entries(nav.get()), (Strings{"beatles", "Bowie"}));
  // The title comes from the choice that led here, and the parent title from the level above,
  // which is the view itself.
  EXPECT_EQ(Text(nav.get(), &ISLViewNavigator::get_Title), "B");
  EXPECT_EQ(Text(nav.get(), &ISLViewNavigator::get_ParentTitle), "Music");
  ASSERT_TRUE(Back(nav.get()));
  ASSERT_TRUE(Select(nav.get(), 2));
  EXPECT_EQ(Entries(nav.get()), (Strings{"Élan", "élite"}));

  // A descending index step lists its letters from the last, and a chosen
  // letter still narrows by that letter.
  ComPtr<ISLView> down = View("Down", {{"Artist", "index"}, {"Artist", ""}});
  ComPtr<ISLViewStep> first;
  OleCheck(down->get_Steps(0, first.put()));
  // Set before the navigator below is made, so that its levels are built with the new order.
  OleCheck(first->put_SortAscending(VARIANT_FALSE));
  nav = Navigator();
  // Looked up by name, because "Down" stands in the list together with the two views added
  // earlier.
  ASSERT_TRUE(Select(nav.get(), Find(nav.get(), "Down")));
  EXPECT_EQ(Entries(nav.get()), (Strings{"É", "B", "A"}));
  ASSERT_TRUE(Select(nav.get(), 1));
  EXPECT_EQ(Entries(nav.get()), (Strings{"beatles", "Bowie"}));
}

TEST_F(NavigatorTest, MultiValuedTagsMergeAndMatch) {
  // Bars around and between the parts make several values of one text, so "One" belongs under both
  // Rock and Pop. The four items hold six values in all, which merge into four entries once case
  // is ignored.
  AddTagged(s_.get(), "One", {{"Genre", "|Rock|Pop|"}});
  AddTagged(s_.get(), "Two", {{"Genre", "Rock"}});
  AddTagged(s_.get(), "Three", {{"Genre", "|pop| 50% |"}});
  AddTagged(s_.get(), "Four", {{"Genre", "|505|"}});
  View("Genres", {{"Genre", ""}});
  View("Spare", {});
  ComPtr<ISLViewNavigator> nav = Navigator();
  ASSERT_TRUE(Select(nav.get(), 0));
  // Rows come in lower-cased order, so "|pop| 50% |" gives the first
  // spelling of pop; "50%" is a value like any other.
  EXPECT_EQ(Entries(nav.get()), (Strings{"50%", "505", "pop", "Rock"}));
  // Only the label is looked for, as the measured times differ from run to run.
  EXPECT_NE(Text(nav.get(), &ISLViewNavigator::get_Timings).find(" : repop = "), std::string::npos);
  ComPtr<ISLItemList> rock;
  OleCheck(nav->get_EntryItems(Find(nav.get(), "Rock"), rock.put()));
  // "Two" holds Rock as its whole value and "One" as one part of several; the entry must find both
  // forms.
  EXPECT_EQ(Names(rock.get()), (Strings{"One", "Two"}));
  ComPtr<ISLItemList> fifty;
  OleCheck(nav->get_EntryItems(Find(nav.get(), "50%"), fifty.put()));
  EXPECT_EQ(Names(fifty.get()), Strings{});  // stored with blanks around it: only "505" could match a wildcard
  ASSERT_TRUE(Select(nav.get(), Find(nav.get(), "Rock")));
  EXPECT_EQ(Entries(nav.get()), (Strings{"One", "Two"}));
  // The path starts with the view's name, then has one tag=value part for each chosen group,
  // joined by backslashes.
  EXPECT_EQ(Text(nav.get(), &ISLViewNavigator::get_Path), "Genres\\Genre=Rock");
}

TEST_F(NavigatorTest, ChosenValuesAreComparedExactly) {
  // The items come in pairs that a pattern match would mix up: in SQL's LIKE, "100%" also matches
  // "1000" and "a_b" also matches "axb".
  AddTagged(s_.get(), "Percent", {{"Album", "100%"}});
  AddTagged(s_.get(), "Hundred", {{"Album", "1000"}});
  AddTagged(s_.get(), "Under", {{"Album", "a_b"}});
  AddTagged(s_.get(), "Plain", {{"Album", "axb"}});
  View("Albums", {{"Album", ""}});
  View("Spare", {});
  ComPtr<ISLViewNavigator> nav = Navigator();
  ASSERT_TRUE(Select(nav.get(), 0));
  for (auto [value, item] : std::vector<std::pair<const char*, const char*>>{{"100%", "Percent"}, {"a_b", "Under"}}) {
    ComPtr<ISLItemList> list;
    OleCheck(nav->get_EntryItems(Find(nav.get(), value), list.put()));
    EXPECT_EQ(Names(list.get()), Strings{item}) << value;
  }
}

TEST_F(NavigatorTest, SkipSinglePassesThroughBothWays) {
  AddTagged(s_.get(), "S1", {{"Artist", "Abba"}, {"Album", "Gold"}});
  AddTagged(s_.get(), "S2", {{"Artist", "Abba"}, {"Album", "Gold"}});
  AddTagged(s_.get(), "S3", {{"Artist", "Bowie"}, {"Album", "Low"}});
  View("Music", {{"Artist", ""}, {"Album", ""}});
  View("Spare", {});
  // With skipping on, a level that offers a single entry is chosen for the user and not shown.
  ComPtr<ISLViewNavigator> nav = Navigator(true);
  ASSERT_TRUE(Select(nav.get(), 0));
  ASSERT_TRUE(Select(nav.get(), 0));  // Abba: its one album is passed through
  EXPECT_TRUE(Flag(nav.get(), &ISLViewNavigator::get_AtItems));
  EXPECT_EQ(Entries(nav.get()), (Strings{"S1", "S2"}));
  // The album that was passed through still counts as chosen and so appears in the path.
  EXPECT_EQ(Text(nav.get(), &ISLViewNavigator::get_Path), "Music\\Artist=Abba\\Album=Gold");
  int32_t level = 0;
  OleCheck(nav->get_Level(&level));
  // The passed level is counted too: views, artists, albums and items make four, although Select
  // was called only twice.
  EXPECT_EQ(level, 4);
  // One Back undoes two choices. Stopping at the albums would show a list with one entry, which
  // would lead forward again at once.
  ASSERT_TRUE(Back(nav.get()));  // and passed again on the way back
  EXPECT_EQ(Entries(nav.get()), (Strings{"Abba", "Bowie"}));
  ComPtr<ISolvanItem> sel;
  OleCheck(nav->get_Selections(sel.put()));
  // Starts at -1, so that the 0 expected below must come from the getter.
  int32_t count = -1;
  OleCheck(sel->get_Count(&count));
  EXPECT_EQ(count, 0);
}

TEST_F(NavigatorTest, EmptyValuesTitlesPathsAndModes) {
  AddTagged(s_.get(), "S1", {{"Artist", "Abba"}, {"Album", ""}});
  ComPtr<ISLView> music = View("Music", {{"Artist", ""}, {"Album", ""}});
  ComPtr<ISLViewStep> step;
  OleCheck(music->get_Steps(1, step.put()));
  // Only the second step gets a mode of its own. The checks below pass through the three sources
  // in turn: the views mode at the view list, the default mode for the first step, and "albums"
  // for this one.
  OleCheck(step->put_Mode("albums"));
  View("Spare", {});
  ComPtr<ISLViewNavigator> nav = Navigator();
  OleCheck(nav->put_DefaultMode("list"));
  OleCheck(nav->put_ViewsMode("views"));
  OleCheck(nav->put_DefaultImage("default.png"));
  EXPECT_EQ(Text(nav.get(), &ISLViewNavigator::get_Mode), "views");
  ASSERT_TRUE(Select(nav.get(), 0));
  EXPECT_EQ(Text(nav.get(), &ISLViewNavigator::get_Mode), "list");
  std::string image;
  OleCheck(nav->get_EntryImage(0, &image));
  EXPECT_EQ(image, "default.png");
  ASSERT_TRUE(Select(nav.get(), 0));
  EXPECT_EQ(Text(nav.get(), &ISLViewNavigator::get_Mode), "albums");
  EXPECT_EQ(Text(nav.get(), &ISLViewNavigator::get_SelectedImage), "default.png");
  // The empty album is shown with the unknown text. It is the only entry, yet the level is not
  // passed over because skipping is off here.
  EXPECT_EQ(Entries(nav.get()), Strings{"(unknown)"});
  ASSERT_TRUE(Select(nav.get(), 0));
  // The path keeps the stored empty value, not the caption that was shown for it.
  EXPECT_EQ(Text(nav.get(), &ISLViewNavigator::get_Path), "Music\\Artist=Abba\\Album=");
  // An empty choice gives no title, so the nearest one above it is used. That makes Abba the title
  // of the items and of the album level above them.
  EXPECT_EQ(Text(nav.get(), &ISLViewNavigator::get_Title), "Abba");
  EXPECT_EQ(Text(nav.get(), &ISLViewNavigator::get_ParentTitle), "Abba");
  ComPtr<ISLItemList> current;
  OleCheck(nav->get_CurrentItems(current.put()));
  EXPECT_EQ(Names(current.get()), Strings{"S1"});
  std::string name;
  // Reading an entry beyond the end is an error, unlike Select, which merely answers false.
  EXPECT_TRUE(FAILED(nav->get_EntryName(5, &name)));

  // Refresh sees new items and rebuilds the levels above on the way back.
  AddTagged(s_.get(), "S2", {{"Artist", "Cher"}, {"Album", ""}});
  OleCheck(nav->Refresh());
  // The first Back reaches the albums of Abba and the second the artists, where Cher must now
  // appear although that list was first built without it.
  ASSERT_TRUE(Back(nav.get()));
  ASSERT_TRUE(Back(nav.get()));
  EXPECT_EQ(Entries(nav.get()), (Strings{"Abba", "Cher"}));
}

TEST_F(NavigatorTest, FilterThatIsNotOneQueryIsDroppedAndChangesNothing) {
  AddTagged(s_.get(), "S1", {{"Artist", "Abba"}});
  AddTagged(s_.get(), "S2", {{"Artist", "Cher"}});
  ComPtr<ISLView> bad = View("Bad", {{"Artist", ""}});
  // Put between brackets as a condition, this text would close the first one, run a delete and
  // open another. The view must show both artists as if it had no filter.
  OleCheck(bad->put_Filter("1); delete from items; select (1"));
  ComPtr<ISLView> good = View("Good", {{"Artist", ""}});
  // A tag name in braces stands for that tag's value and is found without regard to case.
  OleCheck(good->put_Filter("{artist} <> 'Cher'"));
  ComPtr<ISLViewNavigator> nav = Navigator();
  ASSERT_TRUE(Select(nav.get(), 0));
  EXPECT_EQ(Entries(nav.get()), (Strings{"Abba", "Cher"}));
  // Counted from outside the library, so the check does not depend on what the navigator has
  // loaded.
  EXPECT_EQ(Sqlite(File("Music"), "select count(*) from items;"), "2\n");
  ASSERT_TRUE(Back(nav.get()));
  ASSERT_TRUE(Select(nav.get(), 1));
  EXPECT_EQ(Entries(nav.get()), Strings{"Abba"});
}

// Keys that differ only in case are one entry, so the six puts leave four. "rock" keeps the
// spelling of its first put but takes "3" from "ROCK", and "Émile" likewise ends with "6".
TEST(SBTreeTest, KeepsFirstSpellingLastValueAndOrder) {
  TSBTree tree;
  for (auto [k, v] : std::vector<std::pair<const char*, const char*>>{
           {"rock", "1"}, {"Pop", "2"}, {"ROCK", "3"}, {"abba", "4"}, {"Émile", "5"}, {"émile", "6"}})
    tree.Put(k, v);
  // Comes after the last Put and before the entries are read by index; the sorted order below is
  // that of the flattened tree.
  tree.FlattenInOrder();
  ASSERT_EQ(tree.Count(), 4);
  Strings keys, values;
  for (int i = 0; i < tree.Count(); ++i) {
    keys.push_back(tree.Key(i));
    values.push_back(tree.Value(i));
  }
  EXPECT_EQ(keys, (Strings{"abba", "Pop", "rock", "Émile"}));
  EXPECT_EQ(values, (Strings{"4", "2", "3", "6"}));
  // An index one past the end gives an empty key.
  EXPECT_EQ(tree.Key(4), "");
}

}  // namespace
}  // namespace libtest
