// Painting of the grid: the bands with the scroll indicators and the count
// text, then every whole cell meeting the clip with its item's frame,
// picture and caption or its cell template; and the pictures' way back from
// the background resizer.
#include <algorithm>
#include <cmath>
#include <exception>

#include "foundation/install_folders.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "host/controls/grid/grid_control.h"
#include "host/controls/grid/layout_cells.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/frames/frame_resource.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/text_format_resource.h"
#include "host/screens/thumbs/image_resizer.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/image.h"

using solvan::oleauto::Variant;
using solvan::text::Trim;
using solvan::screens::kResizerHandleMessage;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;
using solvan::controls::ItemText;

namespace {

gfx::Rect ToGfx(const ui::Rect& r) { return {r.x, r.y, r.width, r.height}; }

// The padding comes off both sides: width 100 with dx 10 leaves 80. A padding above half the side
// gives a negative size, which is not clamped here.
ui::Rect Shrink(const ui::Rect& r, int dx, int dy) { return {r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy}; }

// The square of the smaller side at the rectangle's origin.
ui::Rect Squared(const ui::Rect& r) {
  const int side = std::min(r.width, r.height);
  return {r.x, r.y, side, side};
}

// Restores the graphics state however the drawing in between ends.
class TSavedState {
 public:
  // The graphics object is held by reference and must outlive this one.
  explicit TSavedState(gfx::Graphics& g) : g_(g), state_(g.Save()) {}
  ~TSavedState() { g_.Restore(state_); }
  // A copy would restore the same state twice.
  TSavedState(const TSavedState&) = delete;
  TSavedState& operator=(const TSavedState&) = delete;

 private:
  gfx::Graphics& g_;
  gfx::GraphicsState state_;
};

// Intersect only narrows the clip already set, so a picture cannot draw outside its cell, nor a
// cell outside the painted area. The clip widens again when the enclosing TSavedState ends.
void ClipTo(gfx::Graphics& g, const ui::Rect& r) { g.SetClip(ToGfx(r), gfx::CombineMode::Intersect); }

// The frame drawn in rect; its content rectangle is of no use here.
void DrawFrame(gfx::Graphics& g, TFrameResource* frame, const ui::Rect& rect) {
  if (frame == nullptr || rect.Empty()) return;
  gfx::Rect inner = ToGfx(rect);
  frame->Draw(g, inner);
}

const TImageFormatResource& DefaultImageFormat() {
  // Built on first use and shared by all grids, so the pointer given to the resizer stays valid
  // after the paint.
  static const TImageFormatResource format;
  return format;
}

}  // namespace

// ---- The control and its bands -------------------------------------------------

void TGridControl::PaintControl(const Rect& clip) {
  std::unique_ptr<gfx::Graphics> g = BeginPaint(clip, true);
  if (!g) return;
  try {
    const auto band = [&](const Rect& area, void (TGridControl::*paint)(gfx::Graphics&)) {
      if (area.Intersect(clip).Empty()) return;
      TSavedState saved(*g);
      ClipTo(*g, area);
      (this->*paint)(*g);
    };
    band(GetHeaderRect(), &TGridControl::PaintHeader);
    band(GetFooterRect(), &TGridControl::PaintFooter);
    band(GetSideRect(), &TGridControl::PaintSide);
    PaintItems(*g, clip);
  } catch (...) {
    // Painting that has begun is flushed even when drawing throws; the error then goes on to the
    // caller.
    FlushPaint(std::move(g), clip);
    throw;
  }
  FlushPaint(std::move(g), clip);
}

void TGridControl::PaintHeader(gfx::Graphics& graphics) { PaintScrollIndicators(graphics); }

void TGridControl::PaintFooter(gfx::Graphics& graphics) {
  PaintScrollIndicators(graphics);
  PaintCountText(graphics);
}

void TGridControl::PaintSide(gfx::Graphics& graphics) { PaintScrollIndicators(graphics); }

// Each band draws both indicators, and the clip set in PaintControl cuts off whatever lies outside
// that band.
void TGridControl::PaintScrollIndicators(gfx::Graphics& graphics) {
  const auto paint = [&](bool visible, const Rect& rect, TImageResource* image) {
    if (!visible || image == nullptr) return;
    const Rect r = Shrink(rect, ResolveRelativeSize(rect.width, display_.ScrollPadding, 0.5),
                          ResolveRelativeSize(rect.height, display_.ScrollPadding, 0.5));
    if (!r.Empty()) image->Draw(graphics, ToGfx(r), 1, 1, true, 0);
  };
  paint(ScrollUpVisible(), GetScrollUpRect(), resources_->ScrollUpImage.get());
  paint(ScrollDownVisible(), GetScrollDownRect(), resources_->ScrollDownImage.get());
}

