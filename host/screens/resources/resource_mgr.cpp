/*
 * Turns named theme items into drawing objects and attribute sets. The getters look an item up
 * through the resource stack, read its attributes as text and call one another for nested names: a
 * border asks for its pen, a pen or gradient for its colours. PaintBackground joins the results,
 * with a brush from the gradient and a path from the border. The gradient caches its brush, so its
 * colours and direction must be set before the first GetBrush call.
 */
#include "host/screens/resources/resource_mgr.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "foundation/path_utils.h"
#include "foundation/text_utils.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt64;
using solvan::oleauto::VariantToString;
using solvan::text::FoldCase;
using solvan::text::SameText;
using solvan::screens::ResourceText;

using solvan::gfx::ARGB;
using solvan::gfx::GraphicsPath;

namespace {

// Keeps the low 8 bits without clamping, so 256 gives 0 and -1 gives 255; a channel cannot spill
// into its neighbour when shifted.
uint32_t LowByte(const Variant& v) { return uint32_t(VariantToInt64(v)) & 0xFFu; }

// Adds a quarter arc in a c x c box at (x, y); a zero box is its corner point.
void AddCorner(GraphicsPath& path, float x, float y, int c, float start) {
  // A zero size still adds a point, so the joining lines run through the square corner instead of
  // cutting across it.
  if (c > 0)
    path.AddArc(x, y, float(c), float(c), start, 90);
  else
    path.AddLine(x, y, x, y);
}

}  // namespace

int ParseAlignment(std::string_view text) {
  if (text == "center") return 1;
  if (text == "far") return 2;
  return 0;
}

ARGB GetColorResource(const TResourceStack& stack, std::string_view name, bool use_defaults) {
  ComPtr<TDictionary> item = LookupResource(stack, name, "color", "", use_defaults);
  if (!item) return 0xFF000000u;
  return (LowByte(item->GetValue("a")) << 24) | (LowByte(item->GetValue("r")) << 16) |
         (LowByte(item->GetValue("g")) << 8) | LowByte(item->GetValue("b"));
}

const solvan::gfx::Brush& TGradientResource::GetBrush(const TGPRect& rect) {
  // Equal colours need no rectangle, so this brush survives a change of rect and BrushRect stays
  // untouched.
  if (StartColor == EndColor) {
    if (!Brush) Brush = std::make_unique<solvan::gfx::SolidBrush>(StartColor);
    return *Brush;
  }
  // Dropping the old brush ends the life of the reference an earlier call returned for another
  // rectangle.
  if (Brush && !(BrushRect == rect)) Brush.reset();
  if (!Brush) {
    BrushRect = rect;
    static constexpr solvan::gfx::WrapMode kWrap[] = {solvan::gfx::WrapMode::TileFlipX,
                                                      solvan::gfx::WrapMode::TileFlipY,
                                                      solvan::gfx::WrapMode::TileFlipXY,
                                                      solvan::gfx::WrapMode::TileFlipXY};
    // Direction is a public int; the clamp keeps it inside the table above and the four gradient
    // modes, so 7 acts as 3.
    const int direction = std::clamp(Direction, 0, 3);
    auto brush = std::make_unique<solvan::gfx::LinearGradientBrush>(
        solvan::gfx::RectF(rect), StartColor, EndColor, solvan::gfx::LinearGradientMode(direction));
    brush->SetWrapMode(kWrap[direction]);
    Brush = std::move(brush);
  }
  return *Brush;
}

std::unique_ptr<TGradientResource> GetGradientResource(const TResourceStack& stack, std::string_view name,
                                                       bool use_defaults) {
  ComPtr<TDictionary> item = LookupResource(stack, name, "gradient", "", use_defaults);
  if (!item) return nullptr;
  auto gradient = std::make_unique<TGradientResource>();
  gradient->StartColor = GetColorResource(stack, ResourceText(*item, "start_color"), true);
  // Without the attribute both colours match, which sends GetBrush down its solid-brush path.
  gradient->EndColor =
      item->HasName("end_color") ? GetColorResource(stack, ResourceText(*item, "end_color"), true) : gradient->StartColor;
  const std::string direction = ResourceText(*item, "direction");
  gradient->Direction = direction == "vertical" ? 1 : direction == "fdiagonal" ? 2 : direction == "bdiagonal" ? 3 : 0;
  return gradient;
}

