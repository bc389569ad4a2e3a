// The check box ("checkbox"): a caption beside a box that is checked or not.
// SELECT or a click toggles it; every change is the control event
// "checked-changed". Always a tab stop; the arrows move the focus to the
// nearest control that way, and every command still goes on to the screen.
//
// Pictures: "checked_image", else the theme's "checked-indicator-img", else
// the drawn circle, which is laid over the empty box (the overlay);
// "unchecked_image", else "unchecked-indicator-img", else the drawn open
// circle.
//
// Threading: user-interface thread only.
#pragma once

#include <memory>
#include <string>

#include "host/screens/controls/base_control.h"

class TImageResource;
class TTextFormatResource;
class TFrameResource;

class TCheckBoxControl : public TBaseControl {
 public:
  TCheckBoxControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TCheckBoxControl() override;

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  // Called once the control stands on its screen: the caption is expanded against the screen's data.
  void LoadChildNodes(xmlNode* element) override;
  // Arrows move the focus, SELECT toggles; always passes the command on.
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override;
  void Refresh() override;

  const std::string& Caption() const { return caption_; }
  const std::string& ShownCaption() const { return shown_; }
  // A caption that differs from the one as written replaces it and repaints.
  void SetCaption(const std::string& text);
  bool Checked() const { return checked_; }
  // Nothing when unchanged; else repaints and sends "checked-changed".
  void SetChecked(bool checked);
  // The drawn indicator lies over the unchecked picture.
  bool Overlay() const { return overlay_; }

 protected:
  void PaintControl(const Rect& clip) override;
  void Click() override;
  void MouseUp(const solvan::ui::MouseEvent& event) override;
  void FocusEnter() override;
  void FocusExit() override;

 private:
  std::string caption_;
  std::string shown_;
  bool checked_ = false;
  bool overlay_ = false;
  std::unique_ptr<TImageResource> checked_image_;
  std::unique_ptr<TImageResource> unchecked_image_;
  std::unique_ptr<TTextFormatResource> text_format_;
  std::unique_ptr<TFrameResource> focused_frame_;
  std::unique_ptr<TFrameResource> unfocused_frame_;
  Point pointer_;  // where the last button went up (client pixels)
};
