// The music player plug-in in the plug-in test host: the real plug-in on the
// null output, generated media and real state files.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/player_utils.h"
#include "foundation/plugins/plugin_props.h"
#include "interfaces/library.h"
#include "players/music/plugin/music_workers.h"
#include "platform/com/com_runtime.h"
#include "platform/process/child_process.h"
#include "platform/loop/message_loop.h"
#include "platform/cdrom/testing.h"
#include "foundation/drive_map.h"
#include "platform/media/testing.h"
#include "players/music/bass/bass.h"
#include "players/music/bass/testing/bass_testing.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

using solvan::bass::testing::NullDevice;
using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::com::GuidFromString;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::process::TChildInput;
using solvan::process::TChildOptions;
using solvan::process::TChildOutput;
using solvan::process::TChildProcess;
using solvan::testing::PluginTestHost;
using solvan::testing::TempFolder;
using Message = PluginTestHost::Message;
using Strings = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

namespace {

// The braces are part of the text: it is parsed by GuidFromString, handed to the host's Load, and
// is also the name of the state file.
const char* const kPlayerId = "{E93C69B0-DFF4-4629-A41D-FF0A8BE5D53E}";

// MUSIC_PLAYER_FOLDER has no trailing slash, so the "/../" leads to the folder that holds the
// player's own folder. The host gets that parent, ending in "/".
std::string Plugins() { return std::string(MUSIC_PLAYER_FOLDER) + "/../"; }

// Null and empty variants become an empty string before VariantToString is reached, so a table row
// can expect "" for a value that was not set.
std::string TextOf(const Variant& v) { return v.IsNull() || v.IsEmpty() ? std::string() : VariantToString(v); }

// The state file as name=value pairs.
std::map<std::string, std::string> ReadState(const std::string& path) {
  // A file that cannot be opened gives an empty map, as the first getline fails at once. Of two
  // lines with the same name the later one wins.
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // getline removes the "\n" alone; without this a file with CRLF line ends would give values
    // ending in "\r" that match no expectation.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first "=" splits, so "a=b=c" gives "a" the value "b=c", and "a=" gives it an empty
    // value. A line without "=" is skipped.
    if (const size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// Fixture for the tests of the player in a host. Test code sends messages through host_ and then
// reads what the host has recorded; the record grows until ClearSent, so a test clears it before
// the step it wants to count. Answers are read right after Send, whereas what timers, stream ends
// or workers cause needs RunUntil. A test that needs screens, a theme or drive images sets them up
// before Load.
class MusicPlayerPluginTest : public ::testing::Test {
 protected:
  // The folder lives as long as the suite, so media made by one test is reused by later ones.
  // Files put there need names that do not clash between tests.
  static void SetUpTestSuite() { media_ = std::make_unique<TempFolder>("solvan-music-plugin-media"); }
  static void TearDownTestSuite() { media_.reset(); }

  // A 1 kHz sine of seconds, made once (WAV: quicker to make than to encode).
  static std::string Sine(double seconds) {
    // The cast drops fractions: 1 and 1.5 would both be "sine-1.wav" and the first one made would
    // serve for both. Lengths must therefore be whole seconds.
    const std::string path = media_->Path() + "sine-" + std::to_string(static_cast<int>(seconds)) + ".wav";
    if (!std::filesystem::exists(path)) {
      std::string error;
      // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
      // be used in a function that returns a string.
      EXPECT_TRUE(solvan::media::MakeTestSine(path, seconds, "wavenc", &error)) << error;
    }
    return path;
  }

  // With screens, theme's files come first (empty: the default theme's alone).
  void NewHost(bool screens = false, const std::string& theme = "") {
    host_.reset();  // one host at a time: each takes over the process's loggers
    host_ = std::make_unique<PluginTestHost>(Plugins(), screens, theme);
  }
  // Loads the player on the null output unless settings name a device.
  void Load(Settings settings = {}) {
    // A host made earlier is kept, so a test can choose screens and a theme with NewHost first, or
    // load the player several times into one host.
    if (!host_) NewHost();
    bool device = false;
    // The check looks at the name alone: {"bass-device", "x"} counts as naming a device and goes
    // through as it is, while {"fwd-time", "20"} gets the null output appended. This is how tests
    // reach the failures of a bad device.
    for (const auto& [name, value] : settings) device = device || name == "bass-device";
    if (!device) settings.emplace_back("bass-device", std::to_string(NullDevice()));
    // A fatal failure here leaves Load and not the calling test, which goes on with its next line.
    // The host's main log is printed as the reason.
    ASSERT_TRUE(host_->Load(kPlayerId, settings)) << ::testing::PrintToString(host_->MainLog());
  }
  // Needs a host, since the path starts at its data folder. WriteState therefore has to come after
  // NewHost and, for the player to read the text, before Load.
  std::string StateFile() const { return host_->DataFolder() + "state/" + kPlayerId + ".state"; }
  void WriteState(const std::string& text) {
    // An ofstream does not create folders, so the folder has to exist first. The unnamed stream on
    // the next line closes at the end of its statement, and the text is on disk when WriteState
    // returns.
    std::filesystem::create_directories(host_->DataFolder() + "state");
    std::ofstream(StateFile()) << text;
  }

  // Copies the matches in the order of the record, so back() is the latest one. The copies stay
  // usable after the record is cleared.
  std::vector<Message> SentOf(const std::string& subject) const {
    std::vector<Message> out;
    for (const Message& m : host_->Sent())
      if (m.subject == subject) out.push_back(m);
    return out;
  }
  // The feed's publications ("datafeed.publish") and removals ("datafeed.remove").
  std::vector<Message> Feed(const std::string& kind, const std::string& feed) const {
    // Different feeds share the subjects "datafeed.publish" and "datafeed.remove"; "data-subject"
    // tells them apart.
    std::vector<Message> out;
    for (const Message& m : SentOf(kind))
      if (m.Value("data-subject") == feed) out.push_back(m);
    return out;
  }
  // The state the player answers to "music.send-state".
  Message State() {
    // Clearing makes sure the state read is the answer to this request, but it also throws away
    // what was recorded before. A test must read earlier messages before it calls State.
    host_->ClearSent();
    host_->Send("music.send-state");
    const std::vector<Message> states = SentOf("music.event.play-state-changed");
    // With no answer an empty Message is returned, so that the caller's comparisons can fail
    // instead of back() being called on an empty vector.
    return states.empty() ? Message{} : states.back();
  }
  // Runs the loop (the player's timer and stream ends) until done.
  bool RunUntil(const std::function<bool()>& done, int timeout_ms = 20000) {
    return MessageLoop::Instance().RunUntil(
        [&] {
          // Delivering comes before each check, so done sees the messages that have arrived since
          // the last one. The result is false when the time runs out first.
          host_->Deliver();
          return done();
        },
        timeout_ms);
  }
  // The elapsed time of the next "music.time" report.
  std::string NextElapsed() {
    // Reports already in the record may be from before a seek; clearing them makes the wait end on
    // a new one. On a timeout the result is empty, and std::stoi in the callers then throws, which
    // fails the test.
    host_->ClearSent();
    std::string elapsed;
    RunUntil([&] {
      const std::vector<Message> times = Feed("datafeed.publish", "music.time");
      if (!times.empty()) elapsed = times.back().Value("elapsed");
      return !times.empty();
    });
    return elapsed;
  }

  static inline std::unique_ptr<TempFolder> media_;
  // gtest builds a new fixture object for each test, so this starts out null and the host goes
  // away with the test.
  std::unique_ptr<PluginTestHost> host_;
};

// ---- Settings ----

TEST_F(MusicPlayerPluginTest, SettingsAreTheTableAndTheDevicesAreNamed) {
  Load();  // registers the class in the host's registry
  ComPtr<ISolvanPlugin> plugin = CreateComObject<ISolvanPlugin>(GuidFromString(kPlayerId));
  // One expected property; its place in the table gives its index. Help texts are compared by
  // their beginning alone. A group caption is expected on two rows, "bass-device" and
  // "disable-sounds", and an empty one on the others.
  struct Row {
    const char *name, *caption, *type, *default_text, *group, *help_start;
  };
  const Row rows[] = {
      {"initial-volume", "Volume level", "int", "100", "", "Sets the initial volume level"},
      {"bass-device", "Sound device", "string", "1", "BASS Engine parameters", "Select the sound device"},
      {"bass-bufferlen", "Buffer length (ms)", "int", "500", "", "Sets the buffer length (in milliseconds)"},
      {"disable-sounds", "Disable sounds while music is playing", "bool", "False", "Music Player parameters",
       "Check this property if you would like system sounds"},
      {"screen", "Alternate Now Playing Screen", "file", "NowPlaying", "", "You can specify a different screen"},
      {"fwd-time", "Advance time (in seconds)", "int", "15", "", "Specify how far music playback will advance"},
      {"rwd-time", "Repeat time (in seconds)", "int", "15", "", "Specify how far music playback will go back"},
      {"sounds-volume", "Volume for sounds", "int", "6", "", "Choose a volume for system sounds between 1 and 10"},
      {"apm", "Shutdown player on standby/hibernate", "bool", "False", "", "Only enable this property if"},
      {"playlist-folders", "Additional playlist folders", "folderlist", "", "", "If you would like the music player"},
      {"icon", "Icon", "string", "music-module-icon", "", "Enter the default icon"},
  };
  // Properties count from 1, so the eleven rows are indices 1 to 11, and 0 and 12 probe just
  // outside both ends. A new property needs a row in its place and moves the upper limit, here and
  // in the check for 12 below.
  for (int32_t index = 0; index <= 12; ++index) {
    SCOPED_TRACE(index);
    ComPtr<TPluginProp> definition = TPluginProp::Create();
    // Starts as true so that the false expected at both ends must have been written by the call.
    VARIANT_BOOL more = VARIANT_TRUE;
    OleCheck(plugin->GetProperty(index, definition.get(), &more));
    if (index == 0 || index == 12) {
      EXPECT_EQ(more, VARIANT_FALSE);
      continue;
    }
    ASSERT_EQ(more, VARIANT_TRUE);
    const Row& row = rows[index - 1];
    std::string text;
    Variant value;
    OleCheck(definition->get_Name(&text));
    EXPECT_EQ(text, row.name);
    OleCheck(definition->get_Caption(&text));
    EXPECT_EQ(text, row.caption);
    OleCheck(definition->get_DataType(&text));
    EXPECT_EQ(text, row.type);
    OleCheck(definition->get_DefaultValue(&value));
    EXPECT_EQ(TextOf(value), row.default_text);
    OleCheck(definition->get_GroupCaption(&text));
    EXPECT_EQ(text, row.group);
    OleCheck(definition->get_HelpText(&text));
    // rfind with start position 0 can match at the beginning alone, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind(row.help_start, 0), 0u) << text;
    ComPtr<ISolvanItem> captions;
    OleCheck(definition->get_ChoiceCaptions(captions.put()));
    int32_t count = 0;
    OleCheck(captions->get_Count(&count));
    // Index 2 is "bass-device", the one property with a list of choices; the rest must report
    // none.
    if (index != 2) {
      EXPECT_EQ(count, 0);
      continue;
    }
    // Every output device by its number, the null output the last.
    EXPECT_EQ(count, NullDevice());
    // The choices are looked up by value: the name asked for is the device number as text, in the
    // form the setting itself holds.
    Variant caption;
    OleCheck(captions->get_Values(Variant(std::to_string(NullDevice())), &caption));
    EXPECT_EQ(TextOf(caption), BASS_GetDeviceDescription(NullDevice()));
  }
  // No custom settings.
  std::string custom;
  // Starts as true, so the false expected below has to come from the call.
  VARIANT_BOOL done = VARIANT_TRUE;
  OleCheck(plugin->EditCustomProperty(0, "", &custom, &done));
  EXPECT_EQ(done, VARIANT_FALSE);
}

// Load itself still succeeds here: the plug-in is loaded and the refusal shows as a line in the
// main log. The line is compared whole, so its wording is part of what is tested.
TEST_F(MusicPlayerPluginTest, ADeviceThatIsNoNumberRefusesTheSettings) {
  Load({{"fwd-time", "20"}, {"bass-device", "x"}});
  const Strings log = host_->MainLog();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "Failed to set plug-in properties for Music Player : 'x' is not a valid integer value"),
            log.end())
      << ::testing::PrintToString(log);
}

// What was read before a device that is no number stays: the seeks go by the new times.
TEST_F(MusicPlayerPluginTest, SettingsReadBeforeABadDeviceHold) {
  // The first Load opens the null output with good settings; the bad ones come afterwards through
  // ApplySettings, so there is a working player to seek with.
  Load();
  EXPECT_FALSE(host_->ApplySettings({{"fwd-time", "20"}, {"rwd-time", "5"}, {"bass-device", "x"}}));
  host_->Send("music.play-file", {{"file", Variant(Sine(200))}});
  host_->Send("music.pause");  // the position holds still between the seeks
  host_->Send("music.set-time", {{"time", Variant(30'000)}});
  // Each seek reports its time at once.
  auto elapsed_after = [&](const char* subject) {
    // Clearing first leaves just the report of this seek. "none" stands for no report and matches
    // neither expected time.
    host_->ClearSent();
    host_->Send(subject);
    const std::vector<Message> times = Feed("datafeed.publish", "music.time");
    return times.empty() ? std::string("none") : times.back().Value("elapsed");
  };
  // Times are in milliseconds: 30000 plus 20 seconds is 50000, then minus 5 seconds is 45000. The
  // default of 15 seconds both ways would give 45000 and 30000, so both new settings are proved to
  // be in use.
  EXPECT_EQ(elapsed_after("music.fast-forward"), "50000");
  EXPECT_EQ(elapsed_after("music.rewind"), "45000");
  host_->Send("music.stop");
}

// ---- Start and closing ----

TEST_F(MusicPlayerPluginTest, StartsFromTheStateFileAndTheSettings) {
  // The expected texts serve twice: for the state the player answers with and for the file it
  // saves on closing, where loop is called "repeat". An initial volume of 0 is expected to come
  // out as 100, and so is the third case, whose file says 20 but whose settings name no volume.
  const struct {
    const char* name;
    std::string state;  // the state file; empty: none
    Settings settings;
    const char *shuffle, *loop, *volume;
  } cases[] = {
      {"no state file", "", {{"initial-volume", "40"}}, "False", "True", "40"},
      {"initial volume 0", "", {{"initial-volume", "0"}}, "False", "True", "100"},
      {"as saved", "shuffle=True\nrepeat=False\neq3=-6\nvolume=20\n", {}, "True", "False", "100"},
  };
  // One host: the data folder is read once a process. Each case loads the
  // player anew after the last one closed.
  NewHost();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before has saved its own state file on closing. Left in place, it would be read by
    // a case that expects to start without one.
    std::filesystem::remove(StateFile());
    if (!c.state.empty()) WriteState(c.state);
    Load(c.settings);
    const Message state = State();
    EXPECT_EQ(state.Value("play-state"), "stop");
    EXPECT_EQ(state.Value("shuffle"), c.shuffle);
    EXPECT_EQ(state.Value("loop"), c.loop);
    EXPECT_EQ(state.Value("volume"), c.volume) << "the saved volume is not read";
    EXPECT_EQ(state.Value("mute"), "False");

    // Closing is what writes the state file, so reading it has to come after this message. It also
    // ends this player before the next case loads another.
    host_->Send("plugin.closing");
    std::map<std::string, std::string> saved = ReadState(StateFile());
    EXPECT_EQ(saved["shuffle"], c.shuffle);
    EXPECT_EQ(saved["repeat"], c.loop);
    EXPECT_EQ(saved["volume"], c.volume);
    EXPECT_EQ(saved["fullscreen-info"], "hide-npl");
    // The "as saved" case is the one with a state text, and that sets band 3 to -6. This shows
    // that a band read at start is written back, and that the other nine stay 0.
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(saved["eq" + std::to_string(k)], k == 3 && !c.state.empty() ? "-6" : "0");
    EXPECT_EQ(saved["coverart-page"], "cover-art");
    EXPECT_EQ(saved["coverart-action"], "viz-coverart");
    EXPECT_EQ(saved["EQEnable"], "True");
    // Seventeen is shuffle, repeat, volume and fullscreen-info, ten bands, two cover-art values
    // and EQEnable. Looking up a missing name with [] adds it with an empty value, but its own
    // comparison has failed by then; this count catches names beyond the expected ones.
    EXPECT_EQ(saved.size(), 17u);
  }
}

// The screen named by "screen", else "NowPlaying": the screens asked for
// and not found are in the host's log.
TEST_F(MusicPlayerPluginTest, AScreenThatIsMissingFallsBackToNowPlaying) {
  TempFolder theme("solvan-music-plugin-theme");
  // A screen with a single empty cell is enough to be found and launched. The unnamed stream
  // closes at the end of the statement, before a host reads the folder.
  std::ofstream(theme.Path() + "NowPlaying.screen") << "<screen><cells><cell/></cells></screen>";
  const struct {
    const char* screen;
    bool now_playing;  // the theme has a "NowPlaying" screen
    Strings missing;
  } cases[] = {
      // The default theme has "NowPlaying".
      {"Missing", false, {"Missing"}},
      {"NowPlaying", false, {}},
      {"  ", false, {}},
      {"Missing", true, {"Missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.screen) + (c.now_playing ? " with NowPlaying" : ""));
    // Each row needs a host of its own because the theme is given when the host is made. The empty
    // theme leaves the default one, which has "NowPlaying" too, so the fallback is tried against
    // both sources.
    NewHost(true, c.now_playing ? theme.Path() : "");
    Load({{"screen", c.screen}});
    Strings missing;
    // The name is what stands between this prefix and the next quote: 'Failed to launch screen
    // "Missing"' gives "Missing". A setting of blanks must leave no such line, which shows that it
    // is not tried as a name.
    const std::string prefix = "Failed to launch screen \"";
    for (const std::string& line : host_->MainLog())
      if (line.rfind(prefix, 0) == 0) missing.push_back(line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size()));
    EXPECT_EQ(missing, c.missing) << ::testing::PrintToString(host_->MainLog());
    EXPECT_EQ(State().Value("play-state"), "stop") << "the player works with or without a screen";
  }
}

TEST_F(MusicPlayerPluginTest, ADeviceThatDoesNotOpenDisablesMusicAndMessagesStillGetAnswers) {
  // "99" names a device, so Load does not put the null output in its place. The plug-in still
  // counts as loaded; the failure to open the device is a line in the log.
  Load({{"bass-device", "99"}});
  const Strings log = host_->MainLog();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "FROM Music Player (" + std::to_string(host_->PluginHandle()) +
                          ") : Failed to create player. Music will be disabled  : Error BASS_ERROR_DEVICE "
                          "initializing BASS"),
            log.end())
      << ::testing::PrintToString(log);
  // These subjects include ones that need an open device. The test is that each Send returns
  // although there is no player behind it, and that no play state is reported.
  for (const char* subject : {"music.play-file", "music.play", "music.send-state", "music.send-queue",
                              "music.volume-up", "music.fast-forward", "music.get-cd-tracks"})
    host_->Send(subject, {{"file", Variant(Sine(3))}});
  EXPECT_TRUE(SentOf("music.event.play-state-changed").empty());
  host_->Send("plugin.closing");
  // Closing without a player must not write a state file, which would otherwise replace what an
  // earlier run had saved.
  EXPECT_FALSE(std::filesystem::exists(StateFile()));
}

// ---- Messages ----

TEST_F(MusicPlayerPluginTest, QueueFilePlaysOnlyWhenStoppedAndPlayFileReplacesTheQueue) {
  Load();
  // The first file is long enough to keep playing throughout the test; a short one could end and
  // change the current entry between the checks.
  const std::string a = Sine(200), b = Sine(3);
  host_->Send("music.queue-file", {{"file", Variant(a)}, {"caption", Variant("A")}});
  EXPECT_EQ(State().Value("play-state"), "play");
  host_->ClearSent();
  host_->Send("music.queue-file", {{"file", Variant(b)}});
  EXPECT_EQ(SentOf("music.event.queue-changed").back().Value("count"), "2");
  EXPECT_TRUE(SentOf("music.event.current-item-changed").empty()) << "still on the first entry";

  host_->ClearSent();
  host_->Send("music.send-queue");
  const std::vector<Message> queue = SentOf("music.queue");
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].target, host_->TestHandle());

  // A play list: its entries replace the queue, the first plays.
  const std::string list = media_->Path() + "two.m3u";
  // The order is the reverse of the queue's, with b first. If the list were appended instead of
  // replacing the queue, the count would be 4, not 2, and b would not be at position 0.
  std::ofstream(list) << b << "\n" << a << "\n";
  host_->ClearSent();
  host_->Send("music.play-file", {{"file", Variant(list)}});
  const std::vector<Message> current = SentOf("music.event.current-item-changed");
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(current.back().Value("file"), b);
  EXPECT_EQ(current.back().Value("position"), "0");
  EXPECT_EQ(SentOf("music.event.queue-changed").back().Value("count"), "2");
  const std::vector<Message> now_playing = Feed("datafeed.publish", "music.now-playing");
  ASSERT_FALSE(now_playing.empty());
  EXPECT_EQ(now_playing.back().Value("file"), b);
}

TEST_F(MusicPlayerPluginTest, OnlyTheThreeQueueingSubjectsAreConsumed) {
  Load();
  // From here on the host notes the subjects that the player lets through to others. This has to
  // be switched on before the messages are sent.
  host_->WatchPassedOn();
  const Strings subjects = {"music.add-to-queue", "music.play-file", "music.queue-file", "music.stop",
                            "music.send-state",   "music.volume-up", "music.clear-queue", "music.send-queue",
                            "music.song-rating",  "disk.removed",    "music.unknown"};
  for (const std::string& subject : subjects) host_->Send(subject, {{"file", Variant(Sine(3))}}, true);
  // The first three subjects are the ones expected to be consumed, and the rest must be passed on
  // in the order sent. A further consumed subject belongs at the front of the list, with the 3
  // raised to match.
  EXPECT_EQ(host_->PassedOn(), Strings(subjects.begin() + 3, subjects.end()));
}

// Collects the "file" values in list order. An entry without one adds nothing, so the result can
// be shorter than the list.
Strings Files(const Message& m) {
  Strings files;
  for (const PluginTestHost::Entry& entry : m.list)
    for (const auto& [name, text] : entry)
      if (name == "file") files.push_back(text);
  return files;
}

TEST_F(MusicPlayerPluginTest, AListIsQueuedWithOneChangeAndTheQueueIsAnsweredInOrder) {
  Load();
  host_->ClearSent();
  // On an empty queue an exchange does nothing.
  host_->Send("music.exchange-queue-items", {{"source", Variant(0)}, {"target", Variant(1)}});
  EXPECT_TRUE(host_->Sent().empty());
  host_->Send("music.add-to-queue", {}, false,
              {{{"file", "/music/a.mp3"}}, {{"file", "/music/b.mp3"}}, {{"file", "/music/c.mp3"}}});
  std::vector<Message> changes = SentOf("music.event.queue-changed");
  // Three entries in one message must give one change with the final count, not one change per
  // entry.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].Value("count"), "3");
  // Target 0 is a broadcast; an answer to a request carries the handle of the one who asked, here
  // TestHandle.
  EXPECT_EQ(changes[0].target, 0);
  // Without a list the message itself is the entry.
  host_->Send("music.add-to-queue", {{"file", Variant("/music/d.mp3")}, {"caption", Variant("D")}});
  changes = SentOf("music.event.queue-changed");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].Value("count"), "4");

  // Asks for the queue afresh and clears the record first, so earlier messages are gone after each
  // call. It also checks that there is one answer and that it goes to the requester.
  auto queue = [&] {
    host_->ClearSent();
    host_->Send("music.send-queue");
    const std::vector<Message> answers = SentOf("music.queue");
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.back().target, host_->TestHandle());
    return answers.empty() ? Strings{} : Files(answers.back());
  };
  const Strings files = {"/music/a.mp3", "/music/b.mp3", "/music/c.mp3", "/music/d.mp3"};
  EXPECT_EQ(queue(), files);
  EXPECT_EQ(SentOf("music.queue")[0].list[3], (PluginTestHost::Entry{{"file", "/music/d.mp3"}, {"caption", "D"}}));

  // An index outside the queue changes nothing; two inside change places.
  host_->Send("music.exchange-queue-items", {{"source", Variant(0)}, {"target", Variant(4)}});
  // Four entries have the indices 0 to 3, so the target 4 is the first one outside.
  EXPECT_EQ(queue(), files);
  host_->Send("music.exchange-queue-items", {{"source", Variant(0)}, {"target", Variant(1)}});
  EXPECT_EQ(queue(), (Strings{"/music/b.mp3", "/music/a.mp3", "/music/c.mp3", "/music/d.mp3"}));

  // A field that does not match changes nothing; one that does copies the message in.
  host_->Send("music.update-current-item",
              {{"field", Variant("file")}, {"value", Variant("/music/x.mp3")}, {"artist", Variant("X")}});
  // The current entry is still "/music/a.mp3", so the update for "/music/x.mp3" has to leave its
  // artist empty.
  host_->ClearSent();
  host_->Send("music.send-current-item");
  ASSERT_EQ(SentOf("music.event.current-item-changed").size(), 1u);
  EXPECT_EQ(SentOf("music.event.current-item-changed")[0].Value("artist"), "");
  // The current entry moved with the exchange.
  host_->Send("music.update-current-item",
              {{"field", Variant("file")}, {"value", Variant("/MUSIC/A.mp3")}, {"artist", Variant("A")}});
  // The empty rating that follows must not wipe out this one: the answer below still has "4".
  host_->Send("music.song-rating", {{"rating", Variant(4)}});
  host_->Send("music.song-rating", {{"rating", Variant("")}});
  host_->ClearSent();
  host_->Send("music.send-current-item");
  const std::vector<Message> current = SentOf("music.event.current-item-changed");
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].target, host_->TestHandle());
  // Entry a was exchanged from place 0 to place 1 and is still the current one. The artist "A"
  // shows that "/MUSIC/A.mp3" matched "/music/a.mp3", so the field is compared without regard to
  // case.
  EXPECT_EQ(current[0].Value("position"), "1");
  EXPECT_EQ(current[0].Value("artist"), "A");
  EXPECT_EQ(current[0].Value("rating"), "4");
  EXPECT_TRUE(Feed("datafeed.publish", "music.now-playing").empty()) << "an answer publishes nothing";

  // The queue emptied: the feed goes.
  host_->ClearSent();
  host_->Send("music.clear-queue");
  EXPECT_EQ(SentOf("music.event.queue-changed").back().Value("count"), "0");
  EXPECT_EQ(Feed("datafeed.remove", "music.now-playing").size(), 1u);
}

