// The flash control without a player: methods that succeed doing nothing,
// messages that go on, the movie lookup, and FSCommands as messages.
#include <gtest/gtest.h>

#include <fstream>

#include "host/controls/flash/flash_control.h"
#include "interfaces/screen_controls.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::controls::FindFlashMovie;
using solvan::controls::FlashCommandValues;

using namespace ctltest;
using Strings = std::vector<std::string>;
using Values = std::vector<std::pair<std::string, std::string>>;

namespace {

// Holds one flash control on a themed screen. Tests read what was sent through the screen's list
// of posted messages.
class FlashTest : public ControlsTest {
 protected:
  FlashTest() : screen(theme.stack.get()) {
    // "x" is no number for a zoom, which does no harm because the control reads none of its
    // attributes.
    flash = screen.AddControl<TFlashControl>({0, 0, 200, 100}, {{"movie", "intro.swf"}, {"zoom", "x"}});
    // Drops whatever adding the control posted, so that the tests can expect exact lists.
    screen.TakePosted();
  }
  ComPtr<ISolvanFlash> Intf() { return ComPtr<ISolvanControl>(flash->Intf()).As<ISolvanFlash>(); }
  // Must stay declared before the screen, whose construction uses the theme's stack.
  TTheme theme{""};
  TThemedScreen screen;
  TFlashControl* flash;
};

}  // namespace

TEST_F(FlashTest, EveryMethodSucceedsDoingNothing) {
  ComPtr<ISolvanFlash> intf = Intf();
  EXPECT_EQ(intf->Play(), S_OK);
  EXPECT_EQ(intf->Forward(), S_OK);
  EXPECT_EQ(intf->Back(), S_OK);
  EXPECT_EQ(intf->Rewind(), S_OK);
  EXPECT_EQ(intf->Stop(), S_OK);
  EXPECT_EQ(intf->put_Movie("{x}.swf"), S_OK);
  EXPECT_EQ(intf->GotoFrame(12), S_OK);
  // Starts at -1 so that the 0 below can only have been written by the call.
  int32_t frame = -1;
  EXPECT_EQ(intf->get_FrameNumber(&frame), S_OK);
  EXPECT_EQ(frame, 0);
  EXPECT_EQ(screen.TakePosted(), Strings{});
  // Pins the slot number, kind and name of each method, so reordering the interface fails here.
  EXPECT_EQ(SlotTable(intf.get()), (Strings{"14 call Play", "15 call Forward", "16 call Back", "17 call Rewind",
                                           "18 call Stop", "19 put Movie", "20 get FrameNumber", "21 call GotoFrame"}));
}

TEST_F(FlashTest, MessagesGoOnAndVisibilityIsNotHandled) {
  for (const char* subject : {"control.set-flash-framenumber", "control.visible", "command"}) {
    // True means the message goes on to others. Even the control's own frame number subject is
    // treated so.
    ComPtr<ISolvanMessage> m = NewMessage(subject);
    OleCheck(m->put_Values(Variant("framenumber"), Variant("12")));
    EXPECT_TRUE(flash->HandleMessage(nullptr, m.get())) << subject;
  }
  // The "control.visible" message above has left the control as it was.
  EXPECT_TRUE(flash->Visible());
}

TEST_F(FlashTest, FlashCommandsBecomeMessagesWithoutTheSystemFlag) {
  // The entry "b" has no "=" and is dropped; only "a" becomes a value.
  EXPECT_TRUE(flash->SendFlashCommand("flash.next", "a=1, b"));
  EXPECT_EQ(screen.TakePosted(), Strings{"flash.next>0"});
  // TakePosted gives only texts; the message objects themselves are kept in last.
  ISolvanMessage* m = screen.last[0].get();
  EXPECT_EQ(Text(m, "a"), "1");
  // Starts as true so that the check proves the call wrote false.
  VARIANT_BOOL system = VARIANT_TRUE;
  OleCheck(m->get_IsSystem(&system));
  EXPECT_EQ(system, VARIANT_FALSE);
  std::string source;
  OleCheck(m->get_SourceName(&source));
  // The message names the screen as its source, not the flash control.
  EXPECT_EQ(source, "screen.test");
  // One foreign subject, one shorter than the prefix, one that differs only at the dot, and an
  // empty one.
  for (const char* refused : {"system.shutdown", "flash", "flashy.x", ""})
    EXPECT_FALSE(flash->SendFlashCommand(refused, "a=1")) << refused;
  EXPECT_EQ(screen.TakePosted(), Strings{});
}

TEST(FlashCommand, ArgumentsSplitIntoValues) {
  // Quotes keep commas and blanks within an entry. Without them a blank ends it: "a=x y" splits
  // into "a=x" and "y", and "y" is dropped for want of "=".
  const struct {
    const char* arguments;
    Values values;
  } cases[] = {
      {"a=1, b=2", {{"a", "1"}, {"b", "2"}}},
      {"\"a=x y, z\"", {{"a", "x y, z"}}},
      {"x,a=1", {{"a", "1"}}},
      {"a=1,", {{"a", "1"}}},
      {"a=b=c,=d", {{"a", "b=c"}, {"", "d"}}},
      {"a=x y", {{"a", "x"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(FlashCommandValues(c.arguments), c.values) << c.arguments;
}

TEST(FlashMovie, LookedForAsGivenThenUnderTheRoot) {
  TTheme temp{""};  // for its temporary folder
  // The "/" is needed because the lookup joins root and movie without adding one.
  const std::string folder = temp.Folder() + "/";
  std::filesystem::create_directories(folder + "movies");
  // The file movies.swf stands beside the folder movies. With that folder as root, ".swf" is first
  // tried as movies/.swf, which does not exist, and then as movies.swf.
  for (const char* file : {"movies/a.swf", "movies.swf", "b.swf"}) std::ofstream(folder + file) << "x";
  const struct {
    std::string movie, root, found;
  } cases[] = {
      {folder + "b.swf", "/nowhere/", folder + "b.swf"},
      {"movies/a.swf", folder, folder + "movies/a.swf"},
      {".swf", folder + "movies/", folder + "movies.swf"},  // the root without its "/"
      {"http://example.invalid/m.swf", folder, "http://example.invalid/m.swf"},
      {"movies", folder, "movies"},  // a folder is no movie
  };
  for (const auto& c : cases) EXPECT_EQ(FindFlashMovie(c.movie, c.root), c.found) << c.movie;
}