std::string TGridControl::CountText() {
  // An empty result means that no count is shown: it takes a text format, at least one item, a
  // "bottom" scroll band and something to scroll to.
  if (!resources_->NumItemsTextFormat || items_.Empty() || display_.ScrollPosition != "bottom") return {};
  if (!ScrollUpVisible() && !ScrollDownVisible()) return {};
  const int32_t index = SelectedIndex();
  // A positive total_count_ replaces the number of items held. Index 4 with a total of 20 reads "5
  // of 20" before translation, and no selection counts as the first item.
  const int32_t total = total_count_ > 0 ? total_count_ : items_.Count();
  return Format(TranslateText("%d of %d"), {index >= 0 ? index + 1 : 1, total});
}

void TGridControl::PaintCountText(gfx::Graphics& graphics) {
  // A failure here is logged and dropped, so the cells, which are painted after the footer, still
  // appear.
  try {
    const std::string text = CountText();
    if (text.empty()) return;
    Rect band = GetFooterRect();
    // The widths of both indicators come off the right end; the left edge stays.
    band.width -= GetScrollUpRect().width + GetScrollDownRect().width;
    resources_->NumItemsTextFormat->DrawText(graphics, text, ToGfx(band));
  } catch (const std::exception& e) {
    DebugLog(std::string("Painting the count failed : ") + e.what());
  }
}

// ---- Cells ---------------------------------------------------------------------

void TGridControl::PaintItems(gfx::Graphics& graphics, const Rect& clip) {
  const Rect items = GetItemsRect();
  const bool outline = IsDebugTraceOn();
  for (int row = top_row_; row < rows_; ++row) {
    // A negative top row is allowed; the rows before 0 are passed over.
    if (row < 0) continue;
    // Rows run downwards, so the first invisible one ends the walk. Column 0 can stand for its row
    // because CellRect gives all cells of a row the same top and height.
    if (!IsCellVisible(0, row)) break;
    for (int column = 0; column < columns_; ++column) {
      const Rect cell = GetCellRect(column, row);
      // Right and Bottom lie one past the cell, so the test below asks for its last pixel: a cell
      // at 0 with width 100 ends at pixel 99.
      const Rect area = cell.Intersect(clip).Intersect(items);
      // A cell partly outside the items area is not painted at all.
      if (area.Empty() || !items.Contains({cell.Right() - 1, cell.Bottom() - 1})) continue;
      TSavedState saved(graphics);
      ClipTo(graphics, area);
      // The whole cell is passed, not the part to repaint, so the layout does not depend on the
      // clip.
      PaintCell(graphics, column, cell, row);
      if (outline) graphics.DrawRectangle(gfx::Pen(0xFF00FFFF), ToGfx(cell));
    }
  }
}

void TGridControl::PaintCell(gfx::Graphics& graphics, int column, const Rect& rect, int row) {
  // This means "drawn as selected": with SelFocusedOnly set, a grid without focus draws its
  // selected cell like the others.
  const bool selected = column == sel_column_ && row == sel_row_ && (!display_.SelFocusedOnly || Focused());
  // A cell that fails is logged and the remaining cells are still painted.
  try {
    PaintItem(graphics, column, selected, rect, row);
  } catch (const std::exception& e) {
    DebugLog(std::string("Painting a cell failed : ") + e.what());
  }
}

