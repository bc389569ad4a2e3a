// The grid control ("menu"): a grid of items, columns by rows, through which
// the user moves one selection with the remote control, the keyboard or the
// mouse. Menus, lists, button rows and the controls derived from it are all
// grids.
//
// Items fill the cells in reading order: the item at position i sits in
// column i mod Columns, row i div Columns. Display modes, declared by the
// screen file, set the display attributes; a mode switch keeps the selected
// index. Moves that leave the grid follow the edge mode of their side.
//
// Events go out as "control." + type name + "." + event through the control
// base: "selection-changed" (possibly delayed by "selection_change_delay"),
// "out-of-bounds"; commands through SendCommand.
//
// Geometry: the bands, rows per page and cell rectangles come from a
// TGridGeometry (grid_geometry.h), which derived controls and tests may
// replace; selection and paging read only what it answers.
//
// Threading: user-interface thread only; every timer runs on the window
// layer's clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/controls/grid/grid_geometry.h"
#include "host/controls/grid/grid_item.h"
#include "host/controls/grid/menu_buttons.h"
#include "host/screens/controls/base_control.h"
#include "foundation/text_utils.h"
#include "platform/ui/message_window.h"
#include "platform/ui/timer.h"

class TTextFormatResource;
class TFrameResource;
class TImageResource;
class TImageFormatResource;
class TSelectionResource;
class TLayoutCells;
class ImageResizerHandle;
typedef struct _xmlNode xmlNode;

// One declared display mode: its attributes (over those of its preset) and
// its cell templates as the screen file gives them, with the default text
// format each hands to its labels.
struct TGridMode {
  std::string Name;
  std::unique_ptr<TDictionary> Properties;
  // Copies of the "cells" elements (none when absent); freed with the mode.
  xmlNode* UnselectedCells = nullptr;
  xmlNode* SelectedCells = nullptr;
  std::string UnselectedTextFormat;
  std::string SelectedTextFormat;
  // The templates built from those elements (two even when one element serves both).
  std::unique_ptr<TLayoutCells> UnselectedTemplate;
  std::unique_ptr<TLayoutCells> SelectedTemplate;

  TGridMode() = default;
  TGridMode(const TGridMode&) = delete;
  TGridMode& operator=(const TGridMode&) = delete;
  ~TGridMode();
};

// The display attributes of the current mode, with creation values for a
// grid that never got a mode.
struct TGridDisplay {
  int ColCount = 1;
  double RowSize = 0;
  int RowSpace = 0;
  double ColSize = 0;
  int ColSpace = 0;
  bool SelFocusedOnly = true;
  int OutFramePadding = 0;
  double InFramePadding = 0;
  bool SquareCells = false;
  bool SquareFrame = false;
  int FixedSelRow = -1;
  int OobUp = 0, OobDown = 0, OobLeft = 0, OobRight = 0;
  bool CenterCells = false;
  bool HotTrack = false;
  int ScrollAlign = 2;
  std::string ScrollColorName;
  uint32_t ScrollColor = 0;  // from ScrollColorName, the theme's default colour without it
  std::string ScrollUpImage, ScrollDownImage;
  double ScrollPadding = 0;
  double ScrollSize = 0;
  bool ScrollUnfocused = true;
  bool ScrollAlways = false;
  bool ScrollLocked = false;
  int ScrollHOffset = 0;
  std::string ScrollPosition;  // trimmed, lower case
  int SelectionChangeDelay = 0;
  bool Debug = false;
  std::string Selection;
  std::string TextFormat, UnselTextFormat;
  double TextHOffset = 0, TextVOffset = 0;
  double ImageSize = 0;
  std::string ImageFormat;
  bool TextInFrame = true;
  std::string TextPosition = "bottom";  // trimmed, lower case
  std::string NumItemsTextFormat;
};

// The theme resources the display attributes name; each may be absent.
struct TGridResources {
  std::unique_ptr<TSelectionResource> Selection;
  std::unique_ptr<TTextFormatResource> SelectedTextFormat, UnselectedTextFormat, NumItemsTextFormat;
  std::unique_ptr<TFrameResource> SelectedFrame, UnselectedFrame, FocusedFrame;
  std::unique_ptr<TFrameResource> SelectedFolderFrame, UnselectedFolderFrame;
  std::unique_ptr<TImageResource> ScrollUpImage, ScrollDownImage;
  std::unique_ptr<TImageFormatResource> ImageFormat;
  TGridResources();
  ~TGridResources();
};

