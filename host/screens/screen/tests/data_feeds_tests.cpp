// Feed declarations, matching and copying, and the keyed item lists.
#include <gtest/gtest.h>

#include "host/screens/controls/item_values.h"
#include "host/screens/screen/data_feeds.h"
#include "testing/bus_test_env.h"
#include "testing/controls_test_env.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

namespace {

using solvan::controls::ItemHas;
using solvan::controls::ItemText;

// Carries one set of feed declarations through its whole path: loaded from XML, matched against a
// bus message, then applied to copy the message's values into an item. The screen's item and a
// separate item stand for the two destinations, a feed without a control name and one with it.
class DataFeeds : public BusTest {};

TEST_F(DataFeeds, DeclarationsMatchingAndCopying) {
  ctltest::TXml xml(
      "<datafeeds>"
      " <datafeed subject=\" Now.Playing \"><data source=\"title\" dest=\"song\"/><data source=\"gone\" dest=\"x\"/>"
      "  <data source=\"TITLE\" dest=\"track\"/><data source=\"\" dest=\"y\"/></datafeed>"
      " <datafeed subject=\"now.playing\" control=\" list \"><data source=\"artist\" dest=\"who\"/></datafeed>"
      " <datafeed subject=\"no.rules\"><data source=\"a\"/></datafeed>"
      " <datafeed><data source=\"a\" dest=\"b\"/></datafeed>"
      " <other/>"
      "</datafeeds>");
  TScreenDataFeeds feeds;
  feeds.Load(xml.Root());
  // Two of the four feeds are dropped: "no.rules" because its only rule has no dest, the last
  // because it has no subject.
  ASSERT_EQ(feeds.Count(), 2);
  // The subject is trimmed and lowercased on loading, so " Now.Playing " equals the message's
  // form.
  EXPECT_EQ(feeds.Subject(0), "now.playing");
  // A later rule of the same source replaces the earlier one.
  EXPECT_EQ(feeds.Feed(0).Rules,
            (std::vector<std::pair<std::string, std::string>>{{"title", "track"}, {"gone", "x"}}));

  auto message = NewMessage("datafeed.data.now.playing");
  OleCheck(message->put_Values(Variant("data-subject"), Variant("now.playing")));
  OleCheck(message->put_Values(Variant("title"), Variant("Song")));
  OleCheck(message->put_Values(Variant("artist"), Variant("Band")));
  std::string control;
  // Matches also hands back the feed's control name, trimmed, and empty when the feed names none.
  ASSERT_TRUE(feeds.Matches(0, message.get(), control));
  EXPECT_EQ(control, "");
  ASSERT_TRUE(feeds.Matches(1, message.get(), control));
  EXPECT_EQ(control, "list");

  auto screen = TDictionary::CreateCounted();
  // Seeding "x" tells a rule that copies an empty value from one that is skipped, which would
  // leave "old" in place.
  screen->SetValue("x", Variant("old"));
  feeds.Apply(0, message.get(), screen.get());
  EXPECT_EQ(ItemText(screen.get(), "track"), "Song");
  EXPECT_TRUE(ItemHas(screen.get(), "x"));
  EXPECT_TRUE(screen->GetValue("x").IsEmpty());  // a missing source value is copied as empty
  auto private_data = TDictionary::CreateCounted();
  feeds.Apply(1, message.get(), private_data.get());
  EXPECT_EQ(ItemText(private_data.get(), "who"), "Band");

  // Only the data-subject value changes on the same message, so the match must rest on that value.
  OleCheck(message->put_Values(Variant("data-subject"), Variant("other")));
  EXPECT_FALSE(feeds.Matches(0, message.get(), control));
}

}  // namespace
