/*
 * Builds a tree of cells from XML, divides a rectangle among them and draws the result for one
 * item at a time. Construction recurses: a row creates its cells, and a cell that holds a nested
 * row creates that row in turn. Layout walks the same tree and stores the rectangles that Paint
 * reads later, so it has to run first. Captions, image names and frame names are expanded from the
 * item only during Paint, which is why one layout serves many items of equal size.
 * PaintCellTemplate joins both steps and repeats the layout only for a new size.
 */
#include "host/controls/grid/layout_cells.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "foundation/objects/item.h"
#include "foundation/placeholders/placeholders.h"
#include "foundation/text_utils.h"
#include "host/screens/controls/base_control.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/controls/theme_access.h"
#include "host/screens/frames/frame_resource.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/resource_mgr.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/resources/text_format_resource.h"
#include "host/screens/thumbs/image_resizer.h"
#include "foundation/plugin_kit/subject_masks.h"
#include "foundation/install_folders.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/image.h"

using solvan::oleauto::Variant;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::kit::SubjectMatchesMask;
using solvan::controls::CellsAttribute;
using solvan::controls::IsCellsElement;

namespace gfx = solvan::gfx;

namespace {

// The element's attributes, "$" theme variables resolved when there is a theme.
std::unique_ptr<TDictionary> CellAttributes(TResourceStack* stack, xmlNode* node) {
  if (stack != nullptr) return ReadAttributeItem(*stack, node);
  auto item = TDictionary::CreateUncounted();
  for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
    // The string is newly allocated on each pass and has to be freed with xmlFree after the item
    // has taken the value.
    xmlChar* text = xmlNodeListGetString(node->doc, attr->children, 1);
    // An empty attribute is left out of the item, as if it had not been written.
    if (text != nullptr && *text != 0)
      item->SetValue(reinterpret_cast<const char*>(attr->name), Variant(reinterpret_cast<const char*>(text)));
    xmlFree(text);
  }
  return item;
}

// A length or padding; absent, or no number, is 0.
double CellNumber(TDictionary* item, std::string_view name) {
  const std::string text = Trim(solvan::controls::ItemText(item, name));
  if (text.empty()) return 0;
  // A bad number is absorbed here so that it does not abort building the whole template. A size
  // that falls back to 0 makes its cell flexible in TLayoutCells::Layout.
  try {
    return StrToFloatDot(text);
  } catch (const std::exception&) {
    return 0;
  }
}

// Negative amounts shrink: {0, 0, 100, 40} with -5, -5 becomes {5, 5, 90, 30}.
gfx::Rect Inflate(const gfx::Rect& r, int dx, int dy) { return {r.x - dx, r.y - dy, r.width + 2 * dx, r.height + 2 * dy}; }

}  // namespace

std::string solvan::controls::CellsAttribute(xmlNode* node, const char* name) {
  // xmlGetProp hands over a copy, so the text goes into the string before it is freed.
  xmlChar* text = xmlGetProp(node, BAD_CAST name);
  std::string value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return value;
}

bool solvan::controls::IsCellsElement(xmlNode* node, const char* name) {
  // The type test comes first because text and comment nodes sit between the elements. The name
  // comparison is case-sensitive.
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// ---- One cell ----------------------------------------------------------------

TLayoutCell::TLayoutCell(TResourceStack* stack, const std::string& default_text_format, xmlNode* node)
    : stack_(stack) {
  Attributes = CellAttributes(stack, node);
  TDictionary* a = Attributes.get();
  Size = CellNumber(a, "size");
  Padding = CellNumber(a, "padding");
  LeftPadding = CellNumber(a, "left_padding");
  RightPadding = CellNumber(a, "right_padding");
  TopPadding = CellNumber(a, "top_padding");
  BottomPadding = CellNumber(a, "bottom_padding");
  if (stack != nullptr) {
    const std::string border = solvan::controls::ItemText(a, "border");
    if (!border.empty()) Border = GetBorderResource(*stack, border, false);
    const std::string gradient = solvan::controls::ItemText(a, "fill_gradient");
    if (!gradient.empty()) FillGradient = GetGradientResource(*stack, gradient, false);
  }
  // The pen width is cut to whole pixels, so 1.5 takes up 1; a border without a pen takes up no
  // room.
  BorderWidth = Border && Border->Pen ? int(std::trunc(Border->Pen->Width())) : 0;

  // Only the first recognised child becomes the content: other nodes are skipped by continue, and
  // the break ends the search after a match.
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (IsCellsElement(child, "cells")) {
      Kind = Content::Cells;
      Cells = std::make_unique<TLayoutCells>(stack, default_text_format, child);
    } else if (IsCellsElement(child, "label")) {
      Kind = Content::Label;
      std::string format = Trim(CellsAttribute(child, "text_format"));
      if (format.empty()) format = default_text_format;
      if (stack != nullptr) TextFormat = GetTextFormatResource(*stack, format, true);
      Caption = CellsAttribute(child, "caption");
      TranslateCaption = SameText(CellsAttribute(child, "translate"), "true");
    } else if (IsCellsElement(child, "image")) {
      Kind = Content::Image;
      const std::string format = Trim(CellsAttribute(child, "image_format"));
      if (stack != nullptr) ImageFormat = GetImageFormatResource(*stack, format, true);
      // Without a theme, or when the lookup gives nothing, a default format stands in, so Paint
      // has a format to pass to the resizer.
      if (!ImageFormat) ImageFormat = std::make_unique<TImageFormatResource>();
      ImageName = CellsAttribute(child, "image");
    } else {
      continue;
    }
    break;
  }
}

