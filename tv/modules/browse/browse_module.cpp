// The listings browse module: the screen "TVBrowse" lists the programmes of
// the configured lineup that start in a window, either every programme of a
// channel list in four hours from a chosen date and hour, or one channel's
// next 72 hours. The user picks a channel list first; each change of the
// date, hour or channel restarts a 300 ms timer, so one search runs once the
// changes stop. Choosing a programme opens the engine's programme screen.
//
// Threading: everything runs on the user-interface thread, the search timer
// too.
#include <cmath>
#include <memory>
#include <string>

#include "foundation/locale/date_format.h"
#include "foundation/path_utils.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/text_utils.h"
#include "interfaces/menu.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "interfaces/tv_browse_module.h"
#include "interfaces/updown.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "platform/ui/timer.h"
#include "tv/modules/common/tv_module.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::kit::FoldedSubject;
using solvan::kit::ItemText;
using solvan::kit::ItemValue;
using solvan::kit::PropertyTable;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::text::FoldCase;
using solvan::tv::modules::ControlOf;
using solvan::tv::modules::LineupRow;
using solvan::tv::modules::TTVModule;
using solvan::tv::modules::TWalkFailure;
using solvan::tv::modules::WholeNumber;
using solvan::tv::modules::Yes;

namespace {

const PropertyTable kProperties{LineupRow("TV Lineup", "Choose a TV lineup")};

constexpr uint32_t kSearchWaitMs = 300;
constexpr int32_t kSearchLimit = 200;
// A DATE counts in days, so 4 / 24.0 is four hours. The 24.0 matters: 4 / 24 in integers would be
// 0 and leave an empty window.
constexpr double kTimeWindowDays = 4 / 24.0;
constexpr double kChannelWindowDays = 3;
// Caption of the entry with list identifier 0, which stands for every channel in the menu, the
// subtitle and the searches.
constexpr char kAllChannels[] = "All Channels";


std::string Formatted(const char* pattern, DATE value) {
  return solvan::locale::FormatDateTime(pattern, value, solvan::locale::ProcessFormatSettings());
}

// The day of `date` at the time of day of `time`.
DATE AtTimeOf(DATE date, DATE time) {
  // In a negative DATE the fraction still counts forward from midnight, so it is subtracted from
  // the day. Day 45000.9 with time 0.5 gives 45000.5; day -2.75 with time 0.25 gives -2.25, which
  // is six in the morning of day -2.
  const double day = std::trunc(date);
  const double time_of_day = std::fabs(time - std::trunc(time));
  return day >= 0 ? day + time_of_day : day - time_of_day;
}

// The screen's own state is the source of truth for the search mode, while the module keeps the
// chosen list and the last search result. Result rows refer to that result by index, so rows and
// result must be replaced together. A null screen_ means that the screen has closed.
class TBrowseTV final : public TTVModule, public solvan::com::ComModuleObject {
 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  // Messages the module deals with itself return false; for the others the result is the opposite
  // of what Forward reports. The close test stands before the general own-screen test, so that a
  // close message reaches ScreenClosed instead of being read as a control event.
  bool HandleMessage(ISolvanMessage* message) override {
    const std::string subject = FoldedSubject(message);
    if (subject == "plugin.loaded") {
      Start();
      return false;
    }
    if (subject == "plugin.closing") {
      CloseScreen();
      return false;
    }
    if (subject == "screen.close") {
      if (IsOwnScreen(message)) ScreenClosed();
      return false;
    }
    if (FromOwnScreen(message)) {
      FromScreen(message);
      return false;
    }
    return !Forward(message, {program_screen_.get()});
  }

 private:
  // ---- Start and end ----

