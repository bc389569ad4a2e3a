#pragma once
// Two tool windows for theme authors: the data of the screen being shown,
// and what lies under the mouse pointer.
//
// Threading: user-interface thread only.

#include <string>
#include <vector>

#include "interfaces/host.h"
#include "platform/ui/form.h"

// "Screen data": one row per value of the shown screen's data item, sorted.
class TfrmScreenData : public solvan::ui::Form {
 public:
  struct TRow {
    std::string Key;
    std::string Value;
  };
  TfrmScreenData();
  // Replaces every row with the item's values (none for a null item).
  void ShowItem(ISolvanItem* item);
  const std::vector<TRow>& Rows() const { return rows_; }

 protected:
  void Paint(cairo_t* cr, const solvan::ui::Rect& clip) override;

 private:
  std::vector<TRow> rows_;
};

// "Control information": the control under the pointer.
class TControlInfoForm : public solvan::ui::Form {
 public:
  TControlInfoForm();
  // Describes what lies under the screen point on form (may be null).
  void ShowControlAt(solvan::ui::Form* form, solvan::ui::Point screen_point);

  std::string lblScreenCoords, lblControlCoords, lblControlType, lblControlName, lblControlSize, lblClientSize,
      Label6;

 protected:
  void Paint(cairo_t* cr, const solvan::ui::Rect& clip) override;
};

namespace solvan::screens {

// The control information window follows the pointer while this is on (the
// host's "show-cell-borders" without "no-control-info").
void SetControlInfo(bool on);
bool ControlInfo();
// The window, made and shown the first time the pointer moves over a control
// of a screen while the option is on; null before.
TControlInfoForm* ControlInfoWindow();
// Every pointer movement over a form (screen coordinates).
void ControlInfoPointerMoved(solvan::ui::Point screen_point);
// Frees the window (at the end of the run).
void FreeControlInfoWindow();

}  // namespace solvan::screens
