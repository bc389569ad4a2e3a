/*
 * Shows, changes, saves and deletes one repeating recording, held in rs_, on a themed screen with
 * several pages. Each opening method stores rs_ and calls Build, which makes a new screen and
 * fills its up-downs; the screen is returned without being shown, which is left to the caller.
 * Choices reach rs_ only with the "record" action, which first saves in a mode that stops at
 * conflicts; from the conflicts page the user can then save in a mode that accepts them. A series
 * is either time-based or search-based, and that decides which cells are visible and which values
 * are stored. Work on a single showing goes to a record screen, which receives the messages that
 * do not come from this one.
 */
#include "tv/engine/screens/repeating_schedule_screen.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <iterator>
#include <string>

#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "platform/inifile/ini_file.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/screens/record_screen.h"
#include "tv/engine/screens/screen_support.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using namespace solvan::tv::screens;

namespace {

constexpr const char* kRepeatingScreen = "TV-Repeating";

// Stops the build with an error naming the control the theme lacks. After a successful Build the
// controls therefore need no null tests, unlike in the record screen, where most are optional.
template <class T>
ComPtr<T> RequireControl(ISolvanScreen* screen, const char* name) {
  ComPtr<T> control = ControlAs<T>(screen, name);
  if (!control)
    throw solvan::com::ComError(E_FAIL,
                                std::string("The screen \"") + kRepeatingScreen + "\" has no control \"" + name + "\"");
  return control;
}

// Gives 0 when nothing is selected, the same ID that the "Any channel" entry of FillChannels
// carries.
int32_t ChannelIdOf(ISolvanUpDown* control) {
  return VarToIntDef(ValueOf(SelectedOf(control).get(), "channel-id"), 0);
}

// In these two modes a conflict sends the user to the conflicts page. In the others SaveWithMode
// counts a conflict as saved.
bool IsTryMode(TV_RS_SAVE_MODE mode) {
  return mode == TV_RS_SAVE_MODE_LOW_PRIORITY_TRY || mode == TV_RS_SAVE_MODE_SAME_PRIORITY_TRY;
}

}  // namespace

TTVRepeatingScheduleScreen::TTVRepeatingScheduleScreen(ISolvanSystem* system, ITVListings* listings)
    : TTVScreenPlugin<ITVRepeatingScheduleScreen>(IID_ITVRepeatingScheduleScreen),
      system_(system),
      listings_(listings) {}

// ---- ISolvanPlugin ----

HRESULT TTVRepeatingScheduleScreen::OnMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* result) {
  // Set before the work so that the answer holds even if handling fails. For a message passed on,
  // the record screen writes its reply into the same variable.
  if (!result) return E_POINTER;
  *result = VARIANT_TRUE;
  return Safe([&] {
    if (!message) return;
    VARIANT_BOOL yes = VARIANT_FALSE;
    // Before the first successful Build there is no screen, the flag stays false, and the message
    // goes on to the record screen if there is one.
    if (screen_) OleCheck(message->IsFromScreen(screen_.get(), &yes));
    if (!Yes(yes)) {
      // The record screen may drop itself through this very call.
      if (ComPtr<ITVRecordScreen> record = record_screen_) OleCheck(record->OnMessage(system_.get(), message, result));
      return;
    }
    OleCheck(message->IsAction(&yes));
    if (!Yes(yes)) return;
    Variant action;
    OleCheck(message->get_Values(Variant("action"), &action));
    HandleAction(solvan::oleauto::VariantToString(action));
  });
}

// ---- Opening ----

HRESULT TTVRepeatingScheduleScreen::Edit(ITVRepeatingSchedule* RS, ISolvanScreen** Result) {
  // No page is chosen here, so the screen keeps the one it starts with. The result stays unset
  // when Build returns false.
  return Safe(
      [&] {
        rs_ = ComPtr<ITVRepeatingSchedule>(RS);
        if (Build()) CopyToOut(screen_, Result);
      },
      Result);
}

