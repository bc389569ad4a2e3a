// The screen-bound built-ins on the real message queue and the real screen
// engine with the program's control types, headless at 1920x1080, with the
// default theme of the source tree: a requester asks, commands drive the
// theme's screens as a remote does, and the requester's journal holds what
// came back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/objects/host_interfaces.h"
#include "foundation/objects/item.h"
#include "host/program/program_host.h"
#include "host/runtime/builtins/screen_builtins.h"
#include "host/runtime/bus/message.h"
#include "host/runtime/bus/message_queue.h"
#include "host/runtime/system/system_object.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/screen/solvan_screen.h"
#include "host/screens/window/screen_engine.h"
#include "host/screens/window/screen_form.h"
#include "platform/ui/application.h"
#include "platform/ui/window_options.h"
#include "testing/bus_test_env.h"

namespace builtintest {

using solvan::controls::ItemText;

// The program as the screen engine sees it.
class TBuiltinHost final : public IScreenHost {
 public:
  bool ServiceRole() override { return false; }
  TMessageQueue* Queue() override { return queue; }
  // Puts the record into the queue, then sends "plugin.loaded" to that record's handle alone.
  // TDialogBoxBI and TDataFeedBuiltin add their subject masks while handling this message, so it
  // has to reach them before the first request does.
  void AddToQueue(TPlugin* record) override {
    queue->InsertByKind(record);
    solvan::objects::OleCheck(TSolvanMessage::New(queue->Sender(), true, "plugin.loaded", "system", 1)
                 ->SendTo(static_cast<int32_t>(record->Handle())));
  }
  void LogDebug(const std::string&) override {}
  bool CurrentUser(std::string*) override { return false; }
  ISolvanItem* Settings() override { return settings.get(); }
  ITranslator* Translator() override { return nullptr; }
  std::string SmallIconFile() override { return {}; }
  std::string ApplicationTitle() override { return "Solvan"; }

  // Borrowed from the fixture, which sets it in SetUp. AddToQueue uses it without a test, so it
  // must be set before a record is added.
  TMessageQueue* queue = nullptr;
  solvan::com::ComPtr<TDictionary> settings = TDictionary::CreateCounted();
};

// The host services a record reaches: screens come from the engine.
class TEngineServices final : public TNullObject<IInternalSystem> {
 public:
  explicit TEngineServices(TScreenEngine* engine) : engine_(engine) {}
  // The new screen's reference goes to the caller: Detach gives it up without a release, so the
  // caller has to release what it gets.
  void CreateScreen(int32_t owner, const std::string& name, ISolvanItem* properties, ISolvanScreen** screen) override {
    *screen = engine_->NewScreen(owner, name, properties, nullptr).Detach();
  }
  void CreatePopupScreen(int32_t, const std::string&, ISolvanItem*, double, double, const std::string&,
                         const std::string&, ISolvanScreen** screen) override {
    *screen = nullptr;
  }
  void GetConfigurationFile(std::string* path) override { path->clear(); }
  void LaunchMenuItem(int32_t, const std::string&, ISolvanItem*) override {}
  void GetUsers(ISolvanItemList** users) override { *users = nullptr; }
  void Login(const std::string&) override {}
  void Logout() override {}
  void GetCurrentUser(std::string* user) override { user->clear(); }
  void FindSoundFile(const std::string&, std::string* path) override { path->clear(); }
  void GetAppVersion(std::string* version) override { *version = "1.0"; }
  void GetThemeID(std::string* id) override { id->clear(); }
  void SetThemeID(const std::string&) override {}
  void LaunchPlugin(const std::string&, ISolvanItem*) override {}
  // Succeeds with window 0 and an empty rectangle, so a caller sees no main window here even while
  // the engine has one.
  HRESULT GetMainWindow(int32_t* window, int32_t* left, int32_t* top, int32_t* width, int32_t* height) override {
    *window = *left = *top = *width = *height = 0;
    return S_OK;
  }
  void GetThemeFolder(std::string* folder) override { folder->clear(); }
  void FlushImageCache(const std::string&) override {}
  void GetNamedItem(const std::string&, ISolvanItem** item) override { *item = nullptr; }

