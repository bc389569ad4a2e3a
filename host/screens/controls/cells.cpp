/*
 * Divides a screen area into rows or columns of cells and paints the decoration around and behind
 * their content. TCellsControl::Layout turns the cells' sizes into bounds, and each cell's border
 * and padding then narrow the area its aligned content fills. When a control paints,
 * PaintBackground runs up the parent chain and draws from the outermost ancestor inwards: cells
 * add fill and border, cells controls add their overlays. A cell with visible content paints only
 * the frame around it. Resizing, or showing or hiding a cell, runs the layout again, while Refresh
 * repaints only if an overlay's expanded text changed.
 */
#include "host/screens/controls/cells.h"

#include <algorithm>
#include <climits>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/text_utils.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/controls/theme_access.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/image.h"

using solvan::oleauto::Variant;
using solvan::screens::ShowCellBorders;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;
using solvan::controls::ItemHas;
using solvan::controls::ItemText;

namespace {

gfx::RectF ToRectF(const ui::Rect& r) { return {float(r.x), float(r.y), float(r.width), float(r.height)}; }

bool HasVisibleChild(const ui::Control& c) {
  return std::any_of(c.Children().begin(), c.Children().end(), [](ui::Control* child) { return child->Visible(); });
}

}  // namespace

// ---- TCellControl -------------------------------------------------------------

TCellControl::TCellControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack) {
  ApplyProperties(Properties());
}

TCellControl::~TCellControl() = default;

// Attributes missing from the item leave their fields as they were, so an item naming only a few
// of them changes just those.
void TCellControl::ApplyProperties(ISolvanItem* item) {
  if (item == nullptr) return;
  using solvan::controls::ValueText;
  // Read in one pass: a cell's element names few of them.
  enum { kSize, kPadding, kLeft, kRight, kTop, kBottom, kBackground, kBorder, kFill, kVisible, kName, kCount };
  // The order must match the enum above, as found is indexed by it. The first six must also match
  // the order of the sizes table below.
  static constexpr std::string_view kNames[kCount] = {
      "size",          "padding",          "left_padding", "right_padding", "top_padding", "bottom_padding",
      "background_image", "border",        "fill_gradient", "visible",     "name"};
  const Variant* found[kCount];
  std::vector<Variant> held;
  solvan::controls::ItemValues(item, kNames, found, held);
  double* const sizes[] = {&Size, &Padding, &LeftPadding, &RightPadding, &TopPadding, &BottomPadding};
  for (int i = kSize; i <= kBottom; ++i)
    if (found[i] != nullptr) *sizes[i] = StrToFloatDot(ValueText(found[i]));
  SetBackgroundImage(found[kBackground] != nullptr ? ValueText(found[kBackground]) : BackgroundImage());
  if (found[kBorder] != nullptr) {
    Border = solvan::controls::LoadThemeBorder(ThemeStack(), ValueText(found[kBorder]));
    // The pen width is cut to whole pixels, so 2.5 reserves 2. A border that did not load reserves
    // none.
    BorderWidth = Border ? static_cast<int>(Border->PenWidth()) : 0;
  }
  if (found[kFill] != nullptr) Fill = solvan::controls::LoadThemeGradient(ThemeStack(), ValueText(found[kFill]));
  if (found[kVisible] != nullptr) PutVisible(solvan::controls::ValueBool(found[kVisible], Visible()));
  if (found[kName] != nullptr) SetName(ValueText(found[kName]));
  // Border and padding may have moved the adjusted rectangle, which aligned children fill.
  Realign();
}

// Border and paddings add up on each side. A 200x100 cell with a border of 2 and a Padding
// resolved to 10 across and 5 down gives {12, 7, 176, 86}. The result is not clamped: insets
// larger than the cell make the width or height negative.
TBaseControl::Rect TCellControl::GetAdjustedClientRect() const {
  const int w = Width(), h = Height();
  int left = BorderWidth, top = BorderWidth, right = w - BorderWidth, bottom = h - BorderWidth;
  const int px = ResolveRelativeSize(w, Padding, 0.99), py = ResolveRelativeSize(h, Padding, 0.99);
  left += px + ResolveRelativeSize(w, LeftPadding, 0.99);
  right -= px + ResolveRelativeSize(w, RightPadding, 0.99);
  top += py + ResolveRelativeSize(h, TopPadding, 0.99);
  bottom -= py + ResolveRelativeSize(h, BottomPadding, 0.99);
  return {left, top, right - left, bottom - top};
}

