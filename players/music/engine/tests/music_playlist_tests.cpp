// The queue as an item list over the recording engine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/install_folders.h"
#include "players/music/engine/tests/engine_test_env.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using Strings = std::vector<std::string>;

namespace {

// An unset value reads as an empty string, so a comparison with "" cannot tell it from a value
// that holds empty text.
std::string ValueText(ISolvanItem* item, const char* name) {
  Variant value;
  OleCheck(item->get_Values(Variant(name), &value));
  return value.IsEmpty() ? std::string() : VariantToString(value);
}

// The dictionary carries one key, "file", which is what the queue and its Files() read. The
// returned pointer has to hold its own reference, because the local one is dropped on return.
ComPtr<ISolvanItem> FileEntry(const std::string& file) {
  ComPtr<TDictionary> entry = TDictionary::CreateCounted();
  entry->SetValue("file", file);
  return ComPtr<ISolvanItem>(static_cast<ISolvanItem*>(entry.get()));
}

// The debug trace lines written while it lives.
class TraceLines {
 public:
  // Tracing goes on before the capture starts. Googletest allows one stderr capture at a time, so
  // two of these must not be alive together.
  TraceLines() {
    solvan::files::SetDebugTraceOnForTesting(true);
    ::testing::internal::CaptureStderr();
  }
  std::string Text() {
    // GetCapturedStderr ends the capture and may be called once for it. The first call keeps the
    // text, and later ones, the destructor's included, return that copy.
    if (!taken_) {
      text_ = ::testing::internal::GetCapturedStderr();
      solvan::files::SetDebugTraceOnForTesting(false);
      taken_ = true;
    }
    return text_;
  }
  // Ends the capture and switches tracing off even when an ASSERT leaves the test early.
  ~TraceLines() { Text(); }

