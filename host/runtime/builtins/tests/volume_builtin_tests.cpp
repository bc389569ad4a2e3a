/*
 * Tests the volume built-in from its "master-volume.show" message to three results: the level
 * written to a fake mixer, the announced change, and the on-screen display. The display draws on
 * its own thread, so tests poll for a drawn value in real time, while its close time runs on a
 * manual clock that moves when a test advances it. The fake mixer's state lives in the fixture,
 * where tests set it up before a message and read it afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "host/runtime/builtins/tests/builtins_test_env.h"
#include "host/runtime/builtins/volume_builtin.h"
#include "platform/mixer/mixer.h"
#include "platform/ui/clock.h"
#include "platform/ui/layered_window.h"

using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

namespace {

namespace mx = solvan::mixer;
namespace ui = solvan::ui;

// A mixer of a few devices that keeps its levels and counts its writes.
struct FakeMixerState {
  int devices = 1;
  int selected = 0;
  mx::MasterVolume volume{32767, 32767, false};
  int sets = 0;
};

// Holds a reference to the fixture's state rather than a copy, so levels and selection outlast the
// mixer object and a mixer made later by the factory continues with them.
class FakeMixer : public mx::Mixer {
 public:
  explicit FakeMixer(FakeMixerState& state) : state_(state) {}
  int Count() override { return state_.devices; }
  void Select(int index) override {
    // The index counts from 0, so with three devices 3 is already out of range.
    if (index < 0 || index >= state_.devices) throw std::out_of_range("no such mixer");
    state_.selected = index;
  }
  int Selected() override { return state_.selected; }
  std::string DeviceName() override { return "fake"; }
  mx::MasterVolume Get() override { return state_.volume; }
  void Set(const mx::MasterVolume& v) override {
    state_.volume = v;
    ++state_.sets;
  }

 private:
  FakeMixerState& state_;
};

class VolumeTest : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    AddWatcher("player", {"master-volume.event.*"});
    volume_ = Load(new TVolumeOSDBI([this] { return std::make_unique<FakeMixer>(mixer_); }));
  }
  void Show(std::vector<std::pair<std::string, Variant>> values) {
    // Clearing here keeps announcements of an earlier request out of Announced.
    seen_.clear();
    Send("master-volume.show", std::move(values), 77);
  }
  // The announced levels since the last Show.
  std::vector<std::string> Announced() const {
    std::vector<std::string> out;
    for (const auto& s : seen_)
      if (s.Subject == "master-volume.event.change") out.push_back(s.Value("volume"));
    return out;
  }
  // Waits for the display thread to draw the value.
  bool DrawnSoon(int value) {
    // Measured with the real clock because the fixture's manual clock stands still while the
    // display thread works; a deadline on that clock would not pass.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (volume_->Display() && volume_->Display()->DrawnVolume() != value) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Without a display the loop ends at once, and the result is false rather than a match.
    return volume_->Display() != nullptr;
  }

  ui::ManualClock clock_;
  // Declared after clock_ because it refers to it: members are built in this order and destroyed
  // in reverse, so the clock outlives its use.
  ui::ScopedClock scoped_clock_{clock_};
  FakeMixerState mixer_;
  TVolumeOSDBI* volume_ = nullptr;
};

// A step is 1965 from the average of both channels: 20000 and 40000 give 30000, up gives 31965 on
// both, announced as 31965 * 100 / 65535 = 48. Setting 50 % truncates 32767.5 to 32767, and
// reading that back gives 49. An empty text writes nothing, so unequal channels stay unequal, yet
// the level is announced. While the sound is muted nothing is announced, although a step still
// moves the level.
TEST_F(VolumeTest, ChangesTheMasterVolumeAndAnnouncesTheLevel) {
  struct Case {
    const char* what;
    mx::MasterVolume before;
    const char* volume;
    mx::MasterVolume after;
    int sets;
    std::vector<std::string> announced;
  } cases[] = {
      {"up at 99 % stops at 100 %", {64880, 64880, false}, "up", {65535, 65535, false}, 1, {"100"}},
      {"down at 1 % stops at 0 %", {655, 655, false}, "Down", {0, 0, false}, 1, {"0"}},
      {"a step from the average of both channels", {20000, 40000, false}, "up", {31965, 31965, false}, 1, {"48"}},
      {"50 % truncates twice", {1000, 1000, false}, "50", {32767, 32767, false}, 1, {"49"}},
      {"above 100 % is full", {1000, 1000, false}, "250", {65535, 65535, false}, 1, {"100"}},
      {"an empty text changes nothing", {20000, 40000, false}, "", {20000, 40000, false}, 0, {"45"}},
      {"mute announces nothing", {32767, 32767, false}, "mute", {32767, 32767, true}, 1, {}},
      {"a step while muted stays muted", {32767, 32767, true}, "up", {34732, 34732, true}, 1, {}},
      {"a text that is no number", {1000, 1000, false}, "loud", {1000, 1000, false}, 0, {}},
  };
  for (const auto& c : cases) {
    mixer_.volume = c.before;
    mixer_.sets = 0;
    Show({{"volume", Variant(c.volume)}, {"show-screen", Variant(false)}});
    EXPECT_EQ(mixer_.volume, c.after) << c.what;
    EXPECT_EQ(mixer_.sets, c.sets) << c.what;
    EXPECT_EQ(Announced(), c.announced) << c.what;
    EXPECT_EQ(volume_->Display(), nullptr) << c.what << ": \"show-screen\" false shows nothing";
  }
}

TEST_F(VolumeTest, MuteTwiceRestoresTheSoundAndTheDisplayShowsMuteMeanwhile) {
  // 26214 is exactly 40 % of 65535, so the level survives the conversion without losing a percent.
  mixer_.volume = {26214, 26214, false};
  Show({{"volume", Variant("mute")}});
  ASSERT_NE(volume_->Display(), nullptr);
  EXPECT_TRUE(DrawnSoon(0)) << "muted shows 0, drawn as \"Mute\"";
  EXPECT_TRUE(Announced().empty());
  Show({{"volume", Variant("mute")}});
  EXPECT_EQ(mixer_.volume, (mx::MasterVolume{26214, 26214, false}));
  EXPECT_EQ(Announced(), std::vector<std::string>{"40"});
  EXPECT_TRUE(DrawnSoon(40));
}

// Devices are numbered from 1 in the message and from 0 in the mixer, so "2" selects index 1. The
// cases build on one another: "4" is above the count and leaves index 2 from the case before it,
// so their order matters. A missing, zero or unreadable device goes back to the first.
TEST_F(VolumeTest, TheDeviceChoosesTheMixer) {
  mixer_.devices = 3;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Variant>> values;
    int selected;
  } cases[] = {
      {"the second", {{"device", Variant("2")}}, 1},
      {"missing: the first", {}, 0},
      {"the last", {{"device", Variant(int32_t(3))}}, 2},
      {"above the count keeps the choice", {{"device", Variant("4")}}, 2},
      {"0 is an error: the first", {{"device", Variant("0")}}, 0},
      {"no number: the first", {{"device", Variant("x")}}, 0},
  };
  for (const auto& c : cases) {
    auto values = c.values;
    values.push_back({"show-screen", Variant(false)});
    Show(values);
    EXPECT_EQ(mixer_.selected, c.selected) << c.what;
  }
}

TEST_F(VolumeTest, TheDisplayClosesAfterTheCloseTimeAndASecondShowRestartsIt) {
  Show({{"volume", Variant("50")}});
  TWindowThread* display = volume_->Display();
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->Window().Title(), "VolumeOSD");
  EXPECT_EQ(display->Window().Bounds(), (ui::Rect{360, 15, 400, 50})) << "beside the main window's corner";
  EXPECT_TRUE(display->Window().Visible());
  EXPECT_TRUE(DrawnSoon(49));

  // The default close time is 3 s. The second request comes at 2.5 s, so 2.9 s later the first
  // deadline has long passed but the new one has not; another 0.2 s makes 3.1 s and closes the
  // display.
  clock_.Advance(2500);
  Show({{"volume", Variant("up")}});
  EXPECT_EQ(volume_->Display(), display) << "the display that shows is told the new level";
  // 32767 plus a step of 1965 is 34732, which truncates to 52 %.
  EXPECT_TRUE(DrawnSoon(52));
  clock_.Advance(2900);
  EXPECT_NE(volume_->Display(), nullptr) << "the close time started again";
  clock_.Advance(200);
  // The display is gone from here on, so the pointer taken above must not be used again.
  EXPECT_EQ(volume_->Display(), nullptr);

  Show({{"volume", Variant("")}, {"close-time", Variant("1")}});
  EXPECT_EQ(volume_->CloseTime(), 1);
  clock_.Advance(1000);
  EXPECT_EQ(volume_->Display(), nullptr);
  Show({});
  EXPECT_EQ(volume_->CloseTime(), 3) << "without \"close-time\" the close time is 3 again";
  OleCheck(TSolvanMessage::New(queue_->Sender(), true, "plugin.closing", "system", 1)
               ->SendTo(static_cast<int32_t>(volume_->Handle())));
  queue_->Deliver();
  // The request before this opened a display again, so closing the plug-in has to take down a
  // visible one, and the mixer as well.
  EXPECT_EQ(volume_->Display(), nullptr);
  EXPECT_EQ(volume_->MixerComponent(), nullptr);
}

// What the display shows, by pixel: one bar every 10 pixels from x = 80,
// 5 pixels wide and opaque up to the level, else 2 pixels wide and
// translucent; the level (or "Mute") left of the bars.
TEST_F(VolumeTest, TheDisplayDrawsBarsAndTheLevel) {
  // Both are the same green with a different alpha in the top byte: 255 for a bar within the
  // level, 100 for one above it.
  constexpr uint32_t kOpaque = 0xFF00FF00, kDim = 0x6400FF00;
  // Counts the columns from "from" up to but not including "to" that have a nearly green, more
  // than half opaque pixel in the top 30 rows. The tolerance lets the softened edges of letters
  // count, and the result serves as a measure of the text's width.
  auto green_columns = [](const ui::LayeredWindow& w, int from, int to) {
    int columns = 0;
    for (int x = from; x < to; ++x) {
      bool green = false;
      for (int y = 0; y < 30; ++y) {
        const uint32_t p = w.Pixel(x, y);
        green = green || (p >> 24 > 128 && ((p >> 8) & 0xFF) > 200 && ((p >> 16) & 0xFF) < 60 && (p & 0xFF) < 60);
      }
      columns += green;
    }
    return columns;
  };
  mixer_.volume = {26214, 26214, false};  // 40 %
  Show({});
  ASSERT_TRUE(DrawnSoon(40));
  // The reference stays valid through the second request below, because a display that still shows
  // is reused and the manual clock is not advanced.
  const ui::LayeredWindow& w = volume_->Display()->Window();
  for (int i : {0, 5, 10}) {
    EXPECT_EQ(w.Pixel(80 + 10 * i, 10), kOpaque) << "bar " << i;
    // Two pixels left of a bar's x lies inside a wide bar but outside a narrow one, so this one
    // spot tells the two widths apart.
    EXPECT_EQ(w.Pixel(80 + 10 * i - 2, 10), kOpaque) << "bar " << i << " is 5 pixels wide";
  }
  for (int i : {11, 25}) {
    EXPECT_EQ(w.Pixel(80 + 10 * i, 10), kDim) << "bar " << i;
    EXPECT_EQ(w.Pixel(80 + 10 * i - 2, 10), 0u) << "bar " << i << " is 2 pixels wide";
  }
  EXPECT_EQ(w.Pixel(85, 10), 0u) << "between the bars";
  EXPECT_EQ(w.Pixel(100, 30), 0u) << "below the bars";
  // The range ends at 76, short of the first bar, whose pixels begin at x = 78 when it is wide.
  const int text_40 = green_columns(w, 10, 76);
  EXPECT_GT(text_40, 5) << "the level is written";

  Show({{"volume", Variant("0")}});
  ASSERT_TRUE(DrawnSoon(0));
  // At level 0 even the first bar is dim, whereas at 40 % bars 0 to 10 were opaque.
  for (int i : {0, 10, 25}) EXPECT_EQ(w.Pixel(80 + 10 * i, 10), kDim) << "bar " << i << " at 0";
  EXPECT_GT(green_columns(w, 10, 76), text_40) << "\"Mute\" is wider than \"40\"";
  EXPECT_EQ(green_columns(w, 10, 14), 0) << "the text starts at x = 15";
}

}  // namespace
