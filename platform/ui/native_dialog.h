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
#include <stdexcept>
#include <functional>
#include <memory>
#include <optional>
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
class NativeButton;
class NativeControl;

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
  // The smallest size the user can give the area inside the frame.
  void SetMinClientSize(Size size);
  // A dialog's frame: no minimise or maximise button.
  void SetDialogFrame(bool dialog);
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

  // Kept in front of the window with that handle (an X11 window id; 0: none).
  void SetTransientFor(uint32_t owner);
  // Return in the window presses the default button, Escape the cancel one.
  void SetDefaultButton(NativeButton* button);
  void SetCancelButton(NativeButton* button);
  // Shows the window modally and waits until EndModal or a close; answers the
  // result EndModal gave, 0 for a close. Headless there is no one to answer:
  // it throws std::runtime_error at once.
  int RunModal();
  // Ends RunModal with the result (and hides the window).
  void EndModal(int result);
  bool Modal() const { return modal_loop_ != nullptr; }
  // Presses the cancel button as Escape does; false without one.
  bool PressCancel();
  // The controls Tab (Shift+Tab backwards) moves the focus along, in order;
  // disabled and hidden ones are passed over. Empty: the window system's order.
  void SetTabOrder(std::vector<NativeControl*> controls);
  // Moves the focus as Tab does; false when no control takes it.
  bool MoveFocus(bool forward);

  std::function<void()> OnShow;
  std::function<void()> OnClose;

  // The window's widget; null headless (inside the layer).
  GtkWidget* Widget() const { return window_; }

 private:
  friend class NativePanel;
  // Escape and Tab reach the window's own handling.
  void HookKeys();
  GtkWidget* window_ = nullptr;
  GtkWidget* column_ = nullptr;
  struct Style;
  std::unique_ptr<Style> style_;
  std::string caption_;
  Size client_{0, 0};
  bool keep_above_ = false;
  bool visible_ = false;
  NativeButton* cancel_ = nullptr;
  void* modal_loop_ = nullptr;  // GMainLoop
  int modal_result_ = 0;
  uint32_t owner_ = 0;
  bool keys_hooked_ = false;
  std::vector<NativeControl*> tab_order_;
};

// The base of the controls: a widget (none headless), enabled or not.
class NativeControl {
 public:
  virtual ~NativeControl();
  NativeControl(const NativeControl&) = delete;
  NativeControl& operator=(const NativeControl&) = delete;

  bool Enabled() const;
  void SetEnabled(bool enabled);
  // Controls start visible.
  bool Visible() const;
  void SetVisible(bool visible);
  // Its width and height from now on (-1: natural).
  void SetSizeRequest(int width, int height);
  // Gives the control the keyboard focus; false when it cannot take it now
  // (hidden, disabled, the window not shown, or headless).
  bool SetFocus();
  // Whether it is the control of its window that has the focus.
  bool Focused() const;
  // The text shown while the pointer rests on the control.
  std::string Hint() const { return hint_; }
  void SetHint(const std::string& hint);

  GtkWidget* Widget() const { return widget_; }

 protected:
  NativeControl() = default;
  // Takes a reference on the widget and places it in the panel.
  void Adopt(GtkWidget* widget, NativePanel& panel, const Placement& at);
  // The widget inside that takes the focus.
  virtual GtkWidget* FocusTarget() const { return widget_; }

 private:
  GtkWidget* widget_ = nullptr;
  bool enabled_ = true;
  bool visible_ = true;
  std::string hint_;
};

enum class PanelAlign { Top, Bottom, Client };

class NativeStack;

// A panel without bevel: Top and Bottom ones are `size` pixels high, in the
// order made; the Client one fills what is left.
class NativePanel {
 public:
  NativePanel(NativeWindow& window, PanelAlign align, int size = 0);
  // A page of a stack: it fills the stack; the stack shows one page at a time.
  explicit NativePanel(NativeStack& stack);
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
  // Breaks lines at word ends to fit its width (off: one line, cut at the end).
  void SetWordWrap(bool wrap);
  // Its own font, the window's family in bold at the height given.
  void SetBold(int pixels);
  // Its own font family and height.
  void SetFont(const std::string& family, int pixels);
  // Text aligned to the right edge.
  void SetRightAligned(bool right);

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

 protected:
  GtkWidget* FocusTarget() const override { return view_; }

 private:
  GtkWidget* view_ = nullptr;
  std::vector<std::string> lines_;
};

class NativeButton : public NativeControl {
 public:
  NativeButton(NativePanel& panel, const Placement& at, const std::string& caption);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // As a press of the button: OnClick when enabled.
  void Click();
  // Breaks the caption into lines at word ends to fit the button.
  void SetWordWrap(bool wrap);

  std::function<void()> OnClick;

 private:
  std::string caption_;
};

// A check box with its caption beside it.
class NativeCheckBox : public NativeControl {
 public:
  NativeCheckBox(NativePanel& panel, const Placement& at, const std::string& caption);
  std::string Caption() const;
  bool Checked() const;
  // Changes the mark without OnClick.
  void SetChecked(bool checked);
  // As a click of the user: the mark turns over, then OnClick (when enabled).
  void Click();

  // After each change of the mark by the user.
  std::function<void()> OnClick;
  // Inside the layer: the widget's mark has turned.
  void Toggled();

