/*
 * Shows a television guide as a grid with one row per channel and a sliding time window across.
 * The selection is a row plus a moment, selected_time_, and the programme under it is looked up
 * from these two rather than stored as a position. Programmes are fetched row by row on demand for
 * the current window and kept in groups_, with loaded_rows_ noting which rows were asked. Whatever
 * moves the window must therefore call ClearPrograms before the next lookup, and then
 * CheckProgramChanged, which runs SelectionChanged when another programme has come under the
 * selection. Rows of channels_, groups_ and the grid's items share one index, set up by
 * LoadChannels and RebuildRows.
 */
#include "host/controls/epg/epg_control.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "host/controls/epg/epg_times.h"
#include "host/controls/grid/grid_interface.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/resource_mgr.h"
#include "host/screens/resources/text_format_resource.h"
#include "interfaces/menu_epg.h"
#include "interfaces/tv.h"
#include "platform/com/com_runtime.h"

using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::oleauto::Now;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::objects::OleCheck;

namespace ui = solvan::ui;
using namespace epg_times;
using solvan::controls::ItemBool;
using solvan::controls::ItemText;

namespace {

// Built on first use and shared by every guide in the process. While it holds no function,
// CurrentTime falls back to the system clock.
std::function<DATE()>& TimeSource() {
  static std::function<DATE()> source;
  return source;
}

DATE StartOf(ITVProgram* program) {
  DATE t = 0;
  OleCheck(program->get_StartTime(&t));
  return t;
}

DATE EndOf(ITVProgram* program) {
  DATE t = 0;
  OleCheck(program->get_EndTime(&t));
  return t;
}

int32_t CountOf(ITVProgramList* list) {
  int32_t n = 0;
  OleCheck(list->get_Count(&n));
  return n;
}

// The index must lie within the list. Callers take it from a loop over CountOf, a range check or a
// successful FindProgram.
ComPtr<ITVProgram> ProgramAt(ITVProgramList* list, int32_t index) {
  ComPtr<ITVProgram> program;
  OleCheck(list->get_Items(index, program.put()));
  return program;
}

// The control's COM face: each method forwards to the TEPGControl behind it, inside Safe.
class TEPGControlIntf : public TGridControlIntfOf<ISolvanEPG> {
 public:
  using TGridControlIntfOf::TGridControlIntfOf;

  HRESULT get_Selected(ISolvanItem** item) override {
    return Safe([&] { solvan::com::CopyToOut(Guide().SelectedProgramItem(), item); }, item);
  }
  HRESULT MoveTime(const Variant& code) override {
    // The code is compared with 0 to 4 in turn instead of being converted, so a value that equals
    // none of them does nothing and is not reported as an error.
    return Safe([&] {
      for (int c = 0; c <= 4; ++c) {
        bool equal = false;
        try {
          equal = solvan::oleauto::VariantEquals(code, Variant(c));
        } catch (const std::exception&) {
          return;  // a value that compares with no number is no code
        }
        if (!equal) continue;
        Guide().MoveTime(c);
        return;
      }
    });
  }
  HRESULT LoadChannels(int32_t list_id) override {
    return Safe([&] { Guide().LoadChannels(list_id); });
  }
  HRESULT RefreshProgram(int32_t program_id) override {
    return Safe([&] { Guide().RefreshProgram(program_id); });
  }
  HRESULT get_Lineup(int32_t* lineup_id) override {
    return Safe([&] { *lineup_id = Guide().LineupId(); }, lineup_id);
  }
  HRESULT put_Lineup(int32_t lineup_id) override {
    return Safe([&] { Guide().SetLineup(lineup_id); });
  }
  HRESULT PageUp() override {
    return Safe([&] { Guide().PageUp(); });
  }
  HRESULT PageDown() override {
    return Safe([&] { Guide().PageDown(); });
  }
  HRESULT SelectChannel(int32_t number) override {
    return Safe([&] { Guide().SelectChannel(number); });
  }

 private:
  TEPGControl& Guide() const { return ControlAs<TEPGControl>(); }
};

}  // namespace

// ---- Creation --------------------------------------------------------------------

