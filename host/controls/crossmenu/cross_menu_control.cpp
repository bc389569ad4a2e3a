/*
 * Shows a list of items as a vertical band, crossed by a horizontal band with the sub-items of the
 * selected one. The selected cell stays at a fixed row and column; moves change selected_ and
 * sub_index_, and the lists turn around it. LoadChildNodes fills the items and the cell templates,
 * and painting looks up a template for each cell by its role and item. Geometry() works out the
 * rectangles for painting and clicks alike, so a click meets the cell that was drawn. Arrow
 * commands, the wheel and the edge zones of the selected cell share the same moves.
 */
#include "host/controls/crossmenu/cross_menu_control.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "foundation/objects/item_list.h"
#include "foundation/text_utils.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/frames/frame_resource.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/thumbs/image_resizer.h"
#include "interfaces/screen_controls.h"
#include "platform/gfx/graphics.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToUnknown;
using solvan::objects::OleCheck;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::text::TryStrToFloatDot;
using solvan::screens::ShowCellBorders;
using solvan::controls::CellsAttribute;
using solvan::controls::CellsConditionMatches;
using solvan::controls::IsCellsElement;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;
using solvan::controls::ItemText;

namespace {

// A layout value ("1/8" allowed); def when absent or no number.
double LayoutValue(TDictionary* p, const char* name, double def) {
  const std::string text = Trim(ItemText(p, name));
  if (text.empty()) return def;
  try {
    // "1/8" takes this way and gives 0.125; plain numbers take the one below. A text that fails on
    // either way ends in def.
    if (text.find('/') != std::string::npos) return StrToFloatDot(text);
    double value = 0;
    return TryStrToFloatDot(text, value) ? value : def;
  } catch (const std::exception&) {
    return def;
  }
}

int Count(TDictionary* p, const char* name, int def) {
  const double value = LayoutValue(p, name, def);
  // The bound keeps the cast within int, and the cast drops the fraction: "7.9" gives 7, "2000000"
  // gives def. Not-a-number fails the comparison and gives def too.
  return std::fabs(value) < 1e6 ? int(value) : def;
}

gfx::Rect ToGfx(const ui::Rect& r) { return {r.x, r.y, r.width, r.height}; }

// The element's attributes into item, "$" variables resolved when there is a theme.
void FillItem(TResourceStack* stack, xmlNode* node, ISolvanItem* item) {
  if (stack != nullptr) {
    FillAttributeItem(*stack, node, item);
    return;
  }
  for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    const char* name = reinterpret_cast<const char*>(a->name);
    OleCheck(item->put_Values(Variant(name), Variant(CellsAttribute(node, name))));
  }
}

// Names are read by index, values by name. The prefix keeps two sources apart in one target: with
// "sub.", the value "title" arrives as "sub.title".
void CopyValues(ISolvanItem* from, ISolvanItem* to, const std::string& prefix) {
  int32_t count = 0;
  OleCheck(from->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    OleCheck(from->get_Names(i, &name));
    Variant value;
    OleCheck(from->get_Values(Variant(name), &value));
    OleCheck(to->put_Values(Variant(prefix + name), value));
  }
}

class TCrossMenuControlIntf : public TControlInterfaceOf<ISolvanCrossMenu> {
 public:
  using TControlInterfaceOf::TControlInterfaceOf;
  // The out pointer is cleared before the work starts, so a caller finds null there when the call
  // fails.
  HRESULT get_Items(ISolvanItemList** items) override {
    if (items == nullptr) return E_POINTER;
    *items = nullptr;
    return this->Safe([&] {
      CopyToOut(Menu().Items(), items);
    });
  }
  HRESULT Refresh() override {
    // Painting reads the items afresh, so a repaint is enough to show what a caller changed in the
    // list.
    return this->Safe([&] { Menu().InvalidateRect(Menu().ClientRect()); });
  }
  HRESULT get_Selected(ISolvanItem** item) override {
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    return this->Safe([&] { CopyToOut(Menu().GetSelected(), item); });
  }

