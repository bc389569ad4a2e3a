#pragma once
// The monitors of the display, and what the window manager does with a
// form's window: a border the user can size it with, kept above the other
// windows, its opacity, and whether the task bar lists it.
//
// Threading: user-interface thread only.

#include <vector>

#include "platform/ui/form.h"
#include "platform/ui/geometry.h"

namespace solvan::ui {

// In the window system's order, in screen coordinates. Headless: one primary
// monitor of the screen's size unless a test set others.
struct Monitor {
  Rect bounds;
  bool primary = false;
};
std::vector<Monitor> Monitors();
// Headless only: these monitors (empty: back to the one of the screen's size).
void SetHeadlessMonitors(std::vector<Monitor> monitors);

// Moves the display's pointer by (dx, dy) pixels, so that the window under
// it hears a move; headless nothing happens.
void MovePointerBy(int dx, int dy);
// The form's window has the keyboard; headless: the form is shown.
bool IsForegroundForm(Form& form);

struct FormOptions {
  bool sizeable = true;
  bool stay_on_top = false;
  double opacity = 1.0;
  bool in_task_bar = true;
};
// As set; a form of another kind than the main form starts without border
// and kept above, as its kind makes it.
FormOptions GetFormOptions(const Form& form);
void SetFormSizeable(Form& form, bool sizeable);
void SetFormStayOnTop(Form& form, bool on_top);
// 0 (invisible) to 1 (opaque).
void SetFormOpacity(Form& form, double opacity);
void SetFormInTaskBar(Form& form, bool listed);

}  // namespace solvan::ui
