// The screen engine on the real message queue, headless: screens and popup
// screens for plug-ins, the main window's settings, keys reaching the
// focused control, the debug windows, and nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "foundation/objects/item.h"
#include "foundation/xml/configuration.h"
#include "foundation/xml/plugin_description.h"
#include "host/runtime/builtins/input_mapping.h"
#include "host/runtime/builtins/keyboard_builtin.h"
#include "host/runtime/bus/message_queue.h"
#include "host/screens/controls/cells.h"
#include "host/screens/images/image_source.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/screen/solvan_screen.h"
#include "host/screens/window/debug_windows.h"
#include "host/screens/window/screen_engine.h"
#include "host/screens/window/screen_form.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"
#include "platform/ui/window_options.h"
#include "testing/screen_test_env.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::objects::UseSuiteTypeLibraryFile;
using solvan::xml::LoadPlugindescription;
using solvan::bus::MessageTransportFactory;
using solvan::screens::ControlInfoWindow;
using solvan::screens::FreeControlInfoWindow;
using solvan::screens::MakeControl;
using solvan::screens::SetControlInfo;
using solvan::screens::SetShowCellBorders;

using solvan::controls::ItemText;
namespace ui = solvan::ui;

namespace {

// For letters a keysym equals the character code, so 0x73 is a lower-case "s". The key test
// expects it to reach the control as "S", and 0xff0d as "RETURN".
constexpr uint32_t kKeyS = 0x73, kKeyReturn = 0xff0d;  // keysyms

// Notes what reaches it: "subject:key:command".
class TKeyProbe : public screentest::TProbeControl {
 public:
  using TProbeControl::TProbeControl;
  // Notes the message first and then passes it on, so the base class still handles it as it would
  // in a plain control.
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override {
    std::string subject;
    OleCheck(message->get_Subject(&subject));
    // A value the message lacks leaves its place empty but keeps both colons. A command without a
    // key therefore reads "command::select", and a key without a command "control.input:S:".
    seen.push_back(subject + ":" + ItemText(message, "key") + ":" + ItemText(message, "command"));
    return TBaseControl::HandleMessage(system, message);
  }
  std::vector<std::string> seen;
};

// The program as the engine sees it.
class TTestHost final : public IScreenHost {
 public:
  bool ServiceRole() override { return service; }
  TMessageQueue* Queue() override { return queue; }
  // The record joins the queue before "plugin.loaded" is addressed to its handle, so the recipient
  // is already in place when the message is sent.
  void AddToQueue(TPlugin* record) override {
    queue->InsertByKind(record);
    auto loaded = TSolvanMessage::New(queue->Sender(), true, "plugin.loaded", "system", 1);
    OleCheck(loaded->SendTo(static_cast<int32_t>(record->Handle())));
  }
  void LogDebug(const std::string& text) override { debug.push_back(text); }
  // An empty user means that nobody is logged on: the name is still written, but the result is
  // false.
  bool CurrentUser(std::string* name) override {
    *name = user;
    return !user.empty();
  }
  // Hands out a borrowed pointer read from the member at the time of the call, so a test that
  // replaces the dictionary gives the next call the new one.
  ISolvanItem* Settings() override { return settings.get(); }
  ITranslator* Translator() override { return nullptr; }
  std::string SmallIconFile() override { return {}; }
  std::string ApplicationTitle() override { return "Solvan"; }

  bool service = false;
  // Borrowed: the fixture owns the queue and sets this pointer in SetUp.
  TMessageQueue* queue = nullptr;
  std::vector<std::string> debug;
  std::string user;
  ComPtr<TDictionary> settings = TDictionary::CreateCounted();
};

// Holds one queue, host and engine, with the plug-in "music" as owner of the screens. Open creates
// a screen through the engine and delivers the queue, but leaves Show to the test. Tests that
// change the window settings several times build their own engine on the same host, because an
// engine applies those settings once per load.
class ScreenEngineTest : public ThemeFixture {
 protected:
  static void SetUpTestSuite() { UseSuiteTypeLibraryFile(StagedTypeLib()); }
  // The base class goes first because the steps below write files through it. The theme is not
  // loaded here; tests call LoadTheme themselves, and the one for window placement does without.
  void SetUp() override {
    ThemeFixture::SetUp();
    screentest::RegisterTestTypes();
    // The initializer of a static local runs once per process, so the control type is registered a
    // single time however many tests are set up.
    static const bool registered = [] {
      RegisterControlType("keyprobe", &MakeControl<TKeyProbe>);
      return true;
    }();
    (void)registered;
    // Screen size and monitors are process-wide. The empty list drops the two monitors that an
    // earlier test may have left, so the main window falls back to 1024 x 768.
    ui::SetHeadlessScreenSize({1024, 768});
    ui::SetHeadlessMonitors({});
    Write("default/default.resources", Resources(""));
    host.queue = queue.get();
    engine.SetHost(&host);
    owner = AddPlugin("music", 5);
    // The blanks around the sponsor image are deliberate: the screen data is expected to hold
    // "sponsor.png" without them.
    owner->MenuItem = MenuItem(" sponsor.png ");
    Write("plugins/music/main.screen", kScreen);
  }
  void TearDown() override {
    // The last shown screen going must not end the tests' loop.
    if (engine.MainWindow() != nullptr) engine.MainWindow()->TerminateWhenEmpty = false;
    // Open hands out raw pointers whose references are held here; they are given up while the
    // queue with the screens' records still exists.
    for (ComPtr<ISolvanScreen>& s : screens) s = nullptr;
    // Members are destroyed in reverse order of declaration. Left to the destructor, the journal
    // would go before the queue, although the test records were given its address.
    queue.reset();
    // Pointer hiding, control info and cell borders are process-wide, so they would carry over
    // into the next test.
    ui::SetPointerHidden(false);
    SetControlInfo(false);
    SetShowCellBorders(false);
    ThemeFixture::TearDown();
  }

