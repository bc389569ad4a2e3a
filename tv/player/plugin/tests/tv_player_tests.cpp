// The TV player plug-in in the plug-in test host on the default theme's
// screens, with the TV engine registered on a listings file of the test's
// own and the media library registered: its settings as the host asks for
// them and reads them back, its start with and without the engine, its log,
// the order of its dispatch table and the "tv" screen's actions, and its
// close.
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/plugins/plugin_props.h"
#include "host/screens/controls/base_control.h"
#include "host/screens/controls/control_interface.h"
#include "platform/media/media.h"
#include "platform/ui/clock.h"
#include "platform/ui/form.h"
#include "testing/temp_folder.h"
#include "tv/modules/common/tests/module_fixture.h"
#include "tv/player/plugin/tv_player_main.h"

namespace {

namespace fs = std::filesystem;

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::kit::ItemText;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::tv::player::TTVPlayer;
using Settings = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

// Sanitized runs: the sound devices of the settings start GStreamer, whose
// names outgrow GLib's first quark block, the sound server's client keeps its
// context, and fontconfig and the SRT library keep what they load for the
// process's life.
extern "C" const char* __lsan_default_suppressions() {
  // Each "leak:" entry is matched as a substring against the modules, files and functions in a
  // leak's stack, so a leak with a frame in one of these four libraries is not reported, whoever
  // called into it.
  return "leak:libglib-2.0.so\nleak:libfontconfig.so\nleak:libpulse.so\nleak:libsrt-gnutls.so\n";
}

// Besides naming the plug-in to the host, this text is part of the state file's name, so the two
// have to stay in step.
constexpr char kPlayerId[] = "{803BC870-C3AB-4812-95ED-79FCC79EFCA7}";

// A file that is missing or can't be opened reads as an empty string, not as an error. Binary mode
// keeps line ends as they were written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text has to lie within one line; a match that runs over two log lines is not found.
bool Contains(const Strings& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The value-to-caption pairs of a definition as "value=caption", in order.
Strings ChoicePairs(ISolvanPluginProperty* definition) {
  // The item's names are the values a setting stores and its texts are what the user sees, so
  // value 3 with the caption "Default" comes out as "3=Default".
  ComPtr<ISolvanItem> captions;
  OleCheck(definition->get_ChoiceCaptions(captions.put()));
  int32_t count = 0;
  OleCheck(captions->get_Count(&count));
  Strings out;
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    OleCheck(captions->get_Names(i, &name));
    out.push_back(name + "=" + ItemText(captions.get(), name));
  }
  return out;
}

// A test calls Begin first, then Load if it needs a launched player, since Load and the two paths
// go through the host that Begin makes. The player is a member of this class, so it is released
// before anything the base class holds.
class TVPlayerTest : public tvmodtest::ModuleTest {
 protected:
  // A host with the media library registered, and the TV engine with one
  // lineup when `engine` is set; a theme folder's screens come first.
  void Begin(bool engine = true, const std::string& theme_folder = "") {
    // The library server stays loaded for the process: unloading would
    // drop what it keeps for good.
    static const auto* library = new std::shared_ptr<solvan::com::ComLibrary>(
        solvan::com::LoadComLibrary(SOLVAN_LIBRARY_SERVER));
    // Only the engine's branch saves a lineup and gives it a channel; without the engine the host
    // is made directly and lineup_ stays 0.
    if (engine) {
      StartHost(PLAYER_FOLDER, theme_folder);
      lineup_ = SaveLineup("Player");
      PutChannel(lineup_, 4, 3, "Three");
    } else {
      host = std::make_unique<solvan::testing::PluginTestHost>(PLAYER_FOLDER, true);
    }
    // The library is loaded once per process, but this registration runs again on every Begin.
    ASSERT_EQ((*library)->register_server()(), S_OK);
  }
  // The player object launched as the host launches the plug-in.
  void Load(const Settings& settings = {}) {
    // The test makes the object itself and hands it to the host, which lets it read the player's
    // public fields and call its methods directly.
    player_ = MakeCom<TTVPlayer>();
    // True here doesn't mean that the player started: without the engine this check still passes,
    // and the failure shows only in the host's main log and in the parts that stay null.
    ASSERT_TRUE(host->LoadObject(kPlayerId, player_.get(), settings)) << ::testing::PrintToString(host->MainLog());
  }
  // "state/" is appended with no separator, so this relies on the data folder's path ending in
  // one, as does the log's path below.
  std::string StateFile() const { return host->DataFolder() + "state/" + kPlayerId + ".state"; }
  std::string LogFile() const { return host->DataFolder() + "logs/tv-player.log"; }

