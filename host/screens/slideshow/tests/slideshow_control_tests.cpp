// The slide-show control on a headless screen: shows over real picture
// files and folders, the scanner on a real tree, the timer on a manual
// clock, rotation of a real JPEG, and web pictures from a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/text_utils.h"
#include "host/screens/slideshow/slideshow_control.h"
#include "host/screens/slideshow/tests/picture_server.h"
#include "host/screens/slideshow/transition_renderer.h"
#include "interfaces/screens.h"
#include "platform/gfx/graphics.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/clock.h"
#include "platform/ui/sync_call.h"
#include "testing/temp_folder.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;

using namespace ctltest;
namespace fs = std::filesystem;
namespace gfx = solvan::gfx;
using slidetest::PngBytes;
using slidetest::Solid;
using slidetest::TPictureServer;

namespace {

constexpr uint32_t kSlideRed = 0xFFFF0000u, kSlideBlue = 0xFF0000FFu;

// The parent folders are made first, so a test can name a deep path directly. A failed save
// records the failure and returns from this helper only; the calling test goes on.
void WritePicture(const std::string& path, int w, int h, uint32_t argb, const char* mime = "image/png") {
  gfx::Bitmap b(w, h);
  gfx::Graphics(b).Clear(argb);
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_EQ(b.Save(path, *gfx::FindEncoder(mime)), gfx::Status::Ok);
}

// SetUp swaps the static renderer factory, Make builds the control, and Events with the two Wait
// helpers shows what it did. The scanner hands its finds to the test's thread, so a test has to
// serve those calls or the scan does not get on.
class SlideShowTest : public ControlsTest {
 protected:
  void SetUp() override {
    saved_factory_ = TSlideShowControl::RendererFactory;
    // Renderers of the tests pause without sleeping and keep web pictures here.
    TSlideShowControl::RendererFactory = [this] {
      auto r = std::make_unique<TDirect3DDevice>();
      r->Sleep = [](int) {};
      // The renderer appends "httpfile.dat" to this text as it stands, so the slash at the end is
      // needed.
      r->DataFolder = dir + "/";
      // With an empty Factory the call in CreateDevice throws, which stands for a machine without
      // a compositor. The flag is read each time a renderer is made, so a test can change it half
      // way.
      if (!compositor_available) r->Factory = nullptr;
      return r;
    };
  }
  void TearDown() override {
    // The control goes while the screen and the factory of the tests are still there; the static
    // factory is put back after it, or later tests would call into a dead fixture.
    delete show;
    show = nullptr;
    TSlideShowControl::RendererFactory = saved_factory_;
  }

  TSlideShowControl* Make(std::initializer_list<std::pair<const char*, const char*>> props = {}) {
    // Root and control both fill the 200x100 screen, so the mouse and pixel positions in the tests
    // are also positions within the control.
    root = AddRoot(screen, {0, 0, 200, 100});
    show = AddThemed<TSlideShowControl>(screen, nullptr, root, {0, 0, 200, 100}, Props(props));
    intf = ComPtr<ISolvanControl>(show->Intf()).As<ISolvanSlideshow>();
    return show;
  }

  // 8x4 has the proportions of the 200x100 control: enlarged 25 times it fills the control without
  // bars.
  std::string File(const std::string& name, uint32_t argb = kSlideRed) {
    const std::string path = dir + "/" + name;
    WritePicture(path, 8, 4, argb);
    return path;
  }
  static ComPtr<ISolvanItem> Item(const std::vector<std::string>& values) {
    // The values are named v0, v1, v2 in list order. An empty list gives an item without values,
    // which a test uses as the empty show.
    ComPtr<TDictionary> item = TDictionary::CreateCounted();
    for (size_t i = 0; i < values.size(); ++i) item->SetValue("v" + std::to_string(i), Variant(values[i]));
    return ComPtr<ISolvanItem>(item.get());
  }

