// The pages control: one of several named pages (each a cells layout) fills
// its cell at a time. Each page remembers the control that had the focus
// when it was hidden; a page history lets a plug-in push the current page
// and pop back to it. Plug-ins drive it through ISolvanPages, screen actions
// through "control.set-page" (value "page") and "control.next-page".
//
// Threading: user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/screens/controls/cells.h"

class TPagesControl : public TBaseControl {
 public:
  struct TPage {
    std::string Name;
    TCellsControl* PageCells = nullptr;
    solvan::ui::Control* LastFocused = nullptr;
  };

  TPagesControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);

  // Appends a page; the cells become a hidden child; the first page is shown.
  void AddPage(const std::string& name, TCellsControl* cells);
  // Nothing for the current name (exact) or a name no page has (without regard to case).
  void ShowPage(const std::string& name);
  // Positions without regard to case; -1 when none.
  int IndexOfPage(const std::string& name) const;
  const std::vector<TPage>& Pages() const { return pages_; }

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  // "control.set-page" and "control.next-page"; always passes on.
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override;

  std::string CurrentPage;
  std::vector<std::string> PageHistory;

 protected:
  void PaintControl(const Rect& clip) override;

 private:
  void SendPageEvent(const char* event);
  bool StillOwned(const solvan::ui::Control* control) const;

  std::vector<TPage> pages_;
};
