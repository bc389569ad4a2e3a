/*
 * Runs the plug-in's life and routes its messages. HandleMessage walks one fixed table from the
 * top, and the first row whose subject and test both match runs its step on the player; the
 * message is then still left for others. The "plugin.loaded" row runs Load, which builds the
 * engine, state, log, mini guide and timers that later steps use, and "plugin.closing" runs Close,
 * which saves the state and lets most of that go. Settings follow a separate path: GetProperty
 * describes them to the host with their choices, and SettingsChanged parses their text into the
 * public fields the other operations share.
 */
#include "tv/player/plugin/tv_player_main.h"

#include <charconv>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>

#include "foundation/install_folders.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/text_utils.h"
#include "platform/com/com_object.h"
#include "platform/com/com_runtime.h"
#include "platform/media/media.h"
#include "tv/runtime/sl_logger.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::kit::FoldedSubject;
using solvan::kit::PropertyTable;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace solvan::tv::player {

namespace {

// The order of these rows matters: FixedChoices and ChoicesOf pick a setting by its place here,
// counted from 1. Number settings are kept as text, such as "3" or "30,60", and turned into
// numbers only in SettingsChanged.
const PropertyTable kProperties{
    {"video-renderer", "Video renderer", "string", Variant("3"),
     "Video display renderer, can choose either Overlay, VMR7 (default in XP) or VMR9 (if you have DirectX9 "
     "installed). Default will use Windows' default display type"},
    {"video-decoder", "Video decoder", "string", Variant::Null(),
     "Specifies the MPEG 2 video decoder to use when watching TV", true},
    {"audio-decoder", "Audio decoder", "string", Variant::Null(),
     "Specifies the MPEG 2 audio decoder to use when watching TV", true},
    {"aspect-ratio", "Aspect Ratio", "string", Variant("0"), "Choose the aspect ratio setting for the tv display"},
    {"audio-device", "Sound Device", "string", Variant("Default DirectSound Device"),
     "Specifies the sound device to use when watching TV"},
    {"show-controls", "Show the control buttons?", "bool", Variant(true),
     "If checked the controls buttons will be shown (mostly for mouse users)"},
    {"ffw-behavior", "Fast Forward/Rewind behavior", "string", Variant("0"),
     "If set to Smooth playback, it will perform a smooth fast forward or reverse, but only certain decoders "
     "support this\r\nIF the skip behavior is selected, it will skip ahead once a certain amount defined by the "
     "setting below",
     false, "Timeshifting"},
    {"ts-ffw", "Fast Rewind/Fast Forward speeds", "string", Variant("10,30"),
     "Used if FFW/REW behavior setting above is set to Skip behavior.  Specifies the speeds available when doing "
     "Fast Rewind or Fast Forward\r\nFor example, to skip back 5 seconds and forward 10 seconds, use:  5,10",
     false, "Timeshifting"},
    {"ts-skip", "Previous/Next button time skip (in seconds)", "string", Variant("30,60"),
     "The number of seconds to skip backward/forward when the previous and next buttons are pressed.\r\nFor "
     "example, to skip back 30 and forward 60 seconds, use:  30,60",
     false, "Timeshifting"},
    {"overlay-colorkey", "Make on-screen displays transparent?", "bool", Variant(false),
     "Checking this option will make the OSD screens have transparent backgrounds", false,
     "Miscellaneous settings"},
    {"updown-osd", "Use Up/Down keys to display OSDs", "bool", Variant(false),
     "By default the Up/Down keys are used to change channels. Check this property to display the Channel Info "
     "and Timeshifting progress bar instead"},
    {"miniguide-type", "Program Guide style", "string", Variant("0"),
     "Program guide style when the Guide button or GUIDE command is pressed."},
};

using TChoices = std::vector<std::pair<std::string, std::string>>;

// The fixed value-to-caption pairs of a setting; empty for the others.
TChoices FixedChoices(int32_t index) {
  // Cases are places in kProperties counted from 1: 1 is video-renderer, 4 aspect-ratio, 7
  // ffw-behavior and 12 miniguide-type. A row inserted or moved there shifts these numbers and
  // those in ChoicesOf.
  switch (index) {
    case 1:
      return {{"3", "Default"}, {"0", "Overlay"}, {"1", "VMR7"}, {"2", "VMR9"}, {"4", "VMR9 (Windowed)"}};
    case 4:
      return {{"0", "Default"}, {"1", "Stretch to fill screen"}, {"2", "Force 4x3"}, {"3", "Force 16x9"}};
    case 7:
      return {{"0", "Smooth FFW/REW"}, {"2", "Skip behavior (use FFW/REW setting below)"}};
    case 12:
      return {{"0", "EPG control"}, {"1", "Single Program display"}};
    default:
      return {};
  }
}

// Each name as its own caption.
TChoices SelfNamed(const std::vector<std::string>& names) {
  TChoices out;
  for (const std::string& name : names) out.emplace_back(name, name);
  return out;
}

// Choices that depend on the machine are asked for anew on each call: 2 is video-decoder, 3
// audio-decoder and 5 audio-device. The rest falls through to the fixed lists.
TChoices ChoicesOf(int32_t index) {
  switch (index) {
    case 2:
      return SelfNamed(solvan::media::Mpeg2VideoDecoders());
    case 3:
      return SelfNamed(solvan::media::MpegAudioDecoders());
    case 5: {
      // The same text as the default of audio-device, put first so that the default stays a valid
      // choice even when no outputs are reported.
      std::vector<std::string> outputs{"Default DirectSound Device"};
      for (std::string& name : solvan::media::AudioOutputs()) outputs.push_back(std::move(name));
      return SelfNamed(outputs);
    }
    default:
      return FixedChoices(index);
  }
}

bool IsFromScreen(ISolvanMessage* message, ISolvanScreen* screen) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  // Without a screen the answer is no and the message is not asked, so the table rows for a pop-up
  // or TV screen that is not open simply do not match.
  if (screen) OleCheck(message->IsFromScreen(screen, &yes));
  return yes != VARIANT_FALSE;
}

bool HasValue(ISolvanItem* item, const std::string& name) {
  VARIANT_BOOL present = VARIANT_FALSE;
  if (item) OleCheck(item->Exists(name, &present));
  return present != VARIANT_FALSE;
}

}  // namespace