  void Start() {
    ISolvanSystem* system = System();
    OleCheck(system->NewScreen("TVBrowse", nullptr, screen_.put()));
    if (!screen_) throw std::runtime_error("The theme has no screen \"TVBrowse\"");
    search_timer_ = std::make_unique<solvan::ui::Timer>(kSearchWaitMs, false);
    // The callback holds a bare this, which is sound because the module owns the timer and drops
    // it before the members that the callback uses.
    search_timer_->OnTimer = [this] { SearchTimerElapsed(); };
    OleCheck(system->AddSubjectMask("screen.close"));
    pages_ = ControlOf<ISolvanPages>(screen_.get(), "pages");
    start_date_ = ControlOf<ISolvanUpDown>(screen_.get(), "start-date-updown");
    mode_menu_ = ControlOf<ISolvanMenu>(screen_.get(), "choose-mode-menu");
    start_hour_ = ControlOf<ISolvanUpDown>(screen_.get(), "start-hour-menu");
    channel_chooser_ = ControlOf<ISolvanUpDown>(screen_.get(), "channel-menu");
    results_ = ControlOf<ISolvanMenu>(screen_.get(), "results-menu");
    // The pages control is left out of this test because a theme may do without it; the places
    // that turn pages check pages_ first.
    if (!mode_menu_ || !results_ || !start_date_ || !start_hour_ || !channel_chooser_)
      throw std::runtime_error("The screen \"TVBrowse\" lacks one of its menus or up-downs");
    OpenLineup(TWalkFailure::kError);
    // A missing scheduler is logged, not raised: Start then returns early, and the screen is
    // neither filled nor shown.
    try {
      ComPtr<ITVScheduler> scheduler;
      OleCheck(Listings()->GetScheduler(scheduler.put()));
      if (!scheduler) throw std::runtime_error("SolvanTV scheduler object is nil");
      scheduler_ = scheduler;
    } catch (const std::exception& e) {
      Log(std::string("Failed to create SolvanTV scheduler object : ") + e.what());
      return;
    }
    SetSubtitle("Search by time");
    FillChannelListMenu();
    OleCheck(screen_->Show());
    program_screen_ = NewProgramScreen();
  }

  // Closing is the host's business now: failures are of no use to anyone.
  void CloseScreen() {
    // Reached from the closing message and from ScreenClosed. The null test makes a call after the
    // screen has been released harmless, and a screen that is not visible is not closed again.
    if (!screen_) return;
    try {
      VARIANT_BOOL visible = VARIANT_FALSE, closed = VARIANT_FALSE;
      OleCheck(screen_->get_Visible(&visible));
      if (Yes(visible)) OleCheck(screen_->Close(VARIANT_TRUE, &closed));
    } catch (const std::exception&) {
    }
  }

  // After its own screen went the module holds nothing of it: late events
  // and the closing find no screen and no timer.
  void ScreenClosed() {
    // The timer goes first, so no search can start while the controls are being released.
    // CloseScreen still needs screen_, which is therefore cleared last.
    search_timer_.reset();
    CloseScreen();
    pages_ = nullptr;
    start_date_ = start_hour_ = channel_chooser_ = nullptr;
    mode_menu_ = results_ = nullptr;
    screen_ = nullptr;
  }

  // Compares handles because the message names its source by handle. Once the screen is released
  // nothing matches, so a second close message does no work.
  bool IsOwnScreen(ISolvanMessage* message) const {
    if (!screen_) return false;
    int32_t source = 0, own = 0;
    OleCheck(message->get_SourceHandle(&source));
    OleCheck(screen_->get_Handle(&own));
    return source == own;
  }

  bool FromOwnScreen(ISolvanMessage* message) const {
    return solvan::tv::modules::IsFromScreen(message, screen_.get());
  }

  // ---- Messages of the screen ----

  void FromScreen(ISolvanMessage* message) {
    // Two kinds of message arrive here: screen actions, told apart by name and state, and control
    // events, told apart by the control's name. Both are case-folded first, so the literals below
    // must be lower case.
    VARIANT_BOOL action = VARIANT_FALSE;
    OleCheck(message->IsAction(&action));
    if (Yes(action)) {
      const std::string name = FoldCase(TextValue(message, "action"));
      const std::string state = FoldCase(TextValue(message, "state"));
      if (name == "searchtype") return SwitchMode(state);
      // The "close" action does double duty. StartBrowsing sets its state to "back" and
      // BackToChoice sets it to "close", so only a press on the browse page returns to the choice
      // of lists.
      if (name == "close" && state == "back") BackToChoice();
      return;
    }
    std::string source;
    OleCheck(message->get_SourceName(&source));
    source = FoldCase(source);
    const std::string command = FoldCase(TextValue(message, "command"));
    if (source == "choose-mode-menu") {
      if (command == "select") StartBrowsing();
    } else if (source == "start-date-updown" || source == "start-hour-menu" || source == "channel-menu") {
      // Changes only restart the timer, so stepping quickly through dates does not search at every
      // step.
      if (solvan::kit::SubjectIs(message, "control.*.selection-changed")) RestartSearchTimer();
    } else if (source == "results-menu") {
      if (command == "select") OpenChosenProgram();
    }
  }

  // Asks the screen each time instead of keeping a copy, so the mode cannot drift from what the
  // action shows.
  bool ByTime() const {
    std::string state;
    OleCheck(screen_->get_ActionState("searchtype", &state));
    return FoldCase(state) == "bytime";
  }

