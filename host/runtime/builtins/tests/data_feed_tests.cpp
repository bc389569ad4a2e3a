/*
 * Tests the store of named data feeds through a real queue. The fixture loads the built-in beside
 * two watchers: "asker", which sends the requests and sees only what is addressed to it, and
 * "screen", which sees the public announcements. Comparing the two shows whether a reply was
 * broadcast or sent to one record. The tests also change received messages and lists to check that
 * the store does not share them.
 */
#include "host/runtime/builtins/data_feed.h"
#include "host/runtime/builtins/tests/builtins_test_env.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::bus::MessageValueText;

namespace {

class DataFeedTest : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    // No message here has the subject "nothing", so whatever this watcher records was sent to its
    // handle directly.
    asker_ = AddWatcher("asker", {"nothing"});
    AddWatcher("screen", {"datafeed.data.*", "datafeed.data-removed.*"});
    feeds_ = Load(new TDataFeedBuiltin());
  }
  // Hands the message straight to the built-in, because the queue would not reveal the result:
  // Deliver answers whether delivery goes on, and false means consumed. Replies still wait in the
  // queue until queue_->Deliver().
  bool Consumed(const std::string& subject, std::vector<std::pair<std::string, Variant>> values) {
    auto m = TSolvanMessage::New(queue_->Sender(), false, subject, "sender", asker_->Handle());
    for (const auto& [n, v] : values) OleCheck(m->put_Values(Variant(n), v));
    return !feeds_->Deliver(m.get());
  }
  TTestRecord* asker_ = nullptr;
  TDataFeedBuiltin* feeds_ = nullptr;
};

// Both spellings are trimmed and folded to "now.playing", so the second publish updates the first
// feed: "b" = 3 replaces "B" = 2, "C" is added and "A" keeps 1. Each publish is announced once,
// with the merged values.
TEST_F(DataFeedTest, PublishingMergesUnderTheLowerCaseName) {
  Send("datafeed.publish", {{"data-subject", Variant(" Now.Playing ")}, {"A", Variant("1")}, {"B", Variant("2")}},
       asker_->Handle());
  Send("datafeed.publish", {{"data-subject", Variant("NOW.playing")}, {"b", Variant("3")}, {"C", Variant("4")}},
       asker_->Handle());
  EXPECT_EQ(feeds_->FeedCount(), 1);
  ASSERT_EQ(Subjects("screen"), (std::vector<std::string>{"datafeed.data.now.playing", "datafeed.data.now.playing"}));
  const Seen& last = seen_.back();
  EXPECT_EQ(last.Value("data-subject"), "now.playing");
  EXPECT_EQ(last.Value("A"), "1");
  EXPECT_EQ(last.Value("B"), "3");
  EXPECT_EQ(last.Value("C"), "4");
  // The announcement is a copy: changing it leaves the store alone.
  OleCheck(last.Message->put_Values(Variant("A"), Variant("changed")));
  Variant stored;
  OleCheck(feeds_->Feed("now.playing")->get_Values(Variant("A"), &stored));
  EXPECT_EQ(MessageValueText(stored), "1");
}

TEST_F(DataFeedTest, RequestsAnsweredAndConsumed) {
  Send("datafeed.publish", {{"data-subject", Variant("track")}, {"title", Variant("Song")}}, asker_->Handle());
  seen_.clear();
  struct Case {
    const char* what;
    const char* subject;
    const char* feed;
    bool consumed;
    std::vector<std::string> asker_sees, screen_sees;
  } cases[] = {
      {"send-data of a feed goes to the asker only", "datafeed.send-data", "Track", true, {"datafeed.data.track"}, {}},
      {"send-data of a missing feed", "datafeed.send-data", "none", true, {}, {}},
      {"remove of a missing feed", "datafeed.remove", "none", true, {}, {}},
      {"blank feed name", "datafeed.publish", "  ", false, {}, {}},
      {"no feed name", "datafeed.remove", "", false, {}, {}},
      {"unknown request", "datafeed.other", "track", false, {}, {}},
      {"remove announces twice", "datafeed.remove", "TRACK", true, {},
       {"datafeed.data.track", "datafeed.data-removed.track"}},
  };
  // The rows share one store and their order matters: "track" must exist until the last row
  // removes it, which is why the feed count is 0 afterwards.
  for (const auto& c : cases) {
    seen_.clear();
    EXPECT_EQ(Consumed(c.subject, {{"data-subject", Variant(c.feed)}}), c.consumed) << c.what;
    queue_->Deliver();
    EXPECT_EQ(Subjects("asker"), c.asker_sees) << c.what;
    EXPECT_EQ(Subjects("screen"), c.screen_sees) << c.what;
  }
  EXPECT_EQ(feeds_->FeedCount(), 0);
  // Only the last row's messages are left, since seen_ is cleared for each row. The first of them
  // is "datafeed.data.track", now without "title": one value where the published feed had two.
  ASSERT_EQ(seen_.size(), 2u);
  int32_t count = 0;
  OleCheck(seen_[0].Message->get_Count(&count));
  EXPECT_EQ(count, 1) << "the removal carries the feed's name only";
}

TEST_F(DataFeedTest, SendListAnswersADeepCopyOfEveryFeed) {
  Send("datafeed.publish", {{"data-subject", Variant("one")}, {"x", Variant("1")}}, asker_->Handle());
  Send("datafeed.publish", {{"data-subject", Variant("two")}}, asker_->Handle());
  seen_.clear();
  EXPECT_TRUE(Consumed("datafeed.send-list", {}));
  queue_->Deliver();
  ASSERT_EQ(Subjects("asker"), (std::vector<std::string>{"datafeed.list"}));
  ComPtr<ISolvanItemList> lists;
  OleCheck(seen_[0].Message->get_Lists(lists.put()));
  int32_t count = 0;
  OleCheck(lists->get_Count(&count));
  // "two" was published with no values besides its name and is still listed.
  ASSERT_EQ(count, 2);
  ComPtr<ISolvanItem> first;
  OleCheck(lists->get_Items(0, first.put()));
  // Writes into the received list entry; the stored feed must still answer "1" below, which a list
  // of shared items would not guarantee.
  OleCheck(first->put_Values(Variant("x"), Variant("changed")));
  Variant stored;
  OleCheck(feeds_->Feed("one")->get_Values(Variant("x"), &stored));
  EXPECT_EQ(MessageValueText(stored), "1");
}

}  // namespace