void TEPGControl::SetTimeSource(std::function<DATE()> source) { TimeSource() = std::move(source); }

DATE TEPGControl::CurrentTime() { return TimeSource() ? TimeSource()() : Now(); }

TEPGControl::TEPGControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TGridControl(owner, std::move(properties), stack) {
  // The window starts at the half hour before now and the selection at now itself, so the
  // selection lies inside the window from the start.
  TypeName = "epg";
  tv_system_ = CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
  if (!tv_system_) throw std::runtime_error("The TV engine could not be created");
  const DATE now = CurrentTime();
  ResetWindow(now);
  selected_time_ = now;
  // The real header height depends on the client area, so PaintControl works it out later.
  SetHeaderHeight(0);
  last_minute_ = TruncToMinute(now);
  // The callback captures this, so the timer must not fire once the control is being torn down;
  // the destructor switches it off first.
  now_timer_.OnTimer = [this] { NowTick(); };
  now_timer_.SetEnabled(true);
  SetTabStop(true);
  TypeAhead = false;
}

TEPGControl::~TEPGControl() { now_timer_.SetEnabled(false); }

ComPtr<ISolvanControl> TEPGControl::CreateInterface() {
  return ComPtr<ISolvanControl>(static_cast<ISolvanEPG*>(new TEPGControlIntf(this)));
}

void TEPGControl::LoadChildNodes(xmlNode* element) {
  TGridControl::LoadChildNodes(element);
  // Without a display mode the element's own attributes describe the guide.
  if (Modes().empty() && Properties() != nullptr) ApplyProperties(Properties());
}

// Each slot is half an hour: 4 slots give 120 minutes. Zero or a negative count is treated as one
// slot, so the window is at least 30 minutes long and never empty.
int TEPGControl::WindowMinutes() const { return std::max(time_slots_, 1) * 30; }

// Aligns the window to a half hour: with 4 slots, 18:47 gives 18:30 to 20:30. Neither the loaded
// programmes nor selected_time_ is touched, so callers have to see to those themselves.
void TEPGControl::ResetWindow(DATE around) {
  window_start_ = FloorToHalfHour(around);
  window_end_ = AddMinutes(window_start_, WindowMinutes());
}

// Flags and lists must be emptied together. With a flag left set, LoadRowPrograms would skip the
// emptied row; with a list left filled, it would keep programmes of the old window.
void TEPGControl::ClearPrograms() {
  std::fill(loaded_rows_.begin(), loaded_rows_.end(), false);
  if (groups_) OleCheck(groups_->ClearPrograms());
}

// ---- Attributes ------------------------------------------------------------------

