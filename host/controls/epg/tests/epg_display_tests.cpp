// The real program on a virtual X server: the home menu launches a TV module
// stand-in that shows a test screen holding the guide over a real listings
// file, and the arrow keys and the transport keys that the test
// configuration maps (F5 to F9: next, previous, fast forward, rewind, stop)
// walk it through the selections of the headless tests. The listings lie
// around the real clock: the half hour the test starts in stands for 14:30
// of those tests. Should the next one begin before the guide opens or before
// "stop", the keys reach the same selections (the window opens at 15:00, the
// first "right" does not pull it, and now still falls in the afternoon
// news), so the test may run at any moment. CTest runs it at 1920x1080 and
// at 1280x720; without a display or XTEST it skips. The screen at the start,
// in the default theme's guide formats, is kept as
// ARTEFACT_FOLDER/epg-display-<width>x<height>.png.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/guide_listings.h"
#include "platform/com/com_runtime.h"
#include "platform/gfx/image.h"
#include "platform/typelib/typelib.h"
#include "testing/program_display.h"
#include "tv/engine/common/tv_utility.h"

namespace {

using solvan::testing::ReadTextFile;
using Strings = std::vector<std::string>;

const char* const kOpenerId = "{55A86B41-9628-478F-A537-68A693C6A812}";

class GuideDisplayTest : public solvan::testing::ProgramDisplayTest {
 protected:
  GuideDisplayTest() : ProgramDisplayTest(OVTV_PROGRAM, "guide-display") {}

  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ProgramDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LinkMainMenu(MAIN_MENU_FOLDER);
    LinkPlugin(OPENER_FOLDER, "GuideOpener", {"GuideOpener.so", "GuideOpener.plugin"});
    AddRootMenuItems(std::string("<menu-item id=\"17901\" caption=\"Television\" image=\"group-tv\" plugin-id=\"") +
                     kOpenerId + "\"/>");
    MapTransportKeys();
    std::ofstream(base_ + "root/themes/default/guide-test.screen")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<screen first_focus=\"guide\"><cells>"
           "<cell fill_gradient=\"grad-backdrop\">"
           "<epg name=\"guide\" time_slots=\"3\" channel_size=\"0.2\" title_format=\"guide-header\" "
           "text_format=\"guide-title\" second_line_text_format=\"guide-second-line\"/></cell></cells></screen>\n";

    // The engine's class and type library in the program's registry.
    for (const char* file : {SUITE_TYPELIB, TV_TYPELIB})
      ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(file).get(), file)));
    server_ = solvan::com::LoadComLibrary(SOLVAN_TV_SERVER);
    ASSERT_EQ(server_->register_server()(), S_OK);
    const int32_t lineup = guidetest::SaveLineup("Guide");
    solvan::tv::AcquireTVTypeLibrary();
    guidetest::ImportGuideListings(base_ + "data/tv/listings." + std::to_string(lineup) + ".dat", lineup,
                                   HalfHourNow() - 14.5 / 24);
    solvan::tv::ReleaseTVTypeLibrary();
    if (HasFatalFailure()) return;
    ::setenv("SOLVAN_GUIDE_LINEUP", std::to_string(lineup).c_str(), 1);
  }
  void TearDown() override {
    ProgramDisplayTest::TearDown();
    ::unsetenv("SOLVAN_GUIDE_LINEUP");
    server_.reset();
  }

  // Keys F5 to F9 as the transport commands, before the template's own.
  void MapTransportKeys() {
    const std::string file = base_ + "root/wizard.xml";
    std::string text = ReadTextFile(file);
    const size_t at = text.find("<actions>");
    ASSERT_NE(at, std::string::npos) << text;
    std::string actions;
    int id = 901, key = 5;
    for (const char* command : {"NEXT", "PREVIOUS", "FFWD", "REW", "STOP"})
      actions += "<action id=\"" + std::to_string(id++) + "\" name=\"" + command +
                 "\"><action-map source=\"Keyboard\">F" + std::to_string(key++) + "</action-map></action>";
    text.insert(at + 9, actions);
    std::ofstream(file, std::ios::binary) << text;
  }

  // The start of the half hour now lies in.
  static DATE HalfHourNow() {
    return std::floor(solvan::oleauto::DateFromUnix(std::time(nullptr)) * 48) / 48;
  }

  // What the stand-in told of each new selection, in order.
  Strings Selections() const {
    static const std::string kTold = "RECEIVE : guidetest.selected : ";
    const std::string log = ReadTextFile(DebugLog());
    Strings out;
    for (size_t at = log.find(kTold); at != std::string::npos; at = log.find(kTold, at + 1)) {
      const size_t value = log.find("selected = ", at + kTold.size());
      if (value == std::string::npos) break;
      const size_t end = log.find('\n', value);
      std::string text = log.substr(value + 11, end == std::string::npos ? std::string::npos : end - value - 11);
      while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
      out.push_back(text);
    }
    return out;
  }
  // Waits until the last selection told is the one named.
  ::testing::AssertionResult Reaches(const std::string& selection) {
    if (Eventually([&] {
          const Strings told = Selections();
          return !told.empty() && told.back() == selection;
        }))
      return ::testing::AssertionSuccess();
    const Strings told = Selections();
    return ::testing::AssertionFailure() << "last told: " << (told.empty() ? "nothing" : told.back()) << ", wanted "
                                         << selection << "\n"
                                         << Diagnosis();
  }

  std::unique_ptr<solvan::gfx::Bitmap> Grab() {
    XSync(x_, False);
    const int w = DisplayWidth(x_, DefaultScreen(x_)), h = DisplayHeight(x_, DefaultScreen(x_));
    auto picture = std::make_unique<solvan::gfx::Bitmap>(w, h);
    XImage* shot = XGetImage(x_, DefaultRootWindow(x_), 0, 0, w, h, AllPlanes, ZPixmap);
    EXPECT_NE(shot, nullptr);
    if (shot == nullptr) return picture;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) picture->SetPixel(x, y, 0xFF000000 | (shot->f.get_pixel(shot, x, y) & 0xFFFFFF));
    shot->f.destroy_image(shot);
    return picture;
  }
  static bool Same(const solvan::gfx::Bitmap& a, const solvan::gfx::Bitmap& b) {
    for (int y = 0; y < a.Height(); ++y)
      for (int x = 0; x < a.Width(); ++x)
        if (a.GetPixel(x, y) != b.GetPixel(x, y)) return false;
    return true;
  }
  // The whole screen once two looks half a second apart agree (at most
  // 20 s: a loaded machine paints late), also kept as a PNG file in the
  // artefact folder.
  std::unique_ptr<solvan::gfx::Bitmap> KeepScreenshot() {
    std::unique_ptr<solvan::gfx::Bitmap> picture = Grab();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::unique_ptr<solvan::gfx::Bitmap> again = Grab();
      const bool settled = Same(*picture, *again);
      picture = std::move(again);
      if (settled) break;
    }
    const int w = picture->Width(), h = picture->Height();
    std::filesystem::create_directories(ARTEFACT_FOLDER);
    const std::string file =
        std::string(ARTEFACT_FOLDER) + "/epg-display-" + std::to_string(w) + "x" + std::to_string(h) + ".png";
    // 0 is the gfx layer's Ok (Xlib takes the word Status for itself).
    EXPECT_EQ(static_cast<int>(picture->Save(file, *solvan::gfx::FindEncoder("image/png"))), 0) << file;
    return picture;
  }
  // Columns [from, to) of rows [top, bottom) that hold text: near-white pixels.
  static int TextInk(const solvan::gfx::Bitmap& picture, int from, int to, int top, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = from; x < to; ++x) {
        const uint32_t p = picture.GetPixel(x, y);
        n += ((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) > 0xC0 && (p & 0xFF) > 0xC0;
      }
    return n;
  }

  std::shared_ptr<solvan::com::ComLibrary> server_;
};

