// The scheduled recordings module: on the screen "TV-ScheduledRecordings"
// the coming recordings of the configured lineup by day, its season
// recordings in priority order (moved up and down), the recording history,
// and new manual recordings. Every change to a recording goes through the
// engine's TV screens, made once at start, which get the host's messages
// through the module.
//
// Threading: everything runs on the user-interface thread.
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/locale/date_format.h"
#include "foundation/objects/list_of_lists.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/plugin_kit/subject_table.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "interfaces/menu.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "interfaces/tv_recordings_module.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "tv/modules/common/tv_module.h"
#include "tv/modules/recordings/recording_times.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::kit::FoldedSubject;
using solvan::kit::IsCommand;
using solvan::kit::ItemText;
using solvan::kit::PropertyTable;
using solvan::kit::SubjectTable;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::text::FoldCase;
using solvan::text::SameText;
using solvan::tv::modules::ControlOf;
using solvan::tv::modules::IsFromScreen;
using solvan::tv::modules::LineupRow;
using solvan::tv::modules::MenuCount;
using solvan::tv::modules::PutValue;
using solvan::tv::modules::TSelectionKept;
using solvan::tv::modules::TUpdateKept;
using solvan::tv::modules::TTVModule;
using solvan::tv::modules::TWalkFailure;
using solvan::tv::modules::WholeNumber;
using solvan::tv::modules::Yes;
using solvan::tv::recordings::ClosestToNow;
using solvan::tv::recordings::DurationSeconds;

namespace {

// Builds the menus of one screen from what the lineup's scheduler holds, and turns the screen's
// actions and selections into page changes, engine screens and a new priority order. The host's
// "plugin.loaded" message runs Start, which opens the lineup and then fetches the screen, its
// controls and the scheduler that the later steps use. After that HandleMessage sends the own
// screen's messages to FromScreen and offers the others to the engine screens. The fill methods
// rebuild a menu from the scheduler, with the lists behind the to-do and season menus kept in menu
// order, so that a menu position also finds its list entry.
const PropertyTable kProperties{
    LineupRow("TV lineup", "Select the TV lineup"),
    {"startpage", "Initial Startup Page", "string", Variant("0"),
     "Option sets whether the module starts with the normal home screen, or if it should jump to a subpage "
     "immediately upon entering the module"},
};

// The captions of the start page's choices, by stored value.
constexpr const char* kStartPageCaptions[] = {
    "Main Scheduling page", "New one-time manual recording", "New repeating manual recording",
    "Manage season recordings", "To-Do List", "Recording History",
};

constexpr char kScreenName[] = "TV-ScheduledRecordings";
// The key of the group that holds all recordings. The other groups are keyed by a short date text,
// so the two kinds do not collide.
constexpr char kAllKey[] = "0";
// Expanded with the chosen to-do entry, whose "all" and "date" values FillToDoList writes;
// renaming either there breaks the subtitle.
constexpr char kGroupSubtitle[] =
    "{@ifequal( {all} , 'Y' , {@translate(All)} , {@nicedate( {date} ,  , dddd , dddddd )} )}";

// The values of each channel met during one filling, by its id: recordings
// share a few channels, and each fetch of a channel is a query.
using ChannelValues = std::unordered_map<int32_t, ComPtr<ISolvanItem>>;

// The scheduler and the screen are empty until Start gets that far, and stay so when the lineup
// does not open. A theme may lack some controls, so the fill and page methods test the control
// they need before using it.
class TTVScheduledRecordings final : public TTVModule, public solvan::com::ComModuleObject {
 public:
  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override {
    return Safe(
        [&] {
          *more = solvan::oleauto::ToVariantBool(kProperties.Describe(index, property));
          // Captions are added for the start page property alone. The number depends on the order
          // of the rows in kProperties.
          if (index != 2) return;
          ComPtr<ISolvanItem> captions;
          OleCheck(property->get_ChoiceCaptions(captions.put()));
          if (!captions) return;
          // The choice's value is its position as text, so the order of the captions has to follow
          // the page step numbers: "4" is the to-do list here and case 4 in RunPageStep.
          for (size_t i = 0; i < std::size(kStartPageCaptions); ++i)
            PutValue(captions.get(), std::to_string(i).c_str(), Variant(kStartPageCaptions[i]));
        },
        more);
  }

 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  // The lineup is taken first; a start page that is no whole number fails
  // the settings and leaves the earlier one.
  std::string SettingsChanged() override {
    TTVModule::SettingsChanged();
    const std::string text = Settings().Text("startpage");
    const std::optional<int32_t> page = ParseWhole(text);
    if (!page) return "The start page \"" + text + "\" is not a whole number";
    // The low byte is what is kept: 260 becomes 4, and -1 becomes 255, which matches no page step.
    start_page_ = static_cast<uint8_t>(*page & 0xFF);
    return {};
  }

