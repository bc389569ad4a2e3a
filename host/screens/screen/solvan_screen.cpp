/*
 * Runs a screen as a plug-in: it builds the controls, answers messages, and shows, times out,
 * closes and destroys the screen. Plug-ins hold a TScreenInterface, which keeps the TSolvanScreen
 * referenced and calls Destroy when it is itself released. The controls live in a TScreenPanel
 * that the form owns, so panel and screen point at each other and the panel's destructor clears
 * the screen's side. Build must run before there are Cells; until then the methods fall back to
 * empty results. Messages enter through Process, and changes to Data reach the controls through
 * DataChanged.
 */
#include "host/screens/screen/solvan_screen.h"

#include <stdexcept>

#include "foundation/objects/item.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "foundation/plugin_kit/subject_table.h"
#include "host/screens/controls/item_values.h"
#include "platform/ui/form.h"
#include "platform/ui/timer.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::com::CopyToOut;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::text::FoldCase;
using solvan::text::SameText;

namespace ui = solvan::ui;
using solvan::controls::TextBool;
using solvan::controls::ItemText;

namespace solvan::screens {

namespace {
// One switch for the screens of the whole process. It gates the "screen.event.idle" messages only;
// closing on an idle timeout works without it.
bool idle_events = true;
}  // namespace

void SetScreenIdleEvents(bool on) { idle_events = on; }
bool ScreenIdleEvents() { return idle_events; }

TScreenPanel::TScreenPanel(ui::Form& form, TSolvanScreen* screen) : TScreenPanelBase(&form), screen_(screen) {
  // Starting hidden is no change the screen hears of.
  destroying = true;
  // The flag matters here beyond the message traffic: the screen makes its panel before its idle
  // timer, and VisibilityChanged would use that timer while it is still null.
  SetVisible(false);
  SetParent(&form);
  SetAlign(ui::Align::Client);
  destroying = false;
}

TScreenPanel::~TScreenPanel() {
  // From here on, neither a visibility change nor a new control is reported to the screen while
  // the panel is taken apart.
  destroying = true;
  if (screen_ != nullptr) {
    // The form may delete the panel before the screen goes. With both pointers cleared, the
    // screen's methods see that its controls are gone, and its destructor does not delete the
    // panel again.
    screen_->panel_ = nullptr;
    screen_->Cells = nullptr;
  }
}

void TScreenPanel::ControlInserted(TBaseControl* control) {
  // Runs for the controls while the loader is still at work, so the screen's Cells is null at this
  // point.
  if (screen_ != nullptr && !destroying)
    control->AttachToScreen(screen_, screen_->OwnerHandle(), screen_->Data.get());
}

void TScreenPanel::WindowVisibility(bool visible) {
  // Showing or hiding the panel is what starts and stops the screen's subscriptions and its idle
  // timer.
  if (screen_ != nullptr && !destroying) screen_->VisibilityChanged(visible);
}

}  // namespace solvan::screens

// The interface plug-ins hold: every slot forwards to the screen; the last
// release destroys it.
class TScreenInterface final : public TSolvanIntfImpl<TSolvanIntfObject, ISolvanScreen> {
 public:
  explicit TScreenInterface(TSolvanScreen* screen) : TSolvanIntfImpl(ISolvanScreen::kIID, true), screen_(screen) {
    // A plain back pointer, since a counted one would tie the two objects in a cycle and the last
    // release would not come.
    screen->interface_ = this;
  }
  ~TScreenInterface() override {
    // Cleared before Destroy, whose events and messages may run code that asks the screen for its
    // interface. The screen_ reference is dropped after this body, so the screen outlives the
    // call.
    screen_->interface_ = nullptr;
    screen_->Destroy();
  }
  TSolvanScreen* Screen() const { return screen_.get(); }

