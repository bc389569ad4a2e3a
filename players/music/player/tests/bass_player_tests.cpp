// The playback back end on the facade's null output with generated media, a
// loopback radio station and CUE/BIN images stood in as drives E, F and G.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/drive_map.h"
#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "platform/cdrom/testing.h"
#include "platform/com/ref_counted.h"
#include "platform/loop/message_loop.h"
#include "platform/media/testing.h"
#include "players/music/bass/testing/bass_testing.h"
#include "players/music/player/bass_error_codes.h"
#include "players/music/player/bass_player.h"
#include "players/music/player/stream_title.h"
#include "players/music/playlists/playlist_loader.h"
#include "testing/log_lines.h"
#include "testing/temp_folder.h"

using solvan::bass::testing::CapturedLevel;
using solvan::bass::testing::NullDevice;
using solvan::bass::testing::TLoopbackRadio;
using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::TLogLines;
using Strings = std::vector<std::string>;

namespace {

// Records what was opened, the ticks and where seeks went, then does the real work.
class TObservedPlayer : public TBASSPlayer {
 public:
  using TBASSPlayer::TBASSPlayer;
  void RefreshTime() override {
    events.push_back("tick");
    TBASSPlayer::RefreshTime();
  }
  bool PlayFile(const std::string& file) override {
    // Recorded before the real open, so that a failing entry is listed too and the captions
    // reported while opening follow their "open" event.
    events.push_back("open " + file);
    opened.push_back(file);
    const bool plays = TBASSPlayer::PlayFile(file);
    answers.push_back(plays);
    return plays;
  }
  void SeekTo(int32_t ms) override {
    // Keeps the position asked for, even when the back end then rounds it or does nothing with it.
    seeks.push_back(ms);
    TBASSPlayer::SeekTo(ms);
  }
  Strings events;  // ticks, opens and time captions in their order
  Strings opened;
  std::vector<bool> answers;
  std::vector<int32_t> seeks;
};

// One OnTime call. The callback passes the caption between the two times, so the fields are in a
// different order from its parameters.
struct TimeReport {
  int32_t elapsed, total;
  std::string caption;
};

std::string Text(ISolvanItem* item, const char* name) {
  Variant value;
  OleCheck(item->get_Values(Variant(name), &value));
  // A value that is not set and an empty text both come back as "", so a test cannot tell them
  // apart with this.
  return value.IsEmpty() ? std::string() : VariantToString(value);
}

// The texts as a series: each ends with a NUL, the series with an empty text.
std::string Series(const Strings& texts) {
  std::string series;
  // An empty text among the given ones would end the series early, since readers stop at the first
  // empty text. {"A", "B"} becomes A, NUL, B, NUL, NUL.
  for (const std::string& text : texts) series += text + '\0';
  return series + '\0';
}

bool Has(const Strings& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gives each test a fresh player on the null output that is not started yet: a test first sets up
// drives or the device and then calls Start itself. The player's callbacks fill the fixture's
// lists, which the tests compare afterwards.
class BassPlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    solvan::objects::UseSuiteTypeLibraryFile(std::string(SOLVAN_STAGE_DIR) + "/SolvanSuite.tlb");
    // One folder serves the whole suite, so media generated by one test is reused by the next.
    folder_ = std::make_unique<solvan::testing::TempFolder>("solvan-bass-player");
  }
  static void TearDownTestSuite() { folder_.reset(); }

  void SetUp() override {
    // The loaders are shared by the process, so they are cleared here and again in TearDown to
    // keep tests independent of their order.
    solvan::playlists::ClearPlayListLoaders();
    solvan::files::SetDebugTraceOnForTesting(true);
    log_ = MakeCom<TLogLines>();
    player_ = std::make_unique<TObservedPlayer>(log_, 60, 500);
    // Has to be set before Start, which opens the device.
    player_->Device = NullDevice();
    // Every report goes to times_, but only those with a caption go to events as well. That puts
    // captions in one sequence with ticks and opens, which the test of failed entries relies on.
    player_->OnTime = [this](TMusicPlayer*, int32_t elapsed, const std::string& caption, int32_t total) {
      times_.push_back({elapsed, total, caption});
      if (!caption.empty()) player_->events.push_back(caption);
    };
    player_->OnItemChanged = [this](TMusicPlayer*) { ++item_changes_; };
    player_->OnQueueChanged = [this](TMusicPlayer*) { ++queue_changes_; };
    player_->OnDiskChanged = [this](TMusicPlayer*, const std::string& drive) { disks_.push_back(drive); };
  }
  void TearDown() override {
    // Shuts the player down while the fixture's lists still exist, because the callbacks write to
    // them through this. The capture folder, the drive variable and the trace switch outlive the
    // player and are put back one by one.
    player_->Shutdown();
    player_.reset();
    solvan::bass::SetCaptureFolder("");
    unsetenv(solvan::files::kDriveImagesVariable);
    solvan::files::SetDebugTraceOnForTesting(false);
    solvan::playlists::ClearPlayListLoaders();
  }

