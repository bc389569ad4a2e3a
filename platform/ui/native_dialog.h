#pragma once
// Native dialog windows: top-level windows built of the window system's own
// widgets (panels, labels, progress bars, read-only text views, push
// buttons), for the small windows of programs and plug-ins that look like
// ordinary desktop dialogs rather than themed screens.
//
// Under GTK (UseGtk) every object here owns a GTK 3 widget; without a display
// the objects keep their state only, so a dialog's logic runs, and is tested,
// the same way headless. The getters answer what the widget shows.
//
// A window is a column of panels: panels aligned to the top and to the bottom
// keep their height, one client panel takes the rest. Inside a panel each
// control has a Placement, measured from the panel's edges.
//
// Threading: user-interface thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

typedef struct _GtkWidget GtkWidget;

namespace solvan::ui {

// The application's name as the desktop shows it (task lists, window groups).
void SetApplicationTitle(const std::string& title);

// Where a control sits in its panel. Left and top place it from the panel's
// left and top edges with its own width and height; right (bottom) given as
// well makes it follow the panel's right (bottom) edge instead: stretched
// between both edges when it has no width (height) of its own, else kept at
// that distance from the far edge. -1 leaves a value out; a size left out is
// the control's natural size.
struct Placement {
  int left = -1, top = -1, width = -1, height = -1, right = -1, bottom = -1;
};

class NativePanel;

class NativeWindow {
 public:
  NativeWindow();
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  // The window's title.
  std::string Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  // The size of the area inside the frame.
  Size ClientSize() const { return client_; }
  void SetClientSize(Size size);
  // Kept above the other windows (before it is shown).
  bool KeepAbove() const { return keep_above_; }
  void SetKeepAbove(bool above);
  // Shown in the middle of the screen.
  void SetCentered(bool centered);
  // The font of every control, by family name (the font system's fall-back
  // picks a face when the family is not installed) and height in pixels.
  void SetFont(const std::string& family, int pixels);

  // Shows the window and then calls OnShow.
  void Show();
  // Hides the window and then calls OnClose; the window system's close
  // button does the same.
  void Close();
  bool Visible() const { return visible_; }
  // Paints what changed now, without waiting for the loop: handles the
  // events and work pending at this moment.
  void Repaint();
  // The window system's handle (an X11 window id) once shown; 0 headless.
  uint32_t Handle() const;

  std::function<void()> OnShow;
  std::function<void()> OnClose;

  // The window's widget; null headless (inside the layer).
  GtkWidget* Widget() const { return window_; }

 private:
  friend class NativePanel;
  GtkWidget* window_ = nullptr;
  GtkWidget* column_ = nullptr;
  struct Style;
  std::unique_ptr<Style> style_;
  std::string caption_;
  Size client_{0, 0};
  bool keep_above_ = false;
  bool visible_ = false;
};

// The base of the controls: a widget (none headless), enabled or not.
class NativeControl {
 public:
  virtual ~NativeControl();
  NativeControl(const NativeControl&) = delete;
  NativeControl& operator=(const NativeControl&) = delete;

  bool Enabled() const;
  void SetEnabled(bool enabled);

  GtkWidget* Widget() const { return widget_; }

 protected:
  NativeControl() = default;
  // Takes a reference on the widget and places it in the panel.
  void Adopt(GtkWidget* widget, NativePanel& panel, const Placement& at);

 private:
  GtkWidget* widget_ = nullptr;
  bool enabled_ = true;
};

enum class PanelAlign { Top, Bottom, Client };

// A panel without bevel: Top and Bottom ones are `size` pixels high, in the
// order made; the Client one fills what is left.
class NativePanel {
 public:
  NativePanel(NativeWindow& window, PanelAlign align, int size = 0);
  ~NativePanel();
  NativePanel(const NativePanel&) = delete;
  NativePanel& operator=(const NativePanel&) = delete;

  GtkWidget* Widget() const { return overlay_; }

 private:
  GtkWidget* overlay_ = nullptr;
};

class NativeLabel : public NativeControl {
 public:
  NativeLabel(NativePanel& panel, const Placement& at, const std::string& text = "");
  std::string Text() const;
  void SetText(const std::string& text);

 private:
  std::string text_;
};

// A bar from Min to Max; the position is kept inside them.
class NativeProgressBar : public NativeControl {
 public:
  NativeProgressBar(NativePanel& panel, const Placement& at);
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  // A maximum below the minimum is taken as the minimum.
  void SetRange(int min, int max);
  void SetPosition(int position);
  // The part shown filled, 0 to 1.
  double Fraction() const;

 private:
  void Apply();
  int min_ = 0, max_ = 100, position_ = 0;
};

// A read-only multi-line text without word wrap, with scroll bars as needed.
class NativeMemo : public NativeControl {
 public:
  NativeMemo(NativePanel& panel, const Placement& at);
  const std::vector<std::string>& Lines() const { return lines_; }
  // Appends a line and scrolls to it.
  void AddLine(const std::string& line);
  void Clear();
  // The whole text as shown, lines joined by "\n".
  std::string Text() const;

 private:
  GtkWidget* view_ = nullptr;
  std::vector<std::string> lines_;
};

class NativeButton : public NativeControl {
 public:
  NativeButton(NativePanel& panel, const Placement& at, const std::string& caption);
  std::string Caption() const;
  // As a press of the button: OnClick when enabled.
  void Click();

  std::function<void()> OnClick;

 private:
  std::string caption_;
};

}  // namespace solvan::ui
