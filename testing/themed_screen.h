// Test helpers of control types: a theme of one resource file in a
// temporary folder, and controls made over its stack on the test screen of
// the control base's fixture, as the screen loader makes them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/screens/resources/resource_stack.h"
#include "platform/typelib/typelib.h"
#include "testing/controls_test_env.h"
#include "testing/temp_folder.h"

namespace ctltest {

class TTheme {
 public:
  // resources: the sections of the default theme's "default.resources".
  explicit TTheme(const std::string& resources) {
    std::filesystem::create_directories(folder_.File("theme"));
    folder_.Write("default/default.resources", "<resources>" + resources + "</resources>");
    stack = std::make_unique<TResourceMgr>(folder_.File("default/"), folder_.File("theme/"));
  }
  ~TTheme() { stack.reset(); }
  TTheme(const TTheme&) = delete;
  TTheme& operator=(const TTheme&) = delete;

  // The theme's folder, without a trailing "/".
  std::string Folder() const { return folder_.Path().substr(0, folder_.Path().size() - 1); }
  std::unique_ptr<TResourceMgr> stack;

 private:
  solvan::testing::TempFolder folder_{"solvan-ctltheme"};
};

// A control of the screen over stack, inside parent, attached like TTestScreen::Add.
template <class T>
T* AddThemed(TTestScreen& screen, TResourceStack* stack, ui::Control* parent, ui::Rect bounds,
             std::unique_ptr<TDictionary> props) {
  T* c = TBaseControl::Create<T>(static_cast<ui::Control*>(screen.panel), std::move(props), stack);
  c->AttachToScreen(&screen, kOwnerHandle, screen.data.get());
  c->ScreenActions = &screen.actions;
  c->SetBounds(bounds);
  c->SetParent(parent != nullptr ? parent : screen.panel);
  return c;
}

// A buffered, opaque root filling the screen: the controls under it paint.
inline TBaseControl* AddRoot(TTestScreen& screen, ui::Rect bounds) {
  TBaseControl* root = screen.Add<TBaseControl>(nullptr, bounds);
  root->SetBuffered(true);
  root->SetOpaque(true);
  return root;
}

// A "command" message with its command.
inline solvan::com::ComPtr<ISolvanMessage> Command(const std::string& command) {
  solvan::com::ComPtr<ISolvanMessage> m = NewMessage("command");
  solvan::objects::OleCheck(m->put_Values(solvan::oleauto::Variant("command"), solvan::oleauto::Variant(command)));
  return m;
}

}  // namespace ctltest

namespace ctltest {

// "slot kind name" of the own functions of the interface the object answers
// late-bound calls with ("14 get Position", "15 put Position", "17 call Clear").
inline std::vector<std::string> SlotTable(IDispatch* object) {
  solvan::com::ComPtr<ITypeInfo> info;
  solvan::objects::OleCheck(object->GetTypeInfo(0, 0, info.put()));
  const solvan::typelib::TypeAttr* attr = nullptr;
  solvan::objects::OleCheck(info->GetTypeAttr(&attr));
  std::vector<std::string> out;
  for (uint32_t i = 0; i < attr->func_count; ++i) {
    const solvan::typelib::FuncDesc* f = nullptr;
    solvan::objects::OleCheck(info->GetFuncDesc(i, &f));
    const char* kind = f->invkind == INVOKE_PROPERTYGET ? "get" : f->invkind == INVOKE_PROPERTYPUT ? "put" : "call";
    out.push_back(std::to_string(f->slot) + " " + kind + " " + f->name);
  }
  return out;
}

}  // namespace ctltest

namespace ctltest {

constexpr uint32_t kRootColor = 0xFF102030;

// The test screen with a buffered root of one colour filling the form (a
// plain control: it paints its background wherever no child covers it),
// whose controls are made over one theme.
class TThemedScreen : public TTestScreen {
 public:
  explicit TThemedScreen(TResourceStack* stack, ui::Rect bounds = {0, 0, 200, 100})
      : TTestScreen(bounds), root(AddRoot(*this, {0, 0, bounds.width, bounds.height})), stack_(stack) {
    root->SetBackgroundColor(kRootColor);
  }

  // A control of type T inside the root, refreshed as the screen does once
  // its controls are in place.
  template <class T>
  T* AddControl(ui::Rect bounds, std::initializer_list<std::pair<const char*, const char*>> props = {}) {
    T* c = AddThemed<T>(*this, stack_, root, bounds, Props(props));
    c->Refresh();
    return c;
  }

  // Paints what is pending; the form's pixel at (x, y).
  uint32_t Pixel(int x, int y) {
    form.PaintPending();
    return FormPixel(form, x, y);
  }

  TBaseControl* root;

 private:
  TResourceStack* stack_;
};

}  // namespace ctltest
