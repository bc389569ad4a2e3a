/*
 * Drives a label from a timer: Tick reads the shared time source, formats the value and hands it
 * to the inherited SetCaption. That marks the text literal, so Refresh leaves it alone between
 * ticks. The format is settled once in the constructor, before the first Tick uses it.
 */
#include "host/controls/label/time_control.h"

#include "foundation/loggers.h"
#include "foundation/locale/date_format.h"
#include "foundation/locale/format_settings.h"
#include "host/screens/controls/item_values.h"
#include "platform/ui/timer.h"

using solvan::oleauto::Now;

namespace ui = solvan::ui;

namespace {

constexpr uint32_t kTickMs = 200;

// The static lives in a function, so it is built on first use and shared by all clocks.
std::function<DATE()>& TimeSource() {
  static std::function<DATE()> source;
  return source;
}

}  // namespace

void TTimeControl::SetTimeSource(std::function<DATE()> source) { TimeSource() = std::move(source); }

TTimeControl::TTimeControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TLabelControl(owner, std::move(properties), stack) {
  TypeName = "time";
  time_format_ = solvan::controls::ItemText(Properties(), "time_format");
  if (time_format_.empty()) {
    const auto& settings = solvan::locale::ProcessFormatSettings();
    time_format_ = settings.ShortDateFormat + " " + settings.ShortTimeFormat;
  }
  timer_ = std::make_unique<ui::Timer>(kTickMs);
  timer_->OnTimer = [this] { Tick(); };
  timer_->SetEnabled(true);
  // This first call fills the text at once instead of after 200 ms.
  Tick();
}

TTimeControl::~TTimeControl() = default;

void TTimeControl::Tick() {
  try {
    const DATE now = TimeSource() ? TimeSource()() : Now();
    SetCaption(solvan::locale::FormatDateTime(time_format_, now, solvan::locale::ProcessFormatSettings()));
  } catch (const std::exception& e) {
    // The clock keeps its last text; the next tick tries again.
    if (DebugLogger) DebugLogger->Log("Clock " + ControlName() + " tick failed : " + e.what());
  }
}