std::unique_ptr<solvan::gfx::Pen> GetPenResource(const TResourceStack& stack, std::string_view name,
                                                 bool use_defaults) {
  ComPtr<TDictionary> item = LookupResource(stack, name, "pen", "", use_defaults);
  if (!item) return nullptr;
  const ARGB color = GetColorResource(stack, ResourceText(*item, "color"), true);
  const std::string width = ResourceText(*item, "width");
  auto pen = std::make_unique<solvan::gfx::Pen>(color, width.empty() ? 1.f : float(StrToFloatDot(width)));
  const std::string style = ResourceText(*item, "style");
  pen->SetDashStyle(style == "dash"      ? solvan::gfx::DashStyle::Dash
                    : style == "dot"     ? solvan::gfx::DashStyle::Dot
                    : style == "dashdot" ? solvan::gfx::DashStyle::DashDot
                                         : solvan::gfx::DashStyle::Solid);
  return pen;
}

// Gives the side of the arc's box, which is twice the radius. From 1 up, Roundness is a length cut
// to the smaller side: 20 on 100 x 12 gives 12. Below 1 it is a fraction: 0.25 on 100 x 40 gives
// min(25, 10) = 10.
int TBorderResource::CornerSize(int w, int h) const {
  if (Roundness >= 1) {
    const double r = std::trunc(std::min(Roundness, 1e9));
    return int(std::min({r, double(w), double(h)}));
  }
  return int(std::min(std::trunc(w * Roundness), std::trunc(h * Roundness)));
}

GraphicsPath TBorderResource::GetBorderPath(const TGPRect& rect) const {
  GraphicsPath path;
  const std::string style = FoldCase(Style);
  if (style != "round" && style != "round-left" && style != "round-right" && style != "round-top" &&
      style != "round-bottom") {
    // One less each way puts the right and bottom edges on the last pixel inside: x 0 with width
    // 100 ends at 99.
    path.AddRectangle({float(rect.x), float(rect.y), float(rect.width - 1), float(rect.height - 1)});
    return path;
  }
  // A negative Roundness or side gives a size below zero; zero makes AddCorner leave the corners
  // square.
  const int c = std::max(0, CornerSize(rect.width, rect.height));
  const float l = float(rect.x), t = float(rect.y), r = float(rect.x + rect.width), b = float(rect.y + rect.height);
  const float fc = float(c);
  // Pieces go clockwise from the top left, since each is joined to the end of the last by a
  // straight line; another order would make the outline cross itself.
  if (style == "round") {
    AddCorner(path, l, t, c, 180);
    AddCorner(path, r - fc, t, c, 270);
    AddCorner(path, r - fc, b - fc, c, 0);
    AddCorner(path, l, b - fc, c, 90);
  } else if (style == "round-left") {
    AddCorner(path, l, t, c, 180);
    path.AddLine(l + fc, t, r, t);
    path.AddLine(r, t, r, b);
    AddCorner(path, l, b - fc, c, 90);
  } else if (style == "round-right") {
    path.AddLine(l, t, r - fc, t);
    AddCorner(path, r - fc, t, c, 270);
    AddCorner(path, r - fc, b - fc, c, 0);
    path.AddLine(r - fc, b, l, b);
  } else if (style == "round-top") {
    AddCorner(path, l, t, c, 180);
    AddCorner(path, r - fc, t, c, 270);
    path.AddLine(r, t + fc, r, b);
    path.AddLine(r, b, l, b);
  } else {
    path.AddLine(l, t, r, t);
    path.AddLine(r, t, r, b - fc);
    AddCorner(path, r - fc, b - fc, c, 0);
    AddCorner(path, l, b - fc, c, 90);
  }
  path.CloseFigure();
  return path;
}

std::unique_ptr<TBorderResource> GetBorderResource(const TResourceStack& stack, std::string_view name,
                                                   bool use_defaults) {
  ComPtr<TDictionary> item = LookupResource(stack, name, "border", "", use_defaults);
  if (!item) return nullptr;
  auto border = std::make_unique<TBorderResource>();
  border->Pen = GetPenResource(stack, ResourceText(*item, "pen"), true);
  if (border->Pen) border->Pen->SetAlignment(solvan::gfx::PenAlignment::Inset);
  border->Style = ResourceText(*item, "style");
  // Without the attribute the class default of 20 stays.
  if (item->HasName("roundness")) border->Roundness = StrToFloatDot(ResourceText(*item, "roundness"));
  return border;
}