  HRESULT get_Controls(const std::string& name, ISolvanControl** control) override {
    return Safe([&] { CopyToOut(screen_->GetControl(name), control); }, control);
  }
  HRESULT Show() override {
    return Safe([&] { screen_->Show(); });
  }
  HRESULT Close(VARIANT_BOOL show_previous, VARIANT_BOOL* closed) override {
    // Any value other than VARIANT_FALSE counts as true, not just VARIANT_TRUE.
    return Safe([&] { *closed = ToVariantBool(screen_->Close(show_previous != VARIANT_FALSE)); }, closed);
  }
  HRESULT get_Timeout(int32_t* seconds) override {
    return Safe([&] { *seconds = screen_->GetTimeout(); }, seconds);
  }
  HRESULT put_Timeout(int32_t seconds) override {
    return Safe([&] { screen_->PutTimeout(seconds); });
  }
  HRESULT get_Handle(int32_t* handle) override {
    return Safe([&] { *handle = static_cast<int32_t>(screen_->Handle()); }, handle);
  }
  HRESULT get_Data(ISolvanItem** data) override {
    return Safe([&] { CopyToOut(screen_->ScreenData(), data); }, data);
  }
  HRESULT get_BackgroundColor(int32_t* argb) override {
    // The colour keeps its bits but travels signed: opaque red, 0xFFFF0000, goes out as -65536,
    // and put_BackgroundColor turns it back.
    return Safe([&] { *argb = static_cast<int32_t>(screen_->GetBackgroundColor()); }, argb);
  }
  HRESULT put_BackgroundColor(int32_t argb) override {
    return Safe([&] { screen_->PutBackgroundColor(static_cast<uint32_t>(argb)); });
  }
  HRESULT FocusNext() override {
    return Safe([&] { screen_->FocusNext(true); });
  }
  HRESULT FocusPrevious() override {
    return Safe([&] { screen_->FocusNext(false); });
  }
  HRESULT get_ForwardCommands(VARIANT_BOOL* forward) override {
    return Safe([&] { *forward = ToVariantBool(screen_->ForwardCommands); }, forward);
  }
  HRESULT put_ForwardCommands(VARIANT_BOOL forward) override {
    return Safe([&] { screen_->ForwardCommands = forward != VARIANT_FALSE; });
  }
  HRESULT get_WindowHandle(int32_t* handle) override {
    return Safe([&] { *handle = screen_->form_ != nullptr ? static_cast<int32_t>(screen_->form_->Window().WindowHandle()) : 0; }, handle);
  }
  HRESULT Repaint() override {
    return Safe([&] { screen_->Repaint(); });
  }
  HRESULT get_ActionState(const std::string& action, std::string* state) override {
    return Safe([&] { *state = screen_->GetActionState(action); }, state);
  }
  HRESULT put_ActionState(const std::string& action, const std::string& state) override {
    return Safe([&] { screen_->PutActionState(action, state); });
  }
  HRESULT get_ActionVisible(const std::string& action, VARIANT_BOOL* visible) override {
    return Safe([&] { *visible = ToVariantBool(screen_->GetActionVisible(action)); }, visible);
  }
  HRESULT put_ActionVisible(const std::string& action, VARIANT_BOOL visible) override {
    return Safe([&] { screen_->PutActionVisible(action, visible != VARIANT_FALSE); });
  }
  HRESULT get_Visible(VARIANT_BOOL* visible) override {
    return Safe([&] { *visible = ToVariantBool(screen_->IsVisible()); }, visible);
  }
  HRESULT BeginUpdate() override {
    return Safe([&] { screen_->BeginUpdate(); });
  }
  HRESULT EndUpdate() override {
    return Safe([&] { screen_->EndUpdate(); });
  }
  HRESULT AddAction(ISolvanItem* action, ISolvanItemList* states) override {
    return Safe([&] { screen_->AddAction(action, states); });
  }
  HRESULT SetControlAction(const std::string& control, const std::string& action, int32_t position) override {
    return Safe([&] { screen_->SetControlAction(control, action, position); });
  }

