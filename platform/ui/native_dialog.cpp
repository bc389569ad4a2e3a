/*
 * Wraps GTK widgets in small C++ classes for windows, panels and controls, which also work without
 * a display. A NativeWindow holds a column of NativePanels, and each control makes its widget and
 * hands it to Adopt, which places it on its panel. Without GTK the window has no column, so panels
 * and controls get no widget; setters then keep values in fields and getters read them back. GTK
 * signals reach the objects through free functions that receive the object as a bare pointer.
 * Modal dialogs run a nested main loop that Close or EndModal ends.
 */
#include "platform/ui/native_dialog.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/start_theme.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <gdk/gdkx.h>

namespace solvan::ui {
namespace {

// Every text that goes into CSS as a quoted string.
std::string CssString(const std::string& text) {
  // Quotes and backslashes are escaped so that the text can't end the CSS string early, and
  // newlines are dropped because a CSS string can't contain a raw one. The text a"b becomes
  // "a\"b".
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') continue;
    out += c;
  }
  return out + "\"";
}

// One placement on one axis: the alignment and margins of an overlay child.
struct AxisPlace {
  // Start and end become margins; a size of -1 leaves the widget its natural size.
  GtkAlign align;
  int start, end, size;
};

// A negative number means "not given". With near 10, no size and far 8, the child fills the space
// between margins 10 and 8. With no near, size 75 and far 8, it keeps 75 pixels and sticks to the
// far edge. With all three given, near and size win and far is ignored.
AxisPlace PlaceAxis(int near, int size, int far) {
  if (far >= 0 && size < 0) return {GTK_ALIGN_FILL, std::max(near, 0), far, -1};
  if (far >= 0 && near < 0) return {GTK_ALIGN_END, 0, far, size};
  return {GTK_ALIGN_START, std::max(near, 0), 0, size};
}

gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer window) {
  static_cast<NativeWindow*>(window)->Close();
  return TRUE;  // the window stays; Close hid it
}

void OnClicked(GtkButton*, gpointer button) {
  // The pointer has passed through void*, so it must have been connected as exactly a
  // NativeButton*, as the constructor does.
  auto* b = static_cast<NativeButton*>(button);
  if (b->OnClick) b->OnClick();
}

// The widget, destroyed (out of its parent) and released.
void DropWidget(GtkWidget* widget) {
  // Destroying takes the widget out of its parent and breaks GTK's own links; the unref then gives
  // up the reference taken with g_object_ref_sink. Because each wrapper holds such a reference,
  // its pointer stays valid even when the parent was destroyed first.
  if (widget == nullptr) return;
  gtk_widget_destroy(widget);
  g_object_unref(widget);
}

}  // namespace

void SetApplicationTitle(const std::string& title) { g_set_application_name(title.c_str()); }

// The window's font, as a style sheet for its widgets alone.
struct NativeWindow::Style {
  GtkCssProvider* provider = nullptr;
  ~Style() {
    if (provider == nullptr) return;
    // The provider is registered for the whole screen, so it would outlast the window if it
    // weren't removed here.
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider));
    g_object_unref(provider);
  }
};

NativeWindow::NativeWindow() {
  if (!UsingGtk()) return;
  UseDesktopTheme();  // the controls are GTK's own
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  static int windows = 0;
  // The running number makes the widget name unique, and SetFont relies on that to address this
  // window alone.
  gtk_widget_set_name(window_, ("solvan-native-window-" + std::to_string(++windows)).c_str());
  column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), column_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
}

NativeWindow::~NativeWindow() {
  // Handlers hold this object's address, so they are cut off before destruction can emit anything
  // to them.
  if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
  DropWidget(window_);
}

void NativeWindow::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (window_ != nullptr) gtk_window_set_title(GTK_WINDOW(window_), caption.c_str());
}

void NativeWindow::SetClientSize(Size size) {
  client_ = size;
  if (window_ == nullptr) return;
  // The default size counts for the first showing only; a window already on screen has to be
  // resized explicitly.
  gtk_window_set_default_size(GTK_WINDOW(window_), size.width, size.height);
  if (visible_) gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
}

void NativeWindow::SetKeepAbove(bool above) {
  keep_above_ = above;
  if (window_ != nullptr) gtk_window_set_keep_above(GTK_WINDOW(window_), above ? TRUE : FALSE);
}