// Defined here because the header only forward-declares the types held by unique_ptr, and deleting
// them needs their full definitions.
TLayoutCell::~TLayoutCell() = default;

void TLayoutCell::Layout(const gfx::Rect& outer) {
  Outer = outer;
  gfx::Rect r = Inflate(outer, -BorderWidth, -BorderWidth);
  // Paddings are resolved against the outer size, not the size left after the border. With outer
  // {0, 0, 100, 40}, a border of 2, a padding resolved to 5 both ways and a left padding to 3, the
  // rectangle goes from {2, 2, 96, 36} to {7, 7, 86, 26}, and Inner is {10, 7, 83, 26}.
  r = Inflate(r, -ResolveRelativeSize(outer.width, Padding, 0.5), -ResolveRelativeSize(outer.height, Padding, 0.5));
  const int left = ResolveRelativeSize(outer.width, LeftPadding, 0.5);
  const int right = ResolveRelativeSize(outer.width, RightPadding, 0.5);
  const int top = ResolveRelativeSize(outer.height, TopPadding, 0.5);
  const int bottom = ResolveRelativeSize(outer.height, BottomPadding, 0.5);
  Inner = {r.x + left, r.y + top, r.width - left - right, r.height - top - bottom};
  if (Kind == Content::Cells) Cells->Layout(Inner);
}

void TLayoutCell::Paint(gfx::Graphics& g, ISolvanItem* item, bool selected, int32_t tag, ImageResizerHandle* resizer) {
  PaintBackground(g, Outer, FillGradient.get(), nullptr, false, false, Border.get());
  if (IsDebugTraceOn()) {
    g.DrawRectangle(gfx::Pen(0xFF00FF00), Outer);
    gfx::Pen dashed(0xFF00FF00);
    dashed.SetDashStyle(gfx::DashStyle::Dash);
    g.DrawRectangle(dashed, Inner);
  }
  switch (Kind) {
    case Content::Cells:
      Cells->Paint(g, item, selected, tag, resizer);
      break;
    case Content::Label: {
      if (Caption.empty() || !TextFormat) break;
      // Placeholders are expanded before translation, so the item's value can supply the text that
      // gets translated.
      std::string text = ExpandPlaceholders(Caption, item);
      if (TranslateCaption) text = solvan::controls::TranslateThemeText(stack_, text);
      if (!text.empty()) TextFormat->DrawText(g, text, Inner);
      break;
    }
    case Content::Image: {
      if (ImageName.empty() || resizer == nullptr || stack_ == nullptr) break;
      const std::string name = ExpandPlaceholders(ImageName, item);
      if (name.empty()) break;
      std::unique_ptr<TImageResource> resource = LoadImageResource(*stack_, name, false);
      if (!resource) break;
      gfx::Image picture;
      gfx::Rect placement;
      // When Request returns false there is nothing to draw, and the cell keeps just its
      // background for this paint.
      if (!resizer->Request(std::move(resource), ImageFormat.get(), Inner, tag, picture, placement)) break;
      const gfx::GraphicsState state = g.Save();
      try {
        // Intersecting keeps the clip already in force and cuts the picture at Inner. The saved
        // state is restored on both the normal and the throwing path, or the clip would stay on
        // for later cells. The placement is relative to Inner's corner.
        g.SetClip(Inner, gfx::CombineMode::Intersect);
        g.DrawImage(picture, float(Inner.x + placement.x), float(Inner.y + placement.y));
      } catch (...) {
        g.Restore(state);
        throw;
      }
      g.Restore(state);
      break;
    }
    case Content::None:
      break;
  }
}

// ---- A row of cells ----------------------------------------------------------

TLayoutCells::TLayoutCells(TResourceStack* stack, const std::string& default_text_format, xmlNode* node)
    : stack_(stack) {
  // Any other value, or none, stacks the cells vertically.
  vertical_ = !SameText(CellsAttribute(node, "orientation"), "cols");
  frame_ = CellsAttribute(node, "frame");
  selected_frame_ = CellsAttribute(node, "selected_frame");
  for (xmlNode* child = node->children; child != nullptr; child = child->next)
    if (IsCellsElement(child, "cell")) cells_.push_back(std::make_unique<TLayoutCell>(stack, default_text_format, child));
}

