/*
 * Runs the TV mini guide, a pop-up in one of two styles fixed at construction: a grid with its own
 * guide control, or one programme at a time from the shown channel's listings. Messages enter
 * through HandleMessage, which tries the pop-up's rules and then typed digits; the digits gather
 * until a timer commits them as a channel number. A channel change sets ChannelIndex, then
 * LoadPrograms follows it, then Refresh copies the selection into the pop-up's data, in that
 * order. Choices leave through OnWatchChannel and OnProgramAction, after the pop-up has been
 * toggled.
 */
#include "tv/player/miniguide/miniguide.h"

#include <exception>
#include <limits>

#include "foundation/locale/date_format.h"
#include "foundation/objects/intf_object.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/text_utils.h"
#include "platform/ui/form.h"
#include "tv/player/miniguide/channel_finder.h"

using solvan::com::ComPtr;
using solvan::kit::FoldedSubject;
using solvan::kit::ItemText;
using solvan::kit::ItemValue;
using solvan::kit::TextValue;
using solvan::locale::FormatDateTime;
using solvan::locale::FormatDayName;
using solvan::locale::ProcessFormatSettings;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToDate;
using solvan::text::FoldCase;

namespace {

// What differs between the two styles when the pop-up is made: the screen's name and the height
// passed with it.
struct TPopupStyle {
  const char* screen;
  double height;
};
constexpr TPopupStyle kGridPopup{"tv-miniepg", 0.45};
constexpr TPopupStyle kProgramPopup{"tv-miniguide", 0.3};

bool Yes(VARIANT_BOOL value) { return value != VARIANT_FALSE; }

// Runs a call on the host's controls; its failure changes nothing else.
template <class Call>
void Guarded(Call call) {
  // Steps of the call that ran before the failing one stay done, and those after it are skipped;
  // callers therefore group only steps that may be cut short together.
  try {
    call();
  } catch (const std::exception&) {
  }
}

// Null when the screen yields no control by that name. A failing lookup raises, which is why the
// callers wrap this in Guarded.
template <class I>
ComPtr<I> ControlOf(ISolvanScreen* screen, const char* name) {
  ComPtr<ISolvanControl> control;
  OleCheck(screen->get_Controls(name, control.put()));
  return control ? control.template As<I>() : nullptr;
}

void PutText(ISolvanItem* data, const char* name, const std::string& text) {
  OleCheck(data->put_Values(Variant(name), Variant(text)));
}

void CopyValues(ISolvanItem* data, ISolvanItem* values) {
  if (values) OleCheck(data->CopyFrom(values));
}

// Exactly one character (one UTF-8 sequence).
bool OneCharacter(const std::string& text) {
  if (text.empty()) return false;
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte gives the length of the sequence. "é" is C3 A9: C3 means 2 and the size is 2, so
  // it counts as one character. "select" starts with 73, which means 1 against a size of 6, so
  // command words are turned away.
  const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.size() == length;
}

// The digits as a 32-bit number; -1 when they do not fit (or are none).
int32_t TypedChannelNumber(const std::string& digits) {
  if (digits.empty()) return -1;
  int64_t value = 0;
  for (const char c : digits) {
    // The limit is tested after each digit, so the 64-bit value cannot itself overflow however
    // long the text is. "2147483647" passes and "2147483648" gives -1. The text must hold digits
    // only, which TypedCharacter ensures.
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int32_t>::max()) return -1;
  }
  return static_cast<int32_t>(value);
}

// The item's "program-id"; 0 when it has none that reads as a number.
int32_t ProgramID(ISolvanItem* item) {
  try {
    // Only a failed conversion counts as having no ID; other exceptions go on to the caller.
    return solvan::oleauto::VariantToInt32(ItemValue(item, "program-id", Variant(int32_t{0})));
  } catch (const solvan::oleauto::VariantConversionError&) {
    return 0;
  }
}

}  // namespace