class TGridControl : public TBaseControl {
 public:
  TGridControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TGridControl() override;

  // ---- Virtual operations, in slot order ----
  // Painting of the items area (the geometry and painting code fills these in).
  virtual void PaintItems(solvan::gfx::Graphics& graphics, const Rect& clip);
  // Whether a move across the edge in direction runs on into the next line.
  virtual bool WrapsToNextLine(int direction, int edge_mode);
  // After a click selected a cell; nothing in the grid.
  virtual void ItemClicked(Point /*point*/, int /*column*/, int /*row*/) {}
  virtual void ApplyProperties(TDictionary* item);
  virtual Rect GetHeaderRect();
  virtual Rect GetFooterRect();
  virtual Rect GetItemsRect();
  virtual Rect GetCellRect(int column, int row);
  // The bands: the scroll indicators (and in the footer the count text).
  virtual void PaintHeader(solvan::gfx::Graphics& graphics);
  virtual void PaintFooter(solvan::gfx::Graphics& graphics);
  virtual void PaintSide(solvan::gfx::Graphics& graphics);
  // The item of the cell at rect: frame, picture and caption, or its template.
  virtual void PaintItem(solvan::gfx::Graphics& graphics, int column, bool selected, const Rect& rect, int row);
  // Inside the grid, holding an item that is no placeholder.
  virtual bool CanSelectCell(int column, int row);
  virtual void PageUp();
  virtual void PageDown();
  virtual void SelectionChanged();
  virtual void ScrollUpClicked() { PageUp(); }
  virtual void ScrollDownClicked() { PageDown(); }
  // A SELECT that nothing handled goes on to the owner.
  virtual bool ForwardsSelect() { return true; }
  virtual void Navigate(int direction);
  virtual void OutOfBounds(int direction);
  virtual void ClearItems(bool repaint);
  virtual TGridItem* GetSelectedItem();
  virtual void SelectCell(int column, int row, bool force);

  // ---- Items ----
  // A new item of this grid, not in the list yet.
  solvan::com::ComPtr<TGridItem> NewItem();
  void AddItem(solvan::com::ComPtr<TGridItem> item);
  // Objects that are no item of this grid are ignored.
  void RemoveItem(IUnknown* item);
  int32_t Count() const { return items_.Count(); }
  TGridItem* GetItem(int32_t index) const { return items_.Get(index); }
  TGridItem* GetItemAt(int column, int row) const;
  TGridItem* FindItemById(int32_t id) const;
  void RenumberItems();
  const TGridItemList& Items() const { return items_; }

  // ---- Selection ----
  int32_t SelectedIndex();
  void SelectIndex(int32_t index);
  int SelectedColumn() const { return sel_column_; }
  int SelectedRow() const { return sel_row_; }
  bool HasSelection() const { return sel_column_ >= 0 && sel_row_ >= 0; }
  void PushSelection();
  void PopSelection();
  int SelectionStackDepth() const { return static_cast<int>(selection_stack_.size()); }

  // ---- Moving ----
  struct TCellSearch {
    bool Found = false;     // false: no items, no columns or rows, or no selection
    int Column = -1, Row = -1;
    bool CrossedEdge = false;
  };
  TCellSearch FindCell(int start_column, int start_row, int direction, bool wrap_next_line);
  TCellSearch FindNextCell(int direction, bool wrap_next_line);
  // "FIRST", "LAST", "TOP", "BOTTOM": true for those (handled), false otherwise.
  bool MoveToEnd(const std::string& command);
  // Navigation commands of a focused grid; true when the command was one.
  bool RunNavigationCommand(const std::string& command);
  // SELECT on the selected item: its action, else its "command"; true when either ran.
  bool RunItemCommand();
  // The action for command ("select": the selected item's ".action"); true when one ran.
  bool ExecuteItemAction(const std::string& command);

  // ---- Modes ----
  void SetMode(const std::string& name);
  void NextMode();
  const std::string& CurrentMode() const { return current_mode_; }
  const std::vector<std::unique_ptr<TGridMode>>& Modes() const { return modes_; }
  const TGridMode* CurrentGridMode() const;
  // The first "text_color" a mode's selection resource gave, empty when none.
  const std::string& TextColor() const { return text_color_; }