void NativeWindow::SetCentered(bool centered) {
  if (window_ != nullptr)
    gtk_window_set_position(GTK_WINDOW(window_), centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
}

void NativeWindow::SetMinClientSize(Size size) {
  if (window_ == nullptr) return;
  // The other fields may stay zero, because the mask tells GTK to look at the minimum size alone.
  GdkGeometry hints{};
  hints.min_width = size.width;
  hints.min_height = size.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void NativeWindow::SetDialogFrame(bool dialog) {
  if (window_ != nullptr)
    gtk_window_set_type_hint(GTK_WINDOW(window_), dialog ? GDK_WINDOW_TYPE_HINT_DIALOG : GDK_WINDOW_TYPE_HINT_NORMAL);
}

void NativeWindow::SetFont(const std::string& family, int pixels) {
  if (window_ == nullptr) return;
  // The provider is registered once; later calls only load new text into it, which replaces the
  // previous rule.
  if (!style_) {
    style_ = std::make_unique<Style>();
    style_->provider = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style_->provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string name = gtk_widget_get_name(window_);
  // For the first window and 13 pixels this gives "#solvan-native-window-1,
  // #solvan-native-window-1 * { ... font-size: 13px; }": the window itself and everything inside
  // it, but no other window.
  const std::string css = "#" + name + ", #" + name + " * { font-family: " + CssString(family) +
                          "; font-size: " + std::to_string(pixels) + "px; }";
  gtk_css_provider_load_from_data(style_->provider, css.c_str(), -1, nullptr);
}

void NativeWindow::Show() {
  // Set before OnShow runs, so that a Close called from that handler takes effect.
  visible_ = true;
  if (window_ != nullptr) gtk_widget_show_all(window_);
  if (OnShow) OnShow();
}

void NativeWindow::Close() {
  // The loop is quit even if the window is hidden already, so that a pending RunModal can't be
  // left waiting.
  if (modal_loop_ != nullptr) g_main_loop_quit(static_cast<GMainLoop*>(modal_loop_));
  if (!visible_) return;
  // Cleared before OnClose is called; a Close from inside that handler then returns early instead
  // of calling it again.
  visible_ = false;
  if (window_ != nullptr) gtk_widget_hide(window_);
  if (OnClose) OnClose();
}

void NativeWindow::Repaint() {
  // This only marks the window for drawing, so the message processing has to come after it.
  if (window_ != nullptr) gtk_widget_queue_draw(window_);
  ProcessMessages();
}

uint32_t NativeWindow::Handle() const {
  if (window_ == nullptr) return 0;
  // There is no GdkWindow until the widget is realized, and an X id exists only on the X11
  // backend; in both other cases the handle is 0.
  GdkWindow* w = gtk_widget_get_window(window_);
  if (w == nullptr || !GDK_IS_X11_WINDOW(w)) return 0;
  return static_cast<uint32_t>(gdk_x11_window_get_xid(w));
}

namespace {

// Escape in a window with a cancel button presses it; Tab follows the
// window's own order when it has one.
gboolean OnWindowKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* window = static_cast<NativeWindow*>(data);
  // TRUE swallows the key before the focused widget sees it. FALSE, as when there is no enabled
  // cancel button, lets GTK handle Escape in its usual way.
  if (event->keyval == GDK_KEY_Escape) return window->PressCancel() ? TRUE : FALSE;
  if (event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab) {
    // Under X, Shift+Tab usually arrives as a symbol of its own, ISO_Left_Tab; the shift state
    // covers a plain Tab with Shift held.
    const bool back = event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK) != 0;
    return window->MoveFocus(!back) ? TRUE : FALSE;
  }
  return FALSE;
}

}  // namespace

bool NativeWindow::PressCancel() {
  // False tells OnWindowKey that nothing was pressed, so the key isn't swallowed.
  if (cancel_ == nullptr || !cancel_->Enabled()) return false;
  cancel_->Click();
  return true;
}

void NativeWindow::SetTransientFor(uint32_t owner) {
  owner_ = owner;
  if (window_ == nullptr || owner == 0) return;
  // Realizing creates the GdkWindow that the owner is attached to, so this works before the first
  // Show.
  gtk_widget_realize(window_);
  GdkWindow* own = gtk_widget_get_window(window_);
  GdkDisplay* display = gtk_widget_get_display(window_);
  if (own == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  // The owner is known only by its X id and may belong to another process, so GDK needs a wrapper
  // for it; the reference is dropped after the call.
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, owner);
  if (foreign == nullptr) return;  // gone meanwhile
  gdk_window_set_transient_for(own, foreign);
  g_object_unref(foreign);
}

void NativeWindow::SetDefaultButton(NativeButton* button) {
  if (window_ == nullptr || button == nullptr || button->Widget() == nullptr) return;
  // GTK accepts only a widget that can be the default, so this has to come before
  // gtk_window_set_default.
  gtk_widget_set_can_default(button->Widget(), TRUE);
  gtk_window_set_default(GTK_WINDOW(window_), button->Widget());
}

void NativeWindow::HookKeys() {
  // SetCancelButton and SetTabOrder both come here; the flag keeps the handler connected once,
  // whichever is called first and however often.
  if (window_ == nullptr || keys_hooked_) return;
  keys_hooked_ = true;
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnWindowKey), this);
}

void NativeWindow::SetCancelButton(NativeButton* button) {
  cancel_ = button;
  HookKeys();
}

void NativeWindow::SetTabOrder(std::vector<NativeControl*> controls) {
  // The pointers are not owned; the listed controls must live as long as MoveFocus can be called.
  tab_order_ = std::move(controls);
  HookKeys();
}

bool NativeWindow::MoveFocus(bool forward) {
  const int count = static_cast<int>(tab_order_.size());
  if (count == 0) return false;
  int at = -1;
  for (int i = 0; i < count; ++i)
    if (tab_order_[static_cast<size_t>(i)]->Focused()) at = i;
  for (int step = 1; step <= count; ++step) {
    // With four controls and the last focused (at 3), a forward step gives 4 % 4 = 0. Going back
    // from 0 gives -1 % 4 = -1 in C++, and adding 4 before the second % turns that into 3. With
    // nothing focused, the search starts at the first control going forward and at the last going
    // back.
    const int next = at < 0 ? (forward ? step - 1 : count - step)
                            : ((at + (forward ? step : -step)) % count + count) % count;
    // Controls that refuse the focus, such as hidden or disabled ones, are stepped over. After
    // count steps all have been tried, including the one that started, and Tab is left to GTK.
    if (tab_order_[static_cast<size_t>(next)]->SetFocus()) return true;
  }
  return false;
}