// A simple_style of 0 chooses the grid. Without a system, or when it yields no screen, screen_
// stays null and the other methods test for that. The two controls are looked up under separate
// guards, so a screen that lacks one can still supply the other.
TMiniguide::TMiniguide(ISolvanSystem* system, int32_t simple_style)
    : system_(system), grid_style_(simple_style == 0) {
  number_timer_.OnTimer = [this] { CommitTypedNumber(); };
  if (!system_) return;
  ComPtr<ISolvanItem> properties;
  OleCheck(system_->NewItem(properties.put()));
  OleCheck(properties->put_Values(Variant("no-focus"), Variant(true)));
  const TPopupStyle& style = grid_style_ ? kGridPopup : kProgramPopup;
  OleCheck(system_->NewPopupScreen(style.screen, properties.get(), 1.0, style.height, "center", "bottom", screen_.put()));
  if (!screen_) return;
  Guarded([&] { progress_slider_ = ControlOf<ISolvanSlider>(screen_.get(), "program-progress"); });
  Guarded([&] { guide_ = ControlOf<ISolvanEPG>(screen_.get(), "epgcontrol"); });
}

// The timer goes off first, because its handler uses this object. Failures are tested or ignored
// instead of going through OleCheck, since nothing may raise out of a destructor.
TMiniguide::~TMiniguide() {
  number_timer_.SetEnabled(false);
  VARIANT_BOOL visible = VARIANT_FALSE;
  if (!screen_ || FAILED(screen_->get_Visible(&visible)) || !Yes(visible)) return;
  VARIANT_BOOL closed = VARIANT_FALSE;
  screen_->Close(VARIANT_TRUE, &closed);
}

bool TMiniguide::Visible() const {
  VARIANT_BOOL visible = VARIANT_FALSE;
  if (screen_) OleCheck(screen_->get_Visible(&visible));
  return Yes(visible);
}

// ---- Showing and hiding ----------------------------------------------------------

void TMiniguide::Toggle() {
  if (!screen_) return;
  // On a visible pop-up this is a plain hide, which the command handlers below use to put it away
  // before they act.
  if (Visible()) return Hide();
  if (grid_style_ && guide_) {
    // The lineup is set before LoadPrograms selects a channel in the grid. A failure here still
    // lets the pop-up open.
    Guarded([&] {
      OleCheck(guide_->put_Lineup(lineup_id_));
      OleCheck(guide_->MoveTime(Variant(int32_t{4})));
    });
  }
  // Programmes and values are brought up to date before Show, so the pop-up does not open on those
  // of an earlier channel.
  LoadPrograms();
  Refresh();
  OleCheck(screen_->Show());
  OleCheck(screen_->put_Timeout(-kIdleSeconds));
}

void TMiniguide::Hide() {
  // Done before the visibility test, so a number still waiting for the timer is dropped even when
  // the pop-up is already hidden, and cannot change the channel later.
  number_timer_.SetEnabled(false);
  typed_number_.clear();
  ShowTypedNumber(typed_number_);
  // A hidden pop-up is left alone: closing it again would tell its owner so.
  if (!Visible()) return;
  VARIANT_BOOL closed = VARIANT_FALSE;
  OleCheck(screen_->Close(VARIANT_TRUE, &closed));
}

void TMiniguide::SetLineup(int32_t lineup_id) {
  // Only remembered here; the grid receives it the next time Toggle opens the pop-up.
  if (guide_) lineup_id_ = lineup_id;
}

void TMiniguide::ReloadChannels() {
  if (grid_style_ && guide_) Guarded([&] { OleCheck(guide_->LoadChannels(0)); });
}

void TMiniguide::UseColorKey(uint32_t rgb) {
  if (!screen_) return;
  int32_t window = 0;
  OleCheck(screen_->get_WindowHandle(&window));
  solvan::ui::SetLayeredColorKey(rgb, static_cast<uint32_t>(window));
}

// ---- Messages --------------------------------------------------------------------