// Differs from Edit only in the page: deletion waits for "delete-yes" on the prompt.
HRESULT TTVRepeatingScheduleScreen::Cancel(ITVRepeatingSchedule* RS, ISolvanScreen** Result) {
  return Safe(
      [&] {
        rs_ = ComPtr<ITVRepeatingSchedule>(RS);
        if (!Build()) return;
        OleCheck(pages_->put_Page("delete-prompt"));
        CopyToOut(screen_, Result);
      },
      Result);
}

// Asks whether the whole series or just one showing is meant. Prog and Schedule name that showing
// and may both be null; HandOver uses them later. The screen name argument is ignored.
HRESULT TTVRepeatingScheduleScreen::ShowOptions(const std::string&, ITVRepeatingSchedule* RS, ITVProgram* Prog,
                                                ITVSchedule* Schedule, ISolvanScreen** Result) {
  return Safe(
      [&] {
        rs_ = ComPtr<ITVRepeatingSchedule>(RS);
        program_ = ComPtr<ITVProgram>(Prog);
        schedule_ = ComPtr<ITVSchedule>(Schedule);
        if (!Build()) return;
        // The two single-showing actions make sense only with a showing to act on. With neither
        // given, HandOver would have nothing to open.
        const bool single = program_ || schedule_;
        OleCheck(screen_->put_ActionVisible("change-single", Bool(single)));
        OleCheck(screen_->put_ActionVisible("cancel-single", Bool(single)));
        // The programme takes precedence over the schedule, in the same order as in HandOver, so
        // the question matches what will be opened.
        const char* message = program_    ? "This program is part of a season recording. What would you like to do?"
                              : schedule_ ? "This recording is part of a series of repeating recordings. What would "
                                            "you like to do?"
                                          : "What would you like to do?";
        SetData(screen_.get(), "recording-options-message", Variant(Translate(message)));
        if (IsTimeBased()) {
          OleCheck(screen_->put_ActionState("cancel-rs", "cancel-rs-time"));
          OleCheck(screen_->put_ActionState("change-rs", "change-rs-time"));
        }
        OleCheck(pages_->put_Page("recording-options"));
        CopyToOut(screen_, Result);
      },
      Result);
}

// ---- Building ----

