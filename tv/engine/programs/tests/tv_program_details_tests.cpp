// Programme details, genres and people over a real listings file.
#include "tv/engine/programs/tv_program_details.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/objects/item.h"
#include "tv/engine/testing/listings_fixture.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::oleauto::VariantToString;
using solvan::tv::ReadAirDate;
using solvan::tv::ReadTVFlag;

namespace {

// Reads the names by position, so a test that compares the result checks their order as well as
// their presence. The cast is unchecked: the item passed in has to be a TDictionary.
std::vector<std::string> Names(ISolvanItem* item) {
  auto* dict = static_cast<TDictionary*>(item);
  std::vector<std::string> names;
  for (int32_t i = 0; i < dict->Count(); ++i) names.push_back(dict->GetName(i));
  return names;
}

// Genres and cast for programme 5 are in place for every test, but its details row is not. A test
// that needs that row calls InsertFullRow itself, so the case without one can be tested too.
class DetailsTest : public solvan::tv::testing::ListingsTest {
 protected:
  // The base SetUp has to run first, because the inserts below already use db_.
  void SetUp() override {
    ListingsTest::SetUp();
    // The link rows go in out of order on purpose. Weather is linked before News, and the cast
    // arrives with order values 3, 2, 1, so a reader that returned rows as inserted would fail.
    // The third genre is called 'genre', the same word as its column, and must still come back as
    // an ordinary value.
    db_->Exec(
        "insert into genres values ( 1 , 'News' ); insert into genres values ( 2 , 'Weather' );"
        "insert into genres values ( 3 , 'genre' );"
        "insert into program_genres values ( 5 , 2 , 2 ); insert into program_genres values ( 5 , 1 , 1 );"
        "insert into program_genres values ( 5 , 3 , 3 );"
        "insert into people values ( 1 , 'Ann Lee' , 'ann lee' ); insert into people values ( 2 , 'Bo Ray' , 'bo ray' );"
        "insert into roles values ( 1 , 'Host' ); insert into roles values ( 2 , 'Producer' );"
        "insert into program_people values ( 5 , 1 , 2 , 3 ); insert into program_people values ( 5 , 2 , 1 , 2 );"
        "insert into program_people values ( 5 , 1 , 1 , 1 );");
  }

  // Makes a new object on each call, with nothing read yet. Tests about keeping values hold on to
  // one pointer; tests about changed rows call this again.
  ComPtr<TTVProgramDetails> Details(int32_t program_id) {
    return MakeCom<TTVProgramDetails>(db_, program_id);
  }

