/*
 * Checks the engine's rules for the queue, shuffle, playing, shutting down and events against a
 * recording back end. Most tests fill the queue through the fixture, clear the record, act, and
 * then compare the position, files, state, back-end calls and events. Shuffle is made predictable
 * by the picks in random_, which the fixture hands to the player in SetUp, so a test that changes
 * them must call SetUp again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "platform/com/ref_counted.h"
#include "players/music/engine/tests/engine_test_env.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::ReadFile;
using solvan::testing::TRecordingPlayer;
using Strings = std::vector<std::string>;

namespace {

bool Has(const Strings& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Works only for items that are a TDictionary; another kind would make the cast null.
std::string Text(ISolvanItem* item, const char* name) {
  return VariantToString(dynamic_cast<TDictionary*>(item)->GetValue(name));
}

// Each row runs on a new player, so rows can't affect one another. For example, removing entry 0
// of 4 while entry 2 plays must give position 1 with one item event and no new PlayFile.
TEST_F(EngineTest, QueueRules) {
  struct Case {
    const char* what;
    int queue, playing;  // entries; the entry playing (-1: stopped)
    std::function<void(TRecordingPlayer&)> act;
    int position;                 // afterwards
    Strings files;                // afterwards; empty: unchanged
    uint8_t state;                // afterwards
    const char* call;             // a back-end call that must have happened ("" none)
    int item_events;              // -1: not checked
  } cases[] = {
      {"Next on the last entry without Repeat", 3, 2, [](auto& p) { p.SetRepeat(false); p.Next(true); },
       0, {}, 1, "PlayFile:0.mp3", -1},
      {"Next on the last entry with Repeat", 3, 2, [](auto& p) { p.Next(true); }, 0, {}, 1, "PlayFile:0.mp3", -1},
      {"Next while stopped moves without playing", 3, -1, [](auto& p) { p.Next(true); }, 1, {}, 0, "", 1},
      {"TrackEnded on the last entry without Repeat stops", 3, 2,
       [](auto& p) { p.SetRepeat(false); p.TrackEnded(); }, 2, {}, 0, "StopOutput", -1},
      {"TrackEnded on the last entry with Repeat plays entry 0", 3, 2, [](auto& p) { p.TrackEnded(); }, 0, {}, 1,
       "PlayFile:0.mp3", -1},
      {"TrackEnded of the only entry without Repeat stops", 1, 0,
       [](auto& p) { p.SetRepeat(false); p.TrackEnded(); }, 0, {}, 0, "StopOutput", -1},
      {"Previous on the first entry wraps to the last", 3, 0, [](auto& p) { p.Previous(); }, 2, {}, 1,
       "PlayFile:2.mp3", -1},
      {"remove the current entry while playing: the following plays", 3, 1, [](auto& p) { p.RemoveAt(1); }, 1,
       {"0.mp3", "2.mp3"}, 1, "PlayFile:2.mp3", -1},
      {"remove the last entry while it plays: the first plays", 3, 2, [](auto& p) { p.RemoveAt(2); }, 0,
       {"0.mp3", "1.mp3"}, 1, "PlayFile:0.mp3", -1},
      {"remove the current entry while stopped: nothing plays", 3, -1, [](auto& p) { p.RemoveAt(0); }, 0,
       {"1.mp3", "2.mp3"}, 0, "", -1},
      {"remove the only entry: cleared and stopped", 1, 0, [](auto& p) { p.RemoveAt(0); }, 0, {"-"}, 0,
       "StopOutput", -1},
      {"remove an entry before the current one", 4, 2, [](auto& p) { p.RemoveAt(0); }, 1,
       {"1.mp3", "2.mp3", "3.mp3"}, 1, "", 1},
      {"remove an entry after the current one", 4, 1, [](auto& p) { p.RemoveAt(3); }, 1,
       {"0.mp3", "1.mp3", "2.mp3"}, 1, "", 0},
      {"remove by file", 3, 2, [](auto& p) {
         // A separate item with nothing but the file value is enough, since RemoveItem matches by
         // file and not by identity.
         ComPtr<TDictionary> item = TDictionary::CreateCounted();
         item->SetValue("file", "0.mp3");
         p.RemoveItem(item.get());
       }, 1, {"1.mp3", "2.mp3"}, 1, "", 1},
      {"remove out of range", 2, 0, [](auto& p) { p.RemoveAt(2); p.RemoveAt(-1); }, 0, {}, 1, "", 0},
      {"Exchange with the current entry: the position follows it", 4, 1, [](auto& p) { p.Exchange(1, 3); }, 3,
       {"0.mp3", "3.mp3", "2.mp3", "1.mp3"}, 1, "", 1},
      {"Exchange onto the current entry", 4, 1, [](auto& p) { p.Exchange(0, 1); }, 0,
       {"1.mp3", "0.mp3", "2.mp3", "3.mp3"}, 1, "", 1},
      {"MoveItem past the end does nothing", 3, 0, [](auto& p) { p.MoveItem("2.mp3", 1); }, 0, {}, 1, "", 0},
      {"MoveItem one up", 3, 0, [](auto& p) { p.MoveItem("2.mp3", -1); }, 0, {"0.mp3", "2.mp3", "1.mp3"}, 1, "",
       0},
      {"SetPosition while paused plays the new entry and stays paused", 3, 0,
       [](auto& p) { p.Pause(); p.SetPosition(2); }, 2, {}, 2, "PlayFile:2.mp3", -1},
      {"SetPosition out of range", 3, 0, [](auto& p) { p.SetPosition(3); }, 0, {}, 1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework has already called SetUp once and calls TearDown once more after the body. The
    // extra TearDown only resets a player pointer that is already null.
    SetUp();
    Queue(c.queue, c.playing);
    // Taken before the action, because an empty files column means that this order must still
    // hold.
    const Strings before = player_->Files();
    c.act(*player_);
    EXPECT_EQ(player_->Position(), c.position);
    // The "-" stands for an emptied queue, as an empty list already means unchanged.
    if (c.files == Strings{"-"})
      EXPECT_EQ(player_->Count(), 0);
    else
      EXPECT_EQ(player_->Files(), c.files.empty() ? before : c.files);
    EXPECT_EQ(player_->State(), c.state);
    // A named call must be among those recorded, and others may be there too. Without a name only
    // PlayFile is ruled out.
    if (*c.call) {
      EXPECT_TRUE(Has(player_->calls, c.call));
    } else {
      EXPECT_FALSE(std::any_of(player_->calls.begin(), player_->calls.end(),
                               [](const std::string& s) { return s.rfind("PlayFile:", 0) == 0; }));
    }
    if (c.item_events >= 0) {
      EXPECT_EQ(Events("item"), c.item_events);
    }
    TearDown();
  }
}

// A file that won't play must not count as started: Play leaves the state stopped and sends no
// item event, so both events counted at the end come from SetPosition.
TEST_F(EngineTest, AFailingEntryLeavesTheEngineStopped) {
  Queue(2);
  player_->plays["0.mp3"] = false;
  player_->Play();
  EXPECT_EQ(player_->State(), TMusicPlayer::psStopped);
  player_->SetPosition(1);
  EXPECT_EQ(player_->State(), TMusicPlayer::psPlaying);
  EXPECT_EQ(Events("item"), 2);  // the move, then the start
}

// With two entries the outcome must be the same whatever is drawn, so three different picks are
// tried.
TEST_F(EngineTest, ShuffleTakesOnlyEntriesNotPlayed) {
  for (int32_t pick : {0, 1, 7}) {
    SCOPED_TRACE(pick);
    random_ = {pick};
    SetUp();
    Queue(2);
    // The player is stopped, so switching shuffle on adds nothing to the history; the first Next
    // does that.
    player_->SetShuffle(true);
    player_->Next(true);  // entry 0 goes into History: only entry 1 is left
    EXPECT_EQ(player_->Position(), 1);
    player_->Next(true);  // both in History: no candidate
    // With no candidate left the engine falls back to entry 0. The history was one entry long
    // before this call, below the queue's two, so it was not cut.
    EXPECT_EQ(player_->Position(), 0);
    EXPECT_EQ(player_->History()->Count(), 2);
    TearDown();
  }
}

TEST_F(EngineTest, AHistoryAsLongAsTheQueueIsCutBeforeThePick) {
  Queue(6);
  player_->SetShuffle(true);
  // Filled by hand to reach the queue's length, which is what sets off the cut in the next call.
  for (int i = 0; i < 6; ++i) player_->History()->Add(player_->Queue()->Item(i).get());
  player_->Next(true);
  // Cut from 6 to (6 div 3) x 2 = 4, so 0.mp3 and 1.mp3 go; then the current
  // 0.mp3 is played: 1.mp3 is the only candidate.
  EXPECT_EQ(player_->Position(), 1);
  Strings history;
  for (int i = 0; i < player_->History()->Count(); ++i) history.push_back(Text(player_->History()->Item(i).get(), "file"));
  EXPECT_EQ(history, (Strings{"2.mp3", "3.mp3", "4.mp3", "5.mp3", "0.mp3"}));
}

TEST_F(EngineTest, ShufflePicksFromTheShuffledCandidates) {
  // Candidates 1..4 shuffled with the picks 0, 1, 2, then the entry at 3 of 4.
  random_ = {0, 1, 2, 3};
  // The fixture built its player with the default picks, so it is built again to take the new
  // ones.
  SetUp();
  Queue(5);
  player_->SetShuffle(true);
  // Four candidates use four draws: three for the swaps, with bounds 3, 2 and 1, and one for the
  // final pick, with bound 4.
  player_->Next(true);
  // i=3 swaps with 0: [4,2,3,1]; i=2 with 1: [4,3,2,1]; i=1 with 0 (2 mod 1): [3,4,2,1]; pick 3 -> 1.
  EXPECT_EQ(player_->Position(), 1);
}

TEST_F(EngineTest, VolumeAndMuteChangeOnlyWhenTheyDiffer) {
  Queue(1);
  // 101 and -1 are out of range, and 50 is what the recording player already reports, so none of
  // them reaches the output.
  for (int32_t v : {101, -1, 50}) player_->SetVolume(v);
  player_->SetMute(false);
  EXPECT_TRUE(player_->calls.empty());
  EXPECT_EQ(Events("state"), 0);
  player_->SetVolume(100);
  player_->SetMute(true);
  EXPECT_EQ(player_->calls, (Strings{"SetOutputVolume:100", "SetOutputMute:1"}));
  EXPECT_EQ(Events("state"), 2);
}

// Moving, removing and playing must do nothing while shut down, but adding and clearing still
// work. Start then opens the back end again without playing.
TEST_F(EngineTest, WhileShutDownOnlyTheQueueChanges) {
  Queue(3, 1);
  player_->Shutdown();
  // The output is stopped before the engine is freed; the order matters, because Stop is ignored
  // once the engine is shut down.
  EXPECT_EQ(player_->calls, (Strings{"StopOutput", "FreeEngine"}));
  player_->Forget();
  player_->Play();
  player_->Next(true);
  player_->Previous();
  player_->SetPosition(2);
  player_->TrackEnded();
  player_->RemoveAt(0);
  player_->SetVolume(10);
  player_->Pause();
  EXPECT_TRUE(player_->calls.empty());
  EXPECT_EQ(player_->Position(), 1);
  EXPECT_FALSE(player_->PlayCurrent());
  player_->Fill({"x.mp3"});
  // Three entries are left because RemoveAt was refused, and Fill added the fourth.
  EXPECT_EQ(player_->Count(), 4);
  // Asks for a stop as well, yet no StopOutput follows, as the engine is already shut down.
  player_->ClearQueue(true);
  EXPECT_EQ(player_->Count(), 0);
  EXPECT_TRUE(player_->calls.empty());
  player_->Start();
  EXPECT_EQ(player_->calls, Strings{"InitEngine"});
  EXPECT_EQ(log_->lines, (Strings{"Music player starting", "Music player shutting down", "Music player starting"}));
}

TEST_F(EngineTest, PlayPauseAndStop) {
  Queue(2);
  player_->Play();
  EXPECT_EQ(player_->State(), TMusicPlayer::psPlaying);
  player_->Play();  // playing: nothing
  player_->Pause();
  EXPECT_EQ(player_->State(), TMusicPlayer::psPaused);
  player_->Play();  // paused: resumes
  player_->Stop();
  player_->Stop();
  // The number after PauseOutput is the state at the time of the call: 2 for paused, then 1 for
  // playing again. The state is therefore changed before the output is told.
  EXPECT_EQ(player_->calls, (Strings{"PlayFile:0.mp3", "PauseOutput:2", "PauseOutput:1", "StopOutput"}));
  // Only the first Stop sends a state event; Play and Pause send none, and the second Stop is
  // ignored.
  EXPECT_EQ(Events("state"), 1);
}

TEST_F(EngineTest, QueueUpdatesSendOneItemChangedThenOneQueueChanged) {
  Queue(4, 2);
  player_->BeginQueueUpdate();
  // This takes the position from 2 to 1 and the Exchange after it from 1 to 0. Either would send
  // an item event of its own outside an update.
  player_->RemoveAt(0);
  player_->Exchange(0, 1);
  player_->Fill({"x.mp3"});
  ComPtr<ISolvanItemList> copies;
  OleCheck(player_->Queue()->Clone(copies.put()));
  player_->AddList(copies.get());
  // State events are not held back, so this one is recorded first, ahead of the pair sent at the
  // end.
  player_->StateChanged();
  player_->EndQueueUpdate();
  EXPECT_EQ(player_->events, (Strings{"state", "item", "queue"}));
}

TEST_F(EngineTest, StopCDRemovesTheDrivesTracksInOneUpdate) {
  // The mixed case shows that drive letters match either way; the tracks of F and EE must stay.
  player_->Fill({"track:E:1:", "a.mp3", "track:e:2:", "TRACK:E:3:", "track:F:1:", "track:EE:1:"});
  player_->SetPosition(1);
  player_->Forget();
  player_->StopCD("e");
  EXPECT_EQ(player_->Files(), (Strings{"a.mp3", "track:F:1:", "track:EE:1:"}));
  // Going from the end, entries 3 and 2 lie after the current one and leave the position alone;
  // removing entry 0 takes it from 1 to 0.
  EXPECT_EQ(player_->Position(), 0);
  EXPECT_EQ(player_->FileAt(player_->Position()), "a.mp3");
  EXPECT_EQ(player_->events, (Strings{"item", "queue"}));
  // The drive was given as "e" and is reported in upper case.
  EXPECT_EQ(player_->calls, Strings{"CDStopped:E"});
  player_->Forget();
  player_->StopCD("");
  EXPECT_TRUE(player_->calls.empty() && player_->events.empty());
}

TEST_F(EngineTest, TrackCaptionAndImageBecomeTheEntrysOwnWhenItPlays) {
  ComPtr<TDictionary> entry = TDictionary::CreateCounted();
  entry->SetValue("file", "a.mp3");
  entry->SetValue("caption", "Album");
  entry->SetValue("image", "album.jpg");
  entry->SetValue("track-caption", "Song");
  entry->SetValue("track-image", "  ");
  player_->AddItem(entry.get(), true);
  // Current returns the queue's own entry, so what playing writes to it can be read here
  // afterwards.
  ComPtr<ISolvanItem> queued = player_->Current();
  EXPECT_EQ(Text(queued.get(), "caption"), "Album");  // not before it plays
  player_->Play();
  EXPECT_EQ(Text(queued.get(), "caption"), "Song");
  EXPECT_EQ(Text(queued.get(), "image"), "album.jpg");  // a blank one changes nothing
  EXPECT_EQ(Text(entry.get(), "caption"), "Album");     // the queue holds a copy
}

// Reads a file of one address a line; a missing file gives nothing.
TEST_F(EngineTest, PlayListsAreExpandedWhenQueuedOrWhenTheyComeUp) {
  auto loader = MakeCom<TLineLoader>();
  // Registered here because SetUp clears the loaders, and TearDown clears them again for the next
  // test.
  RegisterPlayListLoader("m3u", loader);
  solvan::testing::TempFolder temp;
  ComPtr<TDictionary> list = TDictionary::CreateCounted();
  list->SetValue("file", temp.Write("now.m3u", "x.mp3\ny.mp3\n"));
  player_->AddItem(list.get(), true);
  EXPECT_EQ(player_->Files(), (Strings{"x.mp3", "y.mp3"}));
  // The loader is given the caller's own item as the source, not a copy.
  EXPECT_EQ(loader->sources, std::vector<ISolvanItem*>{list.get()});
  EXPECT_EQ(player_->events, Strings{"queue"});

  // A list that gave nothing when it was queued stays as an entry; when it
  // comes up it replaces the queue and its first entry plays.
  const std::string later = temp.File("later.m3u");
  // The file does not exist yet, so the loader makes no list and the path itself is queued as an
  // entry.
  player_->Fill({later});
  EXPECT_EQ(player_->Files(), (Strings{"x.mp3", "y.mp3", later}));
  temp.Write("later.m3u", "p.mp3\nq.mp3\n");
  // Entry 2 is now a readable list. PlayCurrent empties the queue, adds p.mp3 and q.mp3 and goes
  // back to position 0, so x.mp3 and y.mp3 are gone too.
  player_->SetPosition(2);
  EXPECT_EQ(player_->Files(), (Strings{"p.mp3", "q.mp3"}));
  EXPECT_EQ(player_->Position(), 0);
  // The path of the list itself must not reach PlayFile.
  EXPECT_EQ(player_->calls, Strings{"PlayFile:p.mp3"});
  EXPECT_EQ(player_->State(), TMusicPlayer::psPlaying);
}

TEST_F(EngineTest, SoundsWaitWhilePlayingWhenDisabled) {
  solvan::testing::TempFolder temp;
  const std::string sound = temp.Write("click.wav", "RIFF");
  Queue(1, 0);
  player_->DisableSounds = true;
  player_->PlaySound(sound);
  player_->DisableSounds = false;
  player_->PlaySound(sound);
  player_->PlaySound(temp.File("missing.wav"));
  // One call from three attempts: the first is held off by DisableSounds during playback, and the
  // last names a file that does not exist.
  EXPECT_EQ(player_->calls, Strings{"PlaySoundFile:" + sound});
}

TEST_F(EngineTest, TheBaseHooksAnswerNothing) {
  EXPECT_EQ(player_->VisCount(), 0);
  // Starts as a real list, so that the nil found afterwards must have come from GetCDTracks.
  ComPtr<ISolvanItemList> tracks = TSolvanItemList::Create();
  player_->GetCDTracks("E", tracks);
  EXPECT_EQ(tracks, nullptr);
  int32_t elapsed = -1, total = -1;
  std::string caption, drive;
  // Elapsed and total get different values, so a mix-up in the order in which ReportTime passes
  // them on would show.
  player_->OnTime = [&](TMusicPlayer*, int32_t e, const std::string& c, int32_t t) {
    elapsed = e;
    caption = c;
    total = t;
  };
  player_->OnDiskChanged = [&](TMusicPlayer*, const std::string& d) { drive = d; };
  player_->ReportTime(1000, 5000, "0:01");
  player_->DiskChanged("E");
  EXPECT_EQ(std::tie(elapsed, total, caption, drive), std::make_tuple(1000, 5000, std::string("0:01"), std::string("E")));
  player_->SendTime();  // stopped: no report asked
  EXPECT_TRUE(player_->calls.empty());
}

}  // namespace
