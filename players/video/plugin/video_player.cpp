/*
 * Drives one video window for a plugin host: settings, commands and events pass through this
 * class, while playback itself is the window's work. HandleMessage routes the load and closing
 * messages to Start and Close and hands the rest to Command, which finds the subject in a table
 * and runs its handler on the window. What the window raises comes back through the handlers set
 * in ConnectEvents and goes out as messages. The window is built on first use, so settings may
 * arrive before Start, but its events reach nobody until Start connects them. Close saves zoom and
 * volume, then frees the window.
 */
#include "players/video/plugin/video_player.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/plugin_kit/subject_table.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "platform/oleauto/oleauto.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "players/video/plugin/dvd_decoder_form.h"

using solvan::com::ComPtr;
using solvan::kit::FoldedSubject;
using solvan::kit::PropertyTable;
using solvan::kit::SubjectTable;
using solvan::objects::OleCheck;
using solvan::oleauto::SafeArray;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::SameText;

namespace {

// These four texts fill the last field of the rows below. ApplySettings does not read them, so
// rewording one leaves the meaning of stored settings alone.
constexpr const char* kDisplay = "Display settings";
constexpr const char* kDVD = "DVD settings";
constexpr const char* kFiles = "Video file settings";
constexpr const char* kMisc = "Miscellaneous";

// Position matters here. GetProperty pairs row n, counted from 1, with kChoices[n - 1], and
// ApplySettings names lists by fixed positions, such as kChoices[7] for ResumeDVDs, which is row
// 8. Inserting or moving a row therefore needs the same change in kChoices and new numbers in
// ApplySettings. The order inside a choice list counts too, because the position found there is
// stored in the window as a number or cast to one of its enums.
const PropertyTable kProperties{
    {"VideoRenderer", "Video Renderer", "string", Variant("Default"),
     "Video display renderer, can choose either overlay, VMR7 (default in XP) or VMR9 (if you have DirectX9 "
     "installed).  Default will just the Windows default video display type.",
     false, kDisplay},
    {"VideoMonitor", "Video Display Monitor", "string", Variant("Default (within Solvan UI)"),
     "Video monitor where the video is shown. Use this option to place the video display onto a secondary monitor "
     "if you are using a dual monitor setup and you want the video to be displayed on a monitor that is separate "
     "from where Solvan is on.",
     false, kDisplay},
    {"DVDDecoder", "DVD Decoder selection", "custom", Variant::Null(),
     "Use this dialog to configure the DVD Decoder selection and to view and change the speaker configuration.",
     false, kDVD},
    {"DVDSoundDevice", "Sound Device to use for DVD playback", "string", Variant("Default DirectSound Device"),
     "Select which sound device on your system you want to use to playback your DVD with.  You might have to try "
     "each to achieve DD or DTS sound output depending on your sound card.",
     false, kDVD},
    {"DVDDisplayMode", "DVD Display Mode", "string", Variant("Default"),
     "Choose how you want the DVD to be displayed.  Default mode just uses the correct aspect ratio of the DVD, "
     "Fill SCreen takes up the entire display.",
     false, kDVD},
    {"ClosedCaptioning", "Show Closed Captioning?", "bool", Variant("False"),
     "Do you want to show Closed Captioning on DVD's?", false, kDVD},
    {"FFDShow", "Use ffdshow for DVD's?", "bool", Variant("False"),
     "Do you want to use ffdshow processing (if you have it installed) with DVD's?  If you use this, be sure that "
     "in the ffdshow Configuration, under the Codecs selection, you have 'Raw Video' to either 'All supported' or "
     "another one of the choices.\r\nAlso you will want to choose the DVD decoder you are using in the 'DVD "
     "Decoder' setting above, instead of just 'Default Decoder'",
     false, kDVD},
    {"ResumeDVDs", "Resume previously played DVDs?", "string", Variant("Resume DVD with a prompt"),
     "If set to show a prompt, then it will ask you to attempt to resume the DVD at the last point where you were "
     "watching it.\r\nIf you choose the no prompt option, then it will resume the DVD without asking you",
     false, kDVD},
    {"CustomDVDNavigator", "(Advanced) Use custom DVD Navigator filter?", "bool", Variant("False"),
     "Note: Using this setting will cause the DVD resume to not work.  If checked, it will try to use the DVD "
     "codec's own DVD navigator Directshow filter instead of the default version ( supported only on PowerDVD 5 "
     "and up, and WinDVD 4.5 and up",
     false, kDVD},
    {"RewindBehavior", "Rewind behavior (only on files)", "string", Variant("Rewind"),
     "Rewind: will perform a smooth rewind (if possible) for the video file\r\nRepeat: will skip back the repeat "
     "time (in seconds) from the setting below",
     false, kFiles},
    {"FastForwardBehavior", "Fast Forward behavior (only on files)", "string", Variant("Fast-Forward"),
     "Fast-Forward: will perform a smooth fast forward (if possible) for the video file\r\nAdvance: will skip "
     "forward the advance time (in seconds) from the setting below",
     false, kFiles},
    {"RepeatTime", "Repeat time (in seconds)", "int", Variant("10"),
     "The number of seconds to skip back.  Used in conjunction with the Rewind behavior setting above with the "
     "value set to Repeat",
     false, kFiles},
    {"AdvanceTime", "Advance time (in seconds)", "int", Variant("30"),
     "The number of seconds to skip forward.  Used in conjunction with the Fast Forward behavior setting above with "
     "the value set to Advance",
     false, kFiles},
    {"VideoAspectRatio", "Video Aspect Ratio", "string", Variant("Default"),
     "Default: uses aspect ratio of file and displays full screen, Fill Screen: ignores aspect ratio and fills "
     "screen with video",
     false, kFiles},
    {"ResumeVideos", "Resume previously played videos?", "string", Variant("Resume videos with a prompt"),
     "If set to show a prompt, then it will ask you to attempt to resume the video at the last point where you "
     "were watching it.\r\nIf you choose the no prompt option, then it will resume the video without asking you",
     false, kFiles},
    {"SkipBehavior", "Skip buttons behavior", "string", Variant("Skip buttons skip back/fwd certain # of seconds"),
     "You can choose to either have the Skip Back and Fwd buttons skip between files in the playlist or to skip "
     "back/forward a certain # of seconds instead with in the current video file",
     false, kFiles},
    {"SkipTime", "Skip time (in seconds)", "int", Variant("60"),
     "The number of seconds to skip when the Next/Previous buttons are pressed.  Used in conjunction with the Skip "
     "buttons behavior setting above with the value set to 'Skip buttons skip back/fwd certain # of seconds'",
     false, kFiles},
    {"CheckExists", "Check if file exists before trying to play video", "bool", Variant("False"),
     "When checked, it will first try to make sure the file exists before playing the video.", false, kFiles},
    {"EndPlaylistBehavior", "End of playlist behavior", "string", Variant("Return to Menu"),
     "Choose to either do nothing at then end of a playlist, return to the main menu, or loop at the beginning of "
     "the playlist.",
     false, kFiles},
    {"ZoomBehavior", "Zoom In/Out behavior", "string", Variant("Zoom both vertical and horizontal"),
     "Choose to either zoom in/out both vertical and horizontal, just horizontal, or just vertical.", false, kMisc},
};

using Texts = std::vector<const char*>;

// The allowed values of each row, by index - 1; row 4 asks the window.
const std::vector<Texts> kChoices{
    {"Default", "Overlay", "VMR7", "VMR9"},
    {"Default (within Solvan UI)", "Monitor 1", "Monitor 2", "Monitor 3", "Monitor 4"},
    {},
    {},
    {"Default", "Fill Screen", "Pan & Scan", "4 x 3 Crop", "Anamorphic"},
    {},
    {},
    {"No Resume", "Resume DVD with a prompt", "Resume DVD without a prompt"},
    {},
    {"Repeat", "Rewind"},
    {"Fast-Forward", "Advance"},
    {},
    {},
    {"Default", "Fill Screen", "Force 4x3", "Force 16x9", "Anamorphic"},
    {"No Resume", "Resume videos with a prompt", "Resume videos without a prompt"},
    {"Skip buttons skip back/fwd certain # of seconds", "Skip buttons skip between files in the playlist"},
    {},
    {},
    {"Return to Menu", "Do nothing (stays at video screen)", "Start video playlist at the beginning"},
    {"Zoom both vertical and horizontal", "Zoom just vertically", "Zoom just horizontally"},
};

// The decoder names of the setting, in the window's order from DefaultDecoderSelected.
constexpr const char* kDecoders[] = {"Default Decoder", "WinDVD",         "PowerDVD",        "NVDVD",
                                     "Sonic Cinemaster", "PowerDVD (ATI)", "PowerDVD (Dell)", "SnapStream"};

// Caption and description travel together in the dialogbox.show message sent when the window
// raises OnProblem.
constexpr const char* kProblemCaption = "Unable to play video";
constexpr const char* kProblemDescription =
    "We\u2019re sorry, Orvel! Hearth had trouble accessing and playing the video from the host website. Please try "
    "again or choose another clip.";

// Null and empty variants both become an empty string, so callers test for a missing value with
// empty() and need not look at the variant's type.
std::string TextOf(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) return {};
  return VariantToString(value);
}

