/*
 * Runs the dialog for one recording: an opening method settles program_ and schedule_,
 * BuildRecordScreen makes a fresh themed screen around them, and the rest happens in answer to
 * messages. An empty program_ marks a manual recording, whose day, times and channel come from
 * up-downs; with a programme they come from the programme itself. The "record" action copies the
 * choices into schedule_ and hands it to the scheduler, which leads to the confirmation page, a
 * closed screen or the conflicts page. From the conflicts page a nested screen can cancel a
 * recording in the way, and the change message that follows makes the save run again with the same
 * schedule_.
 */
#include "tv/engine/screens/record_screen.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iterator>
#include <string>

#include "foundation/install_folders.h"
#include "foundation/locale/date_format.h"
#include "foundation/path_utils.h"
#include "foundation/variant_utils.h"
#include "platform/inifile/ini_file.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/screens/screen_support.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

namespace {

using namespace solvan::tv::screens;

constexpr const char* kScreenName = "tv-record";
constexpr int32_t kAddScheduleOK = 0;
constexpr int32_t kAddScheduleConflict = 8;

// The defaults file's keys, in the order of the up-downs whose "code" each
// keeps: keep, hard paddings, quality, soft paddings.
constexpr const char* kDefaultKeys[] = {"keep-until", "hard-padding-before", "hard-padding-after",
                                        "quality",    "soft-padding-before", "soft-padding-after"};

// The pointer comes back empty when the schedule has no programme. RecordSchedule and
// CancelSchedule branch on that to choose between the programme route and the manual one.
ComPtr<ITVProgram> ProgramOf(ITVSchedule* schedule) {
  ComPtr<ITVProgram> program;
  OleCheck(schedule->GetProgram(program.put()));
  return program;
}

}  // namespace

TTVRecordScreen::TTVRecordScreen(ISolvanSystem* system, ITVListings* listings)
    : TTVScreenPlugin<ITVRecordScreen>(IID_ITVRecordScreen), system_(system), listings_(listings) {}

// ---- ISolvanPlugin ----

HRESULT TTVRecordScreen::OnMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* result) {
  // The answer is written before the handler runs, so the opener gets the same one whether
  // handling succeeds or fails halfway.
  if (!result) return E_POINTER;
  *result = VARIANT_TRUE;
  return Safe([&] { HandleMessage(message); });
}

// ---- Opening ----

HRESULT TTVRecordScreen::RecordProgram(ITVProgram* Prog, VARIANT_BOOL ShowOptions, VARIANT_BOOL ShowConfirmation,
                                       const std::string&, ISolvanScreen** Result) {
  // The screen name argument is ignored: BuildRecordScreen opens kScreenName whatever the caller
  // passes.
  return Safe([&] { CopyToOut(OpenProgram(Prog, Yes(ShowOptions), Yes(ShowConfirmation)), Result); }, Result);
}

// Gives back no screen when the programme has no schedule, so a caller must be ready for an empty
// result.
HRESULT TTVRecordScreen::CancelRecording(ITVProgram* Prog, const std::string&, ISolvanScreen** Result) {
  return Safe([&] { CopyToOut(OpenCancelProgram(Prog), Result); }, Result);
}

// A schedule with a programme is handled as that programme: OpenProgram then asks the programme
// for its schedule instead of using the one passed in. Only a schedule without a programme is
// edited directly, as a manual recording.
HRESULT TTVRecordScreen::RecordSchedule(ITVSchedule* Schedule, ISolvanScreen** Result) {
  return Safe(
      [&] {
        // A null schedule opens nothing and is not an error here, while a null programme in
        // OpenProgram throws.
        if (!Schedule) return;
        if (ComPtr<ITVProgram> program = ProgramOf(Schedule)) {
          CopyToOut(OpenProgram(program.get(), true, true), Result);
          return;
        }
        // This must be cleared before building. The object can be opened again, and a programme
        // left from an earlier opening would make BuildRecordScreen show the programme cells
        // instead of the manual ones.
        program_ = nullptr;
        schedule_ = ComPtr<ITVSchedule>(Schedule);
        if (!BuildRecordScreen()) return;
        show_options_ = show_confirmation_ = VARIANT_TRUE;
        VARIANT_BOOL is_new = VARIANT_TRUE;
        OleCheck(schedule_->get_IsNew(&is_new));
        SetTitle(Yes(is_new) ? "Recording options" : "Change recording options");
        // One of the two ways out is visible at a time: "close" for a new recording, "no-change"
        // for one that already exists. HandleAction treats them alike, so the difference is only
        // in what the user is offered.
        OleCheck(screen_->put_ActionVisible("close", is_new));
        OleCheck(screen_->put_ActionVisible("no-change", Yes(is_new) ? VARIANT_FALSE : VARIANT_TRUE));
        OleCheck(screen_->Show());
        CopyToOut(screen_, Result);
      },
      Result);
}