  static std::string Dir() { return folder_->Dir(); }

  // A 1 kHz sine of seconds, made once.
  static std::string Sine(const std::string& extension, double seconds) {
    // Maps a file extension to its encoder chain. Asking for a file that does not exist yet with
    // another extension makes at() throw.
    static const std::map<std::string, std::string> encoders = {
        {"wav", "wavenc"}, {"ogg", "vorbisenc ! oggmux"}, {"mp3", "lamemp3enc ! xingmux"}};
    // The name holds whole seconds only: 1 and 1.5 would both be "sine-1" and share whichever file
    // was made first, so callers should pass whole numbers.
    const std::string path = Dir() + "/sine-" + std::to_string(static_cast<int>(seconds)) + "." + extension;
    if (!std::filesystem::exists(path)) {
      std::string error;
      EXPECT_TRUE(solvan::media::MakeTestSine(path, seconds, encoders.at(extension), &error)) << error;
    }
    return path;
  }
  // A file that cannot be opened gives an empty string, not a failure.
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  void Queue(const Strings& files) {
    for (const std::string& file : files) {
      ComPtr<TDictionary> entry = TDictionary::CreateCounted();
      entry->SetValue("file", file);
      // Every entry starts with a known artist, so a test can see whether a radio title replaced
      // it or left it alone.
      entry->SetValue("artist", std::string("Station"));
      player_->AddItem(entry.get(), false);
    }
  }
  // Runs the message loop on the test's own thread until done holds or the time is up, and answers
  // whether it held. Ticks and the stream's window messages are delivered only while a loop runs,
  // so playback makes no progress between these calls.
  bool RunUntil(const std::function<bool()>& done, int timeout_ms = 30000) {
    return MessageLoop::Instance().RunUntil(done, timeout_ms);
  }
  // Plays file through PlayFile alone and waits for its end; answers its capture.
  std::string PlayToTheEnd(const std::string& file, const std::function<void()>& meanwhile = nullptr) {
    EXPECT_TRUE(player_->PlayFile(file)) << file;
    // The capture's name is asked for while the stream is open, because Stream() is 0 once the end
    // has been handled. The capture folder must have been set before the call.
    const std::string capture = solvan::bass::CaptureFile(player_->Stream());
    // Runs after the open but before the loop, so a change made here comes ahead of any message
    // about the stream.
    if (meanwhile) meanwhile();
    EXPECT_TRUE(RunUntil([&] { return player_->Stream() == 0; })) << file;
    return capture;
  }
  // The images: E audio (3 s + 1 sector, 200 s + 1 sector, 2 s), F a data
  // disc, G another audio disc.
  void StandInDrives() {
    // Track starts are in sectors, 75 to the second. Track 1 has 226 sectors (3 s and 1 sector),
    // track 2 has 15227 - 226 = 15001 (200 s and 1 sector), and track 3 has 15377 - 15227 = 150 (2
    // s).
    const std::string audio = solvan::cdrom::WriteTestImage(Dir(), "audio", {{0}, {226}, {15227}}, 15377);
    const std::string data = solvan::cdrom::WriteTestImage(Dir(), "data", {{0, false}, {300}}, 600);
    // A failing ASSERT leaves only this helper; the calling test goes on without the drives.
    ASSERT_FALSE(audio.empty());
    ASSERT_FALSE(data.empty());
    // Call this before Start, since starting is what scans the drives.
    setenv(solvan::files::kDriveImagesVariable, ("E=" + audio + ";F=" + data + ";G=" + audio).c_str(), 1);
  }
  // Answers the first entry listed for the drive, or a null pointer when the drive has none. Items
  // are asked for only when the count is above 0.
  ComPtr<ISolvanItem> DriveEntry(const std::string& drive) {
    ComPtr<ISolvanItemList> list;
    player_->GetCDTracks(drive, list);
    ComPtr<ISolvanItem> entry;
    int32_t count = 0;
    OleCheck(list->get_Count(&count));
    if (count > 0) OleCheck(list->get_Items(0, entry.put()));
    return entry;
  }