TEST_F(MusicPlayerPluginTest, TheStateWhileStoppedGoesToTheRequesterAlone) {
  Load();
  host_->ClearSent();
  host_->Send("music.send-state");
  ASSERT_EQ(SentOf("music.event.play-state-changed").size(), 1u);
  const Message state = SentOf("music.event.play-state-changed")[0];
  EXPECT_EQ(state.target, host_->TestHandle());
  // The whole set of values is compared, so a field added to the state has to be added here too.
  EXPECT_EQ(state.values, (PluginTestHost::Entry{
                              {"play-state", "stop"}, {"shuffle", "False"}, {"loop", "True"}, {"volume", "100"},
                              {"mute", "False"}}));
  EXPECT_TRUE(SentOf("music.event.current-item-changed").empty());
  const std::vector<Message> times = Feed("datafeed.publish", "music.time");
  ASSERT_EQ(times.size(), 1u);
  // While stopped the caption is the elapsed time alone, without the "/" and total that a playing
  // file shows.
  EXPECT_EQ(times[0].Value("caption"), "0:00");
  EXPECT_TRUE(Feed("datafeed.remove", "music.time").empty()) << "the answer was no broadcast";
}

TEST_F(MusicPlayerPluginTest, VolumeMessagesShowTheMasterVolumeOfTheDevice) {
  Load();
  const std::string device = std::to_string(NullDevice());
  // The first three subjects carry an empty "volume", and what is shown comes from the subject;
  // "music.volume" shows the number it was sent.
  const struct {
    const char* subject;
    solvan::oleauto::Variant volume;
    const char* shown;
  } cases[] = {{"music.volume-up", Variant(), "up"},
               {"music.volume-down", Variant(), "down"},
               {"music.mute", Variant(), "mute"},
               {"music.volume", Variant(35), "35"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    host_->ClearSent();
    host_->Send(c.subject, {{"volume", c.volume}});
    const std::vector<Message> shown = SentOf("master-volume.show");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].target, 0);
    EXPECT_EQ(shown[0].values, (PluginTestHost::Entry{{"volume", c.shown}, {"device", device}}));
  }
  // "music.mute" was among the messages sent, yet the player's own state stays unmuted: these
  // messages are about the device's master volume.
  EXPECT_EQ(State().Value("mute"), "False");
}