int NativeWindow::RunModal() {
  if (window_ == nullptr) throw std::runtime_error("A dialog needs a display");
  if (modal_loop_ != nullptr) throw std::runtime_error("The dialog is shown already");
  // The result stays 0 when the window is closed by any way other than EndModal.
  modal_result_ = 0;
  gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Stored before Show, so that an EndModal from OnShow already finds a running dialog.
  modal_loop_ = loop;
  Show();
  gtk_window_present(GTK_WINDOW(window_));
  // OnShow may have closed the window. A quit issued before g_main_loop_run is lost, so without
  // this test the loop would wait for a window that is no longer there.
  if (visible_) g_main_loop_run(loop);
  // Cleared before the unref and the Close below, which would otherwise quit a freed loop.
  modal_loop_ = nullptr;
  g_main_loop_unref(loop);
  gtk_window_set_modal(GTK_WINDOW(window_), FALSE);
  // Does nothing if the window was closed already; it hides the window when the loop ended in
  // another way.
  Close();
  return modal_result_;
}

void NativeWindow::EndModal(int result) {
  // Stored before Close, so the result is in place when OnClose runs.
  modal_result_ = result;
  if (modal_loop_ != nullptr) g_main_loop_quit(static_cast<GMainLoop*>(modal_loop_));
  Close();
}

NativeControl::~NativeControl() { DropWidget(widget_); }

bool NativeControl::Enabled() const {
  // The widget's own flag is read, not that of its parents; a control on a disabled parent still
  // counts as enabled here.
  return widget_ != nullptr ? gtk_widget_get_sensitive(widget_) != FALSE : enabled_;
}

void NativeControl::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (widget_ != nullptr) gtk_widget_set_sensitive(widget_, enabled ? TRUE : FALSE);
}

bool NativeControl::Visible() const {
  return widget_ != nullptr ? gtk_widget_get_visible(widget_) != FALSE : visible_;
}

void NativeControl::SetVisible(bool visible) {
  visible_ = visible;
  if (widget_ == nullptr) return;
  // Kept hidden when the window shows all its controls.
  gtk_widget_set_no_show_all(widget_, visible ? FALSE : TRUE);
  // The no-show-all flag has to be cleared by now, because gtk_widget_show_all skips a widget that
  // still has it.
  if (visible)
    gtk_widget_show_all(widget_);
  else
    gtk_widget_hide(widget_);
}

bool NativeControl::Focused() const {
  GtkWidget* target = FocusTarget();
  // Tells whether this is the focus widget inside its window; the window itself need not be the
  // active one.
  return target != nullptr && gtk_widget_is_focus(target) != FALSE;
}

void NativeControl::SetHint(const std::string& hint) {
  hint_ = hint;
  // A null text removes the tooltip.
  if (widget_ != nullptr) gtk_widget_set_tooltip_text(widget_, hint.empty() ? nullptr : hint.c_str());
}

void NativeControl::SetSizeRequest(int width, int height) {
  if (widget_ != nullptr) gtk_widget_set_size_request(widget_, width, height);
}

bool NativeControl::SetFocus() {
  GtkWidget* target = FocusTarget();
  // The visible and sensitive tests take in the parents too, so a control on a hidden page or a
  // disabled panel is refused.
  if (target == nullptr || !gtk_widget_is_visible(target) || !gtk_widget_is_sensitive(target) ||
      !gtk_widget_get_can_focus(target))
    return false;
  gtk_widget_grab_focus(target);
  // The outcome is read back instead of assumed, since MoveFocus goes on to the next control on
  // false.
  return gtk_widget_is_focus(target) != FALSE;
}

// Takes over a new widget and puts it on the panel. The panel must have a widget; the constructors
// check that before they call.
void NativeControl::Adopt(GtkWidget* widget, NativePanel& panel, const Placement& at) {
  widget_ = widget;
  // Turns the floating reference into one owned by this object, which the destructor releases
  // through DropWidget.
  g_object_ref_sink(widget_);
  const AxisPlace h = PlaceAxis(at.left, at.width, at.right);
  const AxisPlace v = PlaceAxis(at.top, at.height, at.bottom);
  gtk_widget_set_halign(widget_, h.align);
  gtk_widget_set_valign(widget_, v.align);
  gtk_widget_set_margin_start(widget_, h.start);
  gtk_widget_set_margin_end(widget_, h.end);
  gtk_widget_set_margin_top(widget_, v.start);
  gtk_widget_set_margin_bottom(widget_, v.end);
  gtk_widget_set_size_request(widget_, h.size, v.size);
  gtk_overlay_add_overlay(GTK_OVERLAY(panel.Widget()), widget_);
}

