// The fixture of the grid tests: a headless screen, a grid on it loaded from
// a "menu" element, the messages it sends as "subject key=value ..." texts,
// the rectangles it repaints, and a manual clock for its timers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/controls/grid/grid_control.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/controls/tests/controls_test_env.h"
#include "platform/ui/clock.h"

namespace gridtest {

using namespace ctltest;
using Strings = std::vector<std::string>;
using solvan::controls::ItemText;

// A grid that keeps every rectangle it asks to repaint.
class TRecordingGrid : public TGridControl {
 public:
  using TGridControl::TGridControl;
  std::vector<ui::Rect> Repainted;

 protected:
  void InvalidateArea(const ui::Rect& rect) override {
    Repainted.push_back(rect);
    TGridControl::InvalidateArea(rect);
  }
};

class GridTest : public ControlsTest {
 protected:
  GridTest() : screen({0, 0, 400, 300}) {}

  // A grid named name at bounds, loaded from the "menu" element xml.
  TRecordingGrid* MakeGrid(const std::string& xml, ui::Rect bounds = {100, 0, 300, 100},
                           const char* name = "main", TResourceStack* stack = nullptr) {
    auto* grid = TBaseControl::Create<TRecordingGrid>(static_cast<ui::Control*>(screen.panel), Props({{"name", name}}),
                                                      stack);
    grid->SetName(name);
    grid->TypeName = "menu";
    grid->AttachToScreen(&screen, kOwnerHandle, screen.data.get());
    grid->ScreenActions = &screen.actions;
    grid->SetParent(screen.panel);
    grid->SetBounds(bounds);
    TXml doc(xml);
    grid->LoadChildNodes(doc.Root());
    grid->UpdateLayout();
    return grid;
  }

  // n items captioned "0", "1", ...
  static void AddItems(TGridControl* grid, int n) {
    for (int i = 0; i < n; ++i) {
      ComPtr<TGridItem> item = grid->NewItem();
      item->SetValue("caption", Variant(std::to_string(grid->Count())));
      grid->AddItem(item);
    }
  }

  // The command as the screen hands it to the focused control; true: passed on.
  static bool Command(TGridControl* grid, const std::string& command) {
    ComPtr<ISolvanMessage> m = NewMessage("command");
    OleCheck(m->put_Values(Variant("command"), Variant(command)));
    return grid->HandleMessage(nullptr, m.get());
  }

  // Every message posted since the last call: "subject name=value ..." in
  // the order the values were set, with the source name after "@".
  Strings Sent() {
    screen.TakePosted();
    Strings out;
    for (const auto& m : screen.last) {
      std::string subject, source, line;
      OleCheck(m->get_Subject(&subject));
      OleCheck(m->get_SourceName(&source));
      line = subject + "@" + source;
      int32_t count = 0;
      OleCheck(m->get_Count(&count));
      for (int32_t i = 0; i < count; ++i) {
        std::string name;
        OleCheck(m->get_Names(i, &name));
        line += " " + name + "=" + Text(m.get(), name);
      }
      out.push_back(line);
    }
    return out;
  }

  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock scoped_clock{clock};
  TTestScreen screen;
};

}  // namespace gridtest