 private:
  TCrossMenuControl& Menu() { return static_cast<TCrossMenuControl&>(Control()); }
};

}  // namespace

TCrossMenuCells::TCrossMenuCells(TResourceStack* stack, const std::string& default_text_format, xmlNode* node)
    : TLayoutCells(stack, default_text_format, node),
      Role(CellsAttribute(node, "type")),
      When(CellsAttribute(node, "when")),
      Mask(CellsAttribute(node, "matches")) {}

// A null item matches no template, so the condition is tested on a real item.
bool TCrossMenuCells::Matches(const std::string& role, ISolvanItem* item) const {
  return item != nullptr && SameText(role, Role) && CellsConditionMatches(item, When, Mask);
}

TCrossMenuControl::TCrossMenuControl(ui::Control* owner, std::unique_ptr<TDictionary> properties,
                                     TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack), items_(TSolvanItemList::Create()) {
  SetTabStop(true);
  if (TDictionary* p = Properties()) {
    left_margin_ = LayoutValue(p, "left_margin", 0.125);
    band_width_ = LayoutValue(p, "width", 0.25);
    left_padding_ = LayoutValue(p, "left_padding", 0);
    right_padding_ = LayoutValue(p, "right_padding", 0);
    top_padding_ = LayoutValue(p, "top_padding", 0);
    bottom_padding_ = LayoutValue(p, "bottom_padding", 0);
    // At least one row and one column, the fixed ones among them: every
    // division below then has something to divide by.
    row_count_ = std::max(Count(p, "row_count", 8), 1);
    col_count_ = std::max(Count(p, "col_count", 4), 1);
    // Clamped after the counts are settled, because the upper bound comes from them: with a
    // row_count of 4, the default row 6 becomes 3, the last one.
    fixed_row_ = std::clamp(Count(p, "fixed_sel_row", 6), 0, row_count_ - 1);
    fixed_col_ = std::clamp(Count(p, "fixed_sel_col", 1), 0, col_count_ - 1);
    h_inflate_ = LayoutValue(p, "sel_h_inflate", 0);
    v_inflate_ = LayoutValue(p, "sel_v_inflate", 0);
    text_format_ = ItemText(p, "text_format");
    if (stack != nullptr) {
      // An attribute left out gives a null frame, which painting skips; the masks below work the
      // same way.
      const auto frame = [&](const char* name) -> std::unique_ptr<TFrameResource> {
        const std::string value = ItemText(p, name);
        return value.empty() ? nullptr : GetFrameResource(*stack, value, true);
      };
      v_frame_ = frame("v_frame");
      h_frame_ = frame("h_frame");
      sel_frame_ = frame("sel_frame");
      const auto mask = [&](const char* name) -> std::unique_ptr<TImageResource> {
        const std::string value = ItemText(p, name);
        return value.empty() ? nullptr : LoadImageResource(*stack, value, false);
      };
      top_mask_ = mask("top_mask");
      bottom_mask_ = mask("bottom_mask");
    }
  }
  // The callback repaints the whole control, not one cell. It holds `this`, so the resizer must
  // not call it once the control is gone.
  resizer_ = ImageResizerHandle::CreateForControl([this](IImageResizer*, int32_t) { InvalidateRect(ClientRect()); });
}

TCrossMenuControl::~TCrossMenuControl() = default;

ISolvanItemList* TCrossMenuControl::Items() const { return items_.get(); }
int32_t TCrossMenuControl::ItemCount() const { return items_->Count(); }

ComPtr<ISolvanControl> TCrossMenuControl::CreateInterface() {
  return ComPtr<ISolvanControl>(static_cast<ISolvanCrossMenu*>(new TCrossMenuControlIntf(this)));
}