  // Writes a description file for the plug-in, loads it and puts the record in the queue. The kind
  // also serves as the last digit of the plug-in id, so it must be a single digit, and two
  // plug-ins of the same kind would share an id. Callers use the returned pointer without deleting
  // it.
  TTestRecord* AddPlugin(const std::string& name, int32_t kind) {
    auto* r = new TTestRecord(name, kind, &journal);
    const std::string file = "plugins/" + name + "/" + name + ".plugin";
    Write(file, "<?xml version=\"1.0\"?><plugin-description version=\"1\"><plugin-name>" + name +
                    "</plugin-name><plugin-id>{5B0C6F1E-2A41-4C3E-9D7A-1F3B8E6A0C3" + std::to_string(kind) +
                    "}</plugin-id><plugin-type>general</plugin-type></plugin-description>");
    r->Description = LoadPlugindescription(Path(file));
    queue->InsertByKind(r);
    return r;
  }
  // Writes the same config.xml on each call and loads it at once, so items made earlier keep their
  // own values. The loaded configuration is kept for the rest of the test, alongside the item
  // taken from it.
  ComPtr<IMenuitem> MenuItem(const std::string& sponsor, const std::string& background = "music-bg.png") {
    Write("config.xml", "<?xml version=\"1.0\"?><configuration><menu><menu-item id=\"7\" caption=\"Music\" "
                        "image=\"note.png\" description=\"Songs\" background=\"" +
                            background + "\" sponsor-image=\"" + sponsor + "\"/></menu></configuration>");
    configurations.push_back(LoadConfiguration(Path("config.xml")));
    return configurations.back()->Get_Menu()->Get_Menuitem();
  }
  // Changes the dictionary that the host holds at this moment. An engine picks window settings up
  // with its first screen, or with the next one after RebootStarting.
  void Setting(const char* name, const Variant& value) { OleCheck(host.settings->put_Values(Variant(name), value)); }
  void LoadTheme() { engine.LoadTheme(DefaultFolder(), BlueFolder()); }

  // Creates a screen of the "music" plug-in without showing it, and delivers what the creation
  // queued. The result is null on failure; otherwise it stays valid until TearDown, since the
  // reference is kept in the list.
  ISolvanScreen* Open(const std::string& name = "main") {
    screens.push_back(engine.NewScreen(static_cast<int32_t>(owner->Handle()), name, nullptr, nullptr));
    queue->Deliver();
    return screens.back().get();
  }
  static TSolvanScreen* Record(ISolvanScreen* s) { return TSolvanScreen::FromInterface(s); }
  static std::string Data(ISolvanScreen* s, const char* name) { return ItemText(Record(s)->Data.get(), name); }
  std::vector<std::string> MainLines(const std::string& start) {
    std::vector<std::string> out;
    // A reverse search limited to position 0 can match just at the start of the line, which makes
    // it a prefix test.
    for (const std::string& l : logs.Main())
      if (l.rfind(start, 0) == 0) out.push_back(l);
    return out;
  }

  // Control "a" notes its messages and "b" is a plain probe. Being first, "a" has the focus once
  // the screen is shown.
  static constexpr const char* kScreen =
      "<screen><cells><cell><keyprobe name=\"a\"/></cell><cell><probe name=\"b\"/></cell></cells></screen>";