// Reads the whole text or raises; a number followed by other characters is not cut short. " +30 "
// gives 30, while "30s" stops before the end and "3000000000" does not fit 32 bits, so both raise.
int32_t StrictWholeNumber(const std::string& text, const std::string& setting) {
  const std::string trimmed = solvan::text::Trim(text);
  const char* first = trimmed.data();
  const char* last = first + trimmed.size();
  // std::from_chars takes a minus sign but no plus, so the plus is stepped over by hand. A lone
  // "+" then leaves nothing to read and is caught by the first == last test below.
  if (first != last && *first == '+') ++first;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last)
    throw std::runtime_error("\"" + text + "\" is not a whole number, as the setting \"" + setting + "\" needs");
  return value;
}

// "30,60" gives {30, 60} and "30" gives {30, 30}. An empty half, as in "5,", raises like any other
// text that is not a number.
std::pair<int32_t, int32_t> NumberPair(const std::string& text, const std::string& setting) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) {
    const int32_t both = StrictWholeNumber(text, setting);
    return {both, both};
  }
  const size_t next = text.find(',', comma + 1);
  // Takes the text between the first two commas, or up to the end. For "5,10,15" the commas are at
  // 1 and 4, so the length is 4 - 1 - 1 = 2 and the result "10"; what follows the second comma is
  // never read.
  const std::string second = text.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
  return {StrictWholeNumber(text.substr(0, comma), setting), StrictWholeNumber(second, setting)};
}

// One line of the dispatch: the subjects it takes (any of them, letter case
// aside; none: every subject), an extra test, and what it runs.
struct TTVPlayer::TRow {
  // Views into string literals, so they stay valid as long as the static table. They are compared
  // with an already folded subject and so must be written in lower case.
  std::vector<std::string_view> subjects;
  // A plain function pointer: the table is shared by all players, so its lambdas capture nothing
  // and get the player as an argument. Null means the subject alone decides.
  bool (*test)(TTVPlayer&, ISolvanMessage*);
  // Null when the test has already done the work, as in the mini guide's row.
  void (*run)(TTVPlayer&, ISolvanMessage*);
};