void TCrossMenuControl::LoadChildNodes(xmlNode* element) {
  if (element == nullptr) return;
  for (xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (IsCellsElement(child, "cells")) {
      // Kept in document order, and FindTemplate takes the first match: a template with a narrow
      // condition has to stand before a general one of the same type. The text format was read by
      // the constructor.
      templates_.push_back(std::make_unique<TCrossMenuCells>(ThemeStack(), text_format_, child));
    } else if (IsCellsElement(child, "item")) {
      ComPtr<ISolvanItem> item = items_->AddNewItem();
      FillItem(ThemeStack(), child, item.get());
      // An item without child nodes gets no "items" value at all. One with some child node, even
      // mere white space, gets a list, which may be empty.
      if (child->children == nullptr) continue;
      ComPtr<TSolvanItemList> subs = TSolvanItemList::Create();
      for (xmlNode* sub = child->children; sub != nullptr; sub = sub->next)
        if (IsCellsElement(sub, "item")) FillItem(ThemeStack(), sub, subs->AddNewItem().get());
      // The sub-items travel as an ordinary value of their item, where GetSubItems finds them
      // again. Children of a sub-item are not walked, so the menu is two levels deep.
      OleCheck(item->put_Values(Variant("items"), Variant(static_cast<ISolvanItemList*>(subs.get()))));
    }
  }
}

// ---- Items ---------------------------------------------------------------------

ComPtr<ISolvanItem> TCrossMenuControl::ItemAtOffset(ISolvanItemList* list, int from, int to, int32_t start) {
  // Walks from `start` as many steps as `to` lies from `from`, going round at both ends. With 3
  // items, start 0, from 6 and to 4, the index goes 0, 2, 1. An empty list gives an empty item,
  // not null, so callers can use the result untested.
  int32_t count = 0;
  if (list != nullptr) OleCheck(list->get_Count(&count));
  if (count <= 0) return ComPtr<ISolvanItem>(TDictionary::CreateCounted());
  int32_t index = start;
  for (int step = std::abs(to - from); step > 0; --step) {
    if (to > from) {
      if (++index >= count) index = 0;
    } else {
      if (--index < 0) index = count - 1;
    }
  }
  ComPtr<ISolvanItem> item;
  // With `from` equal to `to` no step is taken and this is a plain lookup; a start outside the
  // list gives an empty item.
  if (index >= 0 && index < count) OleCheck(list->get_Items(index, item.put()));
  if (!item) item = ComPtr<ISolvanItem>(TDictionary::CreateCounted());
  return item;
}

// Answers the list held by the selected item itself, not a copy. Without a selection, a value or
// an object that offers the list interface, it answers a new empty list, so callers need no null
// test.
ComPtr<ISolvanItemList> TCrossMenuControl::GetSubItems() {
  if (selected_ >= 0 && selected_ < ItemCount()) {
    ComPtr<ISolvanItem> item = items_->Item(selected_);
    Variant value;
    if (item && SUCCEEDED(item->get_Values(Variant("items"), &value))) {
      ComPtr<IUnknown> object;
      try {
        // A value that is no object counts as having no sub-items.
        object = VariantToUnknown(value);
      } catch (const std::exception&) {
        object = nullptr;
      }
      if (object) {
        ComPtr<ISolvanItemList> list;
        if (SUCCEEDED(object->QueryInterface(ISolvanItemList::kIID, reinterpret_cast<void**>(list.put())))) return list;
      }
    }
  }
  return ComPtr<ISolvanItemList>(TSolvanItemList::Create());
}

