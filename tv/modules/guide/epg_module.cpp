// The programme guide module: the screen "EPG" with the guide grid "epg"
// over the configured lineup, the details of the selected programme, a
// filter page of the lineup's channel lists and typed channel numbers.
// Choosing a programme on now asks the TV player for its channel; any other
// choice opens the engine's programme screen, the record command its record
// screen, which replace each other.
//
// Threading: everything runs on the user-interface thread, the digit timer
// too.
#include <string>

#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/plugin_kit/subject_table.h"
#include "foundation/text_utils.h"
#include "interfaces/menu.h"
#include "interfaces/menu_epg.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "interfaces/tv_guide_module.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "platform/ui/timer.h"
#include "tv/modules/common/tv_module.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::kit::FoldedSubject;
using solvan::kit::IntValue;
using solvan::kit::ItemText;
using solvan::kit::PropertyTable;
using solvan::kit::SubjectTable;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::text::FoldCase;
using solvan::tv::modules::ControlOf;
using solvan::tv::modules::IsFromScreen;
using solvan::tv::modules::LineupRow;
using solvan::tv::modules::TTVModule;
using solvan::tv::modules::TWalkFailure;
using solvan::tv::modules::WholeNumber;
using solvan::tv::modules::Yes;

namespace {

// "show-controls" is read once, in Start, so a change to it shows when the guide is next loaded.
const PropertyTable kProperties{
    LineupRow("TV Lineup", "Choose a TV lineup"),
    {"show-controls", "Show controls", "bool", Variant(true),
     "Check this setting to show on-screen controls if using a mouse."},
};

constexpr char kEPGPage[] = "EPGPage";
constexpr char kFilterPage[] = "FilterPage";
// The image that marks the chosen row of the channel list menu; the other rows carry an empty
// image name.
constexpr char kChosen[] = "choice-indicator-img";
// The pause after the latest digit that ends a channel number: 1 and 2 typed within 800 ms of each
// other select channel 12, while a longer gap selects 1 and then 2.
constexpr uint32_t kDigitWaitMs = 800;


// HandleMessage sorts each message into start, guide toggle, own screen, player event or
// forwarding, and the rest of the class carries out the result. The interface references are empty
// until Start fills them. The grid is required and Start fails without it; the pages, the channel
// list menu and the caption are optional parts of a theme, so their users test for null first.
class TEPGModule final : public TTVModule, public solvan::com::ComModuleObject {
 public:
  TEPGModule() {
    digit_timer_.OnTimer = [this] { CommitTypedChannel(); };
  }

 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  bool HandleMessage(ISolvanMessage* message) override {
    using Self = TEPGModule;
    using M = ISolvanMessage*;
    // The order of the tests below matters: the guide command is taken before the check for the
    // own screen, so it toggles the filter page wherever it came from, and messages of the own
    // screen never reach the engine's TV screens. Returning false lets the message go on to other
    // plug-ins; true stops it.
    const std::string subject = FoldedSubject(message);
    static const SubjectTable<void (*)(Self&, M)> kSystem{
        {"plugin.loaded", [](Self& self, M) { self.Start(); }},
        {"plugin.closing", nullptr},
    };
    if (kSystem.Find(subject)) {
      kSystem.Dispatch(subject, *this, message);
      return false;
    }
    if (subject == "epg.guide" || solvan::kit::IsCommand(message, "guide")) {
      ToggleFilterPage();
      return false;
    }
    if (FromOwnScreen(message)) {
      FromScreen(message, subject);
      return false;
    }
    if (subject == "tv-player.event.last-channel") {
      SelectLastChannel(message);
      return false;
    }
    // Not returned from here: the grid is refreshed first and the message is still offered to the
    // programme and record screens.
    if (subject == "tv.event.program-changed") ProgramChanged(message);
    return !Forward(message, {program_screen_.get(), record_screen_.get()});
  }

 private:
  // ---- Start ----

