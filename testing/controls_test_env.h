// Shared fixture of the control tests: a headless form with a panel, and a
// screen around it whose messages post to a queue that keeps them.
#pragma once

#include <gtest/gtest.h>
#include <cairo.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <filesystem>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/screens/controls/base_control.h"
#include "host/screens/controls/control_screen.h"
#include "host/screens/controls/screen_actions.h"
#include "platform/gfx/image.h"
#include "platform/ui/form.h"
#include "testing/bus_test_env.h"
#include "testing/temp_folder.h"

namespace ctltest {

namespace ui = solvan::ui;

constexpr uint32_t kScreenHandle = 7;
constexpr uint32_t kOwnerHandle = 5;

class TTestScreen : public solvan::controls::TControlScreen {
 public:
  explicit TTestScreen(ui::Rect bounds = {0, 0, 200, 100}) {
    form.SetBounds(bounds);
    panel = new ui::Control(&form);
    panel->SetParent(&form);
    panel->SetAlign(ui::Align::Client);
    form.Show();
  }
  // Posted messages hold the queue: let both go.
  ~TTestScreen() override {
    queue->posted.clear();
    last.clear();
  }

  uint32_t ScreenHandle() const override { return kScreenHandle; }
  std::string ScreenName() const override { return "screen.test"; }
  uint32_t OwnerHandle() const override { return kOwnerHandle; }
  IMessageQueue* MessageQueue() const override { return queue.get(); }
  ISolvanScreen* ScreenInterface() override { return nullptr; }
  ISolvanSystem* ScreenSystem() override { return nullptr; }
  ISolvanItem* ScreenData() override { return data.get(); }
  ui::Control* Panel() override { return panel; }
  TScreenActionList* Actions() override { return &actions; }
  std::vector<solvan::com::ComPtr<ISolvanItem>> EventItems(const std::string& name) override { return events[name]; }
  void LogDebug(const std::string& text) override { debug.push_back(text); }

  // A control of the panel, attached to the screen, inside parent (the panel by default).
  template <class T = TBaseControl>
  T* Add(ui::Control* parent = nullptr, ui::Rect bounds = {}, std::unique_ptr<TDictionary> props = nullptr) {
    T* c = TBaseControl::Create<T>(static_cast<ui::Control*>(panel), std::move(props), nullptr);
    c->AttachToScreen(this, kOwnerHandle, data.get());
    c->ScreenActions = &actions;
    c->SetBounds(bounds);
    c->SetParent(parent != nullptr ? parent : panel);
    return c;
  }

  // "subject>target" of every posted message, then forgets them.
  std::vector<std::string> TakePosted() {
    std::vector<std::string> out;
    for (size_t i = 0; i < queue->posted.size(); ++i) {
      std::string subject;
      solvan::objects::OleCheck(queue->posted[i]->get_Subject(&subject));
      out.push_back(subject + ">" + std::to_string(queue->targets[i]));
    }
    last = queue->posted;
    queue->posted.clear();
    queue->targets.clear();
    return out;
  }

  solvan::com::ComPtr<TKeepingQueue> queue{new TKeepingQueue};
  solvan::com::ComPtr<TDictionary> data = TDictionary::CreateCounted();
  TScreenActionList actions;
  std::map<std::string, std::vector<solvan::com::ComPtr<ISolvanItem>>> events;
  std::vector<std::string> debug;
  std::vector<solvan::com::ComPtr<ISolvanMessage>> last;  // what TakePosted last took
  ui::Form form;
  ui::Control* panel;
};

// Properties from name/value pairs.
inline std::unique_ptr<TDictionary> Props(std::initializer_list<std::pair<const char*, const char*>> values) {
  auto item = TDictionary::CreateUncounted();
  for (const auto& [name, value] : values) item->SetValue(name, solvan::oleauto::Variant(value));
  return item;
}

// A parsed XML fragment, freed with the holder.
class TXml {
 public:
  explicit TXml(const std::string& text) : doc_(xmlReadMemory(text.data(), int(text.size()), "test.xml", nullptr, XML_PARSE_NONET)) {}
  ~TXml() { xmlFreeDoc(doc_); }
  xmlNode* Root() const { return xmlDocGetRootElement(doc_); }
  // The first child element of that name under the root.
  xmlNode* Child(const char* name) const {
    for (xmlNode* n = Root()->children; n != nullptr; n = n->next)
      if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0) return n;
    return nullptr;
  }

 private:
  xmlDocPtr doc_;
};

// The form's pixel as 0xAARRGGBB (opaque pixels read the same premultiplied).
inline uint32_t FormPixel(ui::Form& form, int x, int y) {
  cairo_surface_t* s = form.Surface();
  cairo_surface_flush(s);
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const uint32_t*>(row)[x];
}

inline void FillForm(ui::Form& form, uint32_t argb) {
  cairo_t* cr = cairo_create(form.Surface());
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0, 1);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_mark_dirty(form.Surface());
}

// A PNG file, removed afterwards: one colour, or (colour 0) a different one in every pixel.
class TPictureFile {
 public:
  TPictureFile(int w, int h, uint32_t argb = 0) {
    solvan::gfx::Bitmap bmp(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        bmp.SetPixel(x, y, argb != 0 ? argb : solvan::gfx::MakeARGB(255, uint8_t(x), uint8_t(y), uint8_t(x ^ y)));
    EXPECT_EQ(bmp.Save(path_, *solvan::gfx::FindEncoder("image/png")), solvan::gfx::Status::Ok);
  }
  std::string Path() const { return path_; }

 private:
  solvan::testing::TempFolder folder_{"ctl-picture"};
  std::string path_ = folder_.File("picture.png");
};

class ControlsTest : public BusTest {};

}  // namespace ctltest
