/*
 * Runs the program pages: a list of showings, the details of the selected one and its cast, all on
 * one screen with three pages. Open resets the state, fills the list and draws; afterwards
 * HandleMessage turns list, cast and action messages into page changes or operations. Row i of the
 * list stands for program i of the program list, so the list's selected index decides which
 * program Current returns and Refresh draws. Recording, season rules and further program lists are
 * handed to child screens, made on first use and fed the messages that do not come from this
 * screen.
 */
#include "tv/engine/screens/program_screen.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/screens/record_screen.h"
#include "tv/engine/screens/repeating_schedule_screen.h"
#include "tv/engine/screens/screen_support.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

namespace {

using namespace solvan::tv::screens;

// Used when the caller gives no name, or when the system returns no screen for the name given.
constexpr const char* kProgramScreenName = "tv-program";
// Limits the joined "program-people" text; the cast menu still receives everyone.
constexpr size_t kPeopleShown = 16;

// The translated value names of an item, joined with ", ".
std::string NamesOf(ISolvanSystem* system, ISolvanItem* item) {
  std::vector<std::string> names;
  int32_t count = 0;
  // A null item counts as zero names and gives an empty string, which later hides the flags cell.
  if (item) OleCheck(item->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    OleCheck(item->get_Names(i, &name));
    names.push_back(Translate(system, name));
  }
  return JoinStrings(names, ", ", "");
}

// The name of a person as the cast shows it: the role in brackets unless
// the person acts.
std::string CastName(ITVPerson* person) {
  std::string name, role;
  OleCheck(person->get_Name(&name));
  OleCheck(person->get_Role(&role));
  if (solvan::text::SameText(role, "actor")) return name;
  return name + " (" + role + ")";
}

// Both searches for coming showings start at this moment, taken from the engine's clock.
DATE Now() { return solvan::oleauto::DateFromUnix(solvan::tv::ClockNowUnix()); }

}  // namespace

TTVProgramScreen::TTVProgramScreen(ISolvanSystem* system, ITVListings* listings)
    : TTVScreenPlugin<ITVProgramScreen>(IID_ITVProgramScreen), system_(system), listings_(listings) {
  // Without listings the scheduler stays null, so its users test it before they call it.
  if (listings_) OleCheck(listings_->GetScheduler(scheduler_.put()));
}

// ---- ISolvanPlugin ----

HRESULT TTVProgramScreen::OnMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* result) {
  // The answer is set to true before the handler runs, so an exception inside the handler leaves
  // true in place.
  if (!result) return E_POINTER;
  *result = VARIANT_TRUE;
  return Safe([&] { *result = Bool(HandleMessage(message)); });
}

// ---- Showing ----

HRESULT TTVProgramScreen::Show(ITVProgramList* Programs, VARIANT_BOOL AllowViewUpcoming, VARIANT_BOOL StartWithList,
                               const std::string& ScreenName, ISolvanScreen** Result) {
  return Safe(
      [&] { CopyToOut(Open(Programs, Yes(AllowViewUpcoming), Yes(StartWithList), ScreenName), Result); }, Result);
}