// Takes the same fork as RecordSchedule: through the programme if there is one, otherwise with the
// passed schedule and an empty program_.
HRESULT TTVRecordScreen::CancelSchedule(ITVSchedule* Schedule, ISolvanScreen** Result) {
  return Safe(
      [&] {
        if (!Schedule) return;
        if (ComPtr<ITVProgram> program = ProgramOf(Schedule)) {
          CopyToOut(OpenCancelProgram(program.get()), Result);
          return;
        }
        program_ = nullptr;
        schedule_ = ComPtr<ITVSchedule>(Schedule);
        CopyToOut(OpenCancelled("Cancel recording"), Result);
      },
      Result);
}

// Uses the programme's own schedule if it has one and creates one otherwise. The result is empty
// when the listings, the scheduler, the new schedule or the screen cannot be had; a null programme
// throws.
TTVRecordScreen::ScreenPtr TTVRecordScreen::OpenProgram(ITVProgram* program, bool show_options,
                                                        bool show_confirmation) {
  if (!program) throw solvan::com::ComError(E_INVALIDARG, "No programme to record");
  program_ = ComPtr<ITVProgram>(program);
  schedule_ = nullptr;
  OleCheck(program->GetSchedule(schedule_.put()));
  if (!schedule_) {
    if (!listings_) return nullptr;
    ComPtr<ITVScheduler> scheduler;
    OleCheck(listings_->GetScheduler(scheduler.put()));
    if (!scheduler) return nullptr;
    OleCheck(scheduler->CreateSchedule(schedule_.put()));
    if (!schedule_) return nullptr;
    // The new schedule is only tied to the programme here. Its times, channel and title are
    // written by ApplyRecordingOptions once the user chooses "record", so leaving the screen
    // before that adds nothing to the scheduler.
    int32_t id = 0;
    OleCheck(program->get_ID(&id));
    OleCheck(schedule_->put_ProgramID(id));
  }
  if (!BuildRecordScreen()) return nullptr;
  VARIANT_BOOL recorded = VARIANT_FALSE;
  OleCheck(program->get_IsToBeRecorded(&recorded));
  // A programme already set to record overrides the caller's wishes. For example, ShowConfirmation
  // false with recorded true still gives show_confirmation_ true, so SaveRecording ends on the
  // confirmation page instead of closing at once.
  show_options_ = show_options || Yes(recorded) ? VARIANT_TRUE : VARIANT_FALSE;
  show_confirmation_ = show_confirmation || Yes(recorded) ? VARIANT_TRUE : VARIANT_FALSE;
  SetTitle(Yes(recorded) ? "Change recording options" : "Recording options");
  OleCheck(screen_->put_ActionVisible("close", Yes(recorded) ? VARIANT_FALSE : VARIANT_TRUE));
  OleCheck(screen_->put_ActionVisible("no-change", recorded));
  OleCheck(screen_->Show());
  return screen_;
}

// Without a schedule there is nothing to cancel, so no screen is built and the result is empty.
TTVRecordScreen::ScreenPtr TTVRecordScreen::OpenCancelProgram(ITVProgram* program) {
  if (!program) throw solvan::com::ComError(E_INVALIDARG, "No programme to cancel");
  program_ = ComPtr<ITVProgram>(program);
  schedule_ = nullptr;
  OleCheck(program->GetSchedule(schedule_.put()));
  if (!schedule_) return nullptr;
  return OpenCancelled("Cancel recording");
}

// Shared end of both cancelling routes; program_ and schedule_ must be set before the call. The
// page is switched before Show, so the user meets the prompt and not the options.
TTVRecordScreen::ScreenPtr TTVRecordScreen::OpenCancelled(const std::string& title) {
  if (!BuildRecordScreen()) return nullptr;
  SetTitle(title);
  OleCheck(pages_->put_Page("delete-prompt"));
  OleCheck(screen_->Show());
  return screen_;
}

// ---- Building ----

