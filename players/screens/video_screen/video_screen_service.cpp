// The video screen service: every video the user starts reaches the screen
// through it. It shows the theme screen "VideoPanel", hands the video player
// the window of its panel ("video.set-window"), drives the player with
// "video.*" commands and, when the player reports a resume point, asks the
// user on the pop-up "Resume-dialog" whether to go on from there.
//
// The on-screen display (its pop-ups, the player's other events and the
// screens' own commands) plugs in at the places marked below; until then
// those places do nothing.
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
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "interfaces/video_screen_service.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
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

bool Yes(VARIANT_BOOL b) { return b != VARIANT_FALSE; }

std::string Text(const Variant& v) { return VarToStrDef(v, ""); }

// "|a|b|": a list of names between bars.
bool IsBarList(const std::string& text) { return text.size() >= 2 && text.front() == '|' && text.back() == '|'; }

// The non-empty parts of a bar list.
std::vector<std::string> BarParts(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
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
  const std::string folded = solvan::text::FoldCase(file);
  const bool ifo = folded.size() >= 4 && folded.compare(folded.size() - 4, 4, ".ifo") == 0;
  std::error_code error;
  return ifo || std::filesystem::is_directory(file, error) || folded.find("video_ts.ifo") != std::string::npos;
}

// Whole seconds as "h:mm:ss".
std::string ClockText(int64_t seconds) {
  char text[40];
  std::snprintf(text, sizeof text, "%d:%2.2d:%2.2d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

// A number the player sent, as text or as a number; 0 when it is none.
double Number(const Variant& value) { return std::strtod(Text(value).c_str(), nullptr); }

class TVideoScreenModule final : public PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TVideoScreenModule() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  std::string SettingsChanged() override {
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
    if (kSubjects.Find(FoldedSubject(message)))
      kSubjects.Dispatch(FoldedSubject(message), *this, message);
    else
      FromScreens(message);
    return false;  // never consumed
  }

 private:
  void Loaded() {
    for (const char* mask : {"standard-action.video.play-file", "standard-action.video.play-dvd",
                             "video.now-playing", "video.event.*"})
      OleCheck(System()->AddSubjectMask(mask));
    OleCheck(System()->put_ReceiveTargeted(VARIANT_TRUE));
    OleCheck(System()->NewItemList(queue_.put()));
    current_position_ = 1;
    resume_dialog_active_ = auto_resume_ = caption_on_osd_ = false;
    color_key_mode_ = true;
    osd_width_ = allow_overlay_colorkey_ && color_key_mode_ ? 0.95 : 1.0;
  }

  void LetGo() {
    main_screen_ = resume_dialog_ = osd_ = osd_details_ = nullptr;
    title_cell_ = nullptr;
    panel_ = nullptr;
    pages_ = nullptr;
    resume_info_ = nullptr;
    queue_ = nullptr;
    ReleaseSystem();
  }

  // ---- Screens ----

  static bool Shown(const ComPtr<ISolvanScreen>& screen) {
    VARIANT_BOOL visible = VARIANT_FALSE;
    if (screen) OleCheck(screen->get_Visible(&visible));
    return Yes(visible);
  }
  static void CloseIfShown(const ComPtr<ISolvanScreen>& screen) {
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
    if (!dvd || !main_screen_) OleCheck(System()->NewScreen("VideoPanel", nullptr, main_screen_.put()));
    OpenOsd();
    if (!main_screen_) return;
    color_key_mode_ = true;
    title_cell_ = MainControl("titlecell");
    ComPtr<ISolvanControl> panel = MainControl("panel"), pages = MainControl("pages");
    panel_ = panel ? panel.As<ISolvanPanel>() : nullptr;
    pages_ = pages ? pages.As<ISolvanPages>() : nullptr;
    PrepareScreens(dvd);
    ComPtr<ISolvanItem> data = MainData();
    OleCheck(data->Clear());
    OleCheck(data->CopyFrom(ComPtr<ISolvanMessage>(m).As<ISolvanItem>().get()));
    OleCheck(data->put_Values(Variant("playing"), Variant(playing)));
  }

  // The panel is shown and, once it is, playback starts ("screen.show").
  void ShowMain(bool focus_panel) {
    OleCheck(System()->AddSubjectMask("screen.show"));
    if (panel_) OleCheck(panel_->put_Paint(VARIANT_TRUE));
    OleCheck(main_screen_->Show());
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
    auto_resume_ = !(asked.vt() != VT_NULL && asked.vt() != VT_EMPTY && !VarToBoolDef(asked, true));
    if (!main_screen_) return;
    ShowMain(false);
  }

  void MainShown() {
    OleCheck(System()->RemoveSubjectMask("screen.show"));
    OleCheck(System()->AddSubjectMask("screen.close"));
    ComPtr<ISolvanItem> data = MainData();
    const std::string playing = ItemText(data.get(), "playing");
    const std::string file = ItemText(data.get(), "file");
    if (playing == "file") {
      if (IsDvdFile(file)) {
        dvd_chapter_ = dvd_title_ = 1;
        FocusPanel();
        ShowDvdActions();
        StartDvd(file);
      } else {
        StartFile(file);
      }
    } else if (playing == "now-playing") {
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
    int32_t handle = 0, dc = 0;
    if (panel_) {
      OleCheck(panel_->get_Handle(&handle));
      OleCheck(panel_->get_DC(&dc));
    }
    Send("video.set-window", {{"handle", Variant(handle)}, {"hdc", Variant(dc)}});
    SendBounds();
  }

  void SendBounds() const {
    if (!panel_ || !Shown(main_screen_)) return;
    int32_t width = 0, height = 0;
    OleCheck(panel_->get_Width(&width));
    OleCheck(panel_->get_Height(&height));
    Send("video.set-window-bounds", {{"left", Variant(int32_t{0})},
                                     {"top", Variant(int32_t{0})},
                                     {"width", Variant(width)},
                                     {"height", Variant(height)}});
  }

  // A message carrying every value of the panel's data.
  ComPtr<ISolvanMessage> WithData(const std::string& subject) const {
    ComPtr<ISolvanMessage> out = NewMessage(subject);
    OleCheck(out->CopyFrom(MainData().get()));
    return out;
  }

  void StartFile(const std::string& file) {
    LogDebug("Inside StartPlayingVideoFile");
    HandWindow();
    Send("video.clear-queue");
    if (IsBarList(file)) {
      LogDebug("Inside File Mask Match found");
      for (const std::string& part : BarParts(file)) {
        ComPtr<ISolvanMessage> add = WithData("video.add-to-queue");
        OleCheck(add->put_Values(Variant("file"), Variant(part)));
        OleCheck(add->Send());
      }
    } else {
      LogDebug("Inside normal Add to playlist code");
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
      OleCheck(dvd->put_Values(Variant("path"), Variant(path)));
      OleCheck(dvd->Send());
    }
    LogDebug("Starting DVD playback Directory: " + path);
    Send("video.set-queue-position", {{"position", Variant(int32_t{1})}});
  }

  // ---- Stop ----

  void StopPlayback() {
    try {
      Send("video.show-window", {{"show", Variant(false)}});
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
    OleCheck(System()->RemoveSubjectMask("screen.close"));
    StopPlayback();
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
    OleCheck(System()->NewItem(resume_info_.put()));
    OleCheck(resume_info_->CopyFrom(ComPtr<ISolvanMessage>(m).As<ISolvanItem>().get()));
    if (auto_resume_) {
      ComPtr<ISolvanMessage> out = NewMessage("video.event.resume-automatically", {{"resume", Variant("resume-yes")}});
      OleCheck(out->SendToSystem());
      return;
    }
    Send("video.pause");
    CloseIfShown(osd_);
    CloseIfShown(osd_details_);
    OleCheck(System()->NewPopupScreen("Resume-dialog", nullptr, 0, 0.3, "", "bottom", resume_dialog_.put()));
    if (!resume_dialog_) return;
    resume_dialog_active_ = true;
    OleCheck(resume_dialog_->put_ActionState("resume-no", "resume-no"));
    OleCheck(resume_dialog_->put_ActionState("resume-yes", "resume-yes"));
    const std::string file = ItemText(resume_info_.get(), "file");
    const double time = Number(solvan::kit::Value(m, "time"));
    std::string caption;
    if (Text(solvan::kit::Value(m, "dvd")) != "False") {
      caption = Translate("Do you want to resume this DVD at your last bookmark?");
    } else if (std::trunc(time) == -1) {
      caption = Translate(
          "File \"%s\" does not exist.  If this file is backed up on a DVD or CD you can put the disc in at this "
          "point or just Cancel.");
      Substitute(caption, {ExtractWideFileName(file)});
      OleCheck(resume_dialog_->put_ActionState("resume-no", "cancel-file"));
      OleCheck(resume_dialog_->put_ActionState("resume-yes", "try-again"));
    } else {
      std::string name = ItemText(resume_info_.get(), "name");
      if (name.empty()) name = ExtractWideFileName(file);
      const std::string part = ItemText(resume_info_.get(), "part-id");
      if (part != "-1") name += " (Part " + part + ")";
      caption = Translate("Do you want to resume playback of this file, \"%s\" at time %s?");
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
      at += text.size();
    }
  }

  void CloseDialog() {
    if (!resume_dialog_) return;
    VARIANT_BOOL closed = VARIANT_FALSE;
    OleCheck(resume_dialog_->Close(VARIANT_TRUE, &closed));
  }

  void Answer(ISolvanMessage* m) {
    Variant first;
    int32_t count = 0;
    OleCheck(m->get_Count(&count));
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
    if (answer == "resume-no" || answer == "try-again") {
      CloseDialog();
      Send("video.play");
    } else if (answer == "resume-yes") {
      CloseDialog();
      Send("video.play");
      if (ItemText(resume_info_.get(), "dvd") == "True") {
        Send("video.resume-dvd-state", {{"DiscID", Variant(ItemText(resume_info_.get(), "file"))}});
      } else {
        const std::string part = ItemText(resume_info_.get(), "part-id", "-1");
        const int32_t position = VarToIntDef(Variant(part), -1);
        if (part != "-1" && position != current_position_)
          Send("video.set-queue-position", {{"position", Variant(position)}, {"noresume", Variant("True")}});
        const double seconds = Number(solvan::kit::ItemValue(resume_info_.get(), "time"));
        Send("video.set-time", {{"time", Variant(static_cast<int32_t>(seconds * 1000))}});
      }
    } else if (answer == "cancel-file") {
      CloseIfShown(osd_);
      CloseIfShown(osd_details_);
      CloseDialog();
      CloseIfShown(main_screen_);
    }
    resume_dialog_active_ = false;
    SendBounds();
    auto_resume_ = false;
    if (auto_show_popup_) OfferDetails();
  }

  // ---- Messages of the screens ----

  void FromScreens(ISolvanMessage* m) {
    if (main_screen_ && IsFrom(m, main_screen_)) {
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
      OleCheck(m->IsAction(&action));
      if (Yes(action)) Answer(m);
      return;
    }
    if ((main_screen_ && IsFrom(m, main_screen_)) || (osd_ && IsFrom(m, osd_)) ||
        (osd_details_ && IsFrom(m, osd_details_)))
      ScreenMessage(m);
  }

  void ScreenMessage(ISolvanMessage* m) {
    VARIANT_BOOL action = VARIANT_FALSE;
    OleCheck(m->IsAction(&action));
    if (!Yes(action)) return;  // the screens' commands come with the on-screen display
    if (solvan::kit::TextValue(m, "action") == "stop") {
      StopPlayback();
      LogDebug("Closing the screens now: OSD, Details, then Main Screen");
      CloseIfShown(osd_);
      CloseIfShown(osd_details_);
      CloseIfShown(main_screen_);
    }
  }

  // ---- Places of the on-screen display ----

  // Its two pop-ups over the panel.
  void OpenOsd() {}
  // Their colours and transparency, and the DVD buttons for a DVD start.
  void PrepareScreens(bool /*dvd*/) {}
  void ShowDvdActions() {}
  void FocusOsdMenu() {}
  void OfferDetails() {}
  // The player's reports other than the resume point, which fill the
  // pop-ups and the "video.now-playing" and "video.time" feeds.
  void PlayerEvent(ISolvanMessage* /*m*/) {}

  ComPtr<ISolvanScreen> main_screen_, resume_dialog_, osd_, osd_details_;
  ComPtr<ISolvanControl> title_cell_;
  ComPtr<ISolvanPanel> panel_;
  ComPtr<ISolvanPages> pages_;
  ComPtr<ISolvanItemList> queue_;
  ComPtr<ISolvanItem> resume_info_;
  int32_t current_position_ = 1;
  bool resume_dialog_active_ = false;
  bool auto_resume_ = false;
  bool color_key_mode_ = true;
  bool caption_on_osd_ = false;
  int32_t dvd_chapter_ = 1, dvd_title_ = 1;
  double osd_width_ = 1.0, osd_height_ = 0.14;
  bool clear_playlist_ = true, shutdown_music_ = false, auto_show_popup_ = true, allow_overlay_colorkey_ = true;
  bool show_controls_ = true;
};

const bool g_registered =
    (ComServerModule::Get().AddClass(CLSID_VideoScreenModule, "VideoScreenModule Object", "",
                                     &ComCreateObject<TVideoScreenModule>, LIBID_GeneralPlugins),
     true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("VideoScreenService.tlb", GeneralPlugins)
