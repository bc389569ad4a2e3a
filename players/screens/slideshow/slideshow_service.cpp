// The slide-show service: shows pictures full screen for every plug-in on
// the theme screen "Slideshow", through the host's slide-show control there.
// A sender gives the show's settings ("slideshow.start") and then its
// pictures ("slideshow.files"), or one picture ("slideshow.show-file"); the
// user's commands, the screen's actions and the control's events become
// control calls and messages. The screen saver stays off while a show plays,
// and each picture gets a title.
//
// The control bar is shown at the open exactly when "show-controls" asks for
// it, running or paused; afterwards it is shown exactly while the show is
// paused.
//
// Threading: the host's user-interface thread, inside message delivery.
#include <cstdint>
#include <string>

#include "foundation/install_folders.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "interfaces/slideshow_service.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "players/screens/slideshow/picture_title.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::kit::IsCommand;
using solvan::kit::PluginBase;
using solvan::kit::SubjectIs;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

// Compared with VARIANT_FALSE, so that a true other than VARIANT_TRUE's -1 counts as well.
bool Yes(VARIANT_BOOL b) { return b != VARIANT_FALSE; }

std::string Text(const Variant& v) { return VarToStrDef(v, ""); }

// Each value of from, under its name, in order, into to.
template <class From, class To>
void CopyValues(From* from, To* to) {
  // Reads by position but writes by name. The target is not cleared first; Open empties titles_
  // itself before it copies into it.
  int32_t count = 0;
  OleCheck(from->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    Variant value;
    OleCheck(from->get_Names(i, &name));
    OleCheck(from->get_Values(Variant(i), &value));
    OleCheck(to->put_Values(Variant(name), value));
  }
}