// Builds a new item on each call: the values of the selected item under their own names, those of
// the current sub-item with "sub." in front. One template can so show both, and values put into
// the result do not reach the menu's items.
ComPtr<ISolvanItem> TCrossMenuControl::GetSelected() {
  ComPtr<ISolvanItem> out(TDictionary::CreateCounted());
  CopyValues(ItemAtOffset(items_.get(), 0, 0, selected_).get(), out.get(), "");
  ComPtr<ISolvanItemList> subs = GetSubItems();
  int32_t count = 0;
  OleCheck(subs->get_Count(&count));
  // The sub-index can lie past the end, since a click on a row keeps it while the new item may
  // have fewer sub-items. The result then has no "sub." values.
  if (sub_index_ >= 0 && sub_index_ < count) {
    ComPtr<ISolvanItem> sub;
    OleCheck(subs->get_Items(sub_index_, sub.put()));
    if (sub) CopyValues(sub.get(), out.get(), "sub.");
  }
  return out;
}

// Gives the sub-item index for each column, or -1 for a blank one. With 4 columns, the fixed one
// 1, 3 sub-items and sub_index_ 0, the columns first get 2, 0, 1, 2. Column 0 is checked first,
// repeats column 3 and is blanked: -1, 0, 1, 2.
std::vector<int32_t> TCrossMenuControl::ColumnTable() {
  std::vector<int32_t> table(size_t(col_count_), -1);
  int32_t n = 0;
  OleCheck(GetSubItems()->get_Count(&n));
  if (n <= 0) return table;
  table[size_t(fixed_col_)] = sub_index_;
  int32_t index = sub_index_;
  for (int c = fixed_col_ - 1; c >= 0; --c) table[size_t(c)] = index = index - 1 < 0 ? n - 1 : index - 1;
  index = sub_index_;
  for (int c = fixed_col_ + 1; c < col_count_; ++c) table[size_t(c)] = index = index + 1 >= n ? 0 : index + 1;
  // Each sub-item once: from left of the fixed column leftwards, round to it.
  for (int c = fixed_col_ == 0 ? col_count_ - 1 : fixed_col_ - 1; c != fixed_col_;
       c = c == 0 ? col_count_ - 1 : c - 1) {
    // The first column found to repeat another gives way, so the later ones keep their item.
    // Blanked columns hold -1 and match no index; the fixed column is compared with but not
    // blanked itself.
    for (int d = 0; d < col_count_; ++d) {
      if (d != c && table[size_t(d)] == table[size_t(c)]) {
        table[size_t(c)] = -1;
        break;
      }
    }
  }
  return table;
}

// ---- Moves ---------------------------------------------------------------------

void TCrossMenuControl::MoveUp() {
  const int32_t count = ItemCount();
  // The first item leads round to the last, and a negative selection is brought back into the list
  // the same way. An empty list leaves selected_ as it is.
  if (count > 0) selected_ = selected_ <= 0 ? count - 1 : selected_ - 1;
  // The index counted within the sub-items of the item just left, so the new one starts at its
  // first.
  sub_index_ = 0;
  InvalidateRect(ClientRect());
}

void TCrossMenuControl::MoveDown() {
  const int32_t count = ItemCount();
  if (count > 0) selected_ = selected_ + 1 >= count ? 0 : selected_ + 1;
  sub_index_ = 0;
  InvalidateRect(ClientRect());
}

void TCrossMenuControl::MoveLeft() {
  int32_t n = 0;
  // The count is asked for on each move because it depends on the selected item. Without sub-items
  // the index stays put.
  OleCheck(GetSubItems()->get_Count(&n));
  if (n > 0) sub_index_ = sub_index_ - 1 < 0 ? n - 1 : sub_index_ - 1;
  InvalidateRect(ClientRect());
}

void TCrossMenuControl::MoveRight() {
  int32_t n = 0;
  OleCheck(GetSubItems()->get_Count(&n));
  if (n > 0) sub_index_ = sub_index_ + 1 >= n ? 0 : sub_index_ + 1;
  InvalidateRect(ClientRect());
}