// The text's position in the list; -1 when it is none of them (exact, with case).
int IndexIn(const std::string& text, const Texts& list) {
  // A text that occurs twice in the list would give the first position. Callers rely on -1 to tell
  // an unlisted text from entry 0, which is usually the default choice.
  int i = 0;
  for (const char* entry : list) {
    // A std::string compared with a const char* compares characters, not addresses, so the texts
    // need not share storage.
    if (text == entry) return i;
    ++i;
  }
  return -1;
}

// A decimal integer, else an error naming the text.
int32_t ParseNumber(const std::string& text) {
  // Receives how many characters stoll consumed. "12abc" stops at 2 of 5 characters, and the
  // comparison below turns that into an error.
  size_t used = 0;
  long long n = 0;
  try {
    // stoll skips leading white space and takes a sign, so " 12" and "+12" are accepted, while "12
    // " is refused because its last character is not consumed.
    n = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    // With used at 0, a non-empty text fails the length check below, so text without digits and
    // values too large for long long end in the same error as any other bad number.
    used = 0;
  }
  // The empty test is needed by itself: for an empty text both used and size() are 0 and would
  // match. The range test keeps the cast below exact, so "2147483647" passes and "2147483648"
  // throws.
  if (text.empty() || used != text.size() || n < INT32_MIN || n > INT32_MAX)
    throw std::invalid_argument("'" + text + "' is not a valid integer value");
  return static_cast<int32_t>(n);
}

