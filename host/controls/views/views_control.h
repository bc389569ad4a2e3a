// The views control ("views"): browses a media library section by its views
// through a view navigator a plug-in hands over: the views, then the group
// values of each step, then the items. Choosing a view or a group goes down,
// "back" goes up, and choosing an item passes the SELECT on to the owner,
// who reads the item's values from the selected entry.
//
// Threading: user-interface thread only; the navigator is used there.
#pragma once

#include <memory>
#include <string>

#include "host/controls/grid/grid_control.h"

struct ISLViewNavigator;

class TViewsControl : public TGridControl {
 public:
  TViewsControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TViewsControl() override;

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  bool ForwardsSelect() override;
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override;

  // Fills the list from the navigator's level; the selected index survives.
  void Rebuild();
  // Up one level; false when the navigator cannot go back.
  bool Back();
  void SetNavigator(ISLViewNavigator* navigator);
  // Goes to the view of exactly that name in the navigator's section.
  void JumpToView(const std::string& name);
  ISLViewNavigator* Navigator() const;

 private:
  solvan::com::ComPtr<ISLViewNavigator> navigator_;
};