  // Declared before the queue and the engine, so that it exists before they are built and goes
  // after them.
  CapturedLogs logs;
  // Held by pointer so that TearDown can end the queue ahead of the other members.
  std::unique_ptr<TMessageQueue> queue = std::make_unique<TMessageQueue>(1, MessageTransportFactory());
  TTestHost host;
  TScreenEngine engine;
  std::vector<std::string> journal;
  std::vector<ComPtr<IConfiguration>> configurations;
  std::vector<ComPtr<ISolvanScreen>> screens;
  TTestRecord* owner = nullptr;
};

TEST_F(ScreenEngineTest, AScreenComesFromThePluginFolderWithItsMenuItemsData) {
  LoadTheme();
  host.user = "anna";
  // This second plug-in supplies the fallback: the screen takes "music-bg.png" from its owner and
  // "radio-bg.png" from the other menu item.
  TTestRecord* other = AddPlugin("radio", 6);
  other->MenuItem = MenuItem("", "radio-bg.png");
  // Counted after both plug-ins are in, so the one extra record below is the screen's own.
  const int records = queue->PluginCount();
  ISolvanScreen* s = Open();
  ASSERT_NE(s, nullptr) << ::testing::PrintToString(logs.Main());
  EXPECT_EQ(Record(s)->FileName, Path("plugins/music/main.screen"));
  EXPECT_EQ(Record(s)->OwnerBackground, "music-bg.png");
  EXPECT_EQ(Record(s)->FallbackBackground, "radio-bg.png");
  EXPECT_EQ(queue->PluginCount(), records + 1);
  // The caption and the image of the menu item each appear under two names: for the screen itself
  // and for its module.
  for (const auto& [name, value] :
       {std::pair<const char*, const char*>{"title", "Music"}, {"module-caption", "Music"}, {"icon", "note.png"},
        {"module-icon", "note.png"}, {"module-desc", "Songs"}, {"current-user", "anna"},
        {"sponsor-image", "sponsor.png"}})
    EXPECT_EQ(Data(s, name), value) << name;
  // The whole list is compared, so an additional debug text through the host would fail the test
  // as well.
  EXPECT_EQ(host.debug, (std::vector<std::string>{"Loading screen \"main\"", "Created screen \"main\""}));
  // The main window came with it, and the screen shows there.
  ASSERT_NE(engine.MainWindow(), nullptr);
  // No window settings are present, so the main window covers the headless screen.
  EXPECT_EQ(engine.MainWindow()->Bounds(), (ui::Rect{0, 0, 1024, 768}));
  EXPECT_EQ(engine.ResourceStack()->ScreenArea, 1024u * 768u);
  OleCheck(s->Show());
  EXPECT_TRUE(engine.MainWindow()->Visible());
  EXPECT_EQ(engine.MainWindow()->ActiveControl(), Record(s)->FindControl("a"));
}

TEST_F(ScreenEngineTest, FailedScreensAreLoggedAndLeaveNothing) {
  LoadTheme();
  struct Case {
    std::string name;
    bool service;
    int32_t owner;  // 0: the plug-in's
    std::string reason;
  };
  // In the first case service mode alone makes a valid request fail; in the second the handle is
  // unknown. The rest show how the path is built: "nosuch" gains ".screen", "odd.scr" keeps its
  // own extension, and a full path is not placed under the plug-in's folder.
  const Case cases[] = {
      {"main", true, 0, "Cannot create screens in service mode"},
      {"main", false, 999, "Unable to find plug-in with given handle"},
      {"nosuch", false, 0, "Failed to load screen from \"" + Path("plugins/music/nosuch.screen") + "\""},
      {"odd.scr", false, 0, "Failed to load screen from \"" + Path("plugins/music/odd.scr") + "\""},
      {Path("elsewhere/x"), false, 0, "Failed to load screen from \"" + Path("elsewhere/x.screen") + "\""},
  };
  const int records = queue->PluginCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.service = c.service;
    const int32_t handle = c.owner != 0 ? c.owner : static_cast<int32_t>(owner->Handle());
    EXPECT_EQ(engine.NewScreen(handle, c.name, nullptr, nullptr), nullptr);
    // Captured lines pile up over the cases, so the count of one relies on each pair of name and
    // handle being different. "main" occurs twice, but with the owner's handle and with 999.
    const auto lines = MainLines(Format("Failed to launch screen \"%s\" from (%d) : ", {c.name, handle}));
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(logs.Main());
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_EQ(queue->PluginCount(), records);
    // A failure may come before or after the main window is made. Where the window exists, no
    // half-built panel may remain in it.
    if (engine.MainWindow() != nullptr) {
      EXPECT_TRUE(engine.MainWindow()->Children().empty());
    }
  }
  // The popup path has its own log text, without the handle, and must not count the failed popup.
  host.service = true;
  EXPECT_EQ(engine.NewPopupScreen(static_cast<int32_t>(owner->Handle()), "pop", nullptr, 0, 0, "", ""), nullptr);
  EXPECT_EQ(MainLines("Failed to create popup screen \"pop\" : Cannot create screens in service mode").size(), 1u);
  EXPECT_EQ(engine.PopupCount(), 0);
}