// Answers false for the four arrows, which are used up here; everything else, SELECT included,
// gets true and goes on.
bool TCrossMenuControl::HandleMessage(ISolvanSystem* /*system*/, ISolvanMessage* message) {
  if (message == nullptr) return true;
  std::string subject;
  if (FAILED(message->get_Subject(&subject)) || !SameText(subject, "command")) return true;
  const std::string command = ItemText(message, "command");
  if (SameText(command, "UP")) {
    MoveUp();
  } else if (SameText(command, "DOWN")) {
    MoveDown();
  } else if (SameText(command, "LEFT")) {
    MoveLeft();
  } else if (SameText(command, "RIGHT")) {
    MoveRight();
  } else {
    return true;
  }
  return false;
}

// ---- Geometry --------------------------------------------------------------------

TCrossGeometry TCrossMenuControl::Geometry() {
  TCrossGeometry out;
  const Rect client = ClientRect();
  const int L = client.x, T = client.y, W = client.width, H = client.height;
  out.VerticalBand = {L + ResolveRelativeSize(W, left_margin_, 0.5), T, ResolveRelativeSize(W, band_width_, 1), H};
  const Rect& band = out.VerticalBand;
  const int tp = ResolveRelativeSize(band.height, top_padding_, 0.5);
  const int bp = ResolveRelativeSize(band.height, bottom_padding_, 0.5);
  const int B = H - tp - bp;
  // With B = 400, 8 rows and no inflation, each row gets 50. With v_inflate_ 0.5, q is first 50 +
  // 50 = 100, p becomes 300 / 7 = 42, and q is then set to 400 - 294 = 106, so that the rows fill
  // B to the pixel.
  int p = B / row_count_, q = p;
  if (row_count_ == 1) {
    // A single row takes the whole height; this case also keeps the division by row_count_ - 1
    // away from zero.
    p = q = B;
  } else if (v_inflate_ > 0) {
    q = p + int(p * v_inflate_ * 2);
    p = (B - q) / (row_count_ - 1);
    q = B - p * (row_count_ - 1);
  }
  for (int r = 0; r < row_count_; ++r) {
    // Below the fixed row, one of the rows above is the tall one, so its q replaces one p. With p
    // = 42, q = 106 and fixed row 6, row 7 starts at 6 * 42 + 106 = 358 and ends at 400.
    const int top = r <= fixed_row_ ? r * p : (r - 1) * p + q;
    out.Rows.push_back({band.x, T + tp + top, band.width, r == fixed_row_ ? q : p});
  }
  Rect selected = out.Rows[size_t(fixed_row_)];
  if (h_inflate_ > 0) {
    // Grows by this much on each side, so the centre stays: a width of 100 with 0.1 becomes 120.
    const int grow = int(selected.width * h_inflate_);
    selected = {selected.x - grow, selected.y, selected.width + 2 * grow, selected.height};
  }
  out.Selected = selected;
  Rect hband{L, selected.y, W, selected.height};
  if (p < q) {
    // Brings the band back to about the height of a normal row, centred on the taller selected
    // cell: with q = 106 and p = 42 it shrinks by 32 at top and bottom and is 42 high.
    const int shrink = (q - p) / 2;
    hband = {hband.x, hband.y + shrink, hband.width, hband.height - 2 * shrink};
  }
  out.HorizontalBand = hband;
  const int lp = ResolveRelativeSize(W, left_padding_, left_margin_);
  const int rp = ResolveRelativeSize(W, right_padding_, 1 - (left_margin_ + band_width_));
  int available = hband.width - lp - rp - selected.width;
  // With the fixed column first, no column stands to the left of the selected cell, so the margin
  // there is not shared out.
  if (fixed_col_ == 0 && left_margin_ > 0) available -= ResolveRelativeSize(W, left_margin_, 1);
  // A single column leaves nothing to divide by and nothing to place beside the selected cell.
  const int cw = col_count_ > 1 ? available / (col_count_ - 1) : 0;
  for (int c = 0; c < col_count_; ++c) {
    if (c == fixed_col_) {
      out.Columns.push_back(selected);
    } else if (c < fixed_col_) {
      // Columns are laid outwards from the selected cell. With cw = 60, a selected cell at x = 100
      // and fixed column 1, column 0 starts at 40, column 2 at the cell's right edge and column 3
      // another 60 on.
      out.Columns.push_back({selected.x - cw * (fixed_col_ - c), hband.y, cw, hband.height});
    } else {
      out.Columns.push_back({selected.Right() + cw * (c - fixed_col_ - 1), hband.y, cw, hband.height});
    }
  }
  return out;
}

