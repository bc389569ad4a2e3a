// The programme guide control ("epg"): a grid with one row per channel of a
// TV lineup and, across each row, the programmes of a time window of whole
// half-hour slots, placed by their start and end times.
//
// Up and down are the grid's; "left"/"right" step from programme to
// programme, "next"/"previous" move the window by its length, "ffwd"/"rew"
// by a day and "stop" back to now. The programme under the selection is the
// first one of the selected row whose [start, end) holds SelectedTime.
//
// The control reaches the TV engine only through its COM interfaces, on an
// engine object of its own created by class. Each row's programmes are asked
// for once per window, when the row is first painted or consulted.
//
// Times are DATE values (local readings); every comparison goes through the
// packed form the listings store (two-second steps).
//
// Threading: user-interface thread only; the now timer runs on the window
// layer's clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/controls/grid/grid_control.h"
#include "platform/oleauto/oleauto.h"

struct ISolvanTVSystem;
struct ITVListings;
struct ITVLineup;
struct ITVChannelList;
struct ITVChannel;
struct ITVProgramGroups;
struct ITVProgram;
class TTextFormatResource;
class TImageResource;

class TEPGControl : public TGridControl {
 public:
  // Raises when the TV engine cannot be created.
  TEPGControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TEPGControl() override;

  // Where every guide reads "now": Now() unless a test puts another source
  // in (empty restores Now).
  static void SetTimeSource(std::function<DATE()> source);
  static DATE CurrentTime();

  // ---- Grid and control base ----
  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  void LoadChildNodes(xmlNode* element) override;
  void ApplyProperties(TDictionary* item) override;
  void PaintHeader(solvan::gfx::Graphics& graphics) override;
  void PaintItem(solvan::gfx::Graphics& graphics, int column, bool selected, const Rect& rect, int row) override;
  void SelectionChanged() override;
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override;

  // ---- What the interface offers ----
  // 0 next page, 1 previous page, 2 next day, 3 previous day, 4 now; other
  // codes do nothing. No repaint of its own.
  void MoveTime(int code);
  // 0: every wanted channel of the lineup; else that stored channel list.
  // Raises, after showing no rows, when the lineup has no such list.
  void LoadChannels(int32_t list_id);
  // Reloads a loaded programme and repaints its row; 0 reloads the rows.
  void RefreshProgram(int32_t program_id);
  int32_t LineupId() const { return lineup_id_; }
  // A new lineup loads its wanted channels; the one shown does nothing.
  void SetLineup(int32_t lineup_id);
  // Selects the last row whose channel has that number.
  void SelectChannel(int32_t number);
  // The selected channel, programme, details and genres as a new item;
  // empty while no programme was under the selection.
  solvan::com::ComPtr<ISolvanItem> SelectedProgramItem();

  // ---- The window and the selection ----
  // Moves the selection to the neighbouring programme of the row, moving the
  // window where the neighbour or the lack of one asks for it.
  void MoveAcross(bool forward);
  // Moves the window by minutes; the selected time follows when it falls out.
  void ShiftWindow(int minutes);
  // Reports the selection when the programme under it is another one.
  void CheckProgramChanged();
  // The index in its row of the programme under the selection (and the
  // programme), -1 and none when there is none.
  int32_t FindSelectedProgram(solvan::com::ComPtr<ITVProgram>* program);
  // Asks the engine for the row's programmes in the window, unless the row
  // was loaded since the window last moved.
  void LoadRowPrograms(int row);
  bool ProgramInWindow(ITVProgram* program);
  // What the header shows: the window's date, then each slot's start time.
  std::vector<std::string> HeaderTexts();
  // The channel column of a row rectangle; row becomes the programme area.
  Rect SplitChannelColumn(Rect& row);
  // Where a span of time is drawn in the programme area.
  Rect TimeSpanRect(const Rect& area, DATE start, DATE end);

  DATE WindowStart() const { return window_start_; }
  DATE WindowEnd() const { return window_end_; }
  DATE SelectedTime() const { return selected_time_; }
  void SetSelectedTime(DATE time) { selected_time_ = time; }
  int TimeSlots() const { return time_slots_; }
  ITVProgram* CurrentProgram() const { return current_program_.get(); }
  ITVChannelList* Channels() const { return channels_.get(); }
  ITVProgramGroups* ProgramGroups() const { return groups_.get(); }
  ITVListings* Listings() const { return listings_.get(); }

 protected:
  // The listings the guide reads: the lineup's own.
  virtual solvan::com::ComPtr<ITVListings> LineupListings(ITVLineup* lineup);
  void PaintControl(const Rect& clip) override;
  void MouseUp(const solvan::ui::MouseEvent& event) override;
  void Click() override;

 private:
  // Window lengths count at least one slot: no slots would leave a window
  // of no length, which no span can be placed in.
  int WindowMinutes() const;
  void ResetWindow(DATE around);
  void ClearPrograms();
  void RebuildRows();
  void NowTick();
  // The colours of the categories the programme falls in, into its cell.
  void PaintCategories(solvan::gfx::Graphics& graphics, ITVProgram* program, const Rect& cell);
  // The channel's cell at the left of row, which becomes the programme area.
  void PaintChannelCell(solvan::gfx::Graphics& graphics, ITVChannel* channel, bool selected, Rect& row);
  void PaintProgramText(solvan::gfx::Graphics& graphics, ITVProgram* program, bool began_before, Rect text);
  solvan::com::ComPtr<ITVChannel> ChannelAt(int row);

  solvan::com::ComPtr<ISolvanTVSystem> tv_system_;
  int32_t lineup_id_ = 0;
  solvan::com::ComPtr<ITVListings> listings_;
  solvan::com::ComPtr<ITVChannelList> channels_;
  solvan::com::ComPtr<ITVProgramGroups> groups_;
  std::vector<bool> loaded_rows_;  // rows asked for since the window last moved
  solvan::com::ComPtr<ITVProgram> current_program_;
  DATE window_start_ = 0, window_end_ = 0, selected_time_ = 0;
  int time_slots_ = 0;
  double channel_size_ = 0;
  double header_height_ = 0.1;
  bool two_line_display_ = true;
  bool show_now_marker_ = true;
  bool use_frames_ = false;
  bool display_icons_ = false;
  uint8_t channel_display_type_ = 0;
  uint32_t now_marker_color_ = 0xFFFFFF00;
  std::unique_ptr<TTextFormatResource> title_format_, second_line_format_;
  std::unique_ptr<TImageResource> record_indicator_;
  // Colour (ARGB) and category ("movies" or genre names) of each colouring rule.
  solvan::com::ComPtr<TDictionary> categories_;
  solvan::ui::Timer now_timer_{1000};
  DATE last_minute_ = 0;
  Point pointer_;
};