  ComPtr<TTVPlayer> player_;
  int32_t lineup_ = 0;
};

// ---- Settings ----

TEST_F(TVPlayerTest, DefinesItsTwelveSettingsAsWrittenAndNothingBeforeOrAfter) {
  Begin();
  struct Case {
    // Settings are numbered from 1.
    int32_t index;
    const char* name;
    const char* caption;
    const char* type;
    const char* default_text;  // null: no default
    bool flag;
    const char* group;
    const char* help;
    Strings choices;  // for the fixed lists
  };
  // The choice lists are compared in order and not sorted by value: "3=Default" comes first for
  // the renderer, and "ffw-behavior" has the values 0 and 2 but no 1.
  const std::vector<Case> cases = {
      {1, "video-renderer", "Video renderer", "string", "3", false, "",
       "Video display renderer, can choose either Overlay, VMR7 (default in XP) or VMR9 (if you have DirectX9 "
       "installed). Default will use Windows' default display type",
       {"3=Default", "0=Overlay", "1=VMR7", "2=VMR9", "4=VMR9 (Windowed)"}},
      {2, "video-decoder", "Video decoder", "string", nullptr, true, "",
       "Specifies the MPEG 2 video decoder to use when watching TV", {}},
      {3, "audio-decoder", "Audio decoder", "string", nullptr, true, "",
       "Specifies the MPEG 2 audio decoder to use when watching TV", {}},
      {4, "aspect-ratio", "Aspect Ratio", "string", "0", false, "", "Choose the aspect ratio setting for the tv display",
       {"0=Default", "1=Stretch to fill screen", "2=Force 4x3", "3=Force 16x9"}},
      {5, "audio-device", "Sound Device", "string", "Default DirectSound Device", false, "",
       "Specifies the sound device to use when watching TV", {}},
      {6, "show-controls", "Show the control buttons?", "bool", "True", false, "",
       "If checked the controls buttons will be shown (mostly for mouse users)", {}},
      {7, "ffw-behavior", "Fast Forward/Rewind behavior", "string", "0", false, "Timeshifting",
       "If set to Smooth playback, it will perform a smooth fast forward or reverse, but only certain decoders "
       "support this\r\nIF the skip behavior is selected, it will skip ahead once a certain amount defined by the "
       "setting below",
       {"0=Smooth FFW/REW", "2=Skip behavior (use FFW/REW setting below)"}},
      // The default is not the pair its help text gives as an example.
      {8, "ts-ffw", "Fast Rewind/Fast Forward speeds", "string", "10,30", false, "Timeshifting",
       "Used if FFW/REW behavior setting above is set to Skip behavior.  Specifies the speeds available when doing "
       "Fast Rewind or Fast Forward\r\nFor example, to skip back 5 seconds and forward 10 seconds, use:  5,10",
       {}},
      {9, "ts-skip", "Previous/Next button time skip (in seconds)", "string", "30,60", false, "Timeshifting",
       "The number of seconds to skip backward/forward when the previous and next buttons are pressed.\r\nFor "
       "example, to skip back 30 and forward 60 seconds, use:  30,60",
       {}},
      {10, "overlay-colorkey", "Make on-screen displays transparent?", "bool", "False", false,
       "Miscellaneous settings", "Checking this option will make the OSD screens have transparent backgrounds", {}},
      {11, "updown-osd", "Use Up/Down keys to display OSDs", "bool", "False", false, "",
       "By default the Up/Down keys are used to change channels. Check this property to display the Channel Info "
       "and Timeshifting progress bar instead",
       {}},
      {12, "miniguide-type", "Program Guide style", "string", "0", false, "",
       "Program guide style when the Guide button or GUIDE command is pressed.",
       {"0=EPG control", "1=Single Program display"}},
  };
  // The settings are asked of an object that was never launched, so defining them must not depend
  // on anything the load sets up.
  ComPtr<TTVPlayer> player = MakeCom<TTVPlayer>();
  // These are the indexes just outside 1 to 12. The call still returns S_OK for them; the end is
  // told by a false "more" and a name left empty.
  for (int32_t index : {0, 13}) {
    ComPtr<TPluginProp> definition = TPluginProp::Create();
    // It starts as the opposite of what is expected, so a call that never writes it fails the
    // test. The loop below does the same with its own "more".
    VARIANT_BOOL more = VARIANT_TRUE;
    ASSERT_EQ(player->GetProperty(index, definition.get(), &more), S_OK);
    EXPECT_EQ(more, VARIANT_FALSE) << index;
    std::string name;
    OleCheck(definition->get_Name(&name));
    EXPECT_EQ(name, "") << index;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<TPluginProp> d = TPluginProp::Create();
    VARIANT_BOOL more = VARIANT_FALSE;
    ASSERT_EQ(player->GetProperty(c.index, d.get(), &more), S_OK);
    EXPECT_NE(more, VARIANT_FALSE);
    std::string name, caption, type, group, help;
    Variant default_value;
    VARIANT_BOOL flag = VARIANT_TRUE;
    OleCheck(d->get_Name(&name));
    OleCheck(d->get_Caption(&caption));
    OleCheck(d->get_DataType(&type));
    OleCheck(d->get_GroupCaption(&group));
    OleCheck(d->get_HelpText(&help));
    OleCheck(d->get_DefaultValue(&default_value));
    OleCheck(d->get_Flag(&flag));
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(caption, c.caption);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(group, c.group);
    EXPECT_EQ(help, c.help);
    EXPECT_EQ(flag != VARIANT_FALSE, c.flag);
    if (c.default_text) {
      // The comparison is on text, so it doesn't matter which type the default is held in, as long
      // as it converts to "3" or "True".
      EXPECT_EQ(solvan::oleauto::VariantToString(default_value), c.default_text);
    } else {
      EXPECT_TRUE(default_value.IsNull() || default_value.IsEmpty());
    }
    // An empty list means that the choices aren't checked here. The decoder and sound device lists
    // depend on what the machine has installed and get a test of their own.
    if (!c.choices.empty()) {
      EXPECT_EQ(ChoicePairs(d.get()), c.choices);
    }
  }
}

// The decoder lists hold what can take MPEG-2 video or MPEG audio, each name
// its own caption; the sound devices start with the default one.
TEST_F(TVPlayerTest, DecoderAndDeviceChoicesComeFromTheMediaLayer) {
  Begin();
  ComPtr<TTVPlayer> player = MakeCom<TTVPlayer>();
  const auto choices = [&](int32_t index) {
    ComPtr<TPluginProp> d = TPluginProp::Create();
    VARIANT_BOOL more = VARIANT_FALSE;
    // EXPECT is used because a failed ASSERT returns without a value, which a lambda that returns
    // the pairs can't do.
    EXPECT_EQ(player->GetProperty(index, d.get(), &more), S_OK);
    return ChoicePairs(d.get());
  };
  // The whole pair has to match, so a name listed under a different caption counts as absent.
  const auto has = [](const Strings& pairs, const std::string& name) {
    return std::find(pairs.begin(), pairs.end(), name + "=" + name) != pairs.end();
  };
  // 2, 3 and 5 are the indexes of "video-decoder", "audio-decoder" and "audio-device".
  const Strings video = choices(2), audio = choices(3), devices = choices(5);
  struct Expectation {
    const char* element;
    const char* long_name;
    bool video, audio;
  };
  // The H.264 and VP8 decoders belong in neither list: they show that the lists are filtered by
  // what a decoder takes, and don't just hold every decoder installed.
  for (const Expectation& e : std::vector<Expectation>{
           {"mpeg2dec", "mpeg1 and mpeg2 video decoder", true, false},
           {"avdec_mpeg2video", "libav MPEG-2 video decoder", true, false},
           {"avdec_h264", "libav H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 decoder", false, false},
           {"vp8dec", "On2 VP8 Decoder", false, false},
           {"avdec_mp2float", "libav MP2 (MPEG audio layer 2) decoder", false, true},
       }) {
    // An element that isn't installed can't be listed, so its row is skipped. The check after the
    // loop makes sure that at least one MPEG-2 video decoder was really looked at.
    if (!solvan::media::HasElement(e.element)) continue;
    EXPECT_EQ(has(video, e.long_name), e.video) << e.element;
    EXPECT_EQ(has(audio, e.long_name), e.audio) << e.element;
  }
  EXPECT_TRUE(solvan::media::HasElement("mpeg2dec") || solvan::media::HasElement("avdec_mpeg2video"))
      << "no MPEG-2 video decoder is installed";
  EXPECT_FALSE(video.empty());
  // This has to stop the test, as the next line reads the first entry.
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(devices[0], "Default DirectSound Device=Default DirectSound Device");
}

struct SettingsCase {
  // It becomes part of the test's name, so it must be unique and made of letters and digits,
  // without blanks.
  const char* what;
  Settings settings;
  int32_t back, forward, rewind, fast_forward;
  bool grid;
};

class TVPlayerSettingsTest : public TVPlayerTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(TVPlayerSettingsTest, ReadsTheSkipAndSpeedPairsTheRendererAndTheGuideStyle) {
  const SettingsCase& c = GetParam();
  Begin();
  Load(c.settings);
  // The first number of a pair is the way back and the second the way forward: "30,60" gives 30
  // and 60, while a single "45" gives 45 for both.
  EXPECT_EQ(player_->SkipBackSeconds, c.back);
  EXPECT_EQ(player_->SkipForwardSeconds, c.forward);
  EXPECT_EQ(player_->RewindStep, c.rewind);
  EXPECT_EQ(player_->FastForwardStep, c.fast_forward);
  // None of the cases sets the renderer, so each one expects the default, 3. The speed list below
  // is the same in each case too.
  EXPECT_EQ(player_->VideoRenderer, 3);
  EXPECT_EQ(player_->SpeedList, (Strings{"4", "8", "16", "32"}));
  ASSERT_TRUE(player_->Miniguide);
  EXPECT_EQ(player_->Miniguide->GridStyle(), c.grid);
  // Style 0, the default, makes the grid's screen "tv-miniepg", and style 1 makes "tv-miniguide".
  EXPECT_TRUE(host->MadeScreen(c.grid ? "tv-miniepg" : "tv-miniguide"));
}

// A setting that a case leaves out falls back to its default. With " 15 , 20 " the skips become 15
// and 20 once the blanks are dropped, while the speeds stay at the 10 and 30 of "10,30".
INSTANTIATE_TEST_SUITE_P(
    Cases, TVPlayerSettingsTest,
    ::testing::Values(SettingsCase{"NothingConfigured", {}, 30, 60, 10, 30, true},
                      SettingsCase{"OneNumberForBothWays", {{"ts-skip", "45"}}, 45, 45, 10, 30, true},
                      SettingsCase{"Pairs", {{"ts-skip", "30,60"}, {"ts-ffw", "5,10"}}, 30, 60, 5, 10, true},
                      SettingsCase{"BlanksAroundTheNumbers", {{"ts-skip", " 15 , 20 "}}, 15, 20, 10, 30, true},
                      SettingsCase{"SingleProgrammeGuide", {{"miniguide-type", "1"}}, 30, 60, 10, 30, false}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.what); });

