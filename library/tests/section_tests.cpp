/*
 * Drives a section through its COM interface and checks the results against the rows that SQL
 * finds in the same file. SetUp opens "Music" and adds four tagged items, and the tests build
 * their expected names, counts and ids on these four. Searches return lists whose order matters,
 * because the expected names are compared in sequence. A search or lookup that finds nothing is a
 * success with an empty list or a null pointer, so the tests check the pointer as well as the
 * result code.
 */
#include "library/tests/library_fixture.h"

using solvan::com::ComPtr;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

namespace libtest {
namespace {

// The items differ in just the ways the searches must tell apart: names equal but for case, a name
// that extends another, an empty Genre, and Artist texts that spell column names or hold a percent
// sign. Adding or reordering items here changes the expected lists and counts below.
class SectionTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    s_ = Open("Music");
    AddTagged(s_.get(), "Rock", {{"Genre", "Rock"}, {"Artist", "tag_1"}});
    AddTagged(s_.get(), "rock", {{"Genre", "Hard Rock"}, {"Artist", "Abba"}});
    AddTagged(s_.get(), "Rocky", {{"Genre", ""}, {"Artist", "item_name"}});
    AddTagged(s_.get(), "Jazz_1", {{"Genre", "Jazz"}, {"Artist", "100%"}});
  }
  // A failed call throws in OleCheck, so a null return means the search succeeded but gave no
  // list. The four zeros leave the date bounds open.
  ComPtr<ISLItemList> Custom(const std::string& filter, const std::string& order = "",
                             ISLItemList* items = nullptr) {
    ComPtr<ISLItemList> result;
    OleCheck(s_->CustomSearch(filter, 0, 0, 0, 0, order, items, result.put()));
    return result;
  }
  ComPtr<ISLSection> s_;
};

using Strings = std::vector<std::string>;

TEST_F(SectionTest, PatternSearches) {
  // Plain text must match the whole value without regard to case: "Rock" finds Rock and rock but
  // not Rocky. A star stands for any run of characters, so "*rock" on Genre finds "Rock" and "Hard
  // Rock". An empty text finds the item whose tag is empty, and an unknown tag finds nothing, even
  // with a star.
  struct Case {
    const char* what;  // "name", "all" or a tag name
    const char* text;
    Strings found;
  } cases[] = {
      {"name", "Rock", {"Rock", "rock"}},
      {"name", "*rock*", {"Rock", "rock", "Rocky"}},
      {"name", "jazz_1", {"Jazz_1"}},
      {"Genre", "*rock", {"Rock", "rock"}},
      {"Genre", "", {"Rocky"}},
      {"Mood", "*", {}},
      // A text equal to a column name is a text, not that column.
      {"Artist", "tag_1", {"Rock"}},
      {"all", "item_name", {"Rocky"}},
      {"all", "tag_2", {}},
      {"all", "100%", {"Jazz_1"}},
  };
  for (const Case& c : cases) {
    ComPtr<ISLItemList> list;
    // Copied into a std::string so that == compares the text; on the const char* it would compare
    // addresses.
    std::string what = c.what;
    if (what == "name")
      OleCheck(s_->SearchName(c.text, list.put()));
    else if (what == "all")
      OleCheck(s_->SearchAll(c.text, list.put()));
    else
      OleCheck(s_->SearchTag(what, c.text, list.put()));
    EXPECT_EQ(Names(list.get()), c.found) << c.what << " " << c.text;
  }
}