TEST_F(MusicPlayerPluginTest, CDTracksAreAnsweredPerDrive) {
  TempFolder images("solvan-music-plugin-cd");
  const std::string audio = solvan::cdrom::WriteTestImage(images.Path(), "audio", {{0}, {226}}, 600);
  ASSERT_FALSE(audio.empty());
  // The variable lists drives as letter=image, separated by semicolons; both letters share one
  // image with two tracks. It belongs to the process and not to the host, so it is unset at the
  // end to keep the drives out of later tests.
  setenv(solvan::files::kDriveImagesVariable, ("E=" + audio + ";G=" + audio).c_str(), 1);
  Load();
  const struct {
    const char* drive;
    Strings drives;
  } cases[] = {{"", {"E", "G"}}, {"e", {"E"}}, {"F", {}}};
  // An empty drive asks for every drive with a disc and gets one answer for each; "e" finds E
  // regardless of case; F has no image and gets no answer at all rather than a count of 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drive);
    host_->ClearSent();
    host_->Send("music.get-cd-tracks", {{"drive", Variant(c.drive)}});
    Strings drives;
    for (const Message& m : SentOf("music.cd-tracks")) {
      EXPECT_EQ(m.target, host_->TestHandle());
      EXPECT_EQ(m.Value("count"), "2");
      drives.push_back(m.Value("drive"));
    }
    EXPECT_EQ(drives, c.drives);
  }
  unsetenv(solvan::files::kDriveImagesVariable);
}