 private:
  ComPtr<TSolvanScreen> screen_;
};

namespace {

// The loader's progress lines go to the record's debug log.
class TRecordDebugLog final : public TSolvanIntfImpl<TSolvanIntfObject, ISolvanLog> {
 public:
  // The record is held by a plain pointer, so this log must not be used after the record is gone.
  explicit TRecordDebugLog(TPlugin* record) : TSolvanIntfImpl(ISolvanLog::kIID, true), record_(record) {}
  HRESULT Write(const std::string& text) override {
    return Safe([&] { record_->LogDebug(text); });
  }

 private:
  TPlugin* record_;
};

std::string RecordName(const std::string& file_name) {
  // The folder and the extension are dropped: "themes/main.screen" gives the record name
  // "screen.main".
  return "screen." + ChangeWideFileExt(ExtractWideFileName(file_name), "");
}

}  // namespace

ComPtr<ISolvanScreen> TSolvanScreen::Create(solvan::screens::IScreenForm* form, const std::string& owner_background,
                                            const std::string& fallback_background, const std::string& file_name,
                                            TResourceStack* theme_stack, uint32_t owner_handle) {
  if (form == nullptr) throw std::invalid_argument("A screen needs a form");
  // The local reference keeps the screen alive until the interface has taken its own. If making
  // the interface raises, the screen is released here.
  ComPtr<TSolvanScreen> screen(
      new TSolvanScreen(form, owner_background, fallback_background, file_name, theme_stack, owner_handle));
  return MakeCom<TScreenInterface>(screen.get());
}

TSolvanScreen* TSolvanScreen::FromInterface(ISolvanScreen* screen) {
  // Gives null for a null pointer and for an ISolvanScreen implemented by another class.
  auto* intf = dynamic_cast<TScreenInterface*>(screen);
  return intf != nullptr ? intf->Screen() : nullptr;
}

TSolvanScreen::TSolvanScreen(solvan::screens::IScreenForm* form, const std::string& owner_background,
                             const std::string& fallback_background, const std::string& file_name,
                             TResourceStack* theme_stack, uint32_t owner_handle)
    : TPlugin(RecordName(file_name), true),
      FileName(file_name),
      ThemeStack(theme_stack),
      OwnerBackground(owner_background),
      FallbackBackground(fallback_background),
      form_(form),
      owner_handle_(owner_handle) {
  Data = TDictionary::CreateCounted();
  // Captures the bare screen pointer, which is why the destructor clears it before anything else.
  Data->OnChange = [this](TDictionary*) { DataChanged(); };
  panel_ = new solvan::screens::TScreenPanel(form->Window(), this);
  // Ticks once a second, but not yet: VisibilityChanged starts it when the screen is shown.
  idle_timer_ = std::make_unique<ui::Timer>(1000, false);
  idle_timer_->OnTimer = [this] { IdleTick(); };
}

TSolvanScreen::~TSolvanScreen() {
  // The data item is counted and may be held by others after the screen, so its callback must not
  // reach a destroyed object.
  Data->OnChange = nullptr;
  // The panel is still here only when neither Destroy nor the form has deleted it; its destructor
  // sets this pointer to null.
  if (panel_ != nullptr) {
    panel_->destroying = true;
    if (form_ != nullptr) form_->ScreenRemoved(panel_);
    delete panel_;
  }
}

ISolvanSystem* TSolvanScreen::ScreenSystem() { return SystemObject() != nullptr ? SystemObject()->Interface() : nullptr; }

ISolvanItem* TSolvanScreen::ScreenData() { return Data.get(); }

// Without cells this is an empty list of the screen's own, so callers can search it without a null
// test. What is added to it is not carried over into the list of cells built later.
TScreenActionList* TSolvanScreen::Actions() { return Cells != nullptr ? Cells->Actions() : &no_actions_; }