// Returns null when there is nothing to show or the screen lacks a needed control. screen_ is set
// only once the controls are found, so after such a failure Refresh does nothing and no message is
// taken for one of this screen's own.
TTVProgramScreen::ScreenPtr TTVProgramScreen::Open(ITVProgramList* programs, bool allow_upcoming,
                                                   bool start_with_list, const std::string& name) {
  // The same object can be shown again, as ShowNested does with its child. Everything from the
  // last showing goes first, so that no old control, child screen or "came from the list" mark is
  // mixed with the new programs.
  programs_ = nullptr;
  screen_ = nullptr;
  pages_ = nullptr;
  list_ = cast_ = nullptr;
  nested_ = nullptr;
  record_ = nullptr;
  repeating_ = nullptr;
  details_from_list_ = false;
  int32_t count = 0;
  if (programs) OleCheck(programs->get_Count(&count));
  if (!system_ || !listings_ || count == 0) return nullptr;
  programs_ = ComPtr<ITVProgramList>(programs);
  allow_upcoming_ = allow_upcoming;
  ScreenPtr screen;
  if (!name.empty()) {
    screen_name_ = name;
    OleCheck(system_->NewScreen(name, nullptr, screen.put()));
  }
  if (!screen) {
    screen_name_ = kProgramScreenName;
    OleCheck(system_->NewScreen(screen_name_, nullptr, screen.put()));
  }
  if (!screen) return nullptr;
  pages_ = ControlAs<ISolvanPages>(screen.get(), "pages");
  list_ = ControlAs<ISolvanMenu>(screen.get(), "list");
  cast_ = ControlAs<ISolvanMenu>(screen.get(), "cast");
  // The list is needed even when only details are shown, because its selection says which program
  // is current. The cast menu may be missing; the code that uses it checks for that.
  if (!pages_ || !list_) {
    pages_ = nullptr;
    list_ = cast_ = nullptr;
    return nullptr;
  }
  screen_ = screen;
  // One program opens on its details even if the caller asked for the list; with two or more the
  // caller's wish counts.
  OleCheck(pages_->put_Page(start_with_list && count > 1 ? "list" : "details"));
  // The rows must exist before one is selected, and the selection must stand before Refresh reads
  // it. Show comes last, so the screen appears already filled.
  FillList();
  OleCheck(list_->put_SelectedIndex(0));
  Refresh();
  OleCheck(screen_->Show());
  return screen_;
}

// Works in two passes: the first captions rows with titles and collects the folded search titles,
// the second replaces captions with subtitles if just one series was found. "News" and "NEWS" fold
// to one entry and count as one series.
void TTVProgramScreen::FillList() {
  OleCheck(list_->Clear());
  int32_t count = 0;
  OleCheck(programs_->get_Count(&count));
  std::set<std::string> titles;  // folded: case does not part a series
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVProgram> program;
    OleCheck(programs_->get_Items(i, program.put()));
    ComPtr<ISolvanItem> item;
    // The row is added before the null check, so a missing program leaves an empty row and the
    // later rows keep the same index as their programs.
    OleCheck(list_->Add(item.put()));
    if (!program || !item) continue;
    ComPtr<ISolvanItem> values;
    OleCheck(program->GetAsSolvanItem(values.put()));
    if (values) OleCheck(item->CopyFrom(values.get()));
    ComPtr<ITVChannel> channel;
    OleCheck(program->get_Channel(channel.put()));
    if (channel) {
      ComPtr<ISolvanItem> channel_values;
      OleCheck(channel->GetAsSolvanItem(channel_values.put()));
      if (channel_values) OleCheck(item->CopyFrom(channel_values.get()));
    }
    std::string title, search_title;
    OleCheck(program->get_Title(&title));
    OleCheck(program->get_SearchTitle(&search_title));
    // Put after both copies, so a "caption" among the program's or channel's values cannot replace
    // the title.
    OleCheck(item->put_Values(Variant("caption"), Variant(title)));
    titles.insert(solvan::text::FoldCase(search_title));
  }
  // One series: its episodes are told apart by their subtitles.
  if (titles.size() != 1) return;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVProgram> program;
    OleCheck(programs_->get_Items(i, program.put()));
    if (!program) continue;
    std::string subtitle;
    OleCheck(program->get_Subtitle(&subtitle));
    // An episode without a subtitle keeps its title as caption, so its row is not left blank.
    if (subtitle.empty()) continue;
    ComPtr<ISolvanItem> item;
    OleCheck(list_->get_Items(i, item.put()));
    if (item) OleCheck(item->put_Values(Variant("caption"), Variant(subtitle)));
  }
}

std::string TTVProgramScreen::Page() const {
  std::string page;
  if (pages_) OleCheck(pages_->get_Page(&page));
  return page;
}

void TTVProgramScreen::ShowPage(const char* page) { OleCheck(pages_->put_Page(page)); }

int32_t TTVProgramScreen::ListCount() const {
  int32_t count = 0;
  if (list_) OleCheck(list_->get_Count(&count));
  return count;
}

// Gives null when nothing is selected or the index lies outside the program list; the operations
// below then do nothing.
ComPtr<ITVProgram> TTVProgramScreen::Current() const {
  if (!list_ || !programs_) return nullptr;
  int32_t index = -1, count = 0;
  OleCheck(list_->get_SelectedIndex(&index));
  OleCheck(programs_->get_Count(&count));
  if (index < 0 || index >= count) return nullptr;
  ComPtr<ITVProgram> program;
  OleCheck(programs_->get_Items(index, program.put()));
  return program;
}