bool TTVRecordScreen::BuildRecordScreen() {
  // Everything that belonged to the former screen goes first, the nested screen and the scheduler
  // included, so a failure below leaves no controls of an old screen behind. program_ and
  // schedule_ stay, because they are the input the callers have just set.
  screen_ = nullptr;
  pages_ = nullptr;
  conflict_list_ = nullptr;
  keep_ = start_ = stop_ = folder_ = quality_ = padding_ = after_padding_ = nullptr;
  start_time_ = stop_time_ = date_ = channel_ = nullptr;
  scheduler_ = nullptr;
  nested_ = nullptr;
  if (!system_ || !listings_ || !schedule_) return false;
  screen_name_ = kScreenName;
  ScreenPtr screen;
  OleCheck(system_->NewScreen(screen_name_, nullptr, screen.put()));
  if (!screen) return false;
  // The pages control is the one the screen cannot do without. screen_ is assigned only after it
  // is found, so a set screen_ means a set pages_, and SaveRecording and others use pages_ without
  // testing it.
  pages_ = ControlAs<ISolvanPages>(screen.get(), "pages");
  if (!pages_) return false;
  screen_ = screen;
  // The other controls may be absent from the theme. Their pointers can then be empty, which is
  // why direct uses test them first.
  conflict_list_ = ControlAs<ISolvanMenu>(screen_.get(), "conflict-list");
  keep_ = ControlAs<ISolvanUpDown>(screen_.get(), "keep-ud");
  start_ = ControlAs<ISolvanUpDown>(screen_.get(), "start-ud");
  stop_ = ControlAs<ISolvanUpDown>(screen_.get(), "stop-ud");
  folder_ = ControlAs<ISolvanUpDown>(screen_.get(), "folder-ud");
  quality_ = ControlAs<ISolvanUpDown>(screen_.get(), "quality-ud");
  padding_ = ControlAs<ISolvanUpDown>(screen_.get(), "padding-ud");
  after_padding_ = ControlAs<ISolvanUpDown>(screen_.get(), "after-padding-ud");
  start_time_ = ControlAs<ISolvanUpDown>(screen_.get(), "start-time-ud");
  stop_time_ = ControlAs<ISolvanUpDown>(screen_.get(), "stop-time-ud");
  date_ = ControlAs<ISolvanUpDown>(screen_.get(), "date-ud");
  channel_ = ControlAs<ISolvanUpDown>(screen_.get(), "channel-ud");

  OleCheck(screen_->put_ActionState("default", "default-off"));
  OleCheck(screen_->BeginUpdate());
  // The update must be closed on the failing path too, or the screen would be left with an open
  // BeginUpdate.
  try {
    FillData();
  } catch (...) {
    OleCheck(screen_->EndUpdate());
    throw;
  }
  OleCheck(screen_->EndUpdate());

  // The two sets of cells exclude each other: a manual recording sets its own times, day and
  // channel, while a programme has these already and offers only hard paddings before and after.
  const bool manual = !program_;
  for (const char* cell : {"start-time-menu-cell", "stop-time-menu-cell", "date-menu-cell", "channel-menu-cell"})
    SetCellVisible(cell, manual);
  for (const char* cell : {"start-menu-cell", "stop-menu-cell"}) SetCellVisible(cell, !manual);

  // Starting values for a manual recording, given to existing schedules as well;
  // SelectFromSchedule replaces them below. The stop lies 1/24 of a day after the start, so a
  // start of 20:30 proposes 21:30.
  if (manual) {
    const DATE now = solvan::oleauto::DateFromUnix(solvan::tv::ClockNowUnix());
    const DATE start = FloorToHalfHour(now);
    if (start_time_) OleCheck(start_time_->put_Value(Variant::FromDate(start)));
    if (stop_time_) OleCheck(stop_time_->put_Value(Variant::FromDate(start + 1.0 / 24)));
    if (date_) OleCheck(date_->put_Value(Variant::FromDate(std::trunc(now))));
    if (channel_) {
      // The channels must be in the list before SelectFromSchedule runs, since it picks the
      // schedule's channel by looking for its "channel-id" among these items.
      OleCheck(channel_->Clear());
      AddChannelItems(listings_.get(), channel_.get());
    }
  }

  // A new schedule has no choices of its own yet and takes the user's defaults; an existing one
  // shows what it was saved with.
  VARIANT_BOOL is_new = VARIANT_TRUE;
  OleCheck(schedule_->get_IsNew(&is_new));
  if (Yes(is_new))
    SelectFromDefaults();
  else
    SelectFromSchedule();
  // Comes last because it reads the up-downs the steps above have set. It does nothing when there
  // is a programme.
  UpdateManualSummary();
  return true;
}

// Gives the theme the values it displays, taken from the programme or, for a manual recording,
// from the schedule, followed by those of the channel. The caller wraps it in BeginUpdate and
// EndUpdate. Without a data item, or without a channel, that part is simply skipped.
void TTVRecordScreen::FillData() {
  ComPtr<ISolvanItem> data;
  OleCheck(screen_->get_Data(data.put()));
  if (!data) return;
  ComPtr<ITVChannel> channel;
  if (program_) {
    std::string title;
    OleCheck(program_->get_Title(&title));
    OleCheck(data->put_Values(Variant("subtitle"), Variant(title)));
    ComPtr<ISolvanItem> item;
    OleCheck(program_->GetAsSolvanItem(item.put()));
    OleCheck(data->CopyFrom(item.get()));
    OleCheck(program_->get_Channel(channel.put()));
  } else {
    std::string title;
    OleCheck(schedule_->get_Title(&title));
    OleCheck(data->put_Values(Variant("subtitle"), Variant(title)));
    OleCheck(schedule_->GetChannel(channel.put()));
  }
  if (channel) {
    ComPtr<ISolvanItem> item;
    OleCheck(channel->GetAsSolvanItem(item.put()));
    OleCheck(data->CopyFrom(item.get()));
  }
}