std::vector<ComPtr<ISolvanItem>> TSolvanScreen::EventItems(const std::string& event_name) {
  std::vector<ComPtr<ISolvanItem>> out;
  if (Cells == nullptr) return out;
  // The items are copied out with a reference each, so a caller can run them even if one of them
  // frees the cells that held the list.
  ComPtr<ISolvanItemList> list = Cells->Events.GetList(event_name);
  int32_t count = 0;
  OleCheck(list->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item;
    OleCheck(list->get_Items(i, item.put()));
    out.push_back(std::move(item));
  }
  return out;
}

void TSolvanScreen::ApplyCreationProperties(ISolvanItem* properties) {
  // A missing property counts as false.
  NoFocus = TextBool(ItemText(properties, "no-focus"), false);
  Transparent = TextBool(ItemText(properties, "transparent"), false);
}

void TSolvanScreen::FreeControls() {
  if (panel_ == nullptr) return;
  // Cleared before the first delete, so code that runs during the clean-up finds no cells instead
  // of half-freed ones. Deletion goes from the newest component back.
  Cells = nullptr;
  while (!panel_->Components().empty()) delete panel_->Components().back();
}

void TSolvanScreen::Build() {
  if (panel_ == nullptr) throw std::runtime_error("The screen has no panel");
  FreeControls();
  // Stays false, with Cells null, when the loader raises. A second Build starts from an empty
  // panel.
  Built = false;
  ComPtr<ISolvanLog> log;
  if (ISolvanSystem* system = ScreenSystem()) OleCheck(system->get_DebugLogger(log.put()));
  // The system's debug logger comes first; without a system, or when it hands out none, the lines
  // go to this plug-in's own log.
  if (!log) log = MakeCom<TRecordDebugLog>(this);
  // Cells is assigned only when Create returns, so whatever happens during loading still sees a
  // screen without cells. A popup form gets no screen padding.
  Cells = TScreenCells::Create(panel_, !form_->IsPopup(), log.get(), OwnerBackground, FallbackBackground, FileName,
                               ThemeStack);
  Cells->SetBuffered(true);
  Cells->SetOpaque(true);
  Cells->Layout();
  Built = true;
}

// ---- Messages -----------------------------------------------------------------

HRESULT TSolvanScreen::HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) {
  return Safe([&] { *continue_delivery = ToVariantBool(Process(system, message)); }, continue_delivery);
}