// Redraws everything from the selected program. The data is cleared first because some values are
// written only under a condition: "position", for instance, would otherwise linger from an earlier
// program. With no valid selection the data stays empty.
void TTVProgramScreen::Refresh() {
  if (!screen_ || !list_ || !programs_) return;
  OleCheck(screen_->BeginUpdate());
  try {
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    if (data) OleCheck(data->Clear());
    int32_t index = -1, count = 0;
    OleCheck(list_->get_SelectedIndex(&index));
    OleCheck(programs_->get_Count(&count));
    if (index >= 0 && index < count) {
      ComPtr<ITVProgram> program;
      OleCheck(programs_->get_Items(index, program.put()));
      if (program) RefreshData(program.get(), index, count);
    }
  } catch (...) {
    // The update must be closed on the error path too, or the BeginUpdate above would stay
    // unmatched; the error then goes on to the caller.
    OleCheck(screen_->EndUpdate());
    throw;
  }
  OleCheck(screen_->EndUpdate());
}

// Writes the texts, rebuilds the cast menu and then sets the visibility of the actions from the
// page, the program's state and its place in the list. It expects a valid index and runs inside
// Refresh's update bracket.
void TTVProgramScreen::RefreshData(ITVProgram* program, int32_t index, int32_t count) {
  const std::string page = Page();
  const bool details = page == "details", listing = page == "list";
  const int32_t items = ListCount();
  const bool first = index == 0, last = index == items - 1;
  // Reaching the list forgets how the details were opened; selecting a row sets the mark again.
  // The cast page leaves it alone, so going to the cast and back keeps the way to the list.
  if (listing) details_from_list_ = false;

  ComPtr<ISolvanItem> data;
  OleCheck(screen_->get_Data(data.put()));
  std::string title, subtitle;
  OleCheck(program->get_Title(&title));
  OleCheck(program->get_Subtitle(&subtitle));
  OleCheck(data->put_Values(Variant("title"), Variant(title)));
  OleCheck(data->put_Values(Variant("subtitle"), Variant(subtitle)));
  ComPtr<ISolvanItem> selected;
  OleCheck(list_->get_Selected(selected.put()));
  if (selected) OleCheck(data->CopyFrom(selected.get()));
  ComPtr<ITVProgramDetails> program_details;
  OleCheck(program->get_Details(program_details.put()));
  if (program_details) {
    ComPtr<ISolvanItem> values;
    OleCheck(program_details->GetAsSolvanItem(values.put()));
    if (values) OleCheck(data->CopyFrom(values.get()));
  }

  // Null when no rule covers the program; the season action is offered just in that case.
  ComPtr<ITVRepeatingSchedule> series;
  OleCheck(program->GetRepeatingSchedule(listings_.get(), series.put()));

  std::string flags, genres;
  std::vector<std::string> directors, others;
  if (cast_) OleCheck(cast_->Clear());
  if (program_details) {
    ComPtr<ISolvanItem> shown_flags;
    OleCheck(program_details->GetDisplayFlags(shown_flags.put()));
    flags = NamesOf(system_.get(), shown_flags.get());
    std::string premiere;
    OleCheck(program_details->get_PremiereFinale(&premiere));
    // The separator is added only if flags came before: "HD" and "Finale" give "HD, Finale", while
    // "Finale" alone stays as it is.
    if (!premiere.empty()) flags += (flags.empty() ? "" : ", ") + premiere;
    ComPtr<ISolvanItem> genre_names;
    OleCheck(program_details->get_Genres(genre_names.put()));
    genres = NamesOf(system_.get(), genre_names.get());
    int32_t people = 0;
    OleCheck(program_details->get_PeopleCount(&people));
    for (int32_t i = 0; i < people; ++i) {
      ComPtr<ITVPerson> person;
      OleCheck(program_details->get_People(i, person.put()));
      if (!person) continue;
      const std::string name = CastName(person.get());
      std::string role;
      OleCheck(person->get_Role(&role));
      (solvan::text::SameText(role, "director") ? directors : others).push_back(name);
      // Without a cast menu the names still reach the joined text; only the menu rows are left
      // out.
      if (!cast_) continue;
      int32_t id = 0;
      OleCheck(person->get_ID(&id));
      ComPtr<ISolvanItem> item;
      OleCheck(cast_->Add(item.put()));
      if (!item) continue;
      OleCheck(item->put_Values(Variant("caption"), Variant(name)));
      // PersonPrograms reads this value back from the selected row to know whom to search for.
      OleCheck(item->put_Values(Variant("person-id"), Variant(id)));
    }
  }
  OleCheck(data->put_Values(Variant("program-flags"), Variant(flags)));
  SetCellVisible(screen_.get(), "flags-cell", !flags.empty());
  VARIANT_BOOL recorded = VARIANT_FALSE, over = VARIANT_FALSE, on_now = VARIANT_FALSE;
  OleCheck(program->get_IsToBeRecorded(&recorded));
  OleCheck(program->get_IsOver(&over));
  OleCheck(program->get_IsOnNow(&on_now));
  for (const char* cell : {"record-marker-cell", "record-marker-cell2"})
    SetCellVisible(screen_.get(), cell, Yes(recorded));
  OleCheck(data->put_Values(Variant("program-genres"), Variant(genres)));
  std::vector<std::string> people = directors;
  people.insert(people.end(), others.begin(), others.end());
  // Directors were put in front, so the cut falls on the others first: 2 directors and 20 others
  // make 22 names, of which both directors and the first 14 others remain.
  if (people.size() > kPeopleShown) people.resize(kPeopleShown);
  OleCheck(data->put_Values(Variant("program-people"), Variant(JoinStrings(people, ", ", ""))));
  // Index 2 of 7 rows reads "3 of 7" in the translated pattern. A single row gets no position, and
  // the cleared data holds no old one.
  if (items > 1)
    OleCheck(data->put_Values(Variant("position"),
                              Variant(Format(Translate(system_.get(), "%d of %d"), {index + 1, items}))));

  int32_t cast_count = 0;
  if (cast_) OleCheck(cast_->get_Count(&cast_count));
  const bool several = count > 1;
  // Actions are set both ways on each refresh, so one that no longer applies is hidden again. They
  // need the details page; on the list and cast pages these are all hidden.
  auto show = [&](const char* action, bool visible) { OleCheck(screen_->put_ActionVisible(action, Bool(visible))); };
  show("watch", details && Yes(on_now));
  show("record", details && !Yes(over) && !Yes(recorded));
  show("cancel", details && !Yes(over) && Yes(recorded));
  show("record-options", details && !Yes(over) && Yes(recorded));
  show("reminder", details && !Yes(over) && !Yes(on_now));
  // The screen opened by Upcoming gets false here, as it would search for the same title again.
  show("upcoming", details && allow_upcoming_);
  show("show-list", details && several);
  show("next", details && several && !last);
  show("previous", details && several && !first);
  show("season", details && !series);
  show("cast", details && cast_count > 0);
  // A recording still running can be stopped or changed after the showing.
  if (Yes(recorded) && scheduler_) {
    // Overrides the two rules above that hide these actions once a showing is over. If a showing
    // ended at 21:00 and its recording runs to 21:05, then at 21:02 the first pass hides "cancel"
    // and this one brings it back. This must stay after the first pass.
    int32_t schedule_id = 0;
    OleCheck(program->get_ScheduleID(&schedule_id));
    ComPtr<ITVSchedule> schedule;
    OleCheck(scheduler_->FindSchedule(schedule_id, schedule.put()));
    VARIANT_BOOL running = VARIANT_FALSE;
    if (schedule) OleCheck(schedule->get_IsInProgress(&running));
    if (Yes(running)) {
      show("cancel", details);
      show("record-options", details);
    }
  }
  // The state decides what the close action does in HandleAction: "close" on the list and on
  // details opened directly, "back" on the cast page and on details reached from the list.
  OleCheck(screen_->put_ActionState("close", listing || (details && !details_from_list_) ? "close" : "back"));
}