 private:
  std::string caption_;
  bool checked_ = false;
  bool quiet_ = false;
};

// A drop-down list with an edit field: the text is a list entry or whatever
// was typed.
class NativeComboEdit : public NativeControl {
 public:
  NativeComboEdit(NativePanel& panel, const Placement& at);
  void Clear();
  void Add(const std::string& text);
  const std::vector<std::string>& Items() const { return items_; }
  std::string Text() const;
  void SetText(const std::string& text);
  // Shows the entry at index (its text); -1 empties the field.
  void SetItemIndex(int index);

 protected:
  GtkWidget* FocusTarget() const override;

 private:
  std::vector<std::string> items_;
  std::string text_;
};

// A plain area of one colour (0xRRGGBB), as a separator line.
class NativeColorPanel : public NativeControl {
 public:
  NativeColorPanel(NativePanel& panel, const Placement& at, uint32_t rgb);
  uint32_t Color() const { return rgb_; }

 private:
  uint32_t rgb_;
};

// Pages on top of each other without tabs; the first page made shows first.
class NativeStack : public NativeControl {
 public:
  NativeStack(NativePanel& panel, const Placement& at);
  void ShowPage(const NativePanel& page);
  const NativePanel* VisiblePage() const { return page_; }

 private:
  friend class NativePanel;
  const NativePanel* page_ = nullptr;
};

// A radio button; the buttons made with the same group check one at a time.
class NativeRadioButton : public NativeControl {
 public:
  // first: the group's first button; none to start a group.
  NativeRadioButton(NativePanel& panel, const Placement& at, const std::string& caption,
                    NativeRadioButton* first = nullptr);
  ~NativeRadioButton() override;
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  bool Checked() const;
  // Checking one unchecks the others of its group; unchecking leaves the
  // group without a checked button.
  void SetChecked(bool checked);

 private:
  // GTK checks one button of a group always: this hidden one stands for none.
  GtkWidget* none_ = nullptr;
  NativeRadioButton* first_ = nullptr;
  std::string caption_;
  std::vector<NativeRadioButton*> group_;
  bool checked_ = false;
};

// A drop-down list of texts to pick one from; -1 selects none.
class NativeComboBox : public NativeControl {
 public:
  NativeComboBox(NativePanel& panel, const Placement& at);
  void Clear();
  void Add(const std::string& text);
  int Count() const { return static_cast<int>(items_.size()); }
  const std::vector<std::string>& Items() const { return items_; }
  int ItemIndex() const;
  void SetItemIndex(int index);

 private:
  std::vector<std::string> items_;
  int index_ = -1;
};

// A list of texts: with check boxes (each ticked or not), or plain with one
// selected entry (-1 for none).
class NativeListBox : public NativeControl {
 public:
  NativeListBox(NativePanel& panel, const Placement& at, bool check_boxes = false);
  ~NativeListBox() override;
  void Clear();
  void Add(const std::string& text, bool checked = false);
  void Delete(int index);
  int Count() const;
  std::vector<std::string> Items() const;
  bool Checked(int index) const;
  void SetChecked(int index, bool checked);
  int ItemIndex() const;
  void SetItemIndex(int index);

 protected:
  GtkWidget* FocusTarget() const override { return view_; }

 private:
  GtkWidget* view_ = nullptr;
  void* store_ = nullptr;  // GtkListStore
  struct Row {
    std::string text;
    bool checked = false;
  };
  std::vector<Row> rows_;  // headless
  int index_ = -1;         // headless
};

// A one-line text edit; masked, it shows a "*" for every character.
class NativeEntry : public NativeControl {
 public:
  NativeEntry(NativePanel& panel, const Placement& at);
  std::string Text() const;
  void SetText(const std::string& text);
  bool Masked() const;
  void SetMasked(bool masked);
  // As Enter typed in the edit: OnEnter when set.
  void PressEnter();

  // After every change of the text (by the user or SetText).
  std::function<void()> OnChange;
  // Enter in the edit; the key goes no further.
  std::function<void()> OnEnter;

 private:
  std::string text_;
  bool masked_ = false;
};

// The folder tree: the window system's folder chooser, folders only.
// Made on its first use: the chooser reads the desktop's places and
// bookmarks as it starts, seconds on a loaded machine.
class NativeFolderTree : public NativeControl {
 public:
  NativeFolderTree(NativePanel& panel, const Placement& at);
  // The selected folder; empty when none.
  std::string Folder() const;
  // Selects the folder and shows it.
  void SetFolder(const std::string& folder);
  // Makes the chooser (when not made yet) and gives it the focus.
  bool FocusTree();

 private:
  void Make();
  NativePanel* panel_;
  Placement at_;
  std::string folder_;
};

// Modal choosers over the owner window; none when the user cancels (and
// always headless). A folder, starting at `start` when given:
std::optional<std::string> ChooseFolder(NativeWindow& owner, const std::string& title, const std::string& start = "");
// A file to open, in a dialog that can be resized; filter is "caption|patterns"
// pairs joined by "|", several patterns of one pair split at ";"
// ("Pictures|*.png;*.jpg|All files|*.*"); `file` is the name it starts with.
std::optional<std::string> ChooseFile(NativeWindow& owner, const std::string& title, const std::string& filter,
                                      const std::string& file = "");

}  // namespace solvan::ui