  void SetSubtitle(const std::string& text) { solvan::tv::modules::SetScreenData(screen_.get(), "subtitle", text); }
  void ShowControl(const char* name, bool visible) {
    solvan::tv::modules::ShowControl(screen_.get(), name, visible);
  }
  void SetLabel(const char* name, const char* text) {
    // The label is optional: a theme without it keeps working, only without the changing caption.
    ComPtr<ISolvanLabel> label = ControlOf<ISolvanLabel>(screen_.get(), name);
    if (!label) return;
    std::string translated;
    OleCheck(System()->Translate(text, &translated));
    OleCheck(label->put_Caption(translated));
  }
  void ShowTimeCells(bool by_time) {
    ShowControl("time-menu-cell", by_time);
    ShowControl("channel-menu-cell", !by_time);
  }

  // Any state other than "bychannel" gives the time layout. No search runs here; the next one
  // starts when a list is chosen.
  void SwitchMode(const std::string& state) {
    const bool by_time = state != "bychannel";
    ShowTimeCells(by_time);
    SetLabel("channel-time-label", by_time ? "Start Time" : "Channel");
    SetSubtitle(by_time ? "Search by time" : "Search by channel");
    FillChannelListMenu();
  }

  // Undoes the page switch of StartBrowsing: the close action closes again, the choice page
  // returns, and the search type, hidden while browsing, can be changed.
  void BackToChoice() {
    OleCheck(screen_->put_ActionState("close", "close"));
    if (pages_) OleCheck(pages_->put_Page("choosemodepage"));
    OleCheck(screen_->put_ActionVisible("searchtype", VARIANT_TRUE));
  }

  // ---- Channel lists and channels ----

  void AddListItem(const std::string& caption, int32_t id) {
    ComPtr<ISolvanItem> item;
    OleCheck(mode_menu_->Add(item.put()));
    OleCheck(item->put_Values(Variant("caption"), Variant(caption)));
    OleCheck(item->put_Values(Variant("list-id"), Variant(id)));
  }

  // The lineup's shared lists, in the engine's order.
  void FillChannelListMenu() {
    // PushSelection has to come before Clear, while the old rows and their selection still exist.
    OleCheck(mode_menu_->PushSelection());
    OleCheck(mode_menu_->Clear());
    AddListItem(kAllChannels, 0);
    for (const auto& list : SharedChannelLists()) AddListItem(list.Name, list.ID);
  }

  // Identifier 0 has no list object in the engine and is answered here. A list that is no longer
  // found gives an empty name, which shows as "()" in the subtitle.
  std::string ListName(int32_t id) const {
    if (id == 0) return kAllChannels;
    ComPtr<ITVChannelList> list;
    OleCheck(Listings()->FindChannelListByID(id, list.put()));
    std::string name;
    if (list) OleCheck(list->get_Name(&name));
    return name;
  }

  // A negative identifier names one channel to the engine's searches.
  void FillChannelChooser(int32_t list_id) {
    // A failure while filling is logged for debugging and goes no further, so StartBrowsing still
    // turns the page and searches.
    try {
      ComPtr<ITVChannelList> channels;
      if (list_id == 0)
        OleCheck(Listings()->GetAllChannels(channels.put()));
      else
        OleCheck(Listings()->FindChannelListByID(list_id, channels.put()));
      int32_t count = 0;
      if (channels) OleCheck(channels->get_Count(&count));
      if (count == 0) return;
      OleCheck(channel_chooser_->Clear());
      for (int32_t i = 0; i < count; ++i) {
        ComPtr<ITVChannel> channel;
        OleCheck(channels->get_Items(i, channel.put()));
        if (!channel) continue;
        int32_t number = 0, id = 0;
        std::string name;
        OleCheck(channel->get_Number(&number));
        OleCheck(channel->get_ShortName(&name));
        OleCheck(channel->get_ID(&id));
        ComPtr<ISolvanItem> item;
        OleCheck(channel_chooser_->Add(item.put()));
        OleCheck(item->put_Values(Variant("caption"), Variant(std::to_string(number) + " " + name)));
        // Channel 57 is stored as -57. RunSearch reads it back and passes it in the same argument
        // that carries a list identifier when searching by time; the sign tells the two apart.
        OleCheck(item->put_Values(Variant("ID"), Variant(-id)));
      }
    } catch (const std::exception& e) {
      LogDebug(std::string("Filling the channel chooser failed : ") + e.what());
    }
  }