bool TTVRepeatingScheduleScreen::Build() {
  // Clears what belonged to the former screen, the record screen included, so that a failure below
  // leaves nothing stale. rs_, program_ and schedule_ are the callers' input and are kept.
  screen_ = nullptr;
  pages_ = nullptr;
  conflict_list_ = nullptr;
  kam_ = channel_menu_ = repeat_ = keep_ = start_ = stop_ = folder_ = quality_ = padding_ = after_padding_ =
      duplicates_ = frequency_ = channel_ = start_time_ = stop_time_ = nullptr;
  scheduler_ = nullptr;
  record_screen_ = nullptr;
  // Without a system or listings the build quietly yields no screen, but a missing series is a
  // caller's mistake and throws.
  if (!system_ || !listings_) return false;
  if (!rs_) throw solvan::com::ComError(E_INVALIDARG, "No repeating recording to show");
  ScreenPtr screen;
  OleCheck(system_->NewScreen(kRepeatingScreen, nullptr, screen.put()));
  if (!screen) return false;
  pages_ = ControlAs<ISolvanPages>(screen.get(), "pages");
  if (!pages_) return false;
  ISolvanScreen* s = screen.get();
  conflict_list_ = RequireControl<ISolvanMenu>(s, "conflict-list");
  kam_ = RequireControl<ISolvanUpDown>(s, "kam-menu");
  channel_menu_ = RequireControl<ISolvanUpDown>(s, "channel-menu");
  repeat_ = RequireControl<ISolvanUpDown>(s, "repeat-menu");
  keep_ = RequireControl<ISolvanUpDown>(s, "keep-menu");
  start_ = RequireControl<ISolvanUpDown>(s, "start-menu");
  stop_ = RequireControl<ISolvanUpDown>(s, "stop-menu");
  folder_ = RequireControl<ISolvanUpDown>(s, "folder-menu");
  quality_ = RequireControl<ISolvanUpDown>(s, "quality-menu");
  padding_ = RequireControl<ISolvanUpDown>(s, "padding-menu");
  after_padding_ = RequireControl<ISolvanUpDown>(s, "after-padding-menu");
  duplicates_ = RequireControl<ISolvanUpDown>(s, "duplicates-menu");
  frequency_ = RequireControl<ISolvanUpDown>(s, "frequency");
  channel_ = RequireControl<ISolvanUpDown>(s, "channel");
  start_time_ = RequireControl<ISolvanUpDown>(s, "start-time");
  stop_time_ = RequireControl<ISolvanUpDown>(s, "stop-time");
  // Assigned only after the required controls were found. A set screen_ thus means a complete set
  // of controls, which RecordChoices and SaveWithMode rely on when they test screen_ alone.
  screen_ = screen;

  std::string title;
  OleCheck(rs_->get_Title(&title));
  OleCheck(screen_->BeginUpdate());
  // The update has to be closed even when setting the value fails, or the screen would stay in its
  // updating state.
  try {
    SetData(screen_.get(), "subtitle", Variant(title));
  } catch (...) {
    OleCheck(screen_->EndUpdate());
    throw;
  }
  OleCheck(screen_->EndUpdate());

  // The order matters for a new series: its own values go in first and the defaults over them, so
  // that an unreadable defaults file still leaves sensible selections.
  SelectFromSchedule();
  OleCheck(screen_->put_ActionState("default", "default-off"));
  const bool is_new = IsNew();
  if (is_new) SelectFromDefaults();
  FillChannels();

  const bool time_based = IsTimeBased();
  int32_t channel_items = 0;
  OleCheck(channel_menu_->get_Count(&channel_items));
  // One entry is "Any channel" and a second appears only if the series' own channel was found.
  // With a single entry there is nothing to choose, so the cell is hidden; a time-based series
  // uses its own channel cell instead.
  SetCellVisible(screen_.get(), "channel-menu-cell", channel_items > 1 && !time_based);
  // The two groups of cells exclude each other. A search-based series offers repeats, duplicates
  // and hard paddings; a time-based one offers its frequency, times and channel.
  for (const char* cell : {"repeat-menu-cell", "duplicates-menu-cell", "start-menu-cell", "stop-menu-cell"})
    SetCellVisible(screen_.get(), cell, !time_based);
  for (const char* cell : {"frequency-cell", "start-time-cell", "stop-time-cell", "channel-cell"})
    SetCellVisible(screen_.get(), cell, time_based);

  if (time_based) {
    DATE start = 0, end = 0;
    OleCheck(rs_->get_StartTime(&start));
    OleCheck(rs_->get_EndTime(&end));
    if (start == 0) start = FloorToHalfHour(solvan::oleauto::DateFromUnix(solvan::tv::ClockNowUnix()));
    OleCheck(start_time_->put_Value(Variant::FromDate(start)));
    if (end == 0) end = ValueDate(start_time_.get()) + 1.0 / 24;
    OleCheck(stop_time_->put_Value(Variant::FromDate(end)));
    std::string frequency;
    int32_t channel_id = 0;
    OleCheck(rs_->get_Frequency(&frequency));
    OleCheck(rs_->get_ChannelID(&channel_id));
    SelectCode(frequency_.get(), Variant(frequency));
    // Works only after FillChannels, which puts in the items this looks through.
    OleCheck(channel_->SelectByValue("channel-id", Variant(channel_id)));
  }
  // As in the record screen, one way out is visible: "close" for a new series, "no-change" for an
  // existing one.
  OleCheck(screen_->put_ActionVisible("close", Bool(is_new)));
  OleCheck(screen_->put_ActionVisible("no-change", Bool(!is_new)));
  SetData(screen_.get(), "rs-type", Variant(time_based ? "repeating recording" : "season ticket"));
  return true;
}