// "True"/"False" in any case, or a number (0 is false); else an error.
bool ParseBoolean(const std::string& text) {
  if (SameText(text, "true")) return true;
  if (SameText(text, "false")) return false;
  try {
    // Any number other than 0 counts as true, so "2" and "-1" are both true. An empty text is
    // neither a word nor a number and throws.
    return ParseNumber(text) != 0;
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("'" + text + "' is not a valid boolean value");
  }
}

// A failed read throws through OleCheck and does not fall back to default_value, so a caller that
// can live without the value has to catch.
Variant ValueOf(ISolvanItem* item, const std::string& name, const Variant& default_value = Variant()) {
  Variant value;
  OleCheck(item->GetValueDef(name, default_value, &value));
  return value;
}

// The values of a message are read through its ISolvanItem interface. A message that lacks it
// throws here, so callers can use the result without a null test.
ComPtr<ISolvanItem> ItemOf(ISolvanMessage* message) {
  ComPtr<ISolvanItem> item = ComPtr<ISolvanMessage>(message).As<ISolvanItem>();
  if (!item) throw std::runtime_error("The message has no values");
  return item;
}

// Null or empty values come back as an empty string, which lets a command treat a field as
// optional, as video.set-time does with "title".
std::string MessageText(ISolvanMessage* message, const std::string& name) {
  return TextOf(ValueOf(ItemOf(message).get(), name));
}
// An empty value is an error here, since ParseNumber refuses empty text. Optional numbers have to
// go through MessageText first.
int32_t MessageNumber(ISolvanMessage* message, const std::string& name) {
  return ParseNumber(MessageText(message, name));
}
// An empty value throws rather than counting as false, so a command with a missing flag fails
// before it touches the window.
bool MessageBoolean(ISolvanMessage* message, const std::string& name) {
  return ParseBoolean(MessageText(message, name));
}

}  // namespace

// The folder name is appended as it stands, with no separator put in between. ApplySettings, by
// contrast, adds its own "/" when it builds a graph file path below this folder.
TVideoPlayer::TVideoPlayer()
    : PluginBase(ISolvanPlugin::kIID, true), PluginFolder(::GetPluginsFolder() + "VideoPlayerService") {}

// Zoom and volume are not saved here; that happens in Close, while the window and the state object
// still exist.
TVideoPlayer::~TVideoPlayer() = default;

// Builds the window on first use and returns the same one until Close releases it. Settings,
// commands and the sound device list can all be the first to need it. A new window has no event
// handlers yet, because ConnectEvents is called from Start alone.
TVideoForm& TVideoPlayer::EnsureWindow() {
  if (!window_) {
    // A WindowFactory, when set, replaces the default construction; both ways receive the same
    // WindowOptions. The code goes on to use the result at once, so a factory must not return
    // null.
    window_ = WindowFactory ? WindowFactory(WindowOptions) : std::make_unique<TVideoForm>(nullptr, WindowOptions);
    window_->PluginFolder = PluginFolder;
  }
  return *window_;
}

// ---- Settings ----

HRESULT TVideoPlayer::GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) {
  return Safe(
      [&] {
        *more = VARIANT_FALSE;
        // An index that Describe refuses ends the call with more still false. The rows are counted
        // from 1, and kChoices is indexed below without a check of its own, so Describe has to
        // refuse anything outside the table.
        if (!kProperties.Describe(index, property)) return;
        // Sound devices differ from machine to machine, so this row's list comes from the window,
        // which is created here if need be. Its entry in kChoices is empty and holds the place.
        if (index == 4) {
          OleCheck(property->put_Choices(EnsureWindow().GetAudioDevices()));
        } else if (const Texts& choices = kChoices[static_cast<size_t>(index) - 1]; !choices.empty()) {
          const std::vector<std::string> texts(choices.begin(), choices.end());
          // Rows with an empty list, such as the bool and int ones, skip this and get no choices.
          OleCheck(property->put_Choices(Variant(SafeArray::OfStrings(texts, 0))));
        }
        *more = VARIANT_TRUE;
      },
      more);
}

HRESULT TVideoPlayer::SetProperties(ISolvanItem* values, std::string* error_text, VARIANT_BOOL* ok) {
  return Safe(
      [&] {
        // ok turns true after the whole set has been applied, so a value that throws halfway is
        // not reported as success.
        ApplySettings(values);
        *ok = VARIANT_TRUE;
      },
      error_text, ok);
}