NativePanel::NativePanel(NativeWindow& window, PanelAlign align, int size) {
  if (window.column_ == nullptr) return;
  overlay_ = gtk_overlay_new();
  g_object_ref_sink(overlay_);
  // The overlay takes its size from its main child; the controls lie over it.
  GtkWidget* base = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (align != PanelAlign::Client) gtk_widget_set_size_request(base, -1, size);
  gtk_container_add(GTK_CONTAINER(overlay_), base);
  // Panels stack in the order they are made: those at the bottom are packed from the end, so the
  // first of them lies lowest, and the others follow from the top. Only a Client panel expands
  // into the height left over.
  GtkBox* column = GTK_BOX(window.column_);
  if (align == PanelAlign::Bottom)
    gtk_box_pack_end(column, overlay_, FALSE, FALSE, 0);
  else
    gtk_box_pack_start(column, overlay_, align == PanelAlign::Client, TRUE, 0);
}

NativePanel::NativePanel(NativeStack& stack) {
  if (stack.Widget() == nullptr) return;
  overlay_ = gtk_overlay_new();
  g_object_ref_sink(overlay_);
  gtk_container_add(GTK_CONTAINER(overlay_), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(stack.Widget()), overlay_);
  // The first page made for a stack counts as its current page until ShowPage names another.
  if (stack.page_ == nullptr) stack.page_ = this;
}

NativePanel::~NativePanel() { DropWidget(overlay_); }

NativeLabel::NativeLabel(NativePanel& panel, const Placement& at, const std::string& text) : text_(text) {
  if (panel.Widget() == nullptr) return;
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
  // Text too long for its placement ends in an ellipsis; SetWordWrap switches this off, as wrapped
  // text runs on over further lines.
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  Adopt(label, panel, at);
}

std::string NativeLabel::Text() const {
  return Widget() != nullptr ? gtk_label_get_text(GTK_LABEL(Widget())) : text_;
}

void NativeLabel::SetText(const std::string& text) {
  text_ = text;
  if (Widget() != nullptr) gtk_label_set_text(GTK_LABEL(Widget()), text.c_str());
}

void NativeLabel::SetWordWrap(bool wrap) {
  if (Widget() == nullptr) return;
  GtkLabel* label = GTK_LABEL(Widget());
  gtk_label_set_line_wrap(label, wrap ? TRUE : FALSE);
  gtk_label_set_ellipsize(label, wrap ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
  // Wrapped, the label is as wide as its placement, not as its longest paragraph.
  gtk_label_set_max_width_chars(label, wrap ? 1 : -1);
}

namespace {

// A style sheet for the one widget.
void StyleWidget(GtkWidget* widget, const std::string& css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  // One priority step above the sheet of NativeWindow::SetFont, so a label's own font wins over
  // the window's. The style context keeps its own reference to the provider, so ours is released
  // below.
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  g_object_unref(provider);
}

}  // namespace

void NativeLabel::SetBold(int pixels) {
  if (Widget() != nullptr)
    StyleWidget(Widget(), "label { font-weight: bold; font-size: " + std::to_string(pixels) + "px; }");
}

void NativeLabel::SetFont(const std::string& family, int pixels) {
  if (Widget() != nullptr)
    StyleWidget(Widget(),
                "label { font-family: " + CssString(family) + "; font-size: " + std::to_string(pixels) + "px; }");
}

void NativeLabel::SetRightAligned(bool right) {
  if (Widget() != nullptr) gtk_label_set_xalign(GTK_LABEL(Widget()), right ? 1.0f : 0.0f);
}

NativeProgressBar::NativeProgressBar(NativePanel& panel, const Placement& at) {
  if (panel.Widget() == nullptr) return;
  Adopt(gtk_progress_bar_new(), panel, at);
}

void NativeProgressBar::SetRange(int min, int max) {
  min_ = min;
  // A maximum below the minimum is raised to it, as std::clamp in Apply requires an ordered range.
  max_ = std::max(min, max);
  Apply();
}

void NativeProgressBar::SetPosition(int position) {
  position_ = position;
  Apply();
}

double NativeProgressBar::Fraction() const {
  // Range 0 to 200 and position 50 give 0.25. An empty range gives 0 instead of dividing by zero.
  return max_ == min_ ? 0.0 : static_cast<double>(position_ - min_) / (max_ - min_);
}

void NativeProgressBar::Apply() {
  // The clamped position is stored, so narrowing the range loses the old one: position 50 in a new
  // range 0 to 10 becomes 10 and stays there if the range grows again.
  position_ = std::clamp(position_, min_, max_);
  if (Widget() != nullptr) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(Widget()), Fraction());
}

NativeMemo::NativeMemo(NativePanel& panel, const Placement& at) {
  if (panel.Widget() == nullptr) return;
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  // The scroller around the view is what gets adopted and placed, while the text calls go to this
  // inner widget, which the scroller owns.
  view_ = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view_), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view_), GTK_WRAP_NONE);
  gtk_container_add(GTK_CONTAINER(scroller), view_);
  Adopt(scroller, panel, at);
}

void NativeMemo::AddLine(const std::string& line) {
  if (view_ != nullptr) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    // The line break goes before each line except the first, so the text never gets a trailing one
    // from here. This needs lines_ to be updated after the insertion, and Clear to empty it
    // together with the buffer.
    const std::string text = (lines_.empty() ? "" : "\n") + line;
    gtk_text_buffer_insert(buffer, &end, text.c_str(), -1);
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_place_cursor(buffer, &end);
    // The cursor was just moved to the end, so scrolling to its mark keeps the newest line in
    // view.
    gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(view_), gtk_text_buffer_get_insert(buffer));
  }
  lines_.push_back(line);
}

