// The video player plug-in in the plug-in test host: the player's own code
// linked into the test (so that the window it drives can be read), on the
// real message queue with real system objects and state files, media made
// at test time played on the null sound output; and the staged
// VideoPlayerService.so launched as the program launches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/plugins/installed_plugins.h"
#include "foundation/plugins/plugin_props.h"
#include "platform/com/com_runtime.h"
#include "platform/loop/message_loop.h"
#include "platform/media/testing.h"
#include "platform/ui/clock.h"
#include "players/video/plugin/video_player.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::PluginTestHost;
using solvan::testing::TempFolder;
using Message = PluginTestHost::Message;
using Entry = PluginTestHost::Entry;
using Strings = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

namespace {

// The same text, braces included, loads the test's own player into the host, finds the staged
// library by discovery and names the state file that the zoom test reads and damages. Those uses
// have to change together.
const char* const kPlayerId = "{F4041BEC-5686-4983-88BA-FBFA4A3D8675}";

// The host gets the parent of the plug-in's own folder, because it looks for plug-ins inside the
// folder it is given. The staged test counts on at least one being discovered there.
std::string Plugins() { return std::string(VIDEO_PLAYER_FOLDER) + "/../"; }

// Null and empty variants both become an empty text, so a comparison made through this cannot tell
// an unset value from an empty string. Where the difference matters, as for a setting without a
// default, the test looks at the variant itself.
std::string TextOf(const Variant& v) { return v.IsNull() || v.IsEmpty() ? std::string() : VariantToString(v); }

// A value that is no array gives an empty list, the same result as an array without elements. A
// row with no choices therefore matches either form, and the checks that need a real array ask
// IsArray themselves.
Strings ArrayTexts(const Variant& v) {
  Strings out;
  if (!v.IsArray()) return out;
  // The upper bound is the last valid index, not a count, so the loop includes it: bounds 0 and 3
  // give four texts. Starting from LowerBound keeps this right for an array that does not begin at
  // 0, and the tests check the lower bound separately.
  for (int32_t i = v.array().LowerBound(); i <= v.array().UpperBound(); ++i) out.push_back(TextOf(v.array().Get(i)));
  return out;
}

// The window with the operations that later work fills, recorded.
class TRecordingForm : public TVideoForm {
 public:
  using TVideoForm::TVideoForm;
  // One text per call in call order, with any arguments after the name. The form never empties it,
  // so a test that compares the whole list has to clear it before each case.
  Strings calls;
  // None of these overrides calls the base class, so a command that lands here leaves the window's
  // own state as it was. Operations that are not overridden, such as the queue, pausing and the
  // volume, still run the real window code, and the tests read their effect from the window or
  // from the messages it causes.
  void MoveUp() override { calls.push_back("MoveUp"); }
  void MoveDown() override { calls.push_back("MoveDown"); }
  void MoveLeft() override { calls.push_back("MoveLeft"); }
  void MoveRight() override { calls.push_back("MoveRight"); }
  void ActivateButton() override { calls.push_back("ActivateButton"); }
  void ShowTitleMenu() override { calls.push_back("ShowTitleMenu"); }
  void ShowRootMenu() override { calls.push_back("ShowRootMenu"); }
  void NextAngle() override { calls.push_back("NextAngle"); }
  void NextAudioStream() override { calls.push_back("NextAudioStream"); }
  // The flag is written as 1 or 0 because two commands share this operation: video.subtitle-toggle
  // must record "NextSubtitle 1" and video.subtitle-next "NextSubtitle 0".
  void NextSubtitle(bool toggle) override { calls.push_back(std::string("NextSubtitle ") + (toggle ? "1" : "0")); }
  void SwitchDisplayMode(bool show_only) override {
    calls.push_back(std::string("SwitchDisplayMode ") + (show_only ? "1" : "0"));
  }
  void RestoreDVDBookmark(const std::string& disc) override { calls.push_back("RestoreDVDBookmark " + disc); }
  void Zoom(bool in) override { calls.push_back(std::string("Zoom ") + (in ? "1" : "0")); }
  // A set-time message without a title arrives here with title -1, so time 1500 alone records
  // "SetTime 1500 -1", while the same time with title 3 records "SetTime 1500 3".
  void SetTime(int32_t ms, int32_t title) override {
    calls.push_back("SetTime " + std::to_string(ms) + " " + std::to_string(title));
  }
};

// The setting texts as the host hands them when nothing is configured.
Settings Defaults() {
  // These are the default texts of the setting rows checked below, and a changed default has to be
  // changed in both places. DVDDecoder is left out because its row has no default; tests that need
  // it add it to the dictionary themselves.
  return {{"VideoRenderer", "Default"},
          {"VideoMonitor", "Default (within Solvan UI)"},
          {"DVDSoundDevice", "Default DirectSound Device"},
          {"DVDDisplayMode", "Default"},
          {"ClosedCaptioning", "False"},
          {"FFDShow", "False"},
          {"ResumeDVDs", "Resume DVD with a prompt"},
          {"CustomDVDNavigator", "False"},
          {"RewindBehavior", "Rewind"},
          {"FastForwardBehavior", "Fast-Forward"},
          {"RepeatTime", "10"},
          {"AdvanceTime", "30"},
          {"VideoAspectRatio", "Default"},
          {"ResumeVideos", "Resume videos with a prompt"},
          {"SkipBehavior", "Skip buttons skip back/fwd certain # of seconds"},
          {"SkipTime", "60"},
          {"CheckExists", "False"},
          {"EndPlaylistBehavior", "Return to Menu"},
          {"ZoomBehavior", "Zoom both vertical and horizontal"}};
}

// The state file as name=value pairs.
std::map<std::string, std::string> ReadState(const std::string& path) {
  // A file that cannot be opened yields an empty map rather than an error, and looking up a
  // missing name then gives an empty text, so the comparison in the test is what fails.
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // getline cuts at the line feed only, so a file with CR LF endings would otherwise leave a
    // carriage return at the end of each value and "3" would not compare equal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The split is at the first equals sign, so "a=b=c" gives the name a and the value b=c. Lines
    // without one are skipped, and a repeated name keeps its last value.
    if (const size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// Each test gets a fresh host and, through Load, a player that runs inside the test process, so
// the window can be read directly while commands go in and events come out as messages. Only the
// media folder is shared by the suite. A test sends through host_, reads what came back with
// SentOf, Subjects or DebugSince, and looks at the window through W.
class VideoPlayerTest : public ::testing::Test {
 protected:
  // This runs once, before the first SetUp, and so before any window of the suite exists. The
  // environment change holds for the whole process and is not undone afterwards, so tests that
  // need a display have to run in another process.
  static void SetUpTestSuite() {
    // No display: the renderers fall back to the frame sink.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // One folder for the whole suite lets the clip and the disc be made once and played by later
    // tests, whichever test asks first.
    media_ = std::make_unique<TempFolder>("solvan-video-player-media");
  }
  // The folder is held by a static member, so without this it would last until the static objects
  // are destroyed at program exit.
  static void TearDownTestSuite() { media_.reset(); }

  void SetUp() override { NewHost(); }
  void TearDown() override {
    // The test lets go of the player before the host it was loaded into. The member order gives
    // the same sequence on destruction, since player_ is declared after host_; keep both that way.
    player_.reset();
    host_.reset();
  }

  void NewHost() {
    player_.reset();
    host_.reset();  // one host at a time: each takes over the process's loggers
    host_ = std::make_unique<PluginTestHost>(Plugins());
    // The library server stays loaded for the process; each host's registry learns it anew.
    using Module = std::shared_ptr<solvan::com::ComLibrary>;
    // The pointer is static and never deleted, so the library is loaded by the first host's set-up
    // and never unloaded through it. Registration below is repeated for each host, because a new
    // host starts with a registry that does not know the server.
    static const Module* library = new Module(solvan::com::LoadComLibrary(SOLVAN_LIBRARY_SERVER));
    // The first parentheses fetch the library's entry point and the second call it. NewHost runs
    // from SetUp, so a fatal failure here also keeps the test body from running.
    ASSERT_EQ((*library)->register_server()(), S_OK);
  }
  // A player of the test's own, not loaded.
  ComPtr<TVideoPlayer> NewPlayer() {
    // Everything set here has to be in place before the player makes its window, which happens on
    // loading, on the first SetProperties or when the sound device row is asked for. The folder
    // matters to the decoder setting too: a graph name such as my.grf is resolved against
    // PluginFolder.
    ComPtr<TVideoPlayer> player = MakeCom<TVideoPlayer>();
    player->PluginFolder = folder_.File("plugin");
    player->WindowOptions.audio_output = solvan::media::kNullAudioOutput;
    // The factory is what puts the recording form in place of the plain window, and the cast in W
    // relies on it. The null audio output set above reaches the form through the options passed
    // here.
    player->WindowFactory = [](const TVideoForm::TOptions& options) {
      return std::make_unique<TRecordingForm>(nullptr, options);
    };
    return player;
  }
  // Makes a new player on the current host, so calling it again after plugin.closing imitates a
  // restart with the same state file. The assertion ends only this helper, not the calling test,
  // which would then go on with a player that was not loaded.
  void Load(Settings settings = {}) {
    player_ = NewPlayer();
    ASSERT_TRUE(host_->LoadObject(kPlayerId, player_.get(), settings)) << ::testing::PrintToString(host_->MainLog());
  }
  // The cast is unchecked: it holds only while the window exists and came from NewPlayer's
  // factory. There is no window before loading or after plugin.closing, and the disc test, which
  // installs a factory of its own, must not use this.
  TRecordingForm& W() { return static_cast<TRecordingForm&>(*player_->Window()); }

  // The clip is made by the first test that asks and found on disk by later ones. The check is an
  // EXPECT because a fatal assertion can only be used in a function that returns nothing; the path
  // is returned even when making the file failed.
  static std::string Bars() {
    const std::string path = media_->File("bars.mp4");
    if (!std::filesystem::exists(path)) {
      std::string error;
      EXPECT_TRUE(solvan::media::MakeTestVideo(path, 75, 160, 120, &error)) << error;
    }
    return path;
  }

  // Keeps the order of the host's record and compares the subject exactly, case included. The
  // result covers everything recorded since the last ClearSent, so tests clear the record right
  // before the step they examine.
  std::vector<Message> SentOf(const std::string& subject) const {
    std::vector<Message> out;
    for (const Message& m : host_->Sent())
      if (m.subject == subject) out.push_back(m);
    return out;
  }
  // Repeated subjects stay in the list, so comparing it checks the number and the order of the
  // messages as well as their names.
  Strings Subjects() const {
    Strings out;
    for (const Message& m : host_->Sent()) out.push_back(m.subject);
    return out;
  }
  // The texts of the debug lines after `from`, without the record's prefix.
  Strings DebugSince(size_t from) const {
    // The argument is the size of the log before the step, which is also the index of the first
    // new line. Records from other sources are passed over, so a line logged by the host does not
    // disturb the comparison.
    Strings out;
    const Strings log = host_->DebugLog();
    const std::string prefix = ") : ";
    for (size_t i = from; i < log.size(); ++i) {
      // The text starts right after the first ") : " of the record, so a message that contains the
      // same characters itself is still returned whole. A record without that mark is left out.
      const size_t at = log[i].find(prefix);
      if (log[i].find("FROM Video Player") != std::string::npos && at != std::string::npos)
        out.push_back(log[i].substr(at + prefix.size()));
    }
    return out;
  }
  // The player's answer to a message made by its own system object.
  HRESULT Direct(const std::string& subject, solvan::kit::MessageValues values, VARIANT_BOOL* go_on) {
    ComPtr<ISolvanMessage> m = solvan::kit::NewMessage(W().SolvanSystem.get(), subject, values);
    return player_->OnMessage(nullptr, m.get(), go_on);
  }
  // Asks the player for its queue and returns the last answer. It empties the host's record first,
  // so anything a test still wants to read from there has to be read before. Without an answer the
  // result is an empty message, and the caller's check of the list size fails instead of reading
  // past the end.
  Message Queue() {
    host_->ClearSent();
    host_->Send("video.send-queue");
    const std::vector<Message> sent = SentOf("video.event.queue-changed");
    return sent.empty() ? Message{} : sent.back();
  }

  static inline std::unique_ptr<TempFolder> media_;
  // The order of these two members matters: scoped_ is built with clock_, so clock_ must be
  // declared first, and it is then also destroyed last.
  solvan::ui::ManualClock clock_;
  solvan::ui::ScopedClock scoped_{clock_};
  TempFolder folder_{"solvan-video-player"};
  std::unique_ptr<PluginTestHost> host_;
  ComPtr<TVideoPlayer> player_;
};

// ---- Settings ----

TEST_F(VideoPlayerTest, TheSettingsAreTheTwentyRows) {
  ComPtr<TVideoPlayer> player = NewPlayer();
  struct Row {
    const char *name, *caption, *type, *group;
    const char* default_text;  // null: none
    // Only the beginning and the end of the help text are compared, which leaves the wording
    // between them free.
    const char *help_start, *help_end;
    // Left empty both for rows without choices and for the sound device row, whose list comes from
    // the machine and is compared with the media layer instead.
    Strings choices;
  };
  // The order is part of the check, since the player numbers its settings from 1: rows[0] is index
  // 1 and rows[19] is index 20. A new setting in the middle shifts the indexes after it, including
  // the 4 used for the sound device below.
  const Row rows[] = {
      {"VideoRenderer", "Video Renderer", "string", "Display settings", "Default", "Video display renderer, can",
       "Default will just the Windows default video display type.", {"Default", "Overlay", "VMR7", "VMR9"}},
      {"VideoMonitor", "Video Display Monitor", "string", "Display settings", "Default (within Solvan UI)",
       "Video monitor where", "separate from where Solvan is on.",
       {"Default (within Solvan UI)", "Monitor 1", "Monitor 2", "Monitor 3", "Monitor 4"}},
      {"DVDDecoder", "DVD Decoder selection", "custom", "DVD settings", nullptr, "Use this dialog",
       "the speaker configuration.", {}},
      {"DVDSoundDevice", "Sound Device to use for DVD playback", "string", "DVD settings",
       "Default DirectSound Device", "Select which sound device", "depending on your sound card.", {}},
      {"DVDDisplayMode", "DVD Display Mode", "string", "DVD settings", "Default", "Choose how you want the DVD",
       "Fill SCreen takes up the entire display.",
       {"Default", "Fill Screen", "Pan & Scan", "4 x 3 Crop", "Anamorphic"}},
      {"ClosedCaptioning", "Show Closed Captioning?", "bool", "DVD settings", "False", "Do you want to show",
       "on DVD's?", {}},
      {"FFDShow", "Use ffdshow for DVD's?", "bool", "DVD settings", "False", "Do you want to use ffdshow",
       "choices.\r\nAlso you will want to choose the DVD decoder you are using in the 'DVD Decoder' setting above, "
       "instead of just 'Default Decoder'",
       {}},
      {"ResumeDVDs", "Resume previously played DVDs?", "string", "DVD settings", "Resume DVD with a prompt",
       "If set to show a prompt", "watching it.\r\nIf you choose the no prompt option, then it will resume the DVD "
       "without asking you",
       {"No Resume", "Resume DVD with a prompt", "Resume DVD without a prompt"}},
      {"CustomDVDNavigator", "(Advanced) Use custom DVD Navigator filter?", "bool", "DVD settings", "False",
       "Note: Using this setting", "and WinDVD 4.5 and up", {}},
      {"RewindBehavior", "Rewind behavior (only on files)", "string", "Video file settings", "Rewind",
       "Rewind: will perform a smooth rewind (if possible) for the video file\r\nRepeat:", "from the setting below",
       {"Repeat", "Rewind"}},
      {"FastForwardBehavior", "Fast Forward behavior (only on files)", "string", "Video file settings",
       "Fast-Forward", "Fast-Forward: will perform a smooth fast forward (if possible) for the video file\r\nAdvance:",
       "from the setting below", {"Fast-Forward", "Advance"}},
      {"RepeatTime", "Repeat time (in seconds)", "int", "Video file settings", "10", "The number of seconds to skip back.",
       "with the value set to Repeat", {}},
      {"AdvanceTime", "Advance time (in seconds)", "int", "Video file settings", "30",
       "The number of seconds to skip forward.", "with the value set to Advance", {}},
      {"VideoAspectRatio", "Video Aspect Ratio", "string", "Video file settings", "Default", "Default: uses aspect",
       "fills screen with video", {"Default", "Fill Screen", "Force 4x3", "Force 16x9", "Anamorphic"}},
      {"ResumeVideos", "Resume previously played videos?", "string", "Video file settings",
       "Resume videos with a prompt", "If set to show a prompt", "\r\nIf you choose the no prompt option, then it "
       "will resume the video without asking you",
       {"No Resume", "Resume videos with a prompt", "Resume videos without a prompt"}},
      {"SkipBehavior", "Skip buttons behavior", "string", "Video file settings",
       "Skip buttons skip back/fwd certain # of seconds", "You can choose to either have",
       "with in the current video file",
       {"Skip buttons skip back/fwd certain # of seconds", "Skip buttons skip between files in the playlist"}},
      {"SkipTime", "Skip time (in seconds)", "int", "Video file settings", "60", "The number of seconds to skip when",
       "'Skip buttons skip back/fwd certain # of seconds'", {}},
      {"CheckExists", "Check if file exists before trying to play video", "bool", "Video file settings", "False",
       "When checked,", "before playing the video.", {}},
      {"EndPlaylistBehavior", "End of playlist behavior", "string", "Video file settings", "Return to Menu",
       "Choose to either do nothing", "loop at the beginning of the playlist.",
       {"Return to Menu", "Do nothing (stays at video screen)", "Start video playlist at the beginning"}},
      {"ZoomBehavior", "Zoom In/Out behavior", "string", "Miscellaneous", "Zoom both vertical and horizontal",
       "Choose to either zoom in/out", "just horizontal, or just vertical.",
       {"Zoom both vertical and horizontal", "Zoom just vertically", "Zoom just horizontally"}},
  };
  // The loop goes one step past the rows at both ends, so 0 and 21 show that an index outside 1 to
  // 20 is answered with "no more" and an untouched definition.
  for (int32_t index = 0; index <= 21; ++index) {
    SCOPED_TRACE(index);
    ComPtr<TPluginProp> definition = TPluginProp::Create();
    // Starting from true means that the false expected for 0 and 21 has to be written by the
    // player and cannot be a leftover.
    VARIANT_BOOL more = VARIANT_TRUE;
    OleCheck(player->GetProperty(index, definition.get(), &more));
    std::string text;
    if (index == 0 || index == 21) {
      EXPECT_EQ(more, VARIANT_FALSE);
      OleCheck(definition->get_Name(&text));
      EXPECT_EQ(text, "") << "nothing filled";
      continue;
    }
    ASSERT_EQ(more, VARIANT_TRUE);
    // Settings count from 1 and the table from 0, so index 4 reads rows[3], the sound device.
    const Row& row = rows[index - 1];
    Variant value;
    OleCheck(definition->get_Name(&text));
    EXPECT_EQ(text, row.name);
    OleCheck(definition->get_Caption(&text));
    EXPECT_EQ(text, row.caption);
    OleCheck(definition->get_DataType(&text));
    EXPECT_EQ(text, row.type);
    OleCheck(definition->get_GroupCaption(&text));
    EXPECT_EQ(text, row.group);
    OleCheck(definition->get_DefaultValue(&value));
    if (row.default_text) {
      EXPECT_EQ(TextOf(value), row.default_text);
    } else {
      // TextOf would turn an unset value into an empty text, so a row without a default is checked
      // on the variant itself.
      EXPECT_TRUE(value.IsNull() || value.IsEmpty());
    }
    OleCheck(definition->get_HelpText(&text));
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the text begins with help_start.
    EXPECT_EQ(text.rfind(row.help_start, 0), 0u) << text;
    // The length is tested first because the subtraction is unsigned: a help text of 5 characters
    // against an ending of 8 would wrap to a huge position, and compare would throw.
    EXPECT_TRUE(text.size() >= std::string(row.help_end).size() &&
                text.compare(text.size() - std::string(row.help_end).size(), std::string::npos, row.help_end) == 0)
        << text;
    OleCheck(definition->get_Choices(&value));
    if (index == 4) {
      // The sound outputs of the media layer, from 0.
      EXPECT_EQ(ArrayTexts(value), solvan::media::AudioOutputs());
      // A machine without sound outputs may give no array at all, which ArrayTexts reads as an
      // empty list, so the lower bound is checked only when there is one.
      if (value.IsArray()) {
        EXPECT_EQ(value.array().LowerBound(), 0);
      }
      continue;
    }
    EXPECT_EQ(ArrayTexts(value), row.choices);
    if (!row.choices.empty()) {
      ASSERT_TRUE(value.IsArray());
      EXPECT_EQ(value.array().LowerBound(), 0);
      // The upper bound is the last index, so a row of four choices has to span 0 to 3.
      EXPECT_EQ(value.array().UpperBound(), static_cast<int32_t>(row.choices.size()) - 1);
    }
  }
  // This player was neither loaded nor given settings, so listing the sound outputs is the step
  // that created the window. The speaker test below uses the same call to obtain one.
  EXPECT_NE(player->Window(), nullptr) << "row 4 made the window";
}

// Each setting's texts and the window property they set.
TEST_F(VideoPlayerTest, EachSettingTextSetsItsWindowProperty) {
  using Field = std::function<std::string(TVideoForm&)>;
  // Booleans and enumeration values convert to int on the way in, so a flag reads as "1" or "0".
  // Joining two of them shows a pair at once: "11" is resume with a prompt, "10" resume without
  // one and "00" no resume.
  auto n = [](int v) { return std::to_string(v); };
  const std::map<std::string, Field> fields = {
      {"decoder", [&](TVideoForm& w) { return n(w.DVDDecoder); }},
      {"graph", [](TVideoForm& w) { return w.CustomDVDGraphFile; }},
      {"sound", [](TVideoForm& w) { return w.AudioDevice; }},
      {"dvd-mode", [&](TVideoForm& w) { return n(w.DVDDisplayMode); }},
      {"cc", [&](TVideoForm& w) { return n(w.ClosedCaption); }},
      {"ffdshow", [&](TVideoForm& w) { return n(w.UseFFDShow); }},
      {"navigator", [&](TVideoForm& w) { return n(w.UseCustomDVDNavigator); }},
      {"resume-videos", [&](TVideoForm& w) { return n(w.ResumeVideos) + n(w.PromptResumeVideos); }},
      {"resume-dvds", [&](TVideoForm& w) { return n(w.ResumeDVDs) + n(w.PromptResumeDVDs); }},
      {"renderer", [&](TVideoForm& w) { return n(w.RendererChoice); }},
      {"aspect", [&](TVideoForm& w) { return n(w.VideoAspectRatio); }},
      {"rewind", [&](TVideoForm& w) { return n(w.RewindMode); }},
      {"forward", [&](TVideoForm& w) { return n(w.FastForwardMode); }},
      {"repeat", [&](TVideoForm& w) { return n(w.RepeatTime); }},
      {"advance", [&](TVideoForm& w) { return n(w.AdvanceTime); }},
      {"exists", [&](TVideoForm& w) { return n(w.CheckExists); }},
      {"skip-seconds", [&](TVideoForm& w) { return n(w.SkipBySeconds); }},
      {"end", [&](TVideoForm& w) { return n(w.EndOfQueueBehavior); }},
      {"zoom", [&](TVideoForm& w) { return n(w.ZoomBehavior); }},
      {"skip", [&](TVideoForm& w) { return n(w.SkipTime); }},
      {"monitor", [&](TVideoForm& w) { return n(w.MonitorDisplayNumber); }},
  };
  // The trailing slash belongs to the expected text, which is built by plain joining: my.grf has
  // to end up as this folder followed by my.grf.
  const std::string folder = folder_.File("plugin") + "/";
  // An unknown text does not mean the same for each setting. "anamorphic" leaves the display mode
  // at 3, and "Monitor 5" leaves the monitor at 4, but "Anything" turns the renderer from VMR9
  // back to 3 and "Other" turns rewind back to 0. The flags differ too: ClosedCaptioning takes
  // only "True" as on, while CheckExists also takes numbers, so "2" gives 1.
  const struct {
    const char *setting, *text, *field;
    std::string expected;
    const char* before = nullptr;  // applied first: an unknown text keeps its property
  } cases[] = {
      {"DVDDecoder", "", "decoder", "0"},
      {"DVDDecoder", "Default Decoder", "decoder", "0"},
      {"DVDDecoder", "WinDVD", "decoder", "1"},
      {"DVDDecoder", "PowerDVD", "decoder", "2"},
      {"DVDDecoder", "NVDVD", "decoder", "3"},
      {"DVDDecoder", "Sonic Cinemaster", "decoder", "4"},
      {"DVDDecoder", "PowerDVD (ATI)", "decoder", "5"},
      {"DVDDecoder", "PowerDVD (Dell)", "decoder", "6"},
      {"DVDDecoder", "SnapStream", "decoder", "7"},
      {"DVDDecoder", "my.grf", "decoder", "8"},
      {"DVDDecoder", "my.grf", "graph", folder + "my.grf"},
      {"DVDDecoder", "Use a custom graph file(specify file below)", "graph", folder + "custom.grf"},
      {"DVDDecoder", "windvd", "graph", folder + "windvd"},  // names compare with case
      {"DVDSoundDevice", "Some Card", "sound", "Some Card"},
      {"DVDDisplayMode", "Default", "dvd-mode", "0", "Anamorphic"},
      {"DVDDisplayMode", "Fill Screen", "dvd-mode", "1"},
      {"DVDDisplayMode", "Pan & Scan", "dvd-mode", "2"},
      {"DVDDisplayMode", "4 x 3 Crop", "dvd-mode", "3"},
      {"DVDDisplayMode", "Anamorphic", "dvd-mode", "4"},
      {"DVDDisplayMode", "anamorphic", "dvd-mode", "3", "4 x 3 Crop"},
      {"ClosedCaptioning", "True", "cc", "1"},
      {"ClosedCaptioning", "False", "cc", "0", "True"},
      {"ClosedCaptioning", "true", "cc", "0", "True"},
      {"FFDShow", "True", "ffdshow", "1"},
      {"FFDShow", "1", "ffdshow", "0", "True"},
      {"CustomDVDNavigator", "True", "navigator", "1"},
      {"CustomDVDNavigator", "False", "navigator", "0", "True"},
      {"ResumeVideos", "Resume videos with a prompt", "resume-videos", "11", "No Resume"},
      {"ResumeVideos", "Resume videos without a prompt", "resume-videos", "10"},
      {"ResumeVideos", "No Resume", "resume-videos", "00"},
      {"ResumeVideos", "Never", "resume-videos", "10", "Resume videos without a prompt"},
      {"ResumeDVDs", "Resume DVD with a prompt", "resume-dvds", "11", "No Resume"},
      {"ResumeDVDs", "Resume DVD without a prompt", "resume-dvds", "10"},
      {"ResumeDVDs", "No Resume", "resume-dvds", "00"},
      {"ResumeDVDs", "Never", "resume-dvds", "00", "No Resume"},
      {"VideoRenderer", "Overlay", "renderer", "0"},
      {"VideoRenderer", "VMR7", "renderer", "1"},
      {"VideoRenderer", "VMR9", "renderer", "2"},
      {"VideoRenderer", "Default", "renderer", "3", "VMR9"},
      {"VideoRenderer", "Anything", "renderer", "3", "VMR9"},
      {"VideoAspectRatio", "Default", "aspect", "0", "Anamorphic"},
      {"VideoAspectRatio", "Fill Screen", "aspect", "1"},
      {"VideoAspectRatio", "Force 4x3", "aspect", "2"},
      {"VideoAspectRatio", "Force 16x9", "aspect", "3"},
      {"VideoAspectRatio", "Anamorphic", "aspect", "4"},
      {"VideoAspectRatio", "Stretch", "aspect", "3", "Force 16x9"},
      {"RewindBehavior", "Repeat", "rewind", "1"},
      {"RewindBehavior", "Rewind", "rewind", "0", "Repeat"},
      {"RewindBehavior", "Other", "rewind", "0", "Repeat"},
      {"FastForwardBehavior", "Fast-Forward", "forward", "0", "Advance"},
      {"FastForwardBehavior", "Advance", "forward", "1"},
      {"FastForwardBehavior", "Other", "forward", "1"},
      {"RepeatTime", "15", "repeat", "15"},
      {"AdvanceTime", "45", "advance", "45"},
      {"SkipTime", "90", "skip", "90"},
      {"CheckExists", "True", "exists", "1"},
      {"CheckExists", "false", "exists", "0", "True"},
      {"CheckExists", "2", "exists", "1"},
      {"CheckExists", "0", "exists", "0", "True"},
      {"SkipBehavior", "Skip buttons skip back/fwd certain # of seconds", "skip-seconds", "1",
       "Skip buttons skip between files in the playlist"},
      {"SkipBehavior", "Skip buttons skip between files in the playlist", "skip-seconds", "0"},
      {"EndPlaylistBehavior", "Return to Menu", "end", "0", "Start video playlist at the beginning"},
      {"EndPlaylistBehavior", "Do nothing (stays at video screen)", "end", "1"},
      {"EndPlaylistBehavior", "Start video playlist at the beginning", "end", "2"},
      {"EndPlaylistBehavior", "Loop", "end", "2", "Start video playlist at the beginning"},
      {"ZoomBehavior", "Zoom both vertical and horizontal", "zoom", "0", "Zoom just horizontally"},
      {"ZoomBehavior", "Zoom just vertically", "zoom", "1"},
      {"ZoomBehavior", "Zoom just horizontally", "zoom", "2"},
      {"ZoomBehavior", "Zoom", "zoom", "2", "Zoom just horizontally"},
      {"VideoMonitor", "Default (within Solvan UI)", "monitor", "0", "Monitor 4"},
      {"VideoMonitor", "Monitor 1", "monitor", "1"},
      {"VideoMonitor", "Monitor 2", "monitor", "2"},
      {"VideoMonitor", "Monitor 3", "monitor", "3"},
      {"VideoMonitor", "Monitor 4", "monitor", "4"},
      {"VideoMonitor", "Monitor 5", "monitor", "4", "Monitor 4"},
  };
  // One player serves all the cases, so a property keeps what the case before left in it. That is
  // why cases expecting a default or a fallback value name a text to apply first.
  ComPtr<TVideoPlayer> player = NewPlayer();
  // Each call hands over a fresh, complete set of defaults with a single text replaced, so the
  // other settings in the set return to their defaults every time. The tested setting is written
  // last, because it has to win over the default of the same name.
  auto apply = [&](const std::string& setting, const std::string& text) {
    ComPtr<TDictionary> values = TDictionary::CreateCounted();
    for (const auto& [name, value] : Defaults()) values->SetValue(name, Variant(value));
    // This name is read when the decoder text is the one for a custom graph file: the graph then
    // becomes the plug-in folder plus custom.grf. With another decoder text, such as my.grf, that
    // text itself is the file name.
    values->SetValue("CustomDVDPlaybackGraph", Variant("custom.grf"));
    values->SetValue(setting, Variant(text));
    std::string error;
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(player->SetProperties(values.get(), &error, &ok), S_OK) << setting << " " << text;
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(error, "");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " = \"" + c.text + "\"");
    // The first text moves the property away from the expected value where that is the point of
    // the case. For "Rewind" expected as 0, applying "Repeat" sets it to 1 first, so a setting
    // that did nothing would be noticed.
    if (c.before) apply(c.setting, c.before);
    apply(c.setting, c.text);
    // The lookup with at throws for a field name missing from the map, so a misspelt key in the
    // table fails the test instead of calling an empty function.
    EXPECT_EQ(fields.at(c.field)(*player->Window()), c.expected);
  }
}

// Settings are applied in the player's own fixed order, not in the order of the dictionary, and
// the first value that cannot be read stops the rest without undoing what was done. The test shows
// where that point lies by looking at which window properties moved.
TEST_F(VideoPlayerTest, ABadNumberFailsTheSettingsAfterTheEarlierOnesAreApplied) {
  ComPtr<TVideoPlayer> player = NewPlayer();
  ComPtr<TDictionary> values = TDictionary::CreateCounted();
  for (const auto& [name, value] : Defaults()) values->SetValue(name, Variant(value));
  std::string error;
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(player->SetProperties(values.get(), &error, &ok), S_OK);
  TVideoForm& w = *player->Window();
  // These values are written straight into the window and differ both from the defaults and from
  // what the dictionary holds in the failing call. AdvanceTime, for instance, is 77 here, 30 by
  // default and 5 in the new set, so finding 77 afterwards proves that the setting was not
  // reached.
  w.AdvanceTime = 77;
  w.SkipTime = 88;
  w.MonitorDisplayNumber = 3;
  w.ZoomBehavior = 2;
  w.EndOfQueueBehavior = 1;
  w.SkipBySeconds = false;
  w.CheckExists = true;
  // Only these names are replaced and the rest keep their default texts. The zoom and end of
  // playlist settings would therefore go back to 0 if the player got as far as them, and the
  // checks below expect 2 and 1.
  for (const auto& [name, value] : Settings{{"DVDDecoder", "NVDVD"},
                                           {"DVDSoundDevice", "Card"},
                                           {"DVDDisplayMode", "Pan & Scan"},
                                           {"ClosedCaptioning", "True"},
                                           {"VideoRenderer", "VMR7"},
                                           {"VideoAspectRatio", "Force 4x3"},
                                           {"RewindBehavior", "Repeat"},
                                           {"FastForwardBehavior", "Advance"},
                                           {"RepeatTime", "abc"},
                                           {"AdvanceTime", "5"},
                                           {"CheckExists", "False"},
                                           {"SkipTime", "6"},
                                           {"VideoMonitor", "Monitor 1"}})
    values->SetValue(name, Variant(value));
  EXPECT_TRUE(FAILED(player->SetProperties(values.get(), &error, &ok)));
  EXPECT_EQ(w.DVDDecoder, TVideoForm::NVDVD);
  EXPECT_EQ(w.AudioDevice, "Card");
  EXPECT_EQ(w.DVDDisplayMode, TVideoForm::FourBy3PanScan);
  EXPECT_TRUE(w.ClosedCaption);
  EXPECT_EQ(w.RendererChoice, 1);
  EXPECT_EQ(w.VideoAspectRatio, TVideoForm::Force4x3);
  EXPECT_EQ(w.RewindMode, TVideoForm::RepeatBackBehavior);
  EXPECT_EQ(w.FastForwardMode, TVideoForm::Advance);
  // The 10 comes from the first, successful call: the text "abc" must leave the old value standing
  // rather than set it to 0.
  EXPECT_EQ(w.RepeatTime, 10);
  EXPECT_EQ(w.AdvanceTime, 77);
  EXPECT_TRUE(w.CheckExists);
  EXPECT_FALSE(w.SkipBySeconds);
  EXPECT_EQ(w.EndOfQueueBehavior, 1);
  EXPECT_EQ(w.ZoomBehavior, 2);
  EXPECT_EQ(w.SkipTime, 88);
  EXPECT_EQ(w.MonitorDisplayNumber, 3);

  // With the number repaired the call gets further and stops at CheckExists. AdvanceTime now
  // becomes 5 while SkipTime keeps its 88, which places the order as RepeatTime, AdvanceTime,
  // CheckExists, SkipTime.
  values->SetValue("RepeatTime", Variant("12"));
  values->SetValue("CheckExists", Variant("maybe"));
  EXPECT_TRUE(FAILED(player->SetProperties(values.get(), &error, &ok))) << "a bad Boolean fails too";
  EXPECT_EQ(w.AdvanceTime, 5);
  EXPECT_EQ(w.SkipTime, 88);
}

// The two names take different ways to the same answer: DVDDecoder has a dialog that cannot show
// because the suite removed the display, and VideoRenderer has no editor. Both must count as a
// normal, unaccepted edit, not as an error.
TEST_F(VideoPlayerTest, OnlyTheDecoderSettingHasAnEditorAndWithoutADisplayItIsNotAccepted) {
  ComPtr<TVideoPlayer> player = NewPlayer();
  for (const char* name : {"DVDDecoder", "VideoRenderer"}) {
    SCOPED_TRACE(name);
    std::string value = "WinDVD";
    // It starts as true so that the player has to write the false itself.
    VARIANT_BOOL accepted = VARIANT_TRUE;
    EXPECT_EQ(player->EditCustomProperty(0, name, &value, &accepted), S_OK);
    EXPECT_EQ(accepted, VARIANT_FALSE);
    EXPECT_EQ(value, "WinDVD");
  }
}

TEST_F(VideoPlayerTest, TheSpeakerAnswerLooksUpTheBrandsFilterAndFindsNone) {
  ComPtr<TVideoPlayer> player = NewPlayer();
  player->ConfigureSpeakers("WinDVD");  // no window yet: nothing
  EXPECT_EQ(player->Window(), nullptr);
  ComPtr<TPluginProp> definition = TPluginProp::Create();
  VARIANT_BOOL more = VARIANT_FALSE;
  // Asking for the sound device row creates the window, which FindFilterByName needs and without
  // which ConfigureSpeakers above did nothing.
  OleCheck(player->GetProperty(4, definition.get(), &more));
  for (int brand = 0; brand < 4; ++brand) {
    EXPECT_FALSE(player->Window()->FindFilterByName("{083863F1-70DE-11D0-BD40-00A0C911CE86}",
                                                    TVideoForm::AudioDecoderFilterName(brand), false))
        << TVideoForm::AudioDecoderFilterName(brand);
  }
  for (const char* decoder : {"WinDVD", "PowerDVD", "NVDVD", "Sonic Cinemaster", "SnapStream"})
    player->ConfigureSpeakers(decoder);  // looked up, nothing shown, no error
  // The registered sign is part of the name that is looked up, so the text must not be reduced to
  // plain ASCII.
  EXPECT_STREQ(TVideoForm::AudioDecoderFilterName(3), "Sonic Cinemaster\u00ae DS Audio Decoder");
}

// ---- Commands ----

TEST_F(VideoPlayerTest, EachCommandHasItsWindowOperationAndDebugLine) {
  // The table runs on one loaded player from top to bottom, and the order carries meaning:
  // remove-from-queue takes out the a.ogg added just before, show-window undoes the panel that
  // set-window made known, and stop ends the disc that play-dvd queued. Moving a case can change
  // what its neighbours send.
  Load();
  using Check = std::function<void()>;
  // Each case lists what a command must leave behind in three places: the debug log, the recorded
  // window calls and the messages sent. An empty list is a claim that nothing happened there, not
  // a gap, unless any_sent is set. The VIDEO.MUTE case shows that subjects match without regard to
  // case, while the log line keeps the lower-case name.
  const struct Case {
    const char* subject;
    std::vector<std::pair<std::string, std::string>> values;
    const char* line;  // null: none
    Strings calls;
    Strings sent;
    // Runs after the messages have been delivered, so it may look at the window as well as at the
    // host's record.
    Check check = nullptr;
    bool any_sent = false;  // what the window tells is its own tests' business
  } cases[] = {
      {"video.set-time", {{"time", "1500"}}, "VideoPlayer: video.set-time called", {"SetTime 1500 -1"}, {}},
      {"video.set-time", {{"time", "1500"}, {"title", "3"}}, "VideoPlayer: video.set-time called",
       {"SetTime 1500 3"}, {}},
      {"video.set-window-bounds", {{"width", "320"}, {"height", "240"}, {"left", "10"}, {"top", "20"}},
       "VideoPlayer: video.set-window-bounds called", {}, {},
       [&] { EXPECT_EQ(W().TargetRect(), (solvan::ui::Rect{0, 0, 320, 240})); }},
      {"video.set-window", {{"handle", "77"}, {"hdc", "5"}}, "VideoPlayer: video.set-window called: 77", {}, {},
       [&] { EXPECT_TRUE(W().PanelKnown()); }},
      {"video.show-window", {{"show", "False"}}, "VideoPlayer: video.show-window called: ", {}, {},
       [&] { EXPECT_FALSE(W().PanelKnown()); }},
      {"video.add-to-queue", {{"file", "a.ogg"}}, "VideoPlayer: video.add-to-queue called: a.ogg", {},
       {"video.event.queue-changed"}},
      {"video.remove-from-queue", {{"file", "a.ogg"}}, nullptr, {},
       {"video.event.queue-changed", "video.event.current-item-changed"}},
      {"video.clear-queue", {}, "VideoPlayer: video.clear-queue called", {},
       {"video.event.queue-changed", "video.event.current-item-changed"}},
      {"video.play-dvd", {{"path", "/media/disc"}}, "VideoPlayer: video.play-dvd called: /media/disc", {},
       {"video.event.queue-changed", "video.event.display-change", "system.screensaver-disable"}},
      {"video.stop", {}, "VideoPlayer: video.stop called: ", {}, {"system.screensaver-enable"}},
      {"video.play", {}, "VideoPlayer: video.play called: ", {}, {}, nullptr, true},
      {"video.pause", {}, "VideoPlayer: video.pause called: ", {}, {}, nullptr, true},
      {"video.next", {}, "VideoPlayer: video.next called: ", {}, {}, nullptr, true},
      {"video.previous", {}, "VideoPlayer: video.previous called: ", {}, {}, nullptr, true},
      {"video.forward", {}, "VideoPlayer: video.forward called: ", {}, {}, nullptr, true},
      {"video.rewind", {}, "VideoPlayer: video.rewind called: ", {}, {}, nullptr, true},
      {"video.repeat", {}, "VideoPlayer: video.repeat called: ", {}, {}, nullptr, true},
      {"video.advance", {}, "VideoPlayer: video.advance called: ", {}, {}, nullptr, true},
      {"video.set-queue-position", {{"position", "1"}}, "VideoPlayer: video.set-queue-position called: ", {}, {},
       nullptr, true},
      {"video.up", {}, "VideoPlayer: video.up called: ", {"MoveUp"}, {}},
      {"video.down", {}, "VideoPlayer: video.down called: ", {"MoveDown"}, {}},
      {"video.left", {}, "VideoPlayer: video.left called: ", {"MoveLeft"}, {}},
      {"video.right", {}, "VideoPlayer: video.right called: ", {"MoveRight"}, {}},
      {"video.select", {}, "VideoPlayer: video.select called: ", {"ActivateButton"}, {}},
      {"video.menu", {}, "VideoPlayer: video.menu called: ", {"ShowTitleMenu"}, {}},
      {"video.top-menu", {}, "VideoPlayer: video.top-menu called: ", {"ShowRootMenu"}, {}},
      {"video.angle-next", {}, "VideoPlayer: video.angle-next called: ", {"NextAngle"}, {}},
      {"video.audio-next", {}, "VideoPlayer: video.audio-next called: ", {"NextAudioStream"}, {}},
      {"video.subtitle-next", {}, "VideoPlayer: video.subtitle-next called: ", {"NextSubtitle 0"}, {}},
      {"video.subtitle-toggle", {}, "VideoPlayer: video.subtitle-toggle called: ", {"NextSubtitle 1"}, {}},
      {"video.switch-display-mode", {}, "VideoPlayer: video.switch-display-mode called: ", {"SwitchDisplayMode 0"},
       {}},
      {"video.resume-dvd-state", {{"DiscID", "1234"}}, "Resuming DVD: 1234", {"RestoreDVDBookmark 1234"}, {}},
      {"video.zoom", {{"in", "True"}}, "VideoPlayer: video.zoom called: ", {"Zoom 1"}, {}},
      {"video.zoom", {{"in", "0"}}, "VideoPlayer: video.zoom called: ", {"Zoom 0"}, {}},
      {"video.fullscreen", {{"fullscreen", "True"}}, "VideoPlayer: video.fullscreen called: ", {},
       {"video.event.play-state-changed"}},
      {"video.volume", {{"up", "True"}}, "VideoPlayer: video.volume called: ", {}, {"master-volume.show"},
       [&] { EXPECT_EQ(SentOf("master-volume.show").at(0).Value("volume"), "up"); }},
      {"video.volume", {{"up", "False"}}, "VideoPlayer: video.volume called: ", {}, {"master-volume.show"},
       [&] { EXPECT_EQ(SentOf("master-volume.show").at(0).Value("volume"), "down"); }},
      {"video.mute", {}, "VideoPlayer: video.mute called: ", {}, {"master-volume.show"},
       [&] { EXPECT_EQ(SentOf("master-volume.show").at(0).Value("volume"), "mute"); }},
      {"video.send-queue", {}, "VideoPlayer: video.send-queue called: ", {}, {"video.event.queue-changed"}},
      {"VIDEO.MUTE", {}, "VideoPlayer: video.mute called: ", {}, {"master-volume.show"}},
      {"video.unknown", {}, nullptr, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    std::vector<std::pair<std::string, Variant>> owned;
    for (const auto& [name, text] : c.values) owned.emplace_back(name, Variant(text));
    host_->ClearSent();
    W().calls.clear();
    // The log is not cleared between cases, so its present size marks where the lines of this case
    // begin.
    const size_t before = host_->DebugLog().size();
    // MessageValues is an initializer list: hand the values over one by one.
    ComPtr<ISolvanMessage> m = solvan::kit::NewMessage(W().SolvanSystem.get(), c.subject);
    for (const auto& [name, value] : owned) solvan::kit::SetValues(m.get(), {{name, value}});
    // It starts as false, so the true expected below has to be written by the player for each
    // command, including one it does not know.
    VARIANT_BOOL go_on = VARIANT_FALSE;
    // The player is called directly instead of through the host's queue, because only this way can
    // the test see the result code and the go-on flag.
    EXPECT_EQ(player_->OnMessage(nullptr, m.get(), &go_on), S_OK);
    EXPECT_EQ(go_on, VARIANT_TRUE) << "never consumed";
    // What the player sent while handling the command is read from the host's record only after
    // this delivery.
    host_->Deliver();
    Strings lines = DebugSince(before);
    // The window's own status lines are its business.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("Display change in Video module", 0) == 0; }),
                lines.end());
    // The whole list is compared, so a command that logs its line twice fails just like one that
    // logs nothing.
    EXPECT_EQ(lines, c.line ? Strings{c.line} : Strings{});
    EXPECT_EQ(W().calls, c.calls);
    if (!c.any_sent) {
      EXPECT_EQ(Subjects(), c.sent);
    }
    if (c.check) c.check();
  }
}

// A value that cannot be read makes the handler return a failure code, but the go-on flag must
// still say true, so that other receivers get the message. The window operation must not have
// started with a half-read set of values.
TEST_F(VideoPlayerTest, ValuesThatDoNotParseFailTheCallWhichStillPassesTheMessageOn) {
  Load();
  const struct {
    const char* subject;
    const char *name, *text;
  } cases[] = {
      {"video.set-time", "title", "x"},          {"video.set-time", "time", "1.5"},
      {"video.set-window-bounds", "width", ""},  {"video.set-queue-position", "position", "two"},
      {"video.fullscreen", "fullscreen", "yes"}, {"video.zoom", "in", ""},
      {"video.volume", "up", "loud"},            {"video.show-window", "show", "maybe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.subject) + " " + c.name);
    W().calls.clear();
    // The message starts with usable values for the other fields, so the named one is the only
    // possible cause of the failure. For the title "x", for example, the time is a valid 0.
    ComPtr<ISolvanMessage> m = solvan::kit::NewMessage(W().SolvanSystem.get(), c.subject,
                                                       {{"time", Variant("0")},
                                                        {"width", Variant("1")},
                                                        {"height", Variant("1")},
                                                        {"left", Variant("0")},
                                                        {"top", Variant("0")}});
    // This comes after the good values and replaces the one of the same name, so time becomes
    // "1.5", which is a number but not a whole one and has to be refused.
    solvan::kit::SetValues(m.get(), {{c.name, Variant(c.text)}});
    VARIANT_BOOL go_on = VARIANT_FALSE;
    EXPECT_TRUE(FAILED(player_->OnMessage(nullptr, m.get(), &go_on)));
    EXPECT_EQ(go_on, VARIANT_TRUE);
    EXPECT_EQ(W().calls, Strings{});
  }
}

TEST_F(VideoPlayerTest, AFramedListQueuesEachFileWithTheOtherValues) {
  Load();
  // A text that begins and ends with a bar is a list, and empty pieces are dropped:
  // "|a.ogg|b.ogg||" gives two items, not three. The other values of the message are copied to
  // each item.
  host_->Send("video.add-to-queue", {{"file", Variant("|a.ogg|b.ogg||")},
                                     {"video-description", Variant("Two parts")},
                                     {"can-skip", Variant("False")},
                                     {"beacon-url", Variant("N/A")}});
  // Without a bar at both ends the text is a single file name, even with a bar inside. That makes
  // one more item, so the queue holds 2 + 1 = 3.
  host_->Send("video.add-to-queue", {{"file", Variant("c.ogg|d.ogg")}, {"can-pause", Variant("True")}});
  const Message queue = Queue();
  ASSERT_EQ(queue.list.size(), 3u);
  auto value = [](const Entry& entry, const std::string& name) {
    for (const auto& [own, text] : entry)
      if (own == name) return text;
    // The marker tells a value that is missing from one that is present but empty, which the last
    // check of this test depends on.
    return std::string("<none>");
  };
  EXPECT_EQ(value(queue.list[0], "file"), "a.ogg");
  EXPECT_EQ(value(queue.list[1], "file"), "b.ogg");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(value(queue.list[i], "video-description"), "Two parts");
    EXPECT_EQ(value(queue.list[i], "can-skip"), "False");
    EXPECT_EQ(value(queue.list[i], "beacon-url"), "N/A");
  }
  EXPECT_EQ(value(queue.list[2], "file"), "c.ogg|d.ogg");
  EXPECT_EQ(value(queue.list[2], "can-pause"), "True");
  // The values belong to the message that brought them: the can-skip of the first message must not
  // stay behind for items queued later.
  EXPECT_EQ(value(queue.list[2], "can-skip"), "<none>");
}

TEST_F(VideoPlayerTest, NoResumePlaysTheItemWithoutTheResumeQuestion) {
  Load();
  const std::string bars = Bars();
  host_->Send("video.set-window", {{"handle", Variant("1")}, {"hdc", Variant("0")}});
  host_->Send("video.set-window-bounds",
              {{"width", Variant("320")}, {"height", Variant("240")}, {"left", Variant("0")}, {"top", Variant("0")}});
  // The same file is queued twice, so the file name cannot tell the two items apart and the checks
  // have to go by position.
  for (int i = 0; i < 2; ++i) host_->Send("video.add-to-queue", {{"file", Variant(bars)}});
  host_->ClearSent();
  // The noresume value sets SuppressResume for the start that this command causes and for that one
  // only, which is why the flag is already false again when it is read below.
  host_->Send("video.set-queue-position", {{"noresume", Variant("1")}, {"position", Variant("2")}});
  EXPECT_EQ(W().QueuePosition(), 2);
  EXPECT_EQ(W().CurrentPlayState(), TVideoForm::Playing);
  EXPECT_FALSE(W().SuppressResume) << "the start used it up";
  EXPECT_TRUE(SentOf("video.event.resume-video").empty());
  const std::vector<Message> current = SentOf("video.event.current-item-changed");
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(current.back().Value("position"), "2");
  EXPECT_EQ(current.back().Value("file"), bars);
  EXPECT_EQ(SentOf("video.event.render-complete").at(0).Value("param"), "complete");

  // An empty noresume counts as off and does not fail the call, unlike the empty text for zoom in
  // the test above. The move to position 1 shows that the command was carried out.
  host_->Send("video.set-queue-position", {{"noresume", Variant("")}, {"position", Variant("1")}});
  EXPECT_FALSE(W().SuppressResume);
  EXPECT_EQ(W().QueuePosition(), 1);
}

TEST_F(VideoPlayerTest, PlayStatesAreTextsFromTheWindowAndNumbersForFullScreen) {
  Load();
  host_->Send("video.set-window", {{"handle", Variant("1")}, {"hdc", Variant("0")}});
  host_->Send("video.set-window-bounds",
              {{"width", Variant("320")}, {"height", Variant("240")}, {"left", Variant("0")}, {"top", Variant("0")}});
  host_->Send("video.add-to-queue", {{"file", Variant(Bars())}});
  host_->Send("video.set-queue-position", {{"position", Variant("1")}});
  host_->ClearSent();
  // The same command twice is a toggle: the first one pauses and the second plays again, and each
  // change also switches the screen saver, on for pause and off for play.
  host_->Send("video.pause");
  host_->Send("video.pause");
  host_->Send("video.fullscreen", {{"fullscreen", Variant("False")}});
  std::vector<std::pair<std::string, std::string>> seen;
  // Time and display reports are left out because they are not part of the sequence under test.
  // Messages without a play-state, such as those for the screen saver, enter the list with an
  // empty text.
  for (const Message& m : host_->Sent())
    if (m.subject != "video.event.time" && m.subject != "video.event.display-change")
      seen.emplace_back(m.subject, m.Value("play-state"));
  // The same field carries two forms: a word when the window reports a change, and a number when
  // the message is about full screen. The number is 1 here because the clip is playing; the event
  // test below gets 0 with nothing started.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"video.event.play-state-changed", "pause"}, {"system.screensaver-enable", ""},
      {"video.event.play-state-changed", "play"},  {"system.screensaver-disable", ""},
      // Full screen off: the window tells it was lost, then the command answers.
      {"video.event.play-state-changed", "1"},     {"video.event.play-state-changed", "1"},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(SentOf("video.event.play-state-changed").back().Value("fullscreen"), "False");
  EXPECT_EQ(SentOf("video.event.play-state-changed").front().Value("fullscreen"), "False");
}

TEST_F(VideoPlayerTest, AStreamThatCannotPlayShowsTheProblemBox) {
  Load();
  host_->Send("video.set-window", {{"handle", Variant("1")}, {"hdc", Variant("0")}});
  host_->Send("video.add-to-queue", {{"file", Variant("mms://127.0.0.1/clip")}});
  host_->ClearSent();
  host_->Send("video.set-queue-position", {{"position", Variant("1")}});
  // One failed start must give one box, so the count is checked before the first entry is read;
  // reading it from an empty list would be undefined.
  const std::vector<Message> boxes = SentOf("dialogbox.show");
  ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(Subjects());
  EXPECT_EQ(boxes[0].values,
            (Entry{{"caption", "Unable to play video"},
                   {"description",
                    "We\u2019re sorry, Orvel! Hearth had trouble accessing and playing the video from the host "
                    "website. Please try again or choose another clip."}}));
  EXPECT_EQ(boxes[0].target, 0);
}

// ---- Events ----

TEST_F(VideoPlayerTest, EachWindowEventBecomesItsMessage) {
  Load();
  // One queued file gives the position events something to find: position 1 reports a.ogg along
  // with the number, while position 5 has no item and its message carries the position alone.
  host_->Send("video.add-to-queue", {{"file", Variant("a.ogg")}});
  const struct Case {
    const char* event;
    // Calls the window's event handler directly, so the player's translation into messages is
    // tested without the window playing anything.
    std::function<void(TVideoForm&)> raise;
    // The values are compared as an ordered list, so a changed order in the message fails as well
    // as a changed text. A stop reported by the window sends only the state;
    // system.screensaver-enable shows up for the video.stop command in the table above.
    std::vector<std::pair<std::string, Entry>> sent;
    Strings debug = {};
  } cases[] = {
      {"time", [](TVideoForm& w) { w.OnTimeReport(&w, 1000, 5000, ""); },
       {{"video.event.time", {{"total", "5000"}, {"elapsed", "1000"}, {"display", ""}}}}},
      {"connecting", [](TVideoForm& w) { w.OnTimeReport(&w, 0, -1, "Connecting to media..."); },
       {{"video.event.time", {{"total", "-1"}, {"elapsed", "0"}, {"display", "Connecting to media..."}}}}},
      {"play", [](TVideoForm& w) { w.OnPlayStateChanged(&w, "play"); },
       {{"video.event.play-state-changed", {{"play-state", "play"}, {"fullscreen", "False"}}},
        {"system.screensaver-disable", {}}}},
      {"pause", [](TVideoForm& w) { w.OnPlayStateChanged(&w, "pause"); },
       {{"video.event.play-state-changed", {{"play-state", "pause"}, {"fullscreen", "False"}}},
        {"system.screensaver-enable", {}}}},
      {"stop", [](TVideoForm& w) { w.OnPlayStateChanged(&w, "stop"); },
       {{"video.event.play-state-changed", {{"play-state", "stop"}, {"fullscreen", "False"}}}}},
      {"position", [](TVideoForm& w) { w.OnPlaylistPositionChange(&w, 1); },
       {{"video.event.current-item-changed", {{"position", "1"}, {"file", "a.ogg"}}}}},
      {"no item", [](TVideoForm& w) { w.OnPlaylistPositionChange(&w, 5); },
       {{"video.event.current-item-changed", {{"position", "5"}}}}},
      {"queue", [](TVideoForm& w) { w.OnPlaylistChanged(&w); }, {{"video.event.queue-changed", {}}}},
      {"chapter", [](TVideoForm& w) { w.OnDVDChapterChanged(&w, 4); },
       {{"video.event.dvd-chapter-changed", {{"chapter", "4"}}}}},
      {"title", [](TVideoForm& w) { w.OnDVDTitleChanged(&w, 2); },
       {{"video.event.dvd-title-changed", {{"title", "2"}}}}},
      {"full screen lost", [](TVideoForm& w) { w.OnFullscreenLost(&w); },
       {{"video.event.play-state-changed", {{"play-state", "0"}, {"fullscreen", "False"}}}}},
      {"domain", [](TVideoForm& w) { w.OnDVDDomainChanged(&w, "Title"); },
       {{"video.event.dvd-domain-changed", {{"domain", "Title"}}}},
       {"Domain is: Title"}},
      {"resume", [](TVideoForm& w) { w.OnFileResume(&w, "a.ogg", 42, false, "A", -1); },
       {{"video.event.resume-video",
         {{"file", "a.ogg"}, {"time", "42"}, {"dvd", "False"}, {"name", "A"}, {"part-id", "-1"}}}},
       {"Resume video event in Video module", "Resuming video: a.ogg, at time= 42"}},
      {"display", [](TVideoForm& w) { w.OnDisplayChange(&w, "Force 16x9", true, "info"); },
       {{"video.event.display-change", {{"visible", "True"}, {"status", "Force 16x9"}, {"destination", "info"}}}},
       {"Display change in Video module: Status = Force 16x9, Destination = info"}},
      {"custom", [](TVideoForm& w) { w.OnCustomVideoEvent(&w, "video.event.video-renderer", "VMR9"); },
       {{"video.event.video-renderer", {{"param", "VMR9"}}}}},
      {"problem", [](TVideoForm& w) { w.OnProblem(&w); },
       {{"dialogbox.show",
         {{"caption", "Unable to play video"},
          {"description", "We\u2019re sorry, Orvel! Hearth had trouble accessing and playing the video from the "
                          "host website. Please try again or choose another clip."}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    host_->ClearSent();
    const size_t before = host_->DebugLog().size();
    c.raise(W());
    host_->Deliver();
    std::vector<std::pair<std::string, Entry>> sent;
    for (const Message& m : host_->Sent()) sent.emplace_back(m.subject, m.values);
    EXPECT_EQ(sent, c.sent);
    for (const Message& m : host_->Sent()) EXPECT_EQ(m.target, 0) << m.subject;
    EXPECT_EQ(DebugSince(before), c.debug);
  }
  // The table compares only the named values, and for the queue event there are none, because the
  // queue travels in the message's list. That list is checked here: one entry for the one queued
  // file.
  host_->ClearSent();
  W().OnPlaylistChanged(&W());
  host_->Deliver();
  const std::vector<Message> changed = SentOf("video.event.queue-changed");
  ASSERT_EQ(changed.size(), 1u);
  ASSERT_EQ(changed[0].list.size(), 1u) << "a copy of the queue";
}

// ---- Start and closing ----

TEST_F(VideoPlayerTest, TheZoomFactorComesBackAndTheVolumeStartsFull) {
  Load();
  EXPECT_EQ(W().Volume(), 10000);
  EXPECT_FALSE(W().LogFolder.empty());
  // The data folder is the first host's: the process reads it once.
  const std::string data = W().LogFolder.substr(0, W().LogFolder.rfind("logs"));
  // The text in data is cut just before the last "logs" of the log folder, so it keeps its
  // trailing slash: "/x/logs" gives "/x/". That is why the names below are appended without one.
  EXPECT_EQ(W().BookmarkFolder, data + "video/bookmarks");
  EXPECT_TRUE(std::filesystem::is_directory(W().BookmarkFolder));
  EXPECT_TRUE(std::filesystem::is_directory(data + "video"));
  EXPECT_NE(W().SolvanLibrary.get(), nullptr);
  // Both values differ from what a fresh window has, 0 for the zoom factor and 10000 for the
  // volume, so finding them in the file proves that closing wrote the window's state.
  W().ZoomFactor = 3;
  W().SetVolume(500);
  host_->Send("plugin.closing");
  EXPECT_EQ(player_->Window(), nullptr);
  // Closing writes the file and drops the window, so neither value can be read from the window any
  // more and the test goes to the disk.
  std::map<std::string, std::string> saved = ReadState(data + "state/" + kPlayerId + ".state");
  EXPECT_EQ(saved["ZoomFactor"], "3");
  EXPECT_EQ(saved["volume"], "500");

  // A second, new player on the same host reads the state file that the first one left. The zoom
  // factor comes back, but the volume starts at 10000 again although 500 was saved.
  Load();
  EXPECT_EQ(W().ZoomFactor, 3);
  EXPECT_EQ(W().Volume(), 10000) << "the saved volume is not read back";
  host_->ClearSent();
  host_->Send("video.mute");
  // Exactly one answer is expected, so the player that was closed must no longer react to the
  // command.
  EXPECT_EQ(SentOf("master-volume.show").size(), 1u) << "subscribed to video.*";

  // A damaged value: the window's own zoom factor, and the start goes on.
  host_->Send("plugin.closing");
  // The file must be written after plugin.closing, because closing saves the state itself and
  // would replace this text. The stream is a temporary, so it is flushed and closed at the end of
  // the statement, before the next player reads the file.
  std::ofstream(data + "state/" + kPlayerId + ".state") << "ZoomFactor=abc\nvolume=12\n";
  Load();
  EXPECT_EQ(W().ZoomFactor, 0);
  EXPECT_EQ(W().Volume(), 10000);
}

TEST_F(VideoPlayerTest, TheStagedPluginIsDiscoveredAndAnswers) {
  // Loaded for the process: unloading would drop what its libraries keep for good.
  using Module = std::shared_ptr<solvan::com::ComLibrary>;
  static const Module* server =
      new Module(solvan::com::LoadComLibrary(std::string(VIDEO_PLAYER_FOLDER) + "/VideoPlayerService.so"));
  (void)server;
  EXPECT_GE(host_->Discovered(), 1);
  // This player comes out of the staged library by its id, not from NewPlayer, so player_ stays
  // empty and W cannot be used. The test can judge it only by its messages and its log lines.
  ASSERT_TRUE(host_->Load(kPlayerId, Defaults())) << ::testing::PrintToString(host_->MainLog());
  host_->Send("video.add-to-queue", {{"file", Variant("|a.ogg|b.ogg|")}});
  host_->ClearSent();
  host_->Send("video.send-queue");
  const std::vector<Message> queue = SentOf("video.event.queue-changed");
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].list.size(), 2u);
  const Strings log = host_->DebugLog();
  // The lines are searched as the host recorded them, with their prefix still in front, so the
  // text may stand anywhere in the line.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.find("VideoPlayer: video.send-queue called: ") != std::string::npos;
  })) << ::testing::PrintToString(log);
}

}  // namespace

