// Channels and channel lists over a real listings file; what they write is
// read back with Debian's sqlite3 in another process.
#include "tv/engine/channels/tv_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/objects/item.h"
#include "tv/engine/testing/listings_fixture.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::com::TComObject;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::FormatArgs;
using solvan::db::SQLArg;
using solvan::db::SQLArgs;
using solvan::tv::JoinChannelListUsers;
using solvan::tv::SplitChannelListUsers;

namespace {

// A connection that records every statement it runs before passing it on.
class TracingDB final : public TComObject<IDB> {
 public:
  // A test hands this to the object under test in place of the real connection, which does all the
  // work; results come back unchanged.
  explicit TracingDB(ComPtr<IDB> inner) : inner_(std::move(inner)) {}

  using IDB::ExecArgs;
  using IDB::ExecFmt;
  using IDB::GetIntArgs;
  using IDB::GetIntFmt;
  using IDB::GetTableArgs;
  using IDB::GetTableFmt;
  using IDB::GetTableReadOnly;
  // The comma operator logs first and then yields the inner call's result, so a statement that
  // throws is in the log too. The overrides below follow the same pattern.
  ComPtr<IDBTable> GetTable(const std::string& sql) override { return Log(sql), inner_->GetTable(sql); }
  // What is logged is the format text before its arguments go in, not the SQL that finally runs.
  ComPtr<IDBTable> GetTableFmt(const std::string& f, FormatArgs a) override {
    return Log(f), inner_->GetTableFmt(f, a);
  }
  void Exec(const std::string& sql) override { Log(sql), inner_->Exec(sql); }
  void ExecFmt(const std::string& f, FormatArgs a) override { Log(f), inner_->ExecFmt(f, a); }
  int32_t GetInt(const std::string& sql) override { return Log(sql), inner_->GetInt(sql); }
  int32_t GetIntFmt(const std::string& f, FormatArgs a) override { return Log(f), inner_->GetIntFmt(f, a); }
  void BeginTransaction() override { Log("begin"), inner_->BeginTransaction(); }
  // Logged as "begin" even when the inner connection answers false: the log holds attempts, not
  // transactions that started.
  bool TryBeginTransaction() override { return Log("begin"), inner_->TryBeginTransaction(); }
  void Commit() override { Log("commit"), inner_->Commit(); }
  void Rollback() override { Log("rollback"), inner_->Rollback(); }
  // This call and the next two go to the inner connection unlogged, so they never add to the
  // number of statements a test counts.
  int32_t LastInsertRowId() override { return inner_->LastInsertRowId(); }
  bool InTransaction() override { return inner_->InTransaction(); }
  void SetNestedTransactions(bool on) override { inner_->SetNestedTransactions(on); }
  ComPtr<IDBTable> GetTableArgs(const std::string& sql, SQLArgs p) override {
    return Log(sql), inner_->GetTableArgs(sql, p);
  }
  void ExecArgs(const std::string& sql, SQLArgs p) override { Log(sql), inner_->ExecArgs(sql, p); }
  int32_t GetIntArgs(const std::string& sql, SQLArgs p) override { return Log(sql), inner_->GetIntArgs(sql, p); }
  ComPtr<IDBTable> GetTableReadOnly(const std::string& sql, SQLArgs p) override {
    return Log(sql), inner_->GetTableReadOnly(sql, p);
  }

  // Public so that a test can empty it after setting up and then look only at what its own calls
  // ran.
  std::vector<std::string> statements;

 private:
  void Log(const std::string& sql) { statements.push_back(sql); }