TTVPlayer::TTVPlayer() : PluginBase(ISolvanPlugin::kIID, true) {}

TTVPlayer::~TTVPlayer() = default;

const PropertyTable& TTVPlayer::Properties() const { return kProperties; }

HRESULT TTVPlayer::GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) {
  return Safe(
      [&] {
        *more = VARIANT_FALSE;
        // An index the table does not describe leaves *more false, which is how the host learns
        // that the list has ended.
        if (!kProperties.Describe(index, property)) return;
        const TChoices choices = ChoicesOf(index);
        // A setting without choices, such as ts-skip, gets no captions and is left as Describe
        // filled it in.
        if (!choices.empty()) {
          ComPtr<ISolvanItem> captions;
          OleCheck(property->get_ChoiceCaptions(captions.put()));
          if (captions)
            for (const auto& [value, caption] : choices)
              OleCheck(captions->put_Values(Variant(value), Variant(caption)));
        }
        *more = VARIANT_TRUE;
      },
      more);
}

// Applies the settings one by one and returns the joined error texts, empty when all were read.
// Each number is parsed inside its own read call, so one bad value does not stop those after it.
std::string TTVPlayer::SettingsChanged() {
  const solvan::kit::PluginSettings& s = Settings();
  // A setting that does not read keeps the value it had; the others apply,
  // and the host is told of every one that failed.
  std::string errors;
  // Parsing comes before the assignment inside apply, so when it raises the field has not been
  // touched.
  const auto read = [&](auto&& apply) {
    try {
      apply();
    } catch (const std::runtime_error& error) {
      errors += (errors.empty() ? "" : "; ") + std::string(error.what());
    }
  };
  read([&] { VideoRenderer = StrictWholeNumber(s.Text("video-renderer"), "video-renderer"); });
  VideoDecoder = s.Text("video-decoder");
  AudioDecoder = s.Text("audio-decoder");
  AudioDevice = s.Text("audio-device");
  // The pair is complete before either field is assigned, so a bad second number keeps both old
  // values. The back or rewind number comes first: "30,60" skips 30 seconds back and 60 forward.
  read([&] { std::tie(SkipBackSeconds, SkipForwardSeconds) = NumberPair(s.Text("ts-skip"), "ts-skip"); });
  read([&] { std::tie(RewindStep, FastForwardStep) = NumberPair(s.Text("ts-ffw"), "ts-ffw"); });
  read([&] { FfwBehavior = StrictWholeNumber(s.Text("ffw-behavior"), "ffw-behavior"); });
  read([&] { MiniguideType = StrictWholeNumber(s.Text("miniguide-type"), "miniguide-type"); });
  read([&] { AspectRatio = StrictWholeNumber(s.Text("aspect-ratio"), "aspect-ratio"); });
  ShowControls = s.Bool("show-controls");
  OsdTransparent = s.Bool("overlay-colorkey");
  UpDownOsd = s.Bool("updown-osd");
  // The speeds come from no setting; the same four are put back on every change of settings.
  SpeedList = {"4", "8", "16", "32"};
  return errors;
}

// ---- The dispatch ----