// Without a visible child the cell paints the whole clip itself. Otherwise the inside is left to
// the content, and only the strips between the client edge and the adjusted rectangle are painted
// here.
void TCellControl::PaintControl(const Rect& clip) {
  if (!HasVisibleChild(*this)) {
    TBaseControl::PaintControl(clip);
    return;
  }
  const Rect c = ClientRect();
  const Rect a = GetAdjustedClientRect();
  if (a == c) return;
  // Insets larger than the height would put the bottom edge above the top one. With height 10, top
  // 8 and bottom 6 this gives 8, so the side strips get height 0 and the bottom strip covers the
  // last 2 pixels.
  const int inner_bottom = std::max(a.y, a.Bottom());
  // Top and bottom take the corners, left and right fill the height between them. For a 200x100
  // cell with the inside at {12, 7, 176, 86} they are {0, 0, 200, 7}, {0, 7, 12, 86}, {0, 93, 200,
  // 7} and {188, 7, 12, 86}.
  const Rect strips[] = {
      {0, 0, c.width, a.y},                                    // top
      {0, a.y, a.x, inner_bottom - a.y},                       // left
      {0, inner_bottom, c.width, c.height - inner_bottom},     // bottom
      {a.Right(), a.y, c.width - a.Right(), inner_bottom - a.y},  // right
  };
  for (const Rect& strip : strips) {
    const Rect part = strip.Intersect(clip);
    // Each strip has its own BeginPaint and FlushPaint, since one pair over the whole clip would
    // also replace the pixels of the content inside the frame.
    if (!part.Empty()) FlushPaint(BeginPaint(part, true), part);
  }
}

bool TCellControl::BackgroundCovers(const Rect& rect) {
  // A border may round the fill's corners.
  if (Fill && !Border && Fill->Opaque() && ClientRect().Intersect(rect) == rect) return true;
  return TBaseControl::BackgroundCovers(rect);
}

void TCellControl::PaintBackground(gfx::Graphics& graphics, const Rect& rect) {
  // Ancestors first, so that this cell's fill and border lie over theirs.
  TBaseControl::PaintBackground(graphics, rect);
  if (Fill || Border) {
    const gfx::GraphicsState state = graphics.Save();
    // The decoration is drawn for the whole client rectangle and merely clipped, so a gradient
    // looks the same whichever part is repainted. Restoring the state lifts the clip for whatever
    // is drawn next.
    graphics.SetClip(ToRectF(rect), gfx::CombineMode::Intersect);
    solvan::controls::PaintThemeDecoration(graphics, GetClientGPRect(), Fill.get(), Border.get());
    graphics.Restore(state);
  }
  if (ShowCellBorders()) {
    // Solid for the cell's own edge, dotted for the area left to its content. One pixel less in
    // each direction keeps the right and bottom lines inside.
    graphics.DrawRectangle(gfx::Pen(0xFFFFFF00u), {0, 0, float(Width() - 1), float(Height() - 1)});
    gfx::Pen dotted(0xFFFFFFFFu);
    dotted.SetDashStyle(gfx::DashStyle::Dot);
    const Rect a = GetAdjustedClientRect();
    graphics.DrawRectangle(dotted, {float(a.x), float(a.y), float(a.width - 1), float(a.height - 1)});
  }
}

void TCellControl::VisibilityChanged() {
  // Hidden cells take no room, so their neighbours' shares change. A cell without a cells control
  // as its parent has nothing to lay out.
  if (auto* cells = dynamic_cast<TCellsControl*>(Parent())) cells->Layout();
}

// ---- Overlays -------------------------------------------------------------------

TOverlay::TOverlay(TCellsControl* owner, ISolvanItem* item, const char* source_attribute)
    : OwnerCells(owner), Source(ItemText(item, source_attribute)) {
  OverlayLeft = StrToFloatDot(ItemText(item, "left"));
  OverlayTop = StrToFloatDot(ItemText(item, "top"));
  OverlayWidth = StrToFloatDot(ItemText(item, "width"));
  OverlayHeight = StrToFloatDot(ItemText(item, "height"));
}

// Answers true only when the expanded text differs from the last one, which spares the callers a
// reload and a repaint.
bool TOverlay::Refresh() {
  std::string text = OwnerCells->ExpandText(Source);
  if (text == Text) return false;
  Text = std::move(text);
  return true;
}