// The drive watch's messages and the standard action over a stand-in disc
// in E; each row's changed drives, then E's track count and the play state.
TEST_F(MusicPlayerPluginTest, DiscsComeAndGoAndTheStandardActionPlaysOne) {
  TempFolder images("solvan-music-plugin-discs");
  const std::string audio = solvan::cdrom::WriteTestImage(images.Path(), "audio", {{0}, {226}}, 1200);
  ASSERT_FALSE(audio.empty());
  setenv(solvan::files::kDriveImagesVariable, ("E=" + audio).c_str(), 1);
  Load();
  // The rows build on each other and must stay in this order: each starts with the disc and play
  // state that the one before left. The image stays assigned to E throughout, so a track count of
  // 0 comes from the "disk.removed" message.
  const struct {
    const char *subject, *drive;
    Strings changed;
    const char *count, *state;
  } rows[] = {
      {"disk.removed", "E", {"E"}, "0", "stop"},
      {"disk.inserted", "E", {"E", "E"}, "2", "stop"},  // emptied, then listed
      {"disk.inserted", "F", {}, "2", "stop"},  // no disc there
      {"standard-action.music.play-cd", "E", {}, "2", "play"},
      {"disk.removed", "e", {"E"}, "0", "stop"},  // the playing disc, in any case
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.subject) + " " + r.drive);
    host_->ClearSent();
    host_->Send(r.subject, {{"drive", Variant(r.drive)}});
    Strings changed;
    for (const Message& m : SentOf("music.event.disk-changed")) {
      EXPECT_EQ(m.target, 0);
      // Comparing against the message's own drive checks that "drive" is the one field it carries;
      // which drive it is gets compared after the loop.
      EXPECT_EQ(m.values, (PluginTestHost::Entry{{"drive", m.Value("drive")}}));
      changed.push_back(m.Value("drive"));
    }
    EXPECT_EQ(changed, r.changed);
    // These checks read the record of the action itself, so they have to come before the next
    // ClearSent. Both tracks must go in with a single queue change, and the first becomes the
    // current entry.
    if (std::string(r.subject) == "standard-action.music.play-cd") {
      ASSERT_EQ(SentOf("music.event.queue-changed").size(), 1u) << "one queue update";
      host_->Send("music.send-queue");
      ASSERT_FALSE(SentOf("music.queue").empty());
      EXPECT_EQ(Files(SentOf("music.queue").back()), (Strings{"track:E:1:", "track:E:2:"}));
      ASSERT_FALSE(SentOf("music.event.current-item-changed").empty());
      EXPECT_EQ(SentOf("music.event.current-item-changed").back().Value("caption"), "Track 1");
    }
    host_->ClearSent();
    host_->Send("music.get-cd-tracks", {{"drive", Variant("E")}});
    ASSERT_EQ(SentOf("music.cd-tracks").size(), 1u);
    EXPECT_EQ(SentOf("music.cd-tracks")[0].Value("count"), r.count);
    EXPECT_EQ(State().Value("play-state"), r.state);
  }
  unsetenv(solvan::files::kDriveImagesVariable);
}