const std::vector<TTVPlayer::TRow>& TTVPlayer::Rows() {
  using Self = TTVPlayer;
  using M = ISolvanMessage*;
  // Order decides, since only the first matching row runs. Rows without subjects are offered every
  // message that gets as far as them, so apart from the mini guide's they stand near the end:
  // "tv.play" sent by the TV screen takes row 12, not row 32. LastRow reports these positions, so
  // an inserted row renumbers those after it.
  static const std::vector<TRow> kRows{
      // 1: the mini guide takes what is its own.
      {{}, [](Self& p, M m) { return p.Miniguide && p.Miniguide->HandleMessage(m); }, nullptr},
      {{"plugin.loaded"}, nullptr, [](Self& p, M) { p.Load(); }},
      {{"plugin.system-loaded"}, nullptr, [](Self& p, M) { p.SystemLoaded(); }},
      {{"plugin.closing"}, nullptr, [](Self& p, M) { p.Close(); }},
      // 5
      {{"tv-service.event.ping"}, nullptr, [](Self& p, M m) { p.AnswerPing(m); }},
      {{"tv.show"}, nullptr, [](Self& p, M m) { p.ShowLiveTV(m); }},
      {{"tv-service.connected"}, nullptr, [](Self& p, M m) { p.TunerConnected(m); }},
      {{"tv-service.connect-failed"}, nullptr, [](Self& p, M m) { p.ConnectFailed(m); }},
      {{"tv-service.status"}, nullptr, [](Self& p, M m) { p.TunerStatus(m); }},
      // 10
      {{"tv.hide"}, nullptr, [](Self& p, M) { p.HideTV(); }},
      {{"tv.pause"}, nullptr, [](Self& p, M) { p.PauseCommand(); }},
      {{"tv.play"}, nullptr, [](Self& p, M) { p.PlayCommand(); }},
      {{"tv.stop"}, nullptr, [](Self& p, M) { p.StopCommand(); }},
      {{"tv.record"}, nullptr, [](Self& p, M) { p.RecordDialog(nullptr); }},
      // 15
      {{"dialogbox.event.yes"}, nullptr, [](Self& p, M m) { p.RecordingAnswer(m, true); }},
      {{"dialogbox.event.no"}, nullptr, [](Self& p, M m) { p.RecordingAnswer(m, false); }},
      {{"tv.ffwd", "tv.rew"}, nullptr,
       [](Self& p, M m) {
         // Only two subjects lead here, so whatever is not "tv.ffwd" is "tv.rew" and steps the
         // speed by -1.
         p.ShowTimeshiftBar(false);
         p.ChangeSpeed(FoldedSubject(m) == "tv.ffwd" ? 1 : -1);
       }},
      {{"tv.skip-ffwd", "tv.skip-rew"}, nullptr, [](Self& p, M m) { p.SkipCommand(m); }},
      {{"tv.volume-up", "tv.volume-down", "tv.mute"}, nullptr, [](Self& p, M m) { p.ShowVolume(m); }},
      // 20
      {{"tv.next-channel", "tv.previous-channel", "tv.prev-channel"}, nullptr,
       [](Self& p, M m) { p.ChannelKey(m); }},
      {{"tv.up", "tv.down"}, nullptr, [](Self& p, M m) { p.UpDownKey(m); }},
      {{"tv.show-info", "tv.timeshift-display"}, nullptr, [](Self& p, M m) { p.TogglePopup(m); }},
      {{"tv.play-file"}, nullptr,
       [](Self& p, M m) {
         // PlayFile runs with TunerID already back at -1, its value at load, not with the number
         // of a tuner used before.
         p.TunerID = -1;
         p.PlayFile(m);
       }},
      {{"tv.queue"}, nullptr, [](Self& p, M m) { p.AddToQueue(m); }},
      // 25
      {{"tv.show-miniguide"}, nullptr, [](Self& p, M) { p.ToggleMiniguide(); }},
      {{"control.slider.position-changed"}, [](Self& p, M m) { return IsFromScreen(m, p.TimeshiftPopup.get()); },
       [](Self& p, M m) { p.SliderSeek(m); }},
      {{"tv.adjust-display"}, nullptr, [](Self& p, M) { p.OpenAdjustPopup(); }},
      // A one-character command; longer ones go on down the table.
      {{"command"}, [](Self&, M m) { return TextValue(m, "command").size() == 1; },
       [](Self& p, M m) { p.TypedCharacter(m); }},
      {{"tv.play-pip"}, nullptr, [](Self& p, M m) { p.PlayPictureInPicture(m); }},
      // 30
      {{"tv-service.channel-set"}, nullptr, [](Self& p, M m) { p.ChannelSet(m); }},
      {{"tv-service.set-channel-failed"}, nullptr, [](Self& p, M m) { p.SetChannelFailed(m); }},
      {{}, [](Self& p, M m) { return IsFromScreen(m, p.TVScreen.get()); }, [](Self& p, M m) { p.FromTVScreen(m); }},
      {{"tv-service.event.graph-restarted"}, nullptr, [](Self& p, M m) { p.GraphRestarted(m); }},
      {{"tv.event.program-changed"}, nullptr, [](Self& p, M m) { p.ProgrammeChanged(m); }},
      // 35
      {{}, [](Self& p, M m) { return IsFromScreen(m, p.AdjustPopup.get()); },
       [](Self& p, M m) { p.FromAdjustPopup(m); }},
      {{}, [](Self& p, M) { return bool(p.RecordScreen); }, [](Self& p, M m) { p.PassToRecordScreen(m); }},
  };
  return kRows;
}

