// A small modal message box that closes itself: the message, the seconds left
// counting down once a second, and an "OK" button. A form of the window layer;
// while open it runs the message loop, so posted work and timers go on
// meanwhile. The countdown runs on the layer's clock.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/timer.h"

namespace solvan::ui {
class Form;
}

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

class TTimedMessageBox;

class TTimedMessageForm {
 public:
  // Builds the box (client area 369 by 79), centred on the owner (may be
  // null: on the screen).
  TTimedMessageForm(solvan::ui::Form* owner, const std::string& caption, const std::string& text, int seconds);
  ~TTimedMessageForm();
  TTimedMessageForm(const TTimedMessageForm&) = delete;
  TTimedMessageForm& operator=(const TTimedMessageForm&) = delete;

  // Shows the box and waits until it closes: OK (button, Enter) gives mrOk; the
  // countdown reaching 0, Escape or closing the window give mrCancel.
  TModalResult ShowModal();

  // The show event: switches the timer on.
  void FormShow();
  // The timer event (every second): one less; at 0 the box closes with mrCancel.
  void TimerTimer();
  // Closes the box with the result (what the button and the keys do).
  void Close(TModalResult result);

  solvan::ui::Form& Window() const;
  const std::string& Text() const { return text_; }
  std::string TimeText() const { return std::to_string(countdown_); }
  int Countdown() const { return countdown_; }
  TModalResult ModalResult() const { return result_; }

 private:
  std::unique_ptr<TTimedMessageBox> box_;
  solvan::ui::Form* owner_;
  std::string text_;
  solvan::ui::Timer timer_{1000};
  int countdown_ = 0;
  TModalResult result_ = mrNone;
};

// Shows the box modally and answers its result (mrOk or mrCancel).
TModalResult ShowTimedMessage(solvan::ui::Form* owner, const std::string& caption, const std::string& text,
                              int seconds);