TEST_F(ScreenEngineTest, WindowSettingsPlaceTheMainWindowOnce) {
  ui::SetHeadlessMonitors({{{0, 0, 1024, 768}, true}, {{1024, 0, 1280, 720}, false}});
  struct Case {
    const char* monitor;
    int left, top, width, height;
    ui::Rect expected;
  };
  // Positions are relative to the chosen monitor, and a zero size takes that monitor's size. For
  // "secondary" with 10, 20, 0, 300 the left edge is 1024 + 10 = 1034, the width is 1280 and the
  // height stays 300.
  const Case cases[] = {
      {"none", 0, 0, 0, 0, {0, 0, 1024, 768}},
      {"secondary", 0, 0, 0, 0, {1024, 0, 1280, 720}},
      {"secondary", 10, 20, 0, 300, {1034, 20, 1280, 300}},
      {"primary", 5, 5, 640, 0, {5, 5, 640, 768}},
      {"Secondary", 5, 5, 640, 480, {5, 5, 640, 480}},  // names compare exactly: no monitor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.monitor << " " << c.left << "," << c.top << " " << c.width);
    // A fresh engine for each case, because the fixture's engine would keep the placement from its
    // first screen.
    TScreenEngine local;
    local.SetHost(&host);
    Setting("screen-monitor", Variant(c.monitor));
    Setting("screen-left", Variant(c.left));
    Setting("screen-top", Variant(c.top));
    Setting("screen-width", Variant(c.width));
    Setting("screen-height", Variant(c.height));
    local.NewScreen(static_cast<int32_t>(owner->Handle()), "main", nullptr, nullptr);
    ASSERT_NE(local.MainWindow(), nullptr);
    // ConfiguredBounds, checked next, keeps the raw settings as edges, without the monitor's
    // offset or size. The case 10, 20, 0, 300 gives 10, 20, 10, 320 there, although the window
    // itself is at 1034 and 1280 wide.
    EXPECT_EQ(local.MainWindow()->Bounds(), c.expected);
    EXPECT_EQ(local.MainWindow()->ConfiguredBounds,
              (TFormBounds{c.left, c.top, c.left + c.width, c.top + c.height}));
    // Applied once per load: later values wait for the reboot.
    Setting("screen-width", Variant(100));
    local.NewScreen(static_cast<int32_t>(owner->Handle()), "main", nullptr, nullptr);
    EXPECT_EQ(local.MainWindow()->Bounds(), c.expected);
    // Makes the engine read the settings again with its next screen, which then picks up the width
    // of 100 stored above.
    local.RebootStarting();
    local.NewScreen(static_cast<int32_t>(owner->Handle()), "main", nullptr, nullptr);
    EXPECT_EQ(local.MainWindow()->Bounds().width, 100);
  }
}

TEST_F(ScreenEngineTest, WindowSettingsReachPointerTrayAndTheme) {
  LoadTheme();
  Setting("pointer-hide-time", Variant(5));
  Setting("tray-icon", Variant(false));
  Setting("screen-xpad", Variant("0.05"));
  // The setting's hyphen becomes an underscore in the theme variable, and the boolean arrives as
  // the text "True"; "screen-xpad" keeps its name.
  Setting("hot-track", Variant(true));
  Setting("screen-sizable", Variant(true));
  Setting("screen-ontop", Variant(true));
  Open();
  TScreenForm* main = engine.MainWindow();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->PointerHideSeconds, 5);
  // A hide time by itself leaves the pointer visible at first; it sets the delay that the window
  // counts.
  EXPECT_FALSE(ui::PointerHidden());
  EXPECT_FALSE(main->TrayIconEnabled());
  EXPECT_TRUE(ui::GetFormOptions(*main).sizeable);
  EXPECT_TRUE(ui::GetFormOptions(*main).stay_on_top);
  EXPECT_EQ(main->Caption(), "Solvan");
  EXPECT_EQ(engine.GetThemeVariable("screen-xpad"), "0.05");
  // The setting was not made, so the variable reads as empty.
  EXPECT_EQ(engine.GetThemeVariable("screen-ypad"), "");
  EXPECT_EQ(engine.GetThemeVariable("hot_track"), "True");

  // "pointer-hide" hides it for good instead.
  TScreenEngine other;
  other.SetHost(&host);
  // "pointer-hide-time" is still 5 in the shared settings, so the zero below shows that permanent
  // hiding overrides the countdown.
  Setting("pointer-hide", Variant(true));
  other.NewScreen(static_cast<int32_t>(owner->Handle()), "main", nullptr, nullptr);
  EXPECT_TRUE(ui::PointerHidden());
  EXPECT_EQ(other.MainWindow()->PointerHideSeconds, 0);
}

