// The main window and a popup screen under a virtual X server, read back
// from the server's own pixels. CTest runs this under its own server;
// without a display the tests skip.
#include <gtest/gtest.h>

#include "foundation/xml/plugin_description.h"
#include "host/runtime/bus/message_queue.h"
#include "host/screens/screen/solvan_screen.h"
#include "host/screens/window/debug_windows.h"
#include "host/screens/window/screen_engine.h"
#include "host/screens/window/screen_form.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"
#include "testing/bus_test_env.h"
#include "testing/theme_fixture.h"
#include "testing/missing_tool.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::objects::UseSuiteTypeLibraryFile;
using solvan::xml::LoadPlugindescription;
using solvan::bus::MessageTransportFactory;
using solvan::screens::ControlInfoWindow;
using solvan::screens::FreeControlInfoWindow;

namespace ui = solvan::ui;

namespace {

// The smallest host the engine can work with here. Only the queue and the settings carry data; the
// other answers are fixed: false, null, empty text or a constant title.
class TDisplayHost final : public IScreenHost {
 public:
  bool ServiceRole() override { return false; }
  TMessageQueue* Queue() override { return queue; }
  void AddToQueue(TPlugin* record) override { queue->InsertByKind(record); }
  void LogDebug(const std::string&) override {}
  bool CurrentUser(std::string*) override { return false; }
  ISolvanItem* Settings() override { return settings.get(); }
  ITranslator* Translator() override { return nullptr; }
  std::string SmallIconFile() override { return {}; }
  std::string ApplicationTitle() override { return "Solvan"; }
  // Borrowed from the fixture, which owns the queue. It is null until SetUp assigns it, and
  // AddToQueue uses it unchecked, so the assignment has to come before the engine gets this host.
  TMessageQueue* queue = nullptr;
  ComPtr<TDictionary> settings = TDictionary::CreateCounted();
};

// Holds an X connection of its own beside the toolkit's, so the pixels and window states it reads
// are what the server has, not what the toolkit believes it drew.
class WindowDisplayTest : public ThemeFixture {
 protected:
  static void SetUpTestSuite() { UseSuiteTypeLibraryFile(StagedTypeLib()); }
  void SetUp() override {
    // Comes before any other setup. TearDown tests the same flag, so it does not undo steps that
    // never ran.
    if (!gtk) SOLVAN_MISSING_TOOL("no display");
    ThemeFixture::SetUp();
    x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    Write("default/default.resources", Resources(""));
    Write("plugins/p/p.plugin",
          "<?xml version=\"1.0\"?><plugin-description version=\"1\"><plugin-name>p</plugin-name><plugin-id>"
          "{5B0C6F1E-2A41-4C3E-9D7A-1F3B8E6A0C40}</plugin-id><plugin-type>general</plugin-type>"
          "</plugin-description>");
    // One empty cell is enough: nothing covers the background colour, which is what the first test
    // reads back. Both of its screens are made from this one file.
    Write("plugins/p/main.screen", "<screen><cells><cell/></cells></screen>");
    owner = new TTestRecord("p", 5, nullptr);
    owner->Description = LoadPlugindescription(Path("plugins/p/p.plugin"));
    queue->InsertByKind(owner);
    host.queue = queue.get();
    engine.SetHost(&host);
    engine.LoadTheme(DefaultFolder(), BlueFolder());
  }
  void TearDown() override {
    if (!gtk) return;
    // Cleared while the main window still exists, because releasing the screens below can leave
    // that window empty.
    if (engine.MainWindow() != nullptr) engine.MainWindow()->TerminateWhenEmpty = false;
    // The screens go before the queue that holds their owner's record, and the base fixture is
    // torn down last.
    main_screen = nullptr;
    popup = nullptr;
    queue.reset();
    if (x != nullptr) XCloseDisplay(x);
    ThemeFixture::TearDown();
  }

  // The server's pixel at a root point, 0xRRGGBB.
  uint32_t Pixel(int px, int py) {
    // Reading the root window includes the windows lying on it, so this is the visible result
    // after stacking. The point has to lie inside the display, or the server answers with an error
    // instead of an image.
    XImage* image = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
    // Greater than 0xFFFFFF, so a failed read can never equal a masked colour.
    if (image == nullptr) return 0xDEADBEEF;
    // Drops whatever the server keeps above the 24 colour bits: 0xFFFF0000 becomes 0xFF0000.
    const uint32_t value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
  }
  // A top-level window of that title is mapped and viewable.
  bool Viewable(const char* title) {
    // XQueryTree lists direct children of the root only. A window manager that puts windows into
    // frames would hide the titles from this search, so it relies on a server without one.
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) return false;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes a{};
      if (XFetchName(x, children[i], &name) != 0 && name != nullptr) {
        // A window with the right title that is not yet viewable leaves found false, and the
        // search goes on to the next one.
        found = std::string(name) == title && XGetWindowAttributes(x, children[i], &a) != 0 &&
                a.map_state == IsViewable;
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }
  // Runs the loop until the pixel shows rgb (or a generous time passes).
  bool Shows(int px, int py, uint32_t rgb) {
    // Painting follows Show only once events are handled, so a single read could come too early.
    // The loop runs between the reads, and the full wait is spent only when the colour never
    // appears.
    return MessageLoop::Instance().RunUntil([&] { return Pixel(px, py) == rgb; }, 10000);
  }

