/*
 * Lets tests see which events reach a control and in what order, by turning them into lines of
 * text. The handlers go through Note, which puts the control's name first, so several probes can
 * share one log and the order across controls is kept. The public flags choose what the handlers
 * answer. Paints are kept apart from the log, as clip rectangles in paints.
 */
#pragma once
// A control that fills itself with one colour and writes down what it hears.

#include <cairo.h>

#include <string>
#include <vector>

#include "platform/ui/control.h"

namespace solvan::ui::testing {

class Probe : public Control {
 public:
  // The log is borrowed and must outlive the probe; null turns the notes off. An rgb of 0 means no
  // fill, so a probe cannot paint itself black.
  Probe(Control* owner, std::string name, std::vector<std::string>* log = nullptr, uint32_t rgb = 0)
      : Control(owner), log_(log), rgb_(rgb) {
    SetName(std::move(name));
  }

  std::vector<Rect> paints;        // the clip rectangle of every paint
  bool handle_keys = false;        // KeyDown marks keys handled
  bool handle_commands = false;    // AppCommand answers handled
  bool handle_wheel = false;
  bool paints_over = false;        // PaintsOver answers this

 protected:
  // The clip is recorded before the colour is looked at, so a probe without a fill still counts
  // its paints.
  void Paint(cairo_t* cr, const Rect& clip) override {
    paints.push_back(clip);
    if (rgb_ == 0) return;
    // Splits 0xRRGGBB into cairo's 0 to 1 range: 0xFF8000 gives 1.0, about 0.502 and 0.
    cairo_set_source_rgb(cr, ((rgb_ >> 16) & 0xFF) / 255.0, ((rgb_ >> 8) & 0xFF) / 255.0, (rgb_ & 0xFF) / 255.0);
    cairo_paint(cr);
  }
  bool PaintsOver(const Rect&) override { return paints_over; }
  void Resized() override { Note("resize " + std::to_string(Width()) + "x" + std::to_string(Height())); }
  void Click() override { Note("click"); }
  void MouseDown(const MouseEvent& e) override { Note("down " + At(e.pos)); }
  void MouseUp(const MouseEvent& e) override { Note("up " + At(e.pos)); }
  void MouseMove(const MouseEvent& e) override { Note("move " + At(e.pos)); }
  bool MouseWheel(const WheelEvent& e) override {
    Note("wheel " + std::to_string(e.delta));
    return handle_wheel;
  }
  void KeyDown(KeyEvent& e) override {
    Note("keydown " + std::to_string(e.key));
    // Assigned either way, so a false flag also clears a mark set earlier.
    e.handled = handle_keys;
  }
  void KeyUp(KeyEvent& e) override { Note("keyup " + std::to_string(e.key)); }
  void KeyPress(KeyEvent& e) override { Note("press " + e.text); }
  bool AppCommand(int command) override {
    Note("command " + std::to_string(command));
    return handle_commands;
  }
  void FocusEnter() override { Note("enter"); }
  void FocusExit() override { Note("exit"); }
  void DisplayChanged() override { Note("display"); }

 private:
  static std::string At(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
  // A probe named "a" that hears a press at 3,4 adds "a down 3,4".
  void Note(const std::string& what) {
    if (log_ != nullptr) log_->push_back(Name() + " " + what);
  }
  std::vector<std::string>* log_;
  uint32_t rgb_;
};

}  // namespace solvan::ui::testing