  bool HandleMessage(ISolvanMessage* message) override {
    const std::string subject = FoldedSubject(message);
    if (subject == "plugin.loaded") {
      Start();
      return false;
    }
    if (subject == "plugin.closing") {
      // Lets go of the recording items while the plug-in closes. FillToDoList makes the groups
      // anew if it runs again.
      day_groups_.reset();
      return false;
    }
    // Checked before the forwarding below, so the engine screens do not get the messages of this
    // module's screen.
    if (FromOwnScreen(message)) {
      FromScreen(message);
      return false;
    }
    // Without an open lineup there is nothing to refill.
    if (subject == "tv.event.program-changed" && scheduler_) {
      // Both lists are refilled whichever page is showing, and the message then still goes on to
      // the engine screens.
      FillSeasonRecordings();
      FillToDoList();
    }
    return !Forward(message, {program_screen_.get(), repeating_screen_.get(), record_screen_.get(),
                              schedule_screen_.get()});
  }

 private:
  // Absent reads as 0; a text that is no whole number gives none (the two
  // fallbacks only agree on a real number).
  static std::optional<int32_t> ParseWhole(const std::string& text) {
    if (text.empty()) return 0;
    // Two different fallbacks tell a failed reading from a real number: "abc" gives 0 and 1 and is
    // refused, "0" gives 0 twice and is taken.
    const int32_t a = WholeNumber(text, 0), b = WholeNumber(text, 1);
    if (a != b) return std::nullopt;
    return a;
  }

  // ---- Start ----

  void Start() {
    // Leaving here keeps scheduler_ empty, which is what HandleMessage tests before it refills.
    if (!OpenLineup(TWalkFailure::kCloseSilently)) return;
    ISolvanSystem* system = System();
    OleCheck(system->NewScreen(kScreenName, nullptr, screen_.put()));
    if (!screen_) throw std::runtime_error(std::string("The theme has no screen \"") + kScreenName + "\"");
    menu_ = ControlOf<ISolvanMenu>(screen_.get(), "menu");
    history_ = ControlOf<ISolvanMenu>(screen_.get(), "history");
    pages_ = ControlOf<ISolvanPages>(screen_.get(), "pages");
    repeating_ = ControlOf<ISolvanMenu>(screen_.get(), "repeating");
    details_ = ControlOf<ISolvanMenu>(screen_.get(), "list-details");
    program_screen_ = NewProgramScreen();
    repeating_screen_ = NewRepeatingScheduleScreen();
    OleCheck(Listings()->GetScheduler(scheduler_.put()));
    // The fill methods use the scheduler without testing it, so Start must not go on without one.
    if (!scheduler_) throw std::runtime_error("The TV listings gave no scheduler");
    record_screen_ = NewRecordScreen();
    schedule_screen_ = NewScheduleScreen();
    // Made once and cleared at each filling; FillSeasonRecordings and MoveSeasonRecording expect
    // it to exist.
    OleCheck(system->NewItemList(season_items_.put()));
    // Without the mask the news of another plug-in's change never arrives.
    OleCheck(system->AddSubjectMask("tv.event.program-changed"));
    // The groups are filled whatever the start page is, so the to-do menu has its entries before a
    // page is chosen.
    FillToDoList();
    if (start_page_ != 0) PageStep(start_page_);
    // Start pages 1 and 2 open an engine screen for a new recording, and showing this module's
    // screen after it would put the two in competition. For the others the screen is shown even
    // when the page step failed, as PageStep keeps the exception.
    if (start_page_ != 1 && start_page_ != 2) OleCheck(screen_->Show());
  }