bool TSolvanScreen::Process(ISolvanSystem* system, ISolvanMessage* message) {
  // A handler can run an action that closes the screen and drops the last outside reference; this
  // one keeps the object alive until the handler returns.
  ComPtr<TSolvanScreen> hold(this);
  using Self = TSolvanScreen;
  using Handler = bool (*)(Self&, ISolvanSystem*, ISolvanMessage*);
  // One table serves all screens, so the handlers capture nothing and get their screen as Self.
  // The result tells whether delivery goes on: true passes the message along, false ends it.
  static const solvan::kit::SubjectTable<Handler> kSubjects{
      {"plugin.loaded",
       [](Self& self, ISolvanSystem*, ISolvanMessage*) {
         if (self.Cells == nullptr) return true;
         for (int32_t i = 0; i < self.Cells->DataFeeds.Count(); ++i) {
           const std::string& subject = self.Cells->DataFeeds.Subject(i);
           // Subscribed before the request is sent, so that an immediate answer is not missed. A
           // feed of subject "weather" adds the mask "datafeed.data.weather" and asks for
           // "weather".
           self.SubjectMasks().Add("datafeed.data." + subject);
           ComPtr<ISolvanMessage> m = self.NewScreenMessage("datafeed.send-data");
           OleCheck(m->put_Values(Variant("data-subject"), Variant(subject)));
           OleCheck(m->Send());
         }
         return true;
       }},
      {"datafeed.data.*",
       [](Self& self, ISolvanSystem*, ISolvanMessage* m) {
         self.FeedData(m);
         return true;
       }},
      {"command", [](Self& self, ISolvanSystem* s, ISolvanMessage* m) { return self.RouteCommand(s, m); }},
      {"screen.execute-action",
       [](Self& self, ISolvanSystem*, ISolvanMessage* m) {
         self.RunAction(self.Actions()->FindByName(ItemText(m, "action")));
         return false;
       }},
      {"screen.get-data",
       [](Self& self, ISolvanSystem*, ISolvanMessage* m) {
         int32_t sender = 0;
         OleCheck(m->get_SourceHandle(&sender));
         ComPtr<ISolvanMessage> answer = self.NewScreenMessage("screen.data");
         OleCheck(answer->CopyFrom(self.Data.get()));
         // The answer goes to the asking plug-in alone and is not broadcast.
         OleCheck(answer->SendTo(sender));
         return true;
       }},
      {"screen.set-data",
       [](Self& self, ISolvanSystem*, ISolvanMessage* m) {
         ComPtr<ISolvanItem> values = ComPtr<ISolvanMessage>(m).As<ISolvanItem>();
         // Changed values reach the controls through the data item's OnChange, so nothing is
         // refreshed here.
         if (values) OleCheck(self.Data->CopyFrom(values.get()));
         return true;
       }},
      {"screen.refocus",
       [](Self& self, ISolvanSystem*, ISolvanMessage* m) {
         ui::Control* focused = self.form_->Window().ActiveControl();
         // Moves the focus only off a control that holds it without being a tab stop. A proper tab
         // stop keeps it. Without a "next" value the move is forward.
         if (self.Built && focused != nullptr && focused->Focused() && !focused->TabStop())
           self.form_->Window().FocusNext(TextBool(ItemText(m, "next"), true));
         return true;
       }},
      {"input",
       [](Self& self, ISolvanSystem* s, ISolvanMessage* m) {
         TBaseControl* target = self.FocusedControl();
         // With no focused control of this screen the key passes on and can still become a
         // command.
         if (target == nullptr) return true;
         ComPtr<ISolvanMessage> input = self.NewScreenMessage("control.input");
         if (ComPtr<ISolvanItem> values = ComPtr<ISolvanMessage>(m).As<ISolvanItem>())
           OleCheck(input->CopyFrom(values.get()));
         // The control's answer is the handler's result, so a control that uses the key up ends
         // its delivery.
         return target->HandleMessage(s, input.get());
       }},
  };
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  // Found without regard to letter case. A subject outside the table passes on untouched.
  const Handler* handler = kSubjects.Find(FoldCase(subject));
  return handler != nullptr ? (*handler)(*this, system, message) : true;
}

TBaseControl* TSolvanScreen::FocusedControl() {
  auto* control = dynamic_cast<TBaseControl*>(form_->Window().ActiveControl());
  if (control == nullptr || control->OwnerScreen() == nullptr) return nullptr;
  // The form's active control may sit on another screen of the same form, so its screen's handle
  // must match this one's.
  return control->OwnerScreen()->ScreenHandle() == ScreenHandle() ? control : nullptr;
}

bool TSolvanScreen::RouteCommand(ISolvanSystem* system, ISolvanMessage* message) {
  // Every command counts as activity, even a forwarded one, and restarts the idle count.
  IdleSeconds = 0;
  const std::string command = ItemText(message, "command");
  // In this mode neither the screen's actions nor the focused control sees the command; the owner
  // gets it directly.
  if (ForwardCommands) {
    ForwardCommand(command, nullptr);
    return false;
  }
  TBaseControl* target = FocusedControl();
  if (target == nullptr) LogDebug("target is nil");
  TScreenAction* action = Actions()->FindByCommand(command);
  // A control can keep commands for itself. If it lists "enter", or "*" for all, the screen's
  // action for "enter" is skipped while it has the focus and the control handles the command.
  if (target != nullptr && (target->Actions->NonGlobal.count(command) || target->Actions->NonGlobal.count("*")))
    action = nullptr;
  if (action != nullptr) {
    RunAction(action);
    return false;
  }
  bool pass_on = true;
  // Reached only when no screen action took the command. Without a focused control, pass_on stays
  // true and the owner is told.
  if (target != nullptr) pass_on = target->HandleMessage(system, message);
  if (pass_on) {
    if (SameText(command, "menu")) form_->Window().FocusNext(true);
    // The focus may have moved, but the owner hears of the control that had it.
    ForwardCommand(command, target);
  }
  // Whatever the route was, the command has been dealt with here or by the owner, so it goes no
  // further.
  return false;
}

