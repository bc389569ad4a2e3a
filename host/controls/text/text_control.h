// The text control ("text" in screen files): a block of wrapped text in a
// frame that the user scrolls by lines or pages with the remote, the wheel or
// clicks on its scroll indicators. At an edge it moves the focus on, sends a
// command or reports "out-of-bounds", as its edge mode for that direction says.
//
// The text shown is the expansion of the text as written plus the texts
// appended to it; the appended lines stay until the expansion itself changes.
//
// Threading: user-interface thread only.
#pragma once

#include <memory>
#include <string>

#include "host/screens/controls/base_control.h"
#include "platform/gfx/types.h"

class TFrameResource;
class TImageResource;
class TTextFormatResource;

class TTextControl : public TBaseControl {
 public:
  TTextControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TTextControl() override;

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  // The scrolling commands; other messages go to the base.
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override;
  // The screen data changed.
  void Refresh() override;

  // ISolvanText.
  const std::string& RawText() const { return raw_text_; }
  const std::string& ShownText() const { return shown_text_; }
  void PutText(const std::string& text);
  void AddText(const std::string& text);
  void ScrollToEnd();
  void ScrollToTop();

  int TopLine() const { return top_line_; }
  // -1 until the first paint.
  double LineHeight() const { return line_height_; }
  // The first top line from which the end of the text shows; 0 before the
  // first paint and for an empty text.
  int LastTopLine();
  int LinesPerPage() const;
  // The text's area: the client area without the indicator bands, inset by
  // the padding.
  solvan::gfx::Rect TextArea() const { return Geometry().area; }
  solvan::gfx::Rect UpIndicator() const { return Geometry().up; }
  solvan::gfx::Rect DownIndicator() const { return Geometry().down; }

 protected:
  void PaintControl(const Rect& clip) override;
  void Click() override;
  void MouseUp(const solvan::ui::MouseEvent& e) override;
  void MouseMove(const solvan::ui::MouseEvent& e) override;
  bool MouseWheel(const solvan::ui::WheelEvent& e) override;
  void FocusEnter() override;
  void FocusExit() override;

 private:
  TTextFormatResource* Format() const;
  // The height of the text shown laid out in the text area's width.
  int MeasureHeight(solvan::gfx::Graphics* g);
  bool MoreBelow();
  void SetTopLine(int line);
  void LineDown();
  void LineUp();
  void PageDown();
  void PageUp();
  // The edge of a direction (dirLeft ...).
  void Edge(int direction);
  struct Layout {
    solvan::gfx::Rect frame, area, up, down;
  };
  Layout Geometry() const;

  std::string raw_text_, expanded_, shown_text_;
  int top_line_ = 0;
  double line_height_ = -1;
  bool more_below_ = false;
  int edge_modes_[4] = {0, 0, 0, 0};
  double in_frame_padding_ = 0;
  std::string scroll_position_;
  double scroll_size_ = 0;
  int scroll_align_ = 2;
  double scroll_padding_ = 0;
  bool scroll_inside_frame_ = true;
  bool hot_track_ = false;
  solvan::ui::Point last_click_{-1, -1};

  std::unique_ptr<TTextFormatResource> sel_format_, unsel_format_;
  std::unique_ptr<TFrameResource> sel_frame_, unsel_frame_;
  std::unique_ptr<TImageResource> up_image_, down_image_;
};
