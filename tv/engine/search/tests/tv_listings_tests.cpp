// The listings object over a real file with hand-placed rows and a fixed
// clock; writes are checked with Debian's sqlite3 in another process.
#include "tv/engine/search/tv_listings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/objects/item.h"
#include "testing/tv_test_process.h"
#include "tv/engine/search/tests/listings_fixture.h"

using solvan::com::ComPtr;
using solvan::oleauto::VariantToInt32;

namespace {

using Ids = std::vector<int32_t>;

// Runs each kind of search and lookup against the rows of the shared fixture and compares the
// programme ids in the order they come back. The small helpers call one search with no limits on
// channel, time or count and turn the list into ids; tests that need such limits call the listings
// object directly. Deletion and harmless-input tests also count rows with sqlite3 in a separate
// process, which sees only what has been committed to the file.
class ListingsTest : public solvan::tv::testing::SearchTest {
 protected:
  // Zero for either time leaves that side open. A positive channel is a list and a negative one a
  // single channel.
  Ids TimeSlice(DATE from, DATE to, int32_t channel) {
    ComPtr<ITVProgramList> list;
    EXPECT_EQ(listings_->SearchByTimeSlice(from, to, channel, 0, list.put()), S_OK);
    return ProgramIds(list.get());
  }
  Ids Title(const std::string& text) {
    ComPtr<ITVProgramList> list;
    EXPECT_EQ(listings_->SearchByTitle(text, 0, 0, 0, list.put()), S_OK);
    return ProgramIds(list.get());
  }
  Ids Keywords(const std::string& text, int32_t type) {
    ComPtr<ITVProgramList> list;
    EXPECT_EQ(listings_->SearchByKeywords(text, static_cast<TV_KWD_SEARCH_TYPE>(type), 0, 0, 0, list.put()), S_OK);
    return ProgramIds(list.get());
  }
  Ids Custom(const std::string& query) {
    ComPtr<ITVProgramList> list;
    // Starts as a text that must be gone afterwards, so the check below shows that a successful
    // search clears the error.
    std::string error = "unset";
    EXPECT_EQ(listings_->CustomSearch(query, &error, list.put()), S_OK);
    EXPECT_EQ(error, "");
    return ProgramIds(list.get());
  }
  static std::vector<std::string> Names(ISolvanItem* item) {
    // The cast is unchecked, so only items known to be dictionaries may be passed in.
    auto* dict = static_cast<TDictionary*>(item);
    std::vector<std::string> names;
    for (int32_t i = 0; i < dict->Count(); ++i) names.push_back(dict->GetName(i));
    return names;
  }
};

TEST_F(ListingsTest, ChannelOrListLimitsTheSearch) {
  // By start time: 19:00, 19:30, 20:30, 20:59, 21:00, then Saturday.
  EXPECT_EQ(TimeSlice(0, 0, 0), (Ids{3, 1, 6, 2, 4, 5}));
  EXPECT_EQ(TimeSlice(0, 0, 5), (Ids{2, 4, 5}));  // the list's channels, wanted or not
  EXPECT_EQ(TimeSlice(0, 0, -1), (Ids{3, 1, 6}));
  ComPtr<ITVProgramList> limited;
  // The limit applies after ordering, so the two earliest are kept.
  ASSERT_EQ(listings_->SearchByTimeSlice(0, 0, 0, 2, limited.put()), S_OK);
  EXPECT_EQ(ProgramIds(limited.get()), (Ids{3, 1}));
}

TEST_F(ListingsTest, TimeSliceTakesWhatOverlapsIt) {
  // Not what ends at 20:00 or starts at 21:00.
  EXPECT_EQ(TimeSlice(At(14, 20, 0), At(14, 21, 0), 0), (Ids{1, 6, 2}));
  ComPtr<ITVProgramList> starting;
  // Here the start alone counts: programme 1 overlaps the hour but began at 19:30, and 4 starts at
  // the excluded end.
  ASSERT_EQ(listings_->SearchByStartTime(At(14, 20, 0), At(14, 21, 0), 0, 0, starting.put()), S_OK);
  EXPECT_EQ(ProgramIds(starting.get()), (Ids{6, 2}));
}

TEST_F(ListingsTest, TitleSearches) {
  EXPECT_EQ(Title("news"), (Ids{1}));
  EXPECT_EQ(Title("N*"), (Ids{1}));
  EXPECT_EQ(Title("title"), (Ids{2}));  // a text that names a column
  EXPECT_EQ(Title("o'brien*"), (Ids{4}));
  // Programme 3, "old", has no "e" and is the one left out.
  EXPECT_EQ(Title("%e%"), (Ids{5, 1, 4, 2, 6}));  // by search title, then start
  for (const char* none : {"", "*", "**", "  "}) EXPECT_EQ(Title(none), Ids{}) << none;
  ComPtr<ITVProgramList> upcoming;
  // Programme 1 began at 19:30 but ends at 20:30, after the given time, so it still counts as
  // upcoming.
  ASSERT_EQ(listings_->SearchByTitle("news", 0, At(14, 20, 15), 0, upcoming.put()), S_OK);
  EXPECT_EQ(ProgramIds(upcoming.get()), (Ids{1}));
}

TEST_F(ListingsTest, KeywordSearches) {
  EXPECT_EQ(Keywords("Tonight", 1), (Ids{1, 4}));
  EXPECT_EQ(Keywords("news weather", 1), (Ids{1, 6}));
  // Each word occurs, but no programme has both.
  EXPECT_EQ(Keywords("news weather", 2), Ids{});
  EXPECT_EQ(Keywords("O'Brien!", 2), (Ids{4}));
  EXPECT_EQ(Keywords("Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", 3), (Ids{5}));
  EXPECT_EQ(Keywords("tonight news", 3), Ids{});  // words out of order
  // An unknown type gives no condition, and a query without conditions would return all
  // programmes; the listings object must answer with an empty list instead.
  EXPECT_EQ(Keywords("news", 7), Ids{});
}

TEST_F(ListingsTest, TypeKeyPersonAndRecordings) {
  ComPtr<ITVProgramList> list;
  ASSERT_EQ(listings_->SearchByProgramType("MV", 0, 0, 0, 0, list.put()), S_OK);
  EXPECT_EQ(ProgramIds(list.get()), (Ids{2}));
  // The range goes by start and includes its beginning: 1 starts exactly at 19:30 and is in, 3
  // began at 19:00 and is out though it runs until 20:00, and 4 starts at the excluded 21:00.
  ASSERT_EQ(listings_->SearchByProgramType("SH", At(14, 19, 30), At(14, 21, 0), 0, 0, list.put()), S_OK);
  EXPECT_EQ(ProgramIds(list.get()), (Ids{1, 6}));
  ASSERT_EQ(listings_->SearchByEqualityKey("K4", 0, 0, 0, list.put()), S_OK);
  EXPECT_EQ(ProgramIds(list.get()), (Ids{4}));
  // The name of a column is searched for as a plain value and matches no key.
  ASSERT_EQ(listings_->SearchByEqualityKey("external_id", 0, 0, 0, list.put()), S_OK);
  EXPECT_EQ(ProgramIds(list.get()), Ids{});
  ASSERT_EQ(listings_->SearchByPerson(2, 0, 0, 0, list.put()), S_OK);
  EXPECT_EQ(ProgramIds(list.get()), (Ids{5}));
  // Programme 3 is recorded but over at 20:15.
  ASSERT_EQ(listings_->GetProgramsToBeRecorded(0, list.put()), S_OK);
  EXPECT_EQ(ProgramIds(list.get()), (Ids{5}));
}

TEST_F(ListingsTest, FindsProgrammesAndChannels) {
  ComPtr<ITVProgram> program;
  ASSERT_EQ(listings_->FindProgramByID(6, program.put()), S_OK);
  ASSERT_TRUE(program);
  // Not finding something is no error: the call succeeds and the pointer, which held programme 6,
  // becomes null.
  ASSERT_EQ(listings_->FindProgramByID(99, program.put()), S_OK);
  EXPECT_FALSE(program);

  ComPtr<ITVChannel> channel;
  ASSERT_EQ(listings_->FindChannelByExternalID("C2", channel.put()), S_OK);
  int32_t id = 0;
  channel->get_ID(&id);
  EXPECT_EQ(id, 2);
  ASSERT_EQ(listings_->FindChannelByExternalID("external_id", channel.put()), S_OK);
  EXPECT_FALSE(channel);
  ASSERT_EQ(listings_->FindChannelByID(7, channel.put()), S_OK);
  EXPECT_FALSE(channel);
  VARIANT_BOOL exists = VARIANT_FALSE;
  // Channel 3 is unwanted but exists all the same.
  ASSERT_EQ(listings_->ChannelExistsByExternalID("C3", &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_TRUE);
  ASSERT_EQ(listings_->ChannelExistsByExternalID("C3' or '1'='1", &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);

  ComPtr<ITVChannelList> list;
  ASSERT_EQ(listings_->FindChannelListByID(5, list.put()), S_OK);
  int32_t count = 0;
  list->get_Count(&count);
  EXPECT_EQ(count, 1);  // the unwanted channel is left out
  ASSERT_EQ(listings_->FindChannelListByID(6, list.put()), S_OK);
  EXPECT_FALSE(list);
  // The master list counts the unwanted channel, so it has 3 where GetAllChannels below has 2.
  ASSERT_EQ(listings_->GetMasterChannels(list.put()), S_OK);
  list->get_Count(&count);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(listings_->GetAllChannels(list.put()), S_OK);
  list->get_Count(&count);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(listings_->NewChannelList(list.put()), S_OK);
  // A new list has no stored identifier yet and reports -1.
  list->get_ID(&id);
  EXPECT_EQ(id, -1);

  int32_t lineup = 0;
  ASSERT_EQ(listings_->get_ID(&lineup), S_OK);
  // The number the fixture gave when it made the object.
  EXPECT_EQ(lineup, 1);
  VARIANT_BOOL any = VARIANT_FALSE;
  ASSERT_EQ(listings_->get_HasAnyPrograms(&any), S_OK);
  EXPECT_EQ(any, VARIANT_TRUE);
}

TEST_F(ListingsTest, PeopleAndRoles) {
  ComPtr<ISolvanItem> people;
  // The pattern is matched from the start of the search name: "smithers bob" and "smith jones"
  // fit, "ann smith" does not.
  ASSERT_EQ(listings_->GetPeople("Smith*", people.put()), S_OK);
  EXPECT_EQ(Names(people.get()), (std::vector<std::string>{"Bob Smithers", "Smith Jones"}));
  // Each name in the dictionary carries the person's id as its value.
  EXPECT_EQ(VariantToInt32(static_cast<TDictionary*>(people.get())->GetValue("Bob Smithers")), 2);
  ASSERT_EQ(listings_->GetPeople("ann smith", people.put()), S_OK);
  EXPECT_EQ(Names(people.get()), (std::vector<std::string>{"Ann Smith"}));
  ASSERT_EQ(listings_->GetPeople("", people.put()), S_OK);
  EXPECT_TRUE(Names(people.get()).empty());
  ComPtr<ISolvanItem> roles;
  ASSERT_EQ(listings_->GetAllPeopleRoles(roles.put()), S_OK);
  // Sorted by name; by id Host would come first.
  EXPECT_EQ(Names(roles.get()), (std::vector<std::string>{"Actor", "Host"}));
}

// Holds a write transaction in Debian's sqlite3 until it goes.
class WriterInAnotherProcess {
 public:
  explicit WriterInAnotherProcess(const std::string& file) { held_ = tvtest::HoldWriteLock(SOLVAN_SQLITE3, file, &s_); }
  ~WriterInAnotherProcess() { tvtest::Finish(s_); }  // sqlite3 ends and its transaction goes with it
  bool held() const { return held_; }

 private:
  // Must stay declared before held_, whose initialiser fills it through its address.
  tvtest::Spawned s_;
  bool held_ = false;
};

TEST_F(ListingsTest, DeleteChannelListAllOrNothing) {
  {
    // The lock lasts until the end of this block, when the destructor ends the other process.
    WriterInAnotherProcess writer(file_);
    ASSERT_TRUE(writer.held());
    VARIANT_BOOL deleted = VARIANT_TRUE;
    // A locked file is reported through the flag, not through the result code. Each flag starts
    // with the opposite of what is expected, so a call that left it alone would fail the test.
    ASSERT_EQ(listings_->DeleteChannelList(5, &deleted), S_OK);
    EXPECT_EQ(deleted, VARIANT_FALSE);
  }
  // One list and its two channel rows: neither table may have lost anything.
  EXPECT_EQ(Sqlite3("select count(*) from channel_lists; select count(*) from channel_list_channels"), "1\n2\n");

  VARIANT_BOOL deleted = VARIANT_FALSE;
  ASSERT_EQ(listings_->DeleteChannelList(5, &deleted), S_OK);
  EXPECT_EQ(deleted, VARIANT_TRUE);
  EXPECT_EQ(Sqlite3("select count(*) from channel_lists; select count(*) from channel_list_channels"), "0\n0\n");
}

TEST_F(ListingsTest, CustomSearches) {
  EXPECT_EQ(Custom("\\limit 2\\start >= now"), (Ids{6, 2}));
  // A limit or include-past alone is no condition, and such a search finds nothing rather than
  // everything.
  EXPECT_EQ(Custom("\\limit 2"), Ids{});
  EXPECT_EQ(Custom("include-past"), Ids{});
  EXPECT_EQ(Custom("title n*, weather"), (Ids{1, 6}));
  EXPECT_EQ(Custom("title n*, weather\ninclude-past"), (Ids{1, 6}));
  EXPECT_EQ(Custom("genre genre"), (Ids{2}));  // only the genre named genre
  EXPECT_EQ(Custom("genre NEWS, weather"), (Ids{1, 6}));
  EXPECT_EQ(Custom("\\movies-only"), (Ids{2}));
  EXPECT_EQ(Custom("day sat, sun"), (Ids{5}));
  // From the 15th up to, but not including, the 20th, which takes in Saturday the 19th.
  EXPECT_EQ(Custom("start >= today+1d\nstart < today+6d"), (Ids{5}));
  // Up to 21:45. Programme 1 is on air but began before now, so it is not among the next.
  EXPECT_EQ(Custom("next 1h30m"), (Ids{6, 2, 4}));
  // Programme 2 misses by one minute, and 5 starts at 10:00.
  EXPECT_EQ(Custom("start-time >= 21:00\ninclude-past"), (Ids{4}));
  EXPECT_EQ(Custom("people smith*"), (Ids{5}));
  EXPECT_EQ(Custom("channel 2"), (Ids{2, 5}));
  // Lines are joined by "and": channel 3 has only programme 4, which is not scheduled.
  EXPECT_EQ(Custom("channel-id 3\nwill-record"), Ids{});
  EXPECT_EQ(Custom("will-record"), (Ids{5}));
  EXPECT_EQ(Custom("keywords exact o brien"), (Ids{4}));
  EXPECT_EQ(Custom("program-type ep, xx"), (Ids{5}));
}

TEST_F(ListingsTest, ValuesFromTheUserChangeNothing) {
  const std::string evil = "'); delete from programs; --";
  for (const std::string clause :
       {"title ", "genre ", "people ", "program-type ", "keywords exact ", "keywords any ", "channel ", "day ",
        "start >= ", "start-time >= ", "next ", "limit "}) {
    SCOPED_TRACE(clause);
    // Where the clause takes free text the value is bound and matches nothing; where it needs a
    // number, day or time the line is skipped, and a search left without conditions is empty.
    EXPECT_EQ(Custom(clause + evil), Ids{});
  }
  ComPtr<ITVProgramList> list;
  ASSERT_EQ(listings_->SearchByTitle(evil, 0, 0, 0, list.put()), S_OK);
  EXPECT_EQ(ProgramIds(list.get()), Ids{});
  ComPtr<ISolvanItem> people;
  ASSERT_EQ(listings_->GetPeople(evil, people.put()), S_OK);
  // All six programmes are still there, counted from outside the engine.
  EXPECT_EQ(Sqlite3("select count(*) from programs"), "6\n");
}

TEST_F(ListingsTest, AnUnreadableFileFailsTheConstruction) {
  const std::string noise = folder_ + "noise.dat";
  {
    FILE* f = fopen(noise.c_str(), "wb");
    // Repeatable bytes that begin with 0, where an SQLite file begins with its "SQLite format 3"
    // header.
    for (int i = 0; i < 4096; ++i) fputc((i * 7919) & 0xFF, f);
    fclose(f);
  }
  try {
    TTVListings broken(noise, 2);
    // Reached only if the constructor did not throw.
    ADD_FAILURE() << "opened";
  } catch (const std::exception& e) {
    // A starts-with check: rfind from position 0 can match only there. What follows the colon is
    // left open.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to open TV listings database \"" + noise + "\" : ", 0), 0u)
        << e.what();
  }
}

}  // namespace