void TVideoPlayer::ApplySettings(ISolvanItem* values) {
  // The settings are written straight into the window one at a time. If one throws, those above it
  // stay applied and those below it keep their earlier values, so the order of the assignments is
  // visible after a failure.
  TVideoForm& w = EnsureWindow();
  // Replaces a null values argument with an empty dictionary, so the reads below need no null
  // test. This pointer holds the reference that keeps it alive until the method returns.
  ComPtr<TDictionary> none = TDictionary::CreateCounted();
  ISolvanItem* item = values ? values : static_cast<ISolvanItem*>(none.get());
  // Null and empty values both read as "", which matches no entry of the choice lists used below.
  auto text = [&](const char* name) { return TextOf(ValueOf(item, name, Variant(""))); };
  // Exact and with case: "true" or "1" counts as off here, unlike in ParseBoolean.
  auto is_true = [&](const char* name) { return text(name) == "True"; };

  std::string decoder;
  try {
    // The only read with a catch of its own, so a bad decoder value does not stop the remaining
    // settings from being applied.
    decoder = text("DVDDecoder");
  } catch (const std::exception&) {
    decoder.clear();  // an unreadable value counts as empty
  }
  // Empty is the default decoder, as the dialog shows it.
  const int named = decoder.empty() ? 0 : IndexIn(decoder, Texts(std::begin(kDecoders), std::end(kDecoders)));
  if (named >= 0) {
    // The position in kDecoders is the enum value, for example "PowerDVD" is 2, so the list and
    // the enum must keep the same order.
    w.DVDDecoder = static_cast<TVideoForm::BuildManualGraphEnum>(named);
  } else {
    // A name outside the list is taken as a graph file in the plugin folder: "my.grf" becomes
    // PluginFolder + "/my.grf". The legacy marker is not a file name itself, so the name is then
    // read from CustomDVDPlaybackGraph.
    w.DVDDecoder = TVideoForm::CustomGraphFile;
    const std::string file =
        decoder == TTDVDDecoderForm::kLegacyCustomGraph ? text("CustomDVDPlaybackGraph") : decoder;
    w.CustomDVDGraphFile = PluginFolder + "/" + file;
  }
  w.AudioDevice = text("DVDSoundDevice");
  // An unlisted text leaves the window's present mode alone. The same holds for the other lookups
  // guarded by >= 0 below.
  if (const int mode = IndexIn(text("DVDDisplayMode"), kChoices[4]); mode >= 0)
    w.DVDDisplayMode = static_cast<TVideoForm::DVDDisplayModeEnum>(mode);
  w.ClosedCaption = is_true("ClosedCaptioning");
  w.UseFFDShow = is_true("FFDShow");
  w.UseCustomDVDNavigator = is_true("CustomDVDNavigator");
  // No resume, with a prompt, without one: (on, on), (on, off), (off, off).
  if (const int r = IndexIn(text("ResumeVideos"), kChoices[14]); r >= 0) {
    // Traced by position in the list: 0, no resume, gives resume off and prompt off; 1, with a
    // prompt, gives both on; 2, without a prompt, gives resume on and prompt off.
    w.ResumeVideos = r != 0;
    w.PromptResumeVideos = r == 1;
  }
  if (const int r = IndexIn(text("ResumeDVDs"), kChoices[7]); r >= 0) {
    // The same three cases as for videos, since both lists keep the same order.
    w.ResumeDVDs = r != 0;
    w.PromptResumeDVDs = r == 1;
  }
  // This list leaves out "Default", so its numbers are one lower than the positions in
  // kChoices[0]: Overlay is 0, VMR7 is 1 and VMR9 is 2. "Default" and any unlisted text become 3.
  const int renderer = IndexIn(text("VideoRenderer"), {"Overlay", "VMR7", "VMR9"});
  w.RendererChoice = renderer >= 0 ? renderer : 3;
  if (const int ar = IndexIn(text("VideoAspectRatio"), kChoices[13]); ar >= 0)
    w.SetVideoAspectRatio(static_cast<TVideoForm::VideoAspectRatioEnum>(ar));
  // Anything but "Repeat" selects the smooth rewind, an empty value included.
  w.RewindMode = text("RewindBehavior") == "Repeat" ? TVideoForm::RepeatBackBehavior : TVideoForm::RewindBehavior;
  // Here the test runs the other way: anything but "Fast-Forward", an empty value included,
  // selects Advance.
  w.FastForwardMode = text("FastForwardBehavior") == "Fast-Forward" ? TVideoForm::FastForward : TVideoForm::Advance;
  // Times must be whole decimal numbers; an empty or malformed text throws and leaves the settings
  // after this line unapplied.
  w.RepeatTime = ParseNumber(text("RepeatTime"));
  w.AdvanceTime = ParseNumber(text("AdvanceTime"));
  const std::string exists = TextOf(ValueOf(item, "CheckExists", Variant("False")));
  // Goes through ParseBoolean, so "true" and "1" work here too. The empty case is taken out first
  // because ParseBoolean would throw on it.
  w.CheckExists = exists.empty() ? false : ParseBoolean(exists);
  // The text must match the one in kProperties and kChoices to the letter; after a rewording in
  // those tables alone, this would become false for the new text.
  w.SkipBySeconds = text("SkipBehavior") == "Skip buttons skip back/fwd certain # of seconds";
  // The position is stored directly: 0 returns to the menu, 1 does nothing, 2 starts the playlist
  // again.
  if (const int e = IndexIn(text("EndPlaylistBehavior"), kChoices[18]); e >= 0) w.EndOfQueueBehavior = e;
  if (const int z = IndexIn(text("ZoomBehavior"), kChoices[19]); z >= 0) w.ZoomBehavior = z;
  w.SkipTime = ParseNumber(text("SkipTime"));
  // Position 0 is the default inside the host's own display, so "Monitor 3" is stored as 3 with no
  // adjustment.
  if (const int m = IndexIn(text("VideoMonitor"), kChoices[1]); m >= 0) w.MonitorDisplayNumber = m;
}