  // Gives all 40 columns a value: the id and 39 fields. The 18 numbers between the part count 3
  // and 'DD5.1' are the flags, and nine of them are 1. Expected positions and flag lists in the
  // tests below depend on this order.
  void InsertFullRow(int32_t id) {
    db_->ExecArgs(
        "insert into program_details values ( ? , 'Long' , 'Short' , 2 , 3 , 1 , 0 , 1 , 1 , 0 , 1 , 0 , 0 , 0 , "
        "0 , 0 , 0 , 1 , 1 , 1 , 1 , 0 , 1 , 'DD5.1' , 'Premiere' , 'Violence' , 1999 , 90 , 'COLOR' , 'English' , "
        "'USA' , 'Live' , 'Series' , 'Xmas' , 'E12' , 'NBX' , 'Studio 4' , '20261214' , 4 , 7 )",
        {id});
  }
};

// Calls the two cell readers directly, without a database. Unusable text is not an error for
// either of them: it gives the same value as a null cell.
TEST(DetailsCells, FlagsAndAirDates) {
  struct Flag {
    const char* cell;
    TV_3_WAY value;
  };
  // Just the exact texts "0" and "1" decide a flag; other numbers, words and empty text stay
  // unknown.
  const Flag flags[] = {{"0", TV_3_WAY_NO}, {"1", TV_3_WAY_YES}, {"2", TV_3_WAY_UNKNOWN}, {"-1", TV_3_WAY_UNKNOWN},
                        {"", TV_3_WAY_UNKNOWN}, {"yes", TV_3_WAY_UNKNOWN}, {nullptr, TV_3_WAY_UNKNOWN}};
  for (const Flag& f : flags) EXPECT_EQ(ReadTVFlag(f.cell), f.value) << (f.cell ? f.cell : "NULL");

  struct AirDate {
    const char* cell;
    DATE value;
  };
  // A date needs eight digits and must exist in the calendar. 29 February 2024 passes because that
  // is a leap year, while 30 February 2026 gives 0, as do dashes, seven digits and letters.
  const AirDate dates[] = {{"20261214", DateFromParts(2026, 12, 14)},
                           {"20240229", DateFromParts(2024, 2, 29)},
                           {"20260230", 0},
                           {"2026-12-14", 0},
                           {"2026121", 0},
                           {"2026ab14", 0},
                           {nullptr, 0}};
  for (const AirDate& d : dates) EXPECT_EQ(ReadAirDate(d.cell), d.value) << (d.cell ? d.cell : "NULL");
}

// Checks the same row twice, first through single getters and then through the item. The flag
// starts as unknown and the two expected answers differ, so a getter that wrote nothing would be
// noticed.
TEST_F(DetailsTest, ReadsEveryFieldAndGivesThemInColumnOrder) {
  InsertFullRow(5);
  ComPtr<TTVProgramDetails> d = Details(5);
  std::string text;
  int32_t number = 0;
  TV_3_WAY flag = TV_3_WAY_UNKNOWN;
  DATE date = 0;
  d->get_LongDescription(&text);
  EXPECT_EQ(text, "Long");
  d->get_NumberOfParts(&number);
  EXPECT_EQ(number, 3);
  d->get_IsStereo(&flag);
  EXPECT_EQ(flag, TV_3_WAY_NO);
  d->get_IsMadeForTV(&flag);
  EXPECT_EQ(flag, TV_3_WAY_YES);
  d->get_Studio(&text);
  EXPECT_EQ(text, "Studio 4");
  d->get_OriginalAirDate(&date);
  EXPECT_EQ(date, DateFromParts(2026, 12, 14));
  d->get_SeasonEpisodeNumber(&number);
  EXPECT_EQ(number, 7);

  ComPtr<ISolvanItem> item;
  ASSERT_EQ(d->GetAsSolvanItem(item.put()), S_OK);
  const std::vector<std::string> names = Names(item.get());
  // One name for each column except the id. Item index n is therefore column n + 1 of the inserted
  // row: index 4 is the first flag, 21 the last flag and 22 the Dolby text.
  ASSERT_EQ(names.size(), 39u);
  EXPECT_EQ(names[0], "program-long-desc");
  EXPECT_EQ(names[4], "program-is-cc");
  EXPECT_EQ(names[21], "program-is-made-for-tv");
  EXPECT_EQ(names[22], "program-dolby");
  EXPECT_EQ(names[38], "program-season-episode-num");
  auto* dict = static_cast<TDictionary*>(item.get());
  // Flags are stored as integers and the air date as a real date, so callers can depend on the
  // type as well as on the text.
  EXPECT_EQ(dict->GetValue("program-is-cc").vt(), VT_I4);
  EXPECT_EQ(VariantToInt32(dict->GetValue("program-is-stereo")), 0);
  EXPECT_EQ(dict->GetValue("program-original-air-date").vt(), VT_DATE);
  EXPECT_EQ(VariantToString(dict->GetValue("program-origin-network")), "NBX");

  // The same item on every call: what a caller adds stays.
  dict->SetValue("added", Variant("x"));
  ComPtr<ISolvanItem> again;
  ASSERT_EQ(d->GetAsSolvanItem(again.put()), S_OK);
  EXPECT_EQ(again.get(), item.get());
}

// Nine flags are set in the row and seven names are expected, since two of them have no display
// name.
TEST_F(DetailsTest, DisplayFlagsInOrderAndTheColourWhenNotPlainColour) {
  InsertFullRow(5);
  ComPtr<ISolvanItem> flags;
  // The details object is a temporary that is gone after this statement, so the returned item has
  // to live on by its own reference.
  ASSERT_EQ(Details(5)->GetDisplayFlags(flags.put()), S_OK);
  // Repeat and enhanced are set too but never shown; "COLOR" is plain colour.
  EXPECT_EQ(Names(flags.get()), (std::vector<std::string>{"CC", "Subtitled", "SAP", "3D", "Letterbox", "HDTV",
                                                           "Made for TV"}));
  EXPECT_EQ(VariantToString(static_cast<TDictionary*>(flags.get())->GetValue("CC")), "Y");

  // The value 2 reads as unknown, so CC disappears, while Stereo now leads the list. The colour
  // text is no longer "COLOR" and is added after the flags.
  db_->Exec("update program_details set color = 'Black and White' , is_stereo = 1 , is_cc = 2 where id = 5");
  ASSERT_EQ(Details(5)->GetDisplayFlags(flags.put()), S_OK);
  EXPECT_EQ(Names(flags.get()), (std::vector<std::string>{"Stereo", "Subtitled", "SAP", "3D", "Letterbox", "HDTV",
                                                           "Made for TV", "Black and White"}));
}

TEST_F(DetailsTest, GenresAndPeopleComeInRelevanceOrder) {
  InsertFullRow(5);
  ComPtr<TTVProgramDetails> d = Details(5);
  ComPtr<ISolvanItem> genres;
  ASSERT_EQ(d->get_Genres(genres.put()), S_OK);
  EXPECT_EQ(Names(genres.get()), (std::vector<std::string>{"News", "Weather", "genre"}));
  EXPECT_EQ(VariantToString(static_cast<TDictionary*>(genres.get())->GetValue("News")), "Y");

  int32_t count = 0;
  ASSERT_EQ(d->get_PeopleCount(&count), S_OK);
  ASSERT_EQ(count, 3);
  struct Person {
    int32_t id;
    std::string name;
    int32_t role_id;
    std::string role;
  };
  // Ann Lee is expected twice because an entry is a person in a role, not a person. The rows were
  // inserted in the reverse of this order.
  const Person expected[] = {{1, "Ann Lee", 1, "Host"}, {2, "Bo Ray", 1, "Host"}, {1, "Ann Lee", 2, "Producer"}};
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVPerson> p;
    ASSERT_EQ(d->get_People(i, p.put()), S_OK);
    Person got;
    p->get_ID(&got.id);
    p->get_Name(&got.name);
    p->get_RoleID(&got.role_id);
    p->get_Role(&got.role);
    EXPECT_EQ(got.id, expected[i].id);
    EXPECT_EQ(got.name, expected[i].name);
    EXPECT_EQ(got.role_id, expected[i].role_id);
    EXPECT_EQ(got.role, expected[i].role);
  }
  // Valid indexes run from 0 to count - 1, so count itself is the first one that must fail.
  ComPtr<ITVPerson> beyond;
  EXPECT_TRUE(FAILED(d->get_People(count, beyond.put())));