// The zones are the middle fields of the four edges in a grid of 5 by 5, in the order up, down,
// left, right that Click() relies on. A cell of 100 by 50 at (0, 0) gives (40, 0), (40, 40), (0,
// 20) and (80, 20), each 20 by 10.
std::vector<ui::Rect> TCrossMenuControl::ClickZones(const Rect& s) const {
  const int a = s.width / 5, b = s.height / 5;
  return {{s.x + 2 * a, s.y, a, b}, {s.x + 2 * a, s.y + 4 * b, a, b}, {s.x, s.y + 2 * b, a, b},
          {s.x + 4 * a, s.y + 2 * b, a, b}};
}

// ---- Painting ----------------------------------------------------------------------

TCrossMenuCells* TCrossMenuControl::FindTemplate(const std::string& role, ISolvanItem* item) const {
  for (const auto& t : templates_)
    if (t->Matches(role, item)) return t.get();
  return nullptr;
}

void TCrossMenuControl::PaintTemplate(gfx::Graphics& g, const std::string& role, ISolvanItem* item, const Rect& rect) {
  TCrossMenuCells* cells = FindTemplate(role, item);
  // Without a matching template the cell stays blank; that is no error.
  if (cells != nullptr) PaintCellTemplate(*cells, g, ToGfx(rect), false, 0, resizer_.get(), item);
}

void TCrossMenuControl::PaintControl(const Rect& clip) {
  std::unique_ptr<gfx::Graphics> g = BeginPaint(clip, true);
  if (!g) return;
  try {
    const TCrossGeometry geometry = Geometry();
    const auto frame = [&](TFrameResource* f, const Rect& r) {
      if (f == nullptr) return;
      gfx::Rect inner = ToGfx(r);
      f->Draw(*g, inner);
    };
    // Painted from back to front: vertical frame, rows with their masks, horizontal frame,
    // columns, and the selected cell last. What comes later covers what lies under the crossing,
    // so the order matters.
    frame(v_frame_.get(), geometry.VerticalBand);
    for (int r = 0; r < row_count_; ++r) {
      if (r == fixed_row_) continue;
      // The distance from the fixed row is the distance from the selected item, so the row just
      // above shows the item before it. With fewer items than rows, items repeat.
      ComPtr<ISolvanItem> item = ItemAtOffset(items_.get(), fixed_row_, r, selected_);
      TCrossMenuCells* cells = FindTemplate(r < fixed_row_ ? "top-row" : "bottom-row", item.get());
      if (cells == nullptr) continue;
      const Rect& row = geometry.Rows[size_t(r)];
      PaintCellTemplate(*cells, *g, ToGfx(row), false, 0, resizer_.get(), item.get());
      // The masks belong to the first and last row. When one of these is the fixed row or has no
      // template, the loop has moved on and its mask is not drawn.
      TImageResource* mask = r == 0 ? top_mask_.get() : r == row_count_ - 1 ? bottom_mask_.get() : nullptr;
      if (mask != nullptr) mask->Draw(*g, {row.x + 1, row.y, row.width - 2, row.height}, 1, 1, true, 2);
    }
    frame(h_frame_.get(), geometry.HorizontalBand);
    const std::vector<int32_t> table = ColumnTable();
    ComPtr<ISolvanItemList> subs = GetSubItems();
    for (int c = 0; c < col_count_; ++c) {
      // The fixed column is the selected cell itself, which is painted after the loop.
      if (c == fixed_col_ || table[size_t(c)] < 0) continue;
      PaintTemplate(*g, "col", ItemAtOffset(subs.get(), 0, 0, table[size_t(c)]).get(), geometry.Columns[size_t(c)]);
    }
    frame(sel_frame_.get(), geometry.Selected);
    PaintTemplate(*g, "selected", GetSelected().get(), geometry.Selected);
    if (ShowCellBorders()) {
      const gfx::Pen red(0xFFFF0000);
      if (v_frame_) g->DrawRectangle(red, ToGfx(geometry.VerticalBand));
      if (sel_frame_) g->DrawRectangle(red, ToGfx(geometry.Selected));
      for (const Rect& zone : ClickZones(geometry.Selected)) g->DrawRectangle(red, ToGfx(zone));
    }
  } catch (...) {
    // The paint is ended before the error goes on, as it is on the normal way out below.
    FlushPaint(std::move(g), clip);
    throw;
  }
  FlushPaint(std::move(g), clip);
}