  static inline std::unique_ptr<solvan::testing::TempFolder> folder_;
  ComPtr<TLogLines> log_;
  std::unique_ptr<TObservedPlayer> player_;
  std::vector<TimeReport> times_;
  int item_changes_ = 0;
  int queue_changes_ = 0;
  Strings disks_;
};

TEST_F(BassPlayerTest, AFileReportsItsWholeSecondsEveryHalfSecondThenEnds) {
  player_->Start();
  Queue({Sine("mp3", 3)});
  // With repeat off the queue stops after its only entry, which is what the wait below looks for.
  player_->SetRepeat(false);
  player_->Play();
  ASSERT_EQ(player_->State(), TMusicPlayer::psPlaying);
  EXPECT_TRUE(player_->TimerRunning());
  ASSERT_TRUE(RunUntil([&] { return player_->State() == TMusicPlayer::psStopped; }, 20000));
  EXPECT_FALSE(player_->TimerRunning());
  EXPECT_EQ(player_->Stream(), 0u);
  std::vector<int32_t> seen;
  for (const TimeReport& t : times_) {
    EXPECT_EQ(t.total, 3000);
    EXPECT_EQ(t.elapsed % 1000, 0);
    EXPECT_EQ(t.caption, "");
    // Two ticks fall into each second, so the same elapsed value usually comes twice; seen keeps
    // one of each run.
    if (seen.empty() || seen.back() != t.elapsed) seen.push_back(t.elapsed);
  }
  // Twice a second, from the start on and never backwards; a busy machine
  // may skip a second, so only the order and the bounds are certain.
  EXPECT_GE(times_.size(), 4u);
  // An ASSERT, because front() and back() below need a list that is not empty.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_LE(seen.back(), 3000);
  EXPECT_TRUE(Has(log_->lines, "BASS: Floating point channels supported"));
  EXPECT_EQ(player_->StreamFlags(), BASS_SAMPLE_FLOAT);
}

TEST_F(BassPlayerTest, EntriesThatDoNotOpenArePassedOver) {
  StandInDrives();
  player_->Start();
  const std::string damaged = Dir() + "/damaged.wma";
  std::ofstream(damaged) << "Not a Windows Media file at all.\n";
  // One entry for each way of failing, between two that play. The http address is the odd one: its
  // open succeeds, and the refused connection shows only later as the stream's end.
  const Strings files = {Sine("wav", 1),    Dir() + "/missing.mp3", damaged, "track:E:x:", "mms://host/x",
                         "http://127.0.0.1:1/x", Sine("wav", 1)};
  Queue(files);
  player_->SetRepeat(false);
  ::testing::internal::CaptureStderr();
  player_->Play();
  const bool stopped = RunUntil([&] { return player_->State() == TMusicPlayer::psStopped; });
  // Fetched before the ASSERT on stopped, so that stderr is released even when the wait timed out.
  const std::string traces = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(player_->opened, files) << "each entry opened once, in order";
  EXPECT_NE(traces.find("Error BASS_ERROR_FILEFORM playing WMA"), std::string::npos) << traces;
  EXPECT_NE(traces.find("Error BASS_ERROR_NOTAVAIL connecting to URL mms://host/x"), std::string::npos) << traces;
  EXPECT_NE(traces.find("Error BASS_ERROR_NONET connecting to URL http://127.0.0.1:1/x"), std::string::npos) << traces;
  // Both addresses said "Connecting" first, then "Error connecting"; the
  // last entry played after the failed connection.
  Strings captions;
  for (const TimeReport& t : times_)
    if (!t.caption.empty()) captions.push_back(t.caption);
  EXPECT_EQ(captions, (Strings{"Connecting", "Error connecting", "Connecting", "Error connecting"}));
  // The failed connection is passed over at the next tick.
  const auto failed = std::find(player_->events.rbegin(), player_->events.rend(), "Error connecting").base();
  // The base() of a reverse match points one past it, so failed starts at whatever followed the
  // last "Error connecting". Exactly one tick must lie between that and the next open.
  EXPECT_EQ(Strings(failed, std::min(failed + 2, player_->events.end())), (Strings{"tick", "open " + files.back()}));
  // The address stream opened and failed later; the last entry played to its end.
  EXPECT_EQ(player_->answers, (std::vector<bool>{true, false, false, false, false, true, true}));
  // Positions count from 0, so 6 is the last of the seven entries.
  EXPECT_EQ(player_->Position(), 6);
}

