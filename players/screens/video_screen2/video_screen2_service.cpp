// The second video screen: one file or stream full screen in the host's own
// video control ("VideoScreen2"), for plug-ins that want a simple player
// without the video player's queue. A small display ("VideoScreen2-OSD")
// along the bottom shows the play state, the time and a progress bar; it
// comes up on the first buffering report and on a change of play state,
// closes by itself after a few seconds, and stays while the video is paused.
//
// Threading: the host's user-interface thread, inside message delivery; the
// control's events arrive on it too.
#include <algorithm>
#include <string>

#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/variant_utils.h"
#include "interfaces/screens.h"
#include "interfaces/slider.h"
#include "interfaces/video_screen2_service.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "players/screens/video_screen2/progress.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::kit::IsCommand;
using solvan::kit::PluginBase;
using solvan::kit::SubjectIs;
using solvan::kit::TextValue;
using solvan::kit::Value;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

// Shown as written: the host's own words about the video site.
const char* const kFailureCaption = "Unable to play video";
const char* const kFailureDescription =
    "We\u2019re sorry, Orvel! Hearth had trouble accessing and playing the video from the host website. Please try "
    "again or choose another clip.";

// Compares with VARIANT_FALSE instead of VARIANT_TRUE: VARIANT_TRUE is -1, so a 1 from a careless
// caller would fail a test for equality with it.
bool Yes(VARIANT_BOOL b) { return b != VARIANT_FALSE; }