 private:
  bool taken_ = false;
  std::string text_;
};

TEST_F(EngineTest, TheQueueInterfaceIsTheLiveQueue) {
  Queue(3, 0);
  ComPtr<ISolvanItemList> list = player_->GetPlaylistInterface();
  int32_t count = 0;
  OleCheck(list->get_Count(&count));
  EXPECT_EQ(count, 3);

  // The entry itself: a change through it shows in the queue.
  ComPtr<ISolvanItem> entry;
  OleCheck(list->get_Items(1, entry.put()));
  // Pointers are compared, not contents: the list hands out the very object the queue holds.
  EXPECT_EQ(entry.get(), player_->Queue()->Item(1).get());
  OleCheck(entry->put_Values(Variant("caption"), Variant("Changed")));
  EXPECT_EQ(ValueText(player_->Queue()->Item(1).get(), "caption"), "Changed");
  // Three entries have the indices 0 to 2, so 3 is the first one past the end.
  EXPECT_TRUE(FAILED(list->get_Items(3, entry.put())));

  ComPtr<ISolvanItem> found;
  OleCheck(list->Find("file", Variant("2.mp3"), found.put()));
  EXPECT_EQ(found.get(), player_->Queue()->Item(2).get());
  // A miss is a success with a null entry, not a failing HRESULT, so a caller has to test the
  // pointer. IndexOf below likewise succeeds and answers -1.
  OleCheck(list->Find("file", Variant("none.mp3"), found.put()));
  EXPECT_EQ(found.get(), nullptr);
  int32_t index = 0;
  OleCheck(list->IndexOf("caption", Variant("Changed"), &index));
  EXPECT_EQ(index, 1);
  OleCheck(list->IndexOf("file", Variant("none.mp3"), &index));
  EXPECT_EQ(index, -1);

  ComPtr<ISolvanItem> made = FileEntry("x");
  // AddNew answers S_OK and yet adds nothing: the pointer comes back null and the count stays at
  // 3.
  EXPECT_EQ(list->AddNew(made.put()), S_OK);
  EXPECT_EQ(made.get(), nullptr);
  EXPECT_EQ(player_->Count(), 3);

  // A deep copy: its entries are not the queue's.
  ComPtr<ISolvanItemList> clone;
  OleCheck(list->Clone(clone.put()));
  ComPtr<ISolvanItem> copied;
  OleCheck(clone->get_Items(1, copied.put()));
  EXPECT_NE(copied.get(), player_->Queue()->Item(1).get());
  OleCheck(copied->put_Values(Variant("caption"), Variant("Copy")));
  EXPECT_EQ(ValueText(player_->Queue()->Item(1).get(), "caption"), "Changed");
  // Deleting from the copy leaves the live queue at three entries.
  OleCheck(clone->Delete(0));
  EXPECT_EQ(player_->Count(), 3);

  // Exchange follows the playing entry; Delete is the engine's RemoveAt.
  OleCheck(list->Exchange(0, 2));
  EXPECT_EQ(player_->Files(), (Strings{"2.mp3", "1.mp3", "0.mp3"}));
  // 0.mp3 was current at index 0 and now sits at index 2, so the position moved with it.
  EXPECT_EQ(player_->Position(), 2);
  OleCheck(list->Delete(1));
  EXPECT_EQ(player_->Files(), (Strings{"2.mp3", "0.mp3"}));
  // The removed entry stood before the current one, which slides from 2 to 1.
  EXPECT_EQ(player_->Position(), 1);

  // Clear stops playback.
  player_->Forget();
  // The recorded calls were just dropped, so the comparison of calls below sees what Clear alone
  // caused.
  OleCheck(list->Clear());
  EXPECT_EQ(player_->Count(), 0);
  EXPECT_EQ(player_->State(), TMusicPlayer::psStopped);
  EXPECT_EQ(player_->calls, Strings{"StopOutput"});
}

TEST_F(EngineTest, TheQueueInterfaceExpandsPlayListsAndTracesItsLife) {
  RegisterPlayListLoader("m3u", MakeCom<TLineLoader>());
  solvan::testing::TempFolder temp;
  TraceLines trace;
  {
    // The inner block releases the interface before the trace is read; otherwise the DESTROYED
    // line would not be in the text yet.
    ComPtr<ISolvanItemList> list = player_->GetPlaylistInterface();
    OleCheck(list->Add(FileEntry(temp.Write("two.m3u", "a.mp3\nb.mp3\n")).get()));
    OleCheck(list->Add(FileEntry("c.mp3").get()));
    EXPECT_EQ(player_->Files(), (Strings{"a.mp3", "b.mp3", "c.mp3"}));
    // One event for each Add, not for each file: the first call brought in two files.
    EXPECT_EQ(Events("queue"), 2);

    ComPtr<TSolvanItemList> more = TSolvanItemList::Create();
    more->Add(FileEntry("d.mp3").get());
    // The file written above is used again. Two entries go into this list and three files reach
    // the queue, since the play list expands to a.mp3 and b.mp3.
    more->Add(FileEntry(temp.File("two.m3u")).get());
    player_->Forget();
    OleCheck(list->AddCopiesOf(more.get()));
    EXPECT_EQ(player_->Files(), (Strings{"a.mp3", "b.mp3", "c.mp3", "d.mp3", "a.mp3", "b.mp3"}));
    // The whole batch raises a single event.
    EXPECT_EQ(Events("queue"), 1);
  }
  const std::string lines = trace.Text();
  const size_t created = lines.find("SOLVAN:MUSIC: PLAYLIST INTERFACE CREATED");
  const std::string took_text = "SOLVAN:MUSIC: PLAYLIST ADD FROM LIST TOOK ";
  const size_t took = lines.find(took_text);
  const size_t destroyed = lines.find("SOLVAN:MUSIC: PLAYLIST INTERFACE DESTROYED");
  // ASSERT stops the test here, because the offsets computed below mean nothing when a line was
  // not found.
  ASSERT_NE(created, std::string::npos) << lines;
  ASSERT_NE(took, std::string::npos) << lines;
  ASSERT_NE(destroyed, std::string::npos) << lines;
  EXPECT_LT(created, took);
  EXPECT_LT(took, destroyed);
  // Seconds with three decimals.
  const size_t from = took + took_text.size();
  const std::string seconds = lines.substr(from, lines.find('\n', from) - from);
  // The difference counts the point and what follows it: "0.012" has 5 characters with the point
  // at 1, which gives 4.
  EXPECT_EQ(seconds.size() - seconds.find('.'), 4u) << seconds;
}

TEST_F(EngineTest, EveryCallAfterTheEngineWentIsAnError) {
  Queue(2, 0);
  ComPtr<ISolvanItemList> list = player_->GetPlaylistInterface();
  // The engine goes while the test still holds the list, so the interface has to outlive it and
  // answer for itself.
  player_.reset();
  ComPtr<ISolvanItem> item = FileEntry("x");
  ComPtr<ISolvanItemList> other = TSolvanItemList::Create();
  int32_t n = 7;
  // The lambdas share item, n and other by reference and run in this order. Add therefore comes
  // before the calls that write into item.
  const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
      {"Count", [&] { return list->get_Count(&n); }},
      {"Add", [&] { return list->Add(item.get()); }},
      {"Items", [&] { return list->get_Items(0, item.put()); }},
      {"Delete", [&] { return list->Delete(0); }},
      {"Clear", [&] { return list->Clear(); }},
      {"Find", [&] { return list->Find("file", Variant("0.mp3"), item.put()); }},
      {"IndexOf", [&] { return list->IndexOf("file", Variant("0.mp3"), &n); }},
      {"AddNew", [&] { return list->AddNew(item.put()); }},
      {"Clone", [&] { return list->Clone(other.put()); }},
      {"AddCopiesOf", [&] { return list->AddCopiesOf(other.get()); }},
      {"Exchange", [&] { return list->Exchange(0, 1); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // Clone writes through other and may leave it null, while AddCopiesOf, the next call, needs a
    // list to pass.
    if (!other) other = TSolvanItemList::Create();
    const HRESULT hr = call();
    EXPECT_TRUE(FAILED(hr));
    try {
      OleCheck(hr);
    } catch (const std::exception& e) {
      // OleCheck turns the failed result into an exception, whose text has to name the cause for
      // every call in the table.
      EXPECT_NE(std::string(e.what()).find("The music player is not running"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