bool TMiniguide::HandleMessage(ISolvanMessage* message) {
  if (message == nullptr) return false;
  VARIANT_BOOL from_popup = VARIANT_FALSE;
  if (screen_) OleCheck(message->IsFromScreen(screen_.get(), &from_popup));
  if (Yes(from_popup)) {
    const TOutcome outcome = FromPopup(message);
    // Only kNoRule goes on to the typed digits. kDeclined ends here with false, as a message that
    // was recognised but not used.
    if (outcome != TOutcome::kNoRule) return outcome == TOutcome::kConsumed;
  }
  return TypedCharacter(message);
}

// The rules are tried in order. Messages from the grid must be taken before the plain commands,
// because there "select" and "record" mean the programme selected in the grid, whereas below they
// mean the shown channel and selected_program_.
TMiniguide::TOutcome TMiniguide::FromPopup(ISolvanMessage* message) {
  const std::string subject = FoldedSubject(message);
  if (subject == "tv.show-miniguide" || subject == "tv.hide") {
    Hide();
    return TOutcome::kConsumed;
  }
  if (subject == "tv.miniguide.up" || subject == "tv.miniguide.down") {
    MoveChannel(subject == "tv.miniguide.up" ? 1 : -1);
    return TOutcome::kConsumed;
  }
  if (subject == "tv.miniguide.right" || subject == "tv.miniguide.left") {
    const bool right = subject == "tv.miniguide.right";
    // At either end the message is still consumed but nothing moves: with three programmes, right
    // stops at index 2 and left at 0.
    if (right ? program_index_ < ProgramCount() - 1 : program_index_ > 0) {
      program_index_ += right ? 1 : -1;
      Refresh();
    }
    return TOutcome::kConsumed;
  }
  if (guide_) {
    VARIANT_BOOL from_grid = VARIANT_FALSE;
    OleCheck(message->IsFromControl(guide_.get(), &from_grid));
    if (Yes(from_grid)) return FromGrid(message);
  }
  const std::string command = subject == "command" ? FoldCase(TextValue(message, "command")) : std::string();
  if (command == "record") {
    // Hiding leaves selected_program_ alone, so it is still the programme that was on show when
    // the action runs.
    Toggle();
    if (selected_program_) ActOnProgram(selected_program_.get());
    return TOutcome::kConsumed;
  }
  if (command == "select") {
    Toggle();
    if (ComPtr<ITVChannel> channel = ShownChannel()) {
      int32_t number = 0;
      OleCheck(channel->get_Number(&number));
      ChooseChannel(number);
    }
    return TOutcome::kConsumed;
  }
  VARIANT_BOOL action = VARIANT_FALSE;
  OleCheck(message->IsAction(&action));
  if (Yes(action) && FoldCase(TextValue(message, "action")) == "hide") {
    VARIANT_BOOL closed = VARIANT_FALSE;
    OleCheck(screen_->Close(VARIANT_TRUE, &closed));
    return TOutcome::kConsumed;
  }
  return TOutcome::kNoRule;
}

TMiniguide::TOutcome TMiniguide::FromGrid(ISolvanMessage* message) {
  if (solvan::kit::SubjectIs(message, "control.*.selection-changed")) {
    Refresh();
    return TOutcome::kConsumed;
  }
  const std::string subject = FoldedSubject(message);
  const std::string command = subject == "command" ? FoldCase(TextValue(message, "command")) : std::string();
  if (command != "select" && command != "info" && command != "record") return TOutcome::kNoRule;
  const ComPtr<ISolvanItem> selected = GridSelection();
  // Declined, not left without a rule, so HandleMessage returns false without trying the command
  // as a typed character.
  if (!selected) return TOutcome::kDeclined;
  ComPtr<ITVProgram> program;
  const int32_t id = ProgramID(selected.get());
  // An ID of 0 stands for none, so no search is made and the programme stays null, which is
  // handled like one the listings have lost.
  if (Listings && id != 0) OleCheck(Listings->FindProgramByID(id, program.put()));
  // Stored even when null, so a later "record" cannot act on the programme chosen before.
  selected_program_ = program;
  // A programme the listings no longer hold is nothing to watch or act on.
  if (!program) {
    Toggle();
    return TOutcome::kConsumed;
  }
  VARIANT_BOOL on_now = VARIANT_FALSE;
  // Asked only for "select", which watches the channel if the programme is on now. "info" and
  // "record" keep the false value and so go to ActOnProgram even for a running programme.
  if (command == "select") OleCheck(program->get_IsOnNow(&on_now));
  Toggle();
  if (Yes(on_now)) {
    ComPtr<ITVChannel> channel;
    OleCheck(program->get_Channel(channel.put()));
    int32_t number = 0;
    if (channel) OleCheck(channel->get_Number(&number));
    if (channel) ChooseChannel(number);
  } else {
    ActOnProgram(program.get());
  }
  return TOutcome::kConsumed;
}