  // The control's events since the last call, as "event" plus its values
  // ("show-image file=...", "position 2/3", "state true").
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    // posted[i] and screen.last[i] belong to the same message, so the loop skips foreign messages
    // by index and must not drop them from the list.
    const auto posted = screen.TakePosted();
    for (size_t i = 0; i < posted.size(); ++i) {
      // The text before '>' is the subject: "control.slideshow.position>..." becomes the event
      // "position". Without a '>' the whole text is taken.
      const std::string subject = posted[i].substr(0, posted[i].find('>'));
      const std::string prefix = "control.slideshow.";
      if (subject.rfind(prefix, 0) != 0) continue;
      const std::string event = subject.substr(prefix.size());
      ISolvanMessage* m = screen.last[i].get();
      std::string text = event;
      if (event == "position") text += " " + Text(m, "position") + "/" + Text(m, "total");
      if (event == "state") text += " " + FoldCase(Text(m, "paused"));
      if (event == "image-rotated") text += " " + Text(m, "angle") + " " + Text(m, "url");
      // Just the file's last part is added, so the expected texts do not depend on the temporary
      // folder.
      if (!Text(m, "file").empty()) text += " " + fs::path(Text(m, "file")).filename().string();
      out.push_back(text);
    }
    return out;
  }
  // Runs the loop (and so the scanner's calls) until an event of that
  // kind came; the events meanwhile, in order, into seen.
  bool WaitForEvent(const std::string& kind, std::vector<std::string>& seen) {
    // The whole of seen is searched, so an event left there from an earlier wait ends this one at
    // once. Events that arrive along with the awaited one are kept in seen too, since Events has
    // already taken them from the screen.
    return MessageLoop::Instance().RunUntil(
        [&] {
          solvan::ui::ServeSynchronizedCalls();
          for (const std::string& e : Events()) seen.push_back(e);
          for (const std::string& e : seen)
            if (e.rfind(kind, 0) == 0) return true;
          return false;
        },
        30000);
  }
  bool WaitForScanEnd() {
    // Without serving the calls here the scanner would wait for this thread and the scan would not
    // end. The events sent meanwhile stay queued; a test that does not want them calls Events()
    // once and drops the result.
    return MessageLoop::Instance().RunUntil(
        [&] {
          solvan::ui::ServeSynchronizedCalls();
          return !show->Scanning();
        },
        30000);
  }

  TTestScreen screen{{0, 0, 200, 100}};
  TBaseControl* root = nullptr;
  TSlideShowControl* show = nullptr;
  ComPtr<ISolvanSlideshow> intf;
  solvan::testing::TempFolder folder_{"solvan-slideshow"};
  // Derived from folder_, so it has to be declared after it: members are initialised in the order
  // of their declaration.
  std::string dir = fs::path(folder_.Path()).parent_path().string();
  bool compositor_available = true;

 private:
  std::function<std::unique_ptr<TDirect3DDevice>()> saved_factory_;
};

TEST_F(SlideShowTest, ShowsTheStartFileAndWalksAroundTheList) {
  Make();
  const std::string a = File("A.png"), b = File("B.png"), c = File("C.png");
  // The start file is found whatever its case: b.PNG means B.png, the second of three, hence 2/3.
  // CurrentFile then gives the path as listed, not as asked for.
  OleCheck(intf->ShowFiles(Item({a, b, c}).get(), dir + "/b.PNG"));
  EXPECT_EQ(Events(), (std::vector<std::string>{"show-image B.png", "position 2/3", "state true"}));
  std::string current;
  OleCheck(intf->get_CurrentFile(&current));
  EXPECT_EQ(current, b);

  OleCheck(intf->Next());
  EXPECT_EQ(Events(), (std::vector<std::string>{"show-image C.png", "position 3/3", "advanced C.png"}));
  // From 3/3 the next step wraps to 1/3, and Previous wraps back from 1/3 to 3/3.
  OleCheck(intf->Next());
  EXPECT_EQ(Events(), (std::vector<std::string>{"show-image A.png", "position 1/3", "advanced A.png"}));
  OleCheck(intf->Previous());
  EXPECT_EQ(Events(), (std::vector<std::string>{"show-image C.png", "position 3/3", "back C.png"}));
  ASSERT_TRUE(WaitForScanEnd());
}