  // ---- Messages of the own screen ----

  bool FromOwnScreen(ISolvanMessage* message) const { return IsFromScreen(message, screen_.get()); }

  void FromScreen(ISolvanMessage* message) {
    VARIANT_BOOL action = VARIANT_FALSE;
    OleCheck(message->IsAction(&action));
    // The action name is folded to match the table's lower-case keys. The state is passed as it
    // came, and RunAction compares it without regard to case.
    if (Yes(action)) return RunAction(FoldCase(TextValue(message, "action")), TextValue(message, "state"));
    std::string source;
    OleCheck(message->get_SourceName(&source));
    source = FoldCase(source);
    const bool back = IsCommand(message, "back"), select = IsCommand(message, "select");
    const bool known = source == "menu" || source == "startmenu" || source == "history" || source == "repeating" ||
                       source == "list-details";
    // Back on one of these controls moves the focus and ends the handling, before a selection is
    // looked at.
    if (known && back) {
      OleCheck(screen_->FocusPrevious());
      return;
    }
    if (!select) return;
    // The page is changed before the group is shown, so the subtitle that ShowChosenGroup sets is
    // the one that remains.
    if (source == "menu") {
      SetCloseState("back");
      ShowPage("list-details");
      ShowChosenGroup();
    } else if (source == "repeating") {
      OpenSeasonRecording();
    } else if (source == "list-details") {
      OpenRecording();
    }
  }

  void RunAction(const std::string& action, const std::string& state) {
    // A close in a state other than "back" is left alone here. The page steps set "back" to have
    // the action come to CloseBack.
    if (action == "close") {
      if (SameText(state, "back")) CloseBack();
      return;
    }
    using Self = TTVScheduledRecordings;
    // The table is static and shared by all instances, so its functions capture nothing and get
    // the object as an argument. The step numbers are those of the start page setting, which lets
    // both ways in share RunPageStep.
    static const SubjectTable<void (*)(Self&)> kActions{
        {"history", [](Self& self) { self.PageStep(5); }},
        {"todolist", [](Self& self) { self.PageStep(4); }},
        {"repeating", [](Self& self) { self.PageStep(3); }},
        {"new-manual", [](Self& self) { self.PageStep(1); }},
        {"new-repeating", [](Self& self) { self.PageStep(2); }},
        {"moveup", [](Self& self) { self.MoveSeasonRecording(-1); }},
        {"movedown", [](Self& self) { self.MoveSeasonRecording(1); }},
    };
    kActions.Dispatch(action, *this);
  }

  // Goes one level up. With start page 0 the way is details, list, start page, where the close
  // state becomes "close" again. With start page 4 it is details, list, and then the plug-in
  // closes, since the user did not come through a start page.
  void CloseBack() {
    if (SameText(Page(), "list-details")) {
      ShowPage("list");
      SetSubtitle(Tr("To-do list"));
    } else if (start_page_ == 0) {
      ShowPage("start");
      SetCloseState("close");
      SetSubtitle("");
    } else {
      OleCheck(System()->CloseMe());
    }
  }

  // ---- Page steps ----

  // A failing step ends where it failed; what it did before stays.
  void PageStep(int step) {
    // Start calls this too; an exception let through there would keep the screen from being shown.
    try {
      RunPageStep(step);
    } catch (const std::exception& e) {
      LogDebug(std::string("The page step ") + std::to_string(step) + " failed : " + e.what());
    }
  }