// While the pop-up is visible, a command of any single character is consumed, but only digits are
// kept; a letter is swallowed without effect.
bool TMiniguide::TypedCharacter(ISolvanMessage* message) {
  if (FoldedSubject(message) != "command" || !Visible()) return false;
  const std::string command = TextValue(message, "command");
  if (!OneCharacter(command)) return false;
  if (command[0] >= '0' && command[0] <= '9') {
    typed_number_ += command;
    ShowTypedNumber(typed_number_);
    // Each digit starts the wait again, so "1" followed by "2" in time is committed as 12, not as
    // two channel changes.
    number_timer_.Restart();
    number_timer_.SetEnabled(true);
  }
  return true;
}

void TMiniguide::ChooseChannel(int32_t number) const {
  if (OnWatchChannel) OnWatchChannel(number);
}

void TMiniguide::ActOnProgram(ITVProgram* program) const {
  if (OnProgramAction) OnProgramAction(program);
}

// ---- Typed numbers ---------------------------------------------------------------

void TMiniguide::ShowTypedNumber(const std::string& text) {
  if (!screen_) return;
  // Digits on show swap the "channels" control for "status", and blank text swaps them back, so
  // clearing the number also restores the normal view.
  const bool blank = solvan::text::Trim(text).empty();
  ShowControl("channels", blank);
  ShowControl("status", !blank);
  Guarded([&] {
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    PutText(data.get(), "channel-change", text);
  });
}

// The timer calls in outside message delivery: nothing may raise past it.
void TMiniguide::CommitTypedNumber() {
  // Turned off at once, so one typed number is committed one time.
  number_timer_.SetEnabled(false);
  Guarded([&] {
    const int32_t number = TypedChannelNumber(typed_number_);
    // The typed value is a channel's number, while ChannelIndex is a position in the list: with
    // channels numbered 5, 7 and 9, typing 7 gives index 1. With no match the shown channel stays
    // as it was.
    const ComPtr<ITVChannel> channel = number >= 0 ? FindChannelByNumber(Channels.get(), number) : nullptr;
    if (!channel) return;
    if (grid_style_) {
      // Guarded on its own, so a grid that refuses the selection does not keep ChannelIndex from
      // following the typed number.
      if (guide_) Guarded([&] { OleCheck(guide_->SelectChannel(number)); });
      ChannelIndex = IndexOfChannel(Channels.get(), channel.get());
    } else {
      ChannelIndex = IndexOfChannel(Channels.get(), channel.get());
      LoadPrograms();
    }
    Refresh();
  });
  // Outside the guard above, so the digits are dropped after a failure or an unknown number too
  // and do not run into the next one typed.
  typed_number_.clear();
  Guarded([&] { ShowTypedNumber(typed_number_); });
}

// ---- Channels and programmes -----------------------------------------------------