// ---- Messages ----

bool TTVProgramScreen::HandleMessage(ISolvanMessage* message) {
  if (!message) return true;
  VARIANT_BOOL yes = VARIANT_FALSE;
  if (screen_) OleCheck(message->IsFromScreen(screen_.get(), &yes));
  if (Yes(yes)) {
    auto command = [&](const char* name) {
      VARIANT_BOOL is = VARIANT_FALSE;
      OleCheck(message->IsCommand(name, &is));
      return Yes(is);
    };
    OleCheck(message->IsFromControl(list_.get(), &yes));
    if (Yes(yes)) {
      if (SubjectIs(message, "control.*.selection-changed")) {
        Refresh();
      } else if (command("back")) {
        OleCheck(screen_->FocusPrevious());
      } else if (command("select")) {
        ShowPage("details");
        // Set before Refresh, which reads it to turn the close action into "back".
        details_from_list_ = true;
        Refresh();
      } else if (command("record")) {
        ComPtr<ITVProgram> program = Current();
        VARIANT_BOOL recorded = VARIANT_FALSE;
        if (program) OleCheck(program->get_IsToBeRecorded(&recorded));
        // From the list, one command toggles: a program already set to record is cancelled,
        // another is recorded.
        if (Yes(recorded))
          Cancel();
        else
          Record();
      }
      return true;
    }
    if (cast_) {
      OleCheck(message->IsFromControl(cast_.get(), &yes));
      if (Yes(yes)) {
        if (command("back"))
          OleCheck(screen_->FocusPrevious());
        else if (command("select"))
          PersonPrograms();
        return true;
      }
    }
    OleCheck(message->IsAction(&yes));
    if (Yes(yes)) {
      Variant action;
      OleCheck(message->get_Values(Variant("action"), &action));
      HandleAction(solvan::oleauto::VariantToString(action), message);
    }
    return true;
  }
  if (SubjectIs(message, kProgramChanged)) {
    Variant id;
    OleCheck(message->get_Values(Variant("program-id"), &id));
    // A message without a readable program-id gives 0, which reloads all the programs.
    UpdatePrograms(VarToIntDef(id, 0));
  }
  bool answer = true;
  // A nested screen may drop itself through this very call.
  auto pass = [&](auto screen) {
    if (!screen) return;
    VARIANT_BOOL delivered = VARIANT_TRUE;
    OleCheck(screen->OnMessage(system_.get(), message, &delivered));
    answer = Yes(delivered);
  };
  pass(nested_);
  pass(record_);
  pass(repeating_);
  return answer;
}