// "music.chime" plays the theme's "sounds/ochime.mp3": the player opens it.
TEST_F(MusicPlayerPluginTest, TheChimeIsTheThemesSound) {
  TempFolder theme("solvan-music-plugin-chime");
  const std::string sounds = theme.Path() + "sounds";
  std::filesystem::create_directories(sounds);
  std::string error;
  ASSERT_TRUE(solvan::media::MakeTestSine(sounds + "/ochime.mp3", 1, "lamemp3enc ! xingmux", &error)) << error;
  NewHost(true, theme.Path());
  Load();
  // The watch is set before the message is sent, since inotify reports just what happens
  // afterwards. Non-blocking reads let the loop below end when nothing is left; the file has to be
  // opened by the time Send returns.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, sounds.c_str(), IN_OPEN), 0);
  host_->Send("music.chime");
  Strings opened;
  // The bytes are read as inotify_event records, so the buffer needs that type's alignment.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // A length of 0 means an event on the watched folder itself, which carries no name.
      if (event->len > 0) opened.push_back(event->name);
      // Records vary in size: the name follows the fixed part and takes len bytes, padding
      // included. Stepping by the fixed part alone would land inside the name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  close(watch);
  EXPECT_NE(std::find(opened.begin(), opened.end(), "ochime.mp3"), opened.end()) << ::testing::PrintToString(opened);
}

TEST_F(MusicPlayerPluginTest, APlayListIsAnsweredWithItsEntries) {
  Load();
  const std::string list = media_->Path() + "answer.m3u";
  std::ofstream(list) << "/music/a.mp3\n/music/b.mp3\n";
  host_->ClearSent();
  // A request without a file gets no answer. The record is not cleared after it, so the single
  // answer expected further down covers both requests.
  host_->Send("music.send-playlist", {{"file", Variant("")}});
  EXPECT_TRUE(SentOf("music.playlist").empty());
  host_->Send("music.send-playlist", {{"file", Variant(list)}});
  const std::vector<Message> answers = SentOf("music.playlist");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].target, host_->TestHandle());
  EXPECT_EQ(answers[0].Value("file"), list);
  EXPECT_EQ(Files(answers[0]), (Strings{"/music/a.mp3", "/music/b.mp3"}));
}

