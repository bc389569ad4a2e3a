// The video screen service: every video the user starts reaches the screen
// through it. It shows the theme screen "VideoPanel", hands the video player
// the window of its panel ("video.set-window"), drives the player with
// "video.*" commands and, when the player reports a resume point, asks the
// user on the pop-up "Resume-dialog" whether to go on from there.
//
// Over the picture it keeps the on-screen display: "OSD" along the bottom
// (the buttons, the progress bar, the status and the time) and
// "OSD-Details" along the top (title, description, DVD title and chapter),
// filled from the player's events and shown and hidden as the player and
// the remote ask. The panel's second page lists the queue.
//
// Threading: the host's user-interface thread, inside message delivery.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/path_utils.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/plugin_kit/subject_table.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "interfaces/menu.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "interfaces/slider.h"
#include "interfaces/video_screen_service.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "platform/ui/form.h"
#include "players/screens/video_screen/library_values.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::kit::FoldedSubject;
using solvan::kit::ItemText;
using solvan::kit::PluginBase;
using solvan::kit::PropertyTable;
using solvan::kit::SubjectTable;
using solvan::objects::OleCheck;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;

namespace {

// The names are the keys that SettingsChanged reads, and the defaults agree with the initial
// values of the members that hold them. Change a name or a default in both places.
const PropertyTable kProperties{
    {"show-controls", "Show controls", "bool", Variant(true),
     "Check this setting to show on-screen controls while playing video."},
    {"clear-playlist", "Clear the playlist when the player is closed?", "bool", Variant(true),
     "Check this setting to clear the playlist when you close the player window. "},
    {"shutdown-music", "Shutdown the music player", "bool", Variant(false),
     "If you have audio problems while playing video, check this option to shutdown the music player while video "
     "is playing."},
    {"autoshow-popup", "Automatically show the on-screen display?", "bool", Variant(true),
     "If you are having problems with resuming a DVD, or if you don't want the on-screen display to automatically "
     "show, then uncheck this setting."},
    {"allow-overlay-colorkey", "Use transparent overlay colorkey?", "bool", Variant(true),
     "If you are having problems with the popup screen transparency, try unchecking this setting."},
    {"osd-height", "Height of the on-screen display (percentage of screen)", "string", Variant("1/13"),
     "This will set the height of the on-screen display.  It is a percentage of the total screen height.  So to "
     "make it 1/10 of the total height, enter 1/10."},
};

// COM's true is -1, so the test is against VARIANT_FALSE and takes any other value for true.
bool Yes(VARIANT_BOOL b) { return b != VARIANT_FALSE; }

// A value that has no text form reads as an empty text.
std::string Text(const Variant& v) { return VarToStrDef(v, ""); }

// "|a|b|": a list of names between bars.
bool IsBarList(const std::string& text) { return text.size() >= 2 && text.front() == '|' && text.back() == '|'; }

// The non-empty parts of a bar list.
std::vector<std::string> BarParts(const std::string& text) {
  // Cuts at each bar and keeps what is not empty: "|a.avi||b.avi|" gives "a.avi" and "b.avi".
  std::vector<std::string> parts;
  size_t start = 0;
  // After a closing bar start equals the size. substr still accepts that and yields an empty part,
  // and the missing next bar then ends the loop.
  while (start <= text.size()) {
    const size_t bar = text.find('|', start);
    const std::string part = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!part.empty()) parts.push_back(part);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return parts;
}

// A file the user plays that is in fact a DVD: its VIDEO_TS.IFO or a folder.
bool IsDvdFile(const std::string& file) {
  // The comparison is on the folded name, so "VIDEO_TS.IFO" and "video_ts.ifo" are alike.
  const std::string folded = solvan::text::FoldCase(file);
  const bool ifo = folded.size() >= 4 && folded.compare(folded.size() - 4, 4, ".ifo") == 0;
  // With an error code is_directory does not throw: a path that is missing or cannot be read is
  // just not a folder. Any existing folder counts, whatever its name.
  std::error_code error;
  return ifo || std::filesystem::is_directory(file, error) || folded.find("video_ts.ifo") != std::string::npos;
}

bool IsBlank(const std::string& text) { return solvan::text::Trim(text).empty(); }

// An address the player streams from: it can be neither rewound nor wound.
bool IsStream(const std::string& file) {
  const std::string folded = solvan::text::FoldCase(file);
  for (const char* scheme : {"http://", "https://", "mms://"})
    if (folded.rfind(scheme, 0) == 0) return true;
  return false;
}

// Whole seconds as "h:mm:ss".
std::string ClockText(int64_t seconds) {
  // 3725 gives 1, 62 % 60 = 2 and 5, so "1:02:05". The hours are not wrapped at a day: 90000
  // seconds are "25:00:00".
  char text[40];
  std::snprintf(text, sizeof text, "%d:%2.2d:%2.2d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

// A number the player sent, as text or as a number; 0 when it is none.
double Number(const Variant& value) { return std::strtod(Text(value).c_str(), nullptr); }

// A start message makes the screens and shows the panel, and playback begins when the panel's own
// "screen.show" comes back. Closing works the same way: "screen.close" brings the stop. In
// between, the player's events keep queue_ and current_position_ up to date, from which the
// playing item is read.
class TVideoScreenModule final : public PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TVideoScreenModule() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  std::string SettingsChanged() override {
    // Most of these members are read at the moment they matter, so a change holds from then on.
    // The colour key waits for the next OpenOsd, which works out the width of the OSD again.
    clear_playlist_ = Settings().Bool("clear-playlist");
    shutdown_music_ = Settings().Bool("shutdown-music");
    auto_show_popup_ = Settings().Bool("autoshow-popup");
    allow_overlay_colorkey_ = Settings().Bool("allow-overlay-colorkey");
    // Offered but not applied: the controls always show at this height.
    show_controls_ = true;
    osd_height_ = 0.14;
    return {};
  }

  bool HandleMessage(ISolvanMessage* message) override {
    using Self = TVideoScreenModule;
    using Handler = void (*)(Self&, ISolvanMessage*);
    // Built once. The lambdas capture nothing, so they convert to plain function pointers and are
    // given the module as self. The two resume events have rows of their own; the player's other
    // events go through the wildcard to PlayerEvent.
    static const SubjectTable<Handler> kSubjects{
        {"plugin.loaded", [](Self& self, ISolvanMessage*) { self.Loaded(); }},
        {"plugin.system-closing", [](Self& self, ISolvanMessage*) { self.LetGo(); }},
        {"plugin.closing", [](Self& self, ISolvanMessage*) { self.LetGo(); }},
        {"standard-action.video.play-file", [](Self& self, ISolvanMessage* m) { self.PlayFileAction(m); }},
        {"standard-action.video.play-dvd", [](Self& self, ISolvanMessage* m) { self.PlayDvdAction(m); }},
        {"video.now-playing", [](Self& self, ISolvanMessage* m) { self.NowPlaying(m); }},
        {"video.event.resume-video", [](Self& self, ISolvanMessage* m) { self.AskResume(m); }},
        {"video.event.resume-automatically", [](Self& self, ISolvanMessage* m) { self.Answer(m); }},
        {"video.event.*", [](Self& self, ISolvanMessage* m) { self.PlayerEvent(m); }},
    };
    // Once the host shuts down nothing of it is held any more.
    if (!System()) return false;
    // A subject without a row can still concern the service if one of its screens sent it, which
    // FromScreens finds out.
    if (kSubjects.Find(FoldedSubject(message)))
      kSubjects.Dispatch(FoldedSubject(message), *this, message);
    else
      FromScreens(message);
    return false;  // never consumed
  }

 private:
  void Loaded() {
    // "screen.show" and "screen.close" are not asked for here. ShowMain and MainShown add them for
    // the time in which they mean something.
    for (const char* mask : {"standard-action.video.play-file", "standard-action.video.play-dvd",
                             "video.now-playing", "video.event.*"})
      OleCheck(System()->AddSubjectMask(mask));
    // AskResume may answer itself with a message sent to the system plug-in. Receiving targeted
    // messages is what brings it back to Answer.
    OleCheck(System()->put_ReceiveTargeted(VARIANT_TRUE));
    // The list exists from the load on, so the play-list page and "clear-playlist" can use it
    // without a null test.
    OleCheck(System()->NewItemList(queue_.put()));
    // Positions count from 1, as the player does; the list's indexes count from 0.
    current_position_ = 1;
    resume_dialog_active_ = auto_resume_ = caption_on_osd_ = false;
    color_key_mode_ = true;
    osd_width_ = allow_overlay_colorkey_ && color_key_mode_ ? 0.95 : 1.0;
  }

  void LetGo() {
    // All references to the host's objects go before the host itself is released. After
    // ReleaseSystem, HandleMessage turns every message away, so a second closing message does not
    // get here.
    main_screen_ = resume_dialog_ = osd_ = osd_details_ = nullptr;
    title_cell_ = playlist_menu_ = nullptr;
    panel_ = nullptr;
    pages_ = nullptr;
    resume_info_ = nullptr;
    queue_ = nullptr;
    ReleaseSystem();
  }

  // ---- Screens ----

  static bool Shown(const ComPtr<ISolvanScreen>& screen) {
    // A null screen counts as not shown, so callers may ask about screens that were never made.
    VARIANT_BOOL visible = VARIANT_FALSE;
    if (screen) OleCheck(screen->get_Visible(&visible));
    return Yes(visible);
  }
  static void CloseIfShown(const ComPtr<ISolvanScreen>& screen) {
    // A screen that is null or hidden is left alone, which lets several closing paths run one
    // after another.
    if (!Shown(screen)) return;
    VARIANT_BOOL closed = VARIANT_FALSE;
    OleCheck(screen->Close(VARIANT_TRUE, &closed));
  }
  static bool IsFrom(ISolvanMessage* m, const ComPtr<ISolvanScreen>& screen) {
    VARIANT_BOOL yes = VARIANT_FALSE;
    if (screen) OleCheck(m->IsFromScreen(screen.get(), &yes));
    return Yes(yes);
  }
  ComPtr<ISolvanControl> MainControl(const char* name) const {
    // Needs main_screen_ to be set. The control may come back null when the theme has none of that
    // name, so callers test it.
    ComPtr<ISolvanControl> control;
    OleCheck(main_screen_->get_Controls(name, control.put()));
    return control;
  }
  ComPtr<ISolvanItem> MainData() const {
    ComPtr<ISolvanItem> data;
    OleCheck(main_screen_->get_Data(data.put()));
    return data;
  }

  // Makes the screens for a start and fills the panel's data with the
  // starting message's values and how playback was asked for.
  void OpenScreens(ISolvanMessage* m, const char* playing, bool dvd) {
    // A DVD start keeps a panel that is already there; other starts make a new one.
    if (!dvd || !main_screen_) OleCheck(System()->NewScreen("VideoPanel", nullptr, main_screen_.put()));
    OpenOsd();
    if (!main_screen_) return;
    color_key_mode_ = true;
    // Looked up again at each start, because controls kept from an earlier panel would belong to a
    // different screen.
    title_cell_ = MainControl("titlecell");
    ComPtr<ISolvanControl> panel = MainControl("panel"), pages = MainControl("pages");
    panel_ = panel ? panel.As<ISolvanPanel>() : nullptr;
    pages_ = pages ? pages.As<ISolvanPages>() : nullptr;
    PrepareScreens(dvd);
    ComPtr<ISolvanItem> data = MainData();
    // Cleared first, so that no value of an earlier start, such as its name, is carried into this
    // one's queue entry.
    OleCheck(data->Clear());
    OleCheck(data->CopyFrom(ComPtr<ISolvanMessage>(m).As<ISolvanItem>().get()));
    // Put after the copy, so a "playing" value in the message cannot stand in for the real kind of
    // start. MainShown chooses its path by it.
    OleCheck(data->put_Values(Variant("playing"), Variant(playing)));
  }

  // The panel is shown and, once it is, playback starts ("screen.show").
  void ShowMain(bool focus_panel) {
    // Asked for before Show(), or the report that starts playback could be missed.
    OleCheck(System()->AddSubjectMask("screen.show"));
    // The panel paints itself until MainShown has set the player going and turns this off.
    if (panel_) OleCheck(panel_->put_Paint(VARIANT_TRUE));
    OleCheck(main_screen_->Show());
    // Goes out ahead of "tv.stop". MainClosed sends the matching "music.start".
    if (shutdown_music_) Send("music.shutdown");
    Send("tv.stop");
    if (focus_panel) FocusPanel();
  }

  void FocusPanel() const {
    if (panel_) OleCheck(panel_->SetFocus());
  }

  // ---- Starts ----

  void PlayFileAction(ISolvanMessage* m) {
    OpenScreens(m, "file", false);
    VARIANT_BOOL has_file = VARIANT_FALSE;
    OleCheck(m->Exists("file", &has_file));
    // The check comes after OpenScreens, so a message without a file still leaves a prepared but
    // hidden panel.
    if (!Yes(has_file) || !main_screen_) return;
    ShowMain(false);
  }

  void PlayDvdAction(ISolvanMessage* m) {
    OpenScreens(m, "dvd", true);
    if (!main_screen_) return;
    dvd_chapter_ = dvd_title_ = 1;
    ShowMain(true);
  }

  void NowPlaying(ISolvanMessage* m) {
    OpenScreens(m, "now-playing", false);
    // Only an explicit "no" asks.
    const Variant asked = solvan::kit::Value(m, "auto-resume");
    // A value that is missing, null or unreadable as a Boolean means yes; False alone gives no. It
    // is set before the panel is shown, because the resume event follows from the playback which
    // that starts.
    auto_resume_ = !(asked.vt() != VT_NULL && asked.vt() != VT_EMPTY && !VarToBoolDef(asked, true));
    if (!main_screen_) return;
    ShowMain(false);
  }

  void MainShown() {
    // Taken off at once, so that a later showing of the same panel does not start the playback
    // over.
    OleCheck(System()->RemoveSubjectMask("screen.show"));
    // From here on the closing of the panel has something to stop.
    OleCheck(System()->AddSubjectMask("screen.close"));
    ComPtr<ISolvanItem> data = MainData();
    const std::string playing = ItemText(data.get(), "playing");
    const std::string file = ItemText(data.get(), "file");
    if (playing == "file") {
      // The screens were prepared for a plain file, with the DVD menu and angle buttons hidden, so
      // a disc found under "file" has to bring them up here.
      if (IsDvdFile(file)) {
        dvd_chapter_ = dvd_title_ = 1;
        FocusPanel();
        ShowDvdActions();
        StartDvd(file);
      } else {
        StartFile(file);
      }
    } else if (playing == "now-playing") {
      // The queue is neither cleared nor filled: the player goes on with its own, at the position
      // kept here.
      HandWindow();
      Send("video.set-queue-position", {{"position", Variant(current_position_)}});
      Send("video.play");
      FocusOsdMenu();
      SendBounds();
    } else if (playing == "dvd") {
      StartDvd(file);
    }
    if (panel_) OleCheck(panel_->put_Paint(VARIANT_FALSE));
  }

  // The player draws into the panel from now on.
  void HandWindow() {
    Send("music.stop");
    // Both stay 0 without a panel, and a headless window reports 0 too. The message is sent all
    // the same.
    int32_t handle = 0, dc = 0;
    if (panel_) {
      OleCheck(panel_->get_Handle(&handle));
      OleCheck(panel_->get_DC(&dc));
    }
    Send("video.set-window", {{"handle", Variant(handle)}, {"hdc", Variant(dc)}});
    // The bounds follow the window they are measured in.
    SendBounds();
  }

  void SendBounds() const {
    // A hidden panel's size is of no use to the player. This also lets callers send the bounds
    // after closing things without checking what is still open.
    if (!panel_ || !Shown(main_screen_)) return;
    int32_t width = 0, height = 0;
    OleCheck(panel_->get_Width(&width));
    OleCheck(panel_->get_Height(&height));
    // The corner is 0, 0 because the bounds are relative to the panel, whose window the player was
    // given.
    Send("video.set-window-bounds", {{"left", Variant(int32_t{0})},
                                     {"top", Variant(int32_t{0})},
                                     {"width", Variant(width)},
                                     {"height", Variant(height)}});
  }

  // A message carrying every value of the panel's data.
  ComPtr<ISolvanMessage> WithData(const std::string& subject) const {
    // The copy takes along the values of the starting message, the name for instance. Callers then
    // replace the one value that differs.
    ComPtr<ISolvanMessage> out = NewMessage(subject);
    OleCheck(out->CopyFrom(MainData().get()));
    return out;
  }

  void StartFile(const std::string& file) {
    LogDebug("Inside StartPlayingVideoFile");
    HandWindow();
    // The old queue must go before the new entries are added, and the position and "video.play"
    // come after them, since both refer to what is queued.
    Send("video.clear-queue");
    if (IsBarList(file)) {
      LogDebug("Inside File Mask Match found");
      // Each part gets the full data with its own "file" in it. The other values are the same for
      // all parts, so a name given with the list is repeated on each entry.
      for (const std::string& part : BarParts(file)) {
        ComPtr<ISolvanMessage> add = WithData("video.add-to-queue");
        OleCheck(add->put_Values(Variant("file"), Variant(part)));
        OleCheck(add->Send());
      }
    } else {
      LogDebug("Inside normal Add to playlist code");
      // The data already holds the one file under "file", so nothing needs replacing.
      OleCheck(WithData("video.add-to-queue")->Send());
    }
    Send("video.set-queue-position", {{"position", Variant(current_position_)}});
    Send("video.play");
    LogDebug("Setting focus to the control bar");
    FocusOsdMenu();
    SendBounds();
  }

  void StartDvd(const std::string& path) {
    HandWindow();
    Send("video.clear-queue");
    if (IsBarList(path)) {
      for (const std::string& part : BarParts(path)) {
        // The folder names keep their letter case: the file system minds it.
        if (solvan::text::FoldCase(part).find("video_ts.ifo") == std::string::npos) continue;
        ComPtr<ISolvanMessage> dvd = WithData("video.play-dvd");
        OleCheck(dvd->put_Values(Variant("path"), Variant(part)));
        OleCheck(dvd->Send());
      }
    } else {
      ComPtr<ISolvanMessage> dvd = WithData("video.play-dvd");
      // The data has the disc under "file", while "video.play-dvd" carries it as "path", so it is
      // added under that name.
      OleCheck(dvd->put_Values(Variant("path"), Variant(path)));
      OleCheck(dvd->Send());
    }
    LogDebug("Starting DVD playback Directory: " + path);
    // No "video.play" follows as it does for a file: "video.play-dvd" is itself the start.
    Send("video.set-queue-position", {{"position", Variant(int32_t{1})}});
  }

  // ---- Stop ----

  void StopPlayback() {
    // This can run twice for one stop: the "stop" button and the player's own stop call it and
    // then close the panel, whose "screen.close" calls it again. Steps added here must bear
    // repeating.
    try {
      Send("video.show-window", {{"show", Variant(false)}});
      // Withdraws the feed that TimeChanged publishes, so no screen goes on showing the time of a
      // video that has ended.
      OleCheck(System()->RemoveData("video.time"));
      Send("video.stop");
      if (clear_playlist_) {
        Send("video.clear-queue");
        Send("media-module.refresh");
      }
    } catch (const std::exception&) {
      // The panel closes whatever the player makes of it.
    }
  }

  void MainClosed() {
    // The mask was added for this showing of the panel; the next MainShown adds it again.
    OleCheck(System()->RemoveSubjectMask("screen.close"));
    StopPlayback();
    // The pop-ups lie over the panel but are screens of their own, so they have to be closed one
    // by one.
    CloseIfShown(osd_details_);
    CloseIfShown(osd_);
    CloseIfShown(resume_dialog_);
    if (shutdown_music_) Send("music.start");
  }

  // ---- The resume question ----

  std::string Translate(const std::string& text) const {
    std::string translated;
    OleCheck(System()->Translate(text, &translated));
    return translated;
  }

  void AskResume(ISolvanMessage* m) {
    // The answer comes in a later message, so the values of the resume point are copied and kept
    // until Answer needs them.
    OleCheck(System()->NewItem(resume_info_.put()));
    OleCheck(resume_info_->CopyFrom(ComPtr<ISolvanMessage>(m).As<ISolvanItem>().get()));
    // No pause and no pop-up here: the answer is sent as a message and comes back through
    // HandleMessage to Answer.
    if (auto_resume_) {
      ComPtr<ISolvanMessage> out = NewMessage("video.event.resume-automatically", {{"resume", Variant("resume-yes")}});
      OleCheck(out->SendToSystem());
      return;
    }
    // Holds the video while the question stands. The answers that go on playing send "video.play"
    // again.
    Send("video.pause");
    CloseIfShown(osd_);
    CloseIfShown(osd_details_);
    OleCheck(System()->NewPopupScreen("Resume-dialog", nullptr, 0, 0.3, "", "bottom", resume_dialog_.put()));
    if (!resume_dialog_) return;
    // While this is set, the OSD is not brought up and does not take the focus from the dialog's
    // buttons.
    resume_dialog_active_ = true;
    // The state of the pressed button is what Answer receives. These are the usual two; a missing
    // file replaces them below.
    OleCheck(resume_dialog_->put_ActionState("resume-no", "resume-no"));
    OleCheck(resume_dialog_->put_ActionState("resume-yes", "resume-yes"));
    const std::string file = ItemText(resume_info_.get(), "file");
    const double time = Number(solvan::kit::Value(m, "time"));
    std::string caption;
    if (Text(solvan::kit::Value(m, "dvd")) != "False") {
      caption = Translate("Do you want to resume this DVD at your last bookmark?");
    } else if (std::trunc(time) == -1) {
      // The player reports a missing file by a time of -1.
      caption = Translate(
          "File \"%s\" does not exist.  If this file is backed up on a DVD or CD you can put the disc in at this "
          "point or just Cancel.");
      Substitute(caption, {ExtractWideFileName(file)});
      // The buttons stay the same and mean something else: the first looks for the file again, the
      // second gives up.
      OleCheck(resume_dialog_->put_ActionState("resume-no", "cancel-file"));
      OleCheck(resume_dialog_->put_ActionState("resume-yes", "try-again"));
    } else {
      std::string name = ItemText(resume_info_.get(), "name");
      if (name.empty()) name = ExtractWideFileName(file);
      const std::string part = ItemText(resume_info_.get(), "part-id");
      // "-1" stands for a file without parts. The name "Holiday" with part 2 becomes "Holiday
      // (Part 2)".
      if (part != "-1") name += " (Part " + part + ")";
      caption = Translate("Do you want to resume playback of this file, \"%s\" at time %s?");
      // The fraction is cut off, not rounded: 59.9 seconds read "0:00:59".
      Substitute(caption, {name, ClockText(static_cast<int64_t>(std::trunc(time)))});
    }
    ComPtr<ISolvanItem> data;
    OleCheck(resume_dialog_->get_Data(data.put()));
    OleCheck(data->put_Values(Variant("resume-caption"), Variant(caption)));
    OleCheck(resume_dialog_->Show());
  }

  // Each "%s" in turn takes the next text; a translation with fewer keeps the rest out.
  static void Substitute(std::string& format, std::initializer_list<std::string> texts) {
    size_t at = 0;
    for (const std::string& text : texts) {
      at = format.find("%s", at);
      if (at == std::string::npos) return;
      format.replace(at, 2, text);
      // Moves past the text just put in, so a "%s" inside a file name is not taken for the next
      // place to fill.
      at += text.size();
    }
  }

  void CloseDialog() {
    if (!resume_dialog_) return;
    VARIANT_BOOL closed = VARIANT_FALSE;
    OleCheck(resume_dialog_->Close(VARIANT_TRUE, &closed));
  }

  void Answer(ISolvanMessage* m) {
    // Reached from the dialog's buttons and from the automatic answer. The two messages name the
    // answer differently, so it is read as the first value, whatever its name.
    Variant first;
    int32_t count = 0;
    OleCheck(m->get_Count(&count));
    // A message without values leaves the answer empty. It then matches no branch, and just the
    // common steps at the end run.
    if (count > 0) OleCheck(m->get_Values(Variant(int32_t{0}), &first));
    const std::string answer = Text(first);
    LogDebug("resuming the video in Videoscreen module");
    // No question was asked: nothing to resume, only go on playing.
    if (!resume_info_) {
      CloseDialog();
      Send("video.play");
      resume_dialog_active_ = auto_resume_ = false;
      return;
    }
    // Both simply play. For "try-again" a file that is still missing can be reported again, which
    // brings the question back.
    if (answer == "resume-no" || answer == "try-again") {
      CloseDialog();
      Send("video.play");
    } else if (answer == "resume-yes") {
      CloseDialog();
      Send("video.play");
      if (ItemText(resume_info_.get(), "dvd") == "True") {
        // For a DVD the "file" of the resume point is the disc's identifier, not a path.
        Send("video.resume-dvd-state", {{"DiscID", Variant(ItemText(resume_info_.get(), "file"))}});
      } else {
        const std::string part = ItemText(resume_info_.get(), "part-id", "-1");
        const int32_t position = VarToIntDef(Variant(part), -1);
        // The position is moved when the point lies in another part than the current one. With
        // part "2" and position 1 the player is sent to 2; with "-1" or the same part it stays.
        if (part != "-1" && position != current_position_)
          Send("video.set-queue-position", {{"position", Variant(position)}, {"noresume", Variant("True")}});
        const double seconds = Number(solvan::kit::ItemValue(resume_info_.get(), "time"));
        // The resume point is in seconds and the player wants milliseconds: 3725 becomes 3725000.
        Send("video.set-time", {{"time", Variant(static_cast<int32_t>(seconds * 1000))}});
      }
    } else if (answer == "cancel-file") {
      // Closing the panel last is what stops the player, by way of MainClosed.
      CloseIfShown(osd_);
      CloseIfShown(osd_details_);
      CloseDialog();
      CloseIfShown(main_screen_);
    }
    resume_dialog_active_ = false;
    // After "cancel-file" the panel is gone and SendBounds sends nothing.
    SendBounds();
    auto_resume_ = false;
    if (auto_show_popup_) OfferDetails();
  }

  // ---- Messages of the screens ----

  void FromScreens(ISolvanMessage* m) {
    if (main_screen_ && IsFrom(m, main_screen_)) {
      // "screen.show" and "screen.close" of the panel drive the start and the stop, so they are
      // taken out before the general handling below.
      if (solvan::kit::SubjectIs(m, "screen.show")) {
        MainShown();
        return;
      }
      if (solvan::kit::SubjectIs(m, "screen.close")) {
        MainClosed();
        return;
      }
    }
    if (resume_dialog_ && IsFrom(m, resume_dialog_)) {
      VARIANT_BOOL action = VARIANT_FALSE;
      // Of the dialog's messages just the button presses matter. The rest end here and do not
      // reach ScreenMessage, where a key could bring up the OSD.
      OleCheck(m->IsAction(&action));
      if (Yes(action)) Answer(m);
      return;
    }
    if ((main_screen_ && IsFrom(m, main_screen_)) || (osd_ && IsFrom(m, osd_)) ||
        (osd_details_ && IsFrom(m, osd_details_)))
      ScreenMessage(m);
  }

  // Messages of the panel, the OSD and the details: the slider, the
  // remote's commands, the menus' edges and the buttons' actions.
  void ScreenMessage(ISolvanMessage* m) {
    std::string subject, source;
    OleCheck(m->get_Subject(&subject));
    OleCheck(m->get_SourceName(&source));
    LogDebug("Inside the Screen handler: Subject = " + subject + ", SourceName = " + source);
    VARIANT_BOOL action = VARIANT_FALSE;
    OleCheck(m->IsAction(&action));
    // Button actions are sorted out first; what is left is tested as a control event and finally
    // as a remote command.
    if (Yes(action)) {
      ScreenAction(m);
      return;
    }
    if (solvan::kit::SubjectIs(m, "control.panel.resize")) {
      LogDebug("Window panel resize occured");
      SendBounds();
    } else if (solvan::kit::SubjectIs(m, "control.slider.position-changed")) {
      if (ComPtr<ISolvanSlider> bar = ProgressBar()) {
        double position = 0;
        OleCheck(bar->get_Position(&position));
        // The slider runs in milliseconds, because TimeChanged sets its maximum and position from
        // the player's values, so the position is passed on without conversion.
        Send("video.set-time", {{"time", Variant(static_cast<int32_t>(position))}});
      }
    } else if (solvan::kit::SubjectIs(m, "control.menu.out-of-bounds")) {
      LogDebug("OOB control Sourcename = " + source);
      // Moving down past the menu's edge switches the OSD: hidden, it comes up; shown, it goes,
      // unless it holds a permanent caption that has no other place.
      if (solvan::kit::TextValue(m, "direction") != "down") return;
      if (!Shown(osd_)) {
        ShowOsd();
      } else if (!caption_on_osd_) {
        CloseIfShown(osd_);
        SendBounds();
      }
    } else if (solvan::kit::SubjectIs(m, "control.panel.wheel")) {
      ShowOsdUnlessAsking();
    } else {
      ScreenCommand(m);
    }
  }

  void ScreenCommand(ISolvanMessage* m) {
    const auto is = [m](const char* command) { return solvan::kit::IsCommand(m, command); };
    // In this state the disc shows a menu with buttons, and the arrows and "select" belong to the
    // disc instead of the OSD.
    const bool buttons = dvd_domain_ == "buttons";
    // Must come before the plain "select" further down, which would send the key to the disc's
    // menu.
    if (is("select") && FromControl(m, playlist_menu_)) {
      SelectFromPlaylist();
    } else if (is("mainpage")) {
      LogDebug("Returning to the main page of the video screen");
      if (pages_) OleCheck(pages_->put_PageIndex(0));
    } else if (is("clear-playlist")) {
      Send("video.clear-queue");
      // Emptied here as well, without waiting for the player to report its changed queue.
      OleCheck(queue_->Clear());
      ClearPlaylistMenu();
    } else if (is("right") || is("left")) {
      // Without disc buttons, left and right do nothing here, while up and down bring up the OSD.
      if (buttons) Send(is("right") ? "video.right" : "video.left");
    } else if (is("up")) {
      if (buttons)
        Send("video.up");
      else
        ShowOsdUnlessAsking();
    } else if (is("down")) {
      if (buttons)
        Send("video.down");
      else
        ShowOsdUnlessAsking();
    } else if (is("display")) {
      Send("video.switch-display-mode");
    } else if (is("menu")) {
      Send("video.top-menu");
    } else if (is("select")) {
      if (buttons) Send("video.select");
    }
  }

  void ScreenAction(ISolvanMessage* m) {
    const std::string action = solvan::kit::TextValue(m, "action");
    const std::string state = solvan::kit::TextValue(m, "state");
    LogDebug("Inside the action handler Action = " + action);
    using Self = TVideoScreenModule;
    using Row = std::pair<const char*, void (*)(Self&, const std::string&)>;
    // Each row is given the button's state, though "play" is the one that looks at it.
    static const Row kActions[] = {
        {"stop",
         [](Self& self, const std::string&) {
           // Stops before closing, so the player's window is hidden while the panel still stands.
           self.StopPlayback();
           self.LogDebug("Closing the screens now: OSD, Details, then Main Screen");
           CloseIfShown(self.osd_);
           CloseIfShown(self.osd_details_);
           CloseIfShown(self.main_screen_);
         }},
        {"play",
         [](Self& self, const std::string& state) {
           // The button's state names what a press does, not what the player is doing: it reads
           // "pause" while the video plays.
           if (state == "play") self.Send("video.play");
           else if (state == "pause" && self.ItemFlag("can-pause")) self.Send("video.pause");
         }},
        {"next", [](Self& self, const std::string&) { self.Skip("video.next"); }},
        {"previous", [](Self& self, const std::string&) { self.Skip("video.previous"); }},
        {"rew", [](Self& self, const std::string&) { self.Skip("video.rewind"); }},
        {"ffwd", [](Self& self, const std::string&) { self.Skip("video.forward"); }},
        {"dvdMenu", [](Self& self, const std::string&) { self.Send("video.top-menu"); }},
        {"dvdAngle", [](Self& self, const std::string&) { self.Send("video.angle-next"); }},
        {"dvdAudio", [](Self& self, const std::string&) { self.Send("video.audio-next"); }},
        {"dvdSubtitle", [](Self& self, const std::string&) { self.Send("video.subtitle-next"); }},
        {"dvdSubtitleToggle", [](Self& self, const std::string&) { self.Send("video.subtitle-toggle"); }},
        {"play-command", [](Self& self, const std::string&) { self.Send("video.play"); }},
        {"pause-command",
         [](Self& self, const std::string&) {
           // An item that does not say whether it can pause is taken to allow it.
           if (self.ItemFlag("can-pause")) self.Send("video.pause");
         }},
        {"playlist-page", [](Self& self, const std::string&) { self.ShowPlaylist(); }},
        {"volumeup", [](Self& self, const std::string&) { self.Send("video.volume", {{"up", Variant(true)}}); }},
        {"volumedown", [](Self& self, const std::string&) { self.Send("video.volume", {{"up", Variant(false)}}); }},
        {"info", [](Self& self, const std::string&) { self.ToggleInfo(); }},
        {"hide", [](Self& self, const std::string&) { self.ToggleInfo(); }},
        {"zoom-in",
         [](Self& self, const std::string&) {
           self.LogDebug("Zoom in action triggered");
           self.Send("video.zoom", {{"in", Variant(true)}});
         }},
        {"zoom-out",
         [](Self& self, const std::string&) {
           self.LogDebug("Zoom out action triggered");
           self.Send("video.zoom", {{"in", Variant(false)}});
         }},
        {"closeDetails",
         [](Self& self, const std::string&) {
           // Works as a switch, in spite of its name: hidden details are offered again.
           if (Shown(self.osd_details_)) CloseIfShown(self.osd_details_);
           else self.OfferDetails();
         }},
        {"showControls",
         [](Self& self, const std::string&) {
           // Swaps the details for the OSD, and does nothing when there are no details to swap.
           if (!Shown(self.osd_details_)) return;
           CloseIfShown(self.osd_details_);
           self.ShowOsd();
         }},
    };
    // Action names are compared exactly, letter case included.
    for (const auto& [name, run] : kActions)
      if (action == name) {
        // The first row of that name runs. An action without a row is ignored.
        run(*this, state);
        return;
      }
  }

  // ---- The on-screen display ----

  ComPtr<ISolvanItem> NoFocus() const {
    ComPtr<ISolvanItem> properties;
    OleCheck(System()->NewItem(properties.put()));
    OleCheck(properties->put_Values(Variant("no-focus"), Variant(true)));
    return properties;
  }

  // Its two pop-ups over the panel.
  void OpenOsd() {
    // Closed before the references are dropped, since afterwards the service could no longer reach
    // them.
    CloseIfShown(osd_);
    CloseIfShown(osd_details_);
    osd_ = osd_details_ = nullptr;
    // With the colour key in use the OSD takes 95 percent of the width, otherwise all of it.
    osd_width_ = allow_overlay_colorkey_ && color_key_mode_ ? 0.95 : 1.0;
    const ComPtr<ISolvanItem> properties = NoFocus();
    OleCheck(System()->NewPopupScreen("OSD", properties.get(), osd_width_, show_controls_ ? osd_height_ : osd_height_ / 2,
                                      "center", "bottom", osd_.put()));
    OleCheck(System()->NewPopupScreen("OSD-Details", properties.get(), 1.0, 0.15, "center", "top",
                                      osd_details_.put()));
  }

  ComPtr<ISolvanControl> OsdControl(const char* name) const {
    ComPtr<ISolvanControl> control;
    // Null without an OSD or when the theme lacks the control. Callers test for it, so a theme may
    // leave controls out.
    if (osd_) OleCheck(osd_->get_Controls(name, control.put()));
    return control;
  }
  ComPtr<ISolvanSlider> ProgressBar() const {
    ComPtr<ISolvanControl> bar = OsdControl("progress-bar");
    return bar ? bar.As<ISolvanSlider>() : nullptr;
  }
  ComPtr<ISolvanMenu> PlaylistMenu() const {
    ComPtr<ISolvanControl> menu = main_screen_ ? MainControl("playlistmenu") : nullptr;
    return menu ? menu.As<ISolvanMenu>() : nullptr;
  }

  // Black grounds, which the colour key lets the picture through, and the
  // actions a start offers.
  void PrepareScreens(bool dvd) {
    // The pop-ups must have been made by now, which is why OpenScreens calls OpenOsd first.
    for (const ComPtr<ISolvanScreen>& screen : {main_screen_, osd_, osd_details_})
      if (screen) OleCheck(screen->put_BackgroundColor(kBlack));
    playlist_menu_ = MainControl("playlistmenu");
    if (!osd_) return;
    if (color_key_mode_ && allow_overlay_colorkey_) {
      // Black is the picture showing through the OSD's ground.
      int32_t window = 0;
      OleCheck(osd_->get_WindowHandle(&window));
      // The key is the same black as the OSD's ground, so every pure black pixel of that window
      // turns transparent, including black within its pictures or text.
      solvan::ui::SetLayeredColorKey(0x000000, static_cast<uint32_t>(window));
    }
    // The disc's menu and angle make sense for a DVD alone; sound tracks and subtitles can be
    // switched for files too.
    SetActionsVisible({"dvdMenu", "dvdAngle"}, dvd);
    SetActionsVisible({"dvdAudio", "dvdSubtitle"}, true);
    if (ComPtr<ISolvanControl> controls = OsdControl("controls"))
      OleCheck(controls->put_Visible(ToVariantBool(show_controls_)));
  }

  void SetActionsVisible(std::initializer_list<const char*> actions, bool visible) const {
    if (!osd_) return;
    for (const char* action : actions) OleCheck(osd_->put_ActionVisible(action, ToVariantBool(visible)));
  }

  // The DVD buttons for a DVD start.
  void ShowDvdActions() { SetActionsVisible({"dvdMenu", "dvdAngle", "dvdAudio", "dvdSubtitle"}, true); }

  void FocusOsdMenu() const {
    // The focus stays where it is while the resume question is open, or the remote's keys would
    // leave the dialog.
    if (resume_dialog_active_ || !Shown(osd_)) return;
    if (ComPtr<ISolvanControl> menu = OsdControl("menu")) OleCheck(menu->SetFocus());
  }

  void ShowOsd() {
    if (!osd_) return;
    // An OSD that is already up is not shown a second time, but its menu still gets the focus.
    if (!Shown(osd_)) OleCheck(osd_->Show());
    if (show_controls_) FocusOsdMenu();
  }

  void ShowOsdUnlessAsking() {
    if (!resume_dialog_active_) ShowOsd();
  }

  // The details come up for five seconds when they have something to say.
  void OfferDetails() {
    if (!osd_details_) return;
    // With neither a description nor a title the bar would be empty, so it stays down.
    if (IsBlank(DataOf(osd_details_, "video-description")) && IsBlank(DataOf(osd_details_, "video-title"))) return;
    OleCheck(osd_details_->put_Timeout(5));
    if (!Shown(osd_details_)) OleCheck(osd_details_->Show());
  }

  void ToggleInfo() {
    if (!osd_details_) return;
    ComPtr<ISolvanItem> item = Item();
    // The text is refreshed on hiding too. With nothing playing it is emptied, so that the last
    // item's text does not linger.
    SetData(osd_details_, "video-info", Variant(item ? ItemText(item.get(), "overview") : std::string()));
    if (Shown(osd_details_)) {
      CloseIfShown(osd_details_);
    } else {
      OleCheck(osd_details_->put_Timeout(5));
      OleCheck(osd_details_->Show());
    }
  }

  void Skip(const char* command) const {
    // Without a playing item, or without the value, skipping is allowed; the item has to forbid
    // it.
    if (ItemFlag("can-skip")) Send(command);
  }

  // ---- The play-list page ----

  void ClearPlaylistMenu() const {
    if (ComPtr<ISolvanMenu> menu = PlaylistMenu()) OleCheck(menu->Clear());
  }

  void ShowPlaylist() {
    // The pop-ups would cover the list.
    CloseIfShown(osd_);
    CloseIfShown(osd_details_);
    if (pages_) OleCheck(pages_->put_PageIndex(1));
    ComPtr<ISolvanMenu> menu = PlaylistMenu();
    if (!menu) return;
    // The list is built anew from queue_ at each opening, so that row i is queue entry i.
    // SelectFromPlaylist relies on that.
    OleCheck(menu->Clear());
    int32_t count = 0;
    OleCheck(queue_->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> queued, entry;
      OleCheck(queue_->get_Items(i, queued.put()));
      OleCheck(menu->Add(entry.put()));
      const std::string name = ItemText(queued.get(), "name"), file = ItemText(queued.get(), "file");
      // An entry named "Holiday" shows the name with its file beneath. One without a name shows
      // the file as the caption and leaves "file-name" empty, so the file does not appear twice.
      OleCheck(entry->put_Values(Variant("caption"), Variant(name.empty() ? file : name)));
      OleCheck(entry->put_Values(Variant("file-name"), Variant(name.empty() ? std::string() : file)));
      // i counts from 0 and the position from 1, so the row with i = 0 is marked at position 1.
      if (i + 1 == current_position_)
        OleCheck(entry->put_Values(Variant("in-queue-indicator-img"), Variant("in-queue-image")));
    }
    if (ComPtr<ISolvanControl> cancel = MainControl("CancelMenu")) OleCheck(cancel->SetFocus());
  }

  void SelectFromPlaylist() {
    ComPtr<ISolvanMenu> menu = PlaylistMenu();
    if (!menu) return;
    int32_t index = 0;
    OleCheck(menu->get_SelectedIndex(&index));
    LogDebug("The playlist menu was selected. Index = " + std::to_string(index));
    // The chosen row counts from 0 and the queue from 1. It is kept here at once, without waiting
    // for the player to report the new item.
    current_position_ = index + 1;
    Send("video.set-queue-position", {{"position", Variant(current_position_)}});
    Send("video.play");
    SendBounds();
    if (pages_) OleCheck(pages_->put_Page("main-page"));
    FocusOsdMenu();
  }

  // ---- The player's reports ----

  // The player's reports other than the resume point, which fill the
  // pop-ups and the "video.now-playing" and "video.time" feeds.
  void PlayerEvent(ISolvanMessage* m) {
    using Self = TVideoScreenModule;
    using Handler = void (*)(Self&, ISolvanMessage*);
    // A second table for what the wildcard in HandleMessage lets through. Rows that go through
    // Guarded log a failure and drop that one event.
    static const SubjectTable<Handler> kEvents{
        {"video.event.video-renderer", [](Self& self, ISolvanMessage* m) { self.RendererChanged(m); }},
        {"video.event.overlay-colorkey",
         [](Self& self, ISolvanMessage* m) {
           const Variant key = solvan::kit::Value(m, "param");
           // The OSD's ground takes the key colour the player reports, in place of the black set
           // at the start. A value that is no number counts as 0.
           if (self.osd_) OleCheck(self.osd_->put_BackgroundColor(VarToIntDef(key, 0)));
           self.LogDebug("overlay colorkey: " + Text(key));
         }},
        {"video.event.render-complete", [](Self& self, ISolvanMessage*) { self.LogDebug("render complete occured"); }},
        {"video.event.dvd-domain-changed", [](Self& self, ISolvanMessage* m) { self.Guarded(&Self::DomainChanged, m); }},
        {"video.event.current-item-changed",
         [](Self& self, ISolvanMessage* m) { self.Guarded(&Self::CurrentItemChanged, m); }},
        {"video.event.queue-changed", [](Self& self, ISolvanMessage* m) { self.QueueChanged(m); }},
        {"video.event.display-change", [](Self& self, ISolvanMessage* m) { self.Guarded(&Self::DisplayChange, m); }},
        {"video.event.play-state-changed", [](Self& self, ISolvanMessage* m) { self.PlayStateChanged(m); }},
        {"video.event.time", [](Self& self, ISolvanMessage* m) { self.Guarded(&Self::TimeChanged, m); }},
        {"video.event.dvd-chapter-changed", [](Self& self, ISolvanMessage* m) { self.ChapterChanged(m); }},
        {"video.event.dvd-title-changed",
         [](Self& self, ISolvanMessage* m) {
           // A report without a title number keeps the last one.
           self.dvd_title_ = solvan::kit::IntValue(m, "title", self.dvd_title_);
           self.SetData(self.osd_details_, "dvd-title",
                        Variant(self.Translate(" Title ") + solvan::kit::TextValue(m, "title")));
         }},
    };
    kEvents.Dispatch(FoldedSubject(m), *this, m);
  }

  // These reports come often; one that fails only loses itself.
  void Guarded(void (TVideoScreenModule::*handler)(ISolvanMessage*), ISolvanMessage* m) {
    try {
      (this->*handler)(m);
    } catch (const std::exception& e) {
      LogDebug(std::string("Video event failed: ") + e.what());
    }
  }

  // The picture is drawn where the colour key cannot reach: the OSD is
  // rebuilt full width and opaque, keeping what it showed.
  void RendererChanged(ISolvanMessage* m) {
    if (solvan::kit::TextValue(m, "param") != "VMR9") return;
    // From now on OpenOsd and this rebuild work without the transparency.
    color_key_mode_ = false;
    if (!osd_) return;
    LogDebug("Turning off the transparency");
    CloseIfShown(osd_);
    // Everything the new OSD has to show is read here, while osd_ still refers to the old one.
    const Variant info = DataValue(osd_, "video-info"), status = DataValue(osd_, "current-status");
    std::string play_state;
    OleCheck(osd_->get_ActionState("play", &play_state));
    double maximum = 0, position = 0;
    if (ComPtr<ISolvanSlider> bar = ProgressBar()) {
      OleCheck(bar->get_Max(&maximum));
      OleCheck(bar->get_Position(&position));
    }
    // The controls count as visible when the theme has no such control to ask.
    VARIANT_BOOL dvd_menu = VARIANT_FALSE, controls_visible = VARIANT_TRUE;
    OleCheck(osd_->get_ActionVisible("dvdMenu", &dvd_menu));
    if (ComPtr<ISolvanControl> controls = OsdControl("controls")) OleCheck(controls->get_Visible(&controls_visible));
    osd_width_ = 1.0;
    osd_ = nullptr;
    OleCheck(System()->NewPopupScreen("OSD", NoFocus().get(), osd_width_,
                                      Yes(controls_visible) ? osd_height_ : osd_height_ / 2, "center", "bottom",
                                      osd_.put()));
    if (!osd_) return;
    // No colour key is set on the new window, so this black is really seen. The OSD is left hidden
    // until the next ShowOsd.
    OleCheck(osd_->put_BackgroundColor(kBlack));
    SetActionsVisible({"dvdMenu", "dvdAngle"}, Yes(dvd_menu));
    SetActionsVisible({"dvdAudio", "dvdSubtitle"}, true);
    if (ComPtr<ISolvanControl> controls = OsdControl("controls")) OleCheck(controls->put_Visible(controls_visible));
    SetData(osd_, "video-info", info);
    SetData(osd_, "current-status", status);
    OleCheck(osd_->put_ActionState("play", play_state));
    if (ComPtr<ISolvanSlider> bar = ProgressBar()) {
      // The maximum goes in before the position, which is measured against it.
      OleCheck(bar->put_Max(maximum));
      OleCheck(bar->put_Position(position));
    }
  }

  void DomainChanged(ISolvanMessage* m) {
    // Kept for ScreenCommand, which sends the arrows to the disc while the domain is "buttons".
    dvd_domain_ = solvan::kit::TextValue(m, "domain");
    if (dvd_domain_ == "buttons") {
      LogDebug("domain is not title and setting focus to the panel.");
      // The panel needs the focus for the remote's keys to reach the disc's menu, but an open
      // question keeps it.
      if (!resume_dialog_active_) FocusPanel();
    } else if (!resume_dialog_active_) {
      LogDebug("Buttons not set: DVD Domain = " + dvd_domain_);
    }
  }

  void CurrentItemChanged(ISolvanMessage* m) {
    // Set before Item() is called, which picks the queue entry by this position.
    current_position_ = solvan::kit::IntValue(m, "position", current_position_);
    caption_on_osd_ = false;
    ComPtr<ISolvanItem> item = Item();
    if (item && osd_) {
      if (IsDvdItem(item.get())) ShowDvdActions();
      else SetActionsVisible({"dvdMenu", "dvdAngle"}, false);
    }
    const std::string caption = item ? ItemText(item.get(), "permanent-caption") : std::string();
    ComPtr<ISolvanControl> caption_cell = OsdControl("constant-text-cell");
    if (!IsBlank(caption)) {
      LogDebug("PERMANENT CAPTION IS SET");
      SetData(osd_, "constant-text", Variant(caption));
      if (caption_cell) OleCheck(caption_cell->put_Visible(VARIANT_TRUE));
      // The OSD is now the one place where the caption shows, and while this flag is set neither
      // the player nor the "down" key hides it.
      caption_on_osd_ = true;
      if (title_cell_) {
        OleCheck(MainData()->put_Values(Variant("constant-text"), Variant(caption)));
        OleCheck(title_cell_->put_Visible(VARIANT_TRUE));
        // The panel has a cell of its own for the caption, so the OSD is free to go again.
        caption_on_osd_ = false;
      }
    } else {
      LogDebug("PERMANENT-CAPTION IS EMPTY");
      caption_on_osd_ = false;
      if (caption_cell) OleCheck(caption_cell->put_Visible(VARIANT_FALSE));
      if (title_cell_) OleCheck(title_cell_->put_Visible(VARIANT_FALSE));
    }
  }

  void QueueChanged(ISolvanMessage* m) {
    ComPtr<ISolvanItemList> lists;
    OleCheck(m->get_Lists(lists.put()));
    queue_ = nullptr;
    // A copy of the service's own, which "clear-playlist" can empty without touching the message's
    // list.
    if (lists) OleCheck(lists->Clone(queue_.put()));
    // Keeps queue_ from being null after a message without a list, as its other users expect.
    if (!queue_) OleCheck(System()->NewItemList(queue_.put()));
    // Withdrawn first, so that with nothing playing no feed of the last item remains.
    OleCheck(System()->RemoveData("video.now-playing"));
    ComPtr<ISolvanItem> playing = PlayingWithLibraryValues();
    if (!playing) return;
    if (IsDvdItem(playing.get())) {
      ShowDvdActions();
    } else {
      // Clears what an earlier disc left behind, since a file sends no title or chapter to
      // overwrite it.
      SetData(osd_details_, "dvd-title", Variant(""));
      SetData(osd_details_, "dvd-chapter", Variant(""));
    }
    OleCheck(System()->PublishData("video.now-playing", playing.get()));
    const std::string name = ItemText(playing.get(), "name"), subtitle = ItemText(playing.get(), "subtitle");
    SetData(osd_details_, "video-description", Variant(ItemText(playing.get(), "overview")));
    // The title needs both halves: "Name - Subtitle". With either one blank it is left empty.
    SetData(osd_details_, "video-title",
            Variant(IsBlank(name) || IsBlank(subtitle) ? std::string() : name + " - " + subtitle));
    SetData(osd_details_, "channel-num", Variant(ItemText(playing.get(), "channel")));
    SetData(osd_details_, "show-image", Variant(ItemText(playing.get(), "image")));
  }

  // The player asks to show or to hide the OSD, and says what to show.
  void DisplayChange(ISolvanMessage* m) {
    const std::string destination = solvan::kit::TextValue(m, "destination");
    const std::string status = solvan::kit::TextValue(m, "status");
    ComPtr<ISolvanItem> item = Item();
    if (!VarToBoolDef(solvan::kit::Value(m, "visible"), false)) {
      // An item can ask for its details to stay; one that does not say so has them closed.
      if (!ItemFlag("show-details-always", false)) CloseIfShown(osd_details_);
      if (!caption_on_osd_ && osd_) {
        std::string play;
        OleCheck(osd_->get_ActionState("play", &play));
        // The button reads "pause" while the video plays. Paused, it reads "play", and the OSD
        // then stays up although the player wants it hidden.
        if (play == "pause") {
          CloseIfShown(osd_);
          SendBounds();
        }
      }
    } else if (!resume_dialog_active_ && auto_show_popup_ && Shown(main_screen_) && !Shown(resume_dialog_)) {
      if (destination != "addl-info") {
        // The buttons are set before the OSD comes up, so it appears with those the item allows.
        OfferSkips(item.get());
        ShowOsd();
      } else if (!Shown(osd_details_)) {
        OfferDetails();
      }
    }
    // The texts are filled in for a hiding report too, so they are current when the pop-ups next
    // appear.
    if (destination == "info") {
      SetData(osd_, "video-info", Variant(status));
    } else if (destination == "addl-info") {
      SetData(osd_details_, "video-description", Variant(status));
    } else {
      // An empty status leaves the last one standing.
      if (!status.empty()) SetData(osd_, "current-status", Variant(status));
      if (item) {
        const std::string nice = ItemText(item.get(), "nice-name");
        SetData(osd_details_, "video-title", Variant(IsBlank(nice) ? ItemText(item.get(), "name") : nice));
      }
    }
  }

  // Which buttons the playing item allows; a stream can go on to the next
  // item but not back, nor wind.
  void OfferSkips(ISolvanItem* item) const {
    if (!osd_) return;
    const bool next = ItemFlag("can-skip");
    OleCheck(osd_->put_ActionVisible("play", ToVariantBool(ItemFlag("can-pause"))));
    OleCheck(osd_->put_ActionVisible("next", ToVariantBool(next)));
    // "next" follows "can-skip" even here; the three buttons that go back or wind are hidden.
    if (item && IsStream(ItemText(item, "file"))) {
      SetActionsVisible({"previous", "ffwd", "rew"}, false);
      return;
    }
    VARIANT_BOOL has_seek = VARIANT_FALSE;
    if (item) OleCheck(item->Exists("can-seek", &has_seek));
    // "can-seek" decides when the item has it, otherwise "can-skip" does. An item with "can-skip"
    // False and "can-seek" True offers winding but neither next nor previous.
    const bool wind = Yes(has_seek) ? ItemFlag("can-seek") : next;
    OleCheck(osd_->put_ActionVisible("previous", ToVariantBool(next)));
    SetActionsVisible({"ffwd", "rew"}, wind);
  }

  void PlayStateChanged(ISolvanMessage* m) {
    const std::string state = solvan::kit::TextValue(m, "play-state");
    // The state is the opposite of what the player does, because it names the effect of the next
    // press. Stopped and paused both give "play".
    if (osd_) OleCheck(osd_->put_ActionState("play", state == "play" ? "pause" : "play"));
    // The player stopped by itself, at the end of the queue for example. This closes up in the way
    // the "stop" button does.
    if (state != "stop") return;
    StopPlayback();
    CloseIfShown(osd_);
    CloseIfShown(osd_details_);
    CloseIfShown(main_screen_);
  }

  void TimeChanged(ISolvanMessage* m) {
    // Both are milliseconds. The slider takes them as they are; the clock texts are made from
    // seconds.
    const double elapsed = Number(solvan::kit::Value(m, "elapsed")), total = Number(solvan::kit::Value(m, "total"));
    ComPtr<ISolvanSlider> bar = ProgressBar();
    if (bar) {
      OleCheck(bar->put_Max(total));
      OleCheck(bar->put_Position(elapsed));
    }
    // Rounded to the nearest second: 59600 ms read "0:01:00".
    const std::string elapsed_text = ClockText(std::llround(elapsed / 1000));
    const std::string total_text = ClockText(std::llround(total / 1000));
    const std::string display = solvan::kit::TextValue(m, "display");
    // A text the player sends ready for display comes before the one made here, which looks like
    // "0:01:00 / 1:02:05".
    const std::string both = display.empty() ? elapsed_text + " / " + total_text : display;
    SetData(osd_, "current-total-time", Variant(both));
    SetData(osd_, "current-time", Variant(elapsed_text));
    SetData(osd_, "total-time", Variant(total_text));
    ComPtr<ISolvanItem> feed;
    OleCheck(System()->NewItem(feed.put()));
    OleCheck(feed->put_Values(Variant("elapsed"), Variant(elapsed_text)));
    OleCheck(feed->put_Values(Variant("total"), Variant(total_text)));
    // StopPlayback withdraws this feed again.
    OleCheck(System()->PublishData("video.time", feed.get()));
    if (bar) OleCheck(bar->put_Caption(both));
  }

  void ChapterChanged(ISolvanMessage* m) {
    dvd_chapter_ = solvan::kit::IntValue(m, "chapter", dvd_chapter_);
    const std::string chapter = solvan::kit::TextValue(m, "chapter");
    if (ComPtr<ISolvanItem> playing = PlayingWithLibraryValues()) {
      // Goes into a copy of the item, so the entry in queue_ stays as the player reported it.
      OleCheck(playing->put_Values(Variant("chapter"), solvan::kit::Value(m, "chapter")));
      OleCheck(System()->PublishData("video.now-playing", playing.get()));
    }
    SetData(osd_details_, "dvd-chapter", Variant(Translate("Chapter ") + chapter));
  }

  // ---- The playing item ----

  // Queue entry CurrentPosition - 1; null when there is none.
  ComPtr<ISolvanItem> Item() const {
    int32_t count = 0;
    if (queue_) OleCheck(queue_->get_Count(&count));
    // Valid positions run from 1 to the count. An empty queue, or a position that is ahead of the
    // last queue report, gives null, which callers must expect.
    if (current_position_ <= 0 || current_position_ > count) return nullptr;
    ComPtr<ISolvanItem> item;
    OleCheck(queue_->get_Items(current_position_ - 1, item.put()));
    return item;
  }

  // A copy of the playing item with its media-library values.
  ComPtr<ISolvanItem> PlayingWithLibraryValues() const {
    ComPtr<ISolvanItem> item = Item();
    if (!item) return nullptr;
    ComPtr<ISolvanItem> copy;
    OleCheck(System()->NewItem(copy.put()));
    // The library's values are added to a copy, so that they do not end up in queue_.
    OleCheck(copy->CopyFrom(item.get()));
    ComPtr<ISolvanLibrary> library;
    // Without a media library the copy is returned with the player's values alone.
    if (SUCCEEDED(System()->get_MediaLibrary(library.put())) && library)
      solvan::video_screen::AddLibraryValues(library.get(), copy.get());
    return copy;
  }

  // A Boolean of the playing item; true when it lacks the value.
  bool ItemFlag(const char* name, bool absent = true) const {
    ComPtr<ISolvanItem> item = Item();
    // The fallback also serves when nothing plays, so by default a button is allowed until an item
    // says otherwise.
    return item ? VarToBoolDef(solvan::kit::ItemValue(item.get(), name), absent) : absent;
  }

  static bool IsDvdItem(ISolvanItem* item) {
    // Looks at "path", where a disc is kept, and not at "file". The check for an empty path spares
    // ordinary files the look at the disk.
    const std::string path = ItemText(item, "path");
    return !path.empty() && IsDvdFile(path);
  }

  // ---- Screen data ----

  static Variant DataValue(const ComPtr<ISolvanScreen>& screen, const char* name) {
    Variant value;
    // Without a screen the value comes back unset; with one, a name it does not hold reads as an
    // empty text.
    if (!screen) return value;
    ComPtr<ISolvanItem> data;
    OleCheck(screen->get_Data(data.put()));
    OleCheck(data->GetValueDef(name, Variant(""), &value));
    return value;
  }
  static std::string DataOf(const ComPtr<ISolvanScreen>& screen, const char* name) {
    return Text(DataValue(screen, name));
  }
  static void SetData(const ComPtr<ISolvanScreen>& screen, const char* name, const Variant& value) {
    // Dropped without a word when the screen is missing, so the event handlers need not test for
    // the pop-ups.
    if (!screen) return;
    ComPtr<ISolvanItem> data;
    OleCheck(screen->get_Data(data.put()));
    OleCheck(data->put_Values(Variant(name), value));
  }

  static bool FromControl(ISolvanMessage* m, const ComPtr<ISolvanControl>& control) {
    VARIANT_BOOL yes = VARIANT_FALSE;
    if (control) OleCheck(m->IsFromControl(control.get(), &yes));
    return Yes(yes);
  }

  // Black with the top byte set, written as a signed number because the screens take colours as
  // int32_t.
  static constexpr int32_t kBlack = static_cast<int32_t>(0xFF000000u);

  ComPtr<ISolvanScreen> main_screen_, resume_dialog_, osd_, osd_details_;
  // Controls of main_screen_, fetched again with each start. Both may be null when the theme lacks
  // them.
  ComPtr<ISolvanControl> title_cell_, playlist_menu_;
  ComPtr<ISolvanPanel> panel_;
  ComPtr<ISolvanPages> pages_;
  // The service's copy of the player's queue, replaced whole on each "video.event.queue-changed".
  ComPtr<ISolvanItemList> queue_;
  // Null until the player first reports a resume point, by which Answer knows that there is
  // nothing to resume.
  ComPtr<ISolvanItem> resume_info_;
  int32_t current_position_ = 1;
  bool resume_dialog_active_ = false;
  bool auto_resume_ = false;
  bool color_key_mode_ = true;
  // True while a permanent caption shows in the OSD alone, which must then stay up.
  bool caption_on_osd_ = false;
  int32_t dvd_chapter_ = 1, dvd_title_ = 1;
  // Empty until a disc reports its domain, so for files the arrows go to the OSD.
  std::string dvd_domain_;
  double osd_width_ = 1.0, osd_height_ = 0.14;
  bool clear_playlist_ = true, shutdown_music_ = false, auto_show_popup_ = true, allow_overlay_colorkey_ = true;
  bool show_controls_ = true;
};

// Runs when the library is loaded and enters the class with the COM server. The comma expression
// supplies a value for the constant, which exists for this side effect.
const bool g_registered =
    (ComServerModule::Get().AddClass(CLSID_VideoScreenModule, "VideoScreenModule Object", "",
                                     &ComCreateObject<TVideoScreenModule>, LIBID_GeneralPlugins),
     true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("VideoScreenService.tlb", GeneralPlugins)