  void StartBrowsing() {
    ComPtr<ISolvanItem> chosen;
    OleCheck(mode_menu_->get_Selected(chosen.put()));
    // Text that is not a whole number falls back to 0, which means all channels.
    list_id_ = WholeNumber(ItemText(chosen.get(), "list-id"), 0);
    LogDebug("Selected Channel List = " + std::to_string(list_id_));
    OleCheck(screen_->put_ActionState("close", "back"));
    OleCheck(results_->PushSelection());
    OleCheck(results_->Clear());
    const std::string list = "(" + ListName(list_id_) + ")";
    if (ByTime()) {
      ShowTimeCells(true);
      OleCheck(results_->put_Mode("default"));
      SetSubtitle("Search by time " + list);
    } else {
      ShowTimeCells(false);
      OleCheck(results_->put_Mode("channels"));
      SetSubtitle("Search by channel " + list);
      // The chooser must be filled before the RunSearch below, which takes the channel from its
      // selection.
      FillChannelChooser(list_id_);
    }
    if (pages_) OleCheck(pages_->put_Page("browsepage"));
    OleCheck(screen_->put_ActionVisible("searchtype", VARIANT_FALSE));
    // The first search runs directly, without the timer's wait, so the browse page opens with
    // results.
    RunSearch();
  }

  // ---- Searching ----

  void RestartSearchTimer() {
    if (!search_timer_) return;
    // Switching off and on starts the full wait again: changes at 0, 200 and 400 ms lead to one
    // search at about 700 ms.
    search_timer_->SetEnabled(false);
    search_timer_->SetEnabled(true);
  }

  // The timer calls in outside message delivery: nothing may raise past it.
  void SearchTimerElapsed() {
    // Switched off first, so one series of changes gives one search even if the search fails.
    if (search_timer_) search_timer_->SetEnabled(false);
    try {
      // Stays false when the screen is gone, so a late tick ends without searching.
      VARIANT_BOOL visible = VARIANT_FALSE;
      if (screen_) OleCheck(screen_->get_Visible(&visible));
      if (Yes(visible)) RunSearch();
    } catch (const std::exception& e) {
      LogDebug(std::string("The search failed : ") + e.what());
    }
  }

  DATE StartDate() const {
    Variant value;
    OleCheck(start_date_->get_Value(&value));
    return solvan::oleauto::VariantToDate(value);
  }

  void RunSearch() {
    OleCheck(results_->PushSelection());
    OleCheck(results_->Clear());
    const bool by_time = ByTime();
    // The old result is dropped before the new search. If that search raises, OpenChosenProgram
    // finds no list and does nothing, instead of opening a programme from the previous search.
    results_list_ = nullptr;
    if (by_time) {
      Variant hour;
      OleCheck(start_hour_->get_Value(&hour));
      // Only the time part of the hour control and the day part of the date control count. Day
      // 45000 with 0.75 starts at 45000.75, six in the evening, and the window ends about
      // 45000.917, ten in the evening.
      const DATE start = AtTimeOf(StartDate(), solvan::oleauto::VariantToDate(hour));
      const DATE end = start + kTimeWindowDays;
      LogDebug("Performing search by time: Start time = " + Formatted("ddddd", start) + ", End time = " +
               Formatted("ddddd", end));
      OleCheck(Listings()->SearchByStartTime(start, end, list_id_, kSearchLimit, results_list_.put()));
    } else {
      LogDebug("Performing search by channel");
      ComPtr<ISolvanItem> channel;
      int32_t chosen = -1;
      OleCheck(channel_chooser_->get_SelectedIndex(&chosen));
      // With nothing selected the index is negative, and the chooser's first channel is used.
      OleCheck(channel_chooser_->get_Items(chosen >= 0 ? chosen : 0, channel.put()));
      // The day comes from the date control but the time of day from the current clock, so in this
      // mode the hour control has no effect, and a later date starts at about the present time of
      // that day.
      const DATE start = AtTimeOf(StartDate(), FloorToHalfHour(solvan::oleauto::Now()));
      const int32_t channel_id = WholeNumber(ItemText(channel.get(), "ID"), 0);
      LogDebug("Channel ID = " + std::to_string(channel_id));
      OleCheck(Listings()->SearchByStartTime(start, start + kChannelWindowDays, channel_id, kSearchLimit,
                                             results_list_.put()));
    }
    if (results_list_) ListResults(by_time);
  }