void PaintBackground(solvan::gfx::Graphics& g, const TGPRect& rect, TGradientResource* gradient,
                     const TGPRect* brush_rect, bool skip_fill, bool skip_outline, const TBorderResource* border) {
  std::unique_ptr<GraphicsPath> path;
  if (gradient && !skip_fill) {
    // A brush_rect larger than rect lets several pieces share one gradient: two halves 50 high
    // painted with the same rectangle 100 high run on without a seam.
    const solvan::gfx::Brush& brush = gradient->GetBrush(brush_rect ? *brush_rect : rect);
    if (border) {
      path = std::make_unique<GraphicsPath>(border->GetBorderPath(rect));
      g.FillPath(brush, *path);
    } else {
      g.FillRectangle(brush, solvan::gfx::RectF(rect));
    }
  }
  if (border && !skip_outline) {
    if (!path) path = std::make_unique<GraphicsPath>(border->GetBorderPath(rect));
    // Set after the fill, which uses the mode g already had. The new mode stays on g after the
    // return.
    g.SetSmoothingMode(solvan::gfx::SmoothingMode::HighQuality);
    if (border->Pen) g.DrawPath(*border->Pen, *path);
  }
}

std::string FindSoundResourceFile(const TResourceStack& stack, std::string_view name, bool use_defaults) {
  std::string folder;
  // FindResource also reports the folder of the list that answered, which the last step needs.
  ComPtr<TDictionary> item = FindResource(stack, name, "sound", "", use_defaults, &folder);
  if (!item) return std::string();
  std::string source = ResourceText(*item, "source");
  if (source.empty()) return source;
  std::replace(source.begin(), source.end(), '\\', '/');
  return ResolveRelativePath(folder, source);
}

std::unique_ptr<TMenuModeResource> GetMenuModeResource(const TResourceStack& stack, std::string_view name) {
  TXMLNodeWrapper node = FindResourceNode(stack, name);
  if (!node) return nullptr;
  auto mode = std::make_unique<TMenuModeResource>();
  mode->Attributes = ReadAttributeItem(stack, node.Node);
  // The mode's own name counts as seen, so a loop ends: with A based on B and B on A, B is merged
  // once and the return to A fails to insert.
  std::set<std::string> seen{FoldCase(name)};
  std::string preset = ResourceText(*mode->Attributes, "preset");
  while (!preset.empty() && seen.insert(FoldCase(preset)).second) {
    TXMLNodeWrapper base = FindResourceNode(stack, preset);
    if (!base) break;
    // Cleared before the scan so that a base without a preset attribute ends the loop.
    preset.clear();
    for (xmlAttr* attr = base.Node->properties; attr; attr = attr->next) {
      xmlChar* text = xmlNodeListGetString(base.Node->doc, attr->children, 1);
      const std::string value = text ? reinterpret_cast<const char*>(text) : "";
      xmlFree(text);
      const char* attr_name = reinterpret_cast<const char*>(attr->name);
      const Variant resolved = ResolveVariableRef(stack, Variant(value));
      if (SameText(attr_name, "preset")) preset = VariantToString(resolved);
      // The nearest definition wins, since a farther base adds just the names still absent. An
      // attribute left empty on the mode itself was skipped by ReadAttributeItem, so a base can
      // supply it.
      if (!mode->Attributes->HasName(attr_name)) mode->Attributes->SetValue(attr_name, resolved);
    }
  }
  mode->Node = std::move(node);
  return mode;
}

std::unique_ptr<TSelectionResource> GetSelectionResource(const TResourceStack& stack, std::string_view name) {
  auto selection = std::make_unique<TSelectionResource>();
  TXMLNodeWrapper node = FindResourceNode(stack, name);
  // The result is an object with no modes, not null, so GetValueDef then answers with its default.
  if (!node) return selection;
  for (xmlNode* child = node.Node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    const std::string mode = reinterpret_cast<const char*>(child->name);
    const std::string key = FoldCase(mode);
    // The first of two names differing in case wins, and the attributes of the later one are not
    // read.
    if (selection->Modes.count(key)) continue;
    selection->Modes.emplace(key, std::make_pair(mode, ReadAttributeItem(stack, child)));
  }
  return selection;
}

Variant TSelectionResource::GetValueDef(std::string_view mode, std::string_view name, const Variant& def) const {
  if (Modes.empty()) return def;
  auto it = Modes.find(FoldCase(mode));
  // With modes "focused" and "selected", asking for "unselected" reads "focused". A value missing
  // from the chosen mode gives def; the other modes are not searched.
  if (it == Modes.end()) it = Modes.begin();
  const Variant* value = it->second.second->FindValue(name);
  return value && !value->IsEmpty() ? *value : def;
}

// Looks at the named mode alone, without the fallback of GetValueDef, so it can be false where
// GetValueDef still finds a value.
bool TSelectionResource::HasValue(std::string_view mode, std::string_view name) const {
  auto it = Modes.find(FoldCase(mode));
  return it != Modes.end() && it->second.second->HasName(name);
}