TEST_F(GuideDisplayTest, ArrowAndTransportKeysReachTheHeadlessSelections) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  Press({XK_Return});
  ASSERT_TRUE(Showing("guide-test"));
  ASSERT_TRUE(Reaches("Afternoon News@News 24"));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the paint after the first selection
  // The guide fills the screen: a header of a tenth of its height, a fifth
  // of the width for the channels, and three slots across the rest, each
  // starting 3 pixels after its time. Every text stays off the edges
  // between them.
  {
    const std::unique_ptr<solvan::gfx::Bitmap> shot = KeepScreenshot();
    const int w = shot->Width(), h = shot->Height();
    const int header = h / 10, channels = (w - 1) / 5, area = channels + 1, width = w - 1 - channels - 2;
    EXPECT_EQ(TextInk(*shot, channels - 1, area + 3, 0, h), 0) << "a channel text or the date reaches the programmes";
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE("slot " + std::to_string(k));
      const int left = area + width * k / 3 + 3, end = area + width * (k + 1) / 3;
      EXPECT_GT(TextInk(*shot, left, end - 1, 0, header), 0);
      EXPECT_EQ(TextInk(*shot, end - 1, std::min(end + 3, w), 0, header - 1), 0);
    }
  }
  struct Step {
    KeySym key;
    const char* selection;
  } steps[] = {
      {XK_Right, "Bulletin@News 24"},     // onto the programme that pulls a window from 14:30
      {XK_Right, "Crime Story@News 24"},  // past the window's end
      {XK_Left, "Bulletin@News 24"},
      {XK_Down, "Evening Show@Five A"},
      {XK_Up, "Bulletin@News 24"},
      {XK_F5, "Crime Story@News 24"},  // next page: the selected time falls out
      {XK_F6, "Bulletin@News 24"},
      {XK_F7, "@"},  // a day later: no programme under the selection
      {XK_F8, "Bulletin@News 24"},
      {XK_F9, "Afternoon News@News 24"},  // now
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.selection);
    Press({step.key});
    ASSERT_TRUE(Reaches(step.selection));
  }
  // Every key told its selection once, in order.
  Strings wanted{"Afternoon News@News 24"};
  for (const Step& step : steps) wanted.push_back(step.selection);
  Strings told;
  for (const std::string& s : Selections())
    if (told.empty() || told.back() != s) told.push_back(s);
  EXPECT_EQ(told, wanted);
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