  void Start() {
    // On failure the dialog box and the request to close have already been sent, so there is
    // nothing left to do.
    if (!OpenLineup(TWalkFailure::kNoListingsDialog)) return;
    ISolvanSystem* system = System();
    OleCheck(system->NewScreen("EPG", nullptr, screen_.put()));
    if (!screen_) throw std::runtime_error("The theme has no screen \"EPG\"");
    if (ComPtr<ISolvanControl> toolbar = ControlOf<ISolvanControl>(screen_.get(), "ToolbarCell"))
      OleCheck(toolbar->put_Visible(Settings().Bool("show-controls") ? VARIANT_TRUE : VARIANT_FALSE));
    pages_ = ControlOf<ISolvanPages>(screen_.get(), "GridPages");
    grid_ = ControlOf<ISolvanEPG>(screen_.get(), "epg");
    channel_menu_ = ControlOf<ISolvanMenu>(screen_.get(), "channellistmenu");
    caption_ = ControlOf<ISolvanLabel>(screen_.get(), "epgcaption");
    // Must come before the lineup is set and the details are refreshed, since both call through
    // grid_ without a test.
    if (!grid_) throw std::runtime_error("The screen \"EPG\" has no guide \"epg\"");
    // 0 stands for all channels and agrees with the row that FillChannelLists marks at first.
    pending_list_ = 0;
    OleCheck(grid_->put_Lineup(LineupID()));
    RefreshProgramDetails();
    program_screen_ = NewProgramScreen();
    OleCheck(system->AddSubjectMask("tv-player.event.last-channel"));
    OleCheck(screen_->Show());
    digit_timer_.SetEnabled(false);
    digit_timer_.SetInterval(kDigitWaitMs);
    FillChannelLists();
  }

  void FillChannelLists() {
    if (!channel_menu_) return;
    OleCheck(channel_menu_->Clear());
    // The fixed first row has id 0, the value that ApplyChannelList treats as no particular list,
    // and it starts with the mark.
    AddChannelListItem("All Channels", 0, kChosen);
    for (const auto& list : SharedChannelLists()) AddChannelListItem(list.Name, list.ID, "");
  }
  void AddChannelListItem(const std::string& caption, int32_t id, const char* image) {
    ComPtr<ISolvanItem> item;
    OleCheck(channel_menu_->Add(item.put()));
    OleCheck(item->put_Values(Variant("caption"), Variant(caption)));
    OleCheck(item->put_Values(Variant("listid"), Variant(id)));
    OleCheck(item->put_Values(Variant("indicator-image"), Variant(image)));
  }

  // ---- Messages of the screen ----

  bool FromOwnScreen(ISolvanMessage* message) const { return IsFromScreen(message, screen_.get()); }

  // Sorts by the control that sent the message, except for digits, which are taken first so that a
  // channel number can be typed whichever control has the focus. The command is read only from
  // messages with the subject "command"; otherwise it is empty and matches none of the command
  // tests.
  void FromScreen(ISolvanMessage* message, const std::string& subject) {
    const std::string command = subject == "command" ? TextValue(message, "command") : std::string();
    if (command.size() == 1 && command[0] >= '0' && command[0] <= '9') return TypeDigit(command);
    std::string source;
    OleCheck(message->get_SourceName(&source));
    source = FoldCase(source);
    if (source == "epg") return FromGrid(message, FoldCase(command));
    if (source == "channellistmenu") {
      if (FoldCase(command) == "select") MarkChannelList();
      return;
    }
    if (source == "categorymodemenu") return;
    // Other controls count only when their message is an action, such as a button of the toolbar.
    VARIANT_BOOL action = VARIANT_FALSE;
    OleCheck(message->IsAction(&action));
    if (Yes(action)) RunAction(FoldCase(TextValue(message, "action")));
  }