// A setting that is not a number is refused with its name and text; the
// others still apply, and the one refused keeps its value.
TEST_F(TVPlayerTest, ANumberSettingThatDoesNotReadIsAFailureTheHostLogs) {
  Begin();
  // No object is passed in, unlike in the fixture's Load. The plug-in still loads although one of
  // its settings is refused.
  ASSERT_TRUE(host->Load(kPlayerId, {{"video-renderer", "x"}}));
  EXPECT_TRUE(Contains(host->MainLog(), "Failed to set plug-in properties for TV Player : \"x\" is not a whole number, "
                                        "as the setting \"video-renderer\" needs"))
      << ::testing::PrintToString(host->MainLog());
}

TEST_F(TVPlayerTest, ASettingThatDoesNotReadKeepsItsValueAndTheOthersApply) {
  Begin();
  // The start value is 2 and not the default 3, so that keeping the old value can be told from
  // falling back to the default.
  Load({{"video-renderer", "2"}});
  // The bad setting comes first in each case and a good one second, so the good one applies only
  // if reading goes on after a refusal. The bad texts are no number at all, a fraction, a pair
  // without its second number, and a number beyond the 32-bit limit of 2147483647.
  for (const Settings& bad : std::vector<Settings>{{{"video-renderer", "x"}, {"ts-skip", "45"}},
                                                   {{"video-renderer", "3.5"}, {"ts-skip", "45"}},
                                                   {{"ts-skip", "30,"}, {"video-renderer", "2"}},
                                                   {{"ts-ffw", "99999999999"}, {"video-renderer", "2"}}}) {
    SCOPED_TRACE(bad[0].first + " " + bad[0].second);
    // One player goes through all the rounds, so this is read anew each time: the first two rounds
    // leave 45 here, and the third has to keep that 45.
    const int32_t back = player_->SkipBackSeconds;
    // False means that at least one setting was refused, not that nothing was applied.
    EXPECT_FALSE(host->ApplySettings(bad));
    EXPECT_EQ(player_->VideoRenderer, 2);
    if (bad[1].first == "ts-skip") {
      EXPECT_EQ(player_->SkipBackSeconds, 45);
    }
    if (bad[0].first == "ts-skip") {
      // Taking just the readable half of "30," would show here as 30 in place of 45.
      EXPECT_EQ(player_->SkipBackSeconds, back);
    }
    if (bad[0].first == "ts-ffw") {
      // No round has set "ts-ffw" to anything readable, so the value to keep is the default's 10.
      EXPECT_EQ(player_->RewindStep, 10);
    }
  }
}