// Moves the saved choices into the up-downs; ApplyRecordingOptions is the way back. Paddings are
// stored at sixty times the code the up-down offers, so a stored 300 selects code 5, and the two
// methods must keep to the same factor.
void TTVRecordScreen::SelectFromSchedule() {
  int32_t keep = 0, hard_before = 0, hard_after = 0, soft_before = 0, soft_after = 0;
  TV_KEEP_UNTIL keep_until{};
  OleCheck(schedule_->get_KeepUntil(&keep_until));
  keep = static_cast<int32_t>(keep_until);
  OleCheck(schedule_->get_HardPaddingBefore(&hard_before));
  OleCheck(schedule_->get_HardPaddingAfter(&hard_after));
  OleCheck(schedule_->get_SoftPaddingBefore(&soft_before));
  OleCheck(schedule_->get_SoftPaddingAfter(&soft_after));
  std::string quality;
  OleCheck(schedule_->get_Quality(&quality));
  SelectCode(keep_.get(), Variant(keep));
  SelectCode(start_.get(), Variant(hard_before / 60));
  SelectCode(stop_.get(), Variant(hard_after / 60));
  SelectCode(quality_.get(), Variant(quality));
  SelectCode(padding_.get(), Variant(soft_before / 60));
  SelectCode(after_padding_.get(), Variant(soft_after / 60));
  const bool manual = !program_;
  // A DATE holds the day in its whole part and the time in its fraction. A start of 45000.75 gives
  // the date up-down 45000 and leaves 18:00 for the time up-down, whose day part ManualTimes later
  // drops.
  if (manual) {
    DATE start = 0, end = 0;
    int32_t channel_id = 0;
    OleCheck(schedule_->get_StartTime(&start));
    OleCheck(schedule_->get_EndTime(&end));
    OleCheck(schedule_->get_ChannelID(&channel_id));
    if (start_time_) OleCheck(start_time_->put_Value(Variant::FromDate(start)));
    if (stop_time_) OleCheck(stop_time_->put_Value(Variant::FromDate(end)));
    if (date_) OleCheck(date_->put_Value(Variant::FromDate(std::trunc(start))));
    if (channel_) OleCheck(channel_->SelectByValue("channel-id", Variant(channel_id)));
  }
  // Once the recording runs, what has already taken effect can no longer be chosen: the start, the
  // quality and the padding before it, and for a manual recording also its day and channel. The
  // cells for the stop are left alone, so a running recording can still be made longer or shorter.
  VARIANT_BOOL running = VARIANT_FALSE;
  OleCheck(schedule_->get_IsInProgress(&running));
  if (!Yes(running)) return;
  for (const char* cell : {"start-menu-cell", "quality-menu-cell", "padding-menu-cell"}) SetCellVisible(cell, false);
  if (manual)
    for (const char* cell : {"start-time-menu-cell", "date-menu-cell", "channel-menu-cell"})
      SetCellVisible(cell, false);
}

// Control i takes the value stored under key i, so this array must keep the order of kDefaultKeys.
// Swapping two entries in one of them would, for instance, put the quality into a padding up-down.
// ApplyRecordingOptions writes with the same order.
void TTVRecordScreen::SelectFromDefaults() {
  ISolvanUpDown* const controls[] = {keep_.get(), start_.get(), stop_.get(),
                                     quality_.get(), padding_.get(), after_padding_.get()};
  try {
    const solvan::ini::TIniDocument doc = solvan::ini::LoadIniFile(DefaultsFileName());
    for (size_t i = 0; i < std::size(kDefaultKeys); ++i)
      SelectCode(controls[i], Variant(doc.ReadString(kDefaultsSection, kDefaultKeys[i], "")));
  } catch (const std::exception&) {
    // An unreadable file leaves the screen file's selections.
  }
}

// ---- Summary and options ----

void TTVRecordScreen::ManualTimes(DATE& start, DATE& stop) const {
  // The date up-down counts only for its day and the time up-downs only for their time.
  // SelectFromSchedule puts full dates into the time up-downs, so adding them as they are would
  // count the day twice.
  const double day = std::trunc(ValueDate(date_.get()));
  const double start_time = TimeOfDay(ValueDate(start_time_.get()));
  const double stop_time = TimeOfDay(ValueDate(stop_time_.get()));
  start = day + start_time;
  stop = day + stop_time;
  // For a start of 23:30 and a stop of 00:30 the stop falls on the next day, one hour later. Equal
  // times do not roll over: start and stop are then the same, and ApplyRecordingOptions turns that
  // down.
  if (stop_time < start_time) stop += 1;
}