// Each setting and command-line display option that the engine reads, set
// alone over defaults, reaches what it governs; without it, the effect is
// absent.
TEST_F(ScreenEngineTest, EachSettingAndDisplayOptionReachesItsConsumer) {
  namespace screens = solvan::screens;
  // The second monitor starts at x = 1024, which is how the "screen-monitor" case is told from the
  // default place at 0.
  ui::SetHeadlessMonitors({{{0, 0, 1024, 768}, true}, {{1024, 0, 1280, 720}, false}});
  using Effect = std::function<bool(TScreenEngine&, TScreenForm&)>;
  // One row holds the values to set, the dictionary they belong in, and a check that must be true
  // with them and false without them.
  struct Case {
    std::vector<std::pair<const char*, Variant>> values;
    bool options;  // command-line options rather than settings
    Effect effect;
  };
  // Builds a check that compares a theme variable. The closure copies the two pointers, which stay
  // valid because the callers pass string literals.
  auto theme = [](const char* name, const char* value) {
    return [=](TScreenEngine& e, TScreenForm&) { return e.GetThemeVariable(name) == value; };
  };
  // The member pointer selects which part of the window's rectangle is compared, so one helper
  // serves x, y, width and height.
  auto bounds = [](int ui::Rect::*field, int value) {
    return [=](TScreenEngine&, TScreenForm& f) { return f.Bounds().*field == value; };
  };
  const Case cases[] = {
      {{{"pointer-hide", Variant(true)}}, false, [](TScreenEngine&, TScreenForm&) { return ui::PointerHidden(); }},
      {{{"pointer-hide-time", Variant(7)}}, false, [](TScreenEngine&, TScreenForm& f) { return f.PointerHideSeconds == 7; }},
      {{{"hot-track", Variant(true)}}, false, theme("hot_track", "True")},
      {{{"screen-left", Variant(10)}}, false, bounds(&ui::Rect::x, 10)},
      {{{"screen-top", Variant(20)}}, false, bounds(&ui::Rect::y, 20)},
      {{{"screen-width", Variant(640)}}, false, bounds(&ui::Rect::width, 640)},
      {{{"screen-height", Variant(480)}}, false, bounds(&ui::Rect::height, 480)},
      {{{"screen-sizable", Variant(true)}}, false,
       [](TScreenEngine&, TScreenForm& f) { return ui::GetFormOptions(f).sizeable; }},
      {{{"screen-ontop", Variant(true)}}, false,
       [](TScreenEngine&, TScreenForm& f) { return ui::GetFormOptions(f).stay_on_top; }},
      {{{"screen-xpad", Variant("0.05")}}, false, theme("screen-xpad", "0.05")},
      {{{"screen-ypad", Variant("12")}}, false, theme("screen-ypad", "12")},
      {{{"screen-monitor", Variant("secondary")}}, false, bounds(&ui::Rect::x, 1024)},
      {{{"tray-icon", Variant(false)}}, false, [](TScreenEngine&, TScreenForm& f) { return !f.TrayIconEnabled(); }},
      {{{"url-image-timeout", Variant(9)}}, false,
       [](TScreenEngine&, TScreenForm&) { return screens::GetUrlImageTimeout() == 9; }},
      // A command-line override comes as text.
      {{{"url-image-timeout", Variant("12")}}, false,
       [](TScreenEngine&, TScreenForm&) { return screens::GetUrlImageTimeout() == 12; }},
      {{{"show-cell-borders", Variant("")}}, true,
       [](TScreenEngine&, TScreenForm&) { return screens::ShowCellBorders() && screens::ControlInfo(); }},
      {{{"show-cell-borders", Variant("")}, {"no-control-info", Variant("")}}, true,
       [](TScreenEngine&, TScreenForm&) { return screens::ShowCellBorders() && !screens::ControlInfo(); }},
      {{{"show-screen-data", Variant("")}}, true,
       [](TScreenEngine&, TScreenForm& f) { return f.ScreenDataWindow != nullptr; }},
      {{{"no-screen-idle", Variant("")}}, true, [](TScreenEngine&, TScreenForm&) { return !screens::ScreenIdleEvents(); }},
  };
  // Runs one case from a clean start: new dictionaries, a new engine and one screen. With
  // with_values false both dictionaries stay empty, which gives the defaults to compare with.
  auto effect_seen = [&](const Case& c, bool with_values) {
    host.settings = TDictionary::CreateCounted();
    ComPtr<TDictionary> options = TDictionary::CreateCounted();
    // The row's flag picks the target: command-line options go to ApplyDisplayOptions, settings
    // are read through the host.
    if (with_values)
      for (const auto& [name, value] : c.values) (c.options ? options : host.settings)->SetValue(name, value);
    TScreenEngine local;
    local.SetHost(&host);
    local.LoadTheme(DefaultFolder(), BlueFolder());
    // The options go in before the first screen, since that is when the main window and its data
    // window come into being.
    local.ApplyDisplayOptions(options.get());
    local.NewScreen(static_cast<int32_t>(owner->Handle()), "main", nullptr, nullptr);
    // The result is stored before the resets below wipe the state it reads. A missing main window
    // counts as not seen, which fails the run with values.
    const bool seen = local.MainWindow() != nullptr && c.effect(local, *local.MainWindow());
    // These switches are process-wide; without the resets one run's effect would still be there in
    // the next, and the run without values would fail.
    ui::SetPointerHidden(false);
    SetShowCellBorders(false);
    SetControlInfo(false);
    screens::SetScreenIdleEvents(true);
    screens::SetUrlImageTimeout(5);
    return seen;
  };
  for (const Case& c : cases) {
    // The last value names the case, so the row with two options is reported as "no-control-info"
    // and not mixed up with "show-cell-borders" alone.
    SCOPED_TRACE(c.values.back().first);
    EXPECT_TRUE(effect_seen(c, true));
    EXPECT_FALSE(effect_seen(c, false));
  }
}