TEST_F(SlideShowTest, StartsAtTheFirstEntryAndAOnePictureShowStandsStill) {
  Make();
  const std::string a = File("A.png"), b = File("B.png");
  // A start file that is not in the list is no error: the show begins with the first entry.
  OleCheck(intf->ShowFiles(Item({a, b}).get(), dir + "/none.png"));
  EXPECT_EQ(Events().front(), "show-image A.png");
  ASSERT_TRUE(WaitForScanEnd());

  OleCheck(intf->ShowFiles(Item({a}).get(), ""));
  ASSERT_TRUE(WaitForScanEnd());
  // Drops the events of the start, so that the check below sees just what Next and Previous send,
  // which is nothing.
  Events();
  OleCheck(intf->Next());
  OleCheck(intf->Previous());
  EXPECT_TRUE(Events().empty());
}

TEST_F(SlideShowTest, AFolderWithoutPicturesSendsStateThenEmpty) {
  Make();
  fs::create_directories(dir + "/nothing/deeper");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // scan. Neither it nor the empty subfolder counts as a picture.
  std::ofstream(dir + "/nothing/notes.txt") << "text";
  OleCheck(intf->ShowFiles(Item({dir + "/nothing"}).get(), ""));
  std::vector<std::string> seen;
  ASSERT_TRUE(WaitForEvent("empty", seen));
  // The state comes first because the folder has to be searched before the show is known to be
  // empty.
  EXPECT_EQ(seen.front(), "state true");
  EXPECT_EQ(seen.back(), "empty");
  ASSERT_TRUE(WaitForScanEnd());
  OleCheck(intf->Next());
  EXPECT_TRUE(Events().empty());

  // An item without values is empty at once.
  OleCheck(intf->ShowFiles(Item({}).get(), ""));
  // The order is the reverse of the folder's case: with nothing to search, "empty" goes out before
  // the state.
  EXPECT_EQ(Events(), (std::vector<std::string>{"empty", "state true"}));
}

TEST_F(SlideShowTest, ScanningATreeShowsTheFirstPictureAtOnceAndReportsSparingly) {
  Make();
  // 5 folders of 50 pictures make 250, enough to pass two full hundreds and still end on a number
  // that is not one.
  for (int f = 0; f < 5; ++f)
    for (int i = 0; i < 50; ++i)
      WritePicture(dir + "/tree/f" + std::to_string(f) + "/p" + std::to_string(i) + ".png", 2, 2, kSlideRed);
  std::ofstream(dir + "/tree/f0/readme.txt") << "not a picture";
  OleCheck(intf->ShowFiles(Item({dir + "/tree"}).get(), ""));
  // Nothing shows before the scanner finds a picture.
  EXPECT_EQ(Events(), (std::vector<std::string>{"state true"}));
  std::vector<std::string> seen;
  ASSERT_TRUE(WaitForEvent("show-image", seen));
  ASSERT_TRUE(WaitForScanEnd());
  // The scan may have ended with messages still in the loop; they are run before the last events
  // are collected.
  MessageLoop::Instance().RunPending();
  for (const std::string& e : Events()) seen.push_back(e);

  int positions = 0;
  for (const std::string& e : seen) {
    if (e.rfind("position", 0) != 0) continue;
    ++positions;
    const int total = std::stoi(e.substr(e.find('/') + 1));
    // Totals of 0, 100, 200 and 250 pass. A report for each file found would bring totals such as
    // 37 and fail here.
    EXPECT_TRUE(total == 0 || total % 100 == 0 || total == 250) << e;
  }
  // The first picture, the start, at most two of the hundreds, the end.
  EXPECT_LE(positions, 5);
  // The last word is the full total, with the show still on the picture it began with.
  EXPECT_EQ(seen.back(), "position 1/250");
  EXPECT_EQ(show->Total(), 250);

  // The last file found wraps to the first; the folder marker is skipped.
  std::string first;
  OleCheck(intf->get_CurrentFile(&first));
  OleCheck(intf->Previous());
  OleCheck(intf->Next());
  std::string again;
  OleCheck(intf->get_CurrentFile(&again));
  EXPECT_EQ(again, first);
}

