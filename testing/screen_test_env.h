// Shared fixture of the screen tests: a default theme in a temporary folder,
// a headless form, small control types of the tests' own, and a debug log
// that keeps its lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/screens/controls/item_values.h"
#include "host/screens/screen/screen_cells.h"
#include "platform/ui/form.h"
#include "testing/bus_test_env.h"
#include "testing/theme_fixture.h"

namespace screentest {

namespace ui = solvan::ui;

// Takes the focus, reads its actions, counts refreshes and element loads.
class TProbeControl : public TBaseControl {
 public:
  using TBaseControl::TBaseControl;
  // The base version isn't called: only the actions and the tab stop are taken from the element.
  void LoadChildNodes(xmlNode* element) override {
    ++loads;
    SetActions(element);
    SetTabStop(true);
  }
  void Refresh() override { ++refreshes; }
  // Each message is noted before it is judged, as "subject:command", so "command:select" is in the
  // list although it is then answered with false. Everything else goes on to the base class.
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override {
    std::string subject;
    solvan::objects::OleCheck(message->get_Subject(&subject));
    heard.push_back(subject + ":" + solvan::controls::ItemText(message, "command"));
    if (subject == "command" && solvan::controls::ItemText(message, "command") == "select") return false;
    return TBaseControl::HandleMessage(system, message);
  }
  int loads = 0;
  int refreshes = 0;
  std::vector<std::string> heard;
};

// Fails while it reads its element.
class TFailingControl : public TBaseControl {
 public:
  using TBaseControl::TBaseControl;
  void LoadChildNodes(xmlNode*) override { throw std::runtime_error("probe failed"); }
};

// The static local runs the registration once per process, though SetUp calls this before every
// test.
inline void RegisterTestTypes() {
  static const bool done = [] {
    RegisterControlType("probe", &solvan::screens::MakeControl<TProbeControl>);
    RegisterControlType("failing", &solvan::screens::MakeControl<TFailingControl>);
    return true;
  }();
  (void)done;
}

class TLinesLog : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanLog> {
 public:
  TLinesLog() : TSolvanIntfImpl(ISolvanLog::kIID, true) {}
  HRESULT Write(const std::string& text) override {
    lines.push_back(text);
    return S_OK;
  }
  std::vector<std::string> lines;
};

// Each test gets a fresh form with one panel filling it. Build puts a screen's cells on that
// panel, and Find, Named and ClearPanel work on the panel's components.
class ScreenTheme : public ThemeFixture {
 protected:
  static void SetUpTestSuite() { solvan::objects::UseSuiteTypeLibraryFile(StagedTypeLib()); }
  void SetUp() override {
    ThemeFixture::SetUp();
    RegisterTestTypes();
    Write("default/default.resources", Resources("<variables><screen-xpad value=\"12\"/></variables>"));
    form.SetBounds({0, 0, 400, 300});
    panel = new ui::Control(&form);
    panel->SetParent(&form);
    panel->SetAlign(ui::Align::Client);
    form.Show();
  }
  void TearDown() override {
    // The panel goes while the form, the log and the resource stack are still alive, since those
    // are members and outlast TearDown.
    delete panel;
    solvan::screens::SetXMLDocCache(0);
    ThemeFixture::TearDown();
  }

  TResourceStack* Stack() {
    // Loaded on first use, so a test can still write theme files after SetUp; once loaded, the
    // same stack serves the rest of the test.
    if (!stack_) stack_ = LoadBlue();
    return stack_.get();
  }

  // Builds default/<name>.screen (written first when text is given).
  TScreenCells* Build(const std::string& name, const std::string& text = {}, bool padding = true,
                      const std::string& owner_background = {}, const std::string& fallback = {}) {
    // Without text the file must already be there, which lets a test build the same screen twice.
    if (!text.empty()) Write("default/" + name + ".screen", text);
    TScreenCells* cells = TScreenCells::Create(panel, padding, log.get(), owner_background, fallback,
                                               Path("default/" + name + ".screen"), Stack());
    // The size is set before Layout, so that the cells are arranged for the panel's 400 by 300
    // form and not for an unset size.
    cells->SetBounds(panel->ClientRect());
    cells->Layout();
    return cells;
  }
  // Gives the exception's message, or "built" on success, so a test can compare one string for
  // either outcome.
  std::string BuildError(const std::string& name, const std::string& text = {}) {
    try {
      Build(name, text);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "built";
  }
  // The list is read afresh on each turn because a deleted component leaves it, possibly along
  // with others. Iterating over it while deleting would use stale entries.
  void ClearPanel() {
    while (!panel->Components().empty()) delete panel->Components().back();
  }
  template <class T = ui::Control>
  T* Find(const std::string& name) {
    // A component of another type gives null, just as a missing one would, so callers check the
    // result.
    return dynamic_cast<T*>(panel->FindComponent(name));
  }
  // Owned components of the panel, as "type:name" of the controls that have a name.
  std::vector<std::string> Named() {
    // A control without a type name is listed as a cell: one named "title" gives "cell:title".
    std::vector<std::string> out;
    for (ui::Control* c : panel->Components())
      if (auto* b = dynamic_cast<TBaseControl*>(c); b && !b->ControlName().empty())
        out.push_back((b->TypeName.empty() ? "cell" : b->TypeName) + ":" + b->ControlName());
    return out;
  }

  // Declared before the form, so it is destroyed after it and can still be written to while the
  // form goes.
  solvan::com::ComPtr<TLinesLog> log{new TLinesLog};
  ui::Form form;
  ui::Control* panel = nullptr;
  std::unique_ptr<TResourceMgr> stack_;
};

}  // namespace screentest