TEST_F(BassPlayerTest, AQueueInWhichNothingOpensStopsAfterOneRound) {
  player_->Start();
  Queue({Dir() + "/a.mp3", Dir() + "/b.mp3", Dir() + "/c.mp3"});
  ASSERT_TRUE(player_->Repeat());
  // Playing, as when a queue's good entries have been replaced by these.
  player_->SetState(TMusicPlayer::psPlaying);
  ASSERT_TRUE(RunUntil([&] { return player_->State() == TMusicPlayer::psStopped; }, 10000));
  // SetState opens nothing itself, so the first tick moves on from entry 0 and opens b, then c,
  // then wraps round to a. That makes three failures for three entries, and the engine stops.
  EXPECT_EQ(player_->opened, (Strings{Dir() + "/b.mp3", Dir() + "/c.mp3", Dir() + "/a.mp3"}));
  EXPECT_FALSE(player_->TimerRunning());
}

// Entries that do not open around one that plays: each time it plays, the
// count of failed opens starts again, so a repeating queue goes round and
// round. Counted on, the third failure after the second round's play would
// stop it.
TEST_F(BassPlayerTest, AStreamThatPlaysStartsTheCountOfFailedOpensAgain) {
  struct Case {
    const char* name;
    bool radio;
  };
  player_->Start();
  for (const Case& c : {Case{"a file", false}, Case{"a station", true}}) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop; Stop at the end of the pass ends playback before the station
    // goes away.
    TLoopbackRadio radio(Bytes(Sine("mp3", 3)), "");
    const std::string good = c.radio ? radio.Url() : Sine("wav", 1);
    player_->ClearQueue(true);
    // Cleared for each case, since plays() counts openings over the whole list.
    player_->opened.clear();
    Queue({good, Dir() + "/a.mp3", Dir() + "/b.mp3", Dir() + "/c.mp3"});
    ASSERT_TRUE(player_->Repeat());
    player_->Play();
    ASSERT_EQ(player_->State(), TMusicPlayer::psPlaying);
    auto plays = [&] { return std::count(player_->opened.begin(), player_->opened.end(), good); };
    // Also ends when the player stops, so a broken count fails at once instead of after 60 s.
    // Reaching the third opening takes two full rounds with six failed opens, more than the
    // queue's four entries.
    ASSERT_TRUE(RunUntil([&] { return plays() >= 3 || player_->State() == TMusicPlayer::psStopped; }, 60000));
    EXPECT_EQ(player_->State(), TMusicPlayer::psPlaying) << ::testing::PrintToString(player_->opened);
    EXPECT_EQ(plays(), 3);
    player_->Stop();
  }
}