  // Declared first because members are initialised in this order: the toolkit is started before
  // the queue, the host and the engine are built.
  bool gtk = ui::UseGtk();
  Display* x = nullptr;
  std::unique_ptr<TMessageQueue> queue = std::make_unique<TMessageQueue>(1, MessageTransportFactory());
  TDisplayHost host;
  TScreenEngine engine;
  TTestRecord* owner = nullptr;
  ComPtr<ISolvanScreen> main_screen, popup;
};

TEST_F(WindowDisplayTest, TheMainWindowFillsTheDisplayAndAPopupLiesCentred) {
  const auto handle = static_cast<int32_t>(owner->Handle());
  main_screen = engine.NewScreen(handle, "main", nullptr, nullptr);
  ASSERT_NE(main_screen, nullptr);
  // The colour carries its opacity in the top byte, so 0xFFFF0000 is opaque red and is read back
  // as 0xFF0000. The cast is needed because the value does not fit a positive int32_t.
  OleCheck(main_screen->put_BackgroundColor(static_cast<int32_t>(0xFFFF0000)));
  OleCheck(main_screen->Show());
  const ui::Size screen = ui::ScreenSize();
  EXPECT_EQ(engine.MainWindow()->Bounds(), (ui::Rect{0, 0, screen.width, screen.height}));
  EXPECT_TRUE(Shows(5, 5, 0xFF0000));
  // Together with the opposite corner above, this shows that the window is painted across the
  // whole display and not just sized to it.
  EXPECT_TRUE(Shows(screen.width - 5, screen.height - 5, 0xFF0000));

  // The two 0.5 values are shares of the display's width and height.
  popup = engine.NewPopupScreen(handle, "main", nullptr, 0.5, 0.5, "", "");
  ASSERT_NE(popup, nullptr);
  OleCheck(popup->put_BackgroundColor(static_cast<int32_t>(0xFF00FF00)));
  OleCheck(popup->Show());
  // A centred popup of half the size leaves a quarter free on each side. On a display 1280 wide it
  // starts at 320 and ends at 960, so three pixels either way from the corner tell inside from
  // outside.
  const int left = screen.width / 4, top = screen.height / 4;
  EXPECT_TRUE(Shows(left + 3, top + 3, 0x00FF00));
  EXPECT_TRUE(Shows(screen.width / 2, screen.height / 2, 0x00FF00));
  EXPECT_TRUE(Shows(left - 3, top - 3, 0xFF0000)) << "outside the popup the main screen shows";

  // Starts false, so the check below passes only if Close itself reported success.
  VARIANT_BOOL closed = VARIANT_FALSE;
  OleCheck(popup->Close(VARIANT_TRUE, &closed));
  EXPECT_TRUE(closed);
  // The centre has to turn red again, which shows both that the popup is gone and that the main
  // window is painted where it was covered.
  EXPECT_TRUE(Shows(screen.width / 2, screen.height / 2, 0xFF0000));
}

TEST_F(WindowDisplayTest, TheDebugWindowsAreToolWindowsOnTheDisplay) {
  ComPtr<TDictionary> options = TDictionary::CreateCounted();
  options->SetValue("show-screen-data", Variant(""));
  options->SetValue("show-cell-borders", Variant(""));
  // Applied before the first screen is made, so that the main window is expected to come up with
  // its data window already there.
  engine.ApplyDisplayOptions(options.get());
  main_screen = engine.NewScreen(static_cast<int32_t>(owner->Handle()), "main", nullptr, nullptr);
  ASSERT_NE(main_screen, nullptr);
  OleCheck(main_screen->Show());
  TfrmScreenData* data = engine.MainWindow()->ScreenDataWindow.get();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->Visible());
  // Handed directly to the window, without moving the server's pointer. The point lies over the
  // screen's single cell, hence the type expected below.
  engine.MainWindow()->SendMouseMove({20, 20});
  ASSERT_NE(ControlInfoWindow(), nullptr);
  EXPECT_EQ(ControlInfoWindow()->lblControlType, "cell");
  // Both are windows the server shows.
  for (const char* title : {"Screen data", "Control information"}) {
    SCOPED_TRACE(title);
    EXPECT_TRUE(MessageLoop::Instance().RunUntil([&] { return Viewable(title); }, 10000));
  }
  // This window is reached through free functions and not owned by the fixture, so the test has to
  // free it itself.
  FreeControlInfoWindow();
}

}  // namespace