// Finds the first row that fits and runs it. For "tv.rew" the mini guide is asked first; if it
// declines, the search goes on to index 16, and last_row_ becomes 17.
bool TTVPlayer::HandleMessage(ISolvanMessage* message) {
  const std::string subject = FoldedSubject(message);
  // Cleared first, so a message that no row takes does not show the row of the one before.
  last_row_ = 0;
  const std::vector<TRow>& rows = Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    const TRow& row = rows[i];
    bool subject_matches = row.subjects.empty();
    for (std::string_view s : row.subjects) subject_matches = subject_matches || s == subject;
    // The test is called only once the subject fits, so the "command" text is read from "command"
    // messages alone. A test may also act, as the mini guide's does, and must therefore not be
    // called twice.
    if (!subject_matches || (row.test && !row.test(*this, message))) continue;
    // Set before the step runs, so the row is known even when the step raises.
    last_row_ = static_cast<int32_t>(i) + 1;
    if (row.run) row.run(*this, message);
    break;
  }
  return false;  // never consumed: delivery goes on
}

// ---- Start and close ----

void TTVPlayer::Load() {
  // The engine comes first: without it the load raises before any subject mask, state, log or
  // timer has been set up.
  ISolvanSystem* system = System();
  if (FAILED(CoCreateInstance(CLSID_SolvanTVSystem, nullptr, CLSCTX_INPROC_SERVER, ISolvanTVSystem::kIID,
                              reinterpret_cast<void**>(TVSystem.put()))) ||
      !TVSystem)
    throw std::runtime_error(kNoEngineText);

  // No row names "screen.close"; such a message can be taken only by the rows without subjects,
  // which decide by their own tests.
  for (const char* mask : {"tv.*", "tv-service.event.*", "screen.close"}) OleCheck(system->AddSubjectMask(mask));
  OleCheck(system->LoadState(State.put()));
  QueueIndex = 0;
  TimeshiftMinutes = 30;
  OleCheck(system->NewItemList(Queue.put()));

  StartLog();

  // Any style other than 0 is passed as 1. The style is handed over when the guide is made, from
  // the value MiniguideType has at that moment.
  Miniguide = std::make_unique<TMiniguide>(system, MiniguideType != 0 ? 1 : 0);
  // The callbacks here and on the timers hold a bare this. The player owns the guide and the
  // timers, and Close drops them while the player still exists.
  Miniguide->OnWatchChannel = [this](int32_t number) { GuideChannelChosen(number); };
  Miniguide->OnProgramAction = [this](ITVProgram* program) { GuideRecordChosen(program); };

  Library = solvan::com::CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);

  DigitTimer = std::make_unique<solvan::ui::Timer>(kDigitTimerMs, false);
  DigitTimer->OnTimer = [this] { DigitTimerFired(); };
  MixedOsdTimer = std::make_unique<solvan::ui::Timer>(kMixedOsdTimerMs, false);
  MixedOsdTimer->OnTimer = [this] { MixedOsdTimerFired(); };
  WatchTimer = std::make_unique<solvan::ui::Timer>(kWatchTimerMs, false);
  WatchTimer->OnTimer = [this] { WatchTimerFired(); };

  CreatePopups();

  PositionSeconds = 0;
  TunerCount = -1;
  TunerID = -1;
  Log->Log("TV player loaded");
}

