// The still and animated pictures: requests through the real background
// resizer, the request counter, the screen data they follow, and the frames
// of an animated picture on a clock moved by hand.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include "host/controls/image/image_control.h"
#include "host/screens/thumbs/image_resizer.h"
#include "interfaces/screen_controls.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/clock.h"
#include "platform/ui/message_window.h"
#include "testing/temp_folder.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;

using namespace ctltest;
using Strings = std::vector<std::string>;

namespace {

// The result says whether the condition came true before the limit, so tests that need it assert
// on it.
bool RunUntil(const std::function<bool()>& done) { return MessageLoop::Instance().RunUntil(done, 20000); }

// Runs every message posted so far.
void DrainPosted() {
  bool seen = false;
  // Posted messages are handled in order, so once the marker's own message arrives, those posted
  // before it have been handled.
  ui::MessageWindow marker([&](uint32_t, uintptr_t, intptr_t) { seen = true; });
  ui::Post(marker.Handle(), 1);
  RunUntil([&] { return seen; });
}

// A GIF of w x h pixels with one colour (0xRRGGBB) and one delay (hundredths) per frame.
class TGifFile {
 public:
  TGifFile(int w, int h, const std::vector<std::pair<uint32_t, int>>& frames) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path_.c_str(), false, &error);
    EXPECT_NE(gif, nullptr);
    // A constructor cannot use the ASSERT macros, so after the failed expectation it leaves by
    // itself.
    if (gif == nullptr) return;
    // The frame delays live in graphics control extensions, which belong to the 89a version of the
    // format.
    EGifSetGifVersion(gif, true);
    // A colour map's size must be a power of two, so there are always four entries. Unused ones
    // stay black, and four frames are the most that get colours of their own.
    std::vector<GifColorType> colours(4, GifColorType{0, 0, 0});
    for (size_t i = 0; i < frames.size() && i < colours.size(); ++i)
      colours[i] = GifColorType{uint8_t(frames[i].first >> 16), uint8_t(frames[i].first >> 8),
                                uint8_t(frames[i].first)};
    ColorMapObject* map = GifMakeMapObject(4, colours.data());
    EGifPutScreenDesc(gif, w, h, 8, 0, map);
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (size_t f = 0; f < frames.size(); ++f) {
      // The delay is written in hundredths of a second, so 10 comes back from the control as 100
      // milliseconds. The extension applies to the image that follows it and must be written
      // before the image descriptor.
      GraphicsControlBlock gcb{DISPOSE_DO_NOT, false, frames[f].second, NO_TRANSPARENT_COLOR};
      GifByteType ext[4];
      EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
      EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
      // Each pixel holds the frame's number, which is also the index of that frame's colour in the
      // map.
      std::fill(line.begin(), line.end(), GifPixelType(f));
      for (int y = 0; y < h; ++y) EGifPutLine(gif, line.data(), w);
    }
    EGifCloseFile(gif, &error);
    // The file keeps its own copy of the map, so this one is still ours to free.
    GifFreeMapObject(map);
  }
  std::string Path() const { return path_; }

 private:
  solvan::testing::TempFolder folder_{"ctl-anim"};
  std::string path_ = folder_.File("image.gif");
};

class ImageTest : public ControlsTest {
 protected:
  ImageTest() : theme(""), screen(theme.stack.get()) {
    // Each test starts with the shared resizer shut down and given options for two worker threads
    // without lowered priority.
    TGlobalImageResizer::Options options;
    options.threads = 2;
    options.lowest_priority = false;
    TGlobalImageResizer::Shutdown(options);
  }
  // The body runs before the members are destroyed, so the resizer stops while the screen and its
  // controls still exist.
  ~ImageTest() override { TGlobalImageResizer::Shutdown(); }

  template <class C>
  static ComPtr<ISolvanImage> Intf(C* control) {
    return ComPtr<ISolvanControl>(control->Intf()).template As<ISolvanImage>();
  }
  // The "image-changed" events as their "image" values.
  Strings Changes() {
    Strings out;
    // The texts taken here and the message objects in screen.last share their indexes, so the list
    // is filtered by index to reach each message's values.
    const Strings posted = screen.TakePosted();
    for (size_t i = 0; i < posted.size(); ++i)
      if (posted[i].rfind("control.image.image-changed>", 0) == 0) out.push_back(Text(screen.last[i].get(), "image"));
    return out;
  }
  // Runs the loop until the resizer has nothing left to do for anyone.
  static void Settle() {
    // An empty work list only means that the workers are done; their notifications may still be
    // waiting in the message queue.
    RunUntil([] { return TGlobalImageResizer::Instance()->ToDoCount() == 0; });
    DrainPosted();
    // Handling a notification can post further messages, which the first pass does not wait for.
    DrainPosted();
  }

  // Before the screen: the controls' timers stop on it.
  ui::ManualClock clock;
  ui::ScopedClock scoped_clock{clock};
  TTheme theme;
  TThemedScreen screen;
};

}  // namespace

