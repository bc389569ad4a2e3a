/*
 * Tests how a listings channel is saved through an update session. Each test fills an
 * ITVNewChannel, saves it and compares the result code with what the save left behind: the
 * channel's ID, the session's counters, the log or the stored row. The helpers of NewChannelTest
 * build and save the channel, while UpdateTest supplies the session, the database and the log.
 * Together the tests show that a channel is found by its external id, that a found row is left as
 * it is, and that incomplete, unwanted and failing channels are told apart.
 */
#include <string>
#include <vector>

#include "testing/update_fixture.h"

using solvan::com::ComPtr;

namespace solvan::tv::testing {
namespace {

class NewChannelTest : public UpdateTest {
 protected:
  ComPtr<ITVNewChannel> Channel(const std::string& external_id, int32_t number, const std::string& short_name,
                                const std::string& long_name = "Long") {
    ComPtr<ITVNewChannel> c = session_->NewChannel();
    EXPECT_EQ(c->put_ExternalID(external_id), S_OK);
    EXPECT_EQ(c->put_Number(number), S_OK);
    EXPECT_EQ(c->put_ShortName(short_name), S_OK);
    EXPECT_EQ(c->put_LongName(long_name), S_OK);
    return c;
  }
  static TV_CHANNEL_SAVE_RESULT Save(ITVNewChannel& c) {
    // Starts with a code that no test here expects, so a save that does not write its result is
    // noticed.
    TV_CHANNEL_SAVE_RESULT r = TV_CHANNEL_SAVE_DUPLICATE_EXTERNAL_ID;
    EXPECT_EQ(c.Save(&r), S_OK);
    return r;
  }
  static int32_t Id(ITVNewChannel& c) {
    int32_t id = -1;
    EXPECT_EQ(c.get_ID(&id), S_OK);
    return id;
  }
  // Added, rejected, updated and failed, in this order: "0/1/0/0" is one rejected channel.
  std::string Counters() const {
    const TUpdateCounters& c = session_->Counters();
    return std::to_string(c.channels_added) + "/" + std::to_string(c.channels_rejected) + "/" +
           std::to_string(c.channels_updated) + "/" + std::to_string(c.channels_failed);
  }
};

TEST_F(NewChannelTest, SaveAddsFindsOrRefusesByExternalId) {
  // Stored beforehand: a wanted channel, an unwanted one, one whose wanted is
  // no number, and one whose external id equals its short name.
  Db().Exec(
      "insert into channels values ( 7 , 'K\"1' , 4 , 'OLD' , 'Old long' , '' , '' , '' , 1 );"
      "insert into channels values ( 8 , 'OFF' , 5 , 'OFF' , '' , '' , '' , '' , 0 );"
      "insert into channels values ( 9 , 'ODD' , 6 , 'ODD' , '' , '' , '' , '' , 'yes' );");
  // Each case begins with a rollback, which would take these rows away if they were not committed.
  Commit();
  struct Case {
    const char* external_id;
    int32_t number;
    const char* short_name;
    TV_CHANNEL_SAVE_RESULT result;
    int32_t id;  // -1: a new row
    const char* counters;
    std::vector<std::string> log;
  };
  // White space alone counts as missing, as does the number 0. A found channel takes the ID of its
  // row and moves no counter, even under another short name, as with ID 7. An unwanted one is
  // rejected and gets ID 0, not the 8 of its row. A wanted value that is no number still lets the
  // channel through.
  const std::vector<Case> cases = {
      {"  \t ", 3, "ABC", TV_CHANNEL_SAVE_INCOMPLETE_CHANNEL, 0, "0/0/0/1",
       {"Channel missing external id, number or short name"}},
      {"X1", 0, "ABC", TV_CHANNEL_SAVE_INCOMPLETE_CHANNEL, 0, "0/0/0/1",
       {"Channel missing external id, number or short name"}},
      {"X1", 3, " ", TV_CHANNEL_SAVE_INCOMPLETE_CHANNEL, 0, "0/0/0/1",
       {"Channel missing external id, number or short name"}},
      {"K\"1", 3, "NEW", TV_CHANNEL_SAVE_OK, 7, "0/0/0/0", {}},
      {"OFF", 3, "OFF", TV_CHANNEL_SAVE_UNWANTED, 0, "0/1/0/0", {}},
      {"ODD", 3, "ODD", TV_CHANNEL_SAVE_OK, 9, "0/0/0/0", {}},
      // A column's name as external id is a text, not that column.
      {"short_name", 3, "short_name", TV_CHANNEL_SAVE_OK, -1, "1/0/0/0", {}},
      {"X2", 3, "X2", TV_CHANNEL_SAVE_OK, -1, "1/0/0/0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.external_id);
    // Undoes what the previous case added and opens a new session, so that counters and log hold
    // this case alone.
    session_->Rollback();
    OpenSession();
    ComPtr<ITVNewChannel> channel = Channel(c.external_id, c.number, c.short_name);
    EXPECT_EQ(Save(*channel), c.result);
    if (c.id >= 0) {
      EXPECT_EQ(Id(*channel), c.id);
    } else {
      // The highest ID stored beforehand is 9, so a larger one belongs to a new row.
      EXPECT_GT(Id(*channel), 9);
      EXPECT_EQ(Db().GetIntArgs("select count(*) from channels where external_id = ?", {c.external_id}), 1);
    }
    EXPECT_EQ(Counters(), c.counters);
    EXPECT_EQ(Log(), c.log);
  }
}

TEST_F(NewChannelTest, StoredChannelIsFoundAgainAndNeverChanged) {
  // The external id carries outer spaces and a quote: the spaces must be trimmed before it is
  // stored, the quote must survive both the insert and the lookup.
  ComPtr<ITVNewChannel> first = Channel("  I10\"436 ", 12, "KABC", "KABC-DT");
  EXPECT_EQ(first->put_Network(" ABC "), S_OK);
  EXPECT_EQ(first->put_Frequency("12"), S_OK);
  EXPECT_EQ(first->put_ImageID("logo"), S_OK);
  ASSERT_EQ(Save(*first), TV_CHANNEL_SAVE_OK);
  const int32_t id = Id(*first);
  EXPECT_EQ(Save(*first), TV_CHANNEL_SAVE_OK);  // saved again: found, not added twice
  Commit();
  // Everything but the external id differs, so finding the first channel's ID shows that the
  // external id alone decides.
  ComPtr<ITVNewChannel> again = Channel("I10\"436", 99, "OTHER", "Other");
  EXPECT_EQ(Save(*again), TV_CHANNEL_SAVE_OK);
  EXPECT_EQ(Id(*again), id);
  EXPECT_EQ(Counters(), "0/0/0/0");
  // The single line shows both that no second row was added and that 99 and "OTHER" did not
  // replace the stored values. The last 1 is wanted, which the save set by itself.
  EXPECT_EQ(Stored("select channel_id, external_id, number, short_name, long_name, network, frequency, image_id, "
                   "wanted from channels"),
            std::to_string(id) + "|I10\"436|12|KABC|KABC-DT|ABC|12|logo|1\n");
}

TEST_F(NewChannelTest, FailingInsertCountsFailedAndLogsTheChannel) {
  // The trigger lets the lookup pass and refuses the insert alone. The save must then report the
  // failure in its result code while the call itself still returns S_OK, as the Save helper
  // expects.
  Db().Exec("create trigger refuse before insert on channels begin select raise(abort, 'refused'); end;");
  ComPtr<ITVNewChannel> channel = Channel("X", 5, "Y");
  EXPECT_EQ(Save(*channel), TV_CHANNEL_SAVE_FAILED);
  EXPECT_EQ(Counters(), "0/0/0/1");
  ASSERT_EQ(Log().size(), 1u);
  // rfind from position 0 tests for a prefix. The text between it and the part checked below is
  // left open.
  EXPECT_EQ(Log()[0].rfind("EXCEPTION (", 0), 0u) << Log()[0];
  EXPECT_NE(Log()[0].find(" : Saving channel number 5 with external id \"X\" and short name \"Y\" : "),
            std::string::npos)
      << Log()[0];
}

TEST_F(NewChannelTest, ClearEmptiesTheRecord) {
  ComPtr<ITVNewChannel> channel = Channel("X", 5, "Y");
  // An ID is set as well, so that the check for 0 below shows Clear resetting it.
  EXPECT_EQ(channel->put_ID(4), S_OK);
  EXPECT_EQ(channel->Clear(), S_OK);
  // These starting values differ from the cleared ones, so a getter that writes nothing fails the
  // test.
  std::string text = "?";
  int32_t number = -1;
  EXPECT_EQ(channel->get_ExternalID(&text), S_OK);
  EXPECT_EQ(text, "");
  EXPECT_EQ(channel->get_Number(&number), S_OK);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(Id(*channel), 0);
  EXPECT_EQ(Save(*channel), TV_CHANNEL_SAVE_INCOMPLETE_CHANNEL);
}

}  // namespace
}  // namespace solvan::tv::testing
