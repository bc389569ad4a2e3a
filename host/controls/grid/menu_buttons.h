// Named button groups of a grid: each group is a row of buttons, each button
// a list of states, each state the item the button shows while in it. One
// group at a time fills the grid.
//
// Threading: user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"

class TGridControl;
class TResourceStack;
typedef struct _xmlNode xmlNode;

struct TMenuButton {
  std::string Name;
  bool Hidden = false;
  solvan::com::ComPtr<TSolvanItemList> States = TSolvanItemList::Create();
  int32_t CurrentState = 0;
};

class TMenuButtons {
 public:
  // A "buttons" element: its name and its "button" children with their "action" states.
  TMenuButtons(const TResourceStack* stack, xmlNode* element);

  const std::string& Name() const { return name_; }
  // The name of the item selected when the group was last left.
  std::string Remembered;
  const std::vector<std::unique_ptr<TMenuButton>>& Buttons() const { return buttons_; }

  // The button's state at its current index; none outside its states.
  static solvan::com::ComPtr<ISolvanItem> GetCurrentState(const TMenuButton& button);
  // The current state's "name", empty without one.
  static std::string GetStateName(const TMenuButton& button);
  // True when the index changed.
  bool SetButtonState(const std::string& button, const std::string& state);
  // True when the hidden flag changed.
  bool SetButtonVisible(const std::string& button, bool visible);
  std::string GetButtonState(const std::string& button) const;
  // Refills grid with the shown buttons' current states and selects the
  // remembered one (else the first).
  void FillMenu(TGridControl& grid) const;

 private:
  TMenuButton* Find(const std::string& name) const;

  std::string name_;
  std::vector<std::unique_ptr<TMenuButton>> buttons_;
};
