// For tests of plug-ins that own theme screens: what a screen holds, read
// through its own interfaces (a control by name, a value of its data item,
// the page of its "pages" control, whether an action shows, a value of every
// item of a menu, the button of an action). Header only.
#pragma once

#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "platform/oleauto/oleauto.h"

namespace solvan::testing {

// Null when the screen has no control of that name or it lacks the interface.
template <class I>
solvan::com::ComPtr<I> ScreenControl(ISolvanScreen* screen, const std::string& name) {
  solvan::com::ComPtr<ISolvanControl> control;
  solvan::objects::OleCheck(screen->get_Controls(name, control.put()));
  return control ? control.template As<I>() : nullptr;
}

// The value as text; "" when the data item has none.
inline std::string ScreenDataText(ISolvanScreen* screen, const std::string& name) {
  solvan::com::ComPtr<ISolvanItem> data;
  solvan::objects::OleCheck(screen->get_Data(data.put()));
  solvan::oleauto::Variant value;
  solvan::objects::OleCheck(data->GetValueDef(name, solvan::oleauto::Variant(""), &value));
  return solvan::oleauto::VariantToString(value);
}

inline std::string ShownPage(ISolvanScreen* screen) {
  std::string page;
  solvan::objects::OleCheck(ScreenControl<ISolvanPages>(screen, "pages")->get_Page(&page));
  return page;
}

inline bool ScreenActionVisible(ISolvanScreen* screen, const std::string& action) {
  VARIANT_BOOL visible = VARIANT_FALSE;
  solvan::objects::OleCheck(screen->get_ActionVisible(action, &visible));
  return visible != VARIANT_FALSE;
}

// The value of each item of the menu as text, in order ("" where one has none).
inline std::vector<std::string> MenuItemTexts(ISolvanMenu* menu, const std::string& name) {
  int32_t count = 0;
  solvan::objects::OleCheck(menu->get_Count(&count));
  std::vector<std::string> out;
  for (int32_t i = 0; i < count; ++i) {
    solvan::com::ComPtr<ISolvanItem> item;
    solvan::objects::OleCheck(menu->get_Items(i, item.put()));
    solvan::oleauto::Variant value;
    solvan::objects::OleCheck(item->GetValueDef(name, solvan::oleauto::Variant(""), &value));
    out.push_back(solvan::oleauto::VariantToString(value));
  }
  return out;
}

// The index of the menu's button for that action; -1 when it has none.
inline int32_t ActionButtonIndex(ISolvanMenu* menu, const std::string& action) {
  int32_t count = 0;
  solvan::objects::OleCheck(menu->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    solvan::com::ComPtr<ISolvanItem> item;
    solvan::objects::OleCheck(menu->get_Items(i, item.put()));
    solvan::oleauto::Variant value;
    solvan::objects::OleCheck(item->GetValueDef(".action", solvan::oleauto::Variant(""), &value));
    if (solvan::oleauto::VariantToString(value) == action) return i;
  }
  return -1;
}

}  // namespace solvan::testing
