/*
 * Binds type names of screen elements to the C++ classes that serve them. The constant table pairs
 * a name with an instance of the Make template, so different classes are reached through one plain
 * function pointer type. RegisterControlTypes walks the table from the top and hands each pair to
 * the caller's callback, while ControlTypes exposes the same table for reading. Nothing here
 * changes at run time, and the row order is the registration order, so the place given to a new
 * type matters.
 */
#include "host/controls/types/control_types.h"

#include "host/controls/checkbox/checkbox_control.h"
#include "host/controls/crossmenu/cross_menu_control.h"
#include "host/controls/effects/effects_menu.h"
#include "host/controls/epg/epg_control.h"
#include "host/controls/files/file_browser_control.h"
#include "host/controls/files/folders_control.h"
#include "host/controls/flash/flash_control.h"
#include "host/controls/grid/grid_control.h"
#include "host/controls/hmenu/horizontal_menu_control.h"
#include "host/controls/image/image_control.h"
#include "host/controls/keyboard/keyboard_control.h"
#include "host/controls/label/label_control.h"
#include "host/controls/label/time_control.h"
#include "host/controls/panel/panel_control.h"
#include "host/controls/pickone/pickone_control.h"
#include "host/controls/slider/slider_control.h"
#include "host/controls/text/text_control.h"
#include "host/controls/ticker/ticker_control.h"
#include "host/controls/touchbar/touchbar_control.h"
#include "host/controls/updown/updown_control.h"
#include "host/controls/views/views_control.h"
#include "host/screens/slideshow/slideshow_control.h"
#include "host/screens/video/video_control.h"

namespace solvan::controls {

namespace {

// Gives every class the same signature, since a constructor has no address that could go into a
// table. The result is a raw pointer: a caller that passes a null owner deletes the control
// itself, as the tests do.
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
    {"file_browser", &Make<TFileBrowserControl>},
    {"touchbar", &Make<TTouchBarControl>},
    {"keyboard", &Make<TKeyboardControl>},
    {"pickone", &Make<TPickOneControl>},
    {"panel", &Make<TPanelControl>},
    {"views", &Make<TViewsControl>},
    {"effects_menu", &Make<TEffectsMenu>},
    {"text", &Make<TTextControl>},
    {"epg", &Make<TEPGControl>},
    {"checkbox", &Make<TCheckBoxControl>},
    {"horizontal_menu", &Make<THorizontalMenuControl>},
    {"updown", &Make<TUpDownControl>},
    {"flash", &Make<TFlashControl>},
    {"folders", &Make<TFoldersControl>},
    {"inplace-ticker", &Make<TInplaceTickerControl>},
    {"cross-menu", &Make<TCrossMenuControl>},
    {"slideshow", &Make<TSlideShowControl>},
    {"video", &Make<TVideoControl>},
};

}  // namespace

// The span points at a constant with static lifetime, so it stays valid for the whole run.
std::span<const TControlType> ControlTypes() { return kControlTypes; }

void RegisterControlTypes(const std::function<void(const std::string& name, TControlFactory factory)>& register_type) {
  // The name becomes a temporary std::string for each call, so a callback that keeps it must copy
  // it.
  for (const TControlType& type : kControlTypes) register_type(type.Name, type.Factory);
}

}  // namespace solvan::controls