void NativeMemo::Clear() {
  lines_.clear();
  if (view_ != nullptr) gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_)), "", -1);
}

std::string NativeMemo::Text() const {
  if (view_ == nullptr) {
    std::string text;
    // Joined as AddLine fills the buffer: "a" and "b" give "a\nb" with or without a display.
    for (size_t i = 0; i < lines_.size(); ++i) text += (i ? "\n" : "") + lines_[i];
    return text;
  }
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // GTK returns a newly allocated copy, which has to be freed after it is copied into the string.
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

NativeButton::NativeButton(NativePanel& panel, const Placement& at, const std::string& caption) : caption_(caption) {
  if (panel.Widget() == nullptr) return;
  GtkWidget* button = gtk_button_new_with_label(caption.c_str());
  g_signal_connect(button, "clicked", G_CALLBACK(OnClicked), this);
  Adopt(button, panel, at);
}

std::string NativeButton::Caption() const {
  return Widget() != nullptr ? gtk_button_get_label(GTK_BUTTON(Widget())) : caption_;
}

void NativeButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (Widget() != nullptr) gtk_button_set_label(GTK_BUTTON(Widget()), caption.c_str());
}

void NativeButton::SetWordWrap(bool wrap) {
  if (Widget() == nullptr) return;
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(Widget()));
  // The child is a plain label for a button made from a caption; anything else is left alone.
  if (label == nullptr || !GTK_IS_LABEL(label)) return;
  gtk_label_set_line_wrap(GTK_LABEL(label), wrap ? TRUE : FALSE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  // A maximum of one character keeps the caption's length from widening the button, so the width
  // comes from the placement and the text wraps inside it.
  gtk_label_set_max_width_chars(GTK_LABEL(label), wrap ? 1 : -1);
}

void NativeButton::Click() {
  if (!Enabled()) return;
  // With a widget, the "clicked" signal brings the call to OnClick by way of OnClicked; calling it
  // here as well would run it twice.
  if (Widget() != nullptr)
    gtk_button_clicked(GTK_BUTTON(Widget()));
  else if (OnClick)
    OnClick();
}

namespace {

void OnToggled(GtkToggleButton*, gpointer box) { static_cast<NativeCheckBox*>(box)->Toggled(); }

}  // namespace

NativeCheckBox::NativeCheckBox(NativePanel& panel, const Placement& at, const std::string& caption)
    : caption_(caption) {
  if (panel.Widget() == nullptr) return;
  GtkWidget* box = gtk_check_button_new_with_label(caption.c_str());
  g_signal_connect(box, "toggled", G_CALLBACK(OnToggled), this);
  Adopt(box, panel, at);
}

std::string NativeCheckBox::Caption() const {
  return Widget() != nullptr ? gtk_button_get_label(GTK_BUTTON(Widget())) : caption_;
}

bool NativeCheckBox::Checked() const {
  return Widget() != nullptr ? gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Widget())) != FALSE : checked_;
}

void NativeCheckBox::SetChecked(bool checked) {
  checked_ = checked;
  if (Widget() == nullptr) return;
  // Setting the state emits "toggled" before the call returns. The flag makes Toggled skip
  // OnClick, which is meant for clicks and not for changes made by the program.
  quiet_ = true;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Widget()), checked ? TRUE : FALSE);
  quiet_ = false;
}

void NativeCheckBox::Click() {
  if (!Enabled()) return;
  if (Widget() != nullptr) {
    gtk_button_clicked(GTK_BUTTON(Widget()));  // "toggled" follows
    return;
  }
  // Flipped before OnClick, so the handler reads the new state, just as it does with a widget.
  checked_ = !checked_;
  if (OnClick) OnClick();
}

void NativeCheckBox::Toggled() {
  // Updates the field even for a quiet change, so it agrees with the widget.
  checked_ = Checked();
  if (!quiet_ && OnClick) OnClick();
}

namespace {

// Every widget inside the container but `keep`, however deep, takes no focus.
void KeepFocusOff(GtkWidget* container, GtkWidget* keep) {
  // Unlike gtk_container_foreach, forall also visits internal children, such as the parts a combo
  // box builds for itself. The kept widget travels as the user data, since a lambda with a capture
  // can't be a C callback.
  gtk_container_forall(
      GTK_CONTAINER(container),
      [](GtkWidget* child, gpointer field) {
        if (child == field) return;
        gtk_widget_set_can_focus(child, FALSE);
        if (GTK_IS_CONTAINER(child)) KeepFocusOff(child, static_cast<GtkWidget*>(field));
      },
      keep);
}

}  // namespace

NativeComboEdit::NativeComboEdit(NativePanel& panel, const Placement& at) {
  if (panel.Widget() == nullptr) return;
  GtkWidget* combo = gtk_combo_box_text_new_with_entry();
  GtkWidget* entry = gtk_bin_get_child(GTK_BIN(combo));
  // Return in the field presses the window's default button.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  // Tab goes from the field to the next control, not to the list's arrow.
  KeepFocusOff(combo, entry);
  Adopt(combo, panel, at);
}

GtkWidget* NativeComboEdit::FocusTarget() const {
  // The entry inside the combo box takes the focus and holds the text, so Focused, SetFocus, Text
  // and SetText all work on it.
  return Widget() != nullptr ? gtk_bin_get_child(GTK_BIN(Widget())) : nullptr;
}