TLayoutCells::~TLayoutCells() = default;

void TLayoutCells::Layout(const gfx::Rect& rect) {
  ++layout_count_;
  const int length = vertical_ ? rect.height : rect.width;
  const int across = vertical_ ? rect.width : rect.height;
  std::vector<int> lengths(cells_.size(), 0);
  int used = 0, flexible = 0;
  // First pass: fix the lengths that depend on size alone and count the flexible cells. For a row
  // 200 wide and 40 high with sizes 0.25, -1, 30, 0 and 0, the fixed lengths are 50, 40 and 30, so
  // 120 is used and each flexible cell gets (200 - 120) / 2 = 40.
  for (size_t i = 0; i < cells_.size(); ++i) {
    const double size = cells_[i]->Size;
    // A fraction of the whole length. Exactly 1 means all of it, not one pixel, while 1.5 falls in
    // the next branch and becomes 1 pixel.
    if (size > 0 && size <= 1) {
      lengths[i] = int(size * length);
    } else if (size > 1) {
      // Converting a double beyond the int range is undefined, hence the cap.
      lengths[i] = size >= 2147483647.0 ? 2147483647 : int(size);
    } else if (size == -1) {
      // As long as the row is thick, which makes the cell square.
      lengths[i] = across;
    } else {
      lengths[i] = -1;  // flexible
      ++flexible;
      continue;
    }
    used += lengths[i];
  }
  // Integer division leaves a remainder unused at the end: 100 among three cells gives 33 each and
  // 1 over. When the fixed cells use up everything, flexible ones get 0.
  const int share = flexible > 0 ? std::max(0, (length - used) / flexible) : 0;
  int at = vertical_ ? rect.y : rect.x;
  for (size_t i = 0; i < cells_.size(); ++i) {
    const int l = lengths[i] < 0 ? share : lengths[i];
    cells_[i]->Layout(vertical_ ? gfx::Rect{rect.x, at, rect.width, l} : gfx::Rect{at, rect.y, l, rect.height});
    at += l;
  }
  bounds_ = rect;
}

TFrameResource* TLayoutCells::FindFrame(const std::string& name) {
  auto found = frames_.find(name);
  if (found == frames_.end()) {
    // Item values name the frames: keep the list from growing without end.
    if (frames_.size() >= 64) frames_.clear();
    // A failed lookup is stored as null too, so a missing name is not looked up on every paint.
    // Clearing the map destroys its frames, so the returned pointer is good only until the next
    // call.
    found = frames_.emplace(name, stack_ != nullptr ? GetFrameResource(*stack_, name, false) : nullptr).first;
  }
  return found->second.get();
}

void TLayoutCells::Paint(gfx::Graphics& g, ISolvanItem* item, bool selected, int32_t tag, ImageResizerHandle* resizer) {
  // A selected item without a selected frame gets no frame at all; the normal one is not used
  // instead.
  const std::string& frame = selected ? selected_frame_ : frame_;
  if (!frame.empty()) {
    const std::string name = ExpandPlaceholders(frame, item);
    if (TFrameResource* resource = name.empty() ? nullptr : FindFrame(name)) {
      gfx::Rect rect = bounds_;
      resource->Draw(g, rect);
    }
  }
  for (const auto& cell : cells_) cell->Paint(g, item, selected, tag, resizer);
}

void PaintCellTemplate(TLayoutCells& cells, gfx::Graphics& g, const gfx::Rect& cell, bool selected, int32_t tag,
                       ImageResizerHandle* resizer, ISolvanItem* item) {
  // Only the size is compared, because the position is applied by the translation below; moving a
  // cell from y 20 to y 60 needs no new layout.
  if (cells.Bounds().width != cell.width || cells.Bounds().height != cell.height)
    cells.Layout({0, 0, cell.width, cell.height});
  g.TranslateTransform(float(cell.x), float(cell.y));
  try {
    cells.Paint(g, item, selected, tag, resizer);
  } catch (...) {
    // The shift is undone before rethrowing, otherwise whatever is drawn next through g would be
    // displaced.
    g.TranslateTransform(float(-cell.x), float(-cell.y));
    throw;
  }
  g.TranslateTransform(float(-cell.x), float(-cell.y));
}

bool solvan::controls::CellsConditionMatches(ISolvanItem* item, const std::string& when, const std::string& mask) {
  if (item == nullptr) return false;
  std::string value;
  try {
    value = solvan::controls::ItemText(item, when);
  } catch (const std::exception&) {
    value.clear();
  }
  try {
    return SubjectMatchesMask(value, mask);
  } catch (const std::exception&) {
    return false;
  }
}