TEST_F(SectionTest, CustomSearchRunsOneReadOnlyStatement) {
  // A name in braces stands for that tag's column. Genre matches "Rock" and "Hard Rock", and
  // descending Artist puts "tag_1" before "Abba".
  EXPECT_EQ(Names(Custom("{Genre} like '%rock%'", "{Artist} desc").get()), (Strings{"Rock", "rock"}));
  // The order is by character code, with capitals first, so "Rocky" comes before "rock".
  EXPECT_EQ(Names(Custom("", "item_name").get()), (Strings{"Jazz_1", "Rock", "Rocky", "rock"}));
  // One creation time for all, so the second key decides whatever second the items were added in.
  Sqlite(File("Music"), "update item_dates set created = ( select max ( created ) from item_dates );");
  EXPECT_EQ(Names(Custom("", "{item_created} , item_id desc").get()), (Strings{"Jazz_1", "Rocky", "rock", "Rock"}));

  // Given items limit the search; an empty list finds nothing without a query.
  ComPtr<ISLItemList> some;
  OleCheck(s_->SearchName("rock", some.put()));
  EXPECT_EQ(Names(Custom("", "item_name", some.get()).get()), (Strings{"Rock", "rock"}));
  ComPtr<ISLItemList> none;
  OleCheck(s_->SearchTag("Mood", "x", none.put()));
  // The filter alone would match all four items, so an empty result shows that the given list
  // decides. It must still be a list and not null, unlike the result of a bad filter.
  ComPtr<ISLItemList> empty = Custom("1 = 1", "", none.get());
  ASSERT_TRUE(empty);
  EXPECT_EQ(Names(empty.get()), Strings{});

  // Filters that form no statement, or more than one, or a change: nil, and nothing is changed.
  for (const char* bad : {"{Mood} = 1", "1); delete from items; select (1", "item_id in (select 1) ; drop table items",
                          "1) ; insert into views ( view_name ) values ( 'x' ) ; select (1"}) {
    // Custom throws on a failed result, so each of these filters must give a success code with a
    // null list.
    EXPECT_FALSE(Custom(bad)) << bad;
  }
  EXPECT_EQ(Sqlite(File("Music"), "select count(*) from items;"), "4\n");

  // Date bounds: everything was created now, nothing before 2000.
  ComPtr<ISLItemList> r;
  // Here the date is the upper bound and nothing is old enough; in the next search it is the lower
  // bound and all four items pass.
  OleCheck(s_->CustomSearch("", 0, 0, DateFromParts(2000, 1, 1), 0, "", nullptr, r.put()));
  EXPECT_EQ(Names(r.get()), Strings{});
  OleCheck(s_->CustomSearch("", 0, DateFromParts(2000, 1, 1), 0, 0, "", nullptr, r.put()));
  EXPECT_EQ(Names(r.get()).size(), 4u);
}

TEST_F(SectionTest, ChangeCounterCountsItemChanges) {
  // Measured from the present value, as the items of SetUp have already moved the counter. Two
  // adds and one delete make three.
  int32_t v = DataVersion(s_.get());
  ComPtr<ISLItem> a = AddItem(s_.get(), "A");
  AddItem(s_.get(), "B");
  OleCheck(s_->DeleteItem(a.get()));
  EXPECT_EQ(DataVersion(s_.get()), v + 3);
  // Another connection's change is seen.
  ComPtr<ISLSection> other = Open("Music");
  AddItem(other.get(), "C");
  EXPECT_EQ(DataVersion(s_.get()), v + 4);
}