 private:
  // Not owned. The fixture declares the engine before the services, so the engine is built first
  // and destroyed after the fixture has let the services go.
  TScreenEngine* engine_;
};

// One answer as a requester got it: subject and values ("name=value").
struct TAnswer {
  std::string subject;
  std::vector<std::string> values;
  // Compares the whole text, case included: with "caption=Delete" held, Has("caption=Delete") is
  // true, while Has("Caption=Delete") and Has("caption") are false.
  bool Has(const std::string& pair) const {
    for (const std::string& v : values)
      if (v == pair) return true;
    return false;
  }
};

// Each test gets a fresh queue, engine and pair of listening records. A test adds a built-in with
// AddBuiltin, sends it a Request, drives the open screen with Commands and reads the outcome with
// AnswersTo. The helpers that send also call Deliver, so a test can check results as soon as they
// return.
class ScreenBuiltinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    solvan::objects::UseSuiteTypeLibraryFile(StagedTypeLib());
    TSystem::Install();
    solvan::program::RegisterScreenControls();
  }
  void SetUp() override {
    // Size and monitors are set through free functions, not through the engine, so each test sets
    // them again rather than take over what an earlier one left.
    solvan::ui::SetHeadlessScreenSize({1920, 1080});
    solvan::ui::SetHeadlessMonitors({});
    // The pointer has to be in place before the engine gets the host, since Queue() hands it out
    // as it stands.
    host.queue = queue.get();
    engine.SetHost(&host);
    const std::string theme = std::string(SOLVAN_SOURCE_DIR) + "/themes/default/";
    engine.LoadTheme(theme, theme);
    // Both records listen to the same answer subjects, so a test can tell an answer sent to one
    // handle from a broadcast, which reaches the bystander too.
    asker = AddRecord("asker", 5);
    bystander = AddRecord("bystander", 6);
  }
  // The queue is dropped here, not left to the destructor. Members are destroyed in reverse order,
  // so answers, journal and engine would go before the queue, while the records' callbacks still
  // point into the fixture.
  void TearDown() override {
    if (engine.MainWindow() != nullptr) engine.MainWindow()->TerminateWhenEmpty = false;
    queue.reset();
  }

  // A record that keeps what reaches it; it hears every answer subject.
  TTestRecord* AddRecord(const std::string& name, int32_t kind) {
    auto* r = new TTestRecord(name, kind, &journal);
    r->OnMessage = [this, r](ISolvanMessage* m) {
      TAnswer a;
      // The suffix test below compares positions: "osk.show" has 8 characters, ".show" is found at
      // 3, and 8 - 5 = 3, so it is skipped. The size limit guards the subtraction: with 5
      // characters, 5 - 6 wraps to npos, which equals the "not found" result for ".close", and an
      // unrelated subject would be dropped.
      solvan::objects::OleCheck(m->get_Subject(&a.subject));
      // Requests of other records are no answers.
      for (const char* request : {".show", ".close"})
        if (a.subject.size() > 5 && a.subject.rfind(request) == a.subject.size() - std::strlen(request)) return;
      int32_t n = 0;
      solvan::objects::OleCheck(m->get_Count(&n));
      // Names and values are both read by position, which keeps them paired and in the message's
      // order.
      for (int32_t i = 0; i < n; ++i) {
        std::string key;
        solvan::oleauto::Variant v;
        solvan::objects::OleCheck(m->get_Names(i, &key));
        solvan::objects::OleCheck(m->get_Values(solvan::oleauto::Variant(i), &v));
        a.values.push_back(key + "=" + solvan::bus::MessageValueText(v));
      }
      // Filed under the record's name, which AnswersTo compares; two records of the same name
      // could not be told apart.
      answers.emplace_back(r->Name(), std::move(a));
    };
    // This goes to the queue directly, not through the host, so no "plugin.loaded" is sent and the
    // masks are added by hand.
    queue->InsertByKind(r);
    for (const char* mask : {"dialogbox.*", "osk.*", "filebrowser.*"}) r->SubjectMasks().Add(mask);
    return r;
  }
  template <class T>
  T* AddBuiltin() {
    auto* builtin = new T();
    // The services are set before the record joins the queue, so they are there when
    // "plugin.loaded" arrives. Deliver then runs that message before the pointer is returned.
    builtin->InternalSystem = solvan::com::ComPtr<IInternalSystem>(services.get());
    host.AddToQueue(builtin);
    queue->Deliver();
    return builtin;
  }

  // The request, broadcast by the record, then everything it set off.
  void Request(TTestRecord* from, const std::string& subject,
               std::initializer_list<std::pair<const char*, solvan::oleauto::Variant>> values) {
    // The message carries the record's own handle as its source. Built-ins such as the dialog box
    // send their answer to that handle, so it decides who is answered.
    solvan::com::ComPtr<ISolvanMessage> m = TSolvanMessage::New(queue->Sender(), false, subject, from->Name(), from->Handle());
    for (const auto& [name, value] : values) solvan::objects::OleCheck(m->put_Values(solvan::oleauto::Variant(std::string(name)), value));
    solvan::objects::OleCheck(m->Send());
    queue->Deliver();
  }
  // Commands as the input mapping broadcasts them.
  void Commands(std::initializer_list<const char*> commands) {
    for (const char* c : commands) {
      solvan::com::ComPtr<ISolvanMessage> m = TSolvanMessage::New(queue->Sender(), false, "command", "remote", 999);
      solvan::objects::OleCheck(m->put_Values(solvan::oleauto::Variant("command"), solvan::oleauto::Variant(c)));
      solvan::objects::OleCheck(m->Send());
      // Delivered inside the loop, so a command that moves the focus has done so before the next
      // one is sent.
      queue->Deliver();
    }
  }

  // The answers one record received whose subject starts with prefix.
  std::vector<TAnswer> AnswersTo(TTestRecord* record, const std::string& prefix) const {
    // Searching backwards from position 0 tests the start of the subject alone: "osk." matches
    // "osk.event" but not "my.osk.event". An empty prefix returns everything the record kept, in
    // order of arrival.
    std::vector<TAnswer> out;
    for (const auto& [name, a] : answers)
      if (name == record->Name() && a.subject.rfind(prefix, 0) == 0) out.push_back(a);
    return out;
  }
  static TSolvanScreen* Record(ISolvanScreen* s) { return TSolvanScreen::FromInterface(s); }
  // A null screen and a failed call both count as not shown.
  static bool Shown(ISolvanScreen* s) {
    VARIANT_BOOL visible = VARIANT_FALSE;
    return s != nullptr && SUCCEEDED(s->get_Visible(&visible)) && visible != VARIANT_FALSE;
  }
  // The name of the focused control of the main window.
  std::string FocusedName() {
    // No main window and no focused control both give an empty name.
    solvan::ui::Control* active = engine.MainWindow() ? engine.MainWindow()->ActiveControl() : nullptr;
    return active ? active->Name() : std::string();
  }

  CapturedLogs logs;
  std::unique_ptr<TMessageQueue> queue = std::make_unique<TMessageQueue>(1, solvan::bus::MessageTransportFactory());
  TBuiltinHost host;
  TScreenEngine engine;
  solvan::com::ComPtr<TEngineServices> services = solvan::com::MakeCom<TEngineServices>(&engine);
  std::vector<std::string> journal;
  std::vector<std::pair<std::string, TAnswer>> answers;
  TTestRecord* asker = nullptr;
  TTestRecord* bystander = nullptr;
};

}  // namespace builtintest
