#include "host/runtime/forms/message_box.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <stdexcept>

#include "platform/loop/message_loop.h"

bool EnsureGtk() {
  static bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

namespace {

constexpr int kClientWidth = 369;
constexpr int kClientHeight = 79;

GtkWidget* PlacedLabel(GtkWidget* fixed, const std::string& text, int x, int y, int width, int height, bool wrap) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_yalign(GTK_LABEL(label), 0);
  if (wrap) {
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 1);  // wrap at the given width, not at the text's
  }
  if (width > 0) gtk_widget_set_size_request(label, width, height);
  gtk_fixed_put(GTK_FIXED(fixed), label, x, y);
  return label;
}

}  // namespace

TTimedMessageForm::TTimedMessageForm(GtkWindow* owner, const std::string& caption, const std::string& text,
                                     int seconds)
    : countdown_(seconds) {
  if (!EnsureGtk()) throw std::runtime_error("Unable to open a display for the message box");
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), caption.c_str());
  gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
  if (owner) gtk_window_set_transient_for(GTK_WINDOW(window_), owner);
  gtk_window_set_position(GTK_WINDOW(window_), owner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, kClientWidth, kClientHeight);
  gtk_container_add(GTK_CONTAINER(window_), fixed);
  lbl_text_ = PlacedLabel(fixed, text, 6, 6, 355, 37, true);
  lbl_time_ = PlacedLabel(fixed, std::to_string(seconds), 6, 57, 0, 0, false);
  button_ = gtk_button_new_with_label("OK");
  gtk_widget_set_size_request(button_, 75, 25);
  gtk_fixed_put(GTK_FIXED(fixed), button_, 288, 51);
  gtk_widget_set_can_default(button_, TRUE);
  gtk_window_set_default(GTK_WINDOW(window_), button_);

  g_signal_connect(button_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<TTimedMessageForm*>(self)->Close(mrOk);
                   }),
                   this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<TTimedMessageForm*>(self)->Close(mrCancel);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                     if (key->keyval != GDK_KEY_Escape) return FALSE;
                     static_cast<TTimedMessageForm*>(self)->Close(mrCancel);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "show", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<TTimedMessageForm*>(self)->FormShow();
                   }),
                   this);
}

TTimedMessageForm::~TTimedMessageForm() {
  if (timer_) MessageLoop::Instance().KillTimer(timer_);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(button_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
}

void TTimedMessageForm::FormShow() {
  if (timer_) return;
  timer_ = MessageLoop::Instance().AddTimer(1000, true, [this] { TimerTimer(); });
}

void TTimedMessageForm::TimerTimer() {
  --countdown_;
  if (countdown_ <= 0) {
    Close(mrCancel);
    return;
  }
  gtk_label_set_text(GTK_LABEL(lbl_time_), std::to_string(countdown_).c_str());
}

void TTimedMessageForm::Close(TModalResult result) {
  if (result_ != mrNone) return;
  result_ = result;
  if (timer_) {
    MessageLoop::Instance().KillTimer(timer_);
    timer_ = 0;
  }
  gtk_widget_hide(window_);
}

std::string TTimedMessageForm::TimeText() const { return gtk_label_get_text(GTK_LABEL(lbl_time_)); }

TModalResult TTimedMessageForm::ShowModal() {
  result_ = mrNone;
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(button_);
  // The box's own loop on the default context: the message loop's work and
  // timers (the countdown among them) run inside it.
  while (result_ == mrNone) g_main_context_iteration(nullptr, TRUE);
  return result_;
}

TModalResult ShowTimedMessage(GtkWindow* owner, const std::string& caption, const std::string& text, int seconds) {
  TTimedMessageForm form(owner, caption, text, seconds);
  return form.ShowModal();
}
