// A new installation on a virtual X server with the video player and the
// video screen: the real program seeds its configuration from the shipped
// template, whose home menu holds "Video folders" over the user's videos
// folder (a user-dirs file of the test's own names it), which holds a red
// 3-second video made at test time. By arrows and Return alone the video is
// played; it shows full screen in the video screen's panel, and Back stops
// it and closes the screen. With a resume point the player holds, the
// resume question comes first and is answered by keys. DOWN shows the
// on-screen display, whose play button pauses and plays. A disc authored at
// test time, an item of the video library, starts as a DVD. CTest runs it at
// 1920x1080 and at 1280x720; without a display or XTEST it skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "platform/com/com_runtime.h"
#include "platform/media/testing.h"
// Last: Xlib defines plain words (None, Status) as macros.
#include "testing/program_display.h"

namespace {

namespace fs = std::filesystem;
using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::testing::ScopedVariable;

class VideoScreenDisplayTest : public solvan::testing::ProgramDisplayTest {
 protected:
  VideoScreenDisplayTest() : ProgramDisplayTest(OVTV_PROGRAM, "video-screen-display") {}
  void SetUp() override {
    ProgramDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LinkMainMenu(MAIN_MENU_FOLDER);
    for (const auto& [folder, name] :
         {std::pair<std::string, std::string>{FILE_BROWSER_MODULE_FOLDER, "FileBrowserModule"},
          {VIDEO_PLAYER_FOLDER, "VideoPlayerService"},
          {VIDEO_SCREEN_FOLDER, "VideoScreenService"}})
      LinkPlugin(folder, name, {(name + ".so").c_str(), (name + ".plugin").c_str(), (name + ".tlb").c_str()});
    // The media library in the test's registry: the player keeps its resume points there.
    library_server_ = solvan::com::LoadComLibrary(SOLVAN_LIBRARY_SERVER);
    ASSERT_EQ(library_server_->register_server()(), S_OK);
    fs::create_directories(base_ + "config");
    std::ofstream(base_ + "config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Films\"\n";
    // Plain X images: what the screenshot reads on any X server.
    const std::string template_file = base_ + "root/wizard.xml";
    std::string text = solvan::testing::ReadTextFile(template_file);
    const size_t player = text.find("plugin-id=\"{F4041BEC-5686-4983-88BA-FBFA4A3D8675}\"");
    const size_t properties = text.find("<plugin-properties/>", player);
    ASSERT_NE(player, std::string::npos);
    ASSERT_NE(properties, std::string::npos);
    text.replace(properties, std::string("<plugin-properties/>").size(),
                 "<plugin-properties><plugin-property name=\"VideoRenderer\">VMR7</plugin-property></plugin-properties>");
    std::ofstream(template_file, std::ios::binary | std::ios::trunc) << text;
    fs::create_directories(base_ + "home/Films");
    std::string error;
    // An MP4 file under a name the file browser's video masks take.
    ASSERT_TRUE(solvan::media::MakeTestVideo(base_ + "home/Films/red.mov", 75, 320, 240, &error, 1, 1, "red"))
        << error;
  }

  ::testing::AssertionResult Logged(const std::string& part) {
    if (Holds(DebugLog(), part)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << part << "\" not logged\n" << Diagnosis();
  }
  // Starts the program and, by keys, plays the video folder's one video.
  ::testing::AssertionResult PlayFromVideoFolders() {
    pid_ = run_.Start({"-no-splash", "-debug"});
    if (pid_ <= 0) return ::testing::AssertionFailure() << "the program did not start";
    if (auto shown = Showing("OrvelMainGroup", 1); !shown) return shown;
    // "Music folders" and "Video folders" are the groups the installed modules offer.
    Press({XK_Down, XK_Return});
    if (auto shown = Showing("MusicFileBrowser", 1); !shown) return shown;
    if (auto listed = Logged("control.file_browser."); !listed) return listed;
    // The folder's one video is its first row: OK plays it.
    Press({XK_Return});
    return Showing("VideoPanel", 1);
  }
  static constexpr const char* kOsdShow = "screen.show : FROM screen.OSD ";
  static constexpr const char* kOsdClose = "screen.close : FROM screen.OSD ";
  size_t Count(const std::string& part) const {
    return solvan::testing::Occurrences(solvan::testing::ReadTextFile(DebugLog()), part);
  }
  // Waits until the OSD has neither come nor gone for six seconds (the
  // player's status fades after a few), at most 90 s.
  void QuietOsd() {
    size_t last = Count(kOsdShow) + Count(kOsdClose);
    for (int still = 0, i = 0; still < 120 && i < 90 * 20 && !Ended(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const size_t now = Count(kOsdShow) + Count(kOsdClose);
      still = now == last ? still + 1 : 0;
      last = now;
    }
  }
  // How many points of a 5 x 5 grid over the screen's middle are of a
  // strong colour (the theme's greys are not).
  int ColouredPoints() {
    int n = 0;
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) {
        const unsigned long p = Pixel(0.3 + 0.1 * i, 0.3 + 0.1 * j);
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        n += std::max({r, g, b}) - std::min({r, g, b}) > 96;
      }
    return n;
  }
  // Whether it is the video's red.
  bool Red(double fx, double fy) {
    const unsigned long p = Pixel(fx, fy);
    return ((p >> 16) & 0xFF) > 180 && ((p >> 8) & 0xFF) < 80 && (p & 0xFF) < 80;
  }

  std::shared_ptr<solvan::com::ComLibrary> library_server_;
  ScopedVariable home_{"HOME", base_ + "home"};
  ScopedVariable config_{"XDG_CONFIG_HOME", base_ + "config"};
  // The fonts' cache stays where it was built.
  ScopedVariable cache_{"XDG_CACHE_HOME", std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME")
                                          : std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.cache"};
};

TEST_F(VideoScreenDisplayTest, AVideoFromTheVideoFoldersPlaysFullScreenAndBackStopsIt) {
  ASSERT_TRUE(PlayFromVideoFolders());
  ASSERT_TRUE(Logged("video.now-playing : FROM File Browser Module "));
  ASSERT_TRUE(Logged("video.set-window : FROM Video Screen Service "));
  // The picture fills the panel, which fills the screen.
  EXPECT_TRUE(Eventually([&] { return Red(0.5, 0.5); })) << "no red picture in the panel\n" << Diagnosis();
  FocusToolkitWindow();
  Press({XK_Escape});
  ASSERT_TRUE(Logged("screen.close : FROM screen.VideoPanel "));
  ASSERT_TRUE(Logged("video.stop : FROM Video Screen Service "));
  EXPECT_FALSE(Ended()) << Diagnosis();
}

// The player holds a resume point of the file (in its section for videos
// outside the library): playing it brings the resume question over the
// panel, answered with arrows and OK alone.
TEST_F(VideoScreenDisplayTest, AVideoWithAResumePointAsksAndStartsOverByKeys) {
  {
    ComPtr<ISolvanLibrary> library = solvan::com::CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    ComPtr<ISLSection> section;
    OleCheck(library->OpenSection("Solvan-offline-videos", VARIANT_TRUE, section.put()));
    ComPtr<ISLItem> item;
    OleCheck(section->AddItem("red", base_ + "home/Films/red.mov", item.put()));
    ComPtr<ISolvanItem> tags;
    OleCheck(item->get_Tags(tags.put()));
    OleCheck(tags->put_Values(Variant("resume-state"), Variant("40")));
    OleCheck(item->SaveTags());
  }
  ASSERT_TRUE(PlayFromVideoFolders());
  ASSERT_TRUE(Logged("screen.show : FROM screen.Resume-dialog "));
  ASSERT_TRUE(Logged("video.pause : FROM Video Screen Service "));
  FocusToolkitWindow();
  // "Resume" first, "Start over" beside it.
  Press({XK_Right, XK_Return});
  ASSERT_TRUE(Logged("screen.close : FROM screen.Resume-dialog "));
  ASSERT_TRUE(Holds(DebugLog(), "video.play : FROM Video Screen Service ", 2));
  EXPECT_EQ(solvan::testing::Occurrences(solvan::testing::ReadTextFile(DebugLog()),
                                         "video.set-time : FROM Video Screen Service "),
            0u);
  EXPECT_TRUE(Eventually([&] { return Red(0.5, 0.5); })) << "no red picture in the panel\n" << Diagnosis();
  EXPECT_FALSE(Ended()) << Diagnosis();
}

// The player shows its status when the video starts and hides it after a
// while: the on-screen display follows. DOWN brings it back with its
// buttons; OK on the first, "Pause", pauses (the display stays), OK again
// plays on, and the display goes when the player next hides its status.
TEST_F(VideoScreenDisplayTest, DownShowsTheDisplayWhosePlayButtonPausesAndPlays) {
  // Long enough to outlast the status's fading.
  std::string error;
  ASSERT_TRUE(solvan::media::MakeTestVideo(base_ + "home/Films/red.mov", 1500, 320, 240, &error, 1, 1, "red"))
      << error;
  ASSERT_TRUE(PlayFromVideoFolders());
  EXPECT_TRUE(Eventually([&] { return Red(0.5, 0.5); })) << "no red picture in the panel\n" << Diagnosis();
  ASSERT_TRUE(Logged("screen.show : FROM screen.OSD "));
  ASSERT_TRUE(Logged("screen.close : FROM screen.OSD "));
  EXPECT_EQ(Count("video.stop : FROM "), 0u);
  // Once the player's status has stopped coming and going, the keys decide.
  QuietOsd();
  FocusToolkitWindow();
  // Shown, DOWN at the buttons' lower edge hides it; hidden, DOWN shows it.
  if (Count(kOsdShow) > Count(kOsdClose)) {
    const size_t closes = Count(kOsdClose);
    Press({XK_Down});
    ASSERT_TRUE(Holds(DebugLog(), kOsdClose, closes + 1)) << Diagnosis();
  }
  const size_t shows = Count(kOsdShow);
  Press({XK_Down});
  ASSERT_TRUE(Holds(DebugLog(), kOsdShow, shows + 1)) << Diagnosis();
  const size_t plays = Count("video.play : FROM Video Screen Service ");
  const size_t closes = Count(kOsdClose);
  Press({XK_Return});
  ASSERT_TRUE(Logged("video.pause : FROM Video Screen Service "));
  Press({XK_Return});
  ASSERT_TRUE(Holds(DebugLog(), "video.play : FROM Video Screen Service ", plays + 1)) << Diagnosis();
  EXPECT_EQ(Count(kOsdClose), closes) << "the display stays while the buttons are used";
  EXPECT_TRUE(Holds(DebugLog(), kOsdClose, closes + 1)) << "the player's hiding closes the display\n" << Diagnosis();
  EXPECT_FALSE(Ended()) << Diagnosis();
}

// The video library holds a disc's VIDEO_TS folder as an item: "Play" on
// its details hands the folder to the video screen as a file, which starts
// it as a DVD, and the disc's menu shows in the panel.
TEST_F(VideoScreenDisplayTest, AVideoTsFolderFromTheVideoLibraryStartsAsADvd) {
  std::string error;
  ASSERT_TRUE(solvan::media::MakeTestDvd(base_ + "home/Films", &error)) << error;
  const std::string disc = base_ + "home/Films/DVD/VIDEO_TS";
  ASSERT_TRUE(fs::exists(disc + "/VIDEO_TS.IFO"));
  {
    ComPtr<ISolvanLibrary> library = solvan::com::CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    ComPtr<ISLSection> section;
    OleCheck(library->OpenSection("Videos", VARIANT_TRUE, section.put()));
    ComPtr<ISLItem> item;
    OleCheck(section->AddItem("Disc", disc, item.put()));
    ComPtr<ISLView> view;
    OleCheck(section->AddView("By name", view.put()));
    ComPtr<ISLViewStep> step;
    OleCheck(view->AddStep("", step.put()));
  }
  // The library in place of the folders: "Video library" is the home menu's first group.
  fs::remove_all(base_ + "plugins/FileBrowserModule");
  LinkPlugin(LIBRARY_MODULE_FOLDER, "LibraryModule", {"LibraryModule.so", "LibraryModule.plugin", "LibraryModule.tlb"});
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup", 1));
  // The group; its one view lists the item at once; then "Play", the details' first button.
  Press({XK_Return});
  ASSERT_TRUE(Showing("Media", 1));
  Press({XK_Return});
  ASSERT_TRUE(Showing("Media.Movie", 1));
  Press({XK_Return});
  ASSERT_TRUE(Logged("standard-action.video.play-file : FROM screen.Media.Movie "));
  ASSERT_TRUE(Showing("VideoPanel", 1));
  ASSERT_TRUE(Logged("video.play-dvd : FROM Video Screen Service "));
  ASSERT_TRUE(Logged("path = " + disc));
  // The player opened the disc: it reports the menu it entered.
  ASSERT_TRUE(Logged("video.event.dvd-domain-changed : FROM "));
  EXPECT_EQ(solvan::testing::Occurrences(solvan::testing::ReadTextFile(DebugLog()),
                                         "video.add-to-queue : FROM Video Screen Service "),
            0u);
  // The menu's coloured test picture, not the panel's dark grey, inside the panel.
  EXPECT_TRUE(Eventually([&] { return ColouredPoints() >= 4; })) << "no disc picture in the panel\n" << Diagnosis();
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