// Shows start, length and channel of a manual recording as currently chosen. It runs once at the
// end of building and again when HandleMessage sees one of the four manual up-downs change. For a
// programme, FillData has already supplied the values.
void TTVRecordScreen::UpdateManualSummary() {
  if (program_ || !screen_) return;
  DATE start = 0, stop = 0;
  ManualTimes(start, stop);
  // The time between the two instants: on the nights the clocks change it
  // differs from the difference of the readings.
  int64_t seconds = solvan::tv::LocalReadingToUnix(stop, solvan::tv::TReadingEdge::Closing) -
                    solvan::tv::LocalReadingToUnix(start, solvan::tv::TReadingEdge::Opening);
  if (seconds < 0) seconds = 0;
  // The format takes a fraction of a day, hence the division: 5400 seconds become 0.0625, shown as
  // 1:30.
  const std::string duration = solvan::locale::FormatDateTime(
      "h:nn", static_cast<double>(seconds) / 86400.0, solvan::locale::ProcessFormatSettings());
  ComPtr<ISolvanItem> channel = SelectedOf(channel_.get());
  ComPtr<ISolvanItem> data;
  OleCheck(screen_->get_Data(data.put()));
  if (!data) return;
  OleCheck(screen_->BeginUpdate());
  try {
    OleCheck(data->put_Values(Variant("program-start-time"), Variant::FromDate(start)));
    OleCheck(data->put_Values(Variant("program-duration"), Variant(duration)));
    OleCheck(data->put_Values(Variant("channel-number"), ValueOf(channel.get(), "channel-number")));
    OleCheck(data->put_Values(Variant("channel-short-name"), ValueOf(channel.get(), "channel-short-name")));
  } catch (...) {
    OleCheck(screen_->EndUpdate());
    throw;
  }
  OleCheck(screen_->EndUpdate());
}

// Fetches the scheduler on first need and keeps it until the next build. False means there is none
// to be had, so callers test this before touching scheduler_.
bool TTVRecordScreen::Scheduler() {
  if (!scheduler_ && listings_) OleCheck(listings_->GetScheduler(scheduler_.put()));
  return scheduler_ != nullptr;
}

