// The fixture of the grid tests: a headless screen, a grid on it loaded from
// a "menu" element, the messages it sends as "subject key=value ..." texts,
// the rectangles it repaints, and a manual clock for its timers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/controls/grid/grid_control.h"
#include "host/screens/controls/item_values.h"
#include "platform/ui/clock.h"
#include "testing/controls_test_env.h"

namespace gridtest {

using namespace ctltest;
using Strings = std::vector<std::string>;
using solvan::controls::ItemText;

// A grid that keeps every rectangle it asks to repaint.
class TRecordingGrid : public TGridControl {
 public:
  using TGridControl::TGridControl;
  using TGridControl::SetTopRow;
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
    TXml doc(xml);
    // The element's attributes are the control's properties.
    auto props = Props({{"name", name}});
    for (xmlAttr* a = doc.Root()->properties; a != nullptr; a = a->next) {
      xmlChar* v = xmlNodeListGetString(doc.Root()->doc, a->children, 1);
      props->SetValue(reinterpret_cast<const char*>(a->name), solvan::oleauto::Variant(reinterpret_cast<const char*>(v)));
      xmlFree(v);
    }
    auto* grid = TBaseControl::Create<TRecordingGrid>(static_cast<ui::Control*>(screen.panel), std::move(props), stack);
    grid->SetName(name);
    grid->TypeName = "menu";
    grid->AttachToScreen(&screen, kOwnerHandle, screen.data.get());
    grid->ScreenActions = &screen.actions;
    grid->SetParent(screen.panel);
    grid->SetBounds(bounds);
    grid->LoadChildNodes(doc.Root());
    grid->UpdateLayout();
    return grid;
  }

  // n items captioned "0", "1", ...
  static void AddItems(TGridControl* grid, int n) {
    for (int i = 0; i < n; ++i) {
      solvan::com::ComPtr<TGridItem> item = grid->NewItem();
      item->SetValue("caption", solvan::oleauto::Variant(std::to_string(grid->Count())));
      grid->AddItem(item);
    }
  }

  // A message with values, as the screen hands it to the grid; true: passed on.
  static bool Message(TGridControl* grid, const std::string& subject,
                      std::initializer_list<std::pair<const char*, solvan::oleauto::Variant>> values = {}) {
    solvan::com::ComPtr<ISolvanMessage> m = NewMessage(subject);
    for (const auto& [name, value] : values) solvan::objects::OleCheck(m->put_Values(solvan::oleauto::Variant(name), value));
    return grid->HandleMessage(nullptr, m.get());
  }

  // A tab stop named name of type "label" at bounds.
  TBaseControl* Other(const char* name, ui::Rect bounds) {
    TBaseControl* c = screen.Add<TBaseControl>(nullptr, bounds, Props({{"name", name}}));
    c->SetName(name);
    c->TypeName = "label";
    c->SetTabStop(true);
    return c;
  }

  // The command as the screen hands it to the focused control; true: passed on.
  static bool Command(TGridControl* grid, const std::string& command) {
    solvan::com::ComPtr<ISolvanMessage> m = NewMessage("command");
    solvan::objects::OleCheck(m->put_Values(solvan::oleauto::Variant("command"), solvan::oleauto::Variant(command)));
    return grid->HandleMessage(nullptr, m.get());
  }

  // Every message posted since the last call: "subject name=value ..." in
  // the order the values were set, with the source name after "@".
  Strings Sent() {
    screen.TakePosted();
    Strings out;
    for (const auto& m : screen.last) {
      std::string subject, source, line;
      solvan::objects::OleCheck(m->get_Subject(&subject));
      solvan::objects::OleCheck(m->get_SourceName(&source));
      line = subject + "@" + source;
      int32_t count = 0;
      solvan::objects::OleCheck(m->get_Count(&count));
      for (int32_t i = 0; i < count; ++i) {
        std::string name;
        solvan::objects::OleCheck(m->get_Names(i, &name));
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