// Splits a cell into frame, picture and caption rectangles in one of three ways: a frame around
// content without a separate picture, a frame around picture and caption together, or a frame
// around the picture alone.
TGridControl::TItemAreas TGridControl::ItemAreas(const Rect& rect, bool templated) {
  const TGridDisplay& d = display_;
  const TGridResources& r = *resources_;
  TItemAreas out;
  // RowSpace comes off the bottom only, OutFramePadding off all sides: a 100 by 60 cell with
  // RowSpace 4 and padding 3 leaves 94 by 50.
  Rect area{rect.x, rect.y, rect.width, rect.height - d.RowSpace};
  area = Shrink(area, d.OutFramePadding, d.OutFramePadding);
  // The wider of the two borders serves both states, so the content does not move when the
  // selection does.
  const int f = std::max(r.SelectedFrame ? r.SelectedFrame->GetBorderWidth() : 0,
                         r.UnselectedFrame ? r.UnselectedFrame->GetBorderWidth() : 0);
  const Rect framed = d.SquareFrame ? Squared(area) : area;

  if (templated || d.ImageSize == 0) {
    // The frame around the whole content.
    out.Frame = framed;
    Rect content = framed;
    // In this branch the padding counts only above 1, as whole pixels; smaller values add nothing.
    if (d.InFramePadding > 1) {
      const int p = int(d.InFramePadding);
      content = Shrink(content, p, p);
    }
    out.Caption = Shrink(content, f, f);
    return out;
  }

  // A picture and a caption.
  const bool around_all = d.TextInFrame || d.TextPosition == "over";
  // A frame around everything takes its padding and border off the box here. Otherwise the box
  // stays bare, and they come off the picture once it is placed.
  Rect box = area;
  if (around_all) {
    out.Frame = framed;
    box = Shrink(framed, ResolveRelativeSize(framed.width, d.InFramePadding, 1) + f,
                 ResolveRelativeSize(framed.height, d.InFramePadding, 1) + f);
  }
  int iw, ih;
  if (d.ImageSize == -1) {
    // The largest square that fits: a box of 120 by 80 gives 80 by 80.
    iw = ih = std::min(box.width, box.height);
  } else {
    iw = ResolveRelativeSize(box.width, d.ImageSize, 1);
    ih = ResolveRelativeSize(box.height, d.ImageSize, 1);
  }
  // The position names the caption's side, and the two parts split the box without a gap. For
  // "left", a box 120 wide with iw 80 gives a caption of 40 and a picture starting at x + 40. With
  // "over" both keep the whole box, and an unknown position puts the caption below.
  Rect image = box, caption = box;
  const std::string& position = d.TextPosition;
  if (position == "left") {
    image = {box.Right() - iw, box.y, iw, box.height};
    caption.width = box.width - iw;
  } else if (position == "right") {
    image.width = iw;
    caption = {box.x + iw, box.y, box.width - iw, box.height};
  } else if (position == "top") {
    image = {box.x, box.Bottom() - ih, box.width, ih};
    caption.height = box.height - ih;
  } else if (position != "over") {
    image.height = ih;
    caption = {box.x, box.y + ih, box.width, box.height - ih};
  }
  if (!around_all) {
    // The frame holds the picture only.
    if (d.SquareFrame) {
      // Squaring keeps the origin, and the caption is then lined up with the smaller picture: a
      // 120 by 80 picture above its caption becomes 80 by 80, and the caption 80 wide.
      image = Squared(image);
      if (position == "left" || position == "right") {
        caption.y = image.y;
        caption.height = image.height;
      } else {
        caption.x = image.x;
        caption.width = image.width;
      }
    }
    // The frame takes the rectangle before the padding comes off, so the picture ends up inside
    // the border.
    out.Frame = image;
    image = Shrink(image, ResolveRelativeSize(image.width, d.InFramePadding, 1) + f,
                   ResolveRelativeSize(image.height, d.InFramePadding, 1) + f);
  }
  out.Image = image;
  out.Caption = caption;
  return out;
}

void TGridControl::PaintItem(gfx::Graphics& graphics, int column, bool selected, const Rect& rect, int row) {
  TGridItem* item = GetItemAt(column, row);
  // An empty cell or a placeholder gets no frame either.
  if (item == nullptr || item->Placeholder()) return;
  const TGridResources& r = *resources_;
  const TGridMode* mode = CurrentGridMode();

  // What this state draws with.
  TLayoutCells* cells = nullptr;
  if (mode != nullptr) cells = selected ? mode->SelectedTemplate.get() : mode->UnselectedTemplate.get();
  // Later choices win: the focused frame replaces the selected one, and a folder frame, if there
  // is one for this state, replaces both.
  TFrameResource* frame = selected ? r.SelectedFrame.get() : r.UnselectedFrame.get();
  if (selected && r.FocusedFrame && Focused()) frame = r.FocusedFrame.get();
  if (item->HasName("use-folder-frame")) {
    TFrameResource* folder = selected ? r.SelectedFolderFrame.get() : r.UnselectedFolderFrame.get();
    if (folder != nullptr) frame = folder;
  }

  // The state templates can show, set without repainting the cell.
  const bool selected_cell = column == sel_column_ && row == sel_row_;
  // While attached, the item would report the new value through DoChanged in the middle of its own
  // painting.
  item->Detach();
  // "SU" marks the selected cell when it is drawn as unselected for lack of focus. Without
  // SelFocusedOnly the selected cell gets "SF" even in an unfocused grid.
  item->SetValue(":cell-state", Variant(selected ? "SF" : selected_cell ? "SU" : "U"));
  // Without this, later changes by a plug-in would no longer reach the grid.
  item->AttachTo(this);

  const TItemAreas areas = ItemAreas(rect, cells != nullptr);
  DrawFrame(graphics, frame, areas.Frame);
  if (cells != nullptr) {
    // The template gets the whole content area, which ItemAreas returns as Caption, and takes the
    // place of the picture and caption steps below.
    PaintCellTemplate(*cells, graphics, ToGfx(areas.Caption), selected, item->Id(), ImageResizer(), item);
    return;
  }
  if (display_.ImageSize != 0) PaintItemImage(graphics, item, selected, areas.Image);
  PaintItemCaption(graphics, item, selected, areas.Caption);
}