HRESULT TVideoPlayer::EditCustomProperty(int32_t parent, const std::string& name, std::string* value,
                                         VARIANT_BOOL* accepted) {
  // Tested before Safe, so a missing value pointer is answered with its own code and accepted is
  // left unwritten.
  if (value == nullptr) return E_POINTER;
  return Safe(
      [&] {
        *accepted = VARIANT_FALSE;
        // DVDDecoder is the one row of type "custom"; other names return with accepted false and
        // the value unchanged.
        if (name != "DVDDecoder") return;
        TTDVDDecoderForm dialog(PluginFolder);
        // Lets the dialog open the speaker settings of a chosen decoder. The handler captures
        // this, which is fine as the dialog is a local that ends with this call.
        dialog.OnDecoderSelected = [this](TTDVDDecoderForm*, const std::string& decoder) { ConfigureSpeakers(decoder); };
        // The dialog works on a copy, so cancelling it leaves the caller's text as it was.
        std::string edited = *value;
        if (!dialog.Execute(edited, static_cast<uint32_t>(parent))) return;
        *value = edited;
        *accepted = VARIANT_TRUE;
      },
      accepted);
}

void TVideoPlayer::ConfigureSpeakers(const std::string& decoder) {
  // Without a window there is nothing to show the properties, and this does not create one.
  if (!window_) return;
  // These numbers differ from the positions in kDecoders: "WinDVD" is 0 here and 1 there. Decoders
  // outside these four are ignored.
  const int brand = IndexIn(decoder, {"WinDVD", "PowerDVD", "NVDVD", "Sonic Cinemaster"});
  if (brand >= 0) window_->ShowAudioDecoderProperties(brand);
}

// ---- Messages ----

bool TVideoPlayer::HandleMessage(ISolvanMessage* message) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  // The two lifecycle questions come before the command lookup, and yes is reused for both, so
  // each answer must be acted on before the next call.
  OleCheck(message->IsPluginLoaded(&yes));
  if (yes) {
    Start();
    return false;
  }
  OleCheck(message->IsPluginClosing(&yes));
  if (yes) {
    Close();
    return false;
  }
  // The result, whether a command was found, is dropped on purpose of the return below.
  Command(message);
  return false;  // every message reaches the other subscribers too
}

// Prepares the window for a run: queue, events, folders, library, then saved state. If settings
// arrived earlier, this is the window they were applied to.
void TVideoPlayer::Start() {
  ISolvanSystem* system = System();
  OleCheck(system->AddSubjectMask("video.*"));
  TVideoForm& w = EnsureWindow();
  w.SolvanSystem = ComPtr<ISolvanSystem>(system);
  ComPtr<ISolvanItemList> queue;
  OleCheck(system->NewItemList(queue.put()));
  // The queue is set before the handlers are connected, so on a fresh window a change raised by
  // this call sends no message.
  w.SetQueue(queue);
  ConnectEvents();
  std::string folder;
  OleCheck(system->GetDataFolder("logs", &folder));
  w.LogFolder = folder;
  OleCheck(system->GetDataFolder("video", &folder));
  OleCheck(system->GetDataFolder("video/bookmarks", &folder));
  // folder is reused for each request; the value kept here is the one from the "video/bookmarks"
  // call.
  w.BookmarkFolder = folder;
  w.StartLogSession();
  ComPtr<ISolvanLibrary> library;
  OleCheck(system->get_MediaLibrary(library.put()));
  w.SolvanLibrary = library;
  // Drops any state from an earlier start. state_ may also stay empty after the load, which the
  // test below and the one in Close allow for.
  state_.reset();
  OleCheck(system->LoadState(state_.put()));
  // A state file whose value is no number keeps the window's zoom factor.
  if (state_) w.ZoomFactor = VarToIntDef(ValueOf(state_.get(), "ZoomFactor", Variant(w.ZoomFactor)), w.ZoomFactor);
  // The saved volume is not read back: each run starts at full volume.
  w.SetVolume(10000);
}

void TVideoPlayer::Close() {
  try {
    if (window_) {
      // Handlers are still connected, so events raised while closing still go out. If this throws,
      // the saving below is skipped.
      window_->CloseInterfaces();
      if (state_) {
        // Zoom and volume are read from the window, so this has to come before window_ is reset.
        OleCheck(state_->put_Values(Variant("ZoomFactor"), Variant(window_->ZoomFactor)));
        OleCheck(state_->put_Values(Variant("volume"), Variant(window_->Volume())));
        OleCheck(System()->SaveState(state_.get()));
      }
    }
  } catch (const std::exception&) {
    // The host's shutdown goes on.
  }
  // Runs after a failed save as well. A later EnsureWindow would build a new window without
  // handlers until Start runs again.
  window_.reset();
  state_.reset();
}