  ComPtr<IDB> inner_;
};

// Four channels whose wanted flags are 1, 1, 0 and null. Their numbers 5, 2, 9 and 7 put them in
// the order 2, 1, 4, 3, so a list sorted by number cannot be mistaken for one sorted by
// identifier.
class ChannelTest : public solvan::tv::testing::ListingsTest {
 protected:
  void SetUp() override {
    ListingsTest::SetUp();
    db_->Exec(
        "insert into channels values ( 1 , 'X1' , 5 , 'ONE' , 'Channel One' , 'Net' , '551' , 'one.png' , 1 );"
        "insert into channels values ( 2 , 'X2' , 2 , 'TWO' , 'Channel Two' , '' , '' , '' , 1 );"
        "insert into channels values ( 3 , 'X3' , 9 , 'OFF' , 'Unwanted' , '' , '' , '' , 0 );"
        "insert into channels values ( 4 , 'X4' , 7 , 'ODD' , 'No flag' , '' , '' , '' , null );");
  }

  // Builds a new object on each call, so calling it again after a setter reads the stored row, not
  // a value the first object still holds.
  ComPtr<ITVChannel> Channel(int32_t id) { return MakeCom<TTVChannel>(db_, id); }

  // The row must exist: EXPECT_FALSE only records a failure and goes on, so a wrong list_id would
  // still hand an ended row to the constructor.
  ComPtr<TTVChannelList> SavedList(int32_t list_id) {
    ComPtr<IDBTable> row = db_->GetTableArgs("select * from channel_lists where list_id = ?", {list_id});
    EXPECT_FALSE(row->Eof());
    return MakeCom<TTVChannelList>(db_, *row);
  }

  static std::vector<int32_t> Ids(ITVChannelList* list) {
    int32_t count = 0;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns a vector.
    EXPECT_EQ(list->get_Count(&count), S_OK);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ITVChannel> c;
      EXPECT_EQ(list->get_Items(i, c.put()), S_OK);
      int32_t id = 0;
      c->get_ID(&id);
      ids.push_back(id);
    }
    return ids;
  }
};

TEST_F(ChannelTest, ReadsItsRowAndGivesItAsAnItem) {
  ComPtr<ITVChannel> one = Channel(1);
  ComPtr<ISolvanItem> item;
  ASSERT_EQ(one->GetAsSolvanItem(item.put()), S_OK);
  // The cast relies on the item being a TDictionary; the checks by position below need its GetName
  // and GetValueAt.
  auto* dict = static_cast<TDictionary*>(item.get());
  // The order counts, since entry i is compared with the dictionary's entry i.
  const std::vector<std::pair<std::string, Variant>> expected = {
      {"channel-id", Variant(int32_t(1))},          {"channel-external-id", Variant("X1")},
      {"channel-number", Variant(int32_t(5))},      {"channel-short-name", Variant("ONE")},
      {"channel-long-name", Variant("Channel One")}, {"channel-network", Variant("Net")},
      {"channel-frequency", Variant("551")},        {"channel-image-id", Variant("one.png")},
      {"channel-wanted", Variant(true)}};
  ASSERT_EQ(dict->Count(), static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(dict->GetName(static_cast<int32_t>(i)), expected[i].first);
    // The type is checked beside the text, because as text alone a string "5" would pass for the
    // integer 5.
    EXPECT_EQ(dict->GetValueAt(static_cast<int32_t>(i)).vt(), expected[i].second.vt()) << expected[i].first;
    EXPECT_EQ(VariantToString(dict->GetValueAt(static_cast<int32_t>(i))), VariantToString(expected[i].second));
  }
}

TEST_F(ChannelTest, WantedReadsOnlyAStoredZeroOrOtherNumberAsUnwanted) {
  struct Case {
    const char* stored;
    bool wanted;
  };
  // Of the numbers only 1 means wanted, so 2 reads as unwanted like 0. Empty text, text that is no
  // number and null all read as wanted.
  const Case cases[] = {{"1", true}, {"0", false}, {"2", false}, {"", true}, {"yes", true}, {nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "NULL");
    // An SQLArg made without a value stands for null.
    db_->ExecArgs("update channels set wanted = ? where channel_id = 4", {c.stored ? SQLArg(c.stored) : SQLArg()});
    VARIANT_BOOL wanted = VARIANT_FALSE;
    ASSERT_EQ(Channel(4)->get_Wanted(&wanted), S_OK);
    EXPECT_EQ(wanted != VARIANT_FALSE, c.wanted);
  }
}