TEST_F(ScreenEngineTest, PopupsAreSizedAndAlignedInsideTheUsableArea) {
  struct Case {
    const char* xpad;
    const char* ypad;
    int client_width, client_height;
    double width, height;
    const char* horizontal;
    const char* vertical;
    ui::Rect expected;  // in the main window's client coordinates
  };
  // Sizes up to 1.0 are fractions of the usable area, larger ones are pixels, zero means all of it
  // and 5000 is cut to 800. Without alignment the popup is centred: (1000 - 500) / 2 = 250. With
  // padding "0.05" on 1920 the area starts at 96 and is 1920 - 2 * 96 = 1728 wide, so a far popup
  // of 101 starts at 96 + 1728 - 101 = 1723. A negative padding counts as none.
  const Case cases[] = {
      {"", "", 1000, 800, 0.5, 300, "", "", {250, 250, 500, 300}},
      {"", "", 1000, 800, 0.5, 300, "far", "FAR", {500, 500, 500, 300}},
      {"", "", 1000, 800, 0.5, 300, "Left", "top", {0, 0, 500, 300}},
      {"", "", 1000, 800, 0.5, 300, "right", "bottom", {500, 500, 500, 300}},
      {"", "", 1000, 800, 1.0, 2.0, "near", "near", {0, 0, 1000, 2}},
      {"", "", 1000, 800, 0, 5000, "near", "near", {0, 0, 1000, 800}},
      // Overscan: a fraction of the client size, or pixels.
      {"0.05", "20", 1920, 1080, 0, 0, "", "", {96, 20, 1728, 1040}},
      {"0.05", "20", 1920, 1080, 101, 0.5, "far", "near", {1723, 20, 101, 520}},
      {"0", "-3", 1000, 800, 0, 0, "", "", {0, 0, 1000, 800}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " " << c.horizontal << "/" << c.vertical
                                      << " pad " << c.xpad << "," << c.ypad);
    TScreenEngine local;
    local.SetHost(&host);
    local.LoadTheme(DefaultFolder(), BlueFolder());
    // A main window away from the origin shows whether the popup follows it.
    Setting("screen-left", Variant(30));
    Setting("screen-top", Variant(40));
    Setting("screen-width", Variant(c.client_width));
    Setting("screen-height", Variant(c.client_height));
    Setting("screen-xpad", Variant(c.xpad));
    Setting("screen-ypad", Variant(c.ypad));
    ComPtr<ISolvanScreen> s = local.NewPopupScreen(static_cast<int32_t>(owner->Handle()), "main", nullptr,
                                                   c.width, c.height, c.horizontal, c.vertical);
    ASSERT_NE(s, nullptr) << ::testing::PrintToString(logs.Main());
    ui::Form& popup = Record(s.get())->ScreenForm()->Window();
    // The popup's bounds are in screen coordinates: the first case, 250, 250 inside the main
    // window, lies at 280, 290.
    EXPECT_EQ(popup.Bounds(), c.expected.Offset(30, 40));
    EXPECT_EQ(popup.Kind(), ui::FormKind::Popup);
    EXPECT_EQ(local.PopupCount(), 1);
  }
}

TEST_F(ScreenEngineTest, TransparentPopupsTakeTheirAlpha) {
  LoadTheme();
  struct Case {
    const char* transparent;
    const char* alpha;
    double opacity;
  };
  // Alpha 128 gives 128 / 255, about 0.5. Values outside the range and an empty text give a solid
  // window, and without "transparent" the alpha is ignored.
  for (const Case& c : {Case{"true", "128", 128 / 255.0}, Case{"true", "300", 1}, Case{"true", "-1", 1},
                        Case{"true", "", 1}, Case{"false", "128", 1}}) {
    SCOPED_TRACE(::testing::Message() << c.transparent << " " << c.alpha);
    ComPtr<TDictionary> properties = TDictionary::CreateCounted();
    properties->SetValue("transparent", Variant(c.transparent));
    properties->SetValue("alpha", Variant(c.alpha));
    ComPtr<ISolvanScreen> s =
        engine.NewPopupScreen(static_cast<int32_t>(owner->Handle()), "main", properties.get(), 0, 0, "", "");
    ASSERT_NE(s, nullptr);
    EXPECT_DOUBLE_EQ(ui::GetFormOptions(Record(s.get())->ScreenForm()->Window()).opacity, c.opacity);
    // The conversion to std::string makes this compare the text; two plain character pointers
    // would compare addresses.
    EXPECT_EQ(Record(s.get())->Transparent, std::string(c.transparent) == "true");
  }
}

