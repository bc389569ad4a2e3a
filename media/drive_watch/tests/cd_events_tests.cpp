// The drive watch's event component on recorded events, against stand-in
// drives E and F of the drive map; the owner's mount wait is recorded here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/drive_map.h"
#include "media/drive_watch/cd_events.h"
#include "media/drive_watch/tests/recorded_events.h"
#include "platform/registry/testing.h"

using namespace drive_watch_test;
using solvan::drives::TAudioCDEvents;
using solvan::drives::TCDEvents;
using solvan::drives::TNotifyMode;

namespace {

// Feeds events straight into the component and compares one running text of arrivals and removals
// after each step. The handlers set in the constructor build that text, while a requested mount
// wait is only noted down. Nothing ends a wait until a test calls ElapseWaits, so the cases need
// no clock. Events name a device path such as /d/e.cue, which the drive map from the environment
// turns into the letter E.
class CDEventsTest : public ::testing::Test {
 protected:
  CDEventsTest() {
    // The component is already constructed when this body runs, so it can only find this map at a
    // later call.
    setenv(solvan::files::kDriveImagesVariable, "E=/d/e.cue;F=/d/f.cue|/d/f", 1);
    events_.AfterArrival = [this](TCDEvents&, char letter) { seen_ += std::string("+") + letter; };
    events_.AfterRemove = [this](TCDEvents&, char letter) { seen_ += std::string("-") + letter; };
    events_.OnWait = [this](const std::string& device, int32_t wait) { waits_.push_back({device, wait}); };
  }
  ~CDEventsTest() override { unsetenv(solvan::files::kDriveImagesVariable); }

  // The list is moved out before the loop, so a wait requested while another settles goes into the
  // emptied member and leaves the iteration intact. Waits for discs that have since gone are
  // reported too.
  void ElapseWaits() {
    auto waits = std::move(waits_);
    for (const auto& [device, wait] : waits) events_.SettleElapsed(device, wait);
  }

  solvan::registry::ScopedTestRegistry registry_;
  TAudioCDEvents events_;
  std::string seen_;
  std::vector<std::pair<std::string, int32_t>> waits_;
};

// A step feeds an event or lets every pending mount wait end; after it, the
// arrivals (+) and removals (-) so far.
struct Step {
  // Not read when elapse is set; such steps pass an empty event.
  DriveEvent event;
  bool elapse = false;
  const char* seen;
};

// The text accumulates within a case, so an unchanged value means that the step reported nothing.
// In the fourth case the wait of the removed data disc ends after an audio disc came, and "-E+E"
// must not grow by a second "+E".
TEST_F(CDEventsTest, MediaArriveOncePerInsertionWhenReadyAndLeaveAtTheirChange) {
  const DriveEvent none{};
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"audio disc: at its change, once",
       {{MediaChange("/d/e.cue", true), false, "+E"}, {MediaChange("/d/e.cue", true), false, "+E"}}},
      {"data disc: at its mount only",
       {{MediaChange("/d/e.cue", true, true), false, ""},
        {Mounted("/d/e.cue", "/media/disc"), false, "+E"},
        {none, true, "+E"},
        {Mounted("/d/e.cue", "/media/disc"), false, "+E"}}},
      {"data disc never mounted: when the wait ends",
       {{MediaChange("/d/f.cue", true, true), false, ""}, {none, true, "+F"}}},
      {"disc gone, and a new one waits afresh",
       {{MediaChange("/d/e.cue", true, true), false, ""},
        {MediaChange("/d/e.cue", false), false, "-E"},
        {MediaChange("/d/e.cue", true), false, "-E+E"},
        {none, true, "-E+E"}}},
      {"drive attached, USB disk, device without a letter",
       {{[] {
           // A disc is present here but no media change is flagged, as when a drive with a disc in
           // it is attached. That must not count as an insertion.
           DriveEvent e = MediaChange("/d/e.cue", true);
           e.properties["ACTION"] = "add";
           e.properties.erase("DISK_MEDIA_CHANGE");
           return e;
         }(),
         false, ""},
        {UsbDiskAdded("/dev/sdb"), false, ""},
        {MediaChange("/dev/sr0", true), false, ""},
        {Mounted("/dev/sdb1", "/media/usb"), false, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Step& step : c.steps) {
      if (step.elapse)
        ElapseWaits();
      else
        events_.Notify(step.event);
      EXPECT_EQ(seen_, step.seen);
    }
    seen_.clear();
    waits_.clear();
    // The component lives through all cases, so both drives are emptied for the next one. These
    // removals may write to the text themselves, hence the clearing after them.
    events_.Notify(MediaChange("/d/e.cue", false));
    events_.Notify(MediaChange("/d/f.cue", false));
    seen_.clear();
  }
}

// Runs an audio disc, a mounted data disc, the end of the waits and a removal through each silent
// setting. The final arrival shows that the same object reports again once it is switched back.
TEST_F(CDEventsTest, NothingIsReportedWhileDisabledOrOutOfEventMode) {
  for (const auto& [enabled, mode] : {std::pair{false, solvan::drives::nmEvent}, std::pair{true, solvan::drives::nmScan},
                                      std::pair{true, solvan::drives::nmNone}}) {
    events_.Enabled = enabled;
    events_.NotifyMode = mode;
    events_.Notify(MediaChange("/d/e.cue", true));
    events_.Notify(MediaChange("/d/f.cue", true, true));
    events_.Notify(Mounted("/d/f.cue", "/media/f"));
    ElapseWaits();
    events_.Notify(MediaChange("/d/e.cue", false));
    EXPECT_EQ(seen_, "") << enabled << " " << mode;
  }
  events_.Enabled = true;
  events_.NotifyMode = solvan::drives::nmEvent;
  events_.Notify(MediaChange("/d/e.cue", true));
  EXPECT_EQ(seen_, "+E");
}

TEST_F(CDEventsTest, AHandlersExceptionGoesToTheErrorHandlerAndNoFurther) {
  std::string error;
  events_.OnHandlerError = [&](const std::string& text) { error = text; };
  // Replaces the fixture's handler, so this arrival adds nothing to the running text.
  events_.AfterArrival = [](TCDEvents&, char) { throw std::runtime_error("handler failed"); };
  EXPECT_NO_THROW(events_.Notify(MediaChange("/d/e.cue", true)));
  EXPECT_EQ(error, "handler failed");
}

TEST(DriveEventText, RoundTripsAndRefusesOtherTexts) {
  // The space in the mount point checks that a value survives the text form whole.
  const DriveEvent mount = Mounted("/dev/sr0", "/media/a b");
  auto back = solvan::drives::ParseDriveEvent(solvan::drives::FormatDriveEvent(mount));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, DriveEvent::Kind::Mount);
  EXPECT_EQ(back->properties, mount.properties);
  // The second line looks like a valid property, so the refusal has to come from the first.
  EXPECT_EQ(solvan::drives::ParseDriveEvent("hello\nA=1\n"), nullptr);
  EXPECT_EQ(solvan::drives::ParseDriveEvent(""), nullptr);
}

}  // namespace