void TTVProgramScreen::HandleAction(const std::string& action, ISolvanMessage* message) {
  if (action == "close") {
    Variant state;
    OleCheck(message->get_Values(Variant("state"), &state));
    if (solvan::oleauto::VariantToString(state) == "close") {
      VARIANT_BOOL closed = VARIANT_FALSE;
      OleCheck(screen_->Close(VARIANT_TRUE, &closed));
      return;
    }
    // Goes back one level: from the cast to the details, from the details to the list.
    ShowPage(Page() == "cast" ? "details" : "list");
    Refresh();
  } else if (action == "watch") {
    Watch();
  } else if (action == "record") {
    Record();
  } else if (action == "cancel") {
    Cancel();
  } else if (action == "record-options") {
    RecordingOptions();
  } else if (action == "upcoming") {
    Upcoming();
  } else if (action == "cast") {
    ShowPage("cast");
    Refresh();
  } else if (action == "show-list") {
    ShowPage("list");
    Refresh();
  } else if (action == "next" || action == "previous") {
    int32_t index = -1;
    OleCheck(list_->get_SelectedIndex(&index));
    index += action == "next" ? 1 : -1;
    // A step past either end is ignored. There is no Refresh here because the list's
    // selection-changed message leads to one.
    if (index >= 0 && index < ListCount()) OleCheck(list_->put_SelectedIndex(index));
  } else if (action == "season") {
    RecordSeason();
  }
}