TEST_F(BassPlayerTest, RadioConnectsPlaysAndItsTitleBecomesTheArtist) {
  player_->Start();
  TLoopbackRadio radio(Bytes(Sine("mp3", 3)), "StreamTitle='Night Train';StreamUrl='';");
  Queue({radio.Url()});
  player_->Play();
  ASSERT_TRUE(player_->IsURLStream());
  // Nothing has run the loop yet, so this report was made during Play itself.
  ASSERT_FALSE(times_.empty());
  EXPECT_EQ(times_.front().caption, "Connecting");
  // Reset so that only the change caused by the title is counted, not those from starting to play.
  item_changes_ = 0;
  ASSERT_TRUE(RunUntil([&] { return Text(player_->Current().get(), "artist") == "Night Train"; }));
  EXPECT_EQ(item_changes_, 1);
  EXPECT_EQ(player_->StreamTitle(), "Night Train");
  // The same title again changes nothing.
  player_->ReadStreamTitle(nullptr);
  EXPECT_EQ(item_changes_, 1);
  // The caption turns empty once the stream plays, and from then on the reports carry times.
  ASSERT_TRUE(RunUntil([&] { return times_.back().caption.empty(); }));
  for (const TimeReport& t : times_) {
    if (t.caption.empty()) {
      EXPECT_EQ(t.total, 0) << "a live stream has no length";
    }
  }
  // No whole second to seek to: nothing happens, not even a time report.
  const size_t reports = times_.size();
  player_->SetTime(2000);
  player_->Seek(10);
  EXPECT_EQ(times_.size(), reports);
  // Both requests reach SeekTo, which ignores them. Seek limits its target to one millisecond
  // before the end, as the 11999 of a 12 s file shows; with a length of 0 that gives -1.
  EXPECT_EQ(player_->seeks, (std::vector<int32_t>{2000, -1}));
}

TEST_F(BassPlayerTest, TitlesOfMetadataTexts) {
  using solvan::music::CaptionTitle;
  using solvan::music::TagsTitle;
  struct Case {
    std::string tags, title;
  };
  // The first and last characters of the value are dropped whatever they are, so the unquoted
  // "Night Train" loses its N and n. Quotes inside a title stay, a lone X is too short to strip,
  // and unlike a caption the title has no length limit.
  const Case cases[] = {
      {"StreamTitle='X';StreamUrl='';", "X"},
      {"StreamTitle='Rock 'n' Roll';StreamUrl='';", "Rock 'n' Roll"},
      {"StreamTitle=Night Train;", "ight Trai"},
      {"StreamTitle='Night Train'", "Night Train"},
      {"StreamTitle='';", ""},
      {"StreamTitle=X;", ""},
      {"StreamTitle=;", ""},
      {"StreamTitle;StreamUrl='X';", ""},
      {"StreamUrl='X';", ""},
      {"StreamTitle='" + std::string(2000, 'A') + "';", std::string(2000, 'A')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TagsTitle(Series({c.tags}).c_str()), c.title) << c.tags;
  }
  // In a series the last text that holds a title counts.
  EXPECT_EQ(TagsTitle(Series({"StreamTitle='A';", "Other", "StreamTitle='B';"}).c_str()), "B");
  // Only the first separator ends the marker; later ones belong to the title.
  EXPECT_EQ(CaptionTitle(Series({"Caption : Morning : Show"}).c_str()), "Morning : Show");
  EXPECT_EQ(CaptionTitle(Series({"Caption : " + std::string(1200, 'c')}).c_str()), std::string(999, 'c'));
  EXPECT_EQ(CaptionTitle(nullptr), "");
  EXPECT_EQ(TagsTitle(nullptr), "");

  // Without a stream only the caption series counts; an empty one keeps the artist.
  player_->Start();
  Queue({"a.mp3"});
  player_->ReadStreamTitle(Series({"Caption : "}).c_str());
  EXPECT_EQ(Text(player_->Current().get(), "artist"), "Station");
  EXPECT_EQ(item_changes_, 0);
  player_->ReadStreamTitle(Series({"Caption : Morning Show"}).c_str());
  EXPECT_EQ(Text(player_->Current().get(), "artist"), "Morning Show");
  EXPECT_EQ(item_changes_, 1);
}

