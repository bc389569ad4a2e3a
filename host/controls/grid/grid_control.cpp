/*
 * Runs a grid of menu items for a screen: it holds the item list, the selected cell, the scroll
 * position and the display modes read from the screen XML. Item positions follow from the list
 * index and columns_, so a change of order or column count must be followed by RenumberItems.
 * Commands, mouse and timers end in SelectCell, which scrolls, repaints and announces the change.
 * Applying a mode rebuilds display settings, resources and layout while the selection is kept by
 * index. Rectangles come from a replaceable geometry object, and painting is requested by
 * invalidating areas.
 */
#include "host/controls/grid/grid_control.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "host/controls/grid/grid_interface.h"
#include "host/controls/grid/layout_cells.h"
#include "foundation/plugin_kit/subject_table.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/frames/frame_resource.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/resource_mgr.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/resources/text_format_resource.h"
#include "host/screens/thumbs/image_resizer.h"
#include "platform/gfx/graphics.h"
#include "platform/ui/form.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantCompare;
using solvan::oleauto::VariantEquals;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::text::TryStrToFloatDot;

namespace ui = solvan::ui;
using solvan::controls::ItemText;

namespace {

// Indexed by direction value in OutOfBounds, so the order has to match the dirLeft, dirRight,
// dirUp, dirDown constants.
const char* const kDirectionNames[] = {"left", "right", "up", "down"};

std::string AsciiUpper(std::string text) {
  // The cast to unsigned char matters: std::toupper is undefined for negative values, which bytes
  // above 127 become where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string AsciiLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

double Number(TDictionary* item, std::string_view name, double def) {
  return TGridControl::AttributeNumber(item, name, def);
}

int Integer(TDictionary* item, std::string_view name, int def) {
  return TGridControl::AttributeInteger(item, name, def);
}

bool Bool(TDictionary* item, std::string_view name, bool def) { return solvan::controls::ItemBool(item, name, def); }

// The element's attributes into item, "$" variables resolved when there is a theme.
void FillAttributes(TResourceStack* stack, xmlNode* node, TDictionary* item) {
  // With a theme the stack-aware overload does the whole job; the loop below is the plain path
  // that stores raw attribute text.
  if (stack != nullptr) {
    FillAttributeItem(*stack, node, item);
    return;
  }
  for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
    xmlChar* text = xmlNodeListGetString(node->doc, attr->children, 1);
    // libxml returns null for an attribute without text. The string is copied before xmlFree,
    // because the buffer belongs to the caller and is released on the next line.
    const std::string value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    // An attribute with empty text is not stored, so HasName stays false for it and defaults still
    // apply.
    if (!value.empty()) item->SetValue(reinterpret_cast<const char*>(attr->name), Variant(value));
  }
}

std::string Attribute(xmlNode* node, const char* name) {
  xmlChar* text = xmlGetProp(node, BAD_CAST name);
  // A missing attribute and an empty one both come back as an empty string; callers can't tell
  // them apart.
  std::string value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return value;
}

bool IsElement(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// The bytes of the UTF-8 sequence a lead byte starts.
size_t Utf8Length(unsigned char lead) {
  // The high bits of the lead byte give the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3. A
  // continuation byte such as 0x80 matches no pattern and gives 0, which the type-ahead code
  // rejects.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// A text format name with the state's colour, unless it already names one.
std::string WithColor(const std::string& format, const std::string& color) {
  // For example "title" with colour "red" becomes "title(color=red)", while "title(size=20)" is
  // returned unchanged because of its parenthesis.
  if (color.empty() || format.find('(') != std::string::npos) return format;
  return format + "(color=" + color + ")";
}

}  // namespace

// The default stands in for empty text and for text that fails to parse. Text with a slash goes to
// StrToFloatDot instead, whose result is returned as it is, without falling back to the default.
double TGridControl::AttributeNumber(TDictionary* item, std::string_view name, double def) {
  const std::string text = Trim(ItemText(item, name));
  if (text.empty()) return def;
  if (text.find('/') != std::string::npos) return StrToFloatDot(text);
  double value = 0;
  return TryStrToFloatDot(text, value) ? value : def;
}

// Fractions are cut toward zero, so "2.9" gives 2 and "-2.9" gives -2. A number outside the 32-bit
// range gives the default, since converting it to int would be undefined.
int TGridControl::AttributeInteger(TDictionary* item, std::string_view name, int def) {
  const double value = AttributeNumber(item, name, def);
  if (value > 2147483647.0 || value < -2147483648.0) return def;
  return static_cast<int>(value);
}

TGridMode::~TGridMode() {
  // With a single "cells" element both pointers name the same node, as LoadMode sets them up.
  // Comparing them first keeps that node from being freed twice.
  if (SelectedCells != nullptr && SelectedCells != UnselectedCells) xmlFreeNode(SelectedCells);
  if (UnselectedCells != nullptr) xmlFreeNode(UnselectedCells);
}

TGridResources::TGridResources() = default;
TGridResources::~TGridResources() = default;

// ---- Creation and destruction ----------------------------------------------

TGridControl::TGridControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack),
      resources_(std::make_unique<TGridResources>()),
      geometry_(std::make_unique<TGridGeometry>()) {
  autoselect_seconds_ = Properties() != nullptr ? Integer(Properties(), "autoselect", 0) : 0;
  // Fires once per start: the timer switches itself off before sending. Exceptions end here in the
  // debug log, so a failed send doesn't escape into the timer's caller.
  selection_timer_.OnTimer = [this] {
    selection_timer_.SetEnabled(false);
    try {
      SendSelectionChanged();
    } catch (const std::exception& e) {
      DebugLog(std::string("selection-changed failed : ") + e.what());
    }
  };
  typeahead_timer_.OnTimer = [this] {
    typeahead_timer_.SetEnabled(false);
    // The typed text is taken out and cleared before the search, so the next key starts a new
    // prefix instead of extending the old one.
    const std::string typed = std::move(typed_text_);
    typed_text_.clear();
    JumpToCaption(typed);
  };
  // The setting is in seconds and the timer in milliseconds: 3 becomes 3000. A negative setting is
  // raised to 0 before the conversion to unsigned, which would otherwise turn it into a huge
  // interval.
  autoselect_timer_.SetInterval(static_cast<uint32_t>(std::max(autoselect_seconds_, 0)) * 1000u);
  autoselect_timer_.OnTimer = [this] {
    autoselect_timer_.SetEnabled(false);
    const int32_t index = SelectedIndex();
    // SELECT is sent once per resting place. If the selection is still where the last automatic
    // SELECT left it, or where Navigate recorded it on crossing an edge, nothing is sent.
    if (index == autoselect_memory_) return;
    autoselect_memory_ = index;
    SendCommand("SELECT");
  };
}

TGridControl::~TGridControl() {
  // The timer handlers capture this, so the timers are stopped before the members they use go
  // away.
  selection_timer_.SetEnabled(false);
  typeahead_timer_.SetEnabled(false);
  autoselect_timer_.SetEnabled(false);
  // Items a plug-in still holds must not call back into a freed grid.
  items_.ClearGridItems();
}

// ---- Items -------------------------------------------------------------------

ComPtr<TGridItem> TGridControl::NewItem() { return TGridItem::New(this); }

// Appends the item at the next free cell, worked out from the count before adding: with 3 columns
// and 7 items present, the new one goes to column 1, row 2. A null item is ignored.
void TGridControl::AddItem(ComPtr<TGridItem> item) {
  if (!item) return;
  bool repaint_all = false;
  // The division below needs at least one column. A grid filled before a mode has been applied
  // therefore becomes a single column.
  if (columns_ <= 0) {
    columns_ = 1;
    repaint_all = true;
  }
  const int32_t before = items_.Count();
  const int column = before % columns_, row = before / columns_;
  item->AttachTo(this);
  item->SetColumn(column);
  item->SetRow(row);
  // The map holds plain pointers while the list holds the references, so an entry has to leave the
  // map whenever its item leaves the list.
  items_by_id_[item->Id()] = item.get();
  items_.Add(item);
  SetTabStop(true);
  // A new row can change what the scroll arrows show, so the whole grid is repainted; an item that
  // fills up an existing row needs just its own cell.
  if (row >= rows_) {
    rows_ = row + 1;
    repaint_all = true;
  } else {
    InvalidateCell(column, row);
  }
  ui::Form* form = GetForm();
  // The first item gives the grid something to focus. It takes the focus if the form has no active
  // control yet, so a control that is already active keeps it.
  if (items_.Count() == 1 && form != nullptr && form->ActiveControl() == nullptr) {
    SelectCell(column, row, false);
    if (CanTakeFocus()) SetFocus();
  }
  // The first item becomes the selection even when the grid did not take the focus. The fields are
  // set directly, so no selection-changed message goes out. With a fixed selection row this is
  // skipped.
  if (before == 0 && display_.FixedSelRow < 0) {
    sel_column_ = column;
    sel_row_ = row;
  }
  if (repaint_all) InvalidateAll();
}

// Objects that aren't grid items, or that aren't in this list, are ignored. Removal keeps three
// things in step: the list, the id map and the cell positions of the items behind the gap.
void TGridControl::RemoveItem(IUnknown* object) {
  if (object == nullptr) return;
  ComPtr<IGridItem> grid_item;
  if (FAILED(object->QueryInterface(IGridItem::kIID, reinterpret_cast<void**>(grid_item.put())))) return;
  const int32_t index = items_.IndexOf(static_cast<TGridItem*>(grid_item.get()));
  if (index < 0) return;
  // Removing the sole item goes through ClearItems, which also resets selection, scroll position
  // and tab stop. It also means the list isn't empty in the row calculation further down.
  if (items_.Count() == 1) {
    ClearItems(true);
    return;
  }
  // Has to be read before Extract, which shortens the list and would shift the comparison.
  const bool was_last = index == items_.Count() - 1;
  // A removed item no longer belongs here: its changes must not reach the grid.
  ComPtr<TGridItem> removed = items_.Extract(index);
  items_by_id_.erase(removed->Id());
  removed->Detach();
  RenumberItems();
  // The step back is found while the rows still reach the selection, which
  // may sit in the row that goes.
  TCellSearch back;
  if (was_last) back = FindNextCell(dirLeft, true);
  // Rounds up to whole rows: 7 remaining items in 3 columns give (7 - 1) / 3 + 1 = 3 rows, and 6
  // give 2. The minimum means removal never raises the row count.
  rows_ = std::min(rows_, (items_.Count() - 1) / columns_ + 1);
  if (back.Found) SelectCell(back.Column, back.Row, false);
  InvalidateAll();
}

// Drops the items and returns the grid to its unselected, unscrolled state without sending a
// selection-changed message. Pending image requests are cancelled, and the tab stop goes until
// AddItem sets it again.
void TGridControl::ClearItems(bool repaint) {
  top_row_ = 0;
  rows_ = 0;
  sel_column_ = sel_row_ = -1;
  items_.ClearGridItems();
  items_by_id_.clear();
  if (repaint) InvalidateAll();
  if (resizer_) resizer_->CancelRequests();
  SetTabStop(false);
}

TGridItem* TGridControl::GetItemAt(int column, int row) const {
  // The column has to be checked here, because a column that is too large would silently name a
  // cell of the next row: with 3 columns, column 3 of row 0 is index 3, the first cell of row 1.
  if (column < 0 || row < 0 || column >= columns_) return nullptr;
  return items_.Get(row * columns_ + column);
}

TGridItem* TGridControl::FindItemById(int32_t id) const {
  const auto found = items_by_id_.find(id);
  return found != items_by_id_.end() ? found->second : nullptr;
}

// Derives column and row again from the list index. It has to run after a change to the order, the
// length or columns_, since selection and painting go by the stored positions.
void TGridControl::RenumberItems() {
  const int columns = std::max(columns_, 1);
  for (int32_t i = 0; i < items_.Count(); ++i) {
    items_.Get(i)->SetColumn(i % columns);
    items_.Get(i)->SetRow(i / columns);
  }
}

// ---- Selection ---------------------------------------------------------------

bool TGridControl::CanSelectCell(int column, int row) {
  // The last row may be partly filled, so a cell inside the row and column limits can still lack
  // an item. Placeholders occupy a cell but can't be selected.
  if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return false;
  TGridItem* item = GetItemAt(column, row);
  return item != nullptr && !item->Placeholder();
}

TGridItem* TGridControl::GetSelectedItem() {
  // The selection may point outside the grid for a while, for instance after columns_ has shrunk;
  // that reads as no selected item.
  if (sel_column_ < 0 || sel_row_ < 0 || sel_column_ >= columns_ || sel_row_ >= rows_) return nullptr;
  return GetItemAt(sel_column_, sel_row_);
}

int32_t TGridControl::SelectedIndex() {
  TGridItem* item = GetSelectedItem();
  return item != nullptr ? items_.IndexOf(item) : -1;
}

void TGridControl::SelectIndex(int32_t index) {
  TGridItem* item = items_.Get(index);
  if (item != nullptr) SelectCell(item->Column(), item->Row(), false);
}

// The central way to move the selection. Cells that can't be selected are refused, which lets
// searches hand in -1, -1 harmlessly. force repeats the work for the cell already selected, which
// realigns a fixed selection row and announces the selection again.
void TGridControl::SelectCell(int column, int row, bool force) {
  if (!CanSelectCell(column, row)) return;
  if (!force && column == sel_column_ && row == sel_row_) return;
  // Read before the fields change. A first selection, made where there was none, is not announced
  // or published by this method.
  const bool had_selection = HasSelection();
  if (display_.FixedSelRow >= 0) {
    // The selection stays on one line and the items move past it. top_row_ can become negative:
    // row 0 with a fixed row of 2 gives -2, which leaves two blank lines above the first item.
    top_row_ = row - display_.FixedSelRow;
    sel_column_ = column;
    sel_row_ = row;
    InvalidateAll();
  } else if (IsCellVisible(column, row)) {
    // Called on both sides of the change: first to repaint the cell losing the selection, then the
    // one gaining it.
    InvalidateSelected();
    sel_column_ = column;
    sel_row_ = row;
    InvalidateSelected();
  } else {
    // Scrolls one row at a time toward the cell and stops as soon as it is visible, so the view
    // moves no further than needed. The limits on top_row_ end the loops even if the cell never
    // fits.
    if (top_row_ < row) {
      while (!IsCellVisible(column, row) && top_row_ < rows_) ++top_row_;
    } else {
      while (!IsCellVisible(column, row) && top_row_ > 0) --top_row_;
    }
    sel_column_ = column;
    sel_row_ = row;
    InvalidateAll();
  }
  if (had_selection) SelectionChanged();
}

void TGridControl::SelectionChanged() {
  if (display_.SelectionChangeDelay <= 0) {
    SendSelectionChanged();
  } else {
    // Switching the timer off and on restarts the wait, so a quick run of moves leads to one
    // message once the selection rests for the configured delay.
    selection_timer_.SetEnabled(false);
    selection_timer_.SetInterval(static_cast<uint32_t>(display_.SelectionChangeDelay));
    selection_timer_.SetEnabled(true);
  }
  if (!display_.NumItemsTextFormat.empty()) InvalidateFooter();
  // The screen data is updated at once, even while the message is still waiting for its delay.
  PublishSelection(false);
}

void TGridControl::SendSelectionChanged() {
  ComPtr<ISolvanMessage> m = NewControlMessage("selection-changed");
  if (!m) return;
  // The index is read when the message is sent, not when the change happened, so a delayed message
  // carries the latest selection.
  OleCheck(m->put_Values(Variant("selected"), Variant(SelectedIndex())));
  OleCheck(m->Send());
}

// Saves the list index rather than the cell, because the index still names the same item after the
// column count changes. Pair it with PopSelection on the error path too, or later pops get the
// wrong entry.
void TGridControl::PushSelection() { selection_stack_.push_back(SelectedIndex()); }

void TGridControl::PopSelection() {
  int32_t index = -1;
  if (!selection_stack_.empty()) {
    index = selection_stack_.back();
    selection_stack_.pop_back();
  }
  // No saved selection leads to the first item, and an index past the end to the last one: 9 with
  // 4 items left gives 3. With an empty list the result is -1 and nothing is selected.
  if (index <= -1) index = 0;
  if (index >= items_.Count()) index = items_.Count() - 1;
  if (index >= 0) SelectIndex(index);
}

// ---- Moving ------------------------------------------------------------------

bool TGridControl::WrapsToNextLine(int /*direction*/, int edge_mode) {
  // Smart wrap acts as wrap-next just when there are several columns; in a single-column list it
  // stays with the edge handling.
  return edge_mode == emWrapNext || (edge_mode == emSmartWrap && columns_ > 1);
}

// Walks from the start in one direction to the first selectable cell. The start itself is not
// examined, so callers may start one step outside the grid. A Found result with column and row -1
// means the walk came back to the selection, so there is nowhere else to go. CrossedEdge tells
// whether the walk passed a border.
TGridControl::TCellSearch TGridControl::FindCell(int start_column, int start_row, int direction,
                                                 bool wrap_next_line) {
  TCellSearch result;
  if (items_.Empty() || columns_ <= 0 || rows_ <= 0 || !HasSelection()) return result;
  result.Found = true;
  // With scrolling locked a move stays where it started but counts as crossing an edge, so
  // Navigate hands it to the edge handling right away.
  if (display_.ScrollLocked) {
    result.Column = start_column;
    result.Row = start_row;
    result.CrossedEdge = true;
    return result;
  }
  int column = start_column, row = start_row;
  // Normalises the position; answers the edge crossed (a direction), or -1.
  auto normalise = [&]() {
    int crossed = -1;
    // A step off one side re-enters at the opposite side: column 3 of 3 becomes 0. A start of -1
    // going right steps to 0 first, so it isn't taken for a crossing.
    if (column >= columns_) column = 0, crossed = dirRight;
    if (column < 0) column = columns_ - 1, crossed = dirLeft;
    if (row < 0) row = rows_ - 1, crossed = dirUp;
    if (row >= rows_) row = 0, crossed = dirDown;
    return crossed;
  };
  // Every cell once: a search that meets neither the selection nor a
  // selectable cell in that many steps (a start outside the selected row
  // over placeholders) finds nothing.
  const long limit = static_cast<long>(columns_) * rows_ + 1;
  for (long step = 0; step < limit; ++step) {
    switch (direction) {
      case dirLeft: --column; break;
      case dirRight: ++column; break;
      case dirUp: --row; break;
      default: ++row; break;
    }
    int crossed = normalise();
    if (crossed >= 0) result.CrossedEdge = true;
    // Wrapping along the direction of travel also moves one line on: with 3 columns, right from
    // column 2 of row 0 first gives column 0 of row 0, then row 1. The second normalise handles
    // the corner, where the extra step leaves the grid as well.
    if (wrap_next_line && crossed == direction) {
      switch (direction) {
        case dirRight: ++row; break;
        case dirLeft: --row; break;
        case dirUp: --column; break;
        default: ++column; break;
      }
      normalise();
    }
    // Tested before CanSelectCell, because the selected cell would normally pass that test and be
    // reported as a new target.
    if (column == sel_column_ && row == sel_row_) {
      result.Column = result.Row = -1;
      result.CrossedEdge = true;
      return result;
    }
    if (CanSelectCell(column, row)) {
      result.Column = column;
      result.Row = row;
      return result;
    }
    // Moving down into a gap of the last row goes to the last item instead of wrapping to the top.
    // With 7 items in 3 columns, down from column 2 of row 1 reaches index 8, which doesn't exist,
    // so the item at index 6 is chosen.
    if (direction == dirDown && row == rows_ - 1 && row * columns_ + column >= items_.Count()) {
      TGridItem* last = items_.Get(items_.Count() - 1);
      result.Column = last->Column();
      result.Row = last->Row();
      return result;
    }
  }
  result.Found = false;
  result.Column = result.Row = -1;
  result.CrossedEdge = false;
  return result;
}

// Continues from the current selection; needs the selection still to lie in the current rows and
// columns, as RemoveItem makes sure of.
TGridControl::TCellSearch TGridControl::FindNextCell(int direction, bool wrap_next_line) {
  return FindCell(sel_column_, sel_row_, direction, wrap_next_line);
}

void TGridControl::SelectFound(const TCellSearch& found) {
  if (found.Found) SelectCell(found.Column, found.Row, false);
}

// A move inside the grid just selects the cell that was found. One that crosses an edge is decided
// by the out-of-bounds mode of that direction, which LeaveByEdge turns into one of the prepared
// steps.
void TGridControl::Navigate(int direction) {
  if (direction < dirLeft || direction > dirDown) return;
  // Indexed by direction, so it has to keep the same order as the direction constants and
  // kDirectionNames.
  const int modes[] = {display_.OobLeft, display_.OobRight, display_.OobUp, display_.OobDown};
  const int mode = modes[direction];
  const bool wrap_next_line = WrapsToNextLine(direction, mode);
  const TCellSearch found = FindNextCell(direction, wrap_next_line);
  if (!found.Found) return;
  if (!found.CrossedEdge) {
    SelectCell(found.Column, found.Row, false);
    return;
  }
  // Marks the present item as already handled, so the auto-select timer doesn't send SELECT for it
  // merely because the user pushed against the edge.
  autoselect_memory_ = SelectedIndex();
  // The steps capture local variables by reference and so must not be kept beyond this call.
  TEdgeSteps steps;
  steps.OutOfBounds = [&] { OutOfBounds(direction); };
  steps.Wrap = [&] { SelectFound(found); };
  steps.Select = [&] {
    if (!RunItemCommand() && ForwardsSelect()) SendCommand("SELECT");
  };
  steps.SendsBack = true;
  steps.SmartWraps = wrap_next_line;
  LeaveByEdge(mode, direction, steps);
}

// Reports the direction by name along with the index selected at that moment. Without a message
// object nothing is sent.
void TGridControl::OutOfBounds(int direction) {
  ComPtr<ISolvanMessage> m = NewControlMessage("out-of-bounds");
  if (!m) return;
  OleCheck(m->put_Values(Variant("direction"), Variant(kDirectionNames[direction])));
  OleCheck(m->put_Values(Variant("selected"), Variant(SelectedIndex())));
  OleCheck(m->Send());
}

// FIRST and LAST stay with the selected row, TOP and BOTTOM go to the first and last row. The
// search starts one column outside, so its first step lands on the outermost cell, and it walks on
// over gaps and placeholders. Returns false for other commands so that the caller can try them
// elsewhere.
bool TGridControl::MoveToEnd(const std::string& command) {
  TCellSearch found;
  if (command == "FIRST") {
    found = FindCell(-1, sel_row_, dirRight, false);
  } else if (command == "LAST") {
    found = FindCell(columns_, sel_row_, dirLeft, false);
  } else if (command == "TOP") {
    found = FindCell(-1, 0, dirRight, false);
  } else if (command == "BOTTOM") {
    found = FindCell(columns_, rows_ - 1, dirLeft, false);
  } else {
    return false;
  }
  SelectFound(found);
  return true;
}

void TGridControl::PageDown() {
  // With one row per page, or no layout yet, paging is the same as a single step and follows the
  // edge modes.
  const int page = layout_.RowsPerPage;
  if (page <= 1) {
    Navigate(dirDown);
    return;
  }
  if (!HasSelection()) return;
  // Moves by one row less than a page, so one row of the old view carries over: row 2 with 5 rows
  // per page goes to row 6. The last row is the limit.
  const int bottom = std::min(sel_row_ + page - 1, rows_ - 1);
  const int target = bottom == sel_row_ && bottom + 1 < rows_ ? bottom + 1 : bottom;
  // Starts one row below the target and walks up, so the target is tried first and a gap or
  // placeholder there falls back to the nearest usable row above.
  SelectFound(FindCell(sel_column_, target + 1, dirUp, false));
}

void TGridControl::PageUp() {
  const int page = layout_.RowsPerPage;
  if (page <= 1) {
    Navigate(dirUp);
    return;
  }
  if (!HasSelection()) return;
  // The mirror of PageDown: row 6 with 5 rows per page goes to row 2, and row 0 is the limit.
  const int top = std::max(sel_row_ - page + 1, 0);
  const int target = top == sel_row_ && top - 1 >= 0 ? top - 1 : top;
  // Starting above the target and walking down tries the target first, then the rows below it.
  SelectFound(FindCell(sel_column_, target - 1, dirDown, false));
}

// Expects upper-case commands. True means the command was a navigation command, even if the
// selection could not move; HandleMessage then keeps it from passing on.
bool TGridControl::RunNavigationCommand(const std::string& command) {
  if (command == "UP") {
    Navigate(dirUp);
  } else if (command == "DOWN") {
    Navigate(dirDown);
  } else if (command == "LEFT") {
    Navigate(dirLeft);
  } else if (command == "RIGHT") {
    Navigate(dirRight);
  } else if (command == "CHANNELDN") {
    PageDown();
  } else if (command == "CHANNELUP") {
    PageUp();
  } else {
    return MoveToEnd(command);
  }
  return true;
}

// Runs what the selected item stands for: its action if there is one, otherwise the text of its
// "command" value as a command. False means neither applied, and callers then decide whether to
// forward a plain SELECT.
bool TGridControl::RunItemCommand() {
  TGridItem* item = GetSelectedItem();
  if (item == nullptr) return false;
  if (ExecuteItemAction("SELECT")) return true;
  const std::string command = ItemText(item, "command");
  if (command.empty()) return false;
  SendCommand(AsciiUpper(command));
  return true;
}

// For "select" the action comes from the selected item; other commands look up the action bound to
// them, whichever item is selected.
bool TGridControl::ExecuteItemAction(const std::string& command) {
  if (!HasActions()) return false;
  TScreenAction* action = nullptr;
  if (SameText(command, "select")) {
    if (TGridItem* item = GetSelectedItem()) action = Actions->FindByName(ItemText(item, ".action"));
  } else {
    action = Actions->FindByCommand(command);
  }
  if (action == nullptr) return false;
  // Moves the selection to the item showing the action before running it, so a command given by
  // key ends on the matching entry. An action without an item in the list still runs.
  for (const auto& item : items_.Items()) {
    if (ItemText(item.get(), ".action") == action->ActionName) {
      SelectCell(item->Column(), item->Row(), false);
      break;
    }
  }
  ExecuteAction(action);
  return true;
}

// ---- Modes -------------------------------------------------------------------

const TGridMode* TGridControl::CurrentGridMode() const {
  if (current_mode_index_ < 0) return nullptr;
  return modes_[static_cast<size_t>(current_mode_index_)].get();
}

void TGridControl::SetMode(const std::string& name) {
  // Setting the mode that is already active does nothing, which spares a full reload of its
  // resources. An unknown name leaves the current mode in place.
  if (current_mode_index_ >= 0 && name == current_mode_) return;
  for (size_t i = 0; i < modes_.size(); ++i) {
    if (!SameText(modes_[i]->Name, name)) continue;
    ApplyMode(static_cast<int>(i), name);
    return;
  }
}

void TGridControl::ApplyMode(int index, const std::string& name) {
  current_mode_index_ = index;
  current_mode_ = name;
  ApplyProperties(modes_[static_cast<size_t>(index)]->Properties.get());
  // PopSelection returns to the same index, and if its cell is unchanged SelectCell stops early.
  // Forcing it lines the row up with the new fixed selection row.
  if (display_.FixedSelRow >= 0 && HasSelection()) SelectCell(sel_column_, sel_row_, true);
}

void TGridControl::NextMode() {
  if (current_mode_index_ < 0 || modes_.empty()) return;
  // Goes round: with 3 modes, index 2 is followed by index 0.
  const size_t next = (static_cast<size_t>(current_mode_index_) + 1) % modes_.size();
  SetMode(modes_[next]->Name);
}

// Rebuilds everything that depends on the mode. The order counts: ReadDisplay sets columns_ and
// the names LoadResources looks up, and RenumberItems needs the new columns_. Keeping the
// selection by index holds on to the same item: index 4 sits at column 0, row 2 of a two-column
// grid and at column 1, row 1 of a three-column one.
void TGridControl::ApplyProperties(TDictionary* item) {
  PushSelection();
  try {
    ReadDisplay(item);
    LoadResources();
    UpdateLayout();
    RenumberItems();
    // The list index of the last item now gives a different row, so the row count is taken from
    // its new position before the scroll position is limited to it.
    if (!items_.Empty()) rows_ = items_.Get(items_.Count() - 1)->Row() + 1;
    if (rows_ == 0 || top_row_ >= rows_) top_row_ = rows_ == 0 ? 0 : rows_ - 1;
  } catch (...) {
    // The selection stack must be popped on failure as well, to stay balanced for the callers that
    // use it later.
    PopSelection();
    InvalidateAll();
    throw;
  }
  PopSelection();
  InvalidateAll();
}

void TGridControl::ReadDisplay(TDictionary* item) {
  // Starts from a fresh set, so attributes missing in the new mode return to their defaults
  // instead of keeping the values of the previous mode.
  TGridDisplay d;
  if (item != nullptr) {
    d.ColCount = Integer(item, "col_count", 1);
    d.RowSize = Number(item, "row_size", 0);
    d.RowSpace = Integer(item, "row_space", 0);
    d.ColSize = Number(item, "col_size", 0);
    d.ColSpace = Integer(item, "col_space", 0);
    d.SelFocusedOnly = Bool(item, "sel_focused_only", true);
    d.OutFramePadding = Integer(item, "out_frame_padding", 0);
    d.InFramePadding = Number(item, "in_frame_padding", 0);
    d.SquareCells = Bool(item, "square_cells", false);
    d.SquareFrame = Bool(item, "square_frame", false);
    d.FixedSelRow = Integer(item, "fixed_sel_row", -1);
    d.OobUp = ParseNavigation(ItemText(item, "oob_up"));
    d.OobDown = ParseNavigation(ItemText(item, "oob_down"));
    d.OobLeft = ParseNavigation(ItemText(item, "oob_left"));
    d.OobRight = ParseNavigation(ItemText(item, "oob_right"));
    d.CenterCells = Bool(item, "center_cells", false);
    d.HotTrack = Bool(item, "hot_track", false);
    // Without the attribute the arrows go to the right end of their band, which is how ScrollRect
    // treats 2.
    d.ScrollAlign = item->HasName("scroll_align") ? ParseAlignment(ItemText(item, "scroll_align")) : 2;
    d.ScrollColorName = ItemText(item, "scroll_color");
    d.ScrollUpImage = ItemText(item, "scroll_up_image");
    d.ScrollDownImage = ItemText(item, "scroll_down_image");
    d.ScrollPadding = Number(item, "scroll_padding", 0);
    d.ScrollSize = Number(item, "scroll_size", 0);
    d.ScrollUnfocused = Bool(item, "scroll_unfocused", true);
    d.ScrollAlways = Bool(item, "scroll_always", false);
    d.ScrollLocked = Bool(item, "scroll_locked", false);
    d.ScrollHOffset = Integer(item, "scroll_hoffset", 0);
    // Trimmed and lower-cased here because ScrollRect and Click compare it with plain literals.
    d.ScrollPosition = AsciiLower(Trim(ItemText(item, "scroll_position")));
    d.SelectionChangeDelay = Integer(item, "selection_change_delay", 0);
    d.Debug = Bool(item, "debug", false);
    d.Selection = ItemText(item, "selection");
    d.TextFormat = ItemText(item, "text_format");
    d.UnselTextFormat = ItemText(item, "unsel_text_format");
    d.TextHOffset = Number(item, "text_hoffset", 0);
    d.TextVOffset = Number(item, "text_voffset", 0);
    d.ImageSize = Number(item, "image_size", 0);
    d.ImageFormat = ItemText(item, "image_format");
    d.TextInFrame = Bool(item, "text_in_frame", true);
    const std::string position = AsciiLower(Trim(ItemText(item, "text_position")));
    d.TextPosition = position.empty() ? "bottom" : position;
    d.NumItemsTextFormat = ItemText(item, "numitems_text_format");
  }
  // Replaced after all reads have succeeded; an exception while reading leaves the earlier
  // settings in force.
  display_ = std::move(d);
  // Kept at 1 or more, since item positions are found by dividing by it.
  columns_ = std::max(display_.ColCount, 1);
}

void TGridControl::LoadResources() {
  // The new set is filled separately and put in place at the end, so a resource that fails to load
  // leaves the earlier set in use.
  auto r = std::make_unique<TGridResources>();
  TResourceStack* stack = ThemeStack();
  if (stack != nullptr) {
    const TGridDisplay& d = display_;
    display_.ScrollColor = GetColorResource(*stack, d.ScrollColorName, true);
    r->Selection = GetSelectionResource(*stack, d.Selection);
    const TSelectionResource& sel = *r->Selection;
    auto entry = [&](const char* state, const char* key) { return VariantToString(sel.GetValue(state, key)); };
    const std::string selected_color = entry("selected", "text_color");
    const std::string unselected_color = entry("unselected", "text_color");

    std::string selected_format = entry("selected", "text_format");
    std::string unselected_format = entry("unselected", "text_format");
    // Recorded before the fallbacks fill in the names, because the resource calls below need to
    // know whether a format was named for the state itself.
    const bool selected_named = !selected_format.empty();
    const bool unselected_named = !unselected_format.empty() || !d.UnselTextFormat.empty();
    // The selection's own entry comes first. The unselected state then tries "unsel_text_format"
    // before the general "text_format"; the selected state goes straight to the general one.
    if (selected_format.empty()) selected_format = d.TextFormat;
    if (unselected_format.empty()) unselected_format = !d.UnselTextFormat.empty() ? d.UnselTextFormat : d.TextFormat;
    r->SelectedTextFormat =
        GetTextFormatResource(*stack, WithColor(selected_format, selected_color), !selected_named);
    r->UnselectedTextFormat =
        GetTextFormatResource(*stack, WithColor(unselected_format, unselected_color), !unselected_named);
    if (!d.NumItemsTextFormat.empty()) r->NumItemsTextFormat = GetTextFormatResource(*stack, d.NumItemsTextFormat, false);

    r->SelectedFrame = GetFrameResource(*stack, entry("selected", "frame"), true);
    r->UnselectedFrame = GetFrameResource(*stack, entry("unselected", "frame"), true);
    // GetValue answers a missing state from another one: only a "focused"
    // entry of its own gives a focused frame.
    if (sel.HasValue("focused", "frame")) {
      const std::string focused = entry("focused", "frame");
      if (!focused.empty()) r->FocusedFrame = GetFrameResource(*stack, focused, false);
    }
    const std::string selected_folder = entry("selected", "folder_frame");
    if (!selected_folder.empty()) r->SelectedFolderFrame = GetFrameResource(*stack, selected_folder, false);
    const std::string unselected_folder = entry("unselected", "folder_frame");
    if (!unselected_folder.empty()) r->UnselectedFolderFrame = GetFrameResource(*stack, unselected_folder, false);

    if (!d.ScrollUpImage.empty()) r->ScrollUpImage = LoadImageResource(*stack, d.ScrollUpImage, false);
    if (!d.ScrollDownImage.empty()) r->ScrollDownImage = LoadImageResource(*stack, d.ScrollDownImage, false);
    if (!d.ImageFormat.empty()) r->ImageFormat = GetImageFormatResource(*stack, d.ImageFormat, false);
  }
  resources_ = std::move(r);
}

// Reads one "mode" element into a TGridMode and appends it. Its settings take effect through
// ApplyMode, not here.
void TGridControl::LoadMode(xmlNode* element) {
  auto mode = std::make_unique<TGridMode>();
  mode->Name = Attribute(element, "name");
  mode->Properties = TDictionary::CreateUncounted();
  TResourceStack* stack = ThemeStack();
  const std::string preset = Attribute(element, "preset");
  if (stack != nullptr && !preset.empty()) {
    // The preset is copied first so that attributes written on the element itself override it.
    if (auto base = GetMenuModeResource(*stack, preset)) OleCheck(mode->Properties->CopyFrom(base->Attributes.get()));
  }
  FillAttributes(stack, element, mode->Properties.get());
  mode->Properties->SetValue("name", Variant(mode->Name));

  std::vector<xmlNode*> cells;
  for (xmlNode* child = element->children; child != nullptr; child = child->next)
    if (IsElement(child, "cells")) cells.push_back(child);
  // The first "cells" element is for unselected items and the second for the selected one; further
  // ones are ignored. They are deep copies owned by the mode, so they don't depend on the lifetime
  // of the screen document.
  if (cells.size() >= 2) {
    mode->UnselectedCells = xmlCopyNode(cells[0], 1);
    mode->SelectedCells = xmlCopyNode(cells[1], 1);
  } else if (cells.size() == 1) {
    mode->UnselectedCells = xmlCopyNode(cells[0], 1);
    // One element serves both states. The pointer is shared, not copied, and the TGridMode
    // destructor relies on comparing the two.
    mode->SelectedCells = mode->UnselectedCells;
  }

  const std::string text_format = ItemText(mode->Properties.get(), "text_format");
  std::string selected = text_format, unselected = text_format, selected_color, unselected_color;
  if (stack != nullptr) {
    auto selection = GetSelectionResource(*stack, ItemText(mode->Properties.get(), "selection"));
    auto entry = [&](const char* state, const char* key) {
      return VariantToString(selection->GetValue(state, key));
    };
    if (const std::string s = entry("selected", "text_format"); !s.empty()) selected = s;
    if (const std::string s = entry("unselected", "text_format"); !s.empty()) unselected = s;
    selected_color = entry("selected", "text_color");
    unselected_color = entry("unselected", "text_color");
    // Set by the first mode that supplies a colour, the selected colour being preferred; later
    // modes don't change it.
    if (text_color_.empty()) text_color_ = !selected_color.empty() ? selected_color : unselected_color;
  }
  mode->SelectedTextFormat = WithColor(selected, selected_color);
  mode->UnselectedTextFormat = WithColor(unselected, unselected_color);
  if (mode->UnselectedCells != nullptr)
    mode->UnselectedTemplate = std::make_unique<TLayoutCells>(stack, mode->UnselectedTextFormat, mode->UnselectedCells);
  if (mode->SelectedCells != nullptr)
    mode->SelectedTemplate = std::make_unique<TLayoutCells>(stack, mode->SelectedTextFormat, mode->SelectedCells);

  modes_.push_back(std::move(mode));
  // The first mode in the file becomes active as soon as it is read; the others wait for SetMode
  // or NextMode.
  if (modes_.size() == 1) ApplyMode(0, modes_[0]->Name);
}

// ---- Screen file and messages -------------------------------------------------

void TGridControl::LoadChildNodes(xmlNode* element) {
  if (element == nullptr) return;
  for (xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (IsElement(child, "mode")) {
      LoadMode(child);
    } else if (IsElement(child, "item")) {
      ComPtr<TGridItem> item = NewItem();
      // The attributes are filled in before AddItem, while the item isn't in the list yet, so
      // loading them concerns no visible cell.
      FillAttributes(ThemeStack(), child, item.get());
      AddItem(item);
    } else if (IsElement(child, "buttons")) {
      auto group = std::make_unique<TMenuButtons>(ThemeStack(), child);
      TMenuButtons* added = group.get();
      // Keeps the groups sorted by name without regard to case. upper_bound puts a group after
      // those of the same name, so equal names stay in document order.
      auto at = std::upper_bound(button_groups_.begin(), button_groups_.end(), group,
                                 [](const auto& a, const auto& b) { return FoldCase(a->Name()) < FoldCase(b->Name()); });
      button_groups_.insert(at, std::move(group));
      // The group shown first is the first one in the document, which need not be the first in
      // sorted order. The plain pointer stays valid when the vector grows, because the groups are
      // held by unique_ptr.
      if (shown_group_ == nullptr) {
        shown_group_ = added;
        added->FillMenu(*this);
      }
    } else if (IsElement(child, "actions")) {
      SetActions(child);
      // Clears the grid and fills it from the actions, so items read earlier from the same element
      // do not stay.
      RebuildFromActions();
    }
  }
}

bool TGridControl::HandleMessage(ISolvanSystem* system, ISolvanMessage* message) {
  if (message == nullptr) return true;
  // The subscription to "input" is made once, at the first message that arrives with a system
  // while type-ahead is on. The flag is set before the call, so a failure isn't retried with each
  // message.
  if (TypeAhead && !input_mask_added_ && system != nullptr) {
    input_mask_added_ = true;
    OleCheck(system->AddSubjectMask("input"));
  }
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  // Whether the message passes on, and whether it restarts the auto-select wait.
  struct TAnswer {
    bool PassOn = true;
    bool Restarts = true;
  };
  using Self = TGridControl;
  // The table is static and shared by the grids, which is why the handlers capture nothing and
  // receive the grid as self.
  static const solvan::kit::SubjectTable<TAnswer (*)(Self&, ISolvanMessage*)> kSubjects{
      {"command",
       [](Self& self, ISolvanMessage* m) {
         // Without items or a selection there is nothing to act on: the command passes on and the
         // auto-select wait is left alone.
         if (self.items_.Empty() || !self.HasSelection()) return TAnswer{true, false};
         const std::string command = AsciiUpper(ItemText(m, "command"));
         if (self.RunNavigationCommand(command)) return TAnswer{false};
         // SELECT is consumed when the item ran something itself, and passes on just when it did
         // not and the grid forwards selects.
         if (command == "SELECT") return TAnswer{!self.RunItemCommand() && self.ForwardsSelect()};
         return TAnswer{!self.ExecuteItemAction(command)};
       }},
      {"control.set-mode",
       [](Self& self, ISolvanMessage* m) {
         self.SetMode(ItemText(m, "mode"));
         return TAnswer{};
       }},
      {"control.next-mode",
       [](Self& self, ISolvanMessage*) {
         self.NextMode();
         return TAnswer{};
       }},
      {"control.sort",
       [](Self& self, ISolvanMessage* m) {
         // Key and direction are changed separately; a message that leaves one out keeps its
         // current value and sorts again.
         if (solvan::controls::ItemHas(m, "key")) self.SetSortKey(ItemText(m, "key"));
         if (solvan::controls::ItemHas(m, "ascending"))
           self.SetSortAscending(solvan::controls::TextBool(ItemText(m, "ascending"), self.sort_ascending_));
         self.Sort();
         return TAnswer{};
       }},
      {"control.select-item",
       [](Self& self, ISolvanMessage* m) {
         const std::string index = Trim(ItemText(m, "index"));
         double value = 0;
         // A missing or unreadable index falls back to the current selection, so the message then
         // changes nothing. A fraction is cut off.
         self.SelectIndex(!index.empty() && TryStrToFloatDot(index, value) ? static_cast<int32_t>(value)
                                                                          : self.SelectedIndex());
         return TAnswer{};
       }},
      {"control.input",
       [](Self& self, ISolvanMessage* m) {
         if (!self.TypeAhead) return TAnswer{};
         const std::string key = ItemText(m, "key");
         // One code point whose code lies above "9": letters, not digits or space.
         const size_t length = key.empty() ? 0 : Utf8Length(static_cast<unsigned char>(key[0]));
         // "a" passes with length 1 and a code above "9"; a two-byte letter passes by its length;
         // "ENTER" fails, since its first byte announces 1 byte and the key has 5.
         if (length == key.size() && length > 0 && (length > 1 || static_cast<unsigned char>(key[0]) > '9')) {
           // Restarting the timer with each accepted key lets a word build up in typed_text_; the
           // search runs once typing pauses.
           self.typeahead_timer_.SetEnabled(false);
           self.typeahead_timer_.SetEnabled(true);
           self.typed_text_ += key;
         }
         return TAnswer{};
       }},
  };
  // Other subjects pass on and restart the wait.
  const TAnswer answer = kSubjects.Dispatch(FoldCase(subject), *this, message);
  if (!answer.Restarts) return answer.PassOn;
  // Zero means automatic selection is off. Otherwise the wait begins again, so SELECT comes after
  // a quiet period without such messages.
  if (autoselect_seconds_ != 0) {
    autoselect_timer_.SetEnabled(false);
    autoselect_timer_.SetEnabled(true);
  }
  return answer.PassOn;
}

ComPtr<ISolvanControl> TGridControl::CreateInterface() { return MakeCom<TGridControlIntf>(this); }

// ---- Actions and buttons -----------------------------------------------------

void TGridControl::RebuildFromActions() {
  TGridItem* selected = GetSelectedItem();
  // The name is copied now because ClearItems below drops the items. It is needed besides the
  // saved index: when an action becomes visible or hidden, the same index may belong to another
  // action.
  const std::string remembered = selected != nullptr ? ItemText(selected, ".action") : std::string();
  PushSelection();
  try {
    ClearItems(true);
    for (int32_t i = 0; i < Actions->Count(); ++i) {
      TScreenAction* action = Actions->GetAction(i);
      if (action == nullptr || !action->Visible) continue;
      ComPtr<TGridItem> item = NewItem();
      if (ComPtr<ISolvanItem> values = action->GetCurrentState()) {
        int32_t count = 0;
        OleCheck(values->get_Count(&count));
        for (int32_t n = 0; n < count; ++n) {
          std::string name;
          OleCheck(values->get_Names(n, &name));
          // The action set decides whether its captions and images reach the items; other values
          // are copied as they are.
          if (SameText(name, "caption") && !Actions->UseCaptions) continue;
          if (SameText(name, "image") && !Actions->UseImages) continue;
          Variant value;
          OleCheck(values->get_Values(Variant(name), &value));
          item->SetValue(name, value);
        }
      }
      // Ties the item to its action. ExecuteItemAction and the selection step at the end of this
      // method find the item by this value.
      item->SetValue(".action", Variant(action->ActionName));
      AddItem(item);
    }
  } catch (...) {
    PopSelection();
    throw;
  }
  PopSelection();
  // The index gave a first approximation; now the item with the remembered action is selected, if
  // it is still there.
  if (remembered.empty()) return;
  for (const auto& item : items_.Items()) {
    if (ItemText(item.get(), ".action") == remembered) {
      SelectCell(item->Column(), item->Row(), false);
      break;
    }
  }
}

void TGridControl::ShowButtons(const std::string& name) {
  if (button_groups_.empty()) return;
  if (shown_group_ != nullptr) {
    // The name of the selected item is stored on the group being left, and this has to happen
    // before FillMenu replaces the items.
    if (TGridItem* item = GetSelectedItem()) shown_group_->Remembered = ItemText(item, "name");
  }
  for (const auto& group : button_groups_) {
    if (!SameText(group->Name(), name)) continue;
    shown_group_ = group.get();
    group->FillMenu(*this);
    return;
  }
}

std::string TGridControl::GetButtonsName() const {
  return shown_group_ != nullptr ? shown_group_->Name() : std::string();
}

void TGridControl::RefillShownGroup(TMenuButtons* group) {
  // A group that isn't shown has just its stored state changed; the grid's items belong to another
  // group and are left as they are.
  if (group != shown_group_) return;
  PushSelection();
  group->FillMenu(*this);
  PopSelection();
}

void TGridControl::SetButtonState(const std::string& group, const std::string& button, const std::string& state) {
  for (const auto& g : button_groups_) {
    // An empty group name addresses the buttons of that name in all groups. The grid is refilled
    // just when the group's call returns true.
    if (!group.empty() && !SameText(g->Name(), group)) continue;
    if (g->SetButtonState(button, state)) RefillShownGroup(g.get());
  }
}

void TGridControl::SetButtonVisible(const std::string& group, const std::string& button, bool visible) {
  for (const auto& g : button_groups_) {
    if (!group.empty() && !SameText(g->Name(), group)) continue;
    if (g->SetButtonVisible(button, visible)) RefillShownGroup(g.get());
  }
}

// Answers from the first group with that name. An empty group name is not a wildcard here, unlike
// in the setters.
std::string TGridControl::GetButtonState(const std::string& group, const std::string& button) const {
  for (const auto& g : button_groups_)
    if (SameText(g->Name(), group)) return g->GetButtonState(button);
  return {};
}

// ---- Sorting and finding -----------------------------------------------------

namespace {

// What a comparison needs of one item, read once per sort: the item
// lookups and value copies would otherwise run twice per comparison.
struct TGridSortEntry {
  size_t index = 0;               // in the list before sorting
  bool first = false;             // "no-sort": ahead of everything
  const Variant* value = nullptr;  // the sort key's value; Empty when absent
};

// Gives entries without the sort key an address that stays valid, so the comparison needs no null
// check.
const Variant& EmptyGridSortValue() {
  static const Variant empty;
  return empty;
}

int CompareGridSortEntries(const TGridSortEntry& a, const TGridSortEntry& b, bool ascending) {
  // Decided before the direction is applied, so "no-sort" items come first in descending order
  // too. Two such items each count as less than the other, so this isn't the strict ordering
  // std::sort requires.
  if (a.first) return -1;
  if (b.first) return 1;
  const Variant& va = *a.value;
  const Variant& vb = *b.value;
  int result = 0;
  try {
    // Two strings are compared by the collation rules of the current C locale; other pairs are
    // left to VariantCompare.
    if (va.vt() == VT_BSTR && vb.vt() == VT_BSTR) {
      result = std::strcoll(va.str().c_str(), vb.str().c_str());
    } else {
      result = VariantCompare(va, vb);
    }
  } catch (const std::exception&) {
    result = 0;  // values without an order count as equal
  }
  // Reduced to -1, 0 or 1 so that the negation for descending order can't overflow, as it could
  // for the smallest int.
  result = result < 0 ? -1 : result > 0 ? 1 : 0;
  return ascending ? result : -result;
}

// A quicksort over list positions with the middle element as pivot; it
// stays inside the list whatever the comparison answers.
void QuickSortGridEntries(std::vector<TGridSortEntry>& entries, int32_t low, int32_t high, bool ascending) {
  // The loop handles one part while recursion handles the other. An empty list arrives with high =
  // -1 and ends at once.
  while (low < high) {
    int32_t i = low, j = high;
    // The pivot is a copy because the swaps below may move the entry it came from: for positions 0
    // to 4 that is entry 2.
    const TGridSortEntry pivot = entries[static_cast<size_t>((low + high) / 2)];
    do {
      while (i < high && CompareGridSortEntries(entries[static_cast<size_t>(i)], pivot, ascending) < 0) ++i;
      while (j > low && CompareGridSortEntries(entries[static_cast<size_t>(j)], pivot, ascending) > 0) --j;
      // Both positions move on after a swap, even between equal entries, so the scan always
      // advances. It also means equal items may change their order.
      if (i <= j) {
        std::swap(entries[static_cast<size_t>(i)], entries[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Recursing into the shorter part and looping over the longer one keeps the recursion depth
    // near log2 of the item count, even with unlucky pivots.
    if (j - low < high - i) {
      QuickSortGridEntries(entries, low, j, ascending);
      low = i;
    } else {
      QuickSortGridEntries(entries, i, high, ascending);
      high = j;
    }
  }
}

}  // namespace

void TGridControl::Sort() {
  if (sort_key_.empty()) return;
  // Holds the item itself, since its index changes with the sort; the selection follows the item
  // to its new cell.
  ComPtr<TGridItem> selected = GetSelectedItem();
  auto& items = items_.Items();
  // The entries point at values inside the items. That holds because the items stay unchanged
  // during the sort; just the entries are swapped, and the references are moved afterwards.
  std::vector<TGridSortEntry> entries;
  entries.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const Variant* value = items[i]->FindValue(sort_key_);
    entries.push_back({i, items[i]->HasName("no-sort"), value != nullptr ? value : &EmptyGridSortValue()});
  }
  QuickSortGridEntries(entries, 0, static_cast<int32_t>(entries.size()) - 1, sort_ascending_);
  std::vector<ComPtr<TGridItem>> sorted;
  sorted.reserve(items.size());
  for (const TGridSortEntry& entry : entries) sorted.push_back(std::move(items[entry.index]));
  items.swap(sorted);
  // Must come before SelectCell, which needs the item's new column and row.
  RenumberItems();
  if (selected) SelectCell(selected->Column(), selected->Row(), false);
  InvalidateAll();
}

TGridItem* TGridControl::FindItem(const std::string& key, const Variant& value, int32_t* index) {
  *index = -1;
  for (int32_t i = 0; i < items_.Count(); ++i) {
    const Variant* own = items_.Get(i)->FindValue(key);
    if (own == nullptr) continue;
    // Values that can't be compared count as different, so one odd item doesn't end the search.
    // When nothing matches, the index stays -1 and the result is null.
    bool equal = false;
    try {
      equal = VariantEquals(*own, value);
    } catch (const std::exception&) {
    }
    if (!equal) continue;
    *index = i;
    return items_.Get(i);
  }
  return nullptr;
}

void TGridControl::JumpToCaption(const std::string& prefix) {
  try {
    // Both sides are folded, so case doesn't matter: "ma" finds "Main menu". The first match in
    // list order ends the search, and a caption shorter than the prefix doesn't match.
    const std::string folded = FoldCase(prefix);
    for (const auto& item : items_.Items()) {
      const std::string caption = ItemText(item.get(), "caption");
      if (caption.empty() || FoldCase(caption).compare(0, folded.size(), folded) != 0) continue;
      SelectCell(item->Column(), item->Row(), false);
      return;
    }
  } catch (const std::exception& e) {
    // Called from a timer, so errors are logged here and not thrown further.
    DebugLog(std::string("Finding a caption failed : ") + e.what());
  }
}


// ---- Mouse and focus -----------------------------------------------------------

bool TGridControl::CellAtPoint(Point point, int& column, int& row) {
  column = row = -1;
  if (!GetItemsRect().Contains(point)) return false;
  // Just the rows that fit completely are searched: with top row 2 and 4 visible rows these are
  // rows 2 to 5. A row cut off at the bottom is not hit.
  const int last = std::min(top_row_ + VisibleRowCount() - 1, rows_);
  for (int r = top_row_; r <= last; ++r) {
    for (int c = 0; c < columns_; ++c) {
      if (!GetCellRect(c, r).Contains(point)) continue;
      column = c;
      row = r;
      return true;
    }
  }
  return false;
}

// Click receives no position, so it relies on the one stored here and needs MouseUp to come first.
void TGridControl::MouseUp(const solvan::ui::MouseEvent& event) { pointer_ = event.pos; }

void TGridControl::Click() {
  if (TabStop() && !items_.Empty()) SetFocus();
  int column = -1, row = -1;
  if (CellAtPoint(pointer_, column, row)) {
    // A click on a gap or a placeholder ends here; it neither selects nor sends a command.
    if (!CanSelectCell(column, row)) return;
    SelectCell(column, row, false);
    ItemClicked(pointer_, column, row);
    if (!RunItemCommand() && ForwardsSelect()) SendCommand("SELECT");
    return;
  }
  const Rect footer = GetFooterRect(), side = geometry_->SideRect(*this);
  if (GetHeaderRect().Contains(pointer_)) {
    // Outside the cells the whole header acts as the up arrow and, unless the arrows share the
    // footer, the whole footer as the down arrow.
    ScrollUpClicked();
  } else if (footer.Contains(pointer_) && display_.ScrollPosition == "bottom") {
    // With "bottom" both arrows sit side by side in the footer, so each one's own rectangle
    // decides, and a hidden arrow doesn't react.
    if (ScrollUpVisible() && GetScrollUpRect().Contains(pointer_)) PageUp();
    if (ScrollDownVisible() && GetScrollDownRect().Contains(pointer_)) PageDown();
  } else if (footer.Contains(pointer_)) {
    ScrollDownClicked();
  } else if (side.Contains(pointer_)) {
    // The side column is split in halves: above the middle scrolls up, below it scrolls down, and
    // a click exactly on the middle line does nothing.
    const int middle = side.y + side.height / 2;
    if (pointer_.y < middle) ScrollUpClicked();
    if (pointer_.y > middle) ScrollDownClicked();
  }
}

ui::Rect TGridControl::GetScrollUpRect() { return ScrollRect(true); }
ui::Rect TGridControl::GetScrollDownRect() { return ScrollRect(false); }

ui::Rect TGridControl::ScrollRect(bool up) {
  const std::string& position = display_.ScrollPosition;
  // A rectangle aligned in a band by "scroll_align": "center" centred, "far" at the right.
  auto align = [&](const Rect& band, Rect r) {
    // Other values leave the rectangle at the left edge of the band. The horizontal offset is
    // added in all three cases.
    if (display_.ScrollAlign == 1) r.x = band.x + (band.width - r.width) / 2;
    if (display_.ScrollAlign == 2) r.x = band.Right() - r.width;
    return r.Offset(display_.ScrollHOffset, 0);
  };
  if (position == "top-bottom") {
    const Rect band = up ? GetHeaderRect() : GetFooterRect();
    return align(band, {band.x, band.y, band.height, band.height});
  }
  if (position == "right") {
    const Rect side = geometry_->SideRect(*this);
    // Squares as wide as the side column, the up arrow at its top end and the down arrow at its
    // bottom end.
    return {side.x, up ? side.y : side.Bottom() - side.width, side.width, side.width};
  }
  if (position == "bottom") {
    const Rect band = GetFooterRect();
    // The two arrows are aligned as one block: in a band at x 0, 200 wide and 20 high, right
    // alignment puts the up arrow at 160 and the down arrow at 180, before the offset.
    const Rect pair = align(band, {band.x, band.y, 2 * band.height, band.height});
    return {up ? pair.x : pair.x + band.height, pair.y, band.height, band.height};
  }
  // An unknown or missing position gives an empty rectangle, which the two visibility checks treat
  // as no arrow.
  return {};
}

bool TGridControl::ScrollUpVisible() {
  // ScrollAlways lifts just this test for rows above the view; the arrow still needs a rectangle,
  // an image and, unless ScrollUnfocused is set, the focus.
  if (!display_.ScrollAlways && (rows_ == 0 || top_row_ <= 0)) return false;
  if (GetScrollUpRect().Empty() || display_.ScrollUpImage.empty()) return false;
  return Focused() || display_.ScrollUnfocused;
}

bool TGridControl::ScrollDownVisible() {
  // The first cell of the last row stands for the end of the list: once it is visible there is
  // nothing further down.
  if (!display_.ScrollAlways && (rows_ == 0 || IsCellVisible(0, rows_ - 1))) return false;
  if (GetScrollDownRect().Empty() || display_.ScrollDownImage.empty()) return false;
  return Focused() || display_.ScrollUnfocused;
}

void TGridControl::MouseMove(const solvan::ui::MouseEvent& event) {
  if (!display_.HotTrack || !TabStop()) return;
  int column = -1, row = -1;
  if (!CellAtPoint(event.pos, column, row)) return;
  // Focus is requested before the selection moves, because PublishSelection skips a grid that
  // isn't focused.
  if (!Focused() && CanSelectCell(column, row)) SetFocus();
  SelectCell(column, row, false);
}

bool TGridControl::MouseWheel(const solvan::ui::WheelEvent& event) {
  const int step = event.delta < 0 ? -event.delta : event.delta;
  // A turn of up to 120 moves by one cell and follows the edge modes; a larger one moves by a
  // page.
  if (step <= 120) {
    Navigate(event.delta > 0 ? dirUp : dirDown);
  } else if (event.delta > 0) {
    PageUp();
  } else {
    PageDown();
  }
  return true;
}

void TGridControl::FocusEnter() {
  TBaseControl::FocusEnter();
  if (HasSelection()) {
    InvalidateSelected();
  } else {
    // A grid entered without a selection starts at the first cell. SelectCell doesn't publish a
    // first selection, so the call at the end of this method does it.
    SelectCell(0, 0, false);
  }
  // Arrows that are hidden without focus appear or vanish with it, so more than the selected cell
  // needs repainting.
  if (!display_.ScrollUnfocused) InvalidateAll();
  PublishSelection(false);
}

void TGridControl::FocusExit() {
  TBaseControl::FocusExit();
  InvalidateSelected();
  if (!display_.ScrollUnfocused) InvalidateAll();
  // The argument lets publishing go ahead although the focus is on its way out, and makes it
  // remove the entries of the selected item.
  PublishSelection(true);
}

// ---- Publishing --------------------------------------------------------------

void TGridControl::PublishSelection(bool leaving) {
  if (!PublishesSelection || (!Focused() && !leaving)) return;
  try {
    ComPtr<ISolvanItem> data = GetScreenData();
    if (!data) return;
    // The new contents are put together aside and then replace the screen data in one update, so
    // values of the previous item don't linger.
    ComPtr<TDictionary> values = TDictionary::CreateCounted();
    int32_t count = 0;
    OleCheck(data->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      OleCheck(data->get_Names(i, &name));
      // The prefix "menu.selected." is 14 characters long. Entries under it describe the earlier
      // selection and are dropped; the rest is carried over.
      if (name.size() >= 14 && SameText(std::string_view(name).substr(0, 14), "menu.selected.")) continue;
      Variant value;
      OleCheck(data->get_Values(Variant(name), &value));
      values->SetValue(name, value);
    }
    TGridItem* item = leaving ? nullptr : GetSelectedItem();
    if (item != nullptr) {
      for (int32_t i = 0; i < item->Count(); ++i) {
        std::string text;
        try {
          text = VariantToString(item->GetValueAt(i));
        } catch (const std::exception&) {
          // A value without a text form is left out, and the item's other values are still
          // published.
          continue;
        }
        if (!text.empty()) values->SetValue("menu.selected." + item->GetName(i), item->GetValueAt(i));
      }
      // Set just along with an item. On leaving, an earlier "menu.name" is carried over with the
      // other values.
      values->SetValue("menu.name", Variant(ControlName()));
    }
    OleCheck(data->BeginUpdate());
    try {
      OleCheck(data->Clear());
      OleCheck(data->CopyFrom(values.get()));
    } catch (...) {
      // BeginUpdate has to be matched on failure too. The result is ignored here so that the first
      // error is the one passed on.
      data->EndUpdate();
      throw;
    }
    OleCheck(data->EndUpdate());
  } catch (const std::exception& e) {
    DebugLog(std::string("Publishing the selection failed : ") + e.what());
  }
}

void TGridControl::ItemChanged(TGridItem* item) {
  InvalidateItem(item);
  // A change to the selected item alters what the screen shows about the selection, so it is
  // published again; changes to other items need just a repaint.
  if (item == GetSelectedItem()) PublishSelection(false);
}

// ---- Geometry and painting ---------------------------------------------------

void TGridControl::SetGeometry(std::unique_ptr<TGridGeometry> geometry) {
  // A null argument restores the default geometry, so geometry_ can be used elsewhere without a
  // check.
  geometry_ = geometry ? std::move(geometry) : std::make_unique<TGridGeometry>();
  UpdateLayout();
}

void TGridControl::UpdateLayout() { geometry_->UpdateLayout(*this); }

ui::Rect TGridControl::GetHeaderRect() { return geometry_->HeaderRect(*this); }
ui::Rect TGridControl::GetFooterRect() { return geometry_->FooterRect(*this); }
ui::Rect TGridControl::GetItemsRect() { return geometry_->ItemsRect(*this); }
ui::Rect TGridControl::GetCellRect(int column, int row) { return geometry_->CellRect(*this, column, row); }

void TGridControl::SetHeaderHeight(int height) {
  header_fixed_ = true;
  layout_.HeaderHeight = height;
}

bool TGridControl::IsCellVisible(int column, int row) {
  const Rect cell = GetCellRect(column, row);
  // A cell without a rectangle counts as visible. SelectCell then doesn't scroll in search of a
  // cell that has no place yet.
  if (cell.Empty()) return true;
  const Rect items = GetItemsRect();
  // Both corners must lie inside, so a partly covered cell is not visible. Right and bottom lie
  // just past the cell: for x 10 and width 5 the last column tested is 14.
  return items.Contains({cell.x, cell.y}) && items.Contains({cell.Right() - 1, cell.Bottom() - 1});
}

int TGridControl::VisibleRowCount() {
  int count = 0;
  for (int row = top_row_; row < rows_; ++row) {
    // Negative rows are the blank lines above a fixed selection row. They take up space and are
    // counted: top row -2 with rows 0 to 3 visible gives 6.
    if (row >= 0 && !IsCellVisible(0, row)) break;
    ++count;
  }
  return count;
}

void TGridControl::InvalidateCell(int column, int row) {
  const Rect area = GetCellRect(column, row).Intersect(GetItemsRect());
  if (!area.Empty()) InvalidateArea(area);
}

void TGridControl::InvalidateItem(TGridItem* item) {
  if (item == nullptr) return;
  DebugLog("Invalidating item at " + std::to_string(item->Column()) + " , " + std::to_string(item->Row()) + " ");
  InvalidateCell(item->Column(), item->Row());
}

void TGridControl::InvalidateRow(int row) {
  Rect area;
  // The union covers the whole row in a single area, including the spaces between its cells;
  // clipping to the items area keeps header and footer out of it.
  for (int column = 0; column < columns_; ++column) area = area.Union(GetCellRect(column, row));
  area = area.Intersect(GetItemsRect());
  if (!area.Empty()) InvalidateArea(area);
}

void TGridControl::InvalidateHeader() {
  const Rect header = GetHeaderRect();
  if (!header.Empty()) InvalidateArea(header);
  // Arrows placed at the side belong to neither band, so the side column is repainted together
  // with the header, and likewise with the footer.
  const Rect side = GetSideRect();
  if (!side.Empty()) InvalidateArea(side);
}

void TGridControl::InvalidateFooter() {
  const Rect footer = GetFooterRect();
  if (!footer.Empty()) InvalidateArea(footer);
  const Rect side = GetSideRect();
  if (!side.Empty()) InvalidateArea(side);
}

ui::Rect TGridControl::GetSideRect() { return geometry_->SideRect(*this); }

void TGridControl::SetTotalCount(int32_t n) {
  total_count_ = n;
  InvalidateAll();
}

TBaseControl::Point TGridControl::GetCenter() {
  if (HasSelection()) {
    const Rect cell = GetCellRect(sel_column_, sel_row_);
    // Uses the middle of the selected cell, so the position follows the selection; without a
    // selection or a layout the base class answers.
    if (!cell.Empty()) return {cell.x + cell.width / 2, cell.y + cell.height / 2};
  }
  return TBaseControl::GetCenter();
}

void TGridControl::Resized() {
  TBaseControl::Resized();
  // The layout has to be updated before repainting, as cell rectangles and rows per page depend on
  // the new size.
  UpdateLayout();
  InvalidateAll();
}

void TGridControl::DebugLog(const std::string& text) {
  if (display_.Debug) DebugTrace("SOLVAN:GRIDCONTROL:" + text);
}