TBaseControl::Rect TOverlay::OverlayRect(const TBaseControl::Rect& c) const {
  const int left = c.x + ResolveRelativeSize(c.width, OverlayLeft, 1);
  const int top = c.y + ResolveRelativeSize(c.height, OverlayTop, 1);
  return {left, top, ResolveRelativeSize(c.width, OverlayWidth, 1), ResolveRelativeSize(c.height, OverlayHeight, 1)};
}

TImageOverlay::TImageOverlay(TCellsControl* owner, ISolvanItem* item) : TOverlay(owner, item, "image") {
  FitMode = solvan::controls::ParseFitMode(ItemHas(item, "mode") ? ItemText(item, "mode") : "stretch");
  // Expanded here already, so the picture can be drawn before the first Refresh.
  Text = owner->ExpandText(Source);
  Image = solvan::controls::LoadThemeImage(owner->ThemeStack(), Text);
}

TImageOverlay::~TImageOverlay() = default;

bool TImageOverlay::Refresh() {
  if (!TOverlay::Refresh()) return false;
  // The old rendering must go with the old image; Paint makes a new one when it finds none.
  Rendered.reset();
  Image = solvan::controls::LoadThemeImage(OwnerCells->ThemeStack(), Text);
  return true;
}

// Renders the picture once at the overlay's size, so that repaints only copy from it. An empty
// rectangle leaves no bitmap. A missing image leaves an undrawn one, which keeps Paint from
// calling Layout again each time.
void TImageOverlay::Layout(const TBaseControl::Rect& client) {
  Rendered.reset();
  const TBaseControl::Rect o = OverlayRect(client);
  if (o.Empty()) return;
  Rendered = std::make_unique<gfx::Bitmap>(o.width, o.height);
  if (!Image) return;
  gfx::Graphics g(*Rendered);
  if (g.Ok()) Image->Draw(g, {0, 0, float(o.width), float(o.height)}, FitMode);
}

void TImageOverlay::Paint(gfx::Graphics& graphics, const TBaseControl::Rect& client, const TBaseControl::Rect& clip) {
  const TBaseControl::Rect o = OverlayRect(client);
  const TBaseControl::Rect part = o.Intersect(clip);
  if (part.Empty()) return;
  if (!Rendered) Layout(OwnerCells->ClientRect());
  if (!Rendered) return;
  // The source is the same part measured from the overlay's corner: an overlay at {100, 50, 300,
  // 200} with the clip {150, 60, 40, 20} copies from {50, 10, 40, 20}.
  graphics.DrawImage(*Rendered, ToRectF(part),
                     {float(part.x - o.x), float(part.y - o.y), float(part.width), float(part.height)});
}

TTextOverlay::TTextOverlay(TCellsControl* owner, ISolvanItem* item) : TOverlay(owner, item, "caption") {
  TextFormat = solvan::controls::LoadThemeTextFormat(owner->ThemeStack(), ItemText(item, "text_format"));
}

TTextOverlay::~TTextOverlay() = default;

void TTextOverlay::Paint(gfx::Graphics& graphics, const TBaseControl::Rect& client, const TBaseControl::Rect&) {
  if (!TextFormat || Text.empty()) return;
  // The full overlay rectangle is passed even for a partial repaint, so the text is placed the
  // same way each time; the graphics' own clip confines the drawing.
  TextFormat->DrawText(graphics, Text, ToRectF(OverlayRect(client)));
}

// ---- TCellsControl ----------------------------------------------------------------

TCellsControl::TCellsControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack) {
  SetAlign(ui::Align::Client);
}

TCellsControl::~TCellsControl() = default;

void TCellsControl::AddOverlay(ISolvanItem* item) {
  // With both attributes present the image wins; with neither, nothing is added. Overlays paint in
  // the order they were added, later ones on top.
  if (ItemHas(item, "image"))
    Overlays.push_back(std::make_unique<TImageOverlay>(this, item));
  else if (ItemHas(item, "caption"))
    Overlays.push_back(std::make_unique<TTextOverlay>(this, item));
}