TEST_F(ScreenEngineTest, KeysReachTheFocusedControlAndBecomeCommands) {
  // Only RETURN is mapped to an action, so the other test key shows what an unmapped key does.
  Write("input.xml",
        "<?xml version=\"1.0\"?><configuration><input><actions><action name=\"select\">"
        "<action-map source=\"Keyboard\">RETURN</action-map></action></actions></input></configuration>");
  ComPtr<IConfiguration> configuration = LoadConfiguration(Path("input.xml"));
  // Both records join through the host, as plug-ins do, so that "plugin.loaded" is sent to them.
  for (TPlugin* builtin : std::initializer_list<TPlugin*>{new TKeyboardBuiltin(true),
                                                          new TInputMapperBuiltin(configuration.get())})
    host.AddToQueue(builtin);
  LoadTheme();
  ISolvanScreen* s = Open();
  ASSERT_NE(s, nullptr);
  OleCheck(s->Show());
  // Delivers what showing the screen has queued, so that the clear below removes it and the list
  // holds just the keys.
  queue->Deliver();
  auto* probe = dynamic_cast<TKeyProbe*>(Record(s)->FindControl("a"));
  ASSERT_TRUE(probe != nullptr && probe->Focused());
  probe->seen.clear();
  TScreenForm* main = engine.MainWindow();
  main->SendKey(kKeyS);
  queue->Deliver();
  main->SendKey(kKeyReturn);
  queue->Deliver();
  // The unmapped key arrives once. RETURN arrives twice: first as the key itself, then as the
  // command "select", whose message has no key.
  EXPECT_EQ(probe->seen, (std::vector<std::string>{"control.input:S:", "control.input:RETURN:", "command::select"}));
  // Hidden, the screen hears no keys.
  engine.MainWindow()->TerminateWhenEmpty = false;
  VARIANT_BOOL closed = VARIANT_FALSE;
  OleCheck(s->Close(VARIANT_TRUE, &closed));
  // The fixture still holds a reference to the closed screen, so the probe can be read here.
  probe->seen.clear();
  main->SendKey(kKeyS);
  queue->Deliver();
  EXPECT_TRUE(probe->seen.empty());
}

TEST_F(ScreenEngineTest, TheScreenDataWindowListsTheShownScreensData) {
  ComPtr<TDictionary> options = TDictionary::CreateCounted();
  // The value is empty because the presence of the name is what switches the option on.
  options->SetValue("show-screen-data", Variant(""));
  engine.ApplyDisplayOptions(options.get());
  LoadTheme();
  ISolvanScreen* s = Open();
  ASSERT_NE(s, nullptr);
  TfrmScreenData* window = engine.MainWindow()->ScreenDataWindow.get();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Caption(), "Screen data");
  EXPECT_EQ(window->Kind(), ui::FormKind::Tool);
  OleCheck(s->Show());
  EXPECT_TRUE(window->Visible());
  // Reads the rows anew on each call, so that the change made further down shows without reopening
  // the window.
  auto keys = [&] {
    std::vector<std::string> out;
    for (const auto& row : window->Rows()) out.push_back(row.Key + "=" + row.Value);
    return out;
  };
  const std::vector<std::string> shown = keys();
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_NE(std::find(shown.begin(), shown.end(), "title=Music"), shown.end());
  // Written straight into the shown screen's data: the open window must list the new row, and in
  // its sorted place, which is the front.
  OleCheck(Record(s)->Data->put_Values(Variant("Album"), Variant("Blue")));
  EXPECT_EQ(keys().front(), "Album=Blue");
}