  void RunPageStep(int step) {
    switch (step) {
      // The schedule gets its title before the record screen receives it. Without a record screen
      // the step ends with nothing shown.
      case 1: {
        ComPtr<ITVSchedule> schedule;
        OleCheck(scheduler_->CreateSchedule(schedule.put()));
        if (!schedule) throw std::runtime_error("The scheduler made no schedule");
        OleCheck(schedule->put_Title(Tr("Manual recording")));
        ComPtr<ISolvanScreen> shown;
        if (record_screen_) OleCheck(record_screen_->RecordSchedule(schedule.get(), shown.put()));
        break;
      }
      case 2: {
        ComPtr<ITVRepeatingSchedule> rs;
        OleCheck(scheduler_->CreateRepeatingSchedule(rs.put()));
        if (!rs) throw std::runtime_error("The scheduler made no repeating schedule");
        // The type and title are set first, since the editor is opened on this very object.
        OleCheck(rs->put_RSType(TV_RS_TYPE_TIME));
        OleCheck(rs->put_Title(Tr("Repeating recording")));
        if (!repeating_screen_) break;
        ComPtr<ISolvanScreen> editor;
        OleCheck(repeating_screen_->Edit(rs.get(), editor.put()));
        ShowTitled(editor.get(), "New repeating recording");
        break;
      }
      // The three list steps change the close state and the page before they fill, so when a fill
      // fails the user is on the new page and can still go back.
      case 3:
        SetCloseState("back");
        ShowPage("repeating");
        SetSubtitle(Tr("Season recordings"));
        FillSeasonRecordings();
        break;
      case 4:
        SetCloseState("back");
        ShowPage("list");
        SetSubtitle(Tr("To-do list"));
        FillToDoList();
        break;
      case 5:
        SetCloseState("back");
        ShowPage("history");
        FillHistory();
        break;
      default:
        break;
    }
  }

  // An engine screen with its data value "title" set, shown; none is left.
  void ShowTitled(ISolvanScreen* shown, const char* title) {
    if (!shown) return;
    ComPtr<ISolvanItem> data;
    OleCheck(shown->get_Data(data.put()));
    // A screen without a data item is shown with the title it has.
    if (data) PutValue(data.get(), "title", Variant(Tr(title)));
    OleCheck(shown->Show());
  }

  // ---- The to-do list ----

  void FillToDoList() {
    // Works in two passes: the recordings are first sorted into groups, then the menu gets one
    // entry per group. The groups are made here because they do not exist before the first filling
    // or after closing.
    if (!day_groups_) day_groups_.emplace();
    day_groups_->Clear();
    ComPtr<ITVScheduleList> schedules;
    OleCheck(scheduler_->GetSchedules(schedules.put()));
    int32_t count = 0;
    if (schedules) OleCheck(schedules->get_Count(&count));
    const solvan::locale::FormatSettings& format = solvan::locale::ProcessFormatSettings();
    // One instant serves the whole filling, so the day names agree even when midnight passes
    // meanwhile.
    const DATE now = solvan::oleauto::Now();
    // Lives for this filling only, so the next one reads the channels afresh.
    ChannelValues channels;
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ITVSchedule> schedule;
      OleCheck(schedules->get_Items(i, schedule.put()));
      if (!schedule) continue;
      ComPtr<ISolvanItem> item;
      OleCheck(System()->NewItem(item.put()));
      FillRecordingItem(item.get(), schedule.get(), now, channels);
      DATE start = 0;
      OleCheck(schedule->get_StartTime(&start));
      // The group of all comes first, as the loop below takes position 0 for it. Two recordings on
      // one day and one on the next give the counts 3, 2 and 1.
      OleCheck(day_groups_->GetList(kAllKey)->Add(item.get()));
      // The key is the start's date without its time, so a recording that runs past midnight
      // belongs to the day it begins.
      OleCheck(day_groups_->GetList(solvan::locale::FormatDateTime("ddddd", start, format))->Add(item.get()));
    }
    if (!menu_) return;
    // Has to be made before the menu is cleared and to last until the entries are back, so that a
    // refill does not lose the user's selection.
    TSelectionKept kept(menu_.get());
    OleCheck(menu_->Clear());
    for (int32_t i = 0; i < day_groups_->Count(); ++i) {
      ComPtr<ISolvanItemList> list = day_groups_->GetListAt(i);
      int32_t size = 0;
      OleCheck(list->get_Count(&size));
      ComPtr<ISolvanItem> entry;
      OleCheck(menu_->Add(entry.put()));
      PutValue(entry.get(), "count", Variant(size));
      // The entry for all has no day and gets 0; its "all" value keeps the subtitle from using the
      // date.
      PutValue(entry.get(), "date", i == 0 ? Variant(0) : Variant(day_groups_->GetKey(i)));
      PutValue(entry.get(), "all", Variant(i == 0 ? "Y" : "N"));
    }
  }