// Puts the values of rs_ into the up-downs, for new and existing series alike. Paddings are stored
// at sixty times the code, so a stored 120 selects code 2, and RecordChoices multiplies by the
// same 60. Enumerated values are selected by their number.
void TTVRepeatingScheduleScreen::SelectFromSchedule() {
  TV_KEEP_UNTIL keep{};
  TV_REPEATS repeats{};
  TV_DUPLICATES duplicates{};
  int32_t hard_before = 0, hard_after = 0, soft_before = 0, soft_after = 0, keep_at_most = 0;
  std::string quality;
  OleCheck(rs_->get_KeepUntil(&keep));
  OleCheck(rs_->get_HardPaddingBefore(&hard_before));
  OleCheck(rs_->get_HardPaddingAfter(&hard_after));
  OleCheck(rs_->get_Quality(&quality));
  OleCheck(rs_->get_SoftPaddingBefore(&soft_before));
  OleCheck(rs_->get_SoftPaddingAfter(&soft_after));
  OleCheck(rs_->get_KeepAtMost(&keep_at_most));
  OleCheck(rs_->get_Repeats(&repeats));
  OleCheck(rs_->get_Duplicates(&duplicates));
  SelectCode(keep_.get(), Variant(static_cast<int32_t>(keep)));
  SelectCode(start_.get(), Variant(hard_before / 60));
  SelectCode(stop_.get(), Variant(hard_after / 60));
  SelectCode(quality_.get(), Variant(quality));
  SelectCode(padding_.get(), Variant(soft_before / 60));
  SelectCode(after_padding_.get(), Variant(soft_after / 60));
  SelectCode(kam_.get(), Variant(keep_at_most));
  SelectCode(repeat_.get(), Variant(static_cast<int32_t>(repeats)));
  SelectCode(duplicates_.get(), Variant(static_cast<int32_t>(duplicates)));
}

// Pairs controls[i] with kKeys[i], so both lists must keep the same order. The first six keys are
// those the record screen uses in the same file, so defaults set in one screen appear in the
// other; the last three belong to series only.
void TTVRepeatingScheduleScreen::SelectFromDefaults() {
  ISolvanUpDown* const controls[] = {keep_.get(),    start_.get(),         stop_.get(),
                                     quality_.get(), padding_.get(),       after_padding_.get(),
                                     kam_.get(),     repeat_.get(),        duplicates_.get()};
  static constexpr const char* kKeys[] = {"keep-until",          "hard-padding-before", "hard-padding-after",
                                          "quality",             "soft-padding-before", "soft-padding-after",
                                          "keep-at-most",        "repeats",             "duplicates"};
  try {
    const solvan::ini::TIniDocument doc = solvan::ini::LoadIniFile(DefaultsFileName());
    for (size_t i = 0; i < std::size(kKeys); ++i)
      SelectCode(controls[i], Variant(doc.ReadString(kDefaultsSection, kKeys[i], "")));
  } catch (const std::exception&) {
    // An unreadable file leaves the schedule's selections.
  }
}

// Fills two separate lists. channel_menu_, for search-based series, gets "Any channel" and the
// series' own channel; channel_, for time-based ones, is filled from the listings by
// AddChannelItems. Both are filled whatever the type, and Build decides which one is visible.
void TTVRepeatingScheduleScreen::FillChannels() {
  OleCheck(channel_menu_->Clear());
  ComPtr<ISolvanItem> any;
  OleCheck(channel_menu_->Add(any.put()));
  if (any) {
    OleCheck(any->put_Values(Variant("caption"), Variant(Translate("Any channel"))));
    OleCheck(any->put_Values(Variant("channel-id"), Variant(0)));
  }
  int32_t channel_id = 0;
  OleCheck(rs_->get_ChannelID(&channel_id));
  ComPtr<ITVChannel> channel;
  // An ID of 0 stands for no particular channel, so there is nothing to look up.
  if (channel_id != 0) OleCheck(listings_->FindChannelByID(channel_id, channel.put()));
  if (channel) {
    int32_t number = 0;
    std::string short_name;
    OleCheck(channel->get_Number(&number));
    OleCheck(channel->get_ShortName(&short_name));
    ComPtr<ISolvanItem> values, item;
    OleCheck(channel->GetAsSolvanItem(values.put()));
    OleCheck(channel_menu_->Add(item.put()));
    if (item) {
      // Number 12 with the short name "ABC" gives "12 ABC". With an empty short name the trim
      // removes the trailing space, leaving "12".
      OleCheck(item->put_Values(Variant("caption"), Variant(solvan::text::Trim(std::to_string(number) + " " + short_name))));
      OleCheck(item->CopyFrom(values.get()));
    }
  }
  // A series with channel ID 0 selects "Any channel" through the ID that entry was given above.
  OleCheck(channel_menu_->SelectByValue("channel-id", Variant(channel_id)));
  AddChannelItems(listings_.get(), channel_.get());
}