// Sends a clone of the queue, so the message does not carry the list object the window goes on
// using. window_ must exist: the command row and the playlist event that call this both run with
// one.
void TVideoPlayer::SendQueueChanged() {
  ComPtr<ISolvanMessage> m = NewMessage("video.event.queue-changed");
  ComPtr<ISolvanItemList> copy;
  OleCheck(window_->Queue()->Clone(copy.put()));
  OleCheck(m->put_Lists(copy.get()));
  OleCheck(m->Send());
}

void TVideoPlayer::SendPlayStateNumber() {
  // Uses the same subject as the OnPlayStateChanged handler, but with play-state as a number
  // instead of text. Receivers have to cope with both forms.
  Send("video.event.play-state-changed", {{"play-state", Variant(static_cast<int32_t>(window_->CurrentPlayState()))},
                                          {"fullscreen", Variant(window_->FullscreenMode())}});
}

// Needs an existing window, which Start provides. The handlers capture this and not w; the player
// owns the window, so they do not outlive the player through it.
void TVideoPlayer::ConnectEvents() {
  TVideoForm& w = *window_;
  w.OnTimeReport = [this](TVideoForm*, int32_t elapsed, int32_t total, const std::string& display) {
    Send("video.event.time", {{"total", Variant(total)}, {"elapsed", Variant(elapsed)}, {"display", Variant(display)}});
  };
  w.OnPlayStateChanged = [this](TVideoForm* sender, const std::string& state) {
    Send("video.event.play-state-changed",
         {{"play-state", Variant(state)}, {"fullscreen", Variant(sender->FullscreenMode())}});
    // The screensaver follows two states, on for "pause" and off for "play". Other states change
    // nothing here; the video.stop command turns it on by itself.
    if (state == "pause") Send("system.screensaver-enable");
    if (state == "play") Send("system.screensaver-disable");
  };
  w.OnPlaylistPositionChange = [this](TVideoForm* sender, int32_t position) {
    // Built before the try block, so the position is sent, as text, even when the file cannot be
    // looked up.
    ComPtr<ISolvanMessage> m = NewMessage("video.event.current-item-changed", {{"position", Variant(std::to_string(position))}});
    try {
      int32_t count = 0;
      OleCheck(sender->Queue()->get_Count(&count));
      // Positions count from 1 and the list from 0, so position 3 reads item 2. A position of 0 or
      // beyond the count is sent without a file.
      if (position >= 1 && position <= count) {
        ComPtr<ISolvanItem> item;
        OleCheck(sender->Queue()->get_Items(position - 1, item.put()));
        if (item) solvan::kit::SetValues(m.get(), {{"file", ValueOf(item.get(), "file", Variant(""))}});
      }
    } catch (const std::exception&) {
      // Sent without "file".
    }
    // Outside the try block, so a failure to send is not swallowed like a failed lookup.
    OleCheck(m->Send());
  };
  w.OnPlaylistChanged = [this](TVideoForm*) { SendQueueChanged(); };
  w.OnDVDChapterChanged = [this](TVideoForm*, int32_t chapter) {
    Send("video.event.dvd-chapter-changed", {{"chapter", Variant(chapter)}});
  };
  w.OnDVDTitleChanged = [this](TVideoForm*, int32_t title) {
    Send("video.event.dvd-title-changed", {{"title", Variant(title)}});
  };
  w.OnFullscreenLost = [this](TVideoForm*) { SendPlayStateNumber(); };
  w.OnDVDDomainChanged = [this](TVideoForm*, const std::string& domain) {
    Send("video.event.dvd-domain-changed", {{"domain", Variant(domain)}});
    LogDebug("Domain is: " + domain);
  };
  w.OnFileResume = [this](TVideoForm*, const std::string& file, int32_t time, bool dvd, const std::string& name,
                          int32_t part) {
    LogDebug("Resume video event in Video module");
    // The part number is sent as text while the time stays a number.
    Send("video.event.resume-video", {{"file", Variant(file)},
                                      {"time", Variant(time)},
                                      {"dvd", Variant(dvd)},
                                      {"name", Variant(name)},
                                      {"part-id", Variant(std::to_string(part))}});
    LogDebug("Resuming video: " + file + ", at time= " + std::to_string(time));
  };
  w.OnDisplayChange = [this](TVideoForm*, const std::string& status, bool visible, const std::string& destination) {
    LogDebug("Display change in Video module: Status = " + status + ", Destination = " + destination);
    Send("video.event.display-change",
         {{"visible", Variant(visible)}, {"status", Variant(status)}, {"destination", Variant(destination)}});
  };
  w.OnCustomVideoEvent = [this](TVideoForm*, const std::string& subject, const std::string& parameter) {
    // The window chooses the subject itself, so this one handler can send any message.
    Send(subject, {{"param", Variant(parameter)}});
  };
  w.OnProblem = [this](TVideoForm*) {
    Send("dialogbox.show", {{"caption", Variant(kProblemCaption)}, {"description", Variant(kProblemDescription)}});
  };
}