  void ShowChosenGroup() {
    if (!menu_ || !details_) return;
    ComPtr<ISolvanItem> chosen;
    OleCheck(menu_->get_Selected(chosen.put()));
    int32_t position = -1;
    OleCheck(menu_->get_SelectedIndex(&position));
    std::string subtitle;
    OleCheck(System()->ExpandText(kGroupSubtitle, chosen.get(), &subtitle));
    SetSubtitle(subtitle);
    // Cleared before the group is looked up, so a choice without a group leaves an empty page and
    // not the previous group's recordings.
    OleCheck(details_->Clear());
    // Menu entries were added in group order, so the selected position is also the group's
    // position.
    ComPtr<ISolvanItemList> list = day_groups_ ? day_groups_->GetListAt(position) : nullptr;
    if (!list) return;
    ComPtr<ISolvanItemList> copies;
    // The menu gets a clone, and the group's own list stays as it is for the next time it is
    // chosen.
    OleCheck(list->Clone(copies.put()));
    OleCheck(details_->AddItems(copies.get()));
  }

  void OpenRecording() {
    ComPtr<ISolvanItem> chosen;
    OleCheck(details_->get_Selected(chosen.put()));
    if (!chosen) return;
    // The programme goes before the schedule: an item with a programme id opens the programme
    // screen, and a recording without one, such as a manual one, opens by its schedule id. A
    // programme that is no longer found opens nothing; the schedule is not tried then.
    if (Has(chosen.get(), "program-id")) {
      ComPtr<ITVProgram> program;
      OleCheck(Listings()->FindProgramByID(WholeNumber(ItemText(chosen.get(), "program-id"), 0), program.put()));
      if (!program || !program_screen_) return;
      ComPtr<ITVProgramList> list;
      OleCheck(program->GetAsProgramList(list.put()));
      ComPtr<ISolvanScreen> shown;
      OleCheck(program_screen_->Show(list.get(), VARIANT_TRUE, VARIANT_FALSE, "", shown.put()));
    } else if (Has(chosen.get(), "schedule-id")) {
      ComPtr<ITVSchedule> schedule;
      OleCheck(scheduler_->FindSchedule(WholeNumber(ItemText(chosen.get(), "schedule-id"), 0), schedule.put()));
      if (!schedule || !schedule_screen_) return;
      ComPtr<ISolvanScreen> shown;
      OleCheck(schedule_screen_->Show(schedule.get(), shown.put()));
    }
  }

  static bool Has(ISolvanItem* item, const char* name) {
    VARIANT_BOOL yes = VARIANT_FALSE;
    OleCheck(item->Exists(name, &yes));
    return Yes(yes);
  }

  // ---- The recording item ----