// Sets Log in one of two ways: with "debug" on the command line lines go to two debug loggers and
// no file is opened, otherwise to a file in the host's log folder. Load needs Log afterwards, so
// this has to run before its last line.
void TTVPlayer::StartLog() {
  ISolvanSystem* system = System();
  ComPtr<ISolvanItem> options;
  OleCheck(system->GetSystemInfo("command-line", options.put()));
  if (HasValue(options.get(), "debug")) {
    DebugTrace("Doing the logging using debug settings");
    ComPtr<ISolvanLog> debug_log;
    OleCheck(system->get_DebugLogger(debug_log.put()));
    Log = MakeCom<TMultiLogger>(std::vector<ComPtr<ILogger>>{MakeCom<TODSLogger>("SOLVAN:TVPlayer"),
                                                              MakeCom<TSLLogger>(debug_log.get())});
    return;
  }
  std::string logs;
  OleCheck(system->GetDataFolder("logs", &logs));
  // Adds the separator only where it is lacking. An empty folder stays empty, which leaves the
  // bare name "tv-player.log" instead of a path at the root.
  if (!logs.empty() && logs.back() != '/') logs += '/';
  Log = MakeCom<TBufferedFileLogger>(logs + "tv-player.log", 0, 0);
  // A player runs for days: each line goes out at once, nothing piles up.
  Log->EnableAutoFlush();
}

// Does not wait for the status; a "tv-service.status" message is taken by its own row, which calls
// TunerStatus.
void TTVPlayer::SystemLoaded() { Send("tv-service.get-status"); }

void TTVPlayer::Close() {
  if (Player) {
    // Playback is stopped while the object is whole, and only then is it released.
    Player->Stop();
    Player.reset();
  }
  Miniguide.reset();
  // State is null when the load failed before LoadState, and then there is nothing to save.
  if (State) OleCheck(System()->SaveState(State.get()));
  StubNames.clear();
  StubPositions.clear();
  // Pointers to the fields, so that setting *popup to null clears the field itself and a second
  // Close passes over it.
  for (ComPtr<ISolvanScreen>* popup : {&InfoPopup, &TimeshiftPopup}) {
    if (!*popup) continue;
    VARIANT_BOOL closed = VARIANT_FALSE;
    OleCheck((*popup)->Close(VARIANT_TRUE, &closed));
    *popup = nullptr;
  }
  DigitTimer.reset();
  MixedOsdTimer.reset();
  WatchTimer.reset();
}

void TTVPlayer::OpenTVScreen() {
  // Both fields are cleared first, so a failure cannot leave the panel of an earlier screen
  // behind.
  TVScreen = nullptr;
  TVPanel = nullptr;
  OleCheck(System()->NewScreen("tv", nullptr, TVScreen.put()));
  if (!TVScreen) throw std::runtime_error("Cannot load TV screen");
  ComPtr<ISolvanControl> panel;
  OleCheck(TVScreen->get_Controls("tv", panel.put()));
  // A missing control and a control that is not a panel end alike, with TVPanel null and the error
  // below. TVScreen keeps the new screen in that case.
  if (panel) TVPanel = panel.As<ISolvanPanel>();
  if (!TVPanel) throw std::runtime_error("Cannot locate TV panel");
}

// ---- The rows this file answers ----

void TTVPlayer::ShowVolume(ISolvanMessage* message) {
  const std::string subject = FoldedSubject(message);
  // The row lets in three subjects only, so what is neither up nor down is "tv.mute".
  const char* volume = subject == "tv.volume-up" ? "up" : subject == "tv.volume-down" ? "down" : "mute";
  Send("master-volume.show", {{"volume", Variant(volume)}});
}

void TTVPlayer::PassToRecordScreen(ISolvanMessage* message) {
  // The record screen's answer is not used, as HandleMessage lets every message go on anyway.
  // RecordScreen is not null here because the row's test has checked it.
  VARIANT_BOOL pass_on = VARIANT_TRUE;
  OleCheck(RecordScreen->OnMessage(System(), message, &pass_on));
}

}  // namespace solvan::tv::player