  // By time, a heading goes before each start time after the first.
  void ListResults(bool by_time) {
    int32_t count = 0;
    OleCheck(results_list_->get_Count(&count));
    // Holds the start time of the group being listed. Starts of 20:00, 20:00 and 20:30 give two
    // programme rows, a heading for 20:30, then the third programme.
    DATE heading = 0;
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ITVProgram> program;
      OleCheck(results_list_->get_Items(i, program.put()));
      if (!program) continue;
      DATE start = 0;
      OleCheck(program->get_StartTime(&start));
      if (i == 0) heading = start;
      // Compares the packed forms, not the raw doubles, so starts that pack to the same value
      // share one group.
      if (by_time && DateTimeToPacked(start) != DateTimeToPacked(heading)) {
        ComPtr<ISolvanItem> item;
        OleCheck(results_->Add(item.put()));
        OleCheck(item->put_Values(Variant("title"), Variant(Formatted("t", start))));
        // Marks the row as a heading: OpenChosenProgram ignores negative indexes, so choosing it
        // does nothing.
        OleCheck(item->put_Values(Variant("program-index"), Variant(-1)));
        heading = start;
      }
      AddProgramItem(program.get(), i, start, by_time);
    }
  }

  void AddProgramItem(ITVProgram* program, int32_t index, DATE start, bool by_time) {
    std::string title;
    OleCheck(program->get_Title(&title));
    ComPtr<ISolvanItem> item;
    OleCheck(results_->Add(item.put()));
    OleCheck(item->put_Values(Variant("title"), Variant(title)));
    // This is the position in results_list_, not in the menu. Headings take up menu rows, so in
    // the example of two programmes, a heading and a third programme, the third has index 2 but
    // sits in row 3, counting from 0.
    OleCheck(item->put_Values(Variant("program-index"), Variant(index)));
    OleCheck(item->put_Values(Variant("start-time"), Variant(Formatted("ddd t", start))));
    // The channel number is set only when searching by time, where rows come from different
    // channels; a programme without a channel shows 0.
    if (by_time) {
      ComPtr<ITVChannel> channel;
      OleCheck(program->get_Channel(channel.put()));
      int32_t number = 0;
      if (channel) OleCheck(channel->get_Number(&number));
      OleCheck(item->put_Values(Variant("schedule-channel"), Variant(number)));
    }
    VARIANT_BOOL recorded = VARIANT_FALSE;
    OleCheck(program->get_IsToBeRecorded(&recorded));
    if (Yes(recorded)) OleCheck(item->put_Values(Variant("in-queue-image"), Variant("draw:redcircle")));
  }

  // ---- Opening a programme ----

  void OpenChosenProgram() {
    ComPtr<ISolvanItem> chosen;
    OleCheck(results_->get_Selected(chosen.put()));
    // A row without a usable index is treated like a heading.
    const int32_t index = WholeNumber(ItemText(chosen.get(), "program-index"), -1);
    if (index < 0 || !results_list_) return;
    int32_t count = 0;
    OleCheck(results_list_->get_Count(&count));
    // The index was stored when the rows were made, so it is checked against the list as it is now
    // before being used.
    if (index >= count) return;
    ComPtr<ITVProgram> program;
    OleCheck(results_list_->get_Items(index, program.put()));
    if (!program) return;
    // Start may have ended without a programme screen, so it is made on demand here; if that fails
    // too, the choice is ignored.
    if (!program_screen_) program_screen_ = NewProgramScreen();
    if (!program_screen_) return;
    ComPtr<ITVProgramList> list;
    // The programme screen takes a list, so the single programme is wrapped in one.
    OleCheck(program->GetAsProgramList(list.put()));
    ComPtr<ISolvanScreen> shown;
    OleCheck(program_screen_->Show(list.get(), VARIANT_TRUE, VARIANT_TRUE, "", shown.put()));
  }

  ComPtr<ISolvanScreen> screen_;
  ComPtr<ISolvanPages> pages_;
  ComPtr<ISolvanUpDown> start_date_, start_hour_, channel_chooser_;
  ComPtr<ISolvanMenu> mode_menu_, results_;
  ComPtr<ITVScheduler> scheduler_;
  // The result that the menu's "program-index" values point into; null before the first search and
  // after one that failed.
  ComPtr<ITVProgramList> results_list_;
  ComPtr<ITVProgramScreen> program_screen_;
  int32_t list_id_ = 0;
  // Declared last and so destroyed first, before the screen and controls that its callback uses.
  std::unique_ptr<solvan::ui::Timer> search_timer_;
};

// Registers the class while the library's globals are initialised. The comma operator discards
// AddClass's result, and the constant exists only to give the call a place to run.
const bool g_registered = (ComServerModule::Get().AddClass(CLSID_BrowseTV, "BrowseTV Object", "",
                                                            &ComCreateObject<TBrowseTV>, LIBID_BrowseTVLib),
                           true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("TvBrowseModule.tlb", BrowseTVLib)