// "|a|b|" is a list of files framed and separated by "|"; each part is
// queued with the message's other values. Anything else is one file.
void TVideoPlayer::AddToQueue(ISolvanMessage* message) {
  // A copy: the message goes on to the other subscribers as it came.
  ComPtr<TDictionary> values = TDictionary::CreateCounted();
  ISolvanItem* copy = static_cast<ISolvanItem*>(values.get());
  // From here on changes go to the copy, so rewriting "file" below does not alter the message.
  OleCheck(copy->CopyFrom(ItemOf(message).get()));
  const std::string file = TextOf(ValueOf(copy, "file", Variant("")));
  // The length test keeps a lone "|" from being both the first and the last character; it is
  // queued as a plain file name.
  if (file.size() < 2 || file.front() != '|' || file.back() != '|') {
    window_->AddToQueue(copy);
    return;
  }
  // Starts behind the opening bar. For "|a|b|", start 1 finds the bar at 2 and gives "a", start 3
  // finds the bar at 4 and gives "b", and start 5 equals the size and ends the loop.
  size_t start = 1;
  while (start < file.size()) {
    // A bar is found each time because the last character is one, so bar is not npos and the
    // subtraction below holds.
    const size_t bar = file.find('|', start);
    const std::string part = file.substr(start, bar - start);
    // Neighbouring bars give an empty part, which is skipped, so "||" queues nothing.
    if (!part.empty()) {
      OleCheck(copy->put_Values(Variant("file"), Variant(part)));
      // The same dictionary is rewritten for the next part, so the window must take its values
      // during this call and not hold on to the object.
      window_->AddToQueue(copy);
    }
    start = bar + 1;
  }
}