// Asks the series on each call instead of remembering the answer, since the answer is needed at
// several moments: while building, when choosing a save mode and for the conflicts page.
bool TTVRepeatingScheduleScreen::IsNew() const {
  VARIANT_BOOL is_new = VARIANT_TRUE;
  OleCheck(rs_->IsNew(&is_new));
  return Yes(is_new);
}

bool TTVRepeatingScheduleScreen::IsTimeBased() const {
  TV_RS_TYPE type{};
  OleCheck(rs_->get_RSType(&type));
  return type == TV_RS_TYPE_TIME;
}

// ---- Recording ----

void TTVRepeatingScheduleScreen::RecordChoices() {
  // Copies the up-downs into rs_, stores defaults if asked and makes the first attempt to save.
  // What does not apply to the type of series is mostly set to a neutral value, so that a choice
  // from a hidden up-down does not slip in.
  if (!rs_ || !screen_) return;
  OleCheck(rs_->put_KeepUntil(static_cast<TV_KEEP_UNTIL>(CodeOf(keep_.get()))));
  OleCheck(rs_->put_Quality(CodeTextOf(quality_.get())));
  OleCheck(rs_->put_SoftPaddingBefore(CodeOf(padding_.get()) * 60));
  OleCheck(rs_->put_SoftPaddingAfter(CodeOf(after_padding_.get()) * 60));
  OleCheck(rs_->put_KeepAtMost(CodeOf(kam_.get())));
  ComPtr<ISolvanItem> folder = SelectedOf(folder_.get());
  // Only an item with the code "folder" names a folder by its caption; other items store an empty
  // name.
  const bool own_folder = solvan::oleauto::VariantToString(ValueOf(folder.get(), "code")) == "folder";
  OleCheck(rs_->put_Folder(own_folder ? solvan::oleauto::VariantToString(ValueOf(folder.get(), "caption"))
                                      : std::string()));
  const bool time_based = IsTimeBased();
  if (time_based) {
    OleCheck(rs_->put_Frequency(CodeTextOf(frequency_.get())));
    // Only the time of day is kept. The up-downs also hold a date when Build filled them from the
    // current day, and a series that repeats must not be bound to it.
    OleCheck(rs_->put_StartTime(TimeOfDay(ValueDate(start_time_.get()))));
    OleCheck(rs_->put_EndTime(TimeOfDay(ValueDate(stop_time_.get()))));
    OleCheck(rs_->put_ChannelID(ChannelIdOf(channel_.get())));
    // The user has chosen the times directly, so nothing is to be added around them. The up-downs
    // for these values are hidden, and whatever they hold is passed over.
    OleCheck(rs_->put_HardPaddingBefore(0));
    OleCheck(rs_->put_HardPaddingAfter(0));
    OleCheck(rs_->put_Repeats(TV_REPEATS_ALL));
  } else {
    OleCheck(rs_->put_HardPaddingBefore(CodeOf(start_.get()) * 60));
    OleCheck(rs_->put_HardPaddingAfter(CodeOf(stop_.get()) * 60));
    OleCheck(rs_->put_ChannelID(ChannelIdOf(channel_menu_.get())));
    OleCheck(rs_->put_Repeats(static_cast<TV_REPEATS>(CodeOf(repeat_.get()))));
    // A search-based series has no times or frequency of its own; these are reset.
    OleCheck(rs_->put_StartTime(0));
    OleCheck(rs_->put_EndTime(0));
    OleCheck(rs_->put_Frequency(""));
    OleCheck(rs_->put_Duplicates(static_cast<TV_DUPLICATES>(CodeOf(duplicates_.get()))));
  }
  std::string state;
  // Build sets this state to "default-off", so defaults are written only if the switch was turned
  // on since the screen was made.
  OleCheck(screen_->get_ActionState("default", &state));
  if (state == "default-on") WriteDefaults(!time_based);
  // Both choices are try modes, so the first attempt brings up the conflicts page instead of
  // settling conflicts without asking.
  SaveWithMode(IsNew() ? TV_RS_SAVE_MODE_LOW_PRIORITY_TRY : TV_RS_SAVE_MODE_SAME_PRIORITY_TRY);
}