TEST_F(BassPlayerTest, EqualiserBandsAndGains) {
  player_->Start();
  solvan::bass::SetCaptureFolder(Dir());
  // Nothing plays: nothing changes, the stored gain included.
  player_->SetEqualizerBand(5, 9, false);
  EXPECT_EQ(player_->Gains()[4], 0);
  // Stored while no stream exists; the PlayFile below must build its bands from these gains.
  player_->SetEqualizer({0, 0, 0, 0, 12, 0, 0, 0, 0, 0});
  ASSERT_TRUE(player_->PlayFile(Sine("wav", 1)));
  const float centres[] = {80, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};
  BASS_FXPARAMEQ p{};
  for (int k = 0; k < 10; ++k) {
    ASSERT_TRUE(BASS_FXGetParameters(player_->Bands()[k], &p)) << k;
    EXPECT_EQ(p.fCenter, centres[k]);
    EXPECT_EQ(p.fBandwidth, 18);
    EXPECT_EQ(p.fGain, k == 4 ? 12 : 0);
  }
  // Off: every band at 0, the stored gains kept; on: back.
  player_->EnableEqualizer(false);
  for (HFX band : player_->Bands()) {
    ASSERT_TRUE(BASS_FXGetParameters(band, &p));
    EXPECT_EQ(p.fGain, 0);
  }
  EXPECT_EQ(player_->Gains()[4], 12);
  player_->EnableEqualizer(true);
  ASSERT_TRUE(BASS_FXGetParameters(player_->Bands()[4], &p));
  EXPECT_EQ(p.fGain, 12);
  player_->SetEqualizerBand(5, 6, false);
  EXPECT_EQ(player_->Gains()[4], 6);
  player_->SetEqualizerBand(5, 0, true);
  EXPECT_EQ(player_->Gains()[4], 6) << "zeroing a band keeps its gain";
  player_->SetEqualizerBand(11, 3, false);  // no such band
  // Ends this stream so that the captures below start from new ones.
  player_->StopOutput();

  // The capture: switched off and on while the sound is held back by the
  // station, so that the change holds for the sound measured.
  player_->SetEqualizer({0, 0, 0, 0, 12, 0, 0, 0, 0, 0});
  const std::string mp3 = Bytes(Sine("mp3", 3));
  // Each call has its own station, which outlives the playback because PlayToTheEnd returns only
  // after the stream's end. Without Release the sound would stay held back and the wait would time
  // out.
  auto held = [&](const std::function<void()>& meanwhile) {
    TLoopbackRadio radio(mp3, "", 4096);
    return PlayToTheEnd(radio.Url(), [&] {
      meanwhile();
      radio.Release();
    });
  };
  const double off = CapturedLevel(held([&] { player_->EnableEqualizer(false); }));
  // Comes second on purpose: it leaves the equaliser on, which the final capture needs.
  const double on = CapturedLevel(held([&] { player_->EnableEqualizer(true); }));
  // Rules out a silent capture, against which the difference below would mean nothing.
  EXPECT_GT(off, -20);
  // The 1 kHz sine sits at the centre of band 5, so that band's gain of 12 should show up almost
  // fully in the measured level.
  EXPECT_NEAR(on - off, 12, 1.5);
  // The next stream starts with the stored gains.
  EXPECT_NEAR(CapturedLevel(PlayToTheEnd(Sine("wav", 1))) - off, 12, 1.5);
}

TEST_F(BassPlayerTest, MuteSilencesAndAStreamStartedMutedPlaysAtTheVolume) {
  player_->Start();
  solvan::bass::SetCaptureFolder(Dir());
  TLoopbackRadio radio(Bytes(Sine("mp3", 3)), "", 4096);
  // Muted while the station still holds the sound back, so that no audible start gets into the
  // capture.
  const std::string muted = PlayToTheEnd(radio.Url(), [&] {
    player_->SetMute(true);
    radio.Release();
  });
  EXPECT_LT(CapturedLevel(muted), -60);
  EXPECT_TRUE(player_->GetOutputMute());
  // The player still reports itself muted here, yet the next stream is heard: muting acts on the
  // running stream, and a new one starts at the set volume.
  EXPECT_GT(CapturedLevel(PlayToTheEnd(Sine("wav", 1))), -20);
}

TEST_F(BassPlayerTest, SeeksGoToWholeSeconds) {
  player_->Start();
  Queue({Sine("wav", 12)});
  player_->Play();
  player_->SetTime(10500);
  ASSERT_FALSE(times_.empty());
  EXPECT_EQ(times_.back().elapsed, 10000);
  player_->Seek(-15);
  // 10 s back by 15 s would be -5 s, which is limited to 0.
  EXPECT_EQ(player_->seeks.back(), 0);
  EXPECT_EQ(times_.back().elapsed, 0);
  player_->Seek(100);
  // 0 + 100 s is limited to 12000 - 1 = 11999, and the whole second of that is the 11000 reported
  // next.
  EXPECT_EQ(player_->seeks.back(), 11999);
  EXPECT_EQ(times_.back().elapsed, 11000);
  EXPECT_EQ(times_.back().total, 12000);
  player_->SetTime(20000);  // past the end: nowhere to go
  EXPECT_EQ(times_.back().elapsed, 11000);
  // Paused, the timer rests; playing again, it runs.
  player_->Pause();
  EXPECT_EQ(player_->State(), TMusicPlayer::psPaused);
  EXPECT_FALSE(player_->TimerRunning());
  // Pause works as a toggle, so the second call resumes playback.
  player_->Pause();
  EXPECT_TRUE(player_->TimerRunning());
  player_->SetVolume(40);
  EXPECT_EQ(player_->GetOutputVolume(), 40);
  player_->Stop();
  EXPECT_EQ(player_->Stream(), 0u);
  EXPECT_FALSE(player_->TimerRunning());
}