TEST_F(ChannelTest, WithoutARowTheChannelIsEmptyAndUnwanted) {
  ComPtr<ITVChannel> none = Channel(99);
  // Each variable starts with something other than the expected answer, so a getter that leaves
  // its output untouched fails the test.
  int32_t id = -1, number = -1;
  std::string name = "x";
  VARIANT_BOOL wanted = VARIANT_TRUE;
  none->get_ID(&id);
  none->get_Number(&number);
  none->get_ShortName(&name);
  none->get_Wanted(&wanted);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(name, "");
  // Unlike a null flag in a row that exists, which reads as wanted, a missing row reads as
  // unwanted.
  EXPECT_EQ(wanted, VARIANT_FALSE);
}

TEST_F(ChannelTest, TextSettersStoreExactlyTheText) {
  // Texts that once named a column or broke out of their quotes.
  for (const std::string text : {"long_name", "O'Brien", "O\"Brien", "number"}) {
    SCOPED_TRACE(text);
    ComPtr<ITVChannel> one = Channel(1);
    ASSERT_EQ(one->put_ShortName(text), S_OK);
    ASSERT_EQ(one->put_Network(text), S_OK);
    // For the text "long_name" this would print "Channel One" in the first two fields if the text
    // were taken as a column name. The third field shows that the real long_name stayed as it was.
    EXPECT_EQ(Sqlite3("select short_name, network, long_name from channels where channel_id = 1"),
              text + "|" + text + "|Channel One\n");
    std::string read;
    Channel(1)->get_ShortName(&read);
    EXPECT_EQ(read, text);
  }
}

TEST_F(ChannelTest, EverySetterWritesItsOwnColumn) {
  ComPtr<ITVChannel> two = Channel(2);
  ASSERT_EQ(two->put_Number(12), S_OK);
  ASSERT_EQ(two->put_LongName("Long"), S_OK);
  ASSERT_EQ(two->put_Frequency("f1"), S_OK);
  ASSERT_EQ(two->put_ImageID("i.png"), S_OK);
  ASSERT_EQ(two->put_Wanted(VARIANT_FALSE), S_OK);
  ASSERT_EQ(two->SetExternalID("E2"), S_OK);
  // TWO and the empty field after Long are the short name and the network, which keep their old
  // values here; the test above covers their setters.
  EXPECT_EQ(Sqlite3("select * from channels where channel_id = 2"), "2|E2|12|TWO|Long||f1|i.png|0\n");
  // The other rows are untouched.
  EXPECT_EQ(Sqlite3("select count(*) from channels where long_name = 'Long' or number = 12"), "1\n");
}

TEST_F(ChannelTest, AnUnchangedValueRunsNoStatement) {
  auto traced = MakeCom<TracingDB>(db_);
  ComPtr<ITVChannel> one = MakeCom<TTVChannel>(ComPtr<IDB>(traced), 1);
  // Loading the channel may run statements through the traced connection, so the log is emptied
  // before the setters are tried.
  traced->statements.clear();
  // This and the next three calls pass exactly what the fixture stored for channel 1.
  ASSERT_EQ(one->put_Number(5), S_OK);
  ASSERT_EQ(one->put_ShortName("ONE"), S_OK);
  ASSERT_EQ(one->put_Wanted(VARIANT_TRUE), S_OK);
  ASSERT_EQ(one->SetExternalID("X1"), S_OK);
  EXPECT_TRUE(traced->statements.empty());
  // Case matters for texts.
  ASSERT_EQ(one->put_ShortName("one"), S_OK);
  // Exactly one entry also means that the setter opens no transaction of its own, as a begin or
  // commit would be logged too.
  EXPECT_EQ(traced->statements.size(), 1u);
}