// Loads the file and changes only its own keys, leaving other entries in place. For a time-based
// series the second group is skipped: those up-downs were hidden, and writing them would replace
// defaults the user could not see.
void TTVRepeatingScheduleScreen::WriteDefaults(bool search_based) {
  const std::pair<const char*, ISolvanUpDown*> both[] = {
      {"keep-until", keep_.get()},          {"quality", quality_.get()},
      {"soft-padding-before", padding_.get()}, {"soft-padding-after", after_padding_.get()},
      {"keep-at-most", kam_.get()}};
  const std::pair<const char*, ISolvanUpDown*> search[] = {{"hard-padding-before", start_.get()},
                                                           {"hard-padding-after", stop_.get()},
                                                           {"repeats", repeat_.get()},
                                                           {"duplicates", duplicates_.get()}};
  try {
    const std::string file = DefaultsFileName();
    solvan::ini::TIniDocument doc = solvan::ini::LoadIniFile(file);
    for (const auto& [key, control] : both) doc.WriteString(kDefaultsSection, key, CodeTextOf(control));
    if (search_based)
      for (const auto& [key, control] : search) doc.WriteString(kDefaultsSection, key, CodeTextOf(control));
    // The folder may be missing before the first save; creating one that exists is no error.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    solvan::ini::SaveIniFile(file, doc);
  } catch (const std::exception&) {
    // Defaults that cannot be written do not stop the recording.
  }
}

// Saves the series and shows the outcome. A conflict in a try mode leads to the conflicts page
// with nothing announced; otherwise the confirmation page tells of success or failure, and only a
// success is announced.
void TTVRepeatingScheduleScreen::SaveWithMode(TV_RS_SAVE_MODE mode) {
  if (!rs_ || !screen_) return;
  ComPtr<ITVRepeatingScheduleResult> result;
  OleCheck(rs_->Save(mode, nullptr, result.put()));
  // Starts as a failure, so a save that hands back no result is reported as a problem and not as a
  // success.
  TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_CORRUPTION;
  if (result) OleCheck(result->get_Code(&code));
  if (code == TV_ADD_SCHEDULE_CONFLICT && IsTryMode(mode)) {
    ShowConflicts(result.get());
    return;
  }
  // A conflict can get this far only in a mode that is not a try. The user has then already
  // accepted that some showings will not be recorded, so the series counts as saved.
  const bool saved = code == TV_ADD_SCHEDULE_OK || code == TV_ADD_SCHEDULE_CONFLICT;
  std::string text = Translate("The recording was saved successfully");
  if (!saved) {
    std::string description;
    if (result) OleCheck(result->get_Description(&description));
    text = Translate("There was a problem saving this recording, the error message was") + " : " +
           Translate(description);
  }
  SetData(screen_.get(), "confirmation-message", Variant(text));
  OleCheck(pages_->put_Page("confirmation"));
  if (saved) Announce();
}