void TMiniguide::MoveChannel(int32_t delta) {
  int32_t count = 0;
  if (Channels) OleCheck(Channels->get_Count(&count));
  if (count == 0) return;
  ChannelIndex += delta;
  // The index wraps at both ends: with 5 channels, 4 + 1 becomes 0 and 0 - 1 becomes 4. Starting
  // from -1, a step up gives 0 and a step down gives 4.
  if (ChannelIndex < 0) ChannelIndex = count - 1;
  if (ChannelIndex > count - 1) ChannelIndex = 0;
  LoadPrograms();
  Refresh();
}

ComPtr<ITVChannel> TMiniguide::ShownChannel() const {
  int32_t count = 0;
  if (Channels) OleCheck(Channels->get_Count(&count));
  // The index is checked against the current count on each call, so one that no longer fits the
  // list yields null instead of a failing read.
  if (ChannelIndex < 0 || ChannelIndex >= count) return nullptr;
  ComPtr<ITVChannel> channel;
  OleCheck(Channels->get_Items(ChannelIndex, channel.put()));
  return channel;
}

int32_t TMiniguide::ProgramCount() const {
  int32_t count = 0;
  if (programs_) OleCheck(programs_->get_Count(&count));
  return count;
}

void TMiniguide::LoadPrograms() {
  const ComPtr<ITVChannel> channel = ShownChannel();
  if (!channel) return;
  // The grid finds its own programmes and only has to be told the channel, so programs_ is filled
  // in the other style alone.
  if (grid_style_) {
    if (guide_) {
      int32_t number = 0;
      OleCheck(channel->get_Number(&number));
      Guarded([&] { OleCheck(guide_->SelectChannel(number)); });
    }
    return;
  }
  if (!Listings) return;
  int32_t id = 0;
  OleCheck(channel->get_ID(&id));
  const DATE now = solvan::oleauto::Now();
  // Cleared before the search, so that if it fails the previous channel's programmes are not left
  // under the new channel.
  programs_ = nullptr;
  // A DATE counts in days, so now to now + 1 covers the coming 24 hours.
  OleCheck(Listings->SearchByTimeSlice(now, now + 1, -id, 0, programs_.put()));
  // With nothing found program_index_ keeps its value; RefreshProgram compares it with a count of
  // 0 and takes its empty branch whatever it is.
  if (ProgramCount() > 0) {
    OleCheck(programs_->get_Items(0, current_program_.put()));
    program_index_ = 0;
  }
}

// ---- The pop-up's values ---------------------------------------------------------

void TMiniguide::ShowControl(const char* name, bool visible) const {
  Guarded([&] {
    // A screen without this control is accepted, so its layout may leave controls out.
    if (ComPtr<ISolvanControl> control = ControlOf<ISolvanControl>(screen_.get(), name))
      OleCheck(control->put_Visible(solvan::oleauto::ToVariantBool(visible)));
  });
}

ComPtr<ISolvanItem> TMiniguide::GridSelection() const {
  ComPtr<ISolvanItem> selected;
  if (guide_) Guarded([&] { OleCheck(guide_->get_Selected(selected.put())); });
  int32_t count = 0;
  if (selected) OleCheck(selected->get_Count(&count));
  // An item with no values counts as no selection, as does a failed read above, so callers need
  // only test for null.
  return count > 0 ? selected : nullptr;
}

void TMiniguide::Refresh() {
  if (!screen_) return;
  ComPtr<ISolvanItem> data;
  OleCheck(screen_->get_Data(data.put()));
  OleCheck(screen_->BeginUpdate());
  try {
    if (grid_style_)
      RefreshGrid(data.get());
    else
      RefreshProgram(data.get());
  } catch (...) {
    // The result is left unchecked so that the exception already under way is the one that reaches
    // the caller; the update must be ended on this path too.
    screen_->EndUpdate();
    throw;
  }
  OleCheck(screen_->EndUpdate());
}

void TMiniguide::RefreshGrid(ISolvanItem* data) {
  const ComPtr<ISolvanItem> selected = GridSelection();
  // With nothing selected the values already on show stay as they are.
  if (!selected) return;
  CopyValues(data, selected.get());
  ShowTimesShort(data);
}