  // Read once: later rows are not seen, and the item is shared.
  db_->Exec("delete from program_genres; delete from program_people");
  ComPtr<ISolvanItem> again;
  ASSERT_EQ(d->get_Genres(again.put()), S_OK);
  EXPECT_EQ(again.get(), genres.get());
  d->get_PeopleCount(&count);
  EXPECT_EQ(count, 3);
}

// No details row is inserted here. Each variable starts with a value that differs from the
// expected default, which proves that the getters write "", 0 and unknown and do not leave the
// output alone.
TEST_F(DetailsTest, WithoutADetailsRowFieldsAreEmptyButGenresAndCastShow) {
  ComPtr<TTVProgramDetails> d = Details(5);
  std::string text = "x";
  int32_t number = -1;
  TV_3_WAY flag = TV_3_WAY_YES;
  DATE date = -1;
  d->get_ShortDescription(&text);
  d->get_YearProduced(&number);
  d->get_IsHDTV(&flag);
  d->get_OriginalAirDate(&date);
  EXPECT_EQ(text, "");
  EXPECT_EQ(number, 0);
  EXPECT_EQ(flag, TV_3_WAY_UNKNOWN);
  EXPECT_EQ(date, 0);
  ComPtr<ISolvanItem> flags;
  ASSERT_EQ(d->GetDisplayFlags(flags.put()), S_OK);
  // Unknown flags are left out of the list, and an empty colour adds no entry.
  EXPECT_TRUE(Names(flags.get()).empty());

  ComPtr<ISolvanItem> genres;
  ASSERT_EQ(d->get_Genres(genres.put()), S_OK);
  EXPECT_EQ(Names(genres.get()).size(), 3u);
  int32_t people = 0;
  ASSERT_EQ(d->get_PeopleCount(&people), S_OK);
  EXPECT_EQ(people, 3);
}

// A query error is not passed to the caller: the call succeeds with an empty item, and that empty
// result is kept like a good one.
TEST_F(DetailsTest, AFailedGenreQueryLeavesThemEmptyForGood) {
  db_->Exec("drop table genres");
  ComPtr<TTVProgramDetails> d = Details(5);
  ComPtr<ISolvanItem> genres;
  ASSERT_EQ(d->get_Genres(genres.put()), S_OK);
  EXPECT_TRUE(Names(genres.get()).empty());
  // The link from programme 5 to genre 1 still exists, so a second query would now find News. The
  // list staying empty shows that the same object does not ask again.
  db_->Exec("create table genres ( genre_id integer primary key, genre char ); insert into genres values ( 1 , 'News' )");
  ASSERT_EQ(d->get_Genres(genres.put()), S_OK);
  EXPECT_TRUE(Names(genres.get()).empty());
}

}  // namespace