// Lists the showings of the series with their fate and counts them. For example, one showing
// without conflict, one with a hard conflict against two others and one with a problem give 1 + 3
// + 1 = 5 lines, with 1 to record and 2 not.
void TTVRepeatingScheduleScreen::ShowConflicts(ITVRepeatingScheduleResult* result) {
  OleCheck(conflict_list_->Clear());
  int32_t will_record = 0, will_not_record = 0;
  ComPtr<ITVScheduleList> showings;
  OleCheck(result->get_Schedules(showings.put()));
  int32_t count = 0;
  if (showings) OleCheck(showings->get_Count(&count));
  // Adds one line. With a null schedule the line still appears, but with its conflict text alone,
  // since FillFromSchedule then adds nothing.
  auto add = [&](const std::string& text, ITVSchedule* schedule) {
    ComPtr<ISolvanItem> item;
    OleCheck(conflict_list_->Add(item.put()));
    if (!item) return;
    OleCheck(item->put_Values(Variant("conflict-text"), Variant(text)));
    FillFromSchedule(item.get(), schedule);
  };
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVSchedule> showing;
    OleCheck(showings->get_Items(i, showing.put()));
    TV_CONFLICT_TYPE type = TV_CONFLICT_NONE;
    OleCheck(result->get_ConflictTypes(i, &type));
    switch (type) {
      // A conflict of type SELF does not keep the showing from being counted as recorded.
      case TV_CONFLICT_NONE:
      case TV_CONFLICT_SELF:
        add(Translate("Will record"), showing.get());
        ++will_record;
        break;
      case TV_CONFLICT_SOFT:
      case TV_CONFLICT_HARD: {
        add(Translate("Will not record"), showing.get());
        ComPtr<ITVScheduleList> others;
        OleCheck(result->get_Conflicts(i, others.put()));
        int32_t n = 0;
        if (others) OleCheck(others->get_Count(&n));
        for (int32_t j = 0; j < n; ++j) {
          ComPtr<ITVSchedule> other;
          OleCheck(others->get_Items(j, other.put()));
          // These lines explain the showing above them, hence the indent, and are not counted
          // themselves.
          add("   " + Translate("conflicts with"), other.get());
        }
        ++will_not_record;
        break;
      }
      case TV_CONFLICT_PROBLEM:
        add(Translate("Problem with"), showing.get());
        ++will_not_record;
        break;
    }
  }
  // Giving up drops a new series but leaves an existing one as it was. HandleAction closes the
  // screen in both cases.
  OleCheck(screen_->put_ActionState("do-nothing", IsNew() ? "do-nothing" : "no-change"));
  // A zero is shown as the word "none" here, while the other count stays a number.
  SetData(screen_.get(), "will-record-count", will_record == 0 ? Variant("none") : Variant(will_record));
  SetData(screen_.get(), "will-not-record-count", Variant(will_not_record));
  OleCheck(pages_->put_Page("conflicts"));
}

// Fills a conflict line from the programme if the schedule has one, otherwise from the schedule's
// own title and times. A null schedule leaves the item as it is.
void TTVRepeatingScheduleScreen::FillFromSchedule(ISolvanItem* item, ITVSchedule* schedule) {
  if (!schedule) return;
  ComPtr<ITVProgram> program;
  OleCheck(schedule->GetProgram(program.put()));
  std::string title;
  if (program) {
    ComPtr<ISolvanItem> values;
    OleCheck(program->GetAsSolvanItem(values.put()));
    OleCheck(item->CopyFrom(values.get()));
    OleCheck(program->get_Title(&title));
    // Written after the copy, so the title stands whatever caption the copied values bring.
    OleCheck(item->put_Values(Variant("caption"), Variant(title)));
    return;
  }
  DATE start = 0, end = 0;
  OleCheck(schedule->get_Title(&title));
  OleCheck(schedule->get_StartTime(&start));
  OleCheck(schedule->get_EndTime(&end));
  OleCheck(item->put_Values(Variant("caption"), Variant(title)));
  // Uses the same value names for the times as the manual summary of the record screen does for
  // its start, so the theme can show a showing without a programme too.
  OleCheck(item->put_Values(Variant("program-start-time"), Variant::FromDate(start)));
  OleCheck(item->put_Values(Variant("program-end-time"), Variant::FromDate(end)));
}

// ---- Deleting and single showings ----