// ---- Start ----

TEST_F(TVPlayerTest, WithoutTheEngineTheLoadFailsAndNoMaskIsAdded) {
  Begin(/*engine=*/false);
  Load();
  EXPECT_TRUE(Contains(host->MainLog(), TTVPlayer::kNoEngineText)) << ::testing::PrintToString(host->MainLog());
  // Row 2 is the one that takes the load message. The broadcasts below have to leave this number
  // alone, which shows that they never arrived.
  EXPECT_EQ(player_->LastRow(), 2);
  for (const char* subject : {"tv.play", "tv-service.event.ping", "screen.close"}) {
    host->Send(subject, {}, /*broadcast=*/true);
    EXPECT_EQ(player_->LastRow(), 2) << subject << " reached the player";
  }
  // The load fails before the guide and the log are made, so code that can run after a failed load
  // has to expect null here.
  EXPECT_FALSE(player_->Miniguide);
  EXPECT_FALSE(player_->Log);
}

TEST_F(TVPlayerTest, TheLoadSubscribesMakesTheQueueTheStateAndTheIdleTimers) {
  Begin();
  Load();
  // Each broadcast is taken (a row of its own, or none at all) only through a mask.
  struct Case {
    const char* subject;
    int32_t row;
  };
  // The order matters. "screen.close" arrives but no row takes it, which sets 0, whereas a
  // broadcast that no mask lets in leaves the number of the one before: "music.play" still shows
  // the ping's 5, and "tv-service.connected" still shows 33, though sent directly it goes to row
  // 7.
  for (const Case& c : std::vector<Case>{{"tv.play", 12},
                                         {"screen.close", 0},
                                         {"tv-service.event.ping", 5},
                                         {"music.play", 5},
                                         {"tv-service.event.graph-restarted", 33},
                                         {"tv-service.connected", 33}}) {
    host->Send(c.subject, {}, /*broadcast=*/true);
    EXPECT_EQ(player_->LastRow(), c.row) << c.subject;
  }
  EXPECT_TRUE(player_->TVSystem);
  EXPECT_TRUE(player_->Queue);
  EXPECT_TRUE(player_->State);
  EXPECT_TRUE(player_->Library);
  EXPECT_EQ(player_->QueueIndex, 0);
  EXPECT_EQ(player_->TimeshiftMinutes, 30);
  EXPECT_EQ(player_->TunerCount, -1);
  EXPECT_EQ(player_->TunerID, -1);
  struct Timer {
    // It is a reference because a unique_ptr can't be copied; the player keeps the ownership.
    const std::unique_ptr<solvan::ui::Timer>& timer;
    uint32_t interval;
  };
  for (const Timer& t : {Timer{player_->DigitTimer, 1000}, Timer{player_->MixedOsdTimer, 5000},
                         Timer{player_->WatchTimer, 300000}}) {
    ASSERT_TRUE(t.timer);
    EXPECT_EQ(t.timer->Interval(), t.interval);
    // The load only makes the timers and sets their intervals; none of them runs yet.
    EXPECT_FALSE(t.timer->Enabled());
  }
}