void NativeComboEdit::Clear() {
  items_.clear();
  if (Widget() != nullptr) gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(Widget()));
}

void NativeComboEdit::Add(const std::string& text) {
  items_.push_back(text);
  if (Widget() != nullptr) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(Widget()), text.c_str());
}

std::string NativeComboEdit::Text() const {
  return Widget() != nullptr ? gtk_entry_get_text(GTK_ENTRY(FocusTarget())) : text_;
}

void NativeComboEdit::SetText(const std::string& text) {
  text_ = text;
  if (Widget() != nullptr) gtk_entry_set_text(GTK_ENTRY(FocusTarget()), text.c_str());
}

void NativeComboEdit::SetItemIndex(int index) {
  // An index outside the list, such as -1, empties the field.
  SetText(index >= 0 && index < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(index)] : "");
}

NativeColorPanel::NativeColorPanel(NativePanel& panel, const Placement& at, uint32_t rgb) : rgb_(rgb & 0xFFFFFFu) {
  if (panel.Widget() == nullptr) return;
  GtkWidget* area = gtk_drawing_area_new();
  char css[64];
  // The mask in the constructor leaves 24 bits, so the number always fits six digits: 0xFF8000
  // gives "#FF8000". The whole rule is 32 characters long and fits the buffer.
  std::snprintf(css, sizeof css, "* { background-color: #%06X; }", static_cast<unsigned>(rgb_));
  StyleWidget(area, css);
  Adopt(area, panel, at);
}

NativeStack::NativeStack(NativePanel& panel, const Placement& at) {
  if (panel.Widget() == nullptr) return;
  GtkWidget* stack = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_NONE);
  Adopt(stack, panel, at);
}

void NativeStack::ShowPage(const NativePanel& page) {
  page_ = &page;
  if (Widget() != nullptr && page.Widget() != nullptr) {
    // A GtkStack switches only to a child that is visible, so the page is shown first.
    gtk_widget_show_all(page.Widget());
    gtk_stack_set_visible_child(GTK_STACK(Widget()), page.Widget());
  }
}

NativeRadioButton::NativeRadioButton(NativePanel& panel, const Placement& at, const std::string& caption,
                                     NativeRadioButton* first)
    : first_(first != nullptr ? first : this), caption_(caption) {
  // The group's list lives in its first button, which lists itself too. Pass that same first
  // button for each later member: only it has the list and the extra button below, and it has to
  // stay alive while the others use them.
  first_->group_.push_back(this);
  if (panel.Widget() == nullptr) return;
  if (first == nullptr) {
    // GTK keeps one button of a radio group active at all times. This extra member is never put on
    // a panel and stands for "none checked"; being first in the group it starts active, so no
    // visible button starts checked.
    none_ = gtk_radio_button_new(nullptr);
    g_object_ref_sink(none_);
  }
  GtkWidget* button = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(first_->none_), caption.c_str());
  Adopt(button, panel, at);
}

NativeRadioButton::~NativeRadioButton() {
  // It has no parent that would destroy it, so its creator does.
  if (none_ != nullptr) {
    gtk_widget_destroy(none_);
    g_object_unref(none_);
  }
}

std::string NativeRadioButton::Caption() const {
  return Widget() != nullptr ? gtk_button_get_label(GTK_BUTTON(Widget())) : caption_;
}

void NativeRadioButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (Widget() != nullptr) gtk_button_set_label(GTK_BUTTON(Widget()), caption.c_str());
}

bool NativeRadioButton::Checked() const {
  return Widget() != nullptr ? gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Widget())) != FALSE : checked_;
}

void NativeRadioButton::SetChecked(bool checked) {
  if (Widget() != nullptr) {
    if (checked)
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Widget()), TRUE);
    else if (Checked())
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(first_->none_), TRUE);
    return;
  }
  if (checked)
    for (NativeRadioButton* other : first_->group_) other->checked_ = false;
  checked_ = checked;
}

NativeComboBox::NativeComboBox(NativePanel& panel, const Placement& at) {
  if (panel.Widget() == nullptr) return;
  Adopt(gtk_combo_box_text_new(), panel, at);
}

void NativeComboBox::Clear() {
  items_.clear();
  index_ = -1;
  if (Widget() != nullptr) gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(Widget()));
}

void NativeComboBox::Add(const std::string& text) {
  items_.push_back(text);
  if (Widget() != nullptr) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(Widget()), text.c_str());
}

int NativeComboBox::ItemIndex() const {
  return Widget() != nullptr ? gtk_combo_box_get_active(GTK_COMBO_BOX(Widget())) : index_;
}

void NativeComboBox::SetItemIndex(int index) {
  // An index outside the items means no selection, which GTK also writes as -1.
  index_ = index >= 0 && index < Count() ? index : -1;
  if (Widget() != nullptr) gtk_combo_box_set_active(GTK_COMBO_BOX(Widget()), index_);
}

namespace {

enum { kCheckColumn, kTextColumn };

void OnCheckToggled(GtkCellRendererToggle*, gchar* path, gpointer store) {
  GtkTreeModel* model = GTK_TREE_MODEL(store);
  GtkTreeIter iter;
  // The path is the row's place as text, so "2" is the third row of this flat list.
  if (!gtk_tree_model_get_iter_from_string(model, &iter, path)) return;
  gboolean checked = FALSE;
  gtk_tree_model_get(model, &iter, kCheckColumn, &checked, -1);
  // The toggle renderer only reports the click; the tick changes because the model does.
  gtk_list_store_set(GTK_LIST_STORE(store), &iter, kCheckColumn, !checked, -1);
}

}  // namespace