TEST_F(ScreenEngineTest, TheControlInfoWindowDescribesTheControlUnderThePointer) {
  ComPtr<TDictionary> options = TDictionary::CreateCounted();
  // This option turns on the control info along with the borders, unless "no-control-info" is
  // given too.
  options->SetValue("show-cell-borders", Variant(""));
  engine.ApplyDisplayOptions(options.get());
  LoadTheme();
  // The padding leaves a strip of the cell that its child does not cover, so that the pointer can
  // be over the cell itself.
  Write("plugins/music/padded.screen",
        "<screen><cells><cell name=\"pad\" padding=\"10\"><probe name=\"inner\"/></cell>"
        "<cell><probe name=\"b\"/></cell></cells></screen>");
  ISolvanScreen* s = Open("padded");
  ASSERT_NE(s, nullptr);
  OleCheck(s->Show());
  TScreenForm* main = engine.MainWindow();
  // The window is not made with the option or the screen; the first pointer move over a control
  // creates it.
  EXPECT_EQ(ControlInfoWindow(), nullptr);
  auto* cell = dynamic_cast<TCellControl*>(Record(s)->FindControl("pad"));
  ASSERT_NE(cell, nullptr);
  // The point 2, 3 lies within the padding of 10, so the cell is hit and not "inner". It is
  // converted because the mouse move takes the form's coordinates.
  const ui::Point corner = cell->ClientToForm({2, 3});
  main->SendMouseMove(corner);
  TControlInfoForm* info = ControlInfoWindow();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->Visible());
  EXPECT_EQ(info->lblControlType, "cell");
  EXPECT_EQ(info->lblControlName, "pad");
  EXPECT_EQ(info->lblScreenCoords, Format("%d , %d", {corner.x, corner.y}));
  EXPECT_EQ(info->lblControlCoords, "2 , 3");
  const ui::Rect inner = cell->GetAdjustedClientRect();
  EXPECT_EQ(info->lblClientSize, Format("%d x %d (%d,%d,%d,%d)", {inner.width, inner.height, inner.x, inner.y,
                                                                   inner.Right(), inner.Bottom()}));
  // Shows that the size label was tested against the reduced rectangle and not against one that
  // happens to be the same.
  EXPECT_NE(inner, cell->ClientRect()) << "the cell's insets";
  EXPECT_EQ(info->Label6, "inner (focus) (can focus) (ts)");
  // The focus line is checked after another move to the same point, so a move without a change of
  // place must refresh it too.
  main->SetActiveControl(nullptr);
  main->SendMouseMove(corner);
  EXPECT_EQ(info->Label6, "no active control");
  // The window is shared by the process and outlives the screen, so the test frees it; the pointer
  // above must not be used afterwards.
  FreeControlInfoWindow();
}

// The bench runs a thousand and follows the memory; a few hundred show the counts.
TEST_F(ScreenEngineTest, ManyScreensLeaveNothingBehind) {
  LoadTheme();
  Write("plugins/music/tiny.screen", "<screen><cells><cell><probe name=\"a\"/></cell></cells></screen>");
  // Stays open through the loop, so each closed screen has one to reveal and the main window does
  // not run empty.
  ISolvanScreen* home = Open("tiny");
  ASSERT_NE(home, nullptr);
  OleCheck(home->Show());
  // The counts are taken with the home screen already open, so what is compared at the end is the
  // loop's own remains.
  const int records = queue->PluginCount();
  const size_t forms = ui::Forms().size();
  const auto created = PluginRecordsCreated.load();
  constexpr int kScreens = 200;
  for (int i = 0; i < kScreens; ++i) {
    // Even rounds use the main window and odd rounds a popup of half its size, so 100 screens take
    // each path.
    ComPtr<ISolvanScreen> s =
        i % 2 == 0 ? engine.NewScreen(static_cast<int32_t>(owner->Handle()), "tiny", nullptr, nullptr)
                   : engine.NewPopupScreen(static_cast<int32_t>(owner->Handle()), "tiny", nullptr, 0.5, 0.5, "", "");
    ASSERT_NE(s, nullptr);
    OleCheck(s->Show());
    queue->Deliver();
    VARIANT_BOOL closed = VARIANT_FALSE;
    OleCheck(s->Close(VARIANT_TRUE, &closed));
    EXPECT_TRUE(closed);
    // Drops the test's own reference before the queue is delivered, so that nothing here keeps the
    // closed screen alive.
    s = nullptr;
    queue->Deliver();
    // Handles window messages in rounds 0, 50, 100 and 150, so closed forms may pile up in
    // between.
    if (i % 50 == 0) ui::ProcessMessages();
  }
  ui::ProcessMessages();
  // Idle popup forms may be kept after closing, so they are released before the forms are counted.
  engine.FreeIdlePopups();
  // One record per screen proves that the rounds really created something; otherwise the unchanged
  // totals below would say little.
  EXPECT_EQ(PluginRecordsCreated.load() - created, static_cast<unsigned>(kScreens));
  EXPECT_EQ(queue->PluginCount(), records);
  EXPECT_EQ(engine.PopupCount(), 0);
  EXPECT_EQ(ui::Forms().size(), forms);
  // The one child left is the home screen's panel. The stack is empty because the visible screen
  // is not kept on it.
  EXPECT_EQ(engine.MainWindow()->Children().size(), 1u);
  EXPECT_TRUE(engine.MainWindow()->ScreenStack.empty());
  EXPECT_TRUE(Record(home)->IsVisible());
}

}  // namespace
