/*
 * Checks how tag names are mapped to the tag_N columns of the items table, and how list tags keep
 * several values in one text. TagTest runs TTagIDs on the database of an open section, so direct
 * claims and saves through the section act on the same tables. The outcome is mostly read back
 * with SQL, which shows the stored rows and not just the state held in memory. Some tests change
 * the tags table by SQL first and then build a new TTagIDs, because one built earlier holds the
 * entries it has already read.
 */
#include "library/list_tags.h"
#include "library/section.h"
#include "library/tag_ids.h"
#include "library/tests/library_fixture.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::library::FromCommaText;
using solvan::library::ToCommaText;

namespace libtest {
namespace {

class TagTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    section_ = Open("Music");
    // The cast relies on the section being a TSLSection of this same program; it would not hold
    // for a section from another implementation. It must follow Open, which supplies the object.
    db_ = ComPtr<IDB>(static_cast<TSLSection*>(section_.get())->Database());
  }
  // Gives one line per row, such as "Artist=tag_1:0" for a column in use and "=tag_5:1" for a free
  // one. In SQL a null operand makes the whole || result null, so a free row prints this way only
  // because its name is empty text.
  std::string Columns() { return Sqlite(File("Music"), "select tag_name || '=' || tag_col || ':' || tag_free from tags order by tag_id;"); }

  ComPtr<ISLSection> section_;
  ComPtr<IDB> db_;
};

// Three columns exist at first, and three claims fill them. The fourth claim must grow the table
// by three more, to tag_6, and take the first new one, tag_4.
TEST_F(TagTest, ClaimingUsesFreeColumnsThenGrowsKeepingValues) {
  TTagIDs tags(db_, true);
  for (const char* name : {"Artist", "Album", "Genre"}) EXPECT_TRUE(tags.Claim(name));
  EXPECT_EQ(tags.ColumnOf("artist"), "tag_1");
  EXPECT_EQ(tags.ColumnOf("Album"), "tag_2");
  EXPECT_EQ(tags.ColumnOf("GENRE"), "tag_3");
  EXPECT_FALSE(tags.Claim("artist"));

  AddTagged(section_.get(), "Song", {{"Artist", "Abba"}, {"Album", "Gold"}, {"Genre", "Pop"}});
  // Read after the song is added, so that the difference at the end counts the claim alone.
  int32_t before = DataVersion(section_.get());
  TTagIDs fresh(db_, true);
  EXPECT_TRUE(fresh.Claim("Year"));
  EXPECT_EQ(fresh.ColumnOf("Year"), "tag_4");
  EXPECT_EQ(fresh.Entries().size(), 6u);
  EXPECT_EQ(Columns(), "Artist=tag_1:0\nAlbum=tag_2:0\nGenre=tag_3:0\nYear=tag_4:0\n=tag_5:1\n=tag_6:1\n");
  const std::string file = File("Music");
  EXPECT_EQ(Sqlite(file, "select item_name, tag_1, tag_2, tag_3, tag_4 from items;"), "Song|Abba|Gold|Pop|\n");
  // SQLite drops a table's indexes and triggers along with the table, so a rebuild has to create
  // them again. These two counts fail if it does not; there is one index for each of the six
  // columns.
  EXPECT_EQ(Sqlite(file, "select count(*) from sqlite_master where type = 'index' and name like 'item_tag_%';"),
            "6\n");
  EXPECT_EQ(Sqlite(file, "select count(*) from sqlite_master where type = 'trigger';"), "6\n");
  // Growing copies rows without firing the item triggers; the claim's own
  // blanking of the new column is an item change.
  EXPECT_EQ(DataVersion(section_.get()), before + 1);
}

TEST_F(TagTest, ReleaseBlanksAndRenameKeepsNamesUnique) {
  TTagIDs tags(db_, true);
  tags.Claim("Artist");
  tags.Claim("Album");
  AddTagged(section_.get(), "Song", {{"Artist", "Abba"}, {"Album", "Gold"}});
  EXPECT_TRUE(tags.Release("ARTIST"));
  EXPECT_FALSE(tags.Release("Artist"));
  // Release empties the column in the items too. Otherwise the next tag to claim tag_1, here
  // Genre, would show "Abba" as its own value.
  EXPECT_EQ(Sqlite(File("Music"), "select tag_1, tag_2 from items;"), "|Gold\n");
  EXPECT_TRUE(tags.Claim("Genre"));
  // The released column is reused before the untouched tag_3.
  EXPECT_EQ(tags.ColumnOf("Genre"), "tag_1");
  EXPECT_EQ(Sqlite(File("Music"), "select tag_1 from items;"), "\n");

  struct Case {
    const char* from;
    const char* to;
    bool ok;
  } cases[] = {{"Album", "Album", true}, {"Album", "ALBUM", true}, {"ALBUM", "Genre", false}, {"Nothing", "X", false}};
  // The cases run in order on one map: the second changes Album to ALBUM, and the third starts
  // from that name. A rename to the same name, or to another case of it, is allowed; one that
  // would collide with Genre is not, nor is one from an unknown name.
  for (const Case& c : cases) EXPECT_EQ(tags.Rename(c.from, c.to), c.ok) << c.from << " -> " << c.to;
  EXPECT_EQ(Columns(), "Genre=tag_1:0\nALBUM=tag_2:0\n=tag_3:1\n");
}

