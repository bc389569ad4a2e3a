/*
 * Checks items as they are written and read through their interfaces, both as objects a section
 * hands out and as rows of an item list. Plain fields go through put methods one at a time, while
 * tag values are changed on a separate tags object and reach the file with SaveTags. The results
 * are compared with the section's data version, with a fresh lookup or with what sqlite3 finds in
 * the file.
 */
#include "library/tests/library_fixture.h"

using solvan::com::ComPtr;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;

namespace libtest {
namespace {

using ItemTest = LibraryTest;

TEST_F(ItemTest, WritesOnlyChangesAndEachRaisesTheCounter) {
  ComPtr<ISLSection> s = Open("Music");
  ComPtr<ISLItem> item = AddItem(s.get(), "Song", "/m/song.mp3");
  // Taken after AddItem, so that the creation's own effect on the counter stays out of the
  // comparisons below.
  int32_t v = DataVersion(s.get());
  OleCheck(item->put_Name("Song"));
  OleCheck(item->put_Location("/m/song.mp3"));
  EXPECT_EQ(DataVersion(s.get()), v);
  OleCheck(item->put_Name("New \"name\" it's"));
  OleCheck(item->put_ExternalID("ext-1"));
  OleCheck(item->put_Image("/img/a.jpg"));
  const DATE date = DateFromParts(2020, 5, 17, 10, 30, 4);
  OleCheck(item->put_Date(date));
  // Four setters with new values give four steps; the two calls before them repeated the stored
  // name and location and gave none.
  EXPECT_EQ(DataVersion(s.get()), v + 4);

  ComPtr<ISLItem> found;
  OleCheck(s->FindItemByExternalID("ext-1", found.put()));
  ASSERT_TRUE(found);
  std::string text;
  OleCheck(found->get_Name(&text));
  EXPECT_EQ(text, "New \"name\" it's");
  DATE back = 0;
  OleCheck(found->get_Date(&back));
  EXPECT_DOUBLE_EQ(back, date);
  DATE created = 0, modified = 0;
  OleCheck(found->get_Created(&created));
  OleCheck(found->get_Modified(&modified));
  EXPECT_GT(created, 0);
  EXPECT_GE(modified, created);
}

TEST_F(ItemTest, SaveTagsWritesEveryColumnAndClaimsNewNames) {
  ComPtr<ISLSection> s = Open("Music");
  AddTagged(s.get(), "One", {{"Artist", "Abba"}, {"Album", "Gold"}});
  ComPtr<ISLItem> item;
  OleCheck(s->FindItemByLocation("/media/One", item.put()));
  ASSERT_TRUE(item);
  ComPtr<ISolvanItem> tags;
  OleCheck(item->get_Tags(tags.put()));
  OleCheck(tags->Clear());
  // The explicit length 5 keeps the NUL inside the string. The query below expects "Pop!", so the
  // NUL must not reach the file.
  OleCheck(tags->put_Values(Variant("Genre"), Variant(std::string("Pop\0!", 5))));
  int32_t v = DataVersion(s.get());
  OleCheck(item->SaveTags());
  // Claiming Genre blanks its column (one change), the save is one more.
  EXPECT_EQ(DataVersion(s.get()), v + 2);
  // AddTagged gave Artist and Album the first two columns, so Genre gets tag_3. After Clear the
  // save has to write empty text for the absent tags, not null, since one null would make the
  // whole joined text null.
  EXPECT_EQ(Sqlite(File("Music"), "select tag_1 || ',' || tag_2 || ',' || tag_3 from items;"), ",,Pop!\n");
  Variant names;
  OleCheck(s->get_TagNames(&names));
  ASSERT_TRUE(names.IsArray());
  EXPECT_EQ(names.array().Strings(), (std::vector<std::string>{"Album", "Artist", "Genre"}));
}

TEST_F(ItemTest, RowViewsReadTheResult) {
  ComPtr<ISLSection> s = Open("Music");
  AddTagged(s.get(), "One", {{"Artist", "Abba"}, {"Album", ""}});
  ComPtr<ISLItemList> all;
  OleCheck(s->get_AllItems(all.put()));
  ComPtr<ISLItem> row;
  OleCheck(all->get_Items(0, row.put()));
  ComPtr<ISolvanItem> tags;
  OleCheck(row->get_Tags(tags.put()));
  VARIANT_BOOL exists = VARIANT_FALSE;
  OleCheck(tags->Exists("album", &exists));
  EXPECT_TRUE(exists);
  OleCheck(tags->Exists("Genre", &exists));
  EXPECT_FALSE(exists);
  // Here empty means a Variant without a value, not a zero-length text: Album was set to "" and
  // counts as present. Number 1 gives Artist's value and 2 gives nothing, which fits positions
  // counted from zero with Album first.
  struct Case {
    Variant key;
    bool empty;
    const char* text;
  } cases[] = {{Variant("artist"), false, "Abba"}, {Variant("Album"), false, ""}, {Variant(int32_t(1)), false, "Abba"},
               {Variant("Genre"), true, ""},       {Variant(int32_t(2)), true, ""}, {Variant(2.5), true, ""}};
  for (const Case& c : cases) {
    Variant value;
    OleCheck(tags->get_Values(c.key, &value));
    EXPECT_EQ(value.IsEmpty(), c.empty) << VariantToString(c.key);
    if (!c.empty) {
      EXPECT_EQ(value.str(), c.text);
    }
  }
  // Writes to a row view do nothing.
  OleCheck(row->put_Name("Other"));
  std::string name;
  OleCheck(row->get_Name(&name));
  EXPECT_EQ(name, "One");
  ComPtr<ISLItem> none;
  // One past the last row is no error: the call succeeds and leaves the pointer null.
  OleCheck(all->get_Items(1, none.put()));
  EXPECT_FALSE(none);
  VARIANT_BOOL complete = VARIANT_FALSE;
  OleCheck(all->get_Complete(&complete));
  EXPECT_TRUE(complete);
}

}  // namespace
}  // namespace libtest