  void FillRecordingItem(ISolvanItem* it, ITVSchedule* schedule, DATE now, ChannelValues& channels) {
    // The item is built in layers: the schedule's own values, its data values, the programme's,
    // the channel's, and the status text at the end. A later layer replaces values of the same
    // name, so the order of the steps decides the result.
    const solvan::locale::FormatSettings& format = solvan::locale::ProcessFormatSettings();
    TUpdateKept kept(it);
    int32_t id = 0, tuner = 0, rs = 0;
    VARIANT_BOOL delete_on_conflict = VARIANT_FALSE;
    std::string created_by, deleted_by, title, status, reason;
    DATE start = 0, end = 0;
    OleCheck(schedule->get_ID(&id));
    OleCheck(schedule->get_TunerID(&tuner));
    OleCheck(schedule->get_CreatedBy(&created_by));
    OleCheck(schedule->get_DeletedBy(&deleted_by));
    OleCheck(schedule->get_DeleteOnConflict(&delete_on_conflict));
    OleCheck(schedule->get_Title(&title));
    OleCheck(schedule->get_StartTime(&start));
    OleCheck(schedule->get_EndTime(&end));
    OleCheck(schedule->get_Status(&status));
    OleCheck(schedule->get_Reason(&reason));
    OleCheck(schedule->get_RepeatingScheduleID(&rs));
    const int64_t seconds = DurationSeconds(start, end);
    // A DATE counts in days: 5400 seconds become 0.0625, shown as "1:30" and "01:30", with 90 as
    // the minutes.
    const DATE duration = static_cast<double>(seconds) / 86400.0;
    PutValue(it, "schedule-id", Variant(id));
    PutValue(it, "tuner-id", Variant(tuner));
    PutValue(it, "created-by", Variant(created_by));
    PutValue(it, "deleted-by", Variant(deleted_by));
    PutValue(it, "delete-on-conflict", Variant(Yes(delete_on_conflict)));
    PutValue(it, "caption", Variant(title));
    PutValue(it, "program-start-time", Variant(solvan::locale::DateTimeToText(start, format)));
    PutValue(it, "program-end-time", Variant(solvan::locale::DateTimeToText(end, format)));
    PutValue(it, "duration", Variant(solvan::locale::FormatDateTime("h:nn", duration, format)));
    PutValue(it, "duration-long", Variant(solvan::locale::FormatDateTime("hh:nn", duration, format)));
    PutValue(it, "duration-minutes", Variant(static_cast<long long>(std::llround(static_cast<double>(seconds) / 60.0))));
    PutValue(it, "start-day", Variant(Tr(solvan::locale::FormatDayName(start, now, format))));
    PutValue(it, "status", Variant(status));
    PutValue(it, "reason", Variant(reason));
    PutValue(it, "rs-id", Variant(rs));
    ComPtr<ISolvanItem> data;
    OleCheck(schedule->get_Data(data.put()));
    // Comes before the programme and the channel, so their values win over a data value of the
    // same name.
    if (data) OleCheck(it->CopyFrom(data.get()));
    ComPtr<ITVProgram> program;
    OleCheck(schedule->GetProgram(program.put()));
    if (program) {
      ComPtr<ISolvanItem> values;
      OleCheck(program->GetAsSolvanItem(values.put()));
      if (values) OleCheck(it->CopyFrom(values.get()));
    }
    int32_t channel_id = 0;
    OleCheck(schedule->get_ChannelID(&channel_id));
    // The map saves fetches: 1,000 recordings on ten channels need ten of them.
    auto known = channels.find(channel_id);
    if (known == channels.end()) {
      ComPtr<ITVChannel> channel;
      OleCheck(schedule->GetChannel(channel.put()));
      ComPtr<ISolvanItem> values;
      if (channel) OleCheck(channel->GetAsSolvanItem(values.put()));
      // An empty result is stored as well, so a channel that was not found is not asked for again
      // during this filling.
      known = channels.emplace(channel_id, std::move(values)).first;
    }
    if (known->second) OleCheck(it->CopyFrom(known->second.get()));
    // Written last so that none of the copied values replaces it, and made from the schedule's own
    // status, not from the item, where a copy may have changed it.
    PutValue(it, "status-text", Variant(StatusText(status, reason, deleted_by)));
  }

  // A new recording shows its reason alone and a finished one a fixed text. A canceled one names
  // who did it when that is known, as in "Canceled by" and the name; other statuses give status
  // and reason with a colon between. The comparison is case-sensitive.
  std::string StatusText(const std::string& status, const std::string& reason, const std::string& deleted_by) {
    if (status == "FINISHED") return Tr("Recorded");
    if (status == "CANCELED") return deleted_by.empty() ? Tr("Canceled") : Tr("Canceled") + " " + Tr("by") + " " + deleted_by;
    if (status == "NEW") return Tr(reason);
    return Tr(status) + " : " + Tr(reason);
  }

  // ---- Season recordings ----