void TSolvanScreen::ForwardCommand(const std::string& command, TBaseControl* target) {
  ComPtr<ISolvanMessage> m = NewScreenMessage("command", target != nullptr ? target->ControlName() : std::string());
  OleCheck(m->put_Values(Variant("command"), Variant(command)));
  // The "control" value is absent when no control had the focus, so the owner can tell the two
  // cases apart.
  if (target != nullptr) OleCheck(m->put_Values(Variant("control"), Variant(target->ControlName())));
  OleCheck(m->SendTo(static_cast<int32_t>(OwnerHandle())));
}

void TSolvanScreen::FeedData(ISolvanMessage* message) {
  if (Cells == nullptr) return;
  for (int32_t i = 0; i < Cells->DataFeeds.Count(); ++i) {
    std::string control_name;
    // The loop does not stop at a match: several feeds may share a subject, and the message is
    // applied to each of them, in the screen's data or in a control's.
    if (!Cells->DataFeeds.Matches(i, message, control_name)) continue;
    ISolvanItem* target = Data.get();
    if (!control_name.empty()) {
      TBaseControl* control = FindControl(control_name);
      // A control without a private data item has nowhere to keep the values.
      target = control != nullptr ? control->GetPrivateDataItem() : nullptr;
    }
    if (target != nullptr) Cells->DataFeeds.Apply(i, message, target);
  }
}

void TSolvanScreen::Send(const std::string& subject) { OleCheck(NewScreenMessage(subject)->Send()); }

// ---- Showing and closing --------------------------------------------------------

void TSolvanScreen::Show() {
  if (IsVisible()) return;
  // Runs while the panel is still hidden, so its actions can prepare data before the first paint.
  RunEvent("on-before-show");
  if (Transparent && Cells != nullptr) Cells->SetBackgroundImage("");
  form_->PushScreen(panel_);
  // The form may not have shown the panel, or an action may have closed it meanwhile; then no
  // sound, focus or show event follows.
  if (!IsVisible()) return;
  // NoFocus silences the opening sound as well as leaving the focus where it was.
  if (!NoFocus) {
    Send("sounds.screen-open");
    if (Cells != nullptr)
      for (const std::string& name : Cells->FirstFocus) {
        TBaseControl* control = FindControl(name);
        // The first name that fits wins. With "user, pass" and a user control that is hidden or
        // cannot take the focus, pass gets it; if none fits, the focus stays put.
        if (control != nullptr && control->Showing() && control->CanFocus()) {
          control->SetFocus();
          break;
        }
      }
  }
  panel_->Invalidate();
  Send("screen.show");
  RunEvent("on-show");
  if (form_->ShowsScreenData()) form_->ShowScreenData(Data.get());
}

bool TSolvanScreen::Close(bool show_previous) {
  // The events below may release the last outside reference, and members are still used after
  // them.
  ComPtr<TSolvanScreen> hold(this);
  RunEvent("on-before-close");
  // "on-before-close" has run by now even if the form declines to pop the panel. In that case no
  // close message goes out and the timeout keeps running.
  const bool closed = panel_ != nullptr && form_->PopScreen(panel_, show_previous);
  if (closed) {
    if (!form_->IsPopup() && !NoFocus) Send("sounds.screen-close");
    Send("screen.close");
    // Stopped, not freed: the close may come from the timer's own tick.
    if (timeout_timer_) timeout_timer_->SetEnabled(false);
    RunEvent("on-close");
  }
  return closed;
}