void TEPGControl::ApplyProperties(TDictionary* item) {
  // Dropped before anything else, so that a null item or a missing theme leaves no formats from an
  // earlier display mode behind.
  title_format_.reset();
  second_line_format_.reset();
  record_indicator_.reset();
  if (item != nullptr) {
    const double row_size = AttributeNumber(item, "row_size", 0);
    // Anything outside the open range 0 to 1 becomes one sixth; the negated test catches NaN as
    // well. The value is written into the item itself, before the base class is handed it.
    if (!(row_size > 0 && row_size < 1)) item->SetValue("row_size", Variant(1.0 / 6));
  }
  TGridControl::ApplyProperties(item);
  if (item == nullptr) return;

  TResourceStack* stack = ThemeStack();
  const std::string text_format = ItemText(item, "text_format");
  if (stack != nullptr) {
    if (!text_format.empty()) MutableResources().SelectedTextFormat = GetTextFormatResource(*stack, text_format, true);
    const std::string second = ItemText(item, "second_line_text_format");
    if (!second.empty()) second_line_format_ = GetTextFormatResource(*stack, second, false);
    title_format_ = GetTextFormatResource(*stack, ItemText(item, "title_format"), true);
  }
  time_slots_ = AttributeInteger(item, "time_slots", 0);
  channel_size_ = AttributeNumber(item, "channel_size", 0);
  two_line_display_ = ItemBool(item, "two_line_display", true);
  header_height_ = AttributeNumber(item, "header_height", 0.1);
  show_now_marker_ = ItemBool(item, "show_now_marker", true);
  now_marker_color_ = 0xFFFFFF00;
  if (item->HasName("now_marker_color") && stack != nullptr)
    now_marker_color_ = GetColorResource(*stack, ItemText(item, "now_marker_color"), true);
  use_frames_ = ItemBool(item, "use_frames", false);
  display_icons_ = ItemBool(item, "display_icons", false);
  channel_display_type_ = static_cast<uint8_t>(AttributeInteger(item, "channel_display_type", 0));

  // time_slots_ may just have changed, and with it the window's length. The programmes loaded for
  // the former window are dropped at the end of this method.
  ResetWindow(CurrentTime());

  if (stack != nullptr) {
    // The theme's window-edge markers take the place of the scroll indicators.
    const auto image = [&](const std::string& name, const char* drawn) {
      // A named theme image wins; if the name is empty or does not load, the drawn shape stands
      // in.
      std::unique_ptr<TImageResource> found = name.empty() ? nullptr : LoadImageResource(*stack, name, false);
      return found ? std::move(found) : LoadImageResource(*stack, drawn, false);
    };
    TGridResources& r = MutableResources();
    r.ScrollUpImage = image("left-triangle", "draw:ltriangle");
    r.ScrollDownImage = image("playing-indicator-img", "draw:rtriangle");
    record_indicator_ = image(item->HasName("record_indicator") ? ItemText(item, "record_indicator") : "draw:redcircle",
                              "draw:redcircle");
  }

  categories_ = nullptr;
  std::string rules = ItemText(item, "show_categories");
  if (!rules.empty()) {
    categories_ = TDictionary::CreateCounted();
    // Entries are separated by bars and split at their first semicolon. For example, "a b;1|c;2"
    // becomes "a+b;1|c;2" and stores 1 under "a+b" and 2 under "c". An entry without a semicolon
    // is skipped.
    std::replace(rules.begin(), rules.end(), ' ', '+');
    size_t from = 0;
    while (from <= rules.size()) {
      // With no further bar, find gives npos and min turns it into the length, so the last entry
      // runs to the end. from then becomes the length plus one, which ends the loop.
      const size_t bar = std::min(rules.find('|', from), rules.size());
      const std::string entry = rules.substr(from, bar - from);
      const size_t semicolon = entry.find(';');
      if (semicolon != std::string::npos)
        categories_->SetValue(entry.substr(0, semicolon), Variant(entry.substr(semicolon + 1)));
      from = bar + 1;
    }
  }

  ClearPrograms();
}

// ---- Channels and programmes ----------------------------------------------------------

void TEPGControl::LoadChannels(int32_t list_id) {
  // All state of the former lineup goes first, so a lineup that fails to open leaves no old
  // channels or programmes behind the new rows.
  listings_ = nullptr;
  channels_ = nullptr;
  groups_ = nullptr;
  loaded_rows_.clear();
  try {
    ComPtr<ITVLineups> lineups;
    OleCheck(tv_system_->GetLineups(lineups.put()));
    ComPtr<ITVLineup> lineup;
    if (lineups) OleCheck(lineups->GetLineup(lineup_id_, lineup.put()));
    if (lineup) listings_ = LineupListings(lineup.get());
  } catch (const std::exception& e) {
    // A lineup that is gone or whose listings cannot be opened shows no rows.
    listings_ = nullptr;
    DebugLog(std::string("Opening the lineup's listings failed : ") + e.what());
  }
  bool no_list = false;
  if (listings_) {
    // An id of 0 asks for all channels; any other id asks for that one channel list.
    if (list_id != 0)
      OleCheck(listings_->FindChannelListByID(list_id, channels_.put()));
    else
      OleCheck(listings_->GetAllChannels(channels_.put()));
    OleCheck(listings_->NewProgramGroups(groups_.put()));
    // Groups have to stay in the order they are added, because row i is used both as a group index
    // here and as a channel index in ChannelAt.
    OleCheck(groups_->put_Sorted(VARIANT_FALSE));
    if (channels_) {
      int32_t count = 0;
      OleCheck(channels_->get_Count(&count));
      for (int32_t i = 0; i < count; ++i) {
        int32_t id = 0;
        OleCheck(ChannelAt(i)->get_ID(&id));
        // The channel's id is the group's key; LoadRowPrograms reads it back to search that
        // channel's programmes.
        OleCheck(groups_->Add(Variant(id), nullptr, VARIANT_TRUE));
      }
    } else {
      // The error is raised only at the end, after the rows and the selected programme have been
      // brought in line with the empty group set.
      no_list = true;
    }
  }
  RebuildRows();
  // New rows under the same selection: what get_Selected answers is the
  // programme under it now, not one of the rows that went.
  FindSelectedProgram(&current_program_);
  InvalidateAll();
  if (no_list) throw std::runtime_error("The lineup has no channel list " + std::to_string(list_id));
}