class TVPlayerLogTest : public TVPlayerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TVPlayerLogTest, TheLogGoesToTheHostsDebugLogWithDebugOnTheCommandLineElseToItsFile) {
  const bool debug = GetParam();
  Begin();
  // The option has to be there before Load, since the line looked for is written during the load.
  if (debug) host->SetCommandLineOptions({"debug"});
  Load();
  const std::string file = ReadFile(LogFile());
  // Both places are checked in both runs, so the line must be in exactly one of them. With debug
  // on, a log file that doesn't exist reads as empty and passes.
  EXPECT_EQ(file.find("TV player loaded") != std::string::npos, !debug) << file;
  EXPECT_EQ(Contains(host->DebugLog(), "TV player loaded"), debug) << ::testing::PrintToString(host->DebugLog());
}

INSTANTIATE_TEST_SUITE_P(DebugOrNot, TVPlayerLogTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Debug" : "NoDebug");
                         });

// ---- The dispatch ----

TEST_F(TVPlayerTest, SystemLoadedAsksTheTunerServiceForItsStatusOnce) {
  Begin();
  Load();
  // This drops what the load itself sent, so that the count below covers only the answer to the
  // system's message.
  host->ClearSent();
  host->SendSystemLoaded();
  const auto asked = SentWith("tv-service.get-status");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, 0);
  EXPECT_EQ(player_->LastRow(), 3);
}