// A positive id reloads the first program that has it, 0 reloads them all, and a negative id
// reloads none. The redraw follows in each case, since the selected program may be the changed
// one.
void TTVProgramScreen::UpdatePrograms(int32_t program_id) {
  if (!programs_ || !list_) return;
  int32_t count = 0;
  OleCheck(programs_->get_Count(&count));
  for (int32_t i = 0; program_id >= 0 && i < count; ++i) {
    ComPtr<ITVProgram> program;
    OleCheck(programs_->get_Items(i, program.put()));
    if (!program) continue;
    int32_t id = 0;
    OleCheck(program->get_ID(&id));
    if (program_id != 0 && id != program_id) continue;
    VARIANT_BOOL reloaded = VARIANT_FALSE;
    OleCheck(program->Reload(&reloaded));
    ComPtr<ISolvanItem> values, item;
    OleCheck(program->GetAsSolvanItem(values.put()));
    OleCheck(list_->get_Items(i, item.put()));
    if (values && item) OleCheck(item->CopyFrom(values.get()));
    if (program_id > 0) break;
  }
  Refresh();
}

// ---- Operations ----

void TTVProgramScreen::Watch() {
  ComPtr<ITVProgram> program = Current();
  if (!program) return;
  VARIANT_BOOL on_now = VARIANT_FALSE;
  OleCheck(program->get_IsOnNow(&on_now));
  // Asked again here because the showing may have ended since the page was last drawn.
  if (!Yes(on_now)) return;
  int32_t channel = 0;
  OleCheck(program->get_ChannelID(&channel));
  SendWatch(system_.get(), channel);
}

// Makes the record screen at first need and keeps it in record_, where HandleMessage finds it to
// pass messages on. Open drops it.
bool TTVProgramScreen::RecordScreen() {
  if (!record_) record_ = ComPtr<ITVRecordScreen>(MakeCom<TTVRecordScreen>(system_.get(), listings_.get()));
  return record_ != nullptr;
}

bool TTVProgramScreen::RepeatingScreen() {
  if (!repeating_)
    repeating_ =
        ComPtr<ITVRepeatingScheduleScreen>(MakeCom<TTVRepeatingScheduleScreen>(system_.get(), listings_.get()));
  return repeating_ != nullptr;
}

void TTVProgramScreen::Record() {
  ComPtr<ITVProgram> program = Current();
  if (!program || !RecordScreen()) return;
  ScreenPtr shown;
  OleCheck(record_->RecordProgram(program.get(), VARIANT_TRUE, VARIANT_TRUE, "", shown.put()));
}

void TTVProgramScreen::Cancel() {
  ComPtr<ITVProgram> program = Current();
  if (!program) return;
  VARIANT_BOOL recorded = VARIANT_FALSE;
  OleCheck(program->get_IsToBeRecorded(&recorded));
  // The state is read afresh, and the record screen is not even created when there is nothing to
  // cancel.
  if (!Yes(recorded) || !RecordScreen()) return;
  ScreenPtr shown;
  OleCheck(record_->CancelRecording(program.get(), "", shown.put()));
}

// The title is put before Show, so the screen comes up with it; a null screen means there is
// nothing to show.
void TTVProgramScreen::ShowSeasonScreen(ISolvanScreen* screen) {
  if (!screen) return;
  SetData(screen, "title", Variant(Translate(system_.get(), "Record Season")));
  OleCheck(screen->Show());
}

void TTVProgramScreen::RecordingOptions() {
  ComPtr<ITVProgram> program = Current();
  if (!program) return;
  ComPtr<ITVRepeatingSchedule> series;
  OleCheck(program->GetRepeatingSchedule(listings_.get(), series.put()));
  // No rule stands behind this recording, so its options are those of a single recording and the
  // record screen takes over.
  if (!series) {
    Record();
    return;
  }
  if (!RepeatingScreen()) return;
  ScreenPtr shown;
  OleCheck(repeating_->ShowOptions("season ticket", series.get(), program.get(), nullptr, shown.put()));
  ShowSeasonScreen(shown.get());
}