  // ---- Actions and buttons ----
  // Refills the grid from the control's visible actions, keeping the selected action.
  void RebuildFromActions();
  // Shows the group of that name (without regard to case); unknown names change nothing.
  void ShowButtons(const std::string& name);
  std::string GetButtonsName() const;
  // For the named group, or every group when group is empty; the shown group is refilled.
  void SetButtonState(const std::string& group, const std::string& button, const std::string& state);
  void SetButtonVisible(const std::string& group, const std::string& button, bool visible);
  std::string GetButtonState(const std::string& group, const std::string& button) const;
  const std::vector<std::unique_ptr<TMenuButtons>>& ButtonGroups() const { return button_groups_; }

  // ---- Sorting and finding ----
  void SetSortKey(const std::string& key) { sort_key_ = solvan::text::Trim(key); }
  void SetSortAscending(bool ascending) { sort_ascending_ = ascending; }
  // Sorts by the sort key ("no-sort" items first); the selected item stays selected.
  void Sort();
  // The first item whose value under key equals value; index -1 and none when none.
  TGridItem* FindItem(const std::string& key, const solvan::oleauto::Variant& value, int32_t* index);
  // Selects the first item whose caption starts with prefix, without regard to case.
  void JumpToCaption(const std::string& prefix);
  // Forgets this grid's resized pictures of that source.
  void CancelImage(const std::string& name);
  // The grid's requester of resized pictures, made on first use; its
  // notifications arrive at ImageWindow as kResizerHandleMessage.
  ImageResizerHandle* ImageResizer();
  // The window of those notifications (made with the requester; 0 before).
  solvan::ui::WindowHandle ImageWindow() const;
  // A picture asked for with tag (an item's id) is ready: repaint that item's
  // cell. A sequence of 0 or an id no item has changes nothing.
  void ImageReady(int32_t tag, intptr_t sequence);
  const std::string& TypedText() const { return typed_text_; }

  // ---- Publishing ----
  // "menu.selected.*" and "menu.name" into the screen data (leaving: without the selected values).
  void PublishSelection(bool leaving);
  // The item's change hook: repaint its cell, republish when it is selected.
  void ItemChanged(TGridItem* item);

  // ---- Geometry ----
  void UpdateLayout();
  // The cell's top-left corner and bottom-right pixel lie in the items area
  // (also true for a cell outside the grid).
  bool IsCellVisible(int column, int row);
  // From TopRow on, the rows counted while negative or with column 0 visible, up to Rows.
  int VisibleRowCount();
  int RowsPerPage() const { return layout_.RowsPerPage; }
  const TGridLayout& Layout() const { return layout_; }
  TGridLayout& MutableLayout() { return layout_; }
  void SetGeometry(std::unique_ptr<TGridGeometry> geometry);
  TGridGeometry& Geometry() { return *geometry_; }
  void SetHeaderHeight(int height);
  bool HeaderHeightFixed() const { return header_fixed_; }
  // The scroll indicators: where they stand and whether they show.
  Rect GetScrollUpRect();
  Rect GetScrollDownRect();
  bool ScrollUpVisible();
  bool ScrollDownVisible();
  void InvalidateCell(int column, int row);
  void InvalidateRow(int row);
  void InvalidateItem(TGridItem* item);
  void InvalidateSelected() { InvalidateCell(sel_column_, sel_row_); }
  // The header (footer) band with the side band.
  void InvalidateHeader();
  void InvalidateFooter();
  Rect GetSideRect();
  // Where an item in the cell rect draws its frame, picture and caption (or,
  // templated, its template in Caption); empty where it draws none.
  struct TItemAreas {
    Rect Frame, Image, Caption;
  };
  TItemAreas ItemAreas(const Rect& rect, bool templated);
  // Paints the cell's item, selected when it is the selected cell and the
  // grid shows its selection now; errors are swallowed.
  void PaintCell(solvan::gfx::Graphics& graphics, int column, const Rect& rect, int row);
  void PaintScrollIndicators(solvan::gfx::Graphics& graphics);
  // "%d of %d" in the footer, beside the indicators.
  void PaintCountText(solvan::gfx::Graphics& graphics);
  // The count the footer shows now; empty when it shows none.
  std::string CountText();
  // Repaints the whole control.
  void InvalidateAll() { InvalidateArea(ClientRect()); }