ComPtr<ITVListings> TEPGControl::LineupListings(ITVLineup* lineup) {
  ComPtr<ITVListings> listings;
  OleCheck(lineup->GetListings(listings.put()));
  return listings;
}

// Makes one grid item per group and marks every row as not yet asked. The selection is pushed
// before the items are cleared and popped once the new ones exist, so that it outlives the
// rebuild.
void TEPGControl::RebuildRows() {
  int32_t count = 0;
  if (groups_) OleCheck(groups_->get_Count(&count));
  loaded_rows_.assign(static_cast<size_t>(count), false);
  PushSelection();
  ClearItems(true);
  for (int32_t i = 0; i < count; ++i) AddItem(NewItem());
  PopSelection();
}

// Callers check channels_ for null first; a row without a channel is raised as an error here
// rather than returned as null.
ComPtr<ITVChannel> TEPGControl::ChannelAt(int row) {
  ComPtr<ITVChannel> channel;
  OleCheck(channels_->get_Items(row, channel.put()));
  if (!channel) throw std::runtime_error("No channel at row " + std::to_string(row));
  return channel;
}

// Fills one row's list with what the listings hold between window_start_ and window_end_. Rows out
// of range are ignored, and a row already asked costs no second search.
void TEPGControl::LoadRowPrograms(int row) {
  if (!groups_ || !listings_ || row < 0) return;
  int32_t count = 0;
  OleCheck(groups_->get_Count(&count));
  if (row >= count) return;
  if (loaded_rows_.size() != static_cast<size_t>(count)) loaded_rows_.assign(static_cast<size_t>(count), false);
  if (loaded_rows_[static_cast<size_t>(row)]) return;
  ComPtr<ITVProgramList> list;
  OleCheck(groups_->get_Programs(row, list.put()));
  // A list that already holds programmes is kept as it is, for instance when RebuildRows has reset
  // the flags without emptying the groups.
  if (CountOf(list.get()) == 0) {
    Variant key;
    OleCheck(groups_->get_Keys(row, &key));
    ComPtr<ITVProgramList> found;
    // The key is the channel id that LoadChannels stored, passed here with its sign reversed.
    OleCheck(listings_->SearchByTimeSlice(window_start_, window_end_, -VariantToInt32(key), 0, found.put()));
    if (found) OleCheck(list->CopyFrom(found.get()));
  }
  // A row without programmes in the window is not asked again either.
  loaded_rows_[static_cast<size_t>(row)] = true;
}

// Finds the programme in the selected row whose span holds selected_time_, loading the row first
// if needed. Returns its index in the row's list, or -1 with a null programme when there are no
// groups, no valid row or a gap in the listings.
int32_t TEPGControl::FindSelectedProgram(ComPtr<ITVProgram>* program) {
  *program = nullptr;
  if (!groups_) return -1;
  const int32_t row = SelectedIndex();
  int32_t count = 0;
  OleCheck(groups_->get_Count(&count));
  if (row < 0 || row >= count) return -1;
  LoadRowPrograms(row);
  ComPtr<ITVProgramList> list;
  OleCheck(groups_->get_Programs(row, list.put()));
  const int32_t n = CountOf(list.get());
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<ITVProgram> p = ProgramAt(list.get(), i);
    if (!IsTimeInRange(selected_time_, StartOf(p.get()), EndOf(p.get()))) continue;
    *program = p;
    return i;
  }
  return -1;
}