// Items save through the section's kept tag map.
TEST_F(TagTest, SavedItemsFollowOtherConnectionsRollbacksAndClearing) {
  AddTagged(section_.get(), "One", {{"Artist", "Abba"}});
  ComPtr<ISLSection> other = Open("Music");  // a connection of its own
  VARIANT_BOOL ok = VARIANT_FALSE;
  OleCheck(other->AddTag("Album", &ok));
  // The section saved "One" before the other connection gave tag_2 to Album. If it trusted its old
  // map, Genre would land in Album's column; it must notice the change and take tag_3.
  AddTagged(section_.get(), "Two", {{"Artist", "Queen"}, {"Genre", "Rock"}});
  EXPECT_EQ(Columns(), "Artist=tag_1:0\nAlbum=tag_2:0\nGenre=tag_3:0\n");

  OleCheck(section_->BeginUpdate(&ok));
  AddTagged(section_.get(), "Undone", {{"Mood", "Calm"}});
  OleCheck(section_->CancelUpdate());
  // The cancelled update had claimed a column for Mood. The rollback undoes that claim in the
  // file, so the section has to claim Mood again instead of using the column it remembers.
  AddTagged(section_.get(), "Three", {{"Mood", "Wild"}});
  EXPECT_EQ(Columns(), "Artist=tag_1:0\nAlbum=tag_2:0\nGenre=tag_3:0\nMood=tag_4:0\n=tag_5:1\n=tag_6:1\n");
  EXPECT_EQ(Sqlite(File("Music"), "select item_name, tag_1, tag_3, tag_4 from items order by item_id;"),
            "One|Abba||\nTwo|Queen|Rock|\nThree|||Wild\n");

  OleCheck(section_->DeleteAllItems());
  AddTagged(section_.get(), "Four", {{"Key", "C"}});
  // Clearing the items frees all six columns but does not shrink the table, so Key starts again at
  // tag_1.
  EXPECT_EQ(Columns(), "Key=tag_1:0\n=tag_2:1\n=tag_3:1\n=tag_4:1\n=tag_5:1\n=tag_6:1\n");
}

TEST(CommaTextTest, WritesAndReadsBack) {
  struct Case {
    std::vector<std::string> values;
    const char* text;
  } cases[] = {
      {{"a b", "c,d", "e"}, "\"a b\",\"c,d\",e"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{""}, "\"\""},
      {{}, ""},
      {{"x", ""}, "x,"},
  };
  for (const Case& c : cases) {
    // Blanks, commas and quotes force quoting, and an inner quote is doubled. A single empty value
    // is written as two quotes to tell it from an empty list; after "x" the comma alone is enough.
    EXPECT_EQ(ToCommaText(c.values), c.text);
    EXPECT_EQ(FromCommaText(c.text), c.values) << c.text;
  }
  // Reading follows the list rules: blanks end a bare value, a final comma adds one.
  EXPECT_EQ(FromCommaText("  a b ,c,"), (std::vector<std::string>{"a", "b", "c", ""}));
}