// Looks for a rule to edit in three steps: the one that covers this program, then a stored search
// rule with the same title, then a new one. The second step keeps a series from getting a second
// rule when this showing is not tied to the first.
void TTVProgramScreen::RecordSeason() {
  ComPtr<ITVProgram> program = Current();
  if (!program || !scheduler_) return;
  ComPtr<ITVRepeatingSchedule> series;
  OleCheck(program->GetRepeatingSchedule(listings_.get(), series.put()));
  std::string title;
  int32_t channel = 0;
  OleCheck(program->get_Title(&title));
  OleCheck(program->get_ChannelID(&channel));
  if (!series) {
    ComPtr<ITVRepeatingScheduleList> all;
    OleCheck(scheduler_->GetRepeatingSchedules(all.put()));
    int32_t count = 0;
    if (all) OleCheck(all->get_Count(&count));
    for (int32_t i = 0; i < count && !series; ++i) {
      ComPtr<ITVRepeatingSchedule> rs;
      OleCheck(all->get_Items(i, rs.put()));
      if (!rs) continue;
      TV_RS_TYPE type{};
      std::string rs_title;
      int32_t rs_channel = 0;
      OleCheck(rs->get_RSType(&type));
      OleCheck(rs->get_Title(&rs_title));
      OleCheck(rs->get_ChannelID(&rs_channel));
      // A rule's channel 0 matches every channel. For "Garden Hour" on channel 5, a rule of that
      // title with channel 0 or 5 is taken and one with channel 7 is not. Titles must be equal to
      // the letter.
      if (type == TV_RS_TYPE_SEARCH && rs_title == title && (rs_channel == 0 || rs_channel == channel)) series = rs;
    }
  }
  if (!series) {
    OleCheck(scheduler_->CreateRepeatingSchedule(series.put()));
    if (!series) return;
    std::string search_title, user;
    OleCheck(program->get_SearchTitle(&search_title));
    OleCheck(system_->get_CurrentUser(&user));
    OleCheck(series->put_RSType(TV_RS_TYPE_SEARCH));
    OleCheck(series->put_Title(title));
    OleCheck(series->put_ChannelID(channel));
    // The rule shows the full title but searches by the search title, the same text Upcoming looks
    // for.
    OleCheck(series->put_SearchCriteria("title " + search_title));
    OleCheck(series->put_CreatedBy(user));
  }
  if (!RepeatingScreen()) return;
  ScreenPtr shown;
  // A new rule is only filled in here; nothing in this method adds it to the stored ones.
  OleCheck(repeating_->Edit(series.get(), shown.put()));
  ShowSeasonScreen(shown.get());
}

// The child is another program screen, reused for later searches. It is asked to start with the
// list, but a single program still opens on its details.
void TTVProgramScreen::ShowNested(ITVProgramList* programs, bool allow_upcoming) {
  if (!nested_) nested_ = ComPtr<ITVProgramScreen>(MakeCom<TTVProgramScreen>(system_.get(), listings_.get()));
  ScreenPtr shown;
  OleCheck(nested_->Show(programs, Bool(allow_upcoming), VARIANT_TRUE, "", shown.put()));
}

void TTVProgramScreen::Upcoming() {
  ComPtr<ITVProgram> program = Current();
  if (!program) return;
  std::string search_title;
  int32_t id = 0;
  OleCheck(program->get_SearchTitle(&search_title));
  OleCheck(program->get_ID(&id));
  ComPtr<ITVProgramList> found;
  OleCheck(listings_->SearchByTitle(search_title, 0, Now(), 0, found.put()));
  if (!found) return;
  int32_t index = -1, count = 0;
  OleCheck(found->IndexOfProgram(id, &index));
  // The program being viewed is taken out of its own results; the count is read afterwards, so
  // nothing opens if it was the sole hit.
  if (index >= 0) OleCheck(found->Remove(index));
  OleCheck(found->get_Count(&count));
  if (count > 0) ShowNested(found.get(), false);
}

void TTVProgramScreen::PersonPrograms() {
  ComPtr<ITVProgram> program = Current();
  if (!program || !cast_) return;
  ComPtr<ISolvanItem> person;
  OleCheck(cast_->get_Selected(person.put()));
  if (!person) return;
  // A row without a readable id gives 0.
  const int32_t person_id = VarToIntDef(ValueOf(person.get(), "person-id"), 0);
  ComPtr<ITVProgramList> found;
  OleCheck(listings_->SearchByPerson(person_id, 0, Now(), 0, found.put()));
  if (!found) return;
  int32_t count = 0, id = 0, index = -1;
  OleCheck(found->get_Count(&count));
  OleCheck(program->get_ID(&id));
  // The position matters only for a single hit. If that hit is the program being viewed, nothing
  // opens; with three hits including it, all three are shown.
  if (count == 1) OleCheck(found->IndexOfProgram(id, &index));
  if (count == 0 || (count == 1 && index == 0)) return;
  ShowNested(found.get(), true);
}