bool TSolvanScreen::IsVisible() const { return panel_ != nullptr && panel_->Visible(); }

void TSolvanScreen::VisibilityChanged(bool visible) {
  if (visible) {
    Send("system.send-plugin-to-top");
    // These three masks are held only while the screen is shown, so a hidden one does not take
    // commands or keys. The data feed masks are left alone here, so feeds keep filling the data of
    // a hidden screen.
    SubjectMasks().Add("command");
    SubjectMasks().Add("screen.*");
    // The keyboard broadcasts every key as "input": the shown screen hands it
    // to its focused control before the input mapping makes a command of it.
    SubjectMasks().Add("input");
    Send("screen.showing");
    // The count starts afresh with each showing, so time spent hidden is not counted as idle.
    IdleSeconds = 0;
    idle_timer_->SetEnabled(true);
  } else {
    SubjectMasks().Remove("command");
    SubjectMasks().Remove("screen.*");
    SubjectMasks().Remove("input");
    Send("screen.hiding");
    idle_timer_->SetEnabled(false);
  }
}

void TSolvanScreen::IdleTick() {
  if (!IsVisible()) return;
  ++IdleSeconds;
  // A negative Timeout is an idle limit: -30 closes the screen after 30 ticks without a command.
  // It is tested before the idle message, so the closing tick sends none.
  if (Timeout < 0 && IdleSeconds >= -Timeout) {
    Close(true);
    // Nothing may touch the screen after Close, which can end in its release.
    return;
  }
  // Idle messages come at each second from 3 to 20, then at 30, 40, 50 and so on, which keeps a
  // long idle screen from flooding the queue.
  if (IdleSeconds >= 3 && solvan::screens::ScreenIdleEvents() && (IdleSeconds <= 20 || IdleSeconds % 10 == 0)) {
    ComPtr<ISolvanMessage> m = NewScreenMessage("screen.event.idle");
    OleCheck(m->put_Values(Variant("seconds"), Variant(IdleSeconds)));
    OleCheck(m->Send());
  }
}

void TSolvanScreen::PutTimeout(int32_t seconds) {
  // Dropping the old timer makes a repeated call start the countdown again, and lets 0 or a
  // negative value cancel it.
  timeout_timer_.reset();
  Timeout = seconds;
  // The sign picks the kind: positive counts from this call whatever the user does, negative is
  // left to IdleTick, and 0 means no timeout.
  if (seconds <= 0) return;
  // The timer takes milliseconds, so 5 seconds become 5000.
  timeout_timer_ = std::make_unique<ui::Timer>(static_cast<uint32_t>(seconds) * 1000u, false);
  timeout_timer_->OnTimer = [this] {
    // Stopped first to make it fire once: Close can fail, and a running timer would then try again
    // at every interval.
    timeout_timer_->SetEnabled(false);
    Close(true);
  };
  timeout_timer_->SetEnabled(true);
}

// ---- Data -----------------------------------------------------------------------

void TSolvanScreen::DataChanged() {
  // Changes made during an update are not lost; EndUpdate calls this once for them together.
  if (Updating) return;
  // The changed name is not known here, so the controls are refreshed whichever value changed.
  for (TBaseControl* control : Controls()) control->Refresh();
  if (IsVisible() && form_->ShowsScreenData()) form_->ShowScreenData(Data.get());
}

void TSolvanScreen::EndUpdate() {
  // A flag and not a counter: the first EndUpdate ends the batch, however many updates were begun.
  // The refresh follows even if no value changed.
  Updating = false;
  DataChanged();
}

// ---- The rest of the interface ------------------------------------------------------

ComPtr<ISolvanControl> TSolvanScreen::GetControl(const std::string& name) {
  TBaseControl* control = FindControl(name);
  // The caller gets a counted reference to the control's interface, or null for an unknown name.
  return control != nullptr ? ComPtr<ISolvanControl>(control->Intf()) : nullptr;
}