TEST_F(ChannelTest, AFailedUpdateKeepsTheOldValueAndReportsNothing) {
  // The trigger aborts every update of the table, so each setter below reaches the database and is
  // refused there.
  db_->Exec("create trigger no_updates before update on channels begin select raise( abort , 'refused' ); end;");
  ComPtr<ITVChannel> one = Channel(1);
  // The setters answer S_OK all the same. A caller learns of the failure only by reading the value
  // back: the number is still 5, not 6.
  EXPECT_EQ(one->put_Number(6), S_OK);
  EXPECT_EQ(one->put_LongName("Changed"), S_OK);
  EXPECT_EQ(one->put_Wanted(VARIANT_FALSE), S_OK);
  int32_t number = 0;
  std::string name;
  VARIANT_BOOL wanted = VARIANT_FALSE;
  one->get_Number(&number);
  one->get_LongName(&name);
  one->get_Wanted(&wanted);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(name, "Channel One");
  EXPECT_EQ(wanted, VARIANT_TRUE);
}

TEST(ChannelListUsersText, RoundTrips) {
  struct Case {
    std::vector<std::string> users;
    std::string text;
  };
  // A name with a blank, a comma or a quote is put in quotes, and quotes inside it are doubled.
  // The users of each case stand in sorted order, because splitting sorts them and the vectors are
  // compared in order.
  const Case cases[] = {
      {{"Anna", "Bob"}, "Anna,Bob"},
      {{"Mary Ann"}, "\"Mary Ann\""},
      {{"a,b", "say \"hi\""}, "\"a,b\",\"say \"\"hi\"\"\""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(JoinChannelListUsers(c.users), c.text);
    EXPECT_EQ(SplitChannelListUsers(c.text), c.users);
  }
  // Unquoted blanks separate too; names come sorted, each once.
  EXPECT_EQ(SplitChannelListUsers("Anna Bob"), (std::vector<std::string>{"Anna", "Bob"}));
  // BOB counts as a repeat of bob, since case is ignored, and the spelling met first stays. The
  // empty names between and after the commas are dropped.
  EXPECT_EQ(SplitChannelListUsers("bob, Anna,BOB,,"), (std::vector<std::string>{"Anna", "bob"}));
}

TEST_F(ChannelTest, ASavedListHoldsItsWantedChannelsInOrder) {
  // Channel 3, the unwanted one, sits in the middle at order number 2, so leaving it out opens a
  // gap between 1 and 3.
  db_->Exec(
      "insert into channel_lists values ( 7 , 'Mine' , 'Bob,\"Mary Ann\"' );"
      "insert into channel_list_channels values ( 7 , 2 , 1 );"
      "insert into channel_list_channels values ( 7 , 3 , 2 );"
      "insert into channel_list_channels values ( 7 , 1 , 3 );");
  ComPtr<TTVChannelList> list = SavedList(7);
  EXPECT_EQ(Ids(list.get()), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(list->Users(), (std::vector<std::string>{"Bob", "Mary Ann"}));

  // Saving again drops the unwanted channel and keeps the users text.
  VARIANT_BOOL saved = VARIANT_FALSE;
  ASSERT_EQ(list->Save(&saved), S_OK);
  EXPECT_EQ(saved, VARIANT_TRUE);
  // Order numbers are given anew from 1, so channel 1 moves from 3 to 2 and the gap closes.
  EXPECT_EQ(Sqlite3("select channel_id, order_number from channel_list_channels where list_id = 7 "
                    "order by order_number"),
            "2|1\n1|2\n");
  EXPECT_EQ(Sqlite3("select name, users from channel_lists"), "Mine|Bob,\"Mary Ann\"\n");
}

TEST_F(ChannelTest, ANewListIsInsertedOnceAndUpdatedAfterwards) {
  auto list = MakeCom<TTVChannelList>(db_);
  int32_t id = 0;
  list->get_ID(&id);
  // A list that was never saved has the identifier -1; the first successful save replaces it with
  // a positive one.
  EXPECT_EQ(id, -1);
  list->put_Name("O'Brien's \"list\"");
  list->Add(Channel(1).get());
  list->Add(Channel(2).get());
  // Channel 1 goes in a second time on purpose: a list keeps duplicates.
  list->Add(Channel(1).get());
  VARIANT_BOOL saved = VARIANT_FALSE;
  ASSERT_EQ(list->Save(&saved), S_OK);
  EXPECT_EQ(saved, VARIANT_TRUE);
  list->get_ID(&id);
  EXPECT_GT(id, 0);

  list->put_Name("Renamed");
  // Takes only the first entry from 1, 2, 1 and leaves 2, 1. The single row in channel_lists below
  // shows that the second save updated the list instead of inserting another.
  list->Remove(0);
  ASSERT_EQ(list->Save(&saved), S_OK);
  EXPECT_EQ(saved, VARIANT_TRUE);
  EXPECT_EQ(Sqlite3("select list_id, name, users from channel_lists"), std::to_string(id) + "|Renamed|\n");
  EXPECT_EQ(Sqlite3("select channel_id from channel_list_channels order by order_number"), "2\n1\n");
}

TEST_F(ChannelTest, AFailedSaveLeavesTheFileAsItWas) {
  db_->Exec("insert into channel_lists values ( 7 , 'Mine' , '' ); insert into channel_list_channels values ( 7 , 1 , 1 );");
  // Refuses channel 2 alone, so a save can fail after some of its statements have succeeded, and
  // those must be undone as well.
  db_->Exec("create trigger no_two before insert on channel_list_channels when new.channel_id = 2 "
            "begin select raise( abort , 'refused' ); end;");
  ComPtr<TTVChannelList> list = SavedList(7);
  list->put_Name("Changed");
  list->Add(Channel(2).get());
  VARIANT_BOOL saved = VARIANT_TRUE;
  ASSERT_EQ(list->Save(&saved), S_OK);
  EXPECT_EQ(saved, VARIANT_FALSE);
  // Both the new name and the added channel are gone from the file, so the list row and its
  // members are saved together or not at all.
  EXPECT_EQ(Sqlite3("select name from channel_lists; select channel_id from channel_list_channels"), "Mine\n1\n");

  // A new list that failed after its insert keeps the identifier it got.
  auto fresh = MakeCom<TTVChannelList>(db_);
  fresh->Add(Channel(2).get());
  ASSERT_EQ(fresh->Save(&saved), S_OK);
  EXPECT_EQ(saved, VARIANT_FALSE);
  int32_t id = 0;
  fresh->get_ID(&id);
  // The identifier was given out by the insert, above the existing 7, and the object keeps it
  // although the rollback removed the row.
  EXPECT_GT(id, 7);
  EXPECT_EQ(Sqlite3("select count(*) from channel_lists"), "1\n");
}

TEST_F(ChannelTest, SaveAnswersFalseWhileAnotherConnectionWrites) {
  ComPtr<IDB> other = TSQLiteDatabase::Create(file_);
  // SQLite lets one connection write to a file at a time, so this open transaction stands in the
  // way of the save below.
  other->BeginTransaction();
  auto list = MakeCom<TTVChannelList>(db_);
  list->put_Name("Blocked");
  VARIANT_BOOL saved = VARIANT_TRUE;
  // Being blocked is no error to the caller: the call answers S_OK and only the flag tells that
  // nothing was saved.
  ASSERT_EQ(list->Save(&saved), S_OK);
  EXPECT_EQ(saved, VARIANT_FALSE);
  other->Rollback();
  EXPECT_EQ(Sqlite3("select count(*) from channel_lists"), "0\n");
}

TEST_F(ChannelTest, ViewsAreNotSavedAndKeepTheirChannels) {
  struct Case {
    const char* name;
    ComPtr<TTVChannelList> list;
    std::vector<int32_t> ids;
  };
  // Both views are sorted by channel number. The first leaves out channel 4, whose flag is null,
  // although get_Wanted reads such a channel as wanted; the second holds all four, with the
  // unwanted channel 3 last.
  Case cases[] = {{"all", TTVChannelList::AllChannels(*db_), {2, 1}},
                  {"master", TTVChannelList::MasterChannels(*db_), {2, 1, 4, 3}}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ids(c.list.get()), c.ids);
    int32_t id = -1;
    c.list->get_ID(&id);
    // Views have the identifier 0, which sets them apart from a new list with -1 and a saved one
    // with a positive number.
    EXPECT_EQ(id, 0);
    VARIANT_BOOL saved = VARIANT_TRUE;
    ASSERT_EQ(c.list->Save(&saved), S_OK);
    EXPECT_EQ(saved, VARIANT_FALSE);
    // Channel 1 is in both views, yet removing it answers S_OK and changes nothing.
    ASSERT_EQ(c.list->RemoveChannel(Channel(1).get()), S_OK);
    EXPECT_EQ(Ids(c.list.get()), c.ids);
  }
  EXPECT_EQ(Sqlite3("select count(*) from channel_lists"), "0\n");
}

TEST_F(ChannelTest, ListMembersByPositionAndByChannel) {
  auto list = MakeCom<TTVChannelList>(db_);
  for (int32_t id : {1, 2, 4, 2}) list->Add(Channel(id).get());
  // Swaps the first and third entries, turning 1, 2, 4, 2 into 4, 2, 1, 2.
  EXPECT_EQ(list->Exchange(0, 2), S_OK);
  EXPECT_EQ(Ids(list.get()), (std::vector<int32_t>{4, 2, 1, 2}));
  VARIANT_BOOL has = VARIANT_FALSE;
  // The channel passed is a new object and not the one added, so it cannot be found by comparing
  // pointers.
  list->ContainsChannel(Channel(1).get(), &has);
  EXPECT_EQ(has, VARIANT_TRUE);
  list->ContainsChannel(nullptr, &has);
  EXPECT_EQ(has, VARIANT_FALSE);
  // Only the first match goes: 4, 2, 1, 2 becomes 4, 1, 2 and the later channel 2 stays.
  ASSERT_EQ(list->RemoveChannel(Channel(2).get()), S_OK);
  EXPECT_EQ(Ids(list.get()), (std::vector<int32_t>{4, 1, 2}));

  // Positions outside the list are errors that change nothing.
  ComPtr<ITVChannel> c;
  // With three entries left, 3 is the first position past the end.
  EXPECT_TRUE(FAILED(list->get_Items(3, c.put())));
  EXPECT_TRUE(FAILED(list->Remove(-1)));
  EXPECT_TRUE(FAILED(list->Exchange(0, 3)));
  EXPECT_TRUE(FAILED(list->Add(nullptr)));
  EXPECT_EQ(Ids(list.get()), (std::vector<int32_t>{4, 1, 2}));
  list->Clear();
  EXPECT_TRUE(Ids(list.get()).empty());
}

TEST_F(ChannelTest, ListsOfAUserComeByNameAndLeaveOthersOut) {
  db_->Exec(
      "insert into channel_lists values ( 1 , 'beta' , '' );"
      "insert into channel_lists values ( 2 , 'Alpha' , 'Anna,Bob' );"
      "insert into channel_lists values ( 3 , 'Gamma' , 'Carl' );");
  struct Case {
    const char* user;
    std::vector<std::string> names;
  };
  // A list without users belongs to everyone, so beta comes up for each user, even the unknown
  // Dora. User names match without regard to case, and an empty user gets all lists. Sorting
  // ignores case too; by byte value beta would follow Gamma.
  const Case cases[] = {{"anna", {"Alpha", "beta"}},
                        {"Carl", {"beta", "Gamma"}},
                        {"", {"Alpha", "beta", "Gamma"}},
                        {"Dora", {"beta"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    ComPtr<ITVChannelLists> lists = MakeCom<TTVChannelLists>(db_, c.user);
    int32_t count = 0;
    lists->get_Count(&count);
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ITVChannelList> list;
      ASSERT_EQ(lists->get_Items(i, list.put()), S_OK);
      std::string name;
      list->get_Name(&name);
      names.push_back(name);
    }
    EXPECT_EQ(names, c.names);
    ComPtr<ITVChannelList> beyond;
    // The count itself is the first position past the end, and asking for it must fail.
    EXPECT_TRUE(FAILED(lists->get_Items(count, beyond.put())));
  }
}

}  // namespace