TEST_F(SlideShowTest, NavigationWaitsForAFolderStillBeingScanned) {
  Make();
  const std::string a = File("A.png");
  for (int i = 0; i < 150; ++i) WritePicture(dir + "/tree/p" + std::to_string(i) + ".png", 2, 2, kSlideRed);
  OleCheck(intf->ShowFiles(Item({a, dir + "/tree"}).get(), ""));
  // The scanner's first report; it then reads the folder and waits again at
  // its hundredth file, so the folder stays unscanned until that is served.
  int served = 0;
  while ((served = solvan::ui::ServeSynchronizedCalls()) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Events();
  OleCheck(intf->Previous());
  // Unless the scanner reached its next hand-back within that serving.
  if (served == 1) {
    // Backwards from A lies the folder, whose last file is not known yet, so the step sends
    // nothing.
    EXPECT_TRUE(Events().empty());
  }
  ASSERT_TRUE(WaitForScanEnd());
  Events();
  // Scanned, the folder is a marker: backwards from A wraps to its last file.
  OleCheck(intf->Previous());
  const auto after = Events();
  ASSERT_FALSE(after.empty());
  // Just the beginning is compared, because the test does not rely on which of the 150 files the
  // scanner found last.
  EXPECT_EQ(after.back().rfind("back p", 0), 0u) << after.back();
}

TEST_F(SlideShowTest, StopDuringTheScanReturnsQuickly) {
  Make();
  for (int i = 0; i < 300; ++i) WritePicture(dir + "/big/p" + std::to_string(i) + ".png", 2, 2, kSlideRed);
  OleCheck(intf->ShowFiles(Item({dir + "/big"}).get(), ""));
  // The scanner now waits on the first file's hand-back.
  const auto started = std::chrono::steady_clock::now();
  // This thread serves no calls while it is inside Stop, so Stop has to free a waiting scanner
  // itself. Waiting for the hand-back to be served would hang.
  OleCheck(intf->Stop());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_FALSE(show->Scanning());
  std::string current;
  OleCheck(intf->get_CurrentFile(&current));
  // No picture was handed over before the stop, so there is no current file.
  EXPECT_EQ(current, "");
}

TEST_F(SlideShowTest, TimerDurationAndPause) {
  // Installed before Make, so the control is created under the manual clock and time passes only
  // through Advance.
  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock scoped(clock);
  Make();
  const std::string a = File("A.png"), b = File("B.png");
  OleCheck(intf->ShowFiles(Item({a, b}).get(), ""));
  ASSERT_TRUE(WaitForScanEnd());
  Events();
  int32_t duration = -1;
  OleCheck(intf->get_Duration(&duration));
  // 0 means that no duration was set; the show then changes after 5000 ms, as the steps of 4999
  // and 1 below prove.
  EXPECT_EQ(duration, 0);

  OleCheck(intf->put_Paused(VARIANT_FALSE));
  OleCheck(intf->put_Paused(VARIANT_FALSE));
  // Two puts of the same value give one event: a repeated value is not reported.
  EXPECT_EQ(Events(), (std::vector<std::string>{"state false"}));
  clock.Advance(4999);
  EXPECT_TRUE(Events().empty());
  clock.Advance(1);
  EXPECT_EQ(Events().back(), "advanced B.png");

  OleCheck(intf->put_Duration(3));
  OleCheck(intf->get_Duration(&duration));
  EXPECT_EQ(duration, 3);
  // The duration is given in seconds and the timer runs in milliseconds.
  EXPECT_EQ(show->TimerInterval(), 3000u);
  clock.Advance(2999);
  EXPECT_TRUE(Events().empty());
  clock.Advance(1);
  EXPECT_EQ(Events().back(), "advanced A.png");

  // Next restarts the interval, so the picture stays its full time.
  clock.Advance(2000);
  // Without the restart the timer would fire 1000 ms after this call, as 2000 of its 3000 ms are
  // gone; the 2999 ms below would then bring a step.
  OleCheck(intf->Next());
  Events();
  clock.Advance(2999);
  EXPECT_TRUE(Events().empty());

  // A hidden screen's show does not move.
  screen.panel->Hide();
  // One millisecond of the interval was left, so a show that went on while hidden would step
  // several times in these ten seconds.
  clock.Advance(10000);
  EXPECT_TRUE(Events().empty());
  screen.panel->Show();

  OleCheck(intf->put_Paused(VARIANT_TRUE));
  EXPECT_EQ(Events(), (std::vector<std::string>{"state true"}));
  clock.Advance(10000);
  EXPECT_TRUE(Events().empty());
}

TEST_F(SlideShowTest, TheWheelMovesTheShowAndAClickSelects) {
  Make();
  const std::string a = File("A.png"), b = File("B.png"), c = File("C.png");
  OleCheck(intf->ShowFiles(Item({a, b, c}).get(), ""));
  ASSERT_TRUE(WaitForScanEnd());
  Events();
  screen.form.SendWheel({50, 50}, -120);
  EXPECT_EQ(Events().back(), "advanced B.png");
  // A turn of 0 counts as forwards, like a negative one; the positive turn below goes back.
  screen.form.SendWheel({50, 50}, 0);
  EXPECT_EQ(Events().back(), "advanced C.png");
  screen.form.SendWheel({50, 50}, 120);
  EXPECT_EQ(Events().back(), "back B.png");

  screen.form.SendMouseDown({50, 50});
  screen.form.SendMouseUp({50, 50});
  bool selected = false;
  // Read straight from the screen, because Events passes on only the slide show's own subjects and
  // does not show a message's command.
  const auto posted = screen.TakePosted();
  for (size_t i = 0; i < posted.size(); ++i)
    if (Text(screen.last[i].get(), "command") == "SELECT") selected = true;
  EXPECT_TRUE(selected);
}

TEST_F(SlideShowTest, RotatingALocalJpegRewritesItAndTellsThePlugin) {
  Make();
  const std::string photo = dir + "/photo.jpg";
  WritePicture(photo, 32, 16, kSlideRed, "image/jpeg");
  OleCheck(intf->ShowFiles(Item({photo}).get(), ""));
  ASSERT_TRUE(WaitForScanEnd());
  // The show has to be running here, so that the pause around the rotation can be seen: "state
  // true" before the file is rewritten and "state false" after.
  OleCheck(intf->put_Paused(VARIANT_FALSE));
  Events();
  OleCheck(intf->RotateRight());
  EXPECT_EQ(Events(), (std::vector<std::string>{"state true", "image-changed photo.jpg",
                                                "image-rotated 90 " + photo, "state false"}));
  // Read again from disk: 32x16 has become 16x32 in the file itself, not just on screen.
  const gfx::Image turned = gfx::Image::FromFile(photo);
  EXPECT_EQ(turned.Width(), 16);
  EXPECT_EQ(turned.Height(), 32);
}

TEST_F(SlideShowTest, AWebPictureThatCannotTurnLeavesItToThePlugin) {
  Make();
  const std::string url = "http://127.0.0.1:1/missing.jpg";
  OleCheck(intf->ShowFiles(Item({url}).get(), ""));
  ASSERT_TRUE(WaitForScanEnd());
  Events();
  OleCheck(intf->RotateLeft());
  // Angles count clockwise, so a turn to the left is 270. No "image-changed" comes, as no file was
  // rewritten, and the plugin gets the full address.
  EXPECT_EQ(Events(), (std::vector<std::string>{"image-rotated 270 " + url}));
}

TEST_F(SlideShowTest, UseDirect3DNeedsACompositor) {
  // Set before Make, because the use_d3d property already asks for a renderer.
  compositor_available = false;
  Make({{"use_d3d", "true"}});
  // Starts with the opposite of the expected value, so a getter that writes nothing fails the
  // test.
  VARIANT_BOOL use = VARIANT_TRUE;
  OleCheck(intf->get_UseDirect3D(&use));
  EXPECT_EQ(use, VARIANT_FALSE);
  OleCheck(intf->put_UseDirect3D(VARIANT_TRUE));
  OleCheck(intf->get_UseDirect3D(&use));
  EXPECT_EQ(use, VARIANT_FALSE);

  compositor_available = true;
  // A failed attempt is not final: a new renderer is asked for, and this time it gets its
  // compositor.
  OleCheck(intf->put_UseDirect3D(VARIANT_TRUE));
  OleCheck(intf->get_UseDirect3D(&use));
  EXPECT_EQ(use, VARIANT_TRUE);
  // Once on, it stays on.
  OleCheck(intf->put_UseDirect3D(VARIANT_FALSE));
  OleCheck(intf->get_UseDirect3D(&use));
  EXPECT_EQ(use, VARIANT_TRUE);
}

TEST_F(SlideShowTest, FittedDrawingAndTransitionsShowThePictureOnScreen) {
  for (const char* d3d : {"false", "true"}) {
    SCOPED_TRACE(d3d);
    // Both ways of drawing run in one test, so the first round's control must go before Make
    // overwrites the pointer. In the first round it is null, which delete accepts.
    delete show;
    Make({{"use_d3d", d3d}});
    const std::string wide = dir + "/wide.png";
    WritePicture(wide, 40, 10, kSlideBlue);
    OleCheck(intf->ShowFiles(Item({wide, File("A.png")}).get(), ""));
    screen.form.PaintPending();
    // 40x10 fitted into 200x100: the full width, 50 high, centred.
    EXPECT_EQ(FormPixel(screen.form, 100, 50), kSlideBlue);
    // The picture covers rows 25 to 75, so row 10 lies in the bar above it.
    EXPECT_NE(FormPixel(screen.form, 100, 10), kSlideBlue);
    OleCheck(intf->Next());
    screen.form.PaintPending();
    // A.png has the control's proportions and reaches row 10, where the wide picture had its bar.
    EXPECT_EQ(FormPixel(screen.form, 100, 10), kSlideRed);
    ASSERT_TRUE(WaitForScanEnd());
  }
}

TEST_F(SlideShowTest, TheLatestOfTwoOverlappingWebPicturesIsShown) {
  // Each picture's first request is the control's own look at it.
  TPictureServer server({"older", "newer"}, 1);
  server.pictures["older"] = PngBytes(Solid(20, 10, kSlideRed));
  server.pictures["newer"] = PngBytes(Solid(20, 10, kSlideBlue));
  Make({{"use_d3d", "true"}});
  screen.form.PaintPending();
  OleCheck(intf->ShowFiles(Item({server.Url("older"), server.Url("newer")}).get(), ""));
  OleCheck(intf->Next());
  server.Release("older");
  // Both conditions are needed: the older answer has left the server, and the renderer has
  // finished with it while the newer one is still held.
  ASSERT_TRUE(MessageLoop::Instance().RunUntil(
      [&] { return server.Answered("older") && show->Renderer()->PendingDownloads() == 1; }, 30000));
  // Gives a late completion of the older picture its chance to be shown wrongly before the newer
  // one is released.
  MessageLoop::Instance().RunPending();
  server.Release("newer");
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return show->Renderer()->PendingDownloads() == 0; }, 30000));
  screen.form.PaintPending();
  EXPECT_EQ(FormPixel(screen.form, 100, 50), kSlideBlue);
  std::string current;
  OleCheck(intf->get_CurrentFile(&current));
  EXPECT_EQ(current, server.Url("newer"));
  ASSERT_TRUE(WaitForScanEnd());
}