TEST_F(TVPlayerTest, VolumeKeysAskTheVolumeBuiltInToShowTheChange) {
  Begin();
  Load();
  // "TV.Mute" is in mixed case on purpose: subjects have to match whatever their case.
  for (const auto& [subject, volume] : std::vector<std::pair<std::string, std::string>>{
           {"tv.volume-up", "up"}, {"tv.volume-down", "down"}, {"TV.Mute", "mute"}}) {
    // Clearing in each round keeps the count at one per key.
    host->ClearSent();
    host->Send(subject);
    const auto shown = SentWith("master-volume.show");
    ASSERT_EQ(shown.size(), 1u) << subject;
    EXPECT_EQ(shown[0].Value("volume"), volume);
    EXPECT_EQ(shown[0].target, 0);
  }
}

// Messages the later rows take reach them in the table's order; a subject
// of a row and a message from a screen the player does not own go nowhere.
TEST_F(TVPlayerTest, EachMessageReachesTheFirstRowThatTakesIt) {
  Begin();
  Load();
  struct Case {
    const char* subject;
    const char* command;  // the value "command"; null: none
    int32_t row;
  };
  // Row 19 is left out because it sends a message, which the loop's last check forbids; the volume
  // test covers it. The command "LEFT" gives 0 here, as it doesn't come from the TV screen, while
  // the same command from that screen reaches row 32.
  const std::vector<Case> cases = {
      {"tv-service.event.ping", nullptr, 5},
      {"tv.show", nullptr, 6},
      {"tv-service.connected", nullptr, 7},
      {"tv-service.connect-failed", nullptr, 8},
      {"tv-service.status", nullptr, 9},
      {"tv.hide", nullptr, 10},
      {"tv.pause", nullptr, 11},
      {"tv.play", nullptr, 12},
      {"tv.stop", nullptr, 13},
      {"tv.record", nullptr, 14},
      {"dialogbox.event.yes", nullptr, 15},
      {"dialogbox.event.no", nullptr, 16},
      {"tv.ffwd", nullptr, 17},
      {"tv.rew", nullptr, 17},
      {"tv.skip-ffwd", nullptr, 18},
      {"tv.skip-rew", nullptr, 18},
      {"tv.next-channel", nullptr, 20},
      {"tv.previous-channel", nullptr, 20},
      {"tv.prev-channel", nullptr, 20},
      {"tv.up", nullptr, 21},
      {"tv.down", nullptr, 21},
      {"tv.show-info", nullptr, 22},
      {"tv.timeshift-display", nullptr, 22},
      {"tv.play-file", nullptr, 23},
      {"tv.queue", nullptr, 24},
      {"tv.show-miniguide", nullptr, 25},
      {"tv.adjust-display", nullptr, 27},
      {"command", "7", 28},
      {"tv.play-pip", nullptr, 29},
      {"tv-service.channel-set", nullptr, 30},
      {"tv-service.set-channel-failed", nullptr, 31},
      {"tv-service.event.graph-restarted", nullptr, 33},
      {"tv.event.program-changed", nullptr, 34},
      // Not from the time-shift bar, the TV screen or the adjust pop-up, and
      // no record screen yet.
      {"control.slider.position-changed", nullptr, 0},
      {"command", "LEFT", 0},
      {"control.button.click", nullptr, 0},
  };
  for (const Case& c : cases) {
    host->ClearSent();
    if (c.command)
      host->Send(c.subject, {{"command", Variant(c.command)}});
    else
      host->Send(c.subject);
    EXPECT_EQ(player_->LastRow(), c.row) << c.subject;
    // None of these messages may make the player send one of its own, even though a single player
    // takes them all in turn.
    EXPECT_TRUE(host->Sent().empty()) << c.subject;
  }
  EXPECT_EQ(player_->TunerID, -1) << "a file to play lets the tuner go";
}