// True when the programme starts inside the window, ends inside it, or covers it whole. With a
// window of 18:00 to 20:00, 17:00 to 18:30 passes the second test and 17:00 to 21:00 the third,
// while 16:00 to 18:00 merely touches the edge and fails.
bool TEPGControl::ProgramInWindow(ITVProgram* program) {
  const DATE start = StartOf(program), end = EndOf(program);
  if (IsTimeInRange(start, window_start_, window_end_)) return true;
  if (Before(window_start_, end) && !Before(window_end_, end)) return true;
  return !Before(window_start_, start) && !Before(end, window_end_);
}

// ---- Moves ---------------------------------------------------------------------------

void TEPGControl::MoveTime(int code) {
  if (!groups_) return;
  const int page = WindowMinutes();
  switch (code) {
    case 0: ShiftWindow(page); break;
    case 1: ShiftWindow(-page); break;
    // A DATE counts in days, so adding 1 means the same clock time tomorrow; the distance is
    // turned into minutes for ShiftWindow.
    case 2: ShiftWindow(static_cast<int>(WholeMinutes(selected_time_, selected_time_ + 1))); break;
    case 3: ShiftWindow(-static_cast<int>(WholeMinutes(selected_time_ - 1, selected_time_))); break;
    case 4: {
      const DATE now = CurrentTime();
      selected_time_ = AddMinutes(selected_time_, static_cast<double>(WholeMinutes(selected_time_, now)));
      // If the present is already in view, the window stays put and the loaded programmes are
      // kept.
      if (!IsTimeInRange(selected_time_, window_start_, window_end_)) {
        ResetWindow(selected_time_);
        ClearPrograms();
      }
      CheckProgramChanged();
      break;
    }
    default: break;
  }
}

// Moves both edges by the same amount, so the window keeps its length. The selected moment stays
// where it is while still in view: moving 18:00 to 20:00 on by 30 minutes leaves 19:30 alone but
// carries 18:10 to 18:40.
void TEPGControl::ShiftWindow(int minutes) {
  window_start_ = AddMinutes(window_start_, minutes);
  window_end_ = AddMinutes(window_end_, minutes);
  ClearPrograms();
  if (!IsTimeInRange(selected_time_, window_start_, window_end_)) selected_time_ = AddMinutes(selected_time_, minutes);
  CheckProgramChanged();
}