TEST_F(SlideShowTest, ATurnedWebPictureIsShownTurned) {
  TPictureServer server;
  // Red over the left half, blue over the right.
  gfx::Bitmap two(20, 10);
  {
    // The block ends the drawing before the bitmap is read for its PNG bytes.
    gfx::Graphics g(two);
    g.Clear(kSlideBlue);
    g.FillRectangle(gfx::SolidBrush(kSlideRed), gfx::RectF{0, 0, 10, 10});
  }
  server.pictures["halves"] = PngBytes(two);
  Make({{"use_d3d", "true"}});
  screen.form.PaintPending();
  OleCheck(intf->ShowFiles(Item({server.Url("halves")}).get(), ""));
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return show->Renderer()->Ready; }, 30000));
  screen.form.PaintPending();
  // 20x10 fills the 200x100 control, so the red half covers columns 0 to 99.
  EXPECT_EQ(FormPixel(screen.form, 60, 50), kSlideRed);
  OleCheck(intf->RotateRight());
  screen.form.PaintPending();
  // Turned clockwise the red half is on top: 50x100 in the middle.
  EXPECT_EQ(FormPixel(screen.form, 100, 20), kSlideRed);
  EXPECT_EQ(FormPixel(screen.form, 100, 80), kSlideBlue);
  // The turned picture covers columns 75 to 125, so column 60 is now in the bar.
  EXPECT_NE(FormPixel(screen.form, 60, 50), kSlideRed);
  ASSERT_TRUE(WaitForScanEnd());
}

}  // namespace
