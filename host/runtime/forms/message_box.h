// A small modal message box that closes itself: the message, the seconds left
// counting down once a second, and an "OK" button. It runs its own loop on the
// default main context while open, so the message loop's posted work and
// timers go on meanwhile.
#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

class TTimedMessageForm {
 public:
  // Builds the box (client area 369 by 79, centred) with an owner (may be null).
  // Raises when no display can be opened.
  TTimedMessageForm(GtkWindow* owner, const std::string& caption, const std::string& text, int seconds);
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

  GtkWidget* Window() const { return window_; }
  std::string TimeText() const;
  int Countdown() const { return countdown_; }
  TModalResult ModalResult() const { return result_; }

 private:
  GtkWidget* window_ = nullptr;
  GtkWidget* lbl_text_ = nullptr;
  GtkWidget* lbl_time_ = nullptr;
  GtkWidget* button_ = nullptr;
  unsigned timer_ = 0;
  int countdown_ = 0;
  TModalResult result_ = mrNone;
  bool open_ = false;
};

// Shows the box modally and answers its result (mrOk or mrCancel). Raises when
// no display can be opened.
TModalResult ShowTimedMessage(GtkWindow* owner, const std::string& caption, const std::string& text, int seconds);

// Initialises GTK on the calling (user-interface) thread once; false when no
// display can be opened.
bool EnsureGtk();
