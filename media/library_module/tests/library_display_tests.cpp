// A new installation on a virtual X server: the real program seeds its
// configuration from the shipped template, whose home menu holds "Video
// library" on the section "Videos". The test writes that section (films in
// two genres, files in the test's folder, two views) through the library's
// interface; by arrows, Return and Escape alone the module is opened from
// the home menu, walked down to an item that is opened, climbed back to the
// top and closed; an item is played and deleted from its details screen.
// CTest runs it at 1920x1080 and at 1280x720; without a display or XTEST it
// skips.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "testing/missing_tool.h"
#include "testing/program_run.h"
#include "testing/x_input.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using solvan::com::ComPtr;
using solvan::files::kDebugSwitchWord;
using solvan::files::kInstallKeyPath;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::testing::ReadTextFile;

class LibraryDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = XOpenDisplay(nullptr);
    if (const char* missing = solvan::testing::XTestMissing(x_)) SOLVAN_MISSING_TOOL(missing);
    run_.InstallDefaultTheme(SOLVAN_SOURCE_DIR);
    run_.LinkPlugin(MAIN_MENU_FOLDER, "OrvelMainMenuModule");
    run_.LinkPlugin(LIBRARY_MODULE_FOLDER, "LibraryModule");
    // The media library in the test's registry, for the program and for this process.
    library_server_ = solvan::com::LoadComLibrary(SOLVAN_LIBRARY_SERVER);
    ASSERT_EQ(library_server_->register_server()(), S_OK);
    FillVideos(base_ + "films/");
    // Debugging on: the message spy's file shows the screens and the module's own lines.
    RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("ovtv", std::string(kDebugSwitchWord));
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      run_.Wait(pid_, 30);
    }
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  // Eight films, Comedy and Drama in turn, halfway watched; views "By genre"
  // and "By name".
  static void FillVideos(const std::string& folder) {
    std::filesystem::create_directories(folder);
    ComPtr<ISolvanLibrary> library = solvan::com::CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    ComPtr<ISLSection> section;
    OleCheck(library->OpenSection("Videos", VARIANT_TRUE, section.put()));
    for (int i = 0; i < 8; ++i) {
      const std::string name = "Film " + std::to_string(i + 1);
      ComPtr<ISLItem> item;
      std::ofstream(folder + name + ".mkv") << "frames";
      OleCheck(section->AddItem(name, folder + name + ".mkv", item.put()));
      ComPtr<ISolvanItem> tags;
      OleCheck(item->get_Tags(tags.put()));
      OleCheck(tags->put_Values(Variant("genre"), Variant(i % 2 ? "Drama" : "Comedy")));
      OleCheck(tags->put_Values(Variant("resume-state"), Variant("300")));
      OleCheck(tags->put_Values(Variant("duration"), Variant("600")));
      OleCheck(item->SaveTags());
    }
    for (const char* view_name : {"By genre", "By name"}) {
      ComPtr<ISLView> view;
      OleCheck(section->AddView(view_name, view.put()));
      ComPtr<ISLViewStep> step;
      if (std::string(view_name) == "By genre") OleCheck(view->AddStep("genre", step.put()));
      OleCheck(view->AddStep("", step.put()));
    }
  }

  std::string DebugLog() const { return base_ + "data/logs/OVTV.debug.log"; }
  std::string Diagnosis() const { return ReadTextFile(run_.UiLog()) + ReadTextFile(run_.Stderr()); }
  // The debug log holding the part `count` times.
  ::testing::AssertionResult Logged(const std::string& part, size_t count) {
    if (run_.WaitForCount(DebugLog(), part, count, pid_)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << part << "\" #" << count << " not logged\n" << Diagnosis();
  }
  // The `count`th showing of the screen; then the main window has the keyboard.
  ::testing::AssertionResult Showing(const std::string& screen, size_t count) {
    ::testing::AssertionResult shown = Logged("screen.show : FROM screen." + screen + " ", count);
    if (shown && !solvan::testing::FocusFullScreenWindow(x_))
      return ::testing::AssertionFailure() << "no main window\n" << Diagnosis();
    return shown;
  }
  void Press(std::initializer_list<KeySym> keys) { solvan::testing::PressKeys(x_, keys); }
  // A pop-up has a window of its own, the topmost: it gets the keyboard.
  void FocusTopWindow() {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    ::Window top = 0;
    if (XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(x_, children[i], &a) && a.map_state == IsViewable) top = children[i];
      }
      if (children) XFree(children);
    }
    if (top) XSetInputFocus(x_, top, RevertToPointerRoot, CurrentTime);
    XSync(x_, False);
  }

  solvan::testing::ProgramRun run_{OVTV_PROGRAM, "library-display"};
  std::string base_ = run_.Base();
  std::shared_ptr<solvan::com::ComLibrary> library_server_;
  Display* x_ = nullptr;
  pid_t pid_ = -1;
};