// Steps to the next or previous programme in the selected row, moving the window by half an hour
// when the step leads out of it.
void TEPGControl::MoveAcross(bool forward) {
  if (!groups_) return;
  const int step = forward ? 30 : -30;
  const auto shift = [&] {
    ShiftWindow(step);
    InvalidateAll();
  };
  ComPtr<ITVProgram> current;
  const int32_t index = FindSelectedProgram(&current);
  // In a gap there is no programme to step from, so only the window moves on.
  if (!current) {
    shift();
    return;
  }
  const int32_t row = SelectedIndex();
  ComPtr<ITVProgramList> list;
  OleCheck(groups_->get_Programs(row, list.put()));
  const int32_t next = forward ? index + 1 : index - 1;
  if (next < 0 || next >= CountOf(list.get())) {
    // The row holds only what overlaps the window: a neighbour past the
    // list lies outside it. When the programme ends (starts) at the window's
    // edge, the selection goes to that neighbour once the window has moved.
    const bool at_edge = forward ? Same(EndOf(current.get()), window_end_) : Same(StartOf(current.get()), window_start_);
    // Taken before the lists are emptied: the reloaded row covers another span, so the programme's
    // old index may no longer fit and it is found again by id.
    int32_t id = 0;
    OleCheck(current->get_ID(&id));
    window_start_ = AddMinutes(window_start_, step);
    window_end_ = AddMinutes(window_end_, step);
    ClearPrograms();
    if (!IsTimeInRange(selected_time_, window_start_, window_end_)) selected_time_ = AddMinutes(selected_time_, step);
    // With a window of 18:00 to 20:00 and a last programme ending at 20:00, going right gives
    // 18:30 to 20:30 and selects the programme starting at 20:00. If the last one ends at 21:00
    // instead, only the window moves, and the selection stays on it while in view.
    if (at_edge) {
      LoadRowPrograms(row);
      int32_t at = -1;
      OleCheck(list->IndexOfProgram(id, &at));
      // Stays -1 when the programme is not in the reloaded row; the selected moment is then left
      // as it was.
      const int32_t beside = at < 0 ? -1 : forward ? at + 1 : at - 1;
      if (beside >= 0 && beside < CountOf(list.get()))
        selected_time_ = Later(StartOf(ProgramAt(list.get(), beside).get()), window_start_);
    }
    CheckProgramChanged();
    InvalidateAll();
    return;
  }
  ComPtr<ITVProgram> neighbour = ProgramAt(list.get(), next);
  const DATE start = StartOf(neighbour.get()), end = EndOf(neighbour.get());
  if (ProgramInWindow(neighbour.get())) {
    // A programme that began before the window is selected at the window's edge, so that the
    // selected moment stays in view.
    selected_time_ = Later(start, window_start_);
    // A neighbour that runs on past the edge pulls the window after it
    // when the selection would sit at its very edge.
    const bool pulls = forward ? Before(window_end_, AddMinutes(selected_time_, 10)) && Before(window_end_, end)
                               : Before(end, AddMinutes(selected_time_, 10)) && Before(start, window_start_);
    // In a window of 18:00 to 20:00, going right to a programme of 19:55 to 21:00 moves the window
    // to 18:30 to 20:30, since less than 10 minutes of it would show. One starting at 19:50 does
    // not pull.
    if (pulls) {
      window_start_ = AddMinutes(window_start_, step);
      window_end_ = AddMinutes(window_end_, step);
      ClearPrograms();
      InvalidateAll();
    }
    CheckProgramChanged();
    return;
  }
  // The neighbour is listed but out of view. The selected moment is set before the shift, because
  // ShiftWindow leaves it alone if it lies in the moved window. When the current programme does
  // not end at the edge, the window moves without a new choice.
  if (!forward && Same(StartOf(current.get()), window_start_))
    selected_time_ = Later(start, AddMinutes(window_start_, -30));
  if (forward && Same(EndOf(current.get()), window_end_)) selected_time_ = Later(start, AddMinutes(window_start_, 30));
  shift();
}

// Compares programme objects, not ids or times, with the one last recorded. Call it after
// selected_time_ or the window has changed.
void TEPGControl::CheckProgramChanged() {
  ComPtr<ITVProgram> found;
  FindSelectedProgram(&found);
  if (found.get() != current_program_.get()) SelectionChanged();
}

void TEPGControl::SelectionChanged() {
  ComPtr<ITVProgram> found;
  FindSelectedProgram(&found);
  // Recorded before the base class runs, so anything that asks for the selected item from there
  // gets the new programme.
  current_program_ = found;
  TGridControl::SelectionChanged();
}

// ---- Interface operations -----------------------------------------------------------

void TEPGControl::SetLineup(int32_t lineup_id) {
  if (lineup_id == lineup_id_) return;
  lineup_id_ = lineup_id;
  // LoadChannels updates the current programme without reporting it, so the change is reported
  // separately afterwards.
  LoadChannels(0);
  SelectionChanged();
}

// With an id, reloads that one programme in place and repaints its row; an id not found in the
// groups is ignored. With 0, the whole channel list is loaded again.
void TEPGControl::RefreshProgram(int32_t program_id) {
  if (!groups_) return;
  if (program_id != 0) {
    int32_t key_index = -1, program_index = -1;
    VARIANT_BOOL found = VARIANT_FALSE;
    OleCheck(groups_->FindProgram(program_id, &key_index, &program_index, &found));
    if (found == VARIANT_FALSE) return;
    ComPtr<ITVProgramList> list;
    OleCheck(groups_->get_Programs(key_index, list.put()));
    VARIANT_BOOL reloaded = VARIANT_FALSE;
    OleCheck(ProgramAt(list.get(), program_index)->Reload(&reloaded));
    InvalidateRow(key_index);
    return;
  }
  if (!channels_) return;
  // Read out first, because LoadChannels lets go of channels_ before it looks up the list.
  int32_t list_id = 0;
  OleCheck(channels_->get_ID(&list_id));
  LoadChannels(list_id);
}

