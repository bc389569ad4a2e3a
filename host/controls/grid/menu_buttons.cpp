/*
 * Builds a group of buttons from XML and copies the current state of each shown button into a
 * grid. The constructor turns the "action" children into items; the setters then change just an
 * index or a flag kept in the group. A change therefore reaches the grid only when FillMenu runs
 * again, and the setters' results tell the caller whether anything changed.
 */
#include "host/controls/grid/menu_buttons.h"

#include <libxml/tree.h>

#include "foundation/text_utils.h"
#include "host/controls/grid/grid_control.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/resources/resource_stack.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::SameText;

using solvan::controls::ItemText;

namespace {

// The element's attributes as an item; "$" variables resolved when there is a theme.
std::unique_ptr<TDictionary> Attributes(const TResourceStack* stack, xmlNode* node) {
  if (stack != nullptr) return ReadAttributeItem(*stack, node);
  auto item = TDictionary::CreateUncounted();
  for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
    xmlChar* text = xmlNodeListGetString(node->doc, attr->children, 1);
    // Copied into a string first, so the library's buffer can be freed before the value is stored.
    const std::string value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    if (!value.empty()) item->SetValue(reinterpret_cast<const char*>(attr->name), Variant(value));
  }
  return item;
}

bool IsButtonElement(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

}  // namespace

TMenuButtons::TMenuButtons(const TResourceStack* stack, xmlNode* element) {
  name_ = ItemText(Attributes(stack, element).get(), "name");
  for (xmlNode* child = element->children; child != nullptr; child = child->next) {
    // A button with no child nodes is dropped. One with children but no "action" is kept with an
    // empty state list, and FillMenu passes over it.
    if (!IsButtonElement(child, "button") || child->children == nullptr) continue;
    auto button = std::make_unique<TMenuButton>();
    std::unique_ptr<TDictionary> attributes = Attributes(stack, child);
    button->Name = ItemText(attributes.get(), "name");
    button->Hidden = solvan::controls::ItemBool(attributes.get(), "hidden", false);
    for (xmlNode* state = child->children; state != nullptr; state = state->next) {
      if (!IsButtonElement(state, "action")) continue;
      // The list takes counted items while Attributes returns an uncounted one, so the values are
      // copied across.
      ComPtr<TDictionary> values = TDictionary::CreateCounted();
      OleCheck(values->CopyFrom(Attributes(stack, state).get()));
      OleCheck(button->States->Add(values.get()));
    }
    buttons_.push_back(std::move(button));
  }
}

ComPtr<ISolvanItem> TMenuButtons::GetCurrentState(const TMenuButton& button) {
  // The index starts at 0, so a button without states is caught here as well (0 >= 0).
  if (button.CurrentState < 0 || button.CurrentState >= button.States->Count()) return {};
  return button.States->Item(button.CurrentState);
}

std::string TMenuButtons::GetStateName(const TMenuButton& button) {
  ComPtr<ISolvanItem> state = GetCurrentState(button);
  return state ? ItemText(state.get(), "name") : std::string();
}

TMenuButton* TMenuButtons::Find(const std::string& name) const {
  // With duplicate names the first button wins.
  for (const auto& button : buttons_)
    if (SameText(button->Name, name)) return button.get();
  return nullptr;
}

bool TMenuButtons::SetButtonState(const std::string& button_name, const std::string& state) {
  TMenuButton* button = Find(button_name);
  if (button == nullptr) return false;
  for (int32_t i = 0; i < button->States->Count(); ++i) {
    if (!SameText(ItemText(button->States->Item(i).get(), "name"), state)) continue;
    // False means either that the state was already current or, after the loop, that no state has
    // this name; the index is then unchanged.
    const bool changed = button->CurrentState != i;
    button->CurrentState = i;
    return changed;
  }
  return false;
}

bool TMenuButtons::SetButtonVisible(const std::string& button_name, bool visible) {
  TMenuButton* button = Find(button_name);
  // The two flags are opposites, so differing values mean there is nothing to do: Hidden false
  // with visible true is already right.
  if (button == nullptr || button->Hidden != visible) return false;
  button->Hidden = !visible;
  return true;
}

std::string TMenuButtons::GetButtonState(const std::string& button_name) const {
  TMenuButton* button = Find(button_name);
  return button != nullptr ? GetStateName(*button) : std::string();
}

void TMenuButtons::FillMenu(TGridControl& grid) const {
  grid.ClearItems(true);
  int32_t select = -1;
  for (const auto& button : buttons_) {
    ComPtr<ISolvanItem> state = GetCurrentState(*button);
    if (!state || button->Hidden) continue;
    ComPtr<TGridItem> item = grid.NewItem();
    // The grid receives its own new item filled from the state, not the state object itself.
    OleCheck(item->CopyFrom(state.get()));
    grid.AddItem(item);
    // The index counts added items, not buttons: with "play" shown, "stop" hidden and "next"
    // shown, a remembered "next" selects 1. Unlike the lookups above, this comparison is exact.
    if (select < 0 && !Remembered.empty() && ItemText(item.get(), "name") == Remembered) select = grid.Count() - 1;
  }
  grid.SelectIndex(select < 0 ? 0 : select);
}