TEST_F(LibraryDisplayTest, TheVideoLibraryIsWalkedByKeysFromTheHomeMenuAndClosed) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup", 1));
  // "Video library" is the first group and has no ways in: OK launches it.
  Press({XK_Return});
  ASSERT_TRUE(Showing("Media", 1));
  // The views; OK enters "By genre", DOWN and OK its second genre, Drama.
  Press({XK_Return});
  ASSERT_TRUE(Logged("control.views.advanced : FROM views ", 1));
  Press({XK_Down, XK_Return});
  ASSERT_TRUE(Logged("control.views.advanced : FROM views ", 2));
  // Its films in a list; DOWN and OK open the second.
  Press({XK_Down, XK_Return});
  ASSERT_TRUE(Logged("Open item: SELECT", 1));
  ASSERT_TRUE(Showing("Media.Movie", 1));
  // Escape closes the details, climbs to the genres, then to the views,
  // then closes the module.
  Press({XK_Escape});
  ASSERT_TRUE(Logged("screen.close : FROM screen.Media.Movie ", 1));
  Press({XK_Escape});
  ASSERT_TRUE(Logged("control.views.back : FROM views ", 1));
  Press({XK_Escape});
  ASSERT_TRUE(Logged("control.views.back : FROM views ", 2));
  Press({XK_Escape});
  ASSERT_TRUE(Logged("plugin.close : FROM Library Module ", 1));
  ASSERT_TRUE(Logged("screen.showing : FROM screen.OrvelMainGroup ", 2));
  EXPECT_FALSE(solvan::testing::Ended(pid_)) << "the home menu never closes\n" << Diagnosis();
}

TEST_F(LibraryDisplayTest, AnItemIsPlayedAndDeletedFromItsDetailsScreenByKeys) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup", 1));
  Press({XK_Return});
  ASSERT_TRUE(Showing("Media", 1));
  // "By name", then its first film.
  Press({XK_Down, XK_Return});
  ASSERT_TRUE(Logged("control.views.advanced : FROM views ", 1));
  Press({XK_Return});
  ASSERT_TRUE(Showing("Media.Movie", 1));
  // "Play", the first button, hands the film to the video screen.
  const std::string file = base_ + "films/Film 1.mkv";
  Press({XK_Return});
  ASSERT_TRUE(Logged("standard-action.video.play-file : FROM screen.Media.Movie ", 1));
  ASSERT_TRUE(Logged("file = " + file, 1));
  // "Delete" is the fourth button; the question's second one says yes.
  Press({XK_Down, XK_Down, XK_Down, XK_Return});
  ASSERT_TRUE(Logged("screen.show : FROM screen.Media-Confirmation ", 1));
  FocusTopWindow();
  Press({XK_Right, XK_Return});
  ASSERT_TRUE(Logged("Item deleted", 1));
  ASSERT_TRUE(Logged("Refreshing views", 1));
  EXPECT_FALSE(std::filesystem::exists(file));
  ComPtr<ISolvanLibrary> library = solvan::com::CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
  ComPtr<ISLSection> section;
  OleCheck(library->OpenSection("Videos", VARIANT_TRUE, section.put()));
  ComPtr<ISLItem> item;
  OleCheck(section->FindItemByLocation(file, item.put()));
  EXPECT_FALSE(item);
}

TEST_F(LibraryDisplayTest, ASearchTypedOnTheOnScreenKeyboardListsItsResult) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup", 1));
  Press({XK_Return});
  ASSERT_TRUE(Showing("Media", 1));
  // Right to the buttons, whose first is "Search": the keyboard takes the focus.
  Press({XK_Right});
  ASSERT_TRUE(Logged("control.menu.enter : FROM actions-menu ", 1));
  Press({XK_Return});
  ASSERT_TRUE(Logged("control.keyboard.enter : FROM search-keyboard ", 1));
  // A digit types its key; down past the letters to the search buttons, the second finds.
  Press({XK_7});
  ASSERT_TRUE(Logged("control.keyboard.text : FROM search-keyboard ", 1));
  Press({XK_Down, XK_Down, XK_Down, XK_Down});
  ASSERT_TRUE(Logged("control.menu.enter : FROM search-type-menu ", 1));
  Press({XK_Down, XK_Return});
  ASSERT_TRUE(Logged("control.menu.enter : FROM search-results ", 1));
  // The one result is Film 7: OK opens it, and its "Play" names its file.
  Press({XK_Return});
  ASSERT_TRUE(Showing("Media.Movie", 1));
  Press({XK_Return});
  ASSERT_TRUE(Logged("file = " + base_ + "films/Film 7.mkv", 1));
}

}  // namespace