TEST_F(ImageTest, ThePictureArrivesAfterTheNotificationAndIsAnnounced) {
  TPictureFile blue(40, 20, 0xFF2040C0);
  screen.data->SetValue("pic", Variant(blue.Path()));
  auto* image = screen.AddControl<TImageControl>({0, 0, 200, 100}, {{"image", "{pic}"}});
  EXPECT_EQ(screen.Pixel(100, 50), kRootColor);  // queued: nothing yet
  ASSERT_TRUE(RunUntil([&] { return image->HasPicture(); }));
  // A picture of 40 x 20 centred in 200 x 100 covers x from 80 to 120 and y from 40 to 60, so this
  // point lies inside it and x = 5 does not.
  EXPECT_EQ(screen.Pixel(100, 50), 0xFF2040C0u);
  EXPECT_EQ(screen.Pixel(5, 50), kRootColor);  // fitted without enlarging, centred
  EXPECT_EQ(Changes(), (Strings{blue.Path()}));
  // The control holds its own copy: the resizer forgot it.
  EXPECT_TRUE(TGlobalImageResizer::Instance()->DoneKeys().empty());
}

TEST_F(ImageTest, AnEmptyExpansionBringsBackTheBackgroundSilently) {
  TPictureFile red(40, 20, 0xFFC02020);
  screen.data->SetValue("pic", Variant(red.Path()));
  auto* image = screen.AddControl<TImageControl>({0, 0, 200, 100}, {{"image", "{pic}"}});
  ASSERT_TRUE(RunUntil([&] { return image->HasPicture(); }));
  EXPECT_EQ(screen.Pixel(100, 50), 0xFFC02020u);
  // Takes away the announcement of the first picture, so that the closing check sees only what the
  // emptied source causes.
  screen.TakePosted();
  // Blanks differ from the old path, so Refresh goes on to Reload, which trims them to nothing and
  // drops the picture.
  screen.data->SetValue("pic", Variant("  "));
  image->Refresh();
  EXPECT_FALSE(image->HasPicture());
  EXPECT_EQ(screen.Pixel(100, 50), kRootColor);
  Settle();
  EXPECT_TRUE(Changes().empty());
}

TEST_F(ImageTest, ARefreshWithTheSameExpansionAsksForNothing) {
  TPictureFile red(40, 20, 0xFFC02020);
  screen.data->SetValue("pic", Variant(red.Path()));
  auto* image = screen.AddControl<TImageControl>({0, 0, 200, 100}, {{"image", "{pic}"}});
  ASSERT_TRUE(RunUntil([&] { return image->HasPicture(); }));
  // Reload raises the counter on every call, so an unchanged value proves that it was not entered.
  const int32_t counter = image->RequestCounter();
  image->Refresh();
  EXPECT_EQ(image->RequestCounter(), counter);
}

// The resize outdates the first request, so its notification carries an old tag. The 400 x 200
// picture is halved to fill the new size exactly, and the point checked last, (150, 80), lies
// outside the first size of 100 x 50.
TEST_F(ImageTest, OnlyTheAnswerToTheNewestRequestIsShown) {
  TPictureFile green(400, 200, 0xFF20C020);
  screen.data->SetValue("pic", Variant(green.Path()));
  auto* image = screen.AddControl<TImageControl>({0, 0, 100, 50}, {{"image", "{pic}"}});
  image->SetBounds({0, 0, 200, 100});  // while the first request waits
  ASSERT_TRUE(RunUntil([&] { return image->HasPicture(); }));
  // Lets the older notification arrive too; without this wait a second announcement could come
  // after the check.
  Settle();
  EXPECT_EQ(image->Placement(), (solvan::gfx::Rect{0, 0, 200, 100}));
  EXPECT_EQ(image->Picture().Width(), 200);
  EXPECT_EQ(Changes(), (Strings{green.Path()}));  // the older notification reloads nothing
  EXPECT_EQ(screen.Pixel(150, 80), 0xFF20C020u);
}

TEST_F(ImageTest, ASourceThatGivesNoPictureKeepsTheBackground) {
  auto* image = screen.AddControl<TImageControl>({0, 0, 200, 100}, {{"image", "/no/such/picture.png"}});
  // There is no picture to wait for, so the test waits until all work is finished and then checks
  // that nothing has changed.
  Settle();
  EXPECT_FALSE(image->HasPicture());
  EXPECT_EQ(screen.Pixel(100, 50), kRootColor);
  EXPECT_TRUE(Changes().empty());
}

