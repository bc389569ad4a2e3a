/*
 * Shows a modal message box that answers OK or closes itself when its seconds run out.
 * TTimedMessageForm holds the state (text, countdown, result) and owns the window
 * TTimedMessageBox, which draws that state and passes keys, showing and closing back to it.
 * Button, keys, timer and window closing all end in Close, which keeps the first result. ShowModal
 * waits for that result while running the message loop, without which the countdown would stand
 * still.
 */
#include "host/runtime/forms/message_box.h"

#include <pango/pangocairo.h>

#include "platform/loop/message_loop.h"
#include "platform/ui/form.h"

using solvan::loop::MessageLoop;

namespace {

namespace ui = solvan::ui;

constexpr int kClientWidth = 369;
constexpr int kClientHeight = 79;

// A width of 0 means one line without wrapping or centring, as the seconds use it.
void DrawText(cairo_t* cr, const std::string& text, int x, int y, int width, bool centred = false) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  // Pango counts in units of 1/PANGO_SCALE, hence the factor here and on the width.
  pango_font_description_set_absolute_size(font, 12 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.c_str(), -1);
  if (width > 0) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (centred) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  }
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  // The layout keeps its own copy of the font description, so both are released separately.
  pango_font_description_free(font);
  g_object_unref(layout);
}

// The "OK" button.
class TOkButton : public ui::Control {
 public:
  TOkButton(ui::Control* owner, TTimedMessageForm& form) : ui::Control(owner), form_(form) {}

 protected:
  void Paint(cairo_t* cr, const ui::Rect&) override {
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    cairo_paint(cr);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgb(cr, Focused() ? 0 : 0.5, Focused() ? 0.47 : 0.5, Focused() ? 0.84 : 0.5);
    // The half-unit offset puts the one-unit line onto whole pixels instead of smearing it over
    // two.
    cairo_rectangle(cr, 0.5, 0.5, Width() - 1, Height() - 1);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    DrawText(cr, "OK", 0, 4, Width(), true);
  }
  void Click() override { form_.Close(mrOk); }
  // Space presses the focused button; Enter the default one, which it is; Escape cancels.
  void KeyDown(ui::KeyEvent& e) override {
    if (e.key == 13 || e.key == 32) form_.Close(mrOk);
    if (e.key == 27) form_.Close(mrCancel);
  }

 private:
  TTimedMessageForm& form_;
};

}  // namespace

// The box's window: the message, the seconds left, the button; Enter is the
// button (the default one), Escape and the close button cancel.
class TTimedMessageBox : public ui::Form {
 public:
  // Runs while the owning form is still being constructed, before its text and countdown are set,
  // so the form may only be stored and passed on here, not asked for anything.
  explicit TTimedMessageBox(TTimedMessageForm& form) : ui::Form(ui::FormKind::Dialog), form_(form) {
    SetColor(0xFFF0F0F0);
    button = new TOkButton(this, form);
    button->SetBounds({288, 51, 75, 25});
    button->SetTabStop(true);
    button->SetParent(this);
  }
  ui::Control* button;

 protected:
  void Paint(cairo_t* cr, const ui::Rect& clip) override {
    ui::Form::Paint(cr, clip);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_save(cr);
    // Cuts a long message off at its own area, so that it cannot run into the seconds and the
    // button; the restore lifts the limit again.
    cairo_rectangle(cr, 6, 6, 355, 37);
    cairo_clip(cr);
    DrawText(cr, form_.Text(), 6, 6, 355);
    cairo_restore(cr);
    DrawText(cr, form_.TimeText(), 6, 57, 0);
  }
  void KeyDown(ui::KeyEvent& e) override {
    if (e.key == 13) form_.Close(mrOk);
    if (e.key == 27) form_.Close(mrCancel);
  }
  void Shown() override { form_.FormShow(); }
  // Also harmless after OK: Close ignores a second result.
  void Closed() override { form_.Close(mrCancel); }

 private:
  TTimedMessageForm& form_;
};

TTimedMessageForm::TTimedMessageForm(ui::Form* owner, const std::string& caption, const std::string& text,
                                     int seconds)
    : box_(std::make_unique<TTimedMessageBox>(*this)), owner_(owner), text_(text), countdown_(seconds) {
  box_->SetCaption(caption);
  box_->SetBounds({0, 0, kClientWidth, kClientHeight});
  // The timer is only prepared here and starts with FormShow. The handler captures this, so the
  // form must stay at its address.
  timer_.OnTimer = [this] { TimerTimer(); };
}

TTimedMessageForm::~TTimedMessageForm() {
  // Stopped first, because its handler works on the box that is about to go.
  timer_.SetEnabled(false);
  result_ = mrCancel;  // closing the window while it goes sets nothing more
  box_.reset();
}

ui::Form& TTimedMessageForm::Window() const { return *box_; }

void TTimedMessageForm::FormShow() { timer_.SetEnabled(true); }

void TTimedMessageForm::TimerTimer() {
  --countdown_;
  // With 3 seconds the box shows 3, 2, 1 and closes on the third tick. A start of 0 or less closes
  // on the first tick.
  if (countdown_ <= 0) {
    Close(mrCancel);
    return;
  }
  // Asks for a repaint, which draws the new number through TimeText.
  box_->Invalidate();
}

void TTimedMessageForm::Close(TModalResult result) {
  if (result_ != mrNone) return;
  // Set before the box is hidden, so that a closing event set off by hiding finds a result and
  // returns at once. It also ends the wait in ShowModal.
  result_ = result;
  timer_.SetEnabled(false);
  box_->Hide();
}

TModalResult TTimedMessageForm::ShowModal() {
  // Cleared before showing: a result left over from earlier would make Close ignore the button and
  // end the wait at once.
  result_ = mrNone;
  if (owner_ != nullptr) {
    const ui::Rect o = owner_->Bounds();
    // Half the difference in size is added to the owner's corner: x 100 and width 569 give 100 +
    // (569 - 369) / 2 = 200. An owner smaller than the box gives a negative shift, so the box
    // sticks out evenly on both sides.
    box_->SetBounds({o.x + (o.width - kClientWidth) / 2, o.y + (o.height - kClientHeight) / 2, kClientWidth,
                     kClientHeight});
  } else {
    box_->Center();
  }
  box_->Show();
  box_->button->SetFocus();
  // The message loop runs meanwhile: its work and timers (the countdown among them) go on.
  while (result_ == mrNone) MessageLoop::Instance().RunUntil([this] { return result_ != mrNone; }, 1000);
  return result_;
}

TModalResult ShowTimedMessage(ui::Form* owner, const std::string& caption, const std::string& text, int seconds) {
  // Lives only for this call: the result is taken before the destructor removes the window.
  TTimedMessageForm form(owner, caption, text, seconds);
  return form.ShowModal();
}