void TTVRepeatingScheduleScreen::Delete() {
  // The scheduler is needed only for deleting, so it is fetched here on first use and kept until
  // the next Build.
  if (!scheduler_ && listings_) OleCheck(listings_->GetScheduler(scheduler_.put()));
  if (!scheduler_ || !rs_) return;
  int32_t id = 0;
  OleCheck(rs_->get_ID(&id));
  std::string user;
  OleCheck(system_->get_CurrentUser(&user));
  VARIANT_BOOL deleted = VARIANT_FALSE;
  OleCheck(scheduler_->DeleteRepeatingSchedule(id, user, Translate("Canceled manually"), &deleted));
  // Not deleted (the listings file busy, say): the prompt stays, so the
  // user does not believe the series gone while its showings still record.
  if (!Yes(deleted)) return;
  Announce();
  CloseScreen(true);
}

// Passes one showing to a record screen, to cancel or to change it. The programme is preferred
// when both are known, and without either nothing happens.
void TTVRepeatingScheduleScreen::HandOver(bool cancel) {
  if (!program_ && !schedule_) return;
  // Kept in a member because OnMessage must go on forwarding messages to it after this screen has
  // closed; a local object would be gone when the method returns.
  record_screen_ = MakeCom<TTVRecordScreen>(system_.get(), listings_.get());
  ScreenPtr shown;
  if (program_ && cancel)
    OleCheck(record_screen_->CancelRecording(program_.get(), "", shown.put()));
  else if (program_)
    OleCheck(record_screen_->RecordProgram(program_.get(), VARIANT_TRUE, VARIANT_TRUE, "", shown.put()));
  else if (cancel)
    OleCheck(record_screen_->CancelSchedule(schedule_.get(), shown.put()));
  else
    OleCheck(record_screen_->RecordSchedule(schedule_.get(), shown.put()));
  // The record screen shows itself and returns to the screen beneath this
  // one; when it shows nothing, this screen stays rather than leave none.
  if (shown) CloseScreen(false);
}

// ---- Messages ----

void TTVRepeatingScheduleScreen::HandleAction(const std::string& action) {
  // These six names only leave the screen. Nothing is announced on "continue", because
  // SaveWithMode has already done so after a successful save.
  if (action == "close" || action == "delete-no" || action == "do-nothing" || action == "no-change" ||
      action == "dont-change" || action == "continue") {
    CloseScreen(true);
  } else if (action == "record") {
    RecordChoices();
  } else if (action == "record-as-shown") {
    // The user accepts the result listed on the conflicts page. Neither mode is a try, so
    // SaveWithMode goes on to the confirmation page even if conflicts remain.
    if (rs_) SaveWithMode(IsNew() ? TV_RS_SAVE_MODE_LOW_PRIORITY_SAVE : TV_RS_SAVE_MODE_RECALCULATE);
  } else if (action == "record-all") {
    SaveWithMode(TV_RS_SAVE_MODE_HIGH_PRIORITY_SAVE);
  } else if (action == "cancel-rs") {
    // Only opens the prompt; the series is deleted when "delete-yes" follows.
    OleCheck(pages_->put_Page("delete-prompt"));
  } else if (action == "change-rs") {
    OleCheck(pages_->put_Page("options"));
  } else if (action == "cancel-single") {
    HandOver(true);
  } else if (action == "change-single") {
    HandOver(false);
  } else if (action == "delete-yes") {
    Delete();
  }
}

// Both IDs are passed as 0, since a change to a series does not concern one programme or schedule
// alone.
void TTVRepeatingScheduleScreen::Announce() { AnnounceProgramChange(system_.get(), 0, 0); }

// HandOver passes false because the record screen is already up and must not be covered by the
// previous one. The other callers pass true to go back.
void TTVRepeatingScheduleScreen::CloseScreen(bool show_previous) {
  if (!screen_) return;
  VARIANT_BOOL closed = VARIANT_FALSE;
  OleCheck(screen_->Close(Bool(show_previous), &closed));
}

std::string TTVRepeatingScheduleScreen::Translate(const std::string& text) const {
  return solvan::tv::screens::Translate(system_.get(), text);
}