TEST_F(SectionTest, ItemCacheAnswersOnceLoaded) {
  int32_t count = 0;
  OleCheck(s_->get_Count(&count));
  EXPECT_EQ(count, 4);
  ComPtr<ISLItem> first;
  OleCheck(s_->get_Items(0, first.put()));
  ComPtr<ISLItem> bad;
  // Index 4 is one past the last of four items. A bad index fails, while the Find methods below
  // report a miss as success with a null item.
  EXPECT_TRUE(FAILED(s_->get_Items(4, bad.put())));
  ComPtr<ISLItem> added = AddItem(s_.get(), "New", "/n");
  OleCheck(s_->get_Count(&count));
  EXPECT_EQ(count, 5);
  ComPtr<ISLItem> found;
  OleCheck(s_->FindItemByLocation("/n", found.put()));
  // Compares pointers: the lookup must give the very object that AddItem returned, not a second
  // one for the same row.
  EXPECT_EQ(found.get(), added.get());
  int32_t id = 0;
  OleCheck(added->get_ID(&id));
  OleCheck(s_->DeleteItem(added.get()));
  OleCheck(s_->FindItemByID(id, found.put()));
  EXPECT_FALSE(found);
  OleCheck(s_->FindItemByExternalID("none", found.put()));
  EXPECT_FALSE(found);

  Variant ids;
  OleCheck(s_->get_ItemIDs(&ids));
  ASSERT_TRUE(ids.IsArray());
  EXPECT_EQ(ids.array().ElementType(), VT_UI4);
  EXPECT_EQ(ids.array().Count(), 4u);
  Variant values;
  OleCheck(s_->get_TagValues("genre", &values));
  // The tag is asked for in another case, and the values come sorted with the empty one included.
  EXPECT_EQ(values.array().Strings(), (Strings{"", "Hard Rock", "Jazz", "Rock"}));
  OleCheck(s_->get_TagValues("Mood", &values));
  // A tag that does not exist gives Null, not an empty array.
  EXPECT_TRUE(values.IsNull());

  OleCheck(s_->DeleteAllItems());
  OleCheck(s_->get_Count(&count));
  EXPECT_EQ(count, 0);
  Variant names;
  OleCheck(s_->get_TagNames(&names));
  // Deleting all items also clears the tag names, though no tag was deleted by name.
  EXPECT_TRUE(names.IsNull());
}

TEST_F(SectionTest, TransactionsCommitOrRollBack) {
  OleCheck(s_->EndUpdate());  // none open: succeeds
  VARIANT_BOOL started = VARIANT_FALSE;
  OleCheck(s_->BeginUpdate(&started));
  EXPECT_TRUE(started);
  AddItem(s_.get(), "Kept");
  OleCheck(s_->BeginUpdate(&started));  // nested: a savepoint
  EXPECT_TRUE(started);
  AddItem(s_.get(), "Undone");
  // Cancels just the inner level: "Undone" goes, "Kept" stays in the outer transaction, and
  // EndUpdate commits it. The query uses item_id > 4 because the items of SetUp hold ids 1 to 4.
  OleCheck(s_->CancelUpdate());
  OleCheck(s_->EndUpdate());
  EXPECT_EQ(Sqlite(File("Music"), "select item_name from items where item_id > 4;"), "Kept\n");

  OleCheck(s_->BeginUpdate(&started));
  AddItem(s_.get(), "Lost");
  OleCheck(s_->CancelUpdate());
  // Four items from SetUp plus "Kept"; "Lost" went with the outermost transaction.
  EXPECT_EQ(Sqlite(File("Music"), "select count(*) from items;"), "5\n");
}

TEST_F(SectionTest, TagOperationsAndDictionary) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  OleCheck(s_->AddTag("Year", &ok));
  EXPECT_TRUE(ok);
  // A name that differs only in case is a duplicate. That is reported through the flag, not
  // through a failed result.
  OleCheck(s_->AddTag("year", &ok));
  EXPECT_FALSE(ok);
  OleCheck(s_->RenameTag("Year", "Released", &ok));
  EXPECT_TRUE(ok);
  OleCheck(s_->DeleteTag("Artist", &ok));
  EXPECT_TRUE(ok);
  ComPtr<ISolvanItem> dict;
  OleCheck(s_->get_TagDictionary(dict.put()));
  int32_t count = 0;
  OleCheck(dict->get_Count(&count));
  // Genre and Artist from SetUp, plus Year, less Artist: Genre and the renamed Released remain.
  ASSERT_EQ(count, 2);
  std::string name;
  OleCheck(dict->get_Names(0, &name));
  EXPECT_EQ(name, "Genre");
  OleCheck(dict->get_Names(1, &name));
  EXPECT_EQ(name, "Released");
}

}  // namespace
}  // namespace libtest
