#include "host/controls/types/control_types.h"

#include "host/controls/checkbox/checkbox_control.h"
#include "host/controls/flash/flash_control.h"
#include "host/controls/grid/grid_control.h"
#include "host/controls/image/image_control.h"
#include "host/controls/label/label_control.h"
#include "host/controls/label/time_control.h"
#include "host/controls/panel/panel_control.h"
#include "host/controls/slider/slider_control.h"
#include "host/controls/text/text_control.h"
#include "host/controls/touchbar/touchbar_control.h"
#include "host/controls/updown/updown_control.h"
#include "host/screens/slideshow/slideshow_control.h"
#include "host/screens/video/video_control.h"

namespace solvan::controls {

namespace {

template <class T>
TBaseControl* Make(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack) {
  return TBaseControl::Create<T>(owner, std::move(properties), stack);
}

// One line per type, in the order of registration.
constexpr TControlType kControlTypes[] = {
    {"label", &Make<TLabelControl>},
    {"time", &Make<TTimeControl>},
    {"menu", &Make<TGridControl>},
    {"image", &Make<TImageControl>},
    {"slider", &Make<TSliderControl>},
    {"animated_image", &Make<TAnimatedImageControl>},
    {"touchbar", &Make<TTouchBarControl>},
    {"panel", &Make<TPanelControl>},
    {"text", &Make<TTextControl>},
    {"checkbox", &Make<TCheckBoxControl>},
    {"updown", &Make<TUpDownControl>},
    {"flash", &Make<TFlashControl>},
    {"slideshow", &Make<TSlideShowControl>},
    {"video", &Make<TVideoControl>},
};

}  // namespace

std::span<const TControlType> ControlTypes() { return kControlTypes; }

void RegisterControlTypes(const std::function<void(const std::string& name, TControlFactory factory)>& register_type) {
  for (const TControlType& type : kControlTypes) register_type(type.Name, type.Factory);
}

}  // namespace solvan::controls
