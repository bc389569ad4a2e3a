// The clock ("time"): a label whose caption is the current local date and
// time in "time_format" (the format letters of the date formatter; default
// the locale's short date, a blank, its short time), set every 200 ms. The
// label repaints only when the text changes, so "hh:nn" repaints once a
// minute.
//
// Threading: user-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/controls/label/label_control.h"
#include "platform/oleauto/oleauto.h"

class TTimeControl : public TLabelControl {
 public:
  TTimeControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TTimeControl() override;

  const std::string& TimeFormat() const { return time_format_; }

  // Where the clocks read the local date and time: Now() unless a test puts
  // another source in (empty restores Now).
  static void SetTimeSource(std::function<DATE()> source);

 private:
  void Tick();

  std::string time_format_;
  std::unique_ptr<solvan::ui::Timer> timer_;
};