// A 200-second file: the time twice a second, seeking both ways.
TEST_F(MusicPlayerPluginTest, TimeIsPublishedWhilePlayingAndSeeksMoveIt) {
  Load();
  const std::string file = Sine(200);
  host_->Send("music.play-file", {{"file", Variant(file)}});
  host_->Send("music.set-time", {{"time", Variant(65'000)}});
  host_->ClearSent();
  ASSERT_TRUE(RunUntil([&] { return Feed("datafeed.publish", "music.time").size() >= 2; }));
  // The second report comes after the seek: at second 65, or a little later on a busy machine.
  const Message time = Feed("datafeed.publish", "music.time")[1];
  const int elapsed = std::stoi(time.Value("elapsed"));
  // Fatal on purpose: the caption below is put together with one digit after "1:0", which holds
  // for 65 to 68 seconds. At 65500 ms, 65500 / 1000 - 60 is 5 and the caption is "1:05/3:20".
  ASSERT_GE(elapsed, 65'000);
  ASSERT_LT(elapsed, 69'000);
  EXPECT_EQ(time.values, (PluginTestHost::Entry{{"elapsed", std::to_string(elapsed)},
                                                {"total", "200000"},
                                                {"caption", "1:0" + std::to_string(elapsed / 1000 - 60) + "/3:20"},
                                                {"data-subject", "music.time"}}));
  const int before = std::stoi(NextElapsed());
  host_->Send("music.fast-forward");
  const int after = std::stoi(NextElapsed());
  // The seek adds 15 seconds; the other 3 seconds allow for what is played between the two
  // reports.
  EXPECT_GE(after, before + 15'000);
  EXPECT_LT(after, before + 18'000);
  host_->Send("music.set-time", {{"time", Variant(10'000)}});
  host_->Send("music.rewind");
  // Fifteen seconds back from ten is the start; a busy machine may have played on a little.
  const int rewound = std::stoi(NextElapsed());
  // Ten minus fifteen would be -5 seconds, so the seek has to stop at 0 and not refuse or go
  // below.
  EXPECT_GE(rewound, 0);
  EXPECT_LT(rewound, 3'000);

  // A broadcast stop takes the time feed and the current entry's feed away.
  host_->ClearSent();
  host_->Send("music.stop");
  EXPECT_EQ(SentOf("music.event.play-state-changed").back().Value("play-state"), "stop");
  EXPECT_EQ(Feed("datafeed.remove", "music.time").size(), 1u);
  EXPECT_FALSE(Feed("datafeed.remove", "music.now-playing").empty());
}

// A stream without a length shows its elapsed time alone; the engine's own caption comes first.
TEST_F(MusicPlayerPluginTest, AStreamWithoutLengthShowsItsElapsedTimeAlone) {
  const std::string mp3 = media_->Path() + "radio.mp3";
  std::string error;
  ASSERT_TRUE(solvan::media::MakeTestSine(mp3, 3, "lamemp3enc ! xingmux", &error)) << error;
  std::ifstream in(mp3, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // A local radio serves the MP3 bytes as a stream, so the test needs no network. The second
  // argument is the stream's title data.
  solvan::bass::testing::TLoopbackRadio radio(bytes.str(), "StreamTitle='Night Train';StreamUrl='';");
  Load();
  host_->ClearSent();
  host_->Send("music.play-file", {{"file", Variant(radio.Url())}});
  Strings captions;
  ASSERT_TRUE(RunUntil([&] {
    // The record keeps growing while the loop runs, so the captions are gathered anew at each
    // check; otherwise earlier ones would be added again every time.
    captions.clear();
    for (const Message& m : Feed("datafeed.publish", "music.time")) {
      EXPECT_EQ(m.Value("total"), "0");
      captions.push_back(m.Value("caption"));
    }
    return !captions.empty() && captions.back() != "Connecting";
  }));
  EXPECT_EQ(captions.front(), "Connecting");
  // The expected caption is made from the elapsed time of the same message, so it does not matter
  // how long connecting took. A total of 0 leaves out the "/" part.
  EXPECT_EQ(captions.back(), FormatPlayTime(std::stoi(Feed("datafeed.publish", "music.time").back().Value("elapsed"))));
  host_->Send("music.stop");
}

// Without any screen, a track that ends still leaves "music.now-playing".
TEST_F(MusicPlayerPluginTest, PlaybackThatEndsRemovesWhatIsPlaying) {
  Load();
  // Repeat is on by default, as the stopped state shows. With it on, the queue would start again
  // after the one-second file and the playback would not end.
  host_->Send("music.repeat", {{"repeat", Variant(false)}});
  host_->ClearSent();
  host_->Send("music.play-file", {{"file", Variant(Sine(1))}, {"caption", Variant("Short")}});
  const std::vector<Message> published = Feed("datafeed.publish", "music.now-playing");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].Value("caption"), "Short");
  ASSERT_EQ(SentOf("music.event.current-item-changed").size(), 1u);
  EXPECT_EQ(SentOf("music.event.current-item-changed")[0].target, 0);
  host_->ClearSent();
  // The debug log is put together just when the wait fails, because gtest evaluates what is
  // streamed into an assertion on failure alone.
  ASSERT_TRUE(RunUntil([&] { return !Feed("datafeed.remove", "music.now-playing").empty(); }))
      << [&] {
           std::string text;
           for (const std::string& line : host_->DebugLog()) text += line + "\n";
           return text;
         }();
  // The end of the last track has to leave the same traces as a stop: the state "stop", and both
  // feeds removed.
  EXPECT_EQ(SentOf("music.event.play-state-changed").back().Value("play-state"), "stop");
  EXPECT_EQ(Feed("datafeed.remove", "music.time").size(), 1u);
}

// ---- The background workers ----

class MusicWorkersTest : public MusicPlayerPluginTest {
 protected:
  // A short MP3 with ID3v2 title, artist, album and a front cover.
  static std::string TaggedMp3(const std::string& name, const std::string& title) {
    const std::string path = media_->Path() + name;
    // A file is made once per name, whatever the title: asking for an existing name with another
    // title returns the old file. Tests therefore use a name of their own for each title.
    if (!std::filesystem::exists(path)) {
      std::string error;
      EXPECT_TRUE(solvan::media::MakeTestSine(path, 1, "lamemp3enc", &error)) << error;
      const std::string cover = media_->Path() + "cover-art.png";
      // The PNG signature followed by filler. No picture can be decoded from it, but the tests
      // look only at where the cover is said to be.
      std::ofstream(cover, std::ios::binary) << "\x89PNG\r\n\x1a\n0000";
      TChildOptions options{{"eyeD3", "-Q", "-t", title, "-a", "Band", "-A", "Record", "--add-image",
                             cover + ":FRONT_COVER", path}};
      options.search_path = true;
      options.idle_priority = false;
      options.output = TChildOutput::Files;
      // With the output going to a file, no pipe has to be emptied while waiting for the tool.
      options.output_file = options.error_file = "/dev/null";
      TChildProcess eyed3(options);
      // The exit code is read after Wait has succeeded. A missing or failing tool shows up here
      // and not later as a file without tags.
      EXPECT_TRUE(eyed3.Wait(-1) && eyed3.ExitCode() == 0);
    }
    return path;
  }
  // "is-foreign" is what gets the file's tags read in the background; the same message without it
  // leaves the entry with the values it was queued with.
  void QueueForeign(const std::string& file, const std::string& caption = "") {
    host_->Send("music.queue-file",
                {{"file", Variant(file)}, {"caption", Variant(caption)}, {"is-foreign", Variant(true)}});
  }
  // Clears the record on each call, so messages a test still needs have to be read before it.
  std::vector<PluginTestHost::Entry> Queue() {
    host_->ClearSent();
    host_->Send("music.send-queue");
    const std::vector<Message> answers = SentOf("music.queue");
    return answers.empty() ? std::vector<PluginTestHost::Entry>{} : answers.back().list;
  }
  static std::string ValueIn(const PluginTestHost::Entry& entry, const std::string& name) {
    // Names are compared with case: "Title", as the tag reader writes it, is not the "title" that
    // a sender may have given.
    for (const auto& [own, text] : entry)
      if (own == name) return text;
    return {};
  }
  // Until the queue's entry for file holds its title.
  bool Tagged(const std::string& file) {
    // Each check asks the player for its queue again, since the tags reach the entries while the
    // loop runs.
    return RunUntil([&] {
      for (const PluginTestHost::Entry& e : Queue())
        if (ValueIn(e, "file") == file && !ValueIn(e, "Title").empty()) return true;
      return false;
    });
  }
};

TEST_F(MusicWorkersTest, AForeignFileGetsItsTagsAndAsTheCurrentEntryIsShownAgain) {
  Load();
  const std::string song = TaggedMp3("tagged.mp3", "Tagged Title");
  host_->Send("music.repeat", {{"repeat", Variant(false)}});
  QueueForeign(song, "queued");
  Message shown;
  // The entry is announced first when it starts, without tags, and again once they are in. Waiting
  // for the title picks the second announcement, which stays in the record even if the one-second
  // song has ended by then.
  ASSERT_TRUE(RunUntil([&] {
    for (const Message& m : SentOf("music.event.current-item-changed"))
      if (m.Value("Title") == "Tagged Title") shown = m;
    return !shown.subject.empty();
  }));
  EXPECT_EQ(shown.Value("Artist"), "Band");
  EXPECT_EQ(shown.Value("Album"), "Record");
  // The cover is not copied into the entry: the value names the song file it is embedded in, after
  // "apic:".
  EXPECT_EQ(shown.Value("image"), "apic:" + song);
  EXPECT_EQ(shown.Value("caption"), "queued") << "values the tags lack are kept";
}

TEST_F(MusicWorkersTest, AFileQueuedTwiceFillsTheFirstEntryAndARemovedEntryStaysRemoved) {
  Load();
  const std::string song = TaggedMp3("twice.mp3", "Twice"), gone = TaggedMp3("gone.mp3", "Gone"),
                    last = TaggedMp3("last.mp3", "Last");
  host_->Send("music.queue-file", {{"file", Variant(Sine(200))}});  // the current entry, not foreign
  QueueForeign(song, "first");
  QueueForeign(song, "second");
  QueueForeign(gone);
  // The entry is taken out right after it was queued. Tags that arrive for it later must not bring
  // it back.
  host_->Send("music.remove-from-queue", {{"file", Variant(gone)}});
  // One worker takes the jobs in order: once the last is in, the others are.
  QueueForeign(last);
  ASSERT_TRUE(Tagged(last));
  const std::vector<PluginTestHost::Entry> queue = Queue();
  // The four are the long sine, the song twice, and the last file; the removed one is missing.
  ASSERT_EQ(queue.size(), 4u);
  EXPECT_EQ(ValueIn(queue[1], "Title"), "Twice");
  EXPECT_EQ(ValueIn(queue[2], "caption"), "second");
  EXPECT_EQ(ValueIn(queue[2], "Title"), "") << "only the first entry with that file is filled";
  EXPECT_EQ(ValueIn(queue[3], "file"), last);
  host_->Send("music.stop");
}

// A section "Music" of the host's library with one song, external id "ext-1".
class LibraryWorkerTest : public MusicWorkersTest {
 protected:
  void SetUp() override {
    // The library server and the player stay loaded for the process:
    // unloading would drop what they keep for good.
    using Module = std::shared_ptr<solvan::com::ComLibrary>;
    // Both modules are held by pointers that are never deleted, so they are not released at exit
    // either. Being static, they are loaded by the first test and shared by the later ones.
    static const Module* library_server_ = new Module(solvan::com::LoadComLibrary(SOLVAN_LIBRARY_SERVER));
    static const Module* player =
        new Module(solvan::com::LoadComLibrary(std::string(MUSIC_PLAYER_FOLDER) + "/MusicPlayerService.so"));
    (void)player;
    NewHost();
    // Registration comes after NewHost because it goes into the registry of that host; each new
    // host needs it again, even though the module is already loaded.
    ASSERT_EQ((*library_server_)->register_server()(), S_OK);
    ComPtr<ISLItem> song;
    OleCheck(Section()->AddItem("Song", "/music/song.mp3", song.put()));
    OleCheck(song->put_ExternalID("ext-1"));
    ComPtr<ISolvanItem> tags;
    OleCheck(song->get_Tags(tags.put()));
    OleCheck(tags->put_Values(Variant("title"), Variant("Library Title")));
    OleCheck(tags->put_Values(Variant("rating"), Variant(1)));
    // The tag values set above reach the section file with this call, and the tests compare what
    // is read back from there.
    OleCheck(song->SaveTags());
    // The starting point for the tests' comparisons is what the library reads back, so tags it
    // adds by itself are part of it.
    before_ = Tags();
  }
  ComPtr<ISLSection> Section() {
    ComPtr<ISolvanLibrary> library = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    ComPtr<ISLSection> section;
    OleCheck(library->OpenSection("Music", VARIANT_TRUE, section.put()));
    return section;
  }
  // The library's folder lies beside the host's data folder, not inside it.
  std::string SectionFile() const { return host_->DataFolder() + "../library/Music.mlf"; }
  // The song's tags as read from the file now.
  std::map<std::string, std::string> Tags() {
    // A failing call raises through OleCheck, for instance while another thread writes the file. A
    // caller that polls during a write has to catch that.
    ComPtr<ISLItem> song;
    OleCheck(Section()->FindItemByExternalID("ext-1", song.put()));
    ComPtr<ISolvanItem> tags;
    OleCheck(song->get_Tags(tags.put()));
    std::map<std::string, std::string> out;
    int32_t count = 0;
    OleCheck(tags->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      Variant value;
      OleCheck(tags->get_Names(i, &name));
      OleCheck(tags->get_Values(Variant(name), &value));
      out[name] = TextOf(value);
    }
    return out;
  }
  // The player on the song from the library, queued with the values a
  // library screen gives it, then rated.
  void PlayAndRate(int32_t rating) {
    // The file played is not the song's location in the library: section and external id alone tie
    // the entry to it. The queued title differs from "Library Title", so that writing more than
    // the rating back would show.
    Load();
    host_->Send("music.queue-file", {{"file", Variant(Sine(200))},
                                     {"section", Variant("Music")},
                                     {"external-id", Variant("ext-1")},
                                     {"title", Variant("Queued Title")},
                                     {"caption", Variant("Queued")}});
    host_->Send("music.song-rating", {{"rating", Variant(std::to_string(rating))}});
  }
  bool DebugLogHas(const std::string& text) const {
    for (const std::string& line : host_->DebugLog())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::map<std::string, std::string> before_;
};

TEST_F(LibraryWorkerTest, ARatingWritesTheRatingTagAndNothingElse) {
  PlayAndRate(5);
  // A read while the worker writes can make its save fail: wait for the
  // file to change first, and let a failed save have its retry.
  const auto before = std::filesystem::last_write_time(SectionFile());
  ASSERT_TRUE(RunUntil([&] { return std::filesystem::last_write_time(SectionFile()) != before; }));
  ASSERT_TRUE(RunUntil([&] {
    // A failed save waits on a host timer before it tries again. Moving the timers on by a second
    // at each check lets that retry happen without real waiting.
    host_->AdvanceTimers(1000);
    try {
      return Tags()["rating"] == "5";
    } catch (const std::exception&) {
      // A read that meets the worker's write counts as "not yet" and is repeated at the next
      // check.
      return false;
    }
  }));
  std::map<std::string, std::string> expected = before_;
  expected["rating"] = "5";
  EXPECT_EQ(Tags(), expected) << "no other tag written, none created";
  host_->Send("music.stop");
}

TEST_F(LibraryWorkerTest, AWriteBackWritesTheItemsTagsExceptWhatNamesItAndEndsWhereNothingMatches) {
  // One set of values handed to the job, and the tags expected to change because of it; an empty
  // set means that the song stays as it was.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> values;
    std::map<std::string, std::string> written;  // over the song's tags
  };
  // The first four cases find no song and write nothing. In the last, "Image" is written, while
  // section, external-id, location, id, is-foreign and solvan-result are left out: they say which
  // item is meant or serve the job itself.
  const Case cases[] = {
      {"no section", {{"external-id", "ext-1"}, {"rating", "4"}}, {}},
      {"no such section", {{"section", "Films"}, {"external-id", "ext-1"}, {"rating", "4"}}, {}},
      {"unknown external id", {{"section", "Music"}, {"external-id", "ext-2"}, {"rating", "4"}}, {}},
      {"no external id", {{"section", "Music"}, {"rating", "4"}}, {}},
      {"names compared with case",
       {{"section", "Music"}, {"external-id", "ext-1"}, {"Image", "/covers/a.png"}, {"location", "/elsewhere.mp3"}, {"id", "77"}, {"is-foreign", "True"}, {"solvan-result", "x"}},
       {{"Image", "/covers/a.png"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<TDictionary> work = TDictionary::CreateCounted();
    for (const auto& [name, text] : c.values) work->SetValue(name, Variant(text));
    // The job is called directly on this thread, without a player or a worker, so the tags can be
    // compared as soon as it returns.
    EXPECT_TRUE(WriteBackJob(static_cast<ISolvanItem*>(work.get())));
    Variant result;
    OleCheck(work->get_Values(Variant("solvan-result"), &result));
    // Also "True" where nothing matched: such work counts as finished and is not tried again. In
    // the last case it replaces the "x" that was passed in.
    EXPECT_EQ(TextOf(result), "True");
    // Each case is compared with the tags from before the whole loop. That holds because the one
    // case that writes is the last; another one placed before it would have to be carried on here.
    std::map<std::string, std::string> expected = before_;
    for (const auto& [name, text] : c.written) expected[name] = text;
    EXPECT_EQ(Tags(), expected);
  }
  // The location is read from the item itself, as the comparison of tags does not cover it: the
  // "/elsewhere.mp3" of the last case must not have reached it.
  ComPtr<ISLItem> song;
  OleCheck(Section()->FindItemByExternalID("ext-1", song.put()));
  std::string location;
  OleCheck(song->get_Location(&location));
  EXPECT_EQ(location, "/music/song.mp3");
}

// Another process holds the section file for writing (as root, a read-only
// file would still be written): each try fails, the next waits twice as
// long, the sixth failure drops the change.
TEST_F(LibraryWorkerTest, ALockedSectionIsRetriedWithGrowingDelaysThenDropped) {
  TChildOptions options{{"sqlite3", "-bail", SectionFile()}};
  options.search_path = true;
  options.idle_priority = false;
  options.input = TChildInput::Pipe;
  options.output = TChildOutput::Pipe;
  TChildProcess other(options);
  // With -bail a lock not taken ends the tool before it says "locked".
  ASSERT_TRUE(other.WriteInput("BEGIN IMMEDIATE;\n.print locked\n"));
  // Waiting for the word makes sure that the lock is held before the rating is sent; otherwise the
  // first save could still succeed.
  ASSERT_TRUE(other.ReadOutputUntil("locked\n")) << other.Output();
  PlayAndRate(5);
  // The first failure announces 1 second, and the retries after 1, 2, 4, 8 and 16 seconds are
  // failures two to six. The text searched for has "in " before the number and " s" after it, so 1
  // does not match the line for 16.
  for (const int32_t seconds : {1, 2, 4, 8, 16}) {
    SCOPED_TRACE(seconds);
    ASSERT_TRUE(RunUntil([&] { return DebugLogHas("trying again in " + std::to_string(seconds) + " s"); }));
    // One millisecond short of the delay nothing may happen yet: with 4 seconds, 3999 ms pass, and
    // the line for 8 seconds must still be missing after pending work has run. The last
    // millisecond then sets off the retry.
    host_->AdvanceTimers(seconds * 1000 - 1);
    host_->Deliver();
    MessageLoop::Instance().RunPending();
    EXPECT_FALSE(DebugLogHas("trying again in " + std::to_string(seconds * 2) + " s")) << "tried before its time";
    host_->AdvanceTimers(1);
  }
  ASSERT_TRUE(RunUntil([&] { return DebugLogHas("the change is dropped"); }));
  // The lock is given up before the tags are compared, so that comparison shows what the file
  // holds once the change has been dropped.
  other.WriteInput("ROLLBACK;\n.quit\n");
  other.CloseInput();
  EXPECT_TRUE(other.Wait(-1));
  EXPECT_EQ(Tags(), before_);
  host_->Send("music.stop");
}

TEST_F(LibraryWorkerTest, ClosingWithAThousandItemsOnEachWorkerReturns) {
  PlayAndRate(2);
  const std::string song = TaggedMp3("many.mp3", "Many");
  // A thousand files, so that the tag worker gets a thousand jobs (a file
  // queued again shares the first one's).
  std::vector<PluginTestHost::Entry> entries;
  for (int i = 0; i < 1000; ++i) {
    // Links to one song give a thousand different paths, such as "many.mp3.7.mp3", without
    // encoding a thousand files.
    const std::string link = song + "." + std::to_string(i) + ".mp3";
    std::filesystem::create_symlink(song, link);
    entries.push_back({{"file", link}, {"is-foreign", "True"}});
  }
  host_->Send("music.add-to-queue", {}, false, entries);
  // The ratings run 1, 2, 3, 4, 5 and start again, so each one differs from the one before it and
  // is a real change.
  for (int i = 0; i < 1000; ++i) host_->Send("music.song-rating", {{"rating", Variant(std::to_string(i % 5 + 1))}});
  // Closing comes while both workers can still have jobs waiting. Nothing is compared afterwards:
  // the test passes by getting to its end, and a worker that kept closing from returning would
  // hang it.
  host_->Send("plugin.closing");
  host_->Deliver();
  // Runs what is still pending in the loop after the player has closed, so that late results of
  // the workers are handled within this test and not in the next one.
  MessageLoop::Instance().RunPending();
}

}  // namespace