// Every message is passed on, whatever the row did, also when it failed:
// without the engine a second load fails as the first did.
class TVPlayerPassOnTest : public TVPlayerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TVPlayerPassOnTest, EveryMessageIsPassedOnEvenWhenItsHandlerFails) {
  const bool engine = GetParam();
  Begin(engine);
  Load();
  // Watching starts after Load, so the messages of the launch itself aren't in the list.
  host->WatchPassedOn();
  // With the engine three ordinary rows run, the last being the ping's, hence row 5 below. Without
  // it the load message is sent a second time, so that its handler fails again.
  const Strings subjects =
      engine ? Strings{"tv.play", "tv.volume-up", "tv-service.event.ping"} : Strings{"plugin.loaded"};
  for (const std::string& subject : subjects) host->Send(subject, {}, /*broadcast=*/true);
  // The whole list is compared in order, so a message that is dropped, passed on twice or passed
  // on out of turn fails the test.
  EXPECT_EQ(host->PassedOn(), subjects);
  EXPECT_EQ(player_->LastRow(), engine ? 5 : 2);
  if (!engine) {
    EXPECT_TRUE(Contains(host->MainLog(), TTVPlayer::kNoEngineText));
  }
}

INSTANTIATE_TEST_SUITE_P(EngineOrNot, TVPlayerPassOnTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Engine" : "NoEngine");
                         });

// ---- The TV screen ----

class TVScreenTest : public TVPlayerTest {
 protected:
  void SetUp() override {
    Begin();
    Load();
    // This has to come before Show, as it is what fills in the TVScreen used on the next line.
    player_->OpenTVScreen();
    OleCheck(player_->TVScreen->Show());
    host->Deliver();
  }
};

TEST_F(TVScreenTest, ThePanelFillsTheScreenBlack) {
  // The player holds the panel through an interface. The cast gives null if another class is
  // behind it, which is checked before the control is used.
  auto* link = dynamic_cast<TControlLink*>(player_->TVPanel.get());
  ASSERT_NE(link, nullptr);
  TBaseControl& panel = link->Control();
  solvan::ui::Form* form = panel.GetForm();
  ASSERT_NE(form, nullptr);
  // The form is marked as out of date and painted at once, so the pixels read below come from a
  // finished drawing.
  form->Invalidate();
  form->PaintPending();
  cairo_surface_t* surface = form->Surface();
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  // An origin at 0,0 together with the size of the surface means that the panel covers the whole
  // form.
  const solvan::ui::Point origin = panel.ClientToForm({0, 0});
  EXPECT_EQ(origin.x, 0);
  EXPECT_EQ(origin.y, 0);
  EXPECT_EQ(panel.Width(), w);
  EXPECT_EQ(panel.Height(), h);
  // Rows are stepped by the stride, in bytes, because cairo may pad a row beyond its width times
  // four.
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  // With an empty surface the loops would find nothing wrong and the test would pass without
  // looking at a pixel.
  ASSERT_GT(w * h, 0);
  int other = 0;
  uint32_t first_other = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = reinterpret_cast<const uint32_t*>(pixels + static_cast<size_t>(y) * stride)[x];
      // 0xFF000000 is opaque black, so a fully transparent pixel, 0, counts as different. The
      // count rises only for such pixels, and the first one's value is kept for the failure
      // message.
      if (p != 0xFF000000u && other++ == 0) first_other = p;
    }
  EXPECT_EQ(other, 0) << std::hex << first_other;
}