TEST_F(BassPlayerTest, SoundsAreLoadedOnceAndNotPlayedOverMusicWhenDisabled) {
  player_->Start();
  solvan::bass::SetCaptureFolder(Dir());
  const std::string sound = Sine("wav", 1);
  Queue({Sine("ogg", 1)});
  // Takes effect only while music plays: the first PlaySound must not even load the sample, while
  // the same call after Stop does.
  player_->DisableSounds = true;
  player_->Play();
  player_->PlaySound(sound);
  EXPECT_TRUE(player_->SampleCache().empty());
  player_->Stop();
  player_->PlaySound(sound);
  ASSERT_EQ(player_->SampleCache().size(), 1u);
  const HSAMPLE sample = player_->SampleCache().begin()->second;
  EXPECT_NE(sample, 0u);
  player_->PlaySound(sound);
  ASSERT_EQ(player_->SampleCache().size(), 1u);
  // The same handle as before shows that the second call used the cached sample instead of loading
  // the file again.
  EXPECT_EQ(player_->SampleCache().begin()->second, sample);
  // A missing sound is not cached.
  player_->PlaySoundFile(Dir() + "/missing.wav");
  EXPECT_EQ(player_->SampleCache().size(), 1u);
  EXPECT_EQ(player_->SoundsVolume(), 60);
}