void TEPGControl::SelectChannel(int32_t number) {
  if (!channels_) return;
  int32_t count = 0;
  OleCheck(channels_->get_Count(&count));
  // The row index equals the channel index, so i can be selected directly. A number no channel has
  // leaves the selection alone, and where several channels share one, the last of them ends up
  // selected.
  for (int32_t i = 0; i < count; ++i) {
    int32_t n = 0;
    OleCheck(ChannelAt(i)->get_Number(&n));
    if (n != number) continue;
    SelectIndex(i);
    InvalidateAll();
    InvalidateSelected();
  }
}

// Gathers the values of channel, programme and details, in that order, into one new item. With
// nothing selected the item is empty rather than null.
ComPtr<ISolvanItem> TEPGControl::SelectedProgramItem() {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  if (!current_program_ || !channels_ || !groups_) return item;
  // A channel that fails is logged and left out, so the programme's own values still reach the
  // caller.
  try {
    ComPtr<ISolvanItem> channel;
    OleCheck(ChannelAt(SelectedIndex())->GetAsSolvanItem(channel.put()));
    if (channel) OleCheck(item->CopyFrom(channel.get()));
  } catch (const std::exception& e) {
    DebugLog(std::string("The selected channel's values failed : ") + e.what());
  }
  ComPtr<ISolvanItem> values;
  OleCheck(current_program_->GetAsSolvanItem(values.put()));
  if (values) OleCheck(item->CopyFrom(values.get()));
  ComPtr<ITVProgramDetails> details;
  OleCheck(current_program_->get_Details(details.put()));
  if (!details) return item;
  ComPtr<ISolvanItem> detail_values;
  OleCheck(details->GetAsSolvanItem(detail_values.put()));
  if (detail_values) OleCheck(item->CopyFrom(detail_values.get()));
  ComPtr<ISolvanItem> genres;
  OleCheck(details->get_Genres(genres.put()));
  int32_t count = 0;
  if (genres) OleCheck(genres->get_Count(&count));
  if (count > 0) {
    // Joins the genre names into one text: two genres named Drama and Crime give "(Drama/Crime)".
    // Without genres the value is not set at all.
    std::string text = "(";
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      OleCheck(genres->get_Names(i, &name));
      if (i > 0) text += "/";
      text += name;
    }
    item->SetValue("program-genre", Variant(text + ")"));
  }
  return item;
}

// ---- Commands ------------------------------------------------------------------------

bool TEPGControl::HandleMessage(ISolvanSystem* system, ISolvanMessage* message) {
  if (message == nullptr) return TGridControl::HandleMessage(system, message);
  const auto is = [&](const char* command) {
    VARIANT_BOOL yes = VARIANT_FALSE;
    OleCheck(message->IsCommand(command, &yes));
    return yes != VARIANT_FALSE;
  };
  if (is("right") || is("left")) {
    MoveAcross(is("right"));
    InvalidateSelected();
    return false;
  }
  // The numbers are the codes of MoveTime, the same ones that callers of the COM interface pass.
  static constexpr std::pair<const char*, int> kTimeMoves[] = {
      {"next", 0}, {"previous", 1}, {"ffwd", 2}, {"rew", 3}, {"stop", 4}};
  for (const auto& [command, code] : kTimeMoves) {
    if (!is(command)) continue;
    MoveTime(code);
    InvalidateAll();
    return false;
  }
  if (is("guide")) {
    if (system != nullptr) {
      ComPtr<ISolvanMessage> guide;
      OleCheck(system->NewMessage("epg.guide", guide.put()));
      if (guide) OleCheck(guide->Send());
    }
    return true;
  }
  return TGridControl::HandleMessage(system, message);
}

// ---- Painting and the pointer ------------------------------------------------------