  // ---- State ----
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  int TopRow() const { return top_row_; }
  const TGridDisplay& Display() const { return display_; }
  const TGridResources& Resources() const { return *resources_; }
  int32_t TotalCount() const { return total_count_; }
  void SetTotalCount(int32_t n);
  const std::string& SortKey() const { return sort_key_; }
  bool SortAscending() const { return sort_ascending_; }
  int32_t AutoSelectMemory() const { return autoselect_memory_; }
  // Seconds of "autoselect"; 0 is off.
  int AutoSelectSeconds() const { return autoselect_seconds_; }
  bool TypeAhead = true;
  bool PublishesSelection = true;

  // "SOLVAN:GRIDCONTROL:" + text through the debug trace, when the mode says "debug".
  void DebugLog(const std::string& text);

  // Attribute readers: a missing or empty value, or one that is no number,
  // gives def; "a/b" is a fraction.
  static double AttributeNumber(TDictionary* item, std::string_view name, double def);
  static int AttributeInteger(TDictionary* item, std::string_view name, int def);

  // ---- Control base ----
  Point GetCenter() override;
  void LoadChildNodes(xmlNode* element) override;
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override;
  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  void ActionStateChanged(const std::string& /*action_name*/) override { RebuildFromActions(); }
  void ActionVisibilityChanged(const std::string& /*action_name*/) override { RebuildFromActions(); }

 protected:
  // Every repaint of the grid goes through here.
  virtual void InvalidateArea(const Rect& rect) { InvalidateRect(rect); }
  void PaintControl(const Rect& clip) override;
  bool PaintsWholeClip() const override { return true; }
  void Resized() override;
  void Click() override;
  void MouseUp(const solvan::ui::MouseEvent& event) override;
  void MouseMove(const solvan::ui::MouseEvent& event) override;
  bool MouseWheel(const solvan::ui::WheelEvent& event) override;
  void FocusEnter() override;
  void FocusExit() override;
  // The cell of the visible rows under a point of the items area.
  bool CellAtPoint(Point point, int& column, int& row);
  void SetColumns(int columns) { columns_ = columns; }
  void SetRows(int rows) { rows_ = rows; }
  void SetTopRow(int top_row) { top_row_ = top_row; }
  // For controls that insert or take out rows in place; they renumber after.
  TGridItemList& MutableItems() { return items_; }
  // For controls that replace some of the resources after ApplyProperties.
  TGridResources& MutableResources() { return *resources_; }

 private:
  void LoadMode(xmlNode* element);
  void ApplyMode(int index, const std::string& name);
  void ReadDisplay(TDictionary* item);
  void LoadResources();
  void SendSelectionChanged();
  void SelectFound(const TCellSearch& found);
  void RefillShownGroup(TMenuButtons* group);
  Rect ScrollRect(bool up);

  void PaintItemImage(solvan::gfx::Graphics& graphics, TGridItem* item, bool selected, const Rect& area);
  void PaintItemCaption(solvan::gfx::Graphics& graphics, TGridItem* item, bool selected, Rect area);

  TGridItemList items_;
  std::unordered_map<int32_t, TGridItem*> items_by_id_;
  std::unique_ptr<solvan::ui::MessageWindow> image_window_;
  std::unique_ptr<ImageResizerHandle> resizer_;  // freed before its window
  int columns_ = 0;
  int rows_ = 0;
  int top_row_ = 0;
  int sel_column_ = -1;
  int sel_row_ = -1;
  std::vector<int32_t> selection_stack_;
  std::vector<std::unique_ptr<TGridMode>> modes_;
  std::string current_mode_;
  int current_mode_index_ = -1;
  std::string text_color_;
  std::string sort_key_ = "caption";
  bool sort_ascending_ = true;
  TGridDisplay display_;
  std::unique_ptr<TGridResources> resources_;
  TGridLayout layout_;
  std::unique_ptr<TGridGeometry> geometry_;
  bool header_fixed_ = false;
  int32_t total_count_ = -1;
  int32_t autoselect_memory_ = -1;
  int autoselect_seconds_ = 0;
  solvan::ui::Timer selection_timer_{1000};
  solvan::ui::Timer typeahead_timer_{500};
  solvan::ui::Timer autoselect_timer_{0};
  std::string typed_text_;
  bool input_mask_added_ = false;
  std::vector<std::unique_ptr<TMenuButtons>> button_groups_;  // sorted by name
  TMenuButtons* shown_group_ = nullptr;
  Point pointer_;  // where the last button went up
};