// Answers the "record" action: writes the choices into schedule_, stores them as defaults if
// asked, then saves. The schedule's times come from the programme moved by the hard paddings, or
// straight from the manual up-downs.
void TTVRecordScreen::ApplyRecordingOptions() {
  if (!Scheduler() || !schedule_) return;
  const int32_t hard_before = CodeOf(start_.get()), hard_after = CodeOf(stop_.get());
  ComPtr<ISolvanItem> data;
  OleCheck(schedule_->get_Data(data.put()));
  if (program_) {
    DATE start = 0, end = 0;
    int32_t channel_id = 0, id = 0;
    std::string title;
    OleCheck(program_->get_StartTime(&start));
    OleCheck(program_->get_EndTime(&end));
    OleCheck(program_->get_ChannelID(&channel_id));
    OleCheck(program_->get_ID(&id));
    OleCheck(program_->get_Title(&title));
    // Paddings are spans of time: they move the instants, not the readings.
    OleCheck(schedule_->put_StartTime(
        solvan::tv::ShiftReading(start, -int64_t{hard_before} * 60, solvan::tv::TReadingEdge::Opening)));
    // With code 5 in the stop up-down the shift is 5 * 60 = 300 seconds, so a programme ending at
    // 21:00 gets an end time of 21:05.
    OleCheck(schedule_->put_EndTime(
        solvan::tv::ShiftReading(end, int64_t{hard_after} * 60, solvan::tv::TReadingEdge::Closing)));
    OleCheck(schedule_->put_ChannelID(channel_id));
    OleCheck(schedule_->put_ProgramID(id));
    OleCheck(schedule_->put_Title(title));
    if (data) {
      OleCheck(data->put_Values(Variant("solvan-channel-id"), Variant(channel_id)));
      OleCheck(data->put_Values(Variant("caption"), Variant(title)));
    }
  } else {
    DATE start = 0, stop = 0;
    ManualTimes(start, stop);
    // Rejects an empty span, such as 20:00 to 20:00. Nothing has been written to the schedule at
    // this point, so it stays as it was and the user can correct the times.
    if (!(start < stop)) return;
    OleCheck(schedule_->put_StartTime(start));
    OleCheck(schedule_->put_EndTime(stop));
    // Falls back to 0 when no channel is selected or the item carries no usable ID.
    const int32_t channel_id = VarToIntDef(ValueOf(SelectedOf(channel_.get()).get(), "channel-id"), 0);
    OleCheck(schedule_->put_ChannelID(channel_id));
    std::string title;
    OleCheck(schedule_->get_Title(&title));
    if (data) {
      OleCheck(data->put_Values(Variant("solvan-channel-id"), Variant(channel_id)));
      OleCheck(data->put_Values(Variant("caption"), Variant(title)));
    }
    // A manual recording belongs to no programme, so the link is set to zero explicitly.
    OleCheck(schedule_->put_ProgramID(0));
  }
  std::string user;
  OleCheck(system_->get_CurrentUser(&user));
  // Soft paddings are stored only as values of their own. Unlike the hard ones, they do not move
  // the start and end times written above.
  OleCheck(schedule_->put_SoftPaddingBefore(CodeOf(padding_.get()) * 60));
  OleCheck(schedule_->put_SoftPaddingAfter(CodeOf(after_padding_.get()) * 60));
  OleCheck(schedule_->put_DeleteOnConflict(VARIANT_FALSE));
  OleCheck(schedule_->put_WakeUp(VARIANT_TRUE));
  OleCheck(schedule_->put_CreatedBy(user));
  OleCheck(schedule_->put_HardPaddingBefore(hard_before * 60));
  OleCheck(schedule_->put_HardPaddingAfter(hard_after * 60));
  OleCheck(schedule_->put_KeepUntil(static_cast<TV_KEEP_UNTIL>(CodeOf(keep_.get()))));
  OleCheck(schedule_->put_Quality(CodeTextOf(quality_.get())));
  ComPtr<ISolvanItem> folder = SelectedOf(folder_.get());
  // The caption counts as a folder name only on items whose code is "folder". Other choices store
  // an empty name, so their caption does not end up as a folder.
  const bool own_folder = solvan::oleauto::VariantToString(ValueOf(folder.get(), "code")) == "folder";
  OleCheck(schedule_->put_Folder(own_folder ? solvan::oleauto::VariantToString(ValueOf(folder.get(), "caption"))
                                            : std::string()));

  std::string state;
  OleCheck(screen_->get_ActionState("default", &state));
  // BuildRecordScreen resets this state to "default-off", so the defaults change only when the
  // switch was turned on in this showing of the screen.
  if (state == "default-on") {
    ISolvanUpDown* const controls[] = {keep_.get(), start_.get(), stop_.get(),
                                       quality_.get(), padding_.get(), after_padding_.get()};
    try {
      const std::string file = DefaultsFileName();
      // The file is loaded before it is written so that entries this screen does not handle
      // survive, such as "keep-at-most", which the repeating-recording screen keeps in the same
      // section.
      solvan::ini::TIniDocument doc = solvan::ini::LoadIniFile(file);
      for (size_t i = 0; i < std::size(kDefaultKeys); ++i)
        doc.WriteString(kDefaultsSection, kDefaultKeys[i], CodeTextOf(controls[i]));
      // The folder may not exist before the first save; an existing one is no error.
      std::filesystem::create_directories(std::filesystem::path(file).parent_path());
      solvan::ini::SaveIniFile(file, doc);
    } catch (const std::exception&) {
      // Defaults that cannot be written do not stop the recording.
    }
  }
  SaveRecording();
}

// Hands schedule_ to the scheduler and moves the screen on according to the result. It can run
// several times for one recording: RetryAfterConflictChange calls it again with the same schedule_
// after a conflict has been removed.
void TTVRecordScreen::SaveRecording() {
  if (!Scheduler() || !schedule_ || !screen_) return;
  ComPtr<ITVScheduleResult> result;
  OleCheck(scheduler_->AddSchedule(schedule_.get(), result.put()));
  if (!result) return;
  TV_ADD_SCHEDULE_RESULT code{};
  OleCheck(result->get_Code(&code));
  if (static_cast<int32_t>(code) == kAddScheduleOK) {
    // With a confirmation the change is announced later, when the user chooses "continue". Without
    // one there is no such moment, so the announcement is made here, just before closing.
    if (Yes(show_confirmation_)) {
      if (program_) {
        VARIANT_BOOL reloaded = VARIANT_FALSE;
        OleCheck(program_->Reload(&reloaded));
      }
      SetTitle("Recording added");
      OleCheck(pages_->put_Page("confirmation"));
    } else {
      AnnounceProgramChange();
      CloseScreen();
    }
  } else if (static_cast<int32_t>(code) == kAddScheduleConflict) {
    ComPtr<ITVScheduleList> conflicts;
    OleCheck(result->get_Conflicts(conflicts.put()));
    ShowRecordingConflicts(conflicts.get());
  }
}

// An ID of -1 stands for a missing programme or schedule. The namespace is spelled out in the last
// call because this method hides the free function of the same name.
void TTVRecordScreen::AnnounceProgramChange() {
  int32_t program_id = -1, schedule_id = -1;
  if (program_) OleCheck(program_->get_ID(&program_id));
  if (schedule_) OleCheck(schedule_->get_ID(&schedule_id));
  solvan::tv::screens::AnnounceProgramChange(system_.get(), program_id, schedule_id);
}