  void FillSeasonRecordings() {
    if (!repeating_) return;
    TSelectionKept kept(repeating_.get());
    OleCheck(repeating_->Clear());
    // Cleared together with the menu, because the two have to hold the same recordings at the same
    // positions for MoveSeasonRecording.
    OleCheck(season_items_->Clear());
    ComPtr<ITVRepeatingScheduleList> list;
    OleCheck(scheduler_->GetRepeatingSchedules(list.put()));
    int32_t count = 0;
    if (list) OleCheck(list->get_Count(&count));
    // The notice goes into the menu but not into season_items_, so a move sees fewer than two
    // items and does nothing.
    if (count == 0) {
      OleCheck(repeating_->put_Mode("empty"));
      ComPtr<ISolvanItem> entry;
      OleCheck(repeating_->Add(entry.put()));
      PutValue(entry.get(), "caption", Variant(Tr("There are no season recordings")));
      return;
    }
    // Needed after an empty filling, which leaves the menu in its other mode.
    OleCheck(repeating_->put_Mode("default"));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ITVRepeatingSchedule> rs;
      OleCheck(list->get_Items(i, rs.put()));
      if (!rs) continue;
      std::string title;
      int32_t id = 0;
      OleCheck(rs->get_Title(&title));
      OleCheck(rs->get_ID(&id));
      ComPtr<ISolvanItem> entry;
      OleCheck(repeating_->Add(entry.put()));
      PutValue(entry.get(), "caption", Variant(title));
      PutValue(entry.get(), "rs_id", Variant(id));
      // Added in step with the menu entry; a recording skipped above is missing from both, so the
      // positions still agree.
      OleCheck(season_items_->Add(entry.get()));
    }
  }

  // The whole order goes to the engine. A refused order is exchanged back,
  // so that the list stays what the menu shows and no later move sends a
  // change the user never saw.
  void MoveSeasonRecording(int direction) {
    if (!repeating_) return;
    ComPtr<ISolvanItem> selected;
    OleCheck(repeating_->get_Selected(selected.put()));
    int32_t index = -1, items = 0;
    OleCheck(repeating_->get_SelectedIndex(&index));
    OleCheck(season_items_->get_Count(&items));
    // There must be a selection and something to exchange it with.
    if (!selected || items < 2 || index < 0) return;
    if (direction > 0 && index >= MenuCount(repeating_.get()) - 1) return;
    if (direction < 0 && index == 0) return;
    // The bounds are tested around this line: the first entry cannot go up and the last cannot go
    // down.
    const int32_t target = index + direction;
    if (target >= items) return;
    // Exchanged before the order is read, so that the ids go out in the new order. With ids 7, 9,
    // 4 and the third moved up, index 2 and target 1 give 7, 4, 9.
    OleCheck(season_items_->Exchange(index, target));
    std::vector<std::string> order;
    for (int32_t i = 0; i < items; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(season_items_->get_Items(i, item.put()));
      order.push_back(ItemText(item.get(), "rs_id"));
    }
    std::string error;
    ComPtr<ITVRSPrioritizeResult> results;
    VARIANT_BOOL taken = VARIANT_FALSE;
    OleCheck(scheduler_->PrioritizeRepeatingSchedules(StringsToVariantArray(order), &error, results.put(), &taken));
    if (!Yes(taken)) {
      LogDebug("The season recordings' new order was refused : " + error);
      OleCheck(season_items_->Exchange(index, target));
      return;
    }
    // The menu is rebuilt from season_items_, which already has the accepted order, so the
    // scheduler need not be asked again.
    OleCheck(repeating_->Clear());
    for (int32_t i = 0; i < items; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(season_items_->get_Items(i, item.put()));
      ComPtr<ISolvanItem> entry;
      OleCheck(repeating_->Add(entry.put()));
      PutValue(entry.get(), "caption", Variant(ItemText(item.get(), "caption")));
      PutValue(entry.get(), "rs_id", Variant(ItemText(item.get(), "rs_id")));
    }
    // The selection follows the moved recording, so repeated moves carry the same one further.
    OleCheck(repeating_->put_SelectedIndex(target));
  }

  void OpenSeasonRecording() {
    ComPtr<ISolvanItem> chosen;
    OleCheck(repeating_->get_Selected(chosen.put()));
    ComPtr<ITVRepeatingSchedule> rs;
    // An entry without a usable id, like the notice of the empty list, is looked up as 0; when
    // nothing is found, nothing opens.
    OleCheck(scheduler_->FindRepeatingSchedule(WholeNumber(ItemText(chosen.get(), "rs_id"), 0), rs.put()));
    if (!rs || !repeating_screen_) return;
    ComPtr<ISolvanScreen> shown;
    OleCheck(repeating_screen_->ShowOptions("", rs.get(), nullptr, nullptr, shown.put()));
    if (!shown) return;
    TV_RS_TYPE type = TV_RS_TYPE_TIME;
    OleCheck(rs->get_RSType(&type));
    ShowTitled(shown.get(), type == TV_RS_TYPE_SEARCH ? "Record Season" : "Repeating recording");
  }

  // ---- The history ----

  void FillHistory() {
    SetSubtitle(Tr("Recording history"));
    if (!history_) return;
    int32_t closest = -1;
    {
      // The inner block ends this object's life before the closest entry is selected below. In the
      // same scope it would still be holding the earlier selection at that point.
      TSelectionKept kept(history_.get());
      OleCheck(history_->Clear());
      ComPtr<ITVScheduleList> schedules;
      OleCheck(scheduler_->GetDeletedSchedules(schedules.put()));
      int32_t count = 0;
      if (schedules) OleCheck(schedules->get_Count(&count));
      if (count == 0) {
        OleCheck(history_->put_Mode("empty"));
        ComPtr<ISolvanItem> entry;
        OleCheck(history_->Add(entry.put()));
        PutValue(entry.get(), "caption", Variant(Tr("There are no canceled recordings")));
      } else {
        OleCheck(history_->put_Mode("default"));
        const DATE now = solvan::oleauto::Now();
        // Gets a start for each entry added and none for a skipped schedule, so a position in it
        // is also a position in the menu.
        std::vector<DATE> starts;
        ChannelValues channels;
        for (int32_t i = 0; i < count; ++i) {
          ComPtr<ITVSchedule> schedule;
          OleCheck(schedules->get_Items(i, schedule.put()));
          if (!schedule) continue;
          ComPtr<ISolvanItem> entry;
          OleCheck(history_->Add(entry.put()));
          FillRecordingItem(entry.get(), schedule.get(), now, channels);
          DATE start = 0;
          OleCheck(schedule->get_StartTime(&start));
          starts.push_back(start);
        }
        // With starts at 08:00, 11:00 and 20:00 and now at 12:00, the distances are four, one and
        // eight hours, so position 1 is chosen.
        closest = ClosestToNow(starts, now);
      }
    }
    // An empty history leaves -1 and keeps its notice unselected by this line; the count guards
    // against a position the menu does not have.
    if (closest >= 0 && MenuCount(history_.get()) > closest) OleCheck(history_->put_SelectedIndex(closest));
  }

  // ---- Screen helpers ----

  std::string Tr(const std::string& text) const {
    std::string translated;
    OleCheck(System()->Translate(text, &translated));
    return translated;
  }
  std::string Page() const {
    // Without a pages control the name is empty, so CloseBack does not take the details branch.
    std::string page;
    if (pages_) OleCheck(pages_->get_Page(&page));
    return page;
  }
  void ShowPage(const char* page) {
    if (pages_) OleCheck(pages_->put_Page(page));
  }
  // The state set here decides what the next close does: "back" leads RunAction to CloseBack.
  void SetCloseState(const char* state) { OleCheck(screen_->put_ActionState("close", state)); }
  void SetSubtitle(const std::string& text) {
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    PutValue(data.get(), "subtitle", Variant(text));
  }

  // 0 is the start page and 1 to 5 are page steps. CloseBack also reads it to choose between
  // returning to the start page and closing the plug-in.
  uint8_t start_page_ = 0;
  // Doubles as the sign that a lineup is open.
  ComPtr<ITVScheduler> scheduler_;
  ComPtr<ITVProgramScreen> program_screen_;
  ComPtr<ITVRepeatingScheduleScreen> repeating_screen_;
  ComPtr<ITVRecordScreen> record_screen_;
  ComPtr<ITVScheduleScreen> schedule_screen_;
  ComPtr<ISolvanItemList> season_items_;
  // Holds the items behind the to-do menu, the group of all first and then one group per day.
  std::optional<TListOfLists> day_groups_;
  ComPtr<ISolvanScreen> screen_;
  ComPtr<ISolvanPages> pages_;
  ComPtr<ISolvanMenu> menu_, history_, repeating_, details_;
};

// The initializer runs when the library is loaded, so the class is registered before an object can
// be asked for. The comma expression drops the result of AddClass and gives the constant its
// value.
const bool g_registered =
    (ComServerModule::Get().AddClass(CLSID_TVScheduledRecordings, "TVScheduledRecordings Object", "",
                                     &ComCreateObject<TTVScheduledRecordings>, LIBID_TVScheduledRecordingsLib),
     true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("TvRecordingsModule.tlb", TVScheduledRecordingsLib)