void TEPGControl::PaintControl(const Rect& clip) {
  // A failure while preparing is logged and goes no further, so the grid is still painted with
  // what it has.
  try {
    int32_t groups = 0;
    if (groups_) OleCheck(groups_->get_Count(&groups));
    // Rows and groups must match in number before painting, since a row's index is used to reach
    // its group.
    if (groups_ && groups != Count()) {
      RebuildRows();
      InvalidateAll();
      SelectionChanged();
    }
    const int header = ResolveRelativeSize(ClientRect().height, header_height_, 1);
    // The header is a share of the client height, so it is worked out at each paint; the layout is
    // redone only when the result differs.
    if (header != Layout().HeaderHeight) {
      SetHeaderHeight(header);
      UpdateLayout();
      InvalidateAll();
    }
  } catch (const std::exception& e) {
    DebugLog(std::string("Preparing the guide's paint failed : ") + e.what());
  }
  TGridControl::PaintControl(clip);
}

void TEPGControl::MouseUp(const ui::MouseEvent& event) {
  // Click receives no position and reads this one. It is stored before the base call so that it is
  // already current should Click be raised from there.
  pointer_ = event.pos;
  TGridControl::MouseUp(event);
}

void TEPGControl::Click() {
  TGridControl::Click();
  int column = -1, row = -1;
  if (!CellAtPoint(pointer_, column, row)) return;
  Rect area = GetCellRect(column, row);
  // Cuts the channel column off the area, so a click on the channel itself stops at the next test
  // and changes no programme.
  SplitChannelColumn(area);
  if (!area.Contains(pointer_) || !groups_) return;
  LoadRowPrograms(row);
  ComPtr<ITVProgramList> list;
  OleCheck(groups_->get_Programs(row, list.put()));
  const int32_t n = CountOf(list.get());
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<ITVProgram> p = ProgramAt(list.get(), i);
    const DATE start = StartOf(p.get());
    if (!TimeSpanRect(area, start, EndOf(p.get())).Contains(pointer_)) continue;
    // A click selects by time, like the keys do. CheckProgramChanged then looks in the grid's
    // selected row, not in the row computed here.
    selected_time_ = Later(start, window_start_);
    CheckProgramChanged();
    return;
  }
}

// Returns the channel's part and shrinks the row passed in to the part for programmes. For a row
// at 0, 600 wide, with a channel part of 150 and a column space of 4, the rest starts at 155 and
// is 444 wide, which leaves one pixel free at the right.
ui::Rect TEPGControl::SplitChannelColumn(Rect& row) {
  const int c = ResolveRelativeSize(row.width, channel_size_, 0.5);
  const Rect channel{row.x, row.y, c, row.height};
  const int space = Display().ColSpace;
  row.x += c + space + 1;
  row.width -= c + space + 2;
  return channel;
}

// Maps a time span, cut to the window, onto the pixels of the area. For an area at 100, 480 wide,
// and a window of 18:00 to 20:00, a programme of 18:30 to 19:00 comes to x 220 and width 120, then
// 223 and 117 after the gap.
ui::Rect TEPGControl::TimeSpanRect(const Rect& area, DATE start, DATE end) {
  const DATE s = Later(start, window_start_), e = Earlier(end, window_end_);
  // Whole seconds: two readings of one time give one pixel.
  const auto seconds = [](DATE a, DATE b) { return static_cast<double>(std::llround((b - a) * 86400.0)); };
  // At least one second, so the divisions below cannot divide by zero.
  const double window = std::max(seconds(window_start_, window_end_), 1.0);
  Rect r;
  r.x = std::max(area.x, static_cast<int>(std::trunc(area.width * seconds(window_start_, s) / window + area.x)));
  r.width = std::min(area.width, static_cast<int>(std::trunc(area.width * seconds(s, e) / window)));
  r.y = area.y;
  r.height = area.height;
  // Leaves 3 pixels free before each programme. Click uses the same rectangles, so a click in that
  // gap selects nothing.
  r.x += 3;
  r.width -= 3;
  return r;
}

// The timer may fire many times within a minute; the grid is repainted only when the minute has
// changed, and not at all while the marker is switched off.
void TEPGControl::NowTick() {
  if (!show_now_marker_) return;
  const DATE minute = TruncToMinute(CurrentTime());
  if (Same(minute, last_minute_)) return;
  last_minute_ = minute;
  InvalidateAll();
}
