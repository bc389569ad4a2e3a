// Cell templates: what one item cell of a themed list looks like, declared
// in the screen file as a "cells" element whose "cell" children lie side by
// side ("orientation" "cols") or one above the other, each holding a nested
// "cells", a "label" whose caption is expanded from the item, or an "image"
// named by the item.
//
//   <cells orientation="cols" frame="{frame}">
//     <cell size="-1"><image image="{image}"/></cell>
//     <cell padding="0.1"><label caption="{caption}" translate="true"/></cell>
//   </cells>
//
// A template is laid out once for a cell size and painted for every item at
// that size from the recorded rectangles; pictures come from the background
// resizer, tagged by the caller, so painting never decodes or scales one.
//
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/types.h"

class TResourceStack;
class TBorderResource;
class TGradientResource;
class TTextFormatResource;
class TImageFormatResource;
class TFrameResource;
class TDictionary;
class ImageResizerHandle;
struct ISolvanItem;
namespace solvan::gfx {
class Graphics;
}
typedef struct _xmlNode xmlNode;

class TLayoutCells;

// One "cell" element: its sizes, decoration and content.
class TLayoutCell {
 public:
  enum class Content { None, Cells, Label, Image };

  // stack may be null (no theme: no resources, attributes as written).
  TLayoutCell(TResourceStack* stack, const std::string& default_text_format, xmlNode* node);
  ~TLayoutCell();
  TLayoutCell(const TLayoutCell&) = delete;
  TLayoutCell& operator=(const TLayoutCell&) = delete;

  // Places the cell at outer; the inner rectangle follows from the border and paddings.
  void Layout(const solvan::gfx::Rect& outer);
  void Paint(solvan::gfx::Graphics& g, ISolvanItem* item, bool selected, int32_t tag, ImageResizerHandle* resizer);

  std::unique_ptr<TDictionary> Attributes;
  double Size = 0;
  double Padding = 0, LeftPadding = 0, RightPadding = 0, TopPadding = 0, BottomPadding = 0;
  std::unique_ptr<TBorderResource> Border;
  std::unique_ptr<TGradientResource> FillGradient;
  int BorderWidth = 0;

  Content Kind = Content::None;
  std::unique_ptr<TLayoutCells> Cells;
  std::unique_ptr<TTextFormatResource> TextFormat;
  std::string Caption;
  bool TranslateCaption = false;
  std::unique_ptr<TImageFormatResource> ImageFormat;
  std::string ImageName;

  solvan::gfx::Rect Outer, Inner;

 private:
  TResourceStack* stack_;
};

// One "cells" element. Derived templates (the ticker's, the cross menu's)
// add their own attributes in their constructors over this one.
class TLayoutCells {
 public:
  TLayoutCells(TResourceStack* stack, const std::string& default_text_format, xmlNode* node);
  virtual ~TLayoutCells();
  TLayoutCells(const TLayoutCells&) = delete;
  TLayoutCells& operator=(const TLayoutCells&) = delete;

  // Lays the cells out in rect and records it as the bounds.
  void Layout(const solvan::gfx::Rect& rect);
  // Paints the laid-out template for one item.
  void Paint(solvan::gfx::Graphics& g, ISolvanItem* item, bool selected, int32_t tag, ImageResizerHandle* resizer);

  bool Vertical() const { return vertical_; }
  const std::string& Frame() const { return frame_; }
  const std::string& SelectedFrame() const { return selected_frame_; }
  const solvan::gfx::Rect& Bounds() const { return bounds_; }
  const std::vector<std::unique_ptr<TLayoutCell>>& Cells() const { return cells_; }
  TResourceStack* Stack() const { return stack_; }
  // How often Layout ran.
  int LayoutCount() const { return layout_count_; }

 private:
  TFrameResource* FindFrame(const std::string& name);

  TResourceStack* stack_;
  bool vertical_ = true;
  std::string frame_, selected_frame_;
  solvan::gfx::Rect bounds_;
  std::vector<std::unique_ptr<TLayoutCell>> cells_;
  int layout_count_ = 0;
  // Frames by expanded name, null for names the theme lacks.
  std::map<std::string, std::unique_ptr<TFrameResource>> frames_;
};

namespace solvan::controls {

// The element's attribute as written; empty when absent.
std::string CellsAttribute(xmlNode* node, const char* name);
// Whether node is an element of that name.
bool IsCellsElement(xmlNode* node, const char* name);

// Whether a template's condition accepts item: its value under when, as text
// (empty when absent or not convertible), matches the file mask ("*", "?",
// sets in brackets, "!" negating a set; letter case ignored). False for no
// item or a malformed mask.
bool CellsConditionMatches(ISolvanItem* item, const std::string& when, const std::string& mask);

}  // namespace solvan::controls

// Paints template for one item in cell (graphics coordinates): lays it out
// again at the origin when the cell's size differs from its bounds', and
// paints it with the origin moved to the cell's corner.
void PaintCellTemplate(TLayoutCells& cells, solvan::gfx::Graphics& g, const solvan::gfx::Rect& cell, bool selected,
                       int32_t tag, ImageResizerHandle* resizer, ISolvanItem* item);
