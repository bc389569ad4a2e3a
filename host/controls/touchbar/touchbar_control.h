// The touch bar ("touchbar"): a circular direction pad of a centre disc and
// four ring segments, drawn as white outlines in the square at the control's
// top-left corner. A press on one sends SELECT, UP, RIGHT, DOWN or LEFT to
// the screen as if the remote's button had been pressed: the screen makes
// the message, under its own name. Plug-ins see a plain control.
//
// Threading: user-interface thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "host/screens/controls/base_control.h"
#include "platform/gfx/graphics.h"

class TTouchBarControl : public TBaseControl {
 public:
  TTouchBarControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);

  // The command of the first region holding the client point (centre, up,
  // right, down, left); empty outside them.
  std::string CommandAt(Point point);

 protected:
  void PaintControl(const Rect& clip) override;
  void Resized() override;
  void MouseDown(const solvan::ui::MouseEvent& event) override;

 private:
  void BuildRegions();

  // Centre disc, up, right, down, left.
  std::array<solvan::gfx::GraphicsPath, 5> paths_;
  bool built_ = false;
};