TEST_F(BassPlayerTest, AudioCdsAreListedPlayedAndLetGo) {
  StandInDrives();
  player_->Start();
  EXPECT_TRUE(Has(log_->lines, "Loading CD tracks for F"));
  EXPECT_TRUE(Has(log_->lines, "CD Drive does not have an Audio CD loaded."));
  EXPECT_TRUE(Has(log_->lines, "# of CD tracks: 3"));
  ComPtr<ISolvanItemList> all;
  player_->GetCDTracks("", all);
  int32_t count = 0;
  OleCheck(all->get_Count(&count));
  EXPECT_EQ(count, 2) << "E and G; F has no audio";
  // Lower case on purpose: drive letters match in either case.
  ComPtr<ISolvanItem> e = DriveEntry("e");
  ASSERT_TRUE(e);
  EXPECT_EQ(Text(e.get(), "drive"), "E");
  EXPECT_EQ(Text(e.get(), "count"), "3");
  EXPECT_EQ(Text(e.get(), "1"), "3000");
  EXPECT_EQ(Text(e.get(), "2"), "200000");
  EXPECT_EQ(Text(e.get(), "3"), "2000");
  // Offsets carry the 150-sector lead-in (0, 226 and 15227 become 150, 376 and 15377), and 207 is
  // (15377 + 150) / 75. In the id, 03 is the track count and 00cd is 205, the seconds from the
  // first track's start to the end. 0e is the digit sum of the start seconds 2, 5 and 205: 2 + 5 +
  // 7 = 14.
  EXPECT_EQ(Text(e.get(), "cddb-query"), "0e00cd03 3 150 376 15377 207");
  EXPECT_FALSE(DriveEntry("F"));
  EXPECT_EQ(player_->DriveIndex("E"), 0u);
  // F keeps its place in the numbering although it has no audio entry, so G is 2 and not 1.
  EXPECT_EQ(player_->DriveIndex("G"), 2u);
  EXPECT_EQ(player_->DriveIndex("Q"), 32u);
  EXPECT_EQ(player_->DriveIndex(""), 32u);

  // "track:E:3:" is the drive's third track (2 s); "track:E:x:" none.
  ASSERT_TRUE(player_->PlayFile("track:E:3:"));
  EXPECT_EQ(player_->CDDrive(), "E");
  EXPECT_NEAR(BASS_ChannelBytes2Seconds(player_->Stream(), BASS_ChannelGetLength(player_->Stream())), 2.0, 0.001);
  EXPECT_FALSE(player_->PlayFile("track:E:x:"));

  // Empty drives do nothing.
  disks_.clear();
  queue_changes_ = 0;
  player_->PlayCD("");
  player_->DiskInserted("");
  player_->DiskRemoved("");
  EXPECT_TRUE(disks_.empty());
  EXPECT_EQ(queue_changes_, 0);

  player_->PlayCD("E");
  // The three tracks are added as one batch, so listeners hear of the queue once and not once per
  // track.
  EXPECT_EQ(queue_changes_, 1) << "one queue update";
  ASSERT_EQ(player_->Count(), 3);
  for (int i = 0; i < 3; ++i) {
    ComPtr<ISolvanItem> entry = player_->Queue()->Item(i);
    EXPECT_EQ(Text(entry.get(), "file"), "track:E:" + std::to_string(i + 1) + ":");
    EXPECT_EQ(Text(entry.get(), "caption"), "Track " + std::to_string(i + 1));
    EXPECT_EQ(Text(entry.get(), "track"), std::to_string(i + 1));
  }
  EXPECT_EQ(player_->State(), TMusicPlayer::psPlaying);
  EXPECT_NE(player_->Stream(), 0u);
  EXPECT_EQ(player_->opened.back(), "track:E:1:");

  // Another drive's disc goes: only its entry empties.
  disks_.clear();
  player_->DiskRemoved("G");
  EXPECT_EQ(player_->State(), TMusicPlayer::psPlaying);
  EXPECT_EQ(disks_, Strings{"G"});
  // Removal empties the entry but keeps it in the list: the count reads "0" and the track lengths
  // are gone.
  EXPECT_EQ(Text(DriveEntry("G").get(), "count"), "0");
  EXPECT_EQ(Text(DriveEntry("G").get(), "1"), "");
  // The playing disc goes: playback stops.
  player_->DiskRemoved("e");
  // Removing "e" must match the playing drive "E"; the removal of G above left playback alone.
  EXPECT_EQ(player_->State(), TMusicPlayer::psStopped);
  EXPECT_EQ(player_->Stream(), 0u);
  EXPECT_EQ(Text(DriveEntry("E").get(), "count"), "0");
  // It comes back.
  player_->DiskInserted("E");
  EXPECT_EQ(Text(DriveEntry("E").get(), "count"), "3");
}

TEST_F(BassPlayerTest, ARefusedDeviceAndTheErrorNames) {
  // Set after SetUp has chosen the null device, so Start has to fail on it.
  player_->Device = 99;
  try {
    player_->Start();
    ADD_FAILURE() << "started on device 99";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Error BASS_ERROR_DEVICE initializing BASS");
  }
  // A failed start leaves the player shut down but reusable, which the second Start below depends
  // on.
  EXPECT_TRUE(player_->IsShutDown());
  // Device 0 is the first device.
  player_->Device = 0;
  player_->Start();
  // The replacement for 0 is written back to Device itself, so it reads 1 after starting.
  EXPECT_EQ(player_->Device, 1);
  EXPECT_FALSE(player_->IsShutDown());
  // Codes without a name, such as 17 and 99, give an empty text; only -1 is named as unknown.
  const std::pair<int, const char*> names[] = {{0, "BASS_OK"},    {2, "BASS_ERROR_FILEOPEN"}, {17, ""},
                                               {42, "BASS_ERROR_SPEAKER"}, {-1, "BASS_ERROR_UNKNOWN"}, {99, ""}};
  for (const auto& [code, name] : names) EXPECT_EQ(BASSErrorName(code), name) << code;
  // Construction wrote its three lines before anything else.
  ASSERT_GE(log_->lines.size(), 3u);
  // The log is handed to the constructor, so these lines come before anything Start writes. The
  // size check above keeps begin() + 3 within the list.
  EXPECT_EQ(Strings(log_->lines.begin(), log_->lines.begin() + 3),
            (Strings{"Creating audio plugins", "Loading BASS DLL", "BASS loaded and version is OK"}));
}

}  // namespace