// Finds the handler for the subject, runs it, then logs its line. The table is built at the first
// call; its lambdas capture nothing, as they must to convert to plain function pointers, so they
// get the player and window as arguments.
bool TVideoPlayer::Command(ISolvanMessage* message) {
  using Self = TVideoPlayer;
  using M = ISolvanMessage*;
  using Handler = void (*)(Self&, TVideoForm&, M, std::string& line);
  // Each row's action; line starts as the rule's debug line, which a row may
  // change (or empty: none).
  static const SubjectTable<Handler> kCommands{
      {"video.set-time",
       [](Self&, TVideoForm& w, M m, std::string& line) {
         // All fields are read before SetTime, so a bad number throws without moving the playback
         // position. -1 stands for no title given.
         const std::string title = MessageText(m, "title");
         const int32_t time = MessageNumber(m, "time");
         const int32_t in_title = title.empty() ? -1 : ParseNumber(title);
         line = "VideoPlayer: video.set-time called";
         w.SetTime(time, in_title);
       }},
      {"video.set-window-bounds",
       [](Self&, TVideoForm& w, M m, std::string& line) {
         // The four numbers are read before the call, so a bad one leaves the bounds untouched.
         // Note that SetWindowBounds takes left and top first.
         const int32_t width = MessageNumber(m, "width"), height = MessageNumber(m, "height");
         const int32_t left = MessageNumber(m, "left"), top = MessageNumber(m, "top");
         line = "VideoPlayer: video.set-window-bounds called";
         w.SetWindowBounds(left, top, width, height);
       }},
      {"video.set-window",
       [](Self& s, TVideoForm& w, M m, std::string& line) {
         const int32_t handle = MessageNumber(m, "handle");
         // The value is dropped, but reading it still checks it: an hdc that is not a number
         // throws before the window is changed.
         MessageNumber(m, "hdc");  // the panel's drawing context stands for nothing here
         line = "VideoPlayer: video.set-window called: " + std::to_string(handle);
         w.SetVideoWindow(static_cast<uint32_t>(handle), w.TargetRect());
         int32_t main = 0, left = 0, top = 0, width = 0, height = 0;
         OleCheck(s.System()->GetMainWindow(&main, &left, &top, &width, &height));
         // The host names its main window by where it stands.
         for (solvan::ui::Form* form : solvan::ui::Forms())
           if (form->Bounds() == solvan::ui::Rect{left, top, width, height}) {
             // The first form with exactly these bounds wins. If none matches, MainWindow keeps
             // its earlier value.
             w.MainWindow = form;
             break;
           }
       }},
      {"video.add-to-queue",
       [](Self& s, TVideoForm&, M m, std::string& line) {
         // The line is set before the queueing and shows "file" as it came, a framed list
         // included.
         line = "VideoPlayer: video.add-to-queue called: " + MessageText(m, "file");
         s.AddToQueue(m);
       }},
      {"video.clear-queue",
       [](Self&, TVideoForm& w, M, std::string& line) {
         line = "VideoPlayer: video.clear-queue called";
         w.ClearQueue();
       }},
      {"video.play-dvd",
       [](Self& s, TVideoForm& w, M m, std::string& line) {
         line = "VideoPlayer: video.play-dvd called: " + MessageText(m, "path");
         w.PlayDVD(ItemOf(m).get());
         s.Send("system.screensaver-disable");
       }},
      {"video.play", [](Self&, TVideoForm& w, M, std::string&) { w.Play(); }},
      {"video.pause", [](Self&, TVideoForm& w, M, std::string&) { w.Pause(); }},
      {"video.stop",
       [](Self& s, TVideoForm& w, M, std::string&) {
         // Closing comes first, so the screensaver is enabled once playback has been torn down.
         w.CloseInterfaces();
         s.Send("system.screensaver-enable");
       }},
      {"video.next", [](Self&, TVideoForm& w, M, std::string&) { w.PlayNext(); }},
      {"video.previous", [](Self&, TVideoForm& w, M, std::string&) { w.PlayPrevious(); }},
      {"video.forward", [](Self&, TVideoForm& w, M, std::string&) { w.Forward(false); }},
      {"video.rewind", [](Self&, TVideoForm& w, M, std::string&) { w.Rewind(false); }},
      {"video.repeat", [](Self&, TVideoForm& w, M, std::string&) { w.Rewind(true); }},
      {"video.advance", [](Self&, TVideoForm& w, M, std::string&) { w.Forward(true); }},
      {"video.set-queue-position",
       [](Self&, TVideoForm& w, M m, std::string&) {
         // Any non-empty text counts, even "False". The flag is set first so that it is in force
         // when the position changes.
         if (!MessageText(m, "noresume").empty()) w.SuppressResume = true;
         w.SetQueuePosition(MessageNumber(m, "position"));
       }},
      {"video.up", [](Self&, TVideoForm& w, M, std::string&) { w.MoveUp(); }},
      {"video.down", [](Self&, TVideoForm& w, M, std::string&) { w.MoveDown(); }},
      {"video.left", [](Self&, TVideoForm& w, M, std::string&) { w.MoveLeft(); }},
      {"video.right", [](Self&, TVideoForm& w, M, std::string&) { w.MoveRight(); }},
      {"video.select", [](Self&, TVideoForm& w, M, std::string&) { w.ActivateButton(); }},
      {"video.menu", [](Self&, TVideoForm& w, M, std::string&) { w.ShowTitleMenu(); }},
      {"video.top-menu", [](Self&, TVideoForm& w, M, std::string&) { w.ShowRootMenu(); }},
      {"video.angle-next", [](Self&, TVideoForm& w, M, std::string&) { w.NextAngle(); }},
      {"video.audio-next", [](Self&, TVideoForm& w, M, std::string&) { w.NextAudioStream(); }},
      {"video.subtitle-next", [](Self&, TVideoForm& w, M, std::string&) { w.NextSubtitle(false); }},
      {"video.subtitle-toggle", [](Self&, TVideoForm& w, M, std::string&) { w.NextSubtitle(true); }},
      {"video.fullscreen",
       [](Self& s, TVideoForm& w, M m, std::string&) {
         w.SetFullscreenMode(MessageBoolean(m, "fullscreen"));
         // Sent after the switch, so the message carries the window's new fullscreen state.
         s.SendPlayStateNumber();
       }},
      {"video.switch-display-mode", [](Self&, TVideoForm& w, M, std::string&) { w.SwitchDisplayMode(false); }},
      {"video.resume-dvd-state",
       [](Self&, TVideoForm& w, M m, std::string& line) {
         const std::string disc = MessageText(m, "DiscID");
         line = "Resuming DVD: " + disc;
         w.RestoreDVDBookmark(disc);
       }},
      {"video.show-window",
       [](Self&, TVideoForm& w, M m, std::string&) { w.ShowVideoWindow(MessageBoolean(m, "show")); }},
      {"video.zoom", [](Self&, TVideoForm& w, M m, std::string&) { w.Zoom(MessageBoolean(m, "in")); }},
      {"video.volume",
       [](Self& s, TVideoForm&, M m, std::string&) {
         // Volume steps go out as a master-volume message; the window's own volume is not changed
         // here.
         s.Send("master-volume.show", {{"volume", Variant(MessageBoolean(m, "up") ? "up" : "down")}});
       }},
      {"video.mute",
       [](Self& s, TVideoForm&, M, std::string&) { s.Send("master-volume.show", {{"volume", Variant("mute")}}); }},
      {"video.send-queue", [](Self& s, TVideoForm&, M, std::string&) { s.SendQueueChanged(); }},
      {"video.remove-from-queue",
       [](Self&, TVideoForm& w, M m, std::string& line) {
         // An empty line turns the debug entry off for this command.
         line.clear();
         w.RemoveFromQueue(ItemOf(m).get());
       }},
  };
  const std::string subject = FoldedSubject(message);
  const Handler* handler = kCommands.Find(subject);
  // An unknown subject returns before EnsureWindow, so unrelated messages do not create a window.
  if (!handler) return false;
  std::string line = "VideoPlayer: " + subject + " called: ";
  (*handler)(*this, EnsureWindow(), message, line);
  // Logged after the handler has returned, so a command that throws leaves no line here.
  if (!line.empty()) LogDebug(line);
  return true;
}
