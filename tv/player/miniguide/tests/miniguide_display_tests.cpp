// The real program on a virtual X server: the home menu launches the mini
// guide's owner, a TV module stand-in that shows a test screen as live TV
// would be and keeps a one-programme mini guide over a real listings file.
// GUIDE (F3 in the test configuration) opens "tv-miniguide", RIGHT pages to
// the channel's next programme, DOWN wraps to the last channel, and ten
// seconds without a key close it. The pop-up is keyed on black, which a
// window of the window system shows as painted, with one line on standard
// error. The listings lie around the real clock: the half hour the test
// starts in stands for 14:30 of the guide's listings, and every programme the
// keys reach runs past 15:00 there, so the test may run at any moment. CTest
// runs it at 1920x1080 and 1280x720; without a display or XTEST it skips.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/com_runtime.h"
#include "testing/guide_listings.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/modules/common/tests/module_display_fixture.h"

namespace {

using solvan::testing::Occurrences;
using solvan::testing::ReadTextFile;
using Strings = std::vector<std::string>;

constexpr char kFixtureId[] = "{3E9B7C14-6D2A-4F58-A1C3-9B0E5D7F2A61}";
constexpr char kKeyLine[] = "The window system does not composite";

class MiniguideDisplayTest : public tvmodtest::ModuleDisplayTest {
 protected:
  MiniguideDisplayTest() : ModuleDisplayTest(OVTV_PROGRAM, "miniguide-display") {}

  void SetUp() override {
    if (!SetUpModule(FIXTURE_FOLDER, "MiniguideFixture", {"MiniguideFixture.so", "MiniguideFixture.plugin"})) return;
    AddRootMenuItems(std::string("<menu-item id=\"17902\" caption=\"Television\" image=\"group-tv\" plugin-id=\"") +
                     kFixtureId +
                     "\"><plugin-properties><plugin-property name=\"lineup\">1</plugin-property>"
                     "<plugin-property name=\"miniguide-type\">1</plugin-property>"
                     "<plugin-property name=\"screen\">miniguide-live</plugin-property>"
                     "<plugin-property name=\"color-key\">True</plugin-property>"
                     "<plugin-property name=\"report\">True</plugin-property></plugin-properties></menu-item>");
    MapGuideKey();
    // Live TV's stand-in: GUIDE asks for the mini guide as the TV screen will.
    std::ofstream(base_ + "root/themes/default/miniguide-live.screen")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<screen><actions>"
           "<action name=\"guide\" command=\"GUIDE\" global=\"true\"><state name=\"guide\" message=\"tv.show-miniguide\"/>"
           "</action></actions><cells><cell fill_gradient=\"grad-backdrop\"/></cells></screen>\n";
    solvan::tv::AcquireTVTypeLibrary();
    guidetest::ImportGuideListings(base_ + "data/tv/listings.1.dat", 1, HalfHourNow() - 14.5 / 24);
    solvan::tv::ReleaseTVTypeLibrary();
  }

  static DATE HalfHourNow() { return std::floor(solvan::oleauto::DateFromUnix(std::time(nullptr)) * 48) / 48; }

  void MapGuideKey() {
    const std::string file = base_ + "root/wizard.xml";
    std::string text = ReadTextFile(file);
    const size_t at = text.find("<actions>");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at + 9, "<action id=\"910\" name=\"GUIDE\"><action-map source=\"Keyboard\">F3</action-map></action>");
    std::ofstream(file, std::ios::binary) << text;
  }

  // What the owner told of the pop-up after each change, in order.
  Strings Shown() const {
    static const std::string kTold = "RECEIVE : fixture.shown : ";
    const std::string log = ReadTextFile(DebugLog());
    Strings out;
    for (size_t at = log.find(kTold); at != std::string::npos; at = log.find(kTold, at + 1)) {
      const size_t value = log.find("shown = ", at + kTold.size());
      if (value == std::string::npos) break;
      const size_t end = log.find_first_of("\r\n", value);
      out.push_back(log.substr(value + 8, end == std::string::npos ? std::string::npos : end - value - 8));
    }
    return out;
  }
  // Near-white pixels of the bottom three tenths of the screen, where the
  // pop-up shows.
  int LightPixelsAtTheBottom() {
    XSync(x_, False);
    const int w = DisplayWidth(x_, DefaultScreen(x_)), h = DisplayHeight(x_, DefaultScreen(x_));
    const int top = h * 7 / 10;
    XImage* shot = XGetImage(x_, DefaultRootWindow(x_), 0, top, w, h - top, AllPlanes, ZPixmap);
    if (shot == nullptr) return 0;
    int n = 0;
    for (int y = 0; y < h - top; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned long p = shot->f.get_pixel(shot, x, y);
        n += ((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) > 0xC0 && (p & 0xFF) > 0xC0;
      }
    shot->f.destroy_image(shot);
    return n;
  }
  // Waits until the last thing told is the one named.
  ::testing::AssertionResult Reaches(const std::string& shown) {
    if (Eventually([&] {
          const Strings told = Shown();
          return !told.empty() && told.back() == shown;
        }))
      return ::testing::AssertionSuccess();
    const Strings told = Shown();
    return ::testing::AssertionFailure() << "last told: " << (told.empty() ? "nothing" : told.back()) << ", wanted "
                                         << shown << "\n"
                                         << Diagnosis();
  }
};

TEST_F(MiniguideDisplayTest, GuideOpensTheMiniGuideTheArrowsPageItAndTenIdleSecondsCloseIt) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // "Television" is the only group whose module is here.
  Press({XK_Return});
  ASSERT_TRUE(Showing("miniguide-live"));
  PressHandled({XK_F3});
  ASSERT_TRUE(Holds(DebugLog(), "screen.show : FROM screen.tv-miniguide ")) << Diagnosis();
  ASSERT_TRUE(Reaches("Afternoon News@2#"));
  // Keyed on black, the window shows as painted: its light texts are there.
  EXPECT_TRUE(Eventually([&] { return LightPixelsAtTheBottom() > 100; })) << "the pop-up's texts do not show";
  PressHandled({XK_Right});
  ASSERT_TRUE(Reaches("Bulletin@2#"));
  PressHandled({XK_Down});
  ASSERT_TRUE(Reaches("Eleven Live@11#"));
  ASSERT_TRUE(Holds(DebugLog(), "screen.close : FROM screen.tv-miniguide ")) << Diagnosis();
  // Again: the key was set twice, the window system's note came once.
  PressHandled({XK_F3});
  ASSERT_TRUE(Holds(DebugLog(), "screen.show : FROM screen.tv-miniguide ", 2)) << Diagnosis();
  EXPECT_EQ(Occurrences(ReadTextFile(run_.Stderr()), kKeyLine), 1u) << ReadTextFile(run_.Stderr());
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
