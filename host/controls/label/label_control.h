// The label ("label"): one text in a text format, from the screen file with
// its placeholders filled from the screen data (or the control's private
// data), or from a plug-in, shown as it is: such text often comes from the
// user or the file system, where braces are no placeholders. With "rotate_time" above 0 the caption is a list
// of entries (commas or blanks between them, double quotes around an entry
// that holds either) shown in turn, skipping those that expand to blanks.
//
// Threading: user-interface thread only (the rotation timer fires there).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/screens/controls/base_control.h"

class TTextFormatResource;
namespace solvan::ui {
class Timer;
}

class TLabelControl : public TBaseControl {
 public:
  TLabelControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TLabelControl() override;

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  // Called once the control stands on its screen: the caption is expanded against the screen's data.
  void LoadChildNodes(xmlNode* element) override;
  // Expands the caption again; repaints when the shown text changed.
  void Refresh() override;

  // The raw caption (placeholders unexpanded) and the text shown.
  const std::string& Caption() const { return caption_; }
  const std::string& ShownText() const { return shown_; }
  // A text that differs from the raw caption becomes it, shown unexpanded,
  // and repaints; an equal one does nothing. The rotation entries stay as
  // declared (and expand when their turn comes).
  void SetCaption(const std::string& text);
  const std::vector<std::string>& RotationEntries() const { return entries_; }

 protected:
  void PaintControl(const Rect& clip) override;

 private:
  void RotationTick();

  std::unique_ptr<TTextFormatResource> text_format_;
  std::string caption_;
  std::string shown_;
  bool literal_ = false;  // the caption was set, not declared: never expanded
  std::vector<std::string> entries_;
  size_t index_ = 0;
  std::unique_ptr<solvan::ui::Timer> rotation_timer_;
};