TEST_F(TagTest, ListTagsAddSaveAndDeleteExactly) {
  ComPtr<ISLItem> item = AddItem(section_.get(), "Song");
  ComPtr<ISLListTags> lists;
  OleCheck(item->get_ListTags(lists.put()));
  ComPtr<ISLListTag> moods;
  OleCheck(lists->Add("Moods", moods.put()));
  for (const char* v : {"a b", "c,d", "e"}) OleCheck(moods->Add(v));
  // Values added with Add reach the row only through Save, which writes them as one comma text.
  OleCheck(moods->Save());
  EXPECT_EQ(Sqlite(File("Music"), "select tag_values from list_tags where tag_name = 'Moods';"),
            "\"a b\",\"c,d\",e\n");

  std::string value = "x";
  // An index outside the list gives an empty text and no failure, so the starting "x" must be
  // overwritten. Delete likewise ignores an index out of range and leaves all three values.
  OleCheck(moods->get_Values(-1, &value));
  EXPECT_EQ(value, "");
  OleCheck(moods->Delete(5));
  int32_t count = 0;
  OleCheck(moods->get_Count(&count));
  EXPECT_EQ(count, 3);

  // Add of an existing name (any case) gives its stored values, no new row.
  ComPtr<ISLListTags> again;
  OleCheck(item->get_ListTags(again.put()));
  ComPtr<ISLListTag> same;
  OleCheck(again->Add("MOODS", same.put()));
  OleCheck(same->get_Count(&count));
  EXPECT_EQ(count, 3);
  OleCheck(same->Add("f"));
  OleCheck(same->Save());  // reaches the stored row
  // One row proves that the second Save updated the stored row instead of adding another.
  EXPECT_EQ(Sqlite(File("Music"), "select count(*), max(tag_values) from list_tags;"),
            "1|\"a b\",\"c,d\",e,f\n");

  // Names holding LIKE wildcards delete only themselves.
  ComPtr<ISLListTag> t;
  // No Save follows, yet the rows are found below: Add stores the name at once.
  for (const char* name : {"100%", "100x", "a_c", "abc"}) OleCheck(again->Add(name, t.put()));
  // Used as a LIKE pattern, "100%" would also delete 100x, and "A_C" would also delete abc. The
  // second name differs in case as well, and must still find a_c.
  OleCheck(again->Delete("100%"));
  OleCheck(again->Delete("A_C"));
  EXPECT_EQ(Sqlite(File("Music"), "select tag_name from list_tags order by tag_name;"), "100x\nMoods\nabc\n");

  // Keys: a name, a sorted index, anything else gives none.
  ComPtr<ISLListTags> read;
  OleCheck(item->get_ListTags(read.put()));
  std::string name;
  // The index order ignores case: 100x, abc, Moods. That puts Moods at 2, while the SQL order
  // above, by character code, has it second.
  for (auto [key, expected] : std::vector<std::pair<Variant, std::string>>{
           {Variant("moods"), "Moods"}, {Variant(int32_t(0)), "100x"}, {Variant(int32_t(2)), "Moods"},
           {Variant(int32_t(3)), ""}, {Variant(1.5), ""}}) {
    ComPtr<ISLListTag> found;
    OleCheck(read->get_Items(key, found.put()));
    // Cleared on each pass, or a key that finds nothing would be compared with the name from the
    // pass before.
    name.clear();
    if (found) OleCheck(found->get_Name(&name));
    EXPECT_EQ(name, expected);
  }
  OleCheck(read->Clear());
  OleCheck(read->get_Count(&count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Sqlite(File("Music"), "select count(*) from list_tags;"), "0\n");
}

}  // namespace
}  // namespace libtest

namespace libtest {
namespace {

TEST_F(TagTest, FailedGrowthKeepsEveryItem) {
  TTagIDs tags(db_, true);
  // Uses up the three columns, so that the next claim has to grow the table.
  for (const char* name : {"Artist", "Album", "Genre"}) tags.Claim(name);
  AddTagged(section_.get(), "Song", {{"Artist", "Abba"}});
  // A column the new table would name twice makes the rebuild fail part way.
  Sqlite(File("Music"), "update tags set tag_col = 'tag_5' where tag_id = 3;"
                        "alter table items add column tag_5 char;");
  // Built after the change so that it reads the altered row. Growing from three rows adds tag_4 to
  // tag_6, and tag_5 then appears twice.
  TTagIDs broken(db_, true);
  EXPECT_THROW(broken.Claim("Year"), std::runtime_error);
  EXPECT_EQ(Sqlite(File("Music"), "select item_name, tag_1 from items;"), "Song|Abba\n");
  EXPECT_EQ(Sqlite(File("Music"), "select count(*) from tags;"), "3\n");
  // The entries in memory must also stay at three, or the map would offer columns that the table
  // lacks.
  EXPECT_EQ(broken.Entries().size(), 3u);

  // With no tag rows at all there is nothing to grow.
  Sqlite(File("Music"), "delete from tags;");
  TTagIDs empty(db_, true);
  EXPECT_FALSE(empty.Claim("Year"));
  EXPECT_EQ(Sqlite(File("Music"), "select count(*) from items;"), "1\n");
}

}  // namespace
}  // namespace libtest

namespace libtest {
namespace {

// A column name cannot be bound as a parameter and has to stand in the statement text, so names
// read from the file are checked first. No tag is claimed here, so row 1 is a free column: the
// check covers those too.
TEST_F(TagTest, ColumnNamesFromTheFileMustBeTagColumns) {
  Sqlite(File("Music"), "update tags set tag_col = 'tag_1 = 1; drop table items; --' where tag_id = 1;");
  EXPECT_THROW(TTagIDs(db_, true), std::runtime_error);
  ComPtr<ISLItemList> list;
  // The same bad name reaches a caller of the section as a failed result, not as an exception.
  EXPECT_TRUE(FAILED(section_->SearchAll("x", list.put())));
  EXPECT_EQ(Sqlite(File("Music"), "select count(*) from sqlite_master where name = 'items';"), "1\n");
}

}  // namespace
}  // namespace libtest
