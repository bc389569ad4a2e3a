/*
 * Shows a screen's data values and facts about the control under the pointer in two small tool
 * windows, both painted as rows of text by one shared routine. Each form turns its subject into
 * strings first and paints only from those, so painting never goes back to the item or the
 * control. The control window is a single instance held here: pointer movements create it when
 * needed, choose the form below the pointer and refresh it. The option that enables it has to be
 * set before any movement has an effect.
 */
#include "host/screens/window/debug_windows.h"

#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "host/screens/controls/base_control.h"
#include "host/screens/controls/cells.h"
#include "platform/ui/application.h"

using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::FoldCase;
using solvan::screens::ControlInfoWindow;

namespace ui = solvan::ui;

namespace {

bool g_control_info = false;
// Owned here from the first movement over a control until FreeControlInfoWindow; callers get a
// plain pointer that is dead after that.
std::unique_ptr<TControlInfoForm> g_control_info_window;

std::string PointText(ui::Point p) { return Format("%d , %d", {p.x, p.y}); }

// Text lines at fixed rows, black on the window's white.
void DrawRows(cairo_t* cr, const std::vector<std::pair<std::string, std::string>>& rows, int value_x) {
  // Set here so that the text does not depend on the operator that earlier painting left in the
  // context.
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  // An absolute size is in device units, not points, so the text fits the fixed 17-unit rows
  // whatever the font resolution. The rows start at 2, 19, 36 and so on.
  pango_font_description_set_absolute_size(font, 12 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  cairo_set_source_rgb(cr, 0, 0, 0);
  constexpr int kLine = 17;
  int y = 2;
  for (const auto& [left, right] : rows) {
    for (const auto& [x, text] : {std::pair<int, const std::string*>{4, &left}, {value_x, &right}}) {
      // Invalid UTF-8 from a data value shows as replacement marks.
      gchar* valid = g_utf8_make_valid(text->data(), static_cast<gssize>(text->size()));
      // The layout keeps its own copy of the text, so the converted string can be freed at once.
      pango_layout_set_text(layout, valid, -1);
      g_free(valid);
      cairo_move_to(cr, x, y);
      pango_cairo_show_layout(cr, layout);
    }
    y += kLine;
  }
  pango_font_description_free(font);
  g_object_unref(layout);
}

// The form under a screen point, the newest first; tool windows do not count.
ui::Form* FormAt(ui::Point screen_point) {
  const auto& forms = ui::Forms();
  for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
    ui::Form* form = *it;
    // Leaving out tool windows also keeps the information window from describing itself when the
    // pointer crosses it.
    if (form->Kind() == ui::FormKind::Tool || !form->Visible()) continue;
    const ui::Point origin = form->FormToScreen({0, 0});
    // The rectangle is in the form's own coordinates. With the form's origin at (100, 50), the
    // screen point (500, 300) is tested as (400, 250).
    if (form->ClientRect().Contains({screen_point.x - origin.x, screen_point.y - origin.y})) return form;
  }
  return nullptr;
}

}  // namespace

TfrmScreenData::TfrmScreenData() : ui::Form(ui::FormKind::Tool) {
  SetCaption("Screen data");
  SetBounds({0, 0, 400, 500});
  SetColor(0xFFFFFFFF);
}

void TfrmScreenData::ShowItem(ISolvanItem* item) {
  rows_.clear();
  int32_t count = 0;
  if (item != nullptr) item->get_Count(&count);
  for (int32_t i = 0; i < count; ++i) {
    TRow row;
    // A value without a readable name gets no row, while a name whose value cannot be read keeps
    // its row with an empty value.
    if (FAILED(item->get_Names(i, &row.Key))) continue;
    Variant value;
    if (SUCCEEDED(item->get_Values(Variant(row.Key), &value))) {
      try {
        row.Value = VariantToString(value);
      } catch (...) {
        row.Value.clear();  // not text: shown empty
      }
    }
    rows_.push_back(std::move(row));
  }
  // Sorted without regard to case; keys that differ only in case stay in the item's order.
  std::stable_sort(rows_.begin(), rows_.end(),
                   [](const TRow& a, const TRow& b) { return FoldCase(a.Key) < FoldCase(b.Key); });
  Invalidate();
}