  void FromGrid(ISolvanMessage* message, const std::string& command) {
    VARIANT_BOOL changed = VARIANT_FALSE;
    OleCheck(message->SubjectIs("control.*.selection-changed", &changed));
    // A moved selection only refreshes the details; the commands below act on the programme
    // selected at that moment.
    if (Yes(changed)) return RefreshProgramDetails();
    if (command == "select" || command == "info") return ChooseProgram(command == "select");
    if (command == "record") RecordProgram();
  }

  // Maps the folded action name to its handler. The numbers given to MoveTime go to the grid
  // unchanged, so they have to agree with what the grid expects.
  void RunAction(const std::string& action) {
    using Self = TEPGModule;
    static const SubjectTable<void (*)(Self&)> kActions{
        {"close", [](Self& self) { self.CloseGuide(); }},
        {"next", [](Self& self) { self.MoveTime(0); }},
        {"previous", [](Self& self) { self.MoveTime(1); }},
        {"ffwd", [](Self& self) { self.MoveTime(2); }},
        {"rew", [](Self& self) { self.MoveTime(3); }},
        {"stop", [](Self& self) { self.MoveTime(4); }},
        {"pageup", [](Self& self) { OleCheck(self.grid_->PageUp()); }},
        {"pagedown", [](Self& self) { OleCheck(self.grid_->PageDown()); }},
        {"ok", [](Self& self) { self.ApplyChannelList(); }},
        {"cancel", [](Self& self) { self.ShowPage(kEPGPage); }},
        {"filter", [](Self& self) { self.ToggleFilterPage(); }},
    };
    kActions.Dispatch(action, *this);
  }

  void CloseGuide() {
    VARIANT_BOOL closed = VARIANT_FALSE;
    OleCheck(screen_->Close(VARIANT_TRUE, &closed));
    OleCheck(System()->CloseMe());
  }
  void MoveTime(int code) { OleCheck(grid_->MoveTime(Variant(code))); }

  std::string Page() const {
    std::string page;
    if (pages_) OleCheck(pages_->get_Page(&page));
    return page;
  }
  void ShowPage(const char* page) {
    if (pages_) OleCheck(pages_->put_Page(page));
  }
  void ToggleFilterPage() {
    if (!pages_) return;
    // From a page other than the guide's, the filter page or an unknown one, the toggle leads back
    // to the guide.
    ShowPage(solvan::text::SameText(Page(), kEPGPage) ? kFilterPage : kEPGPage);
  }

  // ---- Typed channel numbers ----

  void SetCaption(const std::string& text) {
    if (caption_) OleCheck(caption_->put_Caption(text));
  }

  void TypeDigit(const std::string& digit) {
    // Switched off and on again so that the wait starts anew with this digit; otherwise the first
    // digit's wait could end in the middle of a number.
    digit_timer_.SetEnabled(false);
    digit_timer_.SetEnabled(true);
    typed_channel_ += digit;
    SetCaption("Channel " + typed_channel_);
  }

  // The timer calls in outside message delivery: nothing may raise past it.
  void CommitTypedChannel() {
    // Off first, so that one pause commits one number and the timer doesn't keep firing.
    digit_timer_.SetEnabled(false);
    try {
      const int32_t number = WholeNumber(typed_channel_, -1);
      // Digits too large for 32 bits, such as 99999999999, come back as -1 and select nothing; 0
      // is let through.
      if (!typed_channel_.empty() && number >= 0 && grid_) OleCheck(grid_->SelectChannel(number));
    } catch (const std::exception& e) {
      LogDebug(std::string("Selecting the typed channel failed : ") + e.what());
    }
    // Cleared whether or not the selection worked, or the next digit would be added to the old
    // number.
    typed_channel_.clear();
    try {
      // Puts back the caption that "Channel 12" covered: the name of the applied list, or nothing
      // while all channels are shown. It has its own try so that a failed selection doesn't keep
      // the caption from being restored.
      SetCaption(saved_caption_);
    } catch (const std::exception& e) {
      LogDebug(std::string("Restoring the guide's caption failed : ") + e.what());
    }
  }