// ---- Conflicts and cancelling ----

void TTVRecordScreen::ShowRecordingConflicts(ITVScheduleList* conflicts) {
  VARIANT_BOOL is_new = VARIANT_TRUE;
  OleCheck(schedule_->get_IsNew(&is_new));
  // Giving up means different things: a new recording is not made, an existing one stays as it
  // was. The action's state follows that, and HandleAction closes the screen for either name.
  OleCheck(screen_->put_ActionState("do-nothing", Yes(is_new) ? "do-nothing" : "no-change"));
  SetTitle("Recording conflicts");
  OleCheck(pages_->put_Page("conflicts"));
  if (!conflict_list_) return;
  // This method runs again when a retry still meets conflicts, so the earlier entries must go
  // first.
  OleCheck(conflict_list_->Clear());
  int32_t count = 0;
  if (conflicts) OleCheck(conflicts->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVSchedule> schedule;
    OleCheck(conflicts->get_Items(i, schedule.put()));
    if (!schedule) continue;
    ComPtr<ISolvanItem> item;
    OleCheck(conflict_list_->Add(item.put()));
    if (!item) continue;
    ComPtr<ITVProgram> program;
    OleCheck(schedule->GetProgram(program.put()));
    ComPtr<ITVChannel> channel;
    std::string title;
    ComPtr<ISolvanItem> values;
    if (program) {
      OleCheck(program->get_Title(&title));
      OleCheck(program->GetAsSolvanItem(values.put()));
      OleCheck(program->get_Channel(channel.put()));
    } else {
      OleCheck(schedule->get_Title(&title));
      OleCheck(schedule->GetAsSolvanItem(values.put()));
      OleCheck(schedule->GetChannel(channel.put()));
    }
    OleCheck(item->put_Values(Variant("caption"), Variant(title)));
    OleCheck(item->CopyFrom(values.get()));
    if (channel) {
      ComPtr<ISolvanItem> channel_values;
      OleCheck(channel->GetAsSolvanItem(channel_values.put()));
      OleCheck(item->CopyFrom(channel_values.get()));
    }
    // The ID is written after the copies, so that it stands whatever they contain.
    // RetryAfterConflictChange finds entries by "schedule-id", and without it cancelling this
    // programme would not trigger a new attempt.
    if (program) {
      int32_t schedule_id = 0;
      OleCheck(program->get_ScheduleID(&schedule_id));
      OleCheck(item->put_Values(Variant("schedule-id"), Variant(schedule_id)));
    }
  }
}

// Opens the cancel prompt for the selected entry in a nested record screen. The programme is tried
// first; the schedule is looked up only if no programme was found, which is the case for manual
// recordings.
void TTVRecordScreen::OpenConflictingRecording() {
  if (!conflict_list_) return;
  int32_t index = -1;
  OleCheck(conflict_list_->get_SelectedIndex(&index));
  if (index < 0) return;
  ComPtr<ISolvanItem> item;
  OleCheck(conflict_list_->get_Selected(item.put()));
  if (!item) return;
  ComPtr<ITVProgram> program;
  ComPtr<ITVSchedule> schedule;
  VARIANT_BOOL has = VARIANT_FALSE;
  OleCheck(item->Exists("program-id", &has));
  if (Yes(has)) OleCheck(listings_->FindProgramByID(VarToIntDef(ValueOf(item.get(), "program-id"), 0), program.put()));
  OleCheck(item->Exists("schedule-id", &has));
  if (!program && Yes(has) && Scheduler())
    OleCheck(scheduler_->FindSchedule(VarToIntDef(ValueOf(item.get(), "schedule-id"), 0), schedule.put()));
  // The member keeps the nested screen alive: HandleMessage must go on passing messages to it, or
  // its prompt would get no answer to the user's choice.
  nested_ = MakeCom<TTVRecordScreen>(system_.get(), listings_.get());
  ComPtr<ISolvanScreen> shown;
  if (program)
    OleCheck(nested_->CancelRecording(program.get(), screen_name_, shown.put()));
  else if (schedule)
    OleCheck(nested_->CancelSchedule(schedule.get(), shown.put()));
}

// Saves again once a recording in the way has changed. If the scheduler still reports conflicts,
// SaveRecording refills the list with those left, so the user can clear them one at a time.
void TTVRecordScreen::RetryAfterConflictChange(ISolvanMessage* message) {
  if (!screen_ || !conflict_list_ || !pages_) return;
  std::string page;
  OleCheck(pages_->get_Page(&page));
  // The list keeps its entries after the screen has moved to the confirmation page. Without this
  // test a later change to one of them would save the recording once more.
  if (page != "conflicts") return;
  Variant id;
  OleCheck(message->get_Values(Variant("schedule-id"), &id));
  ComPtr<ISolvanItem> found;
  OleCheck(conflict_list_->FindItem("schedule-id", id, found.put()));
  if (!found) return;
  // This save was started by a message and not by a press of "record", so the user is shown how it
  // ended instead of seeing the screen vanish.
  show_confirmation_ = VARIANT_TRUE;
  SaveRecording();
}