// ---- Mouse -------------------------------------------------------------------------

void TCrossMenuControl::MouseUp(const ui::MouseEvent& event) { pointer_ = event.pos; }

bool TCrossMenuControl::MouseWheel(const ui::WheelEvent& event) {
  // One step for each event, however large its delta.
  if (event.delta > 0) {
    MoveUp();
  } else {
    MoveDown();
  }
  return true;
}

void TCrossMenuControl::Click() {
  // Worked out anew from the current client size; pointer_ comes from the MouseUp before this
  // click.
  const TCrossGeometry geometry = Geometry();
  if (geometry.Selected.Contains(pointer_)) {
    const std::vector<Rect> zones = ClickZones(geometry.Selected);
    if (zones[0].Contains(pointer_)) {
      MoveUp();
    } else if (zones[1].Contains(pointer_)) {
      MoveDown();
    } else if (zones[2].Contains(pointer_)) {
      MoveLeft();
    } else if (zones[3].Contains(pointer_)) {
      MoveRight();
    } else {
      // The middle and the corners, outside the four zones, act as the SELECT key.
      SendCommand("SELECT");
    }
    return;
  }
  const int32_t count = ItemCount();
  for (int r = 0; r < row_count_; ++r) {
    if (r == fixed_row_ || !geometry.Rows[size_t(r)].Contains(pointer_)) continue;
    // The clicked item becomes the selected one; the sub-index stays.
    for (int step = std::abs(r - fixed_row_); step > 0 && count > 0; --step) {
      // The same steps as in ItemAtOffset, so the item drawn in the clicked row lands in the fixed
      // one: with 3 items, item 0 selected and fixed row 6, a click on row 4 goes 0, 2, 1.
      if (r < fixed_row_) {
        selected_ = selected_ <= 0 ? count - 1 : selected_ - 1;
      } else {
        selected_ = selected_ + 1 >= count ? 0 : selected_ + 1;
      }
    }
    InvalidateRect(ClientRect());
    return;
  }
  int32_t n = 0;
  OleCheck(GetSubItems()->get_Count(&n));
  if (n <= 0) return;
  for (int c = 0; c < col_count_; ++c) {
    // A column left blank as a repeat answers too: with 3 sub-items, sub_index_ 0 and fixed column
    // 1, column 0 leads to sub-item 2, the one it would have repeated.
    if (c == fixed_col_ || !geometry.Columns[size_t(c)].Contains(pointer_)) continue;
    for (int step = std::abs(c - fixed_col_); step > 0; --step) {
      if (c < fixed_col_) {
        sub_index_ = sub_index_ - 1 < 0 ? n - 1 : sub_index_ - 1;
      } else {
        sub_index_ = sub_index_ + 1 >= n ? 0 : sub_index_ + 1;
      }
    }
    InvalidateRect(ClientRect());
    return;
  }
}