// Works in two passes: the first gives cells of a set size their extent and counts the flexible
// ones, the second places everything in child order. With 400 to divide and sizes 100, 0.25 and
// three of 0, the first two take 100 each. The flexible cells share the other 200 as 66, 66 and
// 68.
void TCellsControl::Layout() {
  if (Parent() == nullptr) return;
  Rect r = ClientRect();
  const int xi = ResolveRelativeSize(r.width, XPad, 0.5), yi = ResolveRelativeSize(r.height, YPad, 0.5);
  r = {xi, yi, r.width - 2 * xi, r.height - 2 * yi};
  const int length = Vertical ? r.height : r.width;
  const int across = Vertical ? r.width : r.height;

  // Marks a hidden cell. It needs a value no extent takes, as 0 is already in use.
  constexpr int kSkip = INT_MIN;
  // Over a copy, as a cell's resize may change the children; a screen's
  // rows hold few cells, copied onto the stack.
  constexpr size_t kFew = 32;
  ui::Control* few_children[kFew];
  int few_extents[kFew];
  std::vector<ui::Control*> many_children;
  std::vector<int> many_extents;
  const size_t count = Children().size();
  // Both spans stay empty for a larger number of children and are pointed at the vectors below.
  std::span<ui::Control*> children(few_children, count <= kFew ? count : 0);
  std::span<int> extents(few_extents, count <= kFew ? count : 0);
  if (count <= kFew) {
    std::copy(Children().begin(), Children().end(), few_children);
  } else {
    many_children = Children();
    many_extents.resize(count);
    children = many_children;
    extents = many_extents;
  }
  int flexible = 0;
  long remaining = length;
  for (size_t i = 0; i < children.size(); ++i) {
    ui::Control* child = children[i];
    // A child that is not a cell keeps its present extent.
    int e = Vertical ? child->Height() : child->Width();
    if (auto* cell = dynamic_cast<TCellControl*>(child)) {
      const double s = cell->Size;
      if (!cell->Visible()) {
        e = kSkip;
      } else if (s > 0 && s < 1) {
        // Fractions are taken of the full length, not of what earlier cells left over.
        e = static_cast<int>(s * length);
      } else if (s >= 1) {
        // A size of exactly 1 lands here and means one pixel, not the whole length. The limit
        // keeps the conversion to int in range.
        e = static_cast<int>(std::min(s, double(INT_MAX)));
      } else if (s == -1) {
        // A size of -1 makes the cell square: as long as the control is across.
        e = across;
      } else {
        e = 0;
        ++flexible;
      }
    }
    extents[i] = e;
    if (e != kSkip) remaining -= e;
  }
  if (flexible > 0) {
    // When the set sizes already exceed the length, the share is 0 rather than negative.
    const int share = static_cast<int>(std::max(0L, remaining / flexible));
    int last = -1;
    for (size_t i = 0; i < extents.size(); ++i) {
      if (extents[i] == 0) {
        extents[i] = share;
        last = static_cast<int>(i);
      }
    }
    // The division drops a remainder. Giving it to the last cell found makes the row end at the
    // edge instead of a few pixels short.
    const long rest = remaining - long(flexible) * share;
    if (rest > 0 && last >= 0) extents[static_cast<size_t>(last)] += static_cast<int>(rest);
  }
  int pos = Vertical ? r.y : r.x;
  for (size_t i = 0; i < children.size(); ++i) {
    // A hidden cell keeps its old bounds and does not advance the position.
    if (extents[i] == kSkip) continue;
    const int e = extents[i];
    children[i]->SetBounds(Vertical ? Rect{r.x, pos, across, e} : Rect{pos, r.y, e, across});
    pos += e;
  }
}

void TCellsControl::PaintControl(const Rect& clip) {
  // Without padding the control draws nothing of its own; its overlays appear through
  // PaintBackground when the cells in it paint.
  if (XPad > 0 || YPad > 0) TBaseControl::PaintControl(clip);
}

void TCellsControl::PaintBackground(gfx::Graphics& graphics, const Rect& rect) {
  // Overlays go over the ancestors' decoration and beneath the fill of the cells inside, which
  // call up to here before drawing their own.
  TBaseControl::PaintBackground(graphics, rect);
  const Rect client = ClientRect();
  for (const auto& overlay : Overlays) overlay->Paint(graphics, client, rect);
}

void TCellsControl::Resized() {
  Layout();
  TBaseControl::Resized();
  // Overlay positions and sizes follow the client rectangle, so their pictures are rendered again
  // for the new size.
  for (const auto& overlay : Overlays) overlay->Layout(ClientRect());
}

void TCellsControl::Refresh() {
  bool changed = false;
  // Refresh stands first in the condition so that it runs for each overlay. The other way round,
  // the first change would leave the later overlays with old text.
  for (const auto& overlay : Overlays) changed = overlay->Refresh() || changed;
  if (changed) Invalidate();
}
