// Shared fixture of the control tests: a theme of their own in a temporary
// folder, and a test screen whose buffered root holds controls made with it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/screens/controls/tests/controls_test_env.h"
#include "host/screens/resources/resource_stack.h"
#include "platform/typelib/typelib.h"

namespace ctltest {

// A theme folder holding default.resources with the given sections; gone afterwards.
class TTempTheme {
 public:
  explicit TTempTheme(const std::string& sections = "") {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/solvan-ctl-theme-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = pattern + "/";
    std::ofstream(folder_ + "default.resources") << "<resources>" << sections << "</resources>";
    stack = std::make_unique<TResourceStack>(folder_, folder_);
  }
  ~TTempTheme() {
    stack.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  const std::string& Folder() const { return folder_; }
  std::unique_ptr<TResourceStack> stack;

 private:
  std::string folder_;
};

constexpr uint32_t kRootColor = 0xFF102030;

// The test screen with a buffered root of one colour filling the form (a
// plain control: it paints its background wherever no child covers it).
class TThemedScreen : public TTestScreen {
 public:
  explicit TThemedScreen(TResourceStack* stack, ui::Rect bounds = {0, 0, 200, 100})
      : TTestScreen(bounds), stack_(stack) {
    root = Add<TBaseControl>();
    root->SetAlign(ui::Align::Client);
    root->SetBuffered(true);
    root->SetOpaque(true);
    root->SetBackgroundColor(kRootColor);
  }

  // A control of type T made with the theme, attached, placed in the root,
  // refreshed as the screen does once its controls are in place.
  template <class T>
  T* AddControl(ui::Rect bounds, std::initializer_list<std::pair<const char*, const char*>> props = {}) {
    T* c = TBaseControl::Create<T>(static_cast<ui::Control*>(panel), Props(props), stack_);
    c->AttachToScreen(this, kOwnerHandle, data.get());
    c->ScreenActions = &actions;
    c->SetBounds(bounds);
    c->SetParent(root);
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

// "slot kind name" of an interface's own functions, from its type information
// (kind: get, put or call).
inline std::vector<std::string> OwnSlots(IDispatch* object) {
  std::vector<std::string> out;
  ComPtr<ITypeInfo> info;
  if (object == nullptr || object->GetTypeInfo(0, 0, info.put()) != S_OK) return out;
  const TypeAttr* attr = nullptr;
  if (info->GetTypeAttr(&attr) != S_OK) return out;
  for (uint32_t i = 0; i < attr->func_count; ++i) {
    const FuncDesc* f = nullptr;
    if (info->GetFuncDesc(i, &f) != S_OK) break;
    const char* kind = f->invkind == INVOKE_PROPERTYGET ? "get" : f->invkind == INVOKE_FUNC ? "call" : "put";
    out.push_back(std::to_string(f->slot) + " " + kind + " " + f->name);
  }
  return out;
}

}  // namespace ctltest