// Carries out the cancelling the user has confirmed. The order matters: the change is announced
// and the screen closed only after the scheduler has really deleted the schedule.
void TTVRecordScreen::CancelRecordingNow() {
  if (!Scheduler() || !schedule_) return;
  int32_t id = 0;
  OleCheck(schedule_->get_ID(&id));
  std::string user;
  OleCheck(system_->get_CurrentUser(&user));
  VARIANT_BOOL deleted = VARIANT_FALSE;
  OleCheck(scheduler_->DeleteSchedule(id, user, Translate("Canceled manually"), &deleted));
  // If the scheduler declines, the prompt stays open and nobody is told of a change that did not
  // happen.
  if (!Yes(deleted)) return;
  VARIANT_BOOL set = VARIANT_FALSE;
  OleCheck(scheduler_->SetScheduleStatus(id, "CANCELED", &set));
  AnnounceProgramChange();
  CloseScreen();
}

// ---- Messages ----

void TTVRecordScreen::HandleMessage(ISolvanMessage* message) {
  if (!message) return;
  VARIANT_BOOL from_screen = VARIANT_FALSE;
  // Without a screen the flag stays false, so the message is treated as coming from elsewhere.
  if (screen_) OleCheck(message->IsFromScreen(screen_.get(), &from_screen));
  if (Yes(from_screen)) {
    VARIANT_BOOL yes = VARIANT_FALSE;
    OleCheck(message->IsAction(&yes));
    if (Yes(yes)) {
      Variant action;
      OleCheck(message->get_Values(Variant("action"), &action));
      HandleAction(solvan::oleauto::VariantToString(action));
      return;
    }
    if (conflict_list_) {
      OleCheck(message->IsFromControl(conflict_list_.get(), &yes));
      if (Yes(yes)) {
        OleCheck(message->IsCommand("select", &yes));
        if (Yes(yes)) OpenConflictingRecording();
        return;
      }
    }
    // Only these four feed the manual summary. The other up-downs are read when the user chooses
    // "record", so their changes need no handling here.
    for (ISolvanUpDown* control : {start_time_.get(), stop_time_.get(), channel_.get(), date_.get()}) {
      if (!control) continue;
      OleCheck(message->IsFromControl(control, &yes));
      if (Yes(yes)) {
        if (SubjectIs(message, "control.*.selection-changed")) UpdateManualSummary();
        return;
      }
    }
    return;
  }
  // This does not end the handling: the message still goes to the nested screen below, which may
  // be waiting for the same change.
  if (SubjectIs(message, "tv.event.program-changed")) {
    VARIANT_BOOL has = VARIANT_FALSE;
    OleCheck(message->Exists("schedule-id", &has));
    if (Yes(has)) RetryAfterConflictChange(message);
  }
  if (nested_) {
    // The nested screen may drop itself through this very call.
    ComPtr<ITVRecordScreen> nested = nested_;
    // The nested screen answers into a variable of its own, so its reply does not alter what
    // OnMessage returns to the opener.
    VARIANT_BOOL delivered = VARIANT_TRUE;
    OleCheck(nested->OnMessage(system_.get(), message, &delivered));
  }
}

// Maps the theme's action names to steps. The first group leaves without saving or announcing;
// "continue" comes after a successful save and makes the announcement SaveRecording put off. Other
// names are ignored.
void TTVRecordScreen::HandleAction(const std::string& action) {
  if (action == "close" || action == "delete-no" || action == "do-nothing" || action == "no-change") {
    CloseScreen();
  } else if (action == "continue") {
    AnnounceProgramChange();
    CloseScreen();
  } else if (action == "record") {
    ApplyRecordingOptions();
  } else if (action == "delete-yes") {
    CancelRecordingNow();
  }
}

// Asks for a return to the previous screen. screen_ stays set after closing and is replaced by the
// next build.
void TTVRecordScreen::CloseScreen() {
  if (!screen_) return;
  VARIANT_BOOL closed = VARIANT_FALSE;
  OleCheck(screen_->Close(VARIANT_TRUE, &closed));
}

// ---- Helpers ----

std::string TTVRecordScreen::Translate(const std::string& text) const {
  return solvan::tv::screens::Translate(system_.get(), text);
}

void TTVRecordScreen::SetTitle(const std::string& text) { SetData(screen_.get(), "title", Variant(Translate(text))); }

void TTVRecordScreen::SetCellVisible(const char* name, bool visible) const {
  solvan::tv::screens::SetCellVisible(screen_.get(), name, visible);
}