void TfrmScreenData::Paint(cairo_t* cr, const ui::Rect& clip) {
  ui::Form::Paint(cr, clip);
  // The heading is added only for painting, so Rows() holds data rows alone.
  std::vector<std::pair<std::string, std::string>> rows{{"Key", "Value"}};
  for (const TRow& row : rows_) rows.emplace_back(row.Key, row.Value);
  DrawRows(cr, rows, 160);
}

TControlInfoForm::TControlInfoForm() : ui::Form(ui::FormKind::Tool) {
  SetCaption("Control information");
  SetBounds({0, 0, 320, 140});
  SetColor(0xFFFFFFFF);
}

// Fills the labels step by step and returns as soon as something is not there, so what could not
// be found out stays empty from the clearing above. A null form just clears them.
void TControlInfoForm::ShowControlAt(ui::Form* form, ui::Point screen_point) {
  for (std::string* label :
       {&lblScreenCoords, &lblControlCoords, &lblControlType, &lblControlName, &lblControlSize, &lblClientSize})
    label->clear();
  Invalidate();
  if (form == nullptr) return;
  const ui::Point origin = form->FormToScreen({0, 0});
  const ui::Point local{screen_point.x - origin.x, screen_point.y - origin.y};
  // The "Screen:" row is relative to the form's client area, not to the display.
  lblScreenCoords = PointText(local);
  ui::Control* found = form->ControlAt(local);
  if (found == nullptr || found->GetForm() != form) return;
  ui::Control* active = form->ActiveControl();
  // This row is about the control that has the form's focus, which need not be the one under the
  // pointer.
  if (auto* focused = dynamic_cast<TBaseControl*>(active)) {
    Label6 = focused->ControlName() + (focused->Focused() ? " (focus)" : "") +
             (focused->CanFocus() ? " (can focus)" : " (cannot focus)") + (focused->TabStop() ? " (ts)" : " (no ts)");
  } else if (active == nullptr) {
    Label6 = "no active control";
  }
  lblControlCoords = PointText(found->FormToClient(local));
  lblControlSize = Format("%d x %d", {found->Width(), found->Height()});
  if (auto* control = dynamic_cast<TBaseControl*>(found)) {
    const ui::Rect r = control->GetAdjustedClientRect();
    lblClientSize = Format("%d x %d (%d,%d,%d,%d)", {r.width, r.height, r.x, r.y, r.Right(), r.Bottom()});
    if (dynamic_cast<TCellControl*>(control) != nullptr)
      lblControlType = "cell";
    else if (dynamic_cast<TCellsControl*>(control) != nullptr)
      lblControlType = "cells";
    else
      lblControlType = control->TypeName;
    lblControlName = control->ControlName();
  }
}

void TControlInfoForm::Paint(cairo_t* cr, const ui::Rect& clip) {
  ui::Form::Paint(cr, clip);
  // The last row puts its text in the left column with no value beside it, so it can run across
  // the whole window.
  DrawRows(cr,
           {{"Screen:", lblScreenCoords},
            {"Control:", lblControlCoords},
            {"Type:", lblControlType},
            {"Name:", lblControlName},
            {"Size:", lblControlSize},
            {"Client:", lblClientSize},
            {Label6, ""}},
           70);
}

// Switching the option off stops the updates but leaves a window that is already open.
void solvan::screens::SetControlInfo(bool on) { g_control_info = on; }
bool solvan::screens::ControlInfo() { return g_control_info; }
TControlInfoForm* solvan::screens::ControlInfoWindow() { return g_control_info_window.get(); }

void solvan::screens::ControlInfoPointerMoved(ui::Point screen_point) {
  if (!g_control_info) return;
  ui::Form* form = FormAt(screen_point);
  if (form == nullptr) return;
  if (!g_control_info_window) {
    const ui::Point origin = form->FormToScreen({0, 0});
    // Only the first appearance needs a screen control under the pointer; once the window exists,
    // it follows the pointer over bare parts of a form as well.
    if (dynamic_cast<TBaseControl*>(form->ControlAt({screen_point.x - origin.x, screen_point.y - origin.y})) ==
        nullptr)
      return;
    g_control_info_window = std::make_unique<TControlInfoForm>();
    g_control_info_window->Show();
  }
  g_control_info_window->ShowControlAt(form, screen_point);
}

void solvan::screens::FreeControlInfoWindow() { g_control_info_window.reset(); }