TEST_F(ImageTest, TheInterfaceKeepsTheSourceAsWritten) {
  TPictureFile blue(40, 20, 0xFF2040C0);
  screen.data->SetValue("pic", Variant(blue.Path()));
  // Starts without a source, so the picture can only come from the text set through the interface.
  auto* image = screen.AddControl<TImageControl>({0, 0, 200, 100});
  OleCheck(Intf(image)->put_Image("{pic}"));
  std::string source;
  OleCheck(Intf(image)->get_Image(&source));
  EXPECT_EQ(source, "{pic}");
  EXPECT_EQ(image->ExpandedSource(), blue.Path());
  ASSERT_TRUE(RunUntil([&] { return image->HasPicture(); }));
  EXPECT_EQ(SlotTable(Intf(image).get()), (Strings{"14 get Image", "15 put Image"}));
  auto* animated = screen.AddControl<TAnimatedImageControl>({0, 0, 10, 10});
  OleCheck(Intf(animated)->put_Image("{pic}"));
  OleCheck(Intf(animated)->get_Image(&source));
  EXPECT_EQ(source, "{pic}");
  EXPECT_EQ(SlotTable(Intf(animated).get()), (Strings{"14 get Image", "15 put Image"}));
}

// ---- The animated picture ----

namespace {

class AnimatedTest : public ImageTest {
 protected:
  // The animated control over the GIF, its picture arrived and painted once.
  TAnimatedImageControl* Show(const TGifFile& gif) {
    screen.data->SetValue("pic", Variant(gif.Path()));
    auto* control = screen.AddControl<TAnimatedImageControl>({0, 0, 200, 100}, {{"image", "{pic}"}});
    EXPECT_TRUE(RunUntil([&] { return control->HasPicture(); }));
    // The first paint reads the frames and starts the timer, so the tests count their time from
    // here.
    screen.form.PaintPending();
    return control;
  }
};

}  // namespace

// The delays add up to changes at 100, 300 and 600 ms, and the second round begins with the next
// change at 700. The steps look just before and exactly at such moments to catch a frame shown
// with its neighbour's delay.
TEST_F(AnimatedTest, FramesFollowTheirOwnDelaysAndLoop) {
  TGifFile gif(20, 10, {{0xFF0000, 10}, {0x00FF00, 20}, {0x0000FF, 30}});
  auto* control = Show(gif);
  EXPECT_EQ(control->FrameDelays(), (std::vector<uint32_t>{100, 200, 300}));
  const struct {
    int64_t at;  // ms after the first paint
    uint32_t colour;
  } steps[] = {{0, 0xFFFF0000}, {99, 0xFFFF0000}, {100, 0xFF00FF00}, {299, 0xFF00FF00}, {300, 0xFF0000FF},
               {599, 0xFF0000FF}, {600, 0xFFFF0000}, {700, 0xFF00FF00}};
  int64_t now = 0;
  for (const auto& s : steps) {
    // The table gives absolute times, while the clock is moved by the difference from the step
    // before.
    clock.Advance(s.at - now);
    now = s.at;
    EXPECT_EQ(screen.Pixel(100, 50), s.colour) << s.at << " ms";
  }
  EXPECT_EQ(screen.Pixel(5, 50), kRootColor);  // shown at its own size, centred
}

TEST_F(AnimatedTest, AStillPictureStartsNoTimer) {
  // The one frame has a delay, so it is the frame count and not a zero delay that keeps the timer
  // away.
  TGifFile gif(20, 10, {{0xFF0000, 10}});
  auto* control = Show(gif);
  EXPECT_FALSE(control->Animating());
  EXPECT_EQ(clock.RunningTimers(), 0);
  EXPECT_EQ(screen.Pixel(100, 50), 0xFFFF0000u);
}

TEST_F(AnimatedTest, AFrameWithoutDelayHoldsTheAnimation) {
  // The middle frame has no delay. It appears after 100 ms and switches the timer off, so the blue
  // frame is never reached however far the clock moves.
  TGifFile gif(20, 10, {{0xFF0000, 10}, {0x00FF00, 0}, {0x0000FF, 10}});
  auto* control = Show(gif);
  clock.Advance(100);
  EXPECT_EQ(screen.Pixel(100, 50), 0xFF00FF00u);
  clock.Advance(10000);
  EXPECT_EQ(screen.Pixel(100, 50), 0xFF00FF00u);
  EXPECT_FALSE(control->Animating());
}

TEST_F(AnimatedTest, ANewSourceReplacesThePictureAndItsAnimation) {
  TGifFile moving(20, 10, {{0xFF0000, 10}, {0x00FF00, 10}});
  TGifFile still(20, 10, {{0x0000FF, 0}});
  auto* control = Show(moving);
  EXPECT_TRUE(control->Animating());
  screen.data->SetValue("pic", Variant(still.Path()));
  control->Refresh();
  // The old timer is gone as soon as the source changes, before the new picture has arrived.
  EXPECT_FALSE(control->Animating());
  ASSERT_TRUE(RunUntil([&] { return control->HasPicture(); }));
  EXPECT_EQ(screen.Pixel(100, 50), 0xFF0000FFu);
  // Asked again after the new picture has been painted, because only a paint could start another
  // timer.
  EXPECT_FALSE(control->Animating());
  EXPECT_TRUE(Changes().empty());  // the animated picture announces nothing
}
