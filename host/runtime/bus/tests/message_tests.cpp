/*
 * Checks how messages are matched, sent, stored and turned into text and back. Subject masks come
 * first, on their own and in a list, then the message through its COM interfaces, then two text
 * forms: the inter-process text with a chosen separator and the tab-separated network line.
 * Awkward builds a message whose values hold tabs and line breaks, and ExpectAwkwardContents
 * checks it after either round trip, so both forms answer to the same expectations. The other text
 * cases pin down the field order and what short or malformed input gives.
 */
#include <gtest/gtest.h>

#include "host/runtime/bus/message.h"
#include "foundation/plugin_kit/subject_masks.h"
#include "testing/bus_test_env.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToBool;
using solvan::oleauto::VariantToString;
using solvan::objects::CallByName;
using solvan::objects::OleCheck;
using solvan::bus::MessageValueText;
using solvan::bus::SplitMessageFields;
using solvan::kit::SubjectMatchesMask;
using solvan::bus::kTabSeparator;

namespace {

// A mask has to cover the whole subject: "music.*" needs the dot, so plain "music" fails, and a
// mask without wildcards rejects a longer subject. "*" accepts nothing at all while "?" needs one
// character. The last row shows that letter case is also set aside beyond ASCII and that "?" takes
// a whole character, not a byte.
TEST(SubjectMaskTest, MatchesFileMasksLetterCaseAside) {
  struct Case {
    const char* mask;
    const char* subject;
    bool match;
  } cases[] = {
      {"music.*", "music.play-file", true},
      {"music.*", "MUSIC.PLAY-FILE", true},
      {"music.*", "musicbox.play", false},
      {"music.*", "music", false},
      {"tv-tuner.start-recording", "TV-Tuner.Start-Recording", true},
      {"tv-tuner.start-recording", "tv-tuner.start-recording.now", false},
      {"*", "", true},
      {"?", "", false},
      {"control.?enu.*", "control.menu.selection-changed", true},
      {"*.event.*", "music.event.play-state-changed", true},
      {"[mv]*.play", "video.play", true},
      {"[mv]*.play", "tv.play", false},
      {"[a-c]x", "Bx", true},
      {"[!a-c]x", "bx", false},
      {"[!a-c]x", "dx", true},
      {"a*b*c", "aXXbYYbZc", true},
      {"a*b*c", "aXXbYYbZ", false},
      {"é?", "ÉÀ", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SubjectMatchesMask(c.subject, c.mask), c.match) << c.mask << " / " << c.subject;
  }
  // The free function raises on an unclosed set instead of answering false. The mask list and
  // SubjectIs, tested below, each handle such a mask in their own way.
  EXPECT_THROW(SubjectMatchesMask("music", "[mus"), InvalidMaskError);
}

TEST(SubjectMaskTest, ListKeepsOneLowerCaseEntryPerMask) {
  TSubjectMaskList masks;
  EXPECT_FALSE(masks.Matches("anything"));
  EXPECT_TRUE(masks.Add("Music.*"));
  // Add answers false when the mask is already there in another letter case, so the count stays at
  // 2 after three calls.
  EXPECT_FALSE(masks.Add("MUSIC.*"));
  EXPECT_TRUE(masks.Add("input"));
  ASSERT_EQ(masks.Count(), 2u);
  // "input" was added second yet stands at index 0, so an index does not tell the order of adding.
  EXPECT_EQ(masks.At(0), "input");
  EXPECT_EQ(masks.At(1), "music.*");
  EXPECT_TRUE(masks.Matches("Music.Stop"));
  EXPECT_TRUE(masks.Remove("MuSiC.*"));
  EXPECT_FALSE(masks.Matches("music.stop"));
  // A mask that does not parse stands for its own subject only.
  EXPECT_TRUE(masks.Add("odd[subject"));
  EXPECT_TRUE(masks.Matches("ODD[SUBJECT"));
  EXPECT_FALSE(masks.Matches("odds"));
}

class MessageTest : public BusTest {};

TEST_F(MessageTest, SubjectTestsAndTargets) {
  auto queue = MakeCom<TKeepingQueue>();
  auto m = NewMessage("command", queue.get());
  OleCheck(m->put_Values(Variant("command"), Variant("ok")));
  VARIANT_BOOL yes = 0;
  // An empty name accepts this command whatever its value "command" holds; a given name is
  // compared with that value, letter case aside, so "OK" finds "ok".
  OleCheck(m->IsCommand("", &yes));
  EXPECT_TRUE(yes);
  OleCheck(m->IsCommand("OK", &yes));
  EXPECT_TRUE(yes);
  OleCheck(m->IsCommand("cancel", &yes));
  EXPECT_FALSE(yes);
  // Across the COM interface a mask that does not parse comes back as an error code, where
  // SubjectMatchesMask would throw.
  EXPECT_EQ(m->SubjectIs("[unclosed", &yes), E_UNEXPECTED);

  // The three ways to send show up as three targets: the handle given to SendTo, 1 for the system,
  // and for plain Send the message's own target handle, here 0.
  OleCheck(m->SendTo(9));
  OleCheck(m->SendToSystem());
  OleCheck(m->put_TargetHandle(0));
  OleCheck(m->Send());
  EXPECT_EQ(queue->targets, (std::vector<int32_t>{9, 1, 0}));
  queue->posted.clear();  // the messages hold the queue

  // Without a queue, sending drops the message and fails nothing.
  EXPECT_EQ(NewMessage("x")->Send(), S_OK);
}

TEST_F(MessageTest, ScriptsReachTheMessageLateBound) {
  auto m = NewMessage("music.play-file");
  ComPtr<IDispatch> disp;
  // From here the members are reached by name through IDispatch, as a script does it, so a renamed
  // or unregistered member shows up here and not at compile time.
  ASSERT_EQ(m->QueryInterface(IDispatch::kIID, reinterpret_cast<void**>(disp.put())), S_OK);
  EXPECT_EQ(VariantToString(CallByName(disp.get(), "Subject", DISPATCH_PROPERTYGET, {})), "music.play-file");
  EXPECT_TRUE(VariantToBool(CallByName(disp.get(), "SubjectIs", DISPATCH_METHOD, {Variant("MUSIC.*")})));
  ComPtr<ISolvanItem> item;
  ASSERT_EQ(m->QueryInterface(ISolvanItem::kIID, reinterpret_cast<void**>(item.put())), S_OK);
  // The value is written through the item interface and read back through the message, which shows
  // that both work on the same set of values.
  OleCheck(item->put_Values(Variant("file"), Variant("a.mp3")));
  EXPECT_EQ(Text(m.get(), "file"), "a.mp3");
}

TEST_F(MessageTest, ListsAreMadeOnceAndStoredAsCopies) {
  auto m = NewMessage("a");
  ComPtr<ISolvanItemList> first, second;
  OleCheck(m->get_Lists(first.put()));
  OleCheck(m->get_Lists(second.put()));
  int32_t n = -1;
  OleCheck(first->get_Count(&n));
  EXPECT_EQ(n, 0);
  // The same pointer twice means that the first call made the list and the second handed it out
  // again; a fresh list on each call would lose the items added to the earlier one.
  EXPECT_EQ(first.get(), second.get());

  ComPtr<ISolvanItem> item;
  OleCheck(first->AddNew(item.put()));
  OleCheck(item->put_Values(Variant("k"), Variant("v")));
  auto other = NewMessage("b");
  OleCheck(other->put_Lists(first.get()));
  // The source item changes after put_Lists. The other message must still answer "v", which holds
  // only if the items were copied too and not just the list around them.
  OleCheck(item->put_Values(Variant("k"), Variant("changed")));
  ComPtr<ISolvanItemList> copy;
  OleCheck(other->get_Lists(copy.put()));
  ComPtr<ISolvanItem> copied;
  OleCheck(copy->get_Items(0, copied.put()));
  Variant v;
  OleCheck(copied->get_Values(Variant("k"), &v));
  EXPECT_EQ(MessageValueText(v), "v");
}

// A message with awkward values, one list item, and the header fields set.
ComPtr<ISolvanMessage> Awkward() {
  auto m = TSolvanMessage::New(nullptr, false, "music.play-file", "Music", 7);
  OleCheck(m->put_TargetHandle(12));
  // Tab, line feed and carriage return are the characters that would break a tab-separated line if
  // they were written as they are.
  OleCheck(m->put_Values(Variant("file"), Variant("a\tb\nc\rd")));
  OleCheck(m->put_Values(Variant("flag"), Variant(true)));
  OleCheck(m->put_Values(Variant("count"), Variant(int32_t{42})));
  OleCheck(m->put_Values(Variant("none"), Variant::Null()));
  ComPtr<ISolvanItemList> lists;
  OleCheck(m->get_Lists(lists.put()));
  ComPtr<ISolvanItem> item;
  OleCheck(lists->AddNew(item.put()));
  OleCheck(item->put_Values(Variant("title"), Variant("x\r\ny")));
  return m;
}

// Both text forms carry strings only, so types are lost on the way: true returns as the string
// "True", 42 as "42" and null as empty text.
void ExpectAwkwardContents(ISolvanMessage* m) {
  EXPECT_EQ(Text(m, "file"), "a\tb\nc\rd");
  Variant flag;
  OleCheck(m->get_Values(Variant("flag"), &flag));
  EXPECT_EQ(flag.vt(), VT_BSTR);
  EXPECT_EQ(flag.str(), "True");
  EXPECT_EQ(Text(m, "count"), "42");
  EXPECT_EQ(Text(m, "none"), "");
  int32_t target = 0;
  OleCheck(m->get_TargetHandle(&target));
  EXPECT_EQ(target, 12);
  ComPtr<ISolvanItemList> lists;
  OleCheck(m->get_Lists(lists.put()));
  int32_t n = 0;
  OleCheck(lists->get_Count(&n));
  // A failed ASSERT leaves only this helper, not the calling test; it keeps get_Items(0) from
  // running on an empty list.
  ASSERT_EQ(n, 1);
  ComPtr<ISolvanItem> item;
  OleCheck(lists->get_Items(0, item.put()));
  Variant title;
  OleCheck(item->get_Values(Variant("title"), &title));
  EXPECT_EQ(MessageValueText(title), "x\r\ny");
}

TEST_F(MessageTest, InterProcessTextRoundTrips) {
  auto m = Awkward();
  OleCheck(m->put_SourceWindow(55));
  std::string text = MessageToText(m.get(), kTabSeparator);
  // The values hold line breaks, yet the whole text has to stay on one line.
  EXPECT_EQ(text.find_first_of("\n\r"), std::string::npos);

  auto back = MessageFromText(text, nullptr, 0, kTabSeparator);
  ASSERT_TRUE(back);
  ExpectAwkwardContents(back.get());
  std::string subject, source;
  // The remote handle starts at -1, so the 0 expected below must have been written by the call.
  int32_t handle = 0, window = 0, remote = -1;
  OleCheck(back->get_Subject(&subject));
  OleCheck(back->get_SourceName(&source));
  OleCheck(back->get_SourceHandle(&handle));
  OleCheck(back->get_SourceWindow(&window));
  OleCheck(back->get_RemoteSourceHandle(&remote));
  EXPECT_EQ(subject, "music.play-file");
  EXPECT_EQ(source, "Music");
  EXPECT_EQ(handle, 7);
  EXPECT_EQ(window, 55);
  EXPECT_EQ(remote, 0);
  // The source handle can be taken from the text alone, without building a message.
  EXPECT_EQ(TextSourceHandle(text, kTabSeparator), 7u);

  // Through a proxy: the proxy's handle is the source, the text's the remote one.
  auto via = MessageFromText(text, nullptr, 40, kTabSeparator);
  OleCheck(via->get_SourceHandle(&handle));
  OleCheck(via->get_RemoteSourceHandle(&remote));
  EXPECT_EQ(handle, 40);
  EXPECT_EQ(remote, 7);
}

TEST_F(MessageTest, InterProcessTextShapes) {
  auto empty = TSolvanMessage::New(nullptr, true, "plugin.loaded", "system", 1);
  OleCheck(empty->put_SourceWindow(8));
  // The fields in order: the word MSG, subject, source name, source handle, target handle, SYS or
  // nothing, source window, number of values, number of list items.
  EXPECT_EQ(MessageToText(empty.get(), kTabSeparator), "MSG\tplugin.loaded\tsystem\t1\t0\tSYS\t8\t0\t0");
  EXPECT_EQ(MessageToText(empty.get(), ','), "MSG,plugin.loaded,system,1,0,SYS,8,0,0");

  // Read field by field: subject a.b, source src, source handle 5, target 0, no system mark,
  // window 0, one value k = v, no list items. The loop shows that the leading MSG is optional and
  // may itself follow a separator.
  std::string without = "a.b\tsrc\t5\t0\t\t0\t1\tk\tv\t0";
  for (const std::string& text : {without, "MSG\t" + without, "\tMSG\t" + without}) {
    auto m = MessageFromText(text, nullptr, 0, kTabSeparator);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(Text(m.get(), "k"), "v");
    VARIANT_BOOL sys = -1;
    OleCheck(m->get_IsSystem(&sys));
    EXPECT_FALSE(sys);
  }
  // A name with a separator does not survive: names are not escaped.
  auto named = NewMessage("n");
  // The text announces one value and goes on with a, b, v, 0. The reader takes a as the name and b
  // as its value; v then stands where the list count belongs and, being no number, reads as 0.
  OleCheck(named->put_Values(Variant("a\tb"), Variant("v")));
  auto back = MessageFromText(MessageToText(named.get(), kTabSeparator), nullptr, 0, kTabSeparator);
  ASSERT_TRUE(back);
  VARIANT_BOOL has = -1;
  OleCheck(back->Exists("a\tb", &has));
  EXPECT_FALSE(has);
  EXPECT_EQ(Text(back.get(), "a"), "b");
}

TEST_F(MessageTest, MalformedInterProcessTexts) {
  // Too few fields: no message.
  EXPECT_FALSE(MessageFromText("MSG\ta\tb\t1\t0", nullptr, 0, kTabSeparator));
  // Two kinds of failure are kept apart: a text too short for the header gives a null message,
  // while one with enough fields but wrong contents raises, as the table below shows.
  // TextSourceHandle answers 0 in both of its cases here.
  EXPECT_FALSE(MessageFromText("", nullptr, 0, kTabSeparator));
  EXPECT_EQ(TextSourceHandle("MSG\ta", kTabSeparator), 0u);
  EXPECT_EQ(TextSourceHandle("MSG\ta\tb\tx", kTabSeparator), 0u);
  const char* bad[] = {
      "a\tb\tx\t0\t\t0\t0\t0",                  // source handle no number
      "a\tb\t1\t0\t\tw\t0\t0",                  // source window no number
      "a\tb\t1\t0\t\t0\t2\tk\tv\t0",            // two values announced, one present
      "a\tb\t1\t0\t\t0\t2000000000\tk\tv\t0",   // a count far beyond the text
      "a\tb\t1\t0\t\t0\t0\t3\t0",               // three list items, one count present
      "a\tb\t1\t0\t\t0\t0",                     // the list count is missing
  };
  for (const char* text : bad) {
    EXPECT_THROW(MessageFromText(text, nullptr, 0, kTabSeparator), std::runtime_error) << text;
  }
  // Counts that are no numbers read as 0.
  auto m = MessageFromText("a\tb\t1\t0\t\t0\tmany\tx", nullptr, 0, kTabSeparator);
  ASSERT_TRUE(m);
  int32_t n = -1;
  OleCheck(m->get_Count(&n));
  EXPECT_EQ(n, 0);
}

TEST_F(MessageTest, NetworkLineRoundTrips) {
  auto m = Awkward();
  std::string line = MessageToNetworkLine(m.get());
  ASSERT_GE(line.size(), 3u);
  // The last field also ends with a tab, ahead of the line end.
  EXPECT_EQ(line.substr(line.size() - 3), "\t\r\n");
  // Inside values tab, line feed and carriage return travel as the bytes 1, 2 and 3. The literal
  // is cut into pieces because b, c and d are hexadecimal digits and would otherwise be read as
  // part of the escapes.
  EXPECT_TRUE(line.starts_with("MSG\tmusic.play-file\tMusic\t7\t12\t\t4\tfile\ta\x01" "b\x02" "c\x03" "d\t")) << line;

  // The network plug-in cuts the command word and the line end off.
  auto fields = SplitMessageFields(line.substr(4, line.size() - 6), '\t');
  auto back = NewMessage(fields[0]);
  ReadNetworkMessage(back.get(), fields);
  ExpectAwkwardContents(back.get());

  auto empty = NewMessage("x");
  // Unlike the inter-process text, this form has no source window: the two counts follow the empty
  // system field directly.
  EXPECT_EQ(MessageToNetworkLine(empty.get()), "MSG\tx\tsender\t3\t0\t\t0\t0\t\r\n");
}

TEST_F(MessageTest, NetworkLineFieldsPastTheEndReadAsEmpty) {
  auto m = NewMessage("x");
  // The fields stop after the one value, so the missing list count reads as empty, which means no
  // items.
  ReadNetworkMessage(m.get(), {"x", "me", "1", "5", "", "1", "k", "v"});
  EXPECT_EQ(Text(m.get(), "k"), "v");
  int32_t target = 0;
  OleCheck(m->get_TargetHandle(&target));
  EXPECT_EQ(target, 5);
  // The same message is read into again: a target that is no number replaces the earlier 5 with 0
  // and raises nothing.
  ReadNetworkMessage(m.get(), {"x", "me", "1", "junk"});
  OleCheck(m->get_TargetHandle(&target));
  EXPECT_EQ(target, 0);
}

TEST_F(MessageTest, NetworkLineWithHugeCountsIsRefusedAndStoresNothing) {
  // The huge number stands in turn as the value count, the list count and the value count of one
  // list item.
  const std::vector<std::vector<std::string>> lines = {
      {"x", "me", "1", "0", "", "2000000000", "k", "v", ""},
      {"x", "me", "1", "0", "", "1", "k", "v", "2000000000", ""},
      {"x", "me", "1", "0", "", "0", "1", "2000000000", "a", "b"},
  };
  for (const auto& fields : lines) {
    auto m = NewMessage("x");
    EXPECT_THROW(ReadNetworkMessage(m.get(), fields), std::runtime_error);
    int32_t n = -1;
    OleCheck(m->get_Count(&n));
    // In the second line the pair k, v is complete before the bad list count comes, so a count of
    // 0 shows that the fields are checked before the first value is stored.
    EXPECT_EQ(n, 0);
  }
}

}  // namespace