// The remote's commands reach the rows as the screen's actions name them;
// digits, LEFT and RIGHT come as commands from the screen, and only a
// one-character one is a digit for row 28.
TEST_F(TVScreenTest, TheRemotesCommandsBecomeTheRowsSubjects) {
  struct Case {
    const char* command;
    int32_t row;
  };
  // NEXT and PREVIOUS go to the skip row, 18, and not to the channel row, 20, which CHANNELUP and
  // CHANNELDN reach. SELECT shares row 22 with INFO, and BACK takes the row of "tv.hide". The
  // commands run on one screen in this order, so those after BACK still have to get through.
  for (const Case& c : std::vector<Case>{{"PLAY", 12},     {"PAUSE", 11},     {"STOP", 13},     {"FFWD", 17},
                                         {"REW", 17},      {"NEXT", 18},      {"PREVIOUS", 18}, {"RECORD", 14},
                                         {"GUIDE", 25},    {"INFO", 22},      {"CHANNELUP", 20}, {"CHANNELDN", 20},
                                         {"UP", 21},       {"DOWN", 21},      {"SELECT", 22},   {"BACK", 10},
                                         {"VOLUP", 19},    {"VOLDN", 19},     {"MUTE", 19},     {"5", 28},
                                         {"LEFT", 32},     {"RIGHT", 32}}) {
    host->Command(c.command);
    EXPECT_EQ(player_->LastRow(), c.row) << c.command;
  }
}

TEST_F(TVPlayerTest, WithoutItsPanelTheTVScreenDoesNotOpen) {
  // A theme of the test's own whose "tv" screen has no panel of that name.
  solvan::testing::TempFolder theme("solvan-tv-theme");
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before the host starts with the folder.
  std::ofstream(theme.Path() + "tv.screen") << "<?xml version=\"1.0\"?><screen><cells><cell><panel name=\"video\"/>"
                                               "</cell></cells></screen>";
  Begin(true, theme.Path());
  // The load passes with such a theme, as the panel is looked up only when the screen is opened.
  Load();
  // The exception is caught by hand so that its text can be checked. One of an unrelated type
  // isn't caught here, and the test framework reports it as a failure.
  try {
    player_->OpenTVScreen();
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot locate TV panel");
  }
  // A failed open must not leave a panel behind.
  EXPECT_FALSE(player_->TVPanel);
}

// ---- Close ----

TEST_F(TVPlayerTest, CloseWritesTheStateItReadAtLoadAndLetsItsPartsGo) {
  Begin();
  // The state has to be in place before Load, which is when the player reads it.
  fs::create_directories(host->DataFolder() + "state");
  std::ofstream(StateFile(), std::ios::binary) << "ratio=2\r\nhoriz-offset=-8\r\n";
  Load();
  EXPECT_EQ(ItemText(player_->State.get(), "ratio"), "2");
  // With the file gone, whatever is read after the close can only have been written by the close.
  fs::remove(StateFile());
  // This value was never in the file, so finding it later shows that the close writes the state as
  // it is in memory and not just what was loaded.
  OleCheck(player_->State->put_Values(Variant("vmr9-hue"), Variant("12")));
  host->Send("plugin.closing");
  const std::string state = ReadFile(StateFile());
  for (const char* line : {"ratio=2", "horiz-offset=-8", "vmr9-hue=12"})
    EXPECT_NE(state.find(line), std::string::npos) << line << " in " << state;
  // The test still holds the player, so these parts are released by the closing message and not by
  // the object's destruction.
  EXPECT_FALSE(player_->Miniguide);
  EXPECT_FALSE(player_->DigitTimer);
  EXPECT_FALSE(player_->MixedOsdTimer);
  EXPECT_FALSE(player_->WatchTimer);
}

}  // namespace