NativeListBox::NativeListBox(NativePanel& panel, const Placement& at, bool check_boxes) {
  if (panel.Widget() == nullptr) return;
  GtkListStore* store = gtk_list_store_new(2, G_TYPE_BOOLEAN, G_TYPE_STRING);
  // This reference is kept until the destructor. The view holds another, so the store lives as
  // long as either needs it.
  store_ = store;
  view_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view_), FALSE);
  if (check_boxes) {
    GtkCellRenderer* toggle = gtk_cell_renderer_toggle_new();
    // The handler gets the store and not this object, since the ticks are kept nowhere else while
    // there is a widget.
    g_signal_connect(toggle, "toggled", G_CALLBACK(OnCheckToggled), store);
    gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view_), -1, "", toggle, "active", kCheckColumn,
                                                nullptr);
  }
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view_), -1, "", gtk_cell_renderer_text_new(), "text",
                                              kTextColumn, nullptr);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroller), view_);
  Adopt(scroller, panel, at);
}

NativeListBox::~NativeListBox() {
  if (store_ != nullptr) g_object_unref(store_);
}

void NativeListBox::Clear() {
  rows_.clear();
  index_ = -1;
  if (store_ != nullptr) gtk_list_store_clear(GTK_LIST_STORE(store_));
}

void NativeListBox::Add(const std::string& text, bool checked) {
  // Rows live in one place only: in rows_ without a display, otherwise in the store. The other
  // methods choose between them by the same test.
  if (store_ == nullptr) {
    rows_.push_back({text, checked});
    return;
  }
  GtkTreeIter iter;
  gtk_list_store_append(GTK_LIST_STORE(store_), &iter);
  gtk_list_store_set(GTK_LIST_STORE(store_), &iter, kCheckColumn, checked ? TRUE : FALSE, kTextColumn, text.c_str(),
                     -1);
}

namespace {

bool NthRow(void* store, int index, GtkTreeIter* iter) {
  // The index is tested first because GTK doesn't accept a negative one. Past the last row the
  // call returns false, and the iterator must not be used.
  return index >= 0 && gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), iter, nullptr, index);
}

}  // namespace

void NativeListBox::Delete(int index) {
  if (store_ == nullptr) {
    if (index < 0 || index >= Count()) return;
    rows_.erase(rows_.begin() + index);
    if (index_ >= Count()) index_ = -1;
    return;
  }
  GtkTreeIter iter;
  if (NthRow(store_, index, &iter)) gtk_list_store_remove(GTK_LIST_STORE(store_), &iter);
}

int NativeListBox::Count() const {
  return store_ != nullptr ? gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store_), nullptr)
                           : static_cast<int>(rows_.size());
}

std::vector<std::string> NativeListBox::Items() const {
  std::vector<std::string> items;
  for (int i = 0; i < Count(); ++i) {
    if (store_ == nullptr) {
      items.push_back(rows_[static_cast<size_t>(i)].text);
      continue;
    }
    GtkTreeIter iter;
    gchar* text = nullptr;
    // The string comes back as a copy owned by the caller, hence the g_free. A row without text
    // still adds an empty item, so positions match the row numbers.
    if (NthRow(store_, i, &iter)) gtk_tree_model_get(GTK_TREE_MODEL(store_), &iter, kTextColumn, &text, -1);
    items.emplace_back(text != nullptr ? text : "");
    g_free(text);
  }
  return items;
}

bool NativeListBox::Checked(int index) const {
  if (store_ == nullptr) return index >= 0 && index < Count() && rows_[static_cast<size_t>(index)].checked;
  GtkTreeIter iter;
  gboolean checked = FALSE;
  if (NthRow(store_, index, &iter)) gtk_tree_model_get(GTK_TREE_MODEL(store_), &iter, kCheckColumn, &checked, -1);
  return checked != FALSE;
}

void NativeListBox::SetChecked(int index, bool checked) {
  if (store_ == nullptr) {
    if (index >= 0 && index < Count()) rows_[static_cast<size_t>(index)].checked = checked;
    return;
  }
  GtkTreeIter iter;
  if (NthRow(store_, index, &iter))
    gtk_list_store_set(GTK_LIST_STORE(store_), &iter, kCheckColumn, checked ? TRUE : FALSE, -1);
}

int NativeListBox::ItemIndex() const {
  if (store_ == nullptr) return index_;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view_));
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return -1;
  GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
  // The list is flat, so the first index is the row number. The array belongs to the path and has
  // to be read before the path is freed.
  const int index = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  return index;
}

void NativeListBox::SetItemIndex(int index) {
  if (store_ == nullptr) {
    index_ = index >= 0 && index < Count() ? index : -1;
    return;
  }
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view_));
  GtkTreeIter iter;
  if (NthRow(store_, index, &iter))
    gtk_tree_selection_select_iter(selection, &iter);
  else
    gtk_tree_selection_unselect_all(selection);
}

