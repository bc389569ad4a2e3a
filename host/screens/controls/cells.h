// Cells and overlays: a screen's layout is a tree of cells.
//
// A cells control divides its area among its child cells along one axis
// (top to bottom, or left to right with orientation "cols"). A cell's size
// is pixels (1 and above), a fraction of the length (between 0 and 1), the
// width across for -1 (a square), or a share of what is left (0 or any other
// value); hidden cells take no space. A cell insets its content by its
// border, padding and one-side paddings, draws its fill and border beneath
// it, and paints only the strips around its content itself.
//
// Overlays are pictures and captions placed over a cells control's area
// (fractions up to 1, pixels above), beneath the cells' content; they follow
// the screen's data through ExpandText.
//
// Threading: user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/screens/controls/base_control.h"

namespace solvan::controls {
class TThemeBorder;
class TThemeGradient;
class TThemeImage;
class TThemeTextFormat;
}  // namespace solvan::controls

class TCellsControl;

class TCellControl : public TBaseControl {
 public:
  TCellControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TCellControl() override;

  // size, the paddings, background_image, border, fill_gradient, visible and
  // name, each only when the item holds it.
  void ApplyProperties(ISolvanItem* item);

  Rect GetAdjustedClientRect() const override;
  void PaintBackground(solvan::gfx::Graphics& graphics, const Rect& rect) override;
  bool BackgroundCovers(const Rect& rect) override;

  double Size = 0;
  double Padding = 0;
  double LeftPadding = 0, RightPadding = 0, TopPadding = 0, BottomPadding = 0;
  std::unique_ptr<solvan::controls::TThemeBorder> Border;
  std::unique_ptr<solvan::controls::TThemeGradient> Fill;
  int BorderWidth = 0;

 protected:
  void PaintControl(const Rect& clip) override;
  void VisibilityChanged() override;
};

class TOverlay {
 public:
  TOverlay(TCellsControl* owner, ISolvanItem* item, const char* source_attribute);
  virtual ~TOverlay() = default;

  virtual void Layout(const TBaseControl::Rect& client) = 0;
  virtual void Paint(solvan::gfx::Graphics& graphics, const TBaseControl::Rect& client,
                     const TBaseControl::Rect& clip) = 0;
  // Expands Source again; true when Text changed.
  virtual bool Refresh();

  // The overlay's place inside a client rectangle.
  TBaseControl::Rect OverlayRect(const TBaseControl::Rect& client) const;

  TCellsControl* OwnerCells;
  std::string Source;
  std::string Text;
  double OverlayLeft = 0, OverlayTop = 0, OverlayWidth = 0, OverlayHeight = 0;
};

class TImageOverlay : public TOverlay {
 public:
  TImageOverlay(TCellsControl* owner, ISolvanItem* item);
  ~TImageOverlay() override;
  void Layout(const TBaseControl::Rect& client) override;
  void Paint(solvan::gfx::Graphics& graphics, const TBaseControl::Rect& client,
             const TBaseControl::Rect& clip) override;
  bool Refresh() override;

  std::unique_ptr<solvan::controls::TThemeImage> Image;
  std::unique_ptr<solvan::gfx::Bitmap> Rendered;
  int FitMode = 2;
};

class TTextOverlay : public TOverlay {
 public:
  TTextOverlay(TCellsControl* owner, ISolvanItem* item);
  ~TTextOverlay() override;
  void Layout(const TBaseControl::Rect&) override {}
  void Paint(solvan::gfx::Graphics& graphics, const TBaseControl::Rect& client,
             const TBaseControl::Rect& clip) override;

  std::unique_ptr<solvan::controls::TThemeTextFormat> TextFormat;
};

class TCellsControl : public TBaseControl {
 public:
  TCellsControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TCellsControl() override;

  void AddCell(TCellControl* cell) { cell->SetParent(this); }
  // An image overlay for an item with "image", else a text overlay for one
  // with "caption", else nothing.
  void AddOverlay(ISolvanItem* item);
  // Lays the cells out along the axis (only with a parent).
  void Layout();

  void PaintBackground(solvan::gfx::Graphics& graphics, const Rect& rect) override;
  void Refresh() override;

  bool Vertical = true;
  double XPad = 0, YPad = 0;
  std::vector<std::unique_ptr<TOverlay>> Overlays;

 protected:
  void PaintControl(const Rect& clip) override;
  void Resized() override;
};