  // ---- Details and choices ----

  void RefreshProgramDetails() {
    OleCheck(screen_->BeginUpdate());
    try {
      CopySelectedDetails();
    } catch (...) {
      // The result is deliberately not checked here: raising from it would replace the error that
      // is about to be rethrown.
      screen_->EndUpdate();
      throw;
    }
    OleCheck(screen_->EndUpdate());
  }
  void CopySelectedDetails() {
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    // Emptied even when nothing is selected, so the details of the previous programme don't stay
    // on the screen.
    OleCheck(data->Clear());
    ComPtr<ISolvanItem> selected;
    OleCheck(grid_->get_Selected(selected.put()));
    if (selected) OleCheck(data->CopyFrom(selected.get()));
    if (ComPtr<ISolvanControl> cell = ControlOf<ISolvanControl>(screen_.get(), "program-subtitle-cell"))
      OleCheck(cell->put_Visible(ItemText(selected.get(), "program-subtitle").empty() ? VARIANT_FALSE : VARIANT_TRUE));
  }

  // The programme under the grid's selection; none when there is none or
  // the listings no longer have it.
  ComPtr<ITVProgram> SelectedProgram() const {
    ComPtr<ISolvanItem> selected;
    OleCheck(grid_->get_Selected(selected.put()));
    // A missing or unreadable id becomes 0, which is taken as no programme and never looked up.
    const int32_t id = WholeNumber(ItemText(selected.get(), "program-id"), 0);
    ComPtr<ITVProgram> program;
    if (id != 0) OleCheck(Listings()->FindProgramByID(id, program.put()));
    return program;
  }

  // "select" on a programme that is on now switches the player to its channel; "info" on the same
  // programme opens the programme screen, as does either command on one that is not on now.
  void ChooseProgram(bool select) {
    ComPtr<ITVProgram> program = SelectedProgram();
    if (!program) return;
    VARIANT_BOOL on_now = VARIANT_FALSE;
    OleCheck(program->get_IsOnNow(&on_now));
    if (Yes(on_now) && select) {
      int32_t channel = 0;
      OleCheck(program->get_ChannelID(&channel));
      // Both ids are sent as text, not as numbers.
      Send("tv.show", {{"channel", Variant(std::to_string(channel))},
                       {"lineup-id", Variant(std::to_string(LineupID()))}});
      return;
    }
    record_screen_ = nullptr;
    // RecordProgram gives up the programme screen when it opens its own, so after a recording it
    // has to be made again here.
    if (!program_screen_) program_screen_ = NewProgramScreen();
    if (!program_screen_) return;
    ComPtr<ITVProgramList> list;
    OleCheck(program->GetAsProgramList(list.put()));
    ComPtr<ISolvanScreen> shown;
    OleCheck(program_screen_->Show(list.get(), VARIANT_TRUE, VARIANT_FALSE, "", shown.put()));
  }

  void RecordProgram() {
    ComPtr<ITVProgram> program = SelectedProgram();
    if (!program) return;
    VARIANT_BOOL over = VARIANT_FALSE;
    OleCheck(program->get_IsOver(&over));
    // A programme that has ended can be neither recorded nor cancelled, and the open screens stay
    // as they are.
    if (Yes(over)) return;
    // The old record screen is released before the new one is asked for, so the two never exist
    // side by side here.
    record_screen_ = nullptr;
    record_screen_ = NewRecordScreen();
    if (!record_screen_) return;
    // Given up only once there is a record screen; if the engine makes none, the programme screen
    // keeps getting the forwarded messages.
    program_screen_ = nullptr;
    VARIANT_BOOL recorded = VARIANT_FALSE;
    OleCheck(program->get_IsToBeRecorded(&recorded));
    ComPtr<ISolvanScreen> shown;
    // The same command works both ways: a programme already set to be recorded is cancelled,
    // another one is scheduled.
    if (Yes(recorded))
      OleCheck(record_screen_->CancelRecording(program.get(), "", shown.put()));
    else
      OleCheck(record_screen_->RecordProgram(program.get(), VARIANT_TRUE, VARIANT_TRUE, "", shown.put()));
  }