namespace {

void OnEntryChanged(GtkEditable*, gpointer entry) {
  auto* e = static_cast<NativeEntry*>(entry);
  if (e->OnChange) e->OnChange();
}

void OnEntryActivate(GtkEntry*, gpointer entry) { static_cast<NativeEntry*>(entry)->PressEnter(); }

}  // namespace

NativeEntry::NativeEntry(NativePanel& panel, const Placement& at) {
  if (panel.Widget() == nullptr) return;
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_invisible_char(GTK_ENTRY(entry), '*');
  g_signal_connect(entry, "changed", G_CALLBACK(OnEntryChanged), this);
  g_signal_connect(entry, "activate", G_CALLBACK(OnEntryActivate), this);
  Adopt(entry, panel, at);
}

std::string NativeEntry::Text() const {
  return Widget() != nullptr ? gtk_entry_get_text(GTK_ENTRY(Widget())) : text_;
}

void NativeEntry::SetText(const std::string& text) {
  if (Widget() != nullptr) {
    // The field isn't updated on this path; Text reads the widget whenever there is one.
    gtk_entry_set_text(GTK_ENTRY(Widget()), text.c_str());  // "changed" tells OnChange
    return;
  }
  const bool changed = text != text_;
  text_ = text;
  // Called after the new text is stored, so the handler can read it, and not at all when the text
  // stays the same.
  if (changed && OnChange) OnChange();
}

bool NativeEntry::Masked() const {
  return Widget() != nullptr ? gtk_entry_get_visibility(GTK_ENTRY(Widget())) == FALSE : masked_;
}

void NativeEntry::SetMasked(bool masked) {
  masked_ = masked;
  if (Widget() != nullptr) gtk_entry_set_visibility(GTK_ENTRY(Widget()), masked ? FALSE : TRUE);
}

void NativeEntry::PressEnter() {
  if (OnEnter) OnEnter();
}

// Only remembers where the tree belongs; Make builds the widget on first use. The panel therefore
// has to be alive still at that time.
NativeFolderTree::NativeFolderTree(NativePanel& panel, const Placement& at) : panel_(&panel), at_(at) {}

void NativeFolderTree::Make() {
  if (Widget() != nullptr || panel_->Widget() == nullptr) return;
  Adopt(gtk_file_chooser_widget_new(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER), *panel_, at_);
  // The window may be on screen already, so a widget made this late has to be shown here.
  gtk_widget_show_all(Widget());
}

bool NativeFolderTree::FocusTree() {
  Make();
  return SetFocus();
}

std::string NativeFolderTree::Folder() const {
  // Until the widget exists, the folder last given to SetFolder is the answer.
  if (Widget() == nullptr) return folder_;
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(Widget()));
  std::string folder = name != nullptr ? name : "";
  g_free(name);
  return folder;
}

void NativeFolderTree::SetFolder(const std::string& folder) {
  folder_ = folder;
  // The folder is stored first, so it isn't lost when Make can create no widget.
  Make();
  if (Widget() != nullptr) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(Widget()), folder.c_str());
}

namespace {

// Runs a chooser dialog; the chosen name, none when cancelled.
std::optional<std::string> RunChooser(GtkWidget* dialog) {
  std::optional<std::string> chosen;
  // Blocks in a nested main loop until the dialog is answered. The name has to be read before the
  // dialog is destroyed, which happens here for every answer, so callers must not use the dialog
  // afterwards.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name != nullptr) chosen = name;
    g_free(name);
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

GtkWidget* NewChooser(NativeWindow& owner, const std::string& title, GtkFileChooserAction action) {
  // The arguments after the action are pairs of button label and response, ended by the null
  // pointer. RunChooser takes only the ACCEPT response as a choice.
  return gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(owner.Widget()), action, "_Cancel",
                                     GTK_RESPONSE_CANCEL, action == GTK_FILE_CHOOSER_ACTION_OPEN ? "_Open" : "_Select",
                                     GTK_RESPONSE_ACCEPT, nullptr);
}

// The parts of a text between the separators, empty ones kept.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    // "a||b" gives "a", "" and "b", and an empty text gives one empty part, so the result is never
    // empty.
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::optional<std::string> ChooseFolder(NativeWindow& owner, const std::string& title, const std::string& start) {
  if (owner.Widget() == nullptr) return std::nullopt;
  GtkWidget* dialog = NewChooser(owner, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  if (!start.empty()) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), start.c_str());
  return RunChooser(dialog);
}

std::optional<std::string> ChooseFile(NativeWindow& owner, const std::string& title, const std::string& filter,
                                      const std::string& file) {
  if (owner.Widget() == nullptr) return std::nullopt;
  GtkWidget* dialog = NewChooser(owner, title, GTK_FILE_CHOOSER_ACTION_OPEN);
  gtk_window_set_resizable(GTK_WINDOW(dialog), TRUE);
  const std::vector<std::string> parts = SplitAt(filter, '|');
  // The filter is a run of name and pattern pairs: "Text|*.txt;*.log|All|*.*" makes two filters,
  // the first with two patterns. A last name without patterns is ignored, and so an empty filter
  // adds none.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, parts[i].c_str());
    for (const std::string& pattern : SplitAt(parts[i + 1], ';'))
      if (!pattern.empty()) gtk_file_filter_add_pattern(f, pattern == "*.*" ? "*" : pattern.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), f);
  }
  if (!file.empty()) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), file.c_str());
  return RunChooser(dialog);
}

}  // namespace solvan::ui