// Draws at once only when the resizer has the picture ready. Otherwise the request carries the
// item's id as its tag, which comes back through ImageReady; that invalidates the cell, and the
// next paint asks again.
void TGridControl::PaintItemImage(gfx::Graphics& graphics, TGridItem* item, bool selected, const Rect& area) {
  if (area.Empty() || ThemeStack() == nullptr) return;
  std::string name = Trim(ItemText(item, selected ? "sel-image" : "unsel-image"));
  if (name.empty()) name = Trim(ItemText(item, "image"));
  if (name.empty()) return;
  std::unique_ptr<TImageResource> resource = LoadImageResource(*ThemeStack(), name, true);
  if (!resource) return;
  const TImageFormatResource* format = resources_->ImageFormat ? resources_->ImageFormat.get() : &DefaultImageFormat();
  gfx::Image picture;
  gfx::Rect placement;
  // Not ready: the resizer's notification repaints this cell.
  if (!ImageResizer()->Request(std::move(resource), format, ToGfx(area), item->Id(), picture, placement)) return;
  TSavedState saved(graphics);
  ClipTo(graphics, area);
  // The placement is relative to the area: area x 50 and placement x 10 draw at 60.
  graphics.DrawImage(picture, float(area.x + placement.x), float(area.y + placement.y));
}

void TGridControl::PaintItemCaption(gfx::Graphics& graphics, TGridItem* item, bool selected, Rect area) {
  TTextFormatResource* format =
      selected ? resources_->SelectedTextFormat.get() : resources_->UnselectedTextFormat.get();
  if (format == nullptr) return;
  // Values up to 1 in size are shares of the length, larger ones pixels: 0.1 of 200 gives 20, -0.5
  // of 40 gives -20, and 15 stays 15.
  const auto offset = [](double value, int length) {
    if (std::fabs(value) > 0 && std::fabs(value) <= 1) value *= length;
    return int(value);
  };
  const int dx = offset(display_.TextHOffset, area.width), dy = offset(display_.TextVOffset, area.height);
  area.x += dx;
  // A positive offset keeps the far edge, a negative one shifts the area at full size: x 10 and
  // width 200 become 30 and 180 for dx 20, but -10 and 200 for dx -20.
  if (dx > 0) area.width -= dx;
  area.y += dy;
  if (dy > 0) area.height -= dy;
  const std::string caption = TranslateText(ItemText(item, "caption"));
  if (!caption.empty()) format->DrawText(graphics, caption, ToGfx(area));
}

// ---- Pictures from the resizer ---------------------------------------------------

ImageResizerHandle* TGridControl::ImageResizer() {
  // Made on first use; the window comes first because the resizer is created with its handle.
  if (!resizer_) {
    image_window_ = std::make_unique<ui::MessageWindow>([this](uint32_t message, uintptr_t w, intptr_t l) {
      // Going through uint32_t keeps the low 32 bits and brings negative ids back: 4294967295
      // becomes -1.
      if (message == kResizerHandleMessage) ImageReady(static_cast<int32_t>(static_cast<uint32_t>(w)), l);
    });
    resizer_ = ImageResizerHandle::Create(image_window_->Handle());
  }
  return resizer_.get();
}

ui::WindowHandle TGridControl::ImageWindow() const { return image_window_ ? image_window_->Handle() : 0; }

void TGridControl::ImageReady(int32_t tag, intptr_t sequence) {
  if (sequence == 0) return;
  // This runs from a window message, so a standard exception is logged here instead of passing
  // through the message dispatch.
  try {
    // Looked up by id and not by pointer, since the item may have left the grid after the request;
    // then nothing is repainted.
    TGridItem* item = FindItemById(tag);
    if (item == nullptr) return;
    DebugLog("Got image for " + std::to_string(item->Column()) + " , " + std::to_string(item->Row()));
    InvalidateItem(item);
  } catch (const std::exception& e) {
    DebugLog(std::string("Image notification failed : ") + e.what());
  }
}

void TGridControl::CancelImage(const std::string& name) {
  // Without a resizer no picture has been requested, so there is nothing to forget.
  if (resizer_) resizer_->ForgetImage(name);
}