  // ---- Channel lists ----

  void MarkChannelList() {
    if (!channel_menu_) return;
    ComPtr<ISolvanItem> chosen;
    OleCheck(channel_menu_->get_Selected(chosen.put()));
    int32_t chosen_index = -1, count = 0;
    OleCheck(channel_menu_->get_SelectedIndex(&chosen_index));
    OleCheck(chosen->put_Values(Variant("indicator-image"), Variant(kChosen)));
    pending_list_ = WholeNumber(ItemText(chosen.get(), "listid"), 0);
    OleCheck(channel_menu_->get_Count(&count));
    // Clears every row but the chosen one instead of tracking the earlier mark: with 4 rows and
    // row 2 chosen, rows 0, 1 and 3 are cleared.
    for (int32_t i = 0; i < count; ++i) {
      if (i == chosen_index) continue;
      ComPtr<ISolvanItem> other;
      OleCheck(channel_menu_->get_Items(i, other.put()));
      if (other) OleCheck(other->put_Values(Variant("indicator-image"), Variant("")));
    }
  }

  // Loads the list marked last, names it in the caption and returns to the guide page. The details
  // are refreshed at the end because the new channels can change what is selected.
  void ApplyChannelList() {
    OleCheck(grid_->LoadChannels(pending_list_));
    if (pending_list_ != 0) {
      ComPtr<ITVChannelList> list;
      OleCheck(Listings()->FindChannelListByID(pending_list_, list.put()));
      std::string name;
      if (list) OleCheck(list->get_Name(&name));
      SetCaption("Channels: " + name);
      saved_caption_.clear();
      // Read back from the label after it was set, so that CommitTypedChannel restores this
      // caption once a typed number is done.
      if (caption_) OleCheck(caption_->get_Caption(&saved_caption_));
    } else {
      SetCaption("");
      saved_caption_.clear();
    }
    ShowPage(kEPGPage);
    RefreshProgramDetails();
  }

  // ---- Messages of the TV player and the TV screens ----

  void SelectLastChannel(ISolvanMessage* message) {
    if (!grid_) return;
    OleCheck(grid_->SelectChannel(WholeNumber(TextValue(message, "channel-number"), 0)));
    // The same code as the "stop" action, sent after the channel has been selected.
    MoveTime(4);
  }

  // The programme is reloaded in place: the selection stays where it is,
  // which after a record from the guide is that programme.
  void ProgramChanged(ISolvanMessage* message) {
    if (!grid_) return;
    OleCheck(grid_->RefreshProgram(WholeNumber(TextValue(message, "program-id"), 0)));
    // The selected programme may be the one that changed, so its details are copied again from the
    // refreshed grid.
    RefreshProgramDetails();
  }

  ComPtr<ISolvanScreen> screen_;
  ComPtr<ISolvanPages> pages_;
  ComPtr<ISolvanEPG> grid_;
  ComPtr<ISolvanMenu> channel_menu_;
  ComPtr<ISolvanLabel> caption_;
  ComPtr<ITVProgramScreen> program_screen_;
  ComPtr<ITVRecordScreen> record_screen_;
  int32_t pending_list_ = 0;
  std::string typed_channel_, saved_caption_;
  // Declared last and so destroyed first, before the strings and references that its handler uses.
  solvan::ui::Timer digit_timer_{kDigitWaitMs, false};
};

// The comma expression is there for its side effect: AddClass runs while the library's static
// objects are initialised, and the constant merely gives that call a place at namespace scope.
const bool g_registered = (ComServerModule::Get().AddClass(CLSID_EPGModule, "EPGModule Object", "",
                                                            &ComCreateObject<TEPGModule>, LIBID_EPGModuleLib),
                           true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("TvGuideModule.tlb", EPGModuleLib)