// Holds one show at a time. ReadSettings only stores the settings in fields; the next Open hands
// them to the control, so a start must come before its files. screen_ is made by the first Open
// and kept after a close, and while it is null the commands and screen events are ignored. The
// control pointers are fetched again at each Open and can be null although screen_ is set, which
// is why the handlers test show_ before using it.
class TSlideshow final : public PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TSlideshow() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  // Setup runs on the loaded message alone. After it the order of the tests matters: "back" and
  // "exit" are taken before FromScreen is asked, so they work wherever they come from, while the
  // remaining commands and events count only when they come from the show's own screen.
  bool HandleMessage(ISolvanMessage* m) override {
    VARIANT_BOOL yes = VARIANT_FALSE;
    OleCheck(m->IsPluginLoaded(&yes));
    if (Yes(yes)) {
      OleCheck(System()->AddSubjectMask("slideshow.*"));
      duration_ = 5;
      // Made here because Open and Title use titles_ without a null test.
      OleCheck(System()->NewItem(titles_.put()));
      return false;
    }
    if (SubjectIs(m, "slideshow.show-file"))
      ShowFile(m);
    else if (SubjectIs(m, "slideshow.start"))
      ReadSettings(m);
    else if (SubjectIs(m, "slideshow.files"))
      Open(m);
    else if (screen_ && (IsCommand(m, "back") || IsCommand(m, "exit")))
      Back();
    else if (screen_ && FromScreen(m))
      FromOwnScreen(m);
    return false;  // never consumed
  }

 private:
  bool FromScreen(ISolvanMessage* m) const {
    VARIANT_BOOL yes = VARIANT_FALSE;
    OleCheck(m->IsFromScreen(screen_.get(), &yes));
    return Yes(yes);
  }
  // Without a show control the answer is no.
  bool FromShow(ISolvanMessage* m) const {
    VARIANT_BOOL yes = VARIANT_FALSE;
    if (show_) OleCheck(m->IsFromControl(show_.get(), &yes));
    return Yes(yes);
  }

  // Opens one picture, through the two messages a sender would send.
  void ShowFile(ISolvanMessage* m) {
    int32_t self = 0;
    OleCheck(System()->get_Handle(&self));
    const Variant file = solvan::kit::Value(m, "file");
    ComPtr<ISolvanMessage> start = NewMessage("slideshow.start");
    CopyValues(m, start.get());
    // Put after the copy, so that it replaces a "paused" the sender may have given: a single
    // picture opens paused.
    OleCheck(start->put_Values(Variant("paused"), Variant(true)));
    VARIANT_BOOL has_black = VARIANT_FALSE;
    OleCheck(m->Exists("black", &has_black));
    // Asked of the sender's message, so a given "black" of false is kept. Only a missing one
    // becomes true here, unlike in ReadSettings, where it becomes false.
    if (!Yes(has_black)) OleCheck(start->put_Values(Variant("black"), Variant(true)));
    OleCheck(start->put_Values(Variant("start-file"), file));
    // Sent to this plug-in's own handle, and ahead of the files, because Open works with the
    // fields that ReadSettings fills.
    OleCheck(start->SendTo(self));
    ComPtr<ISolvanMessage> files = NewMessage("slideshow.files");
    // The list holds this one value and no "title0", so Title ends up with the picture's own
    // title.
    OleCheck(files->put_Values(Variant("0"), file));
    OleCheck(files->SendTo(self));
  }

  // Sets each setting anew, so one left out of the message goes back to its default instead of
  // keeping the last show's value. The default inside Value is for a missing value, the outer one
  // for a value that does not convert: both no "duration" and a "duration" of "abc" give 5.
  void ReadSettings(ISolvanMessage* m) {
    using solvan::kit::Value;
    paused_ = VarToBoolDef(Value(m, "paused"), false);
    start_file_ = Text(Value(m, "start-file"));
    duration_ = VarToIntDef(Value(m, "duration", Variant(int32_t{5})), 5);
    exclude_system_ = VarToBoolDef(Value(m, "exclude-sys", Variant(true)), true);
    exclude_size_ = VarToIntDef(Value(m, "exclude-size", Variant(int32_t{0})), 0);
    enlarge_ = VarToBoolDef(Value(m, "enlarge", Variant(true)), true);
    black_ = VarToBoolDef(Value(m, "black", Variant(false)), false);
    show_controls_ = VarToBoolDef(Value(m, "show-controls", Variant(true)), true);
    transition_type_ = VarToIntDef(Value(m, "transition-type", Variant(int32_t{0})), 0);
    use_direct3d_ = VarToBoolDef(Value(m, "use-direct3d", Variant(false)), false);
  }

  // Can give null for a control the theme's screen lacks; callers test the result.
  ComPtr<ISolvanControl> Control(const char* name) const {
    ComPtr<ISolvanControl> control;
    OleCheck(screen_->get_Controls(name, control.put()));
    return control;
  }
  void Focus(const char* name) const {
    if (ComPtr<ISolvanControl> control = Control(name)) OleCheck(control->SetFocus());
  }
  bool BarVisible() const {
    VARIANT_BOOL visible = VARIANT_FALSE;
    if (bar_) OleCheck(bar_->get_Visible(&visible));
    return Yes(visible);
  }
  void ShowBar(bool visible) const {
    if (bar_) OleCheck(bar_->put_Visible(solvan::oleauto::ToVariantBool(visible)));
    if (title_) OleCheck(title_->put_Visible(solvan::oleauto::ToVariantBool(visible)));
  }
  // Needs show_; each caller has tested it. Keeps paused_ and the control in step.
  void SetPaused(bool paused) {
    paused_ = paused;
    OleCheck(show_->put_Paused(solvan::oleauto::ToVariantBool(paused)));
  }

  void Open(ISolvanMessage* m) {
    // A later show reuses the screen of the first one.
    if (!screen_) {
      OleCheck(System()->NewScreen("Slideshow", nullptr, screen_.put()));
      if (!screen_) return;
    }
    ComPtr<ISolvanControl> show = Control("slideshow"), pages = Control("pages");
    show_ = show ? show.As<ISolvanSlideshow>() : nullptr;
    pages_ = pages ? pages.As<ISolvanPages>() : nullptr;
    // The show and the pages are required; the bar, title and menu fetched below are optional and
    // tested at each use.
    if (!show_ || !pages_) return;
    bar_ = Control("controls");
    title_ = Control("title");
    menu_ = Control("menu");

    // An earlier show may have left "empty-page" up. This comes before the count test, so even a
    // message without files brings the slide page back, but it changes nothing else in the show.
    OleCheck(pages_->put_Page("slide-page"));
    int32_t count = 0;
    OleCheck(m->get_Count(&count));
    if (count == 0) return;

    OleCheck(show_->put_Enlarge(solvan::oleauto::ToVariantBool(enlarge_)));
    OleCheck(show_->put_ExcludeSystem(solvan::oleauto::ToVariantBool(exclude_system_)));
    OleCheck(show_->put_ExcludeSize(exclude_size_));
    OleCheck(show_->put_Duration(duration_));
    OleCheck(show_->put_UseDirect3D(solvan::oleauto::ToVariantBool(use_direct3d_)));
    OleCheck(show_->put_TransitionType(transition_type_));

    ComPtr<ISolvanItem> files;
    OleCheck(System()->NewItem(files.put()));
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      OleCheck(m->get_Names(i, &name));
      // The message mixes files and titles. With "0" = /p/a.jpg and "Title0" = Beach, the folded
      // name "title0" starts with "title" and is left out, so the control gets only "0".
      if (solvan::text::FoldCase(name).rfind("title", 0) == 0) continue;
      Variant value;
      OleCheck(m->get_Values(Variant(i), &value));
      OleCheck(files->put_Values(Variant(name), value));
    }
    OleCheck(show_->ShowFiles(files.get(), start_file_));
    OleCheck(show_->put_Paused(solvan::oleauto::ToVariantBool(paused_)));

    // The whole message is kept, files included, because Title finds a title through the name its
    // file was sent under.
    OleCheck(titles_->Clear());
    CopyValues(m, titles_.get());

    // The constant is too large for a positive int32_t, so the cast keeps its bits as a negative
    // number.
    OleCheck(screen_->put_BackgroundColor(black_ ? static_cast<int32_t>(0xFF000000u) : 0));
    ShowBar(show_controls_);
    Send("system.screensaver-disable");
    // Taken back in FromOwnScreen once the close arrives.
    OleCheck(System()->AddSubjectMask("screen.close"));
    // A running show keeps the bar as the setting left it: only the pause
    // half of the toggle.
    if (!paused_) {
      TraceToggle(false);
      Focus("fullscreenmenu");
      SetPaused(false);
    }
    OleCheck(screen_->Show());
    // Comes last so that the menu wins the focus from "fullscreenmenu", set above for a running
    // show, when the bar is visible.
    if (BarVisible() && menu_) OleCheck(menu_->SetFocus());
  }

  static void TraceToggle(bool paused) { DebugTrace(std::string("ControlBar: ") + (paused ? "True" : "False")); }

  // The bar flips from its present state while the pause is set as told, so the caller must pass
  // true when the bar is hidden and false when it is visible. Otherwise the bar and the pause
  // drift apart.
  void ToggleBar(bool paused) {
    TraceToggle(paused);
    ShowBar(!BarVisible());
    Focus("fullscreenmenu");
    SetPaused(paused);
  }

  // Closes the screen without letting go of screen_, so the next Open can show it again.
  void Stop() {
    VARIANT_BOOL closed = VARIANT_FALSE;
    OleCheck(screen_->Close(VARIANT_TRUE, &closed));
    Send("system.screensaver-enable");
    if (show_) OleCheck(show_->Stop());
  }

  // Works in two steps: with the bar hidden, the first "back" pauses the show and brings up the
  // bar; with the bar visible, the next one ends the show.
  void Back() {
    if (BarVisible()) {
      Stop();
      return;
    }
    if (!show_) return;
    ToggleBar(true);
    // After ToggleBar, which has just put the focus on "fullscreenmenu".
    Focus("backmenu");
  }

  // The steps go from general to narrow: commands from anywhere on the screen, the close, the
  // show's state events, actions, and last what the show control itself sent.
  void FromOwnScreen(ISolvanMessage* m) {
    if (IsCommand(m, "left") || IsCommand(m, "previous") || IsCommand(m, "channelup")) {
      if (show_) OleCheck(show_->Previous());
      return;
    }
    if (IsCommand(m, "right") || IsCommand(m, "next") || IsCommand(m, "channeldn")) {
      if (show_) OleCheck(show_->Next());
      return;
    }
    if (IsCommand(m, "select")) {
      // With the bar already visible, "select" changes nothing here.
      if (show_ && !BarVisible()) ToggleBar(true);
      return;
    }
    // Also reached when something other than Stop closed the screen, so the show is stopped and
    // the screen saver allowed here as well. It stands before the show_ test because the subject
    // mask must go even without a show.
    if (SubjectIs(m, "screen.close")) {
      OleCheck(System()->RemoveSubjectMask("screen.close"));
      if (show_) OleCheck(show_->Stop());
      Send("system.screensaver-enable");
      return;
    }
    // Everything below, Action and FromControl included, uses show_ untested.
    if (!show_) return;
    if (SubjectIs(m, "control.slideshow.empty")) {
      OleCheck(pages_->put_Page("empty-page"));
      return;
    }
    if (SubjectIs(m, "control.slideshow.state")) {
      const bool paused = VarToBoolDef(solvan::kit::Value(m, "paused"), false);
      // The button offers the opposite of the present state: a paused show gets "play", a running
      // one "pause". An event without "paused" counts as running.
      OleCheck(screen_->put_ActionState("play", paused ? "play" : "pause"));
      Send(paused ? "system.screensaver-enable" : "system.screensaver-disable");
      return;
    }
    VARIANT_BOOL action = VARIANT_FALSE;
    OleCheck(m->IsAction(&action));
    if (Yes(action)) {
      Action(solvan::kit::TextValue(m, "action"));
      return;
    }
    // Limits "up" and "down" to the picture itself, so that moving through a menu does not rotate
    // it.
    if (FromShow(m)) FromControl(m);
  }

  void Action(const std::string& name) {
    if (name == "play") {
      VARIANT_BOOL paused = VARIANT_FALSE;
      // Asks the control and not paused_, which this action leaves unchanged.
      OleCheck(show_->get_Paused(&paused));
      OleCheck(show_->put_Paused(solvan::oleauto::ToVariantBool(!Yes(paused))));
    } else if (name == "next") {
      OleCheck(show_->Next());
    } else if (name == "previous") {
      OleCheck(show_->Previous());
    } else if (name == "stop") {
      Stop();
    } else if (name == "hide") {
      // With the bar visible this passes false: the bar goes and the show runs on. With it hidden,
      // it passes true: the bar comes and the show pauses.
      ToggleBar(!BarVisible());
    } else if (name == "rotater") {
      OleCheck(show_->RotateRight());
    } else if (name == "rotatel") {
      OleCheck(show_->RotateLeft());
    }
  }

  void FromControl(ISolvanMessage* m) {
    if (IsCommand(m, "up")) {
      OleCheck(show_->RotateLeft());
    } else if (IsCommand(m, "down")) {
      OleCheck(show_->RotateRight());
    } else if (SubjectIs(m, "control.slideshow.show-image")) {
      ComPtr<ISolvanItem> data;
      OleCheck(screen_->get_Data(data.put()));
      // The title is worked out when a picture is shown, not for the whole list at the open.
      OleCheck(data->put_Values(Variant("title"), Variant(Title(solvan::kit::TextValue(m, "file")))));
    } else if (SubjectIs(m, "control.slideshow.position")) {
      ComPtr<ISolvanItem> data;
      OleCheck(screen_->get_Data(data.put()));
      CopyValues(m, data.get());
    } else if (SubjectIs(m, "control.slideshow.image-changed")) {
      Resend(m, "slideshow.image-changed");
    } else if (SubjectIs(m, "control.slideshow.image-rotated")) {
      Resend(m, "slideshow.image-rotated");
    }
  }

  // Passes a control event on under a public subject with all its values. Should the message come
  // back through the "slideshow.*" mask, no branch of HandleMessage matches its subject, so it is
  // not sent again.
  void Resend(ISolvanMessage* event, const std::string& subject) const {
    ComPtr<ISolvanMessage> out = NewMessage(subject);
    CopyValues(event, out.get());
    OleCheck(out->Send());
  }

  // The sender's title for the file, else the picture's own.
  std::string Title(const std::string& file) const {
    if (file.empty()) return {};
    std::string title;
    int32_t count = 0;
    OleCheck(titles_->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      Variant value;
      OleCheck(titles_->get_Values(Variant(i), &value));
      // An exact comparison, and the first match wins. For /p/a.jpg stored under "0", the name is
      // "0" and the title is looked up as "title0"; a file listed twice gets the title of its
      // first entry.
      if (Text(value) != file) continue;
      std::string name;
      OleCheck(titles_->get_Names(i, &name));
      Variant given;
      OleCheck(titles_->GetValueDef("title" + name, Variant(""), &given));
      title = Text(given);
      break;
    }
    // Opens the picture file, so it runs only when the sender gave no title or only blanks. A
    // given title is returned untrimmed.
    if (solvan::text::Trim(title).empty()) title = solvan::pictures::PictureTitle(file);
    return title;
  }

  ComPtr<ISolvanScreen> screen_;
  ComPtr<ISolvanPages> pages_;
  ComPtr<ISolvanControl> bar_;
  ComPtr<ISolvanControl> title_;
  ComPtr<ISolvanControl> menu_;
  // The value last set by ReadSettings or SetPaused; the control can differ after the "play"
  // action.
  bool paused_ = false;
  std::string start_file_;
  ComPtr<ISolvanSlideshow> show_;
  // The initial values here and below apply to an Open with no "slideshow.start" before it. They
  // are not all ReadSettings' defaults: enlarge_ is false here, but true after a start that leaves
  // it out.
  int32_t duration_ = 5;
  bool exclude_system_ = false;
  int32_t exclude_size_ = 0;
  bool black_ = false;
  bool enlarge_ = false;
  bool show_controls_ = false;
  int32_t transition_type_ = 0;
  bool use_direct3d_ = false;
  ComPtr<ISolvanItem> titles_;
};

// The comma expression runs AddClass for its effect and yields true, so the class is registered
// while the module's static objects are initialized.
const bool g_registered = (ComServerModule::Get().AddClass(CLSID_Slideshow, "Slideshow Object", "",
                                                           &ComCreateObject<TSlideshow>, LIBID_SlideShowService),
                           true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("SlideShowService.tlb", SlideShowService)