uint32_t TSolvanScreen::GetBackgroundColor() const { return Cells != nullptr ? Cells->BackgroundColor() : 0; }

void TSolvanScreen::PutBackgroundColor(uint32_t argb) {
  if (Cells == nullptr) return;
  Cells->SetBackgroundColor(argb);
  Cells->Invalidate();
}

void TSolvanScreen::FocusNext(bool forward) {
  if (IsVisible()) form_->Window().FocusNext(forward);
}

void TSolvanScreen::Repaint() {
  if (Cells == nullptr || !Cells->Visible()) return;
  panel_->Invalidate();
  form_->Window().Update();
}

std::string TSolvanScreen::GetActionState(const std::string& action) {
  TScreenAction* a = Actions()->FindByName(action);
  // An unknown action gives an empty name and raises nothing.
  return a != nullptr ? a->GetCurrentStateName() : std::string();
}

void TSolvanScreen::PutActionState(const std::string& action, const std::string& state) {
  TScreenAction* a = Actions()->FindByName(action);
  // Controls are told only when SetCurrentState reports success, and under the action's stored
  // name, not the caller's spelling.
  if (a != nullptr && a->SetCurrentState(state)) NotifyActionState(a->ActionName);
}

bool TSolvanScreen::GetActionVisible(const std::string& action) {
  TScreenAction* a = Actions()->FindByName(action);
  // An unknown action reads as not visible.
  return a != nullptr && a->Visible;
}

void TSolvanScreen::PutActionVisible(const std::string& action, bool visible) {
  TScreenAction* a = Actions()->FindByName(action);
  // Setting the value it already has sends no notice.
  if (a == nullptr || a->Visible == visible) return;
  a->Visible = visible;
  NotifyActionVisibility(a->ActionName);
}

void TSolvanScreen::AddAction(ISolvanItem* action, ISolvanItemList* states) { Actions()->AddAction(action, states); }

void TSolvanScreen::SetControlAction(const std::string& control, const std::string& action, int32_t position) {
  TBaseControl* c = FindControl(control);
  if (c == nullptr) return;
  c->Actions->InsertAction(Actions(), position, action);
  // The notice is reused here because the control's set of actions has changed, though no action's
  // visibility has.
  NotifyActionVisibility(action);
}

// ---- Destruction ------------------------------------------------------------------

void TSolvanScreen::Destroy() {
  // Guards against a second run, since the events and messages below can lead back here.
  if (destroyed_) return;
  destroyed_ = true;
  ComPtr<TSolvanScreen> hold(this);
  // A screen destroyed while shown sends its closing messages by hand instead of calling Close.
  // The hiding message is among them because the panel no longer reports visibility once it is
  // marked as destroying.
  if (IsVisible()) {
    try {
      RunEvent("on-before-close");
      Send("screen.hiding");
      Send("screen.close");
      if (!form_->IsPopup()) Send("sounds.screen-close");
      RunEvent("on-close");
    } catch (const std::exception&) {
      // The screen goes whatever its close messages do.
    }
  }
  TPlugin::LogDebug("Destroying screen");
  // Comes after the closing messages and before the panel goes, so the screen leaves the queue
  // while its parts are still whole.
  if (Queue) Queue->RemovePlugin(static_cast<int32_t>(Handle()));
  TPlugin::LogDebug("Screen destroyed");
  // Both timers go before the panel, because their ticks call Close, which works on it.
  idle_timer_.reset();
  timeout_timer_.reset();
  if (panel_ != nullptr) {
    panel_->destroying = true;
    // The form lets go of the panel before it is deleted. The panel's destructor then sets panel_
    // to null, so the screen's own destructor skips this work.
    form_->ScreenRemoved(panel_);
    Cells = nullptr;
    delete panel_;
  }
}