namespace {

// A disc through the player's messages: its events come back as messages.
TEST_F(VideoPlayerTest, DVDMessagesLeadFromTheMenuIntoTheSecondTitle) {
  const std::string disc = media_->File("disc");
  // The DVD folder inside serves as the sign that the disc was already made in the suite's shared
  // media folder.
  if (!std::filesystem::exists(disc + "/DVD")) {
    std::filesystem::create_directories(disc);
    std::string error;
    ASSERT_TRUE(solvan::media::MakeTestDvd(disc, &error)) << error;
  }
  player_ = NewPlayer();
  // The plain window is needed here: the recording form would note the moves and the button press
  // without carrying them out, and the disc would never leave its menu. The factory must be
  // replaced before the player is loaded, and Load is avoided because it would make a new player
  // with the recording one.
  player_->WindowFactory = [](const TVideoForm::TOptions& options) {
    return std::make_unique<TVideoForm>(nullptr, options);
  };
  ASSERT_TRUE(host_->LoadObject(kPlayerId, player_.get(), {}));
  host_->Send("video.set-window", {{"handle", Variant("1")}, {"hdc", Variant("0")}});
  host_->Send("video.set-window-bounds",
              {{"width", Variant("320")}, {"height", Variant("240")}, {"left", Variant("0")}, {"top", Variant("0")}});
  host_->ClearSent();
  host_->Send("video.play-dvd", {{"path", Variant(disc + "/DVD")}});
  host_->Send("video.set-queue-position", {{"position", Variant("1")}});
  // Runs the message loop until a message of that subject with that value is on record, or gives
  // up at the limit. The record is not cleared between waits, so an event that arrived during an
  // earlier wait counts at once; a wait therefore proves that the event came, not that it came
  // after the one before.
  auto sent = [&](const std::string& subject, const std::string& name, const std::string& value) {
    return MessageLoop::Instance().RunUntil(
        [&] {
          for (const Message& m : SentOf(subject))
            if (m.Value(name) == value) return true;
          return false;
        },
        30000);
  };
  ASSERT_TRUE(sent("video.event.dvd-domain-changed", "domain", "firstplay"));
  // The buttons have to be up before the next two commands are sent, since a move and a press act
  // on the menu shown at that moment.
  ASSERT_TRUE(sent("video.event.dvd-domain-changed", "domain", "buttons"));
  // The move goes to the button on the right and the press activates it, which has to lead to
  // title 2 and not to the first title.
  host_->Send("video.right");
  host_->Send("video.select");
  ASSERT_TRUE(sent("video.event.dvd-title-changed", "title", "2"));
  // These two checks do not end the test when they fail, so the stop command below is still sent
  // and playback does not run on into the teardown.
  EXPECT_TRUE(sent("video.event.dvd-chapter-changed", "chapter", "1"));
  EXPECT_TRUE(sent("video.event.dvd-chapter-changed", "chapter", "2"));
  host_->Send("video.stop");
}

}  // namespace
