#include "platform/ui/native_dialog.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/start_theme.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <gdk/gdkx.h>

namespace solvan::ui {
namespace {

// Every text that goes into CSS as a quoted string.
std::string CssString(const std::string& text) {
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
  GtkAlign align;
  int start, end, size;
};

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
  auto* b = static_cast<NativeButton*>(button);
  if (b->OnClick) b->OnClick();
}

// The widget, destroyed (out of its parent) and released.
void DropWidget(GtkWidget* widget) {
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
  gtk_widget_set_name(window_, ("solvan-native-window-" + std::to_string(++windows)).c_str());
  column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), column_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
}

NativeWindow::~NativeWindow() {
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

void NativeWindow::SetFont(const std::string& family, int pixels) {
  if (window_ == nullptr) return;
  if (!style_) {
    style_ = std::make_unique<Style>();
    style_->provider = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style_->provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string name = gtk_widget_get_name(window_);
  const std::string css = "#" + name + ", #" + name + " * { font-family: " + CssString(family) +
                          "; font-size: " + std::to_string(pixels) + "px; }";
  gtk_css_provider_load_from_data(style_->provider, css.c_str(), -1, nullptr);
}

void NativeWindow::Show() {
  visible_ = true;
  if (window_ != nullptr) gtk_widget_show_all(window_);
  if (OnShow) OnShow();
}

void NativeWindow::Close() {
  if (!visible_) return;
  visible_ = false;
  if (window_ != nullptr) gtk_widget_hide(window_);
  if (OnClose) OnClose();
}

void NativeWindow::Repaint() {
  if (window_ != nullptr) gtk_widget_queue_draw(window_);
  ProcessMessages();
}

uint32_t NativeWindow::Handle() const {
  if (window_ == nullptr) return 0;
  GdkWindow* w = gtk_widget_get_window(window_);
  if (w == nullptr || !GDK_IS_X11_WINDOW(w)) return 0;
  return static_cast<uint32_t>(gdk_x11_window_get_xid(w));
}

NativeControl::~NativeControl() { DropWidget(widget_); }

bool NativeControl::Enabled() const {
  return widget_ != nullptr ? gtk_widget_get_sensitive(widget_) != FALSE : enabled_;
}

void NativeControl::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (widget_ != nullptr) gtk_widget_set_sensitive(widget_, enabled ? TRUE : FALSE);
}

void NativeControl::Adopt(GtkWidget* widget, NativePanel& panel, const Placement& at) {
  widget_ = widget;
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
  GtkBox* column = GTK_BOX(window.column_);
  if (align == PanelAlign::Bottom)
    gtk_box_pack_end(column, overlay_, FALSE, FALSE, 0);
  else
    gtk_box_pack_start(column, overlay_, align == PanelAlign::Client, TRUE, 0);
}

NativePanel::~NativePanel() { DropWidget(overlay_); }

NativeLabel::NativeLabel(NativePanel& panel, const Placement& at, const std::string& text) : text_(text) {
  if (panel.Widget() == nullptr) return;
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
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

NativeProgressBar::NativeProgressBar(NativePanel& panel, const Placement& at) {
  if (panel.Widget() == nullptr) return;
  Adopt(gtk_progress_bar_new(), panel, at);
}

void NativeProgressBar::SetRange(int min, int max) {
  min_ = min;
  max_ = std::max(min, max);
  Apply();
}

void NativeProgressBar::SetPosition(int position) {
  position_ = position;
  Apply();
}

double NativeProgressBar::Fraction() const {
  return max_ == min_ ? 0.0 : static_cast<double>(position_ - min_) / (max_ - min_);
}

void NativeProgressBar::Apply() {
  position_ = std::clamp(position_, min_, max_);
  if (Widget() != nullptr) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(Widget()), Fraction());
}

NativeMemo::NativeMemo(NativePanel& panel, const Placement& at) {
  if (panel.Widget() == nullptr) return;
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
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
    const std::string text = (lines_.empty() ? "" : "\n") + line;
    gtk_text_buffer_insert(buffer, &end, text.c_str(), -1);
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_place_cursor(buffer, &end);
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
    for (size_t i = 0; i < lines_.size(); ++i) text += (i ? "\n" : "") + lines_[i];
    return text;
  }
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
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

void NativeButton::Click() {
  if (!Enabled()) return;
  if (Widget() != nullptr)
    gtk_button_clicked(GTK_BUTTON(Widget()));
  else if (OnClick)
    OnClick();
}

}  // namespace solvan::ui