void TMiniguide::RefreshProgram(ISolvanItem* data) {
  const int32_t count = ProgramCount();
  if (program_index_ < 0 || program_index_ >= count) {
    // The channel has nothing listed: nothing of the previous channel's
    // programme may stay on show or be acted on.
    selected_program_ = nullptr;
    // Clear would also wipe the digits being typed, so they are read first and put back after it.
    const std::string typed = ItemText(data, "channel-change");
    OleCheck(data->Clear());
    PutText(data, "channel-change", typed);
    if (ComPtr<ITVChannel> channel = ShownChannel()) {
      ComPtr<ISolvanItem> values;
      OleCheck(channel->GetAsSolvanItem(values.put()));
      CopyValues(data, values.get());
    }
    return;
  }
  OleCheck(programs_->get_Items(program_index_, selected_program_.put()));
  ITVProgram* program = selected_program_.get();
  DATE start = 0, end = 0;
  OleCheck(program->get_StartTime(&start));
  OleCheck(program->get_EndTime(&end));
  // Each arrow is blank where there is nowhere to go: of three programmes, index 0 shows only the
  // right one, index 1 both and index 2 only the left.
  PutText(data, "left", program_index_ == 0 ? "" : "draw:ltriangle");
  PutText(data, "right", program_index_ == count - 1 ? "" : "draw:rtriangle");
  // Index 1 is labelled "Next Program" and later ones with the day they start. Index 0 gets a day
  // name too, but its "next" control is hidden below.
  const std::string next = program_index_ == 1 ? "Next Program" : FormatDayName(start, solvan::oleauto::Now(),
                                                                                  ProcessFormatSettings());
  // Starts as the untranslated text, which is what is shown when there is no system to translate
  // it.
  std::string translated = next;
  if (system_) OleCheck(system_->Translate(next, &translated));
  PutText(data, "next-program", translated);
  ShowControl("progressbar", program_index_ == 0);
  ShowControl("next", program_index_ != 0);
  if (ComPtr<ITVChannel> channel = ShownChannel()) {
    ComPtr<ISolvanItem> values;
    OleCheck(channel->GetAsSolvanItem(values.put()));
    CopyValues(data, values.get());
  }
  ComPtr<ISolvanItem> values;
  OleCheck(program->GetAsSolvanItem(values.put()));
  CopyValues(data, values.get());
  ComPtr<ITVProgramDetails> details;
  OleCheck(program->get_Details(details.put()));
  if (details) {
    ComPtr<ISolvanItem> detail_values;
    OleCheck(details->GetAsSolvanItem(detail_values.put()));
    CopyValues(data, detail_values.get());
  }
  if (progress_slider_) {
    Guarded([&] {
      // The slider runs on DATE values: for a programme from 20:00 to 21:00, at 20:15 it stands a
      // quarter of the way along.
      OleCheck(progress_slider_->put_Min(start));
      OleCheck(progress_slider_->put_Max(end));
      OleCheck(progress_slider_->put_Position(solvan::oleauto::Now()));
    });
  }
  VARIANT_BOOL recorded = VARIANT_FALSE;
  OleCheck(program->get_IsToBeRecorded(&recorded));
  PutText(data, "record", Yes(recorded) ? "draw:redcircle" : ".");
  // Must follow the copies above, since it rewrites in place the times they brought in.
  ShowTimesShort(data);
}

// The programme's start and end as the locale's short time.
void TMiniguide::ShowTimesShort(ISolvanItem* data) {
  for (const char* name : {"program-start-time", "program-end-time"}) {
    // Each time has its own guard, so a start that cannot be read as a date does not keep the end
    // from being formatted.
    Guarded([&] {
      const Variant value = ItemValue(data, name);
      if (value.IsEmpty() || value.IsNull()) return;
      PutText(data, name, FormatDateTime("t", VariantToDate(value), ProcessFormatSettings()));
    });
  }
}