class TVideoScreen2 final : public PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TVideoScreen2() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  // Order matters here: the loaded and closing notices come first because they create and drop the
  // objects that the later branches use. FromAnyone is asked before the sender is checked, so
  // "back" or "stop" works from either screen.
  bool HandleMessage(ISolvanMessage* m) override {
    VARIANT_BOOL loaded = VARIANT_FALSE, closing = VARIANT_FALSE;
    OleCheck(m->IsPluginLoaded(&loaded));
    if (Yes(loaded)) {
      Loaded();
      return false;
    }
    OleCheck(m->IsPluginClosing(&closing));
    if (Yes(closing) || SubjectIs(m, "plugin.system-closing")) {
      // Nothing of the host is touched once it shuts down.
      screen_ = display_ = nullptr;
      // With the screens gone too, a later message ends at the guard below and reaches no released
      // object.
      progress_bar_ = nullptr;
      video_ = nullptr;
      ReleaseSystem();
      return false;
    }
    // Past this line both screens exist, and the handlers use them unchecked. The video control
    // and the progress bar are not covered: each may be null and is tested where it is used.
    if (!System() || !screen_ || !display_) return false;
    if (SubjectIs(m, "video2.play-file")) {
      PlayFile(m);
    } else if (FromAnyone(m)) {
      // handled
    } else if (IsFrom(m, screen_)) {
      if (IsAction(m))
        ScreenAction(m);
      else if (FromVideo(m))
        VideoMessage(m);
    } else if (IsFrom(m, display_) && Visible(screen_) && IsAction(m)) {
      // Actions of the display count only while the video screen itself is visible.
      DisplayAction(m);
    }
    return false;  // never consumed
  }

 private:
  // Creates both screens and looks up their controls. An early return leaves a screen pointer
  // null, and HandleMessage then ignores later messages.
  void Loaded() {
    OleCheck(System()->NewScreen("VideoScreen2", nullptr, screen_.put()));
    if (!screen_) return;
    OleCheck(System()->NewPopupScreen("VideoScreen2-OSD", nullptr, 1.0, 0.14, "center", "bottom", display_.put()));
    if (!display_) return;
    OleCheck(display_->put_Timeout(-5));
    ComPtr<ISolvanControl> video, bar;
    OleCheck(screen_->get_Controls("video", video.put()));
    OleCheck(display_->get_Controls("progress-bar", bar.put()));
    // A screen without a "video" control leaves this null: PlayFile then still shows the screen
    // but plays nothing.
    video_ = video ? video.As<ISolvanVideo>() : nullptr;
    progress_bar_ = bar ? bar.As<ISolvanSlider>() : nullptr;
    // Comes last, so the "video2.*" messages are asked for only once both screens exist.
    OleCheck(System()->AddSubjectMask("video2.*"));
  }

  // Resets what the previous file left on both screens, then shows the screen and starts the
  // video. The screen has to be up before playing begins, because VideoMessage stops the video on
  // any play-state, buffering or time event that finds it hidden.
  void PlayFile(ISolvanMessage* m) {
    Send("music.stop");
    const Variant caption(TextValue(m, "permanent-caption"));
    SetData(screen_, "constant-text", caption);
    SetData(display_, "constant-text", caption);
    SetData(display_, "current-total-time", Variant(""));
    SetData(display_, "current-status", Variant(""));
    if (progress_bar_) OleCheck(progress_bar_->put_Position(0));
    // Lets the first buffering report of this file bring up the display once; Buffering clears it
    // again.
    show_display_on_buffering_ = true;
    OleCheck(screen_->Show());
    if (!video_) return;
    OleCheck(video_->PlayFile(TextValue(m, "file")));
    OleCheck(video_->Play());
  }

  // The keys and actions that act wherever they come from; true when the
  // message was one of them.
  bool FromAnyone(ISolvanMessage* m) {
    // Stays empty for a message that is not an action, so the comparisons below cannot match by
    // accident. The direction is guarded the same way.
    const std::string action = IsAction(m) ? TextValue(m, "action") : std::string();
    const bool out_of_bounds = SubjectIs(m, "control.menu.out-of-bounds");
    const std::string direction = out_of_bounds ? TextValue(m, "direction") : std::string();
    if (IsCommand(m, "back") || IsCommand(m, "EXIT") || action == "back" || action == "stop") {
      StopAndClose();
    } else if (IsCommand(m, "DISPLAY")) {
      // The key still counts as handled when there is no video control, so no later branch sees
      // it.
      if (!video_) return true;
      ComPtr<ISolvanItem> size;
      OleCheck(System()->NewItem(size.put()));
      OleCheck(size->put_Values(Variant("stretch.toggle"), Variant(true)));
      OleCheck(video_->SendCommand("size", size.get()));
    } else if (IsCommand(m, "UP") || direction == "up") {
      // UP is reported as handled even when the display is already up or the video screen is
      // hidden.
      if (Visible(screen_) && !Visible(display_)) OleCheck(display_->Show());
    } else if (IsCommand(m, "DOWN") || direction == "down") {
      if (Visible(screen_) && Visible(display_)) {
        CloseDisplay();
        // Closing the display by hand before the first buffering report also cancels its automatic
        // showing. A later change to "play" or "pause" still brings it up.
        show_display_on_buffering_ = false;
      }
    } else {
      return false;
    }
    return true;
  }

  // The play actions that both screens have.
  bool PlayAction(const std::string& action, const std::string& state) {
    // Returning false lets the caller go on to its own actions, so "osd-up" and "osd-down" work
    // without a video control.
    if (!video_) return false;
    // The "play" button has two states, set by PlayStateChanged to what a press should do next.
    // While the video plays the state is "pause", so a press arrives as "play" with state "pause"
    // and goes to PlayPause.
    if ((action == "play" && state == "play") || action == "play-command") {
      OleCheck(video_->Play());
    } else if ((action == "play" && state == "pause") || action == "pause-command") {
      OleCheck(video_->PlayPause());
    } else {
      return false;
    }
    return true;
  }

  void ScreenAction(ISolvanMessage* m) {
    const std::string action = TextValue(m, "action");
    if (PlayAction(action, TextValue(m, "state"))) return;
    if (action == "osd-up") OleCheck(display_->Show());
  }

  void DisplayAction(ISolvanMessage* m) {
    const std::string action = TextValue(m, "action");
    if (PlayAction(action, TextValue(m, "state"))) return;
    if (action == "osd-down") {
      // As with the DOWN key, the user's choice to hide the display outlasts the first buffering
      // report.
      show_display_on_buffering_ = false;
      CloseDisplay();
    }
  }

  void VideoMessage(ISolvanMessage* m) {
    if (IsCommand(m, "select")) {
      OleCheck(display_->Show());
      return;
    }
    // Errors are handled before the visibility test, so a failure is reported even when the screen
    // is already hidden.
    if (SubjectIs(m, "control.video.error")) {
      Fail();
      return;
    }
    const bool play_state = SubjectIs(m, "control.video.play-state");
    const bool buffering = SubjectIs(m, "control.video.buffering");
    const bool time = SubjectIs(m, "control.video.time");
    // Other events leave here, so they cannot reach the visibility test below and stop the video.
    if (!play_state && !buffering && !time) return;
    // The user has left the screen while the video went on.
    if (!Visible(screen_)) {
      if (video_) OleCheck(video_->Stop());
      return;
    }
    if (play_state) PlayStateChanged(TextValue(m, "state"));
    else if (buffering) Buffering(m);
    else TimeReport(m);
  }

  void PlayStateChanged(const std::string& state) {
    // Undoes the 0 that a pause sets: after "pause" and then "play" the display closes by itself
    // again. The pause branch must therefore set its 0 after this line.
    OleCheck(display_->put_Timeout(-5));
    if (state == "stop") {
      CloseBoth();
    } else if (state == "pause") {
      OleCheck(display_->Show());
      OleCheck(display_->put_Timeout(0));
      // The button offers the opposite of the current state: "play" while paused, "pause" while
      // playing.
      OleCheck(display_->put_ActionState("play", "play"));
      SetData(display_, "current-status", Variant("Paused"));
    } else if (state == "play") {
      OleCheck(display_->Show());
      OleCheck(display_->put_ActionState("play", "pause"));
      SetData(display_, "current-status", Variant("Playing"));
    } else {
      // Any other state lands here and changes only the text; it does not bring up the display.
      SetData(display_, "current-status", Variant("Connecting"));
    }
  }

  // Uses the same text field and bar as TimeReport, so whichever report came last is what the
  // display shows.
  void Buffering(ISolvanMessage* m) {
    const Variant percent = Value(m, "percent");
    SetData(display_, "current-total-time", Variant(solvan::video_screen2::BufferingText(percent)));
    // A percentage that does not convert to a number puts the bar at 0.
    SetBar(VarToIntDef(percent, 0));
    if (!show_display_on_buffering_) return;
    // Applies to this first showing; the next play-state event sets -5 again.
    OleCheck(display_->put_Timeout(-8));
    OleCheck(display_->Show());
    show_display_on_buffering_ = false;
  }

  void TimeReport(ISolvanMessage* m) {
    // With "1:05" and "3:20" the display reads "1:05/3:20".
    SetData(display_, "current-total-time", Variant(TextValue(m, "current") + "/" + TextValue(m, "duration")));
    // When TimePercent has no result the bar keeps its last position, while the text above is
    // still updated.
    if (const auto percent = solvan::video_screen2::TimePercent(Value(m, "current-sec"), Value(m, "duration-sec")))
      SetBar(*percent);
  }

  // Within the slider's range: an absent duration gives 100 x the seconds.
  void SetBar(double position) const {
    if (!progress_bar_) return;
    double low = 0, high = 0;
    OleCheck(progress_bar_->get_Min(&low));
    OleCheck(progress_bar_->get_Max(&high));
    // std::clamp is undefined when low exceeds high, so an empty or reversed range passes the
    // position on unchanged. In a range of 0 to 100, a position of 250 becomes 100.
    OleCheck(progress_bar_->put_Position(high > low ? std::clamp(position, low, high) : position));
  }

  void Fail() {
    if (video_) OleCheck(video_->Stop());
    // Both screens close before the dialog is asked for.
    CloseBoth();
    Send("dialogbox.show", {{"caption", Variant(kFailureCaption)}, {"description", Variant(kFailureDescription)}});
  }

  void StopAndClose() {
    if (video_) OleCheck(video_->Stop());
    CloseBoth();
  }

  void CloseBoth() {
    CloseScreen(screen_);
    CloseDisplay();
  }
  void CloseDisplay() { CloseScreen(display_); }
  // A null or hidden screen is left alone, so closing twice does nothing: "back" followed by a
  // "stop" event finds nothing left to close. The closed result is not looked at.
  static void CloseScreen(const ComPtr<ISolvanScreen>& screen) {
    VARIANT_BOOL closed = VARIANT_FALSE;
    if (Visible(screen)) OleCheck(screen->Close(VARIANT_TRUE, &closed));
  }

  // A null screen counts as hidden, which lets CloseScreen do without a null test of its own.
  static bool Visible(const ComPtr<ISolvanScreen>& screen) {
    VARIANT_BOOL visible = VARIANT_FALSE;
    if (screen) OleCheck(screen->get_Visible(&visible));
    return Yes(visible);
  }
  static bool IsAction(ISolvanMessage* m) {
    VARIANT_BOOL action = VARIANT_FALSE;
    OleCheck(m->IsAction(&action));
    return Yes(action);
  }
  static bool IsFrom(ISolvanMessage* m, const ComPtr<ISolvanScreen>& screen) {
    VARIANT_BOOL yes = VARIANT_FALSE;
    OleCheck(m->IsFromScreen(screen.get(), &yes));
    return Yes(yes);
  }
  bool FromVideo(ISolvanMessage* m) const {
    VARIANT_BOOL yes = VARIANT_FALSE;
    // The message compares against a control, so the video is asked for that interface. The
    // temporary pointers live until the end of the statement, which keeps the raw pointer valid
    // during the call. Without a video control the answer is false.
    if (video_) OleCheck(m->IsFromControl(ComPtr<ISolvanVideo>(video_).As<ISolvanControl>().get(), &yes));
    return Yes(yes);
  }
  // Writes one named value into the screen's data. The screen must not be null; the guard in
  // HandleMessage sees to that.
  static void SetData(const ComPtr<ISolvanScreen>& screen, const char* name, const Variant& value) {
    ComPtr<ISolvanItem> data;
    OleCheck(screen->get_Data(data.put()));
    OleCheck(data->put_Values(Variant(name), value));
  }

  ComPtr<ISolvanScreen> screen_, display_;
  ComPtr<ISolvanSlider> progress_bar_;
  ComPtr<ISolvanVideo> video_;
  // Set by PlayFile; cleared by the first buffering report that shows the display, by DOWN and by
  // "osd-down".
  bool show_display_on_buffering_ = false;
};

// The comma expression runs AddClass while the module's globals are initialised and then yields
// true; the constant exists only for that side effect.
const bool g_registered =
    (ComServerModule::Get().AddClass(CLSID_VideoScreen2, "VideoScreen2 Object", "", &ComCreateObject<TVideoScreen2>,
                                     LIBID_VideoScreen2Library),
     true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("VideoScreen2Service.tlb", VideoScreen2Library)
