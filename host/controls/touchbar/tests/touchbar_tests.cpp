// The touch bar: presses on its regions become commands from the screen,
// the pad follows the control's size, and it paints white outlines only.
#include <gtest/gtest.h>

#include "host/controls/touchbar/touchbar_control.h"
#include "testing/themed_screen.h"

using solvan::objects::OleCheck;

using namespace ctltest;
using Strings = std::vector<std::string>;

namespace {

class TouchBarTest : public ControlsTest {
 protected:
  TouchBarTest() : screen(theme.stack.get(), {0, 0, 300, 300}) {
    bar = screen.AddControl<TTouchBarControl>({0, 0, 200, 100});
    screen.TakePosted();
  }
  // What a press at the form point sends: "command:source>target", or nothing.
  Strings Press(ui::Point p) {
    screen.form.SendMouseDown(p, ui::MouseButton::Right);
    screen.form.SendMouseUp(p, ui::MouseButton::Right);
    Strings out;
    const Strings posted = screen.TakePosted();
    for (size_t i = 0; i < posted.size(); ++i) {
      std::string source;
      OleCheck(screen.last[i]->get_SourceName(&source));
      out.push_back(Text(screen.last[i].get(), "command") + ":" + source + posted[i].substr(posted[i].find('>')));
      EXPECT_EQ(posted[i].substr(0, posted[i].find('>')), "command");
    }
    return out;
  }
  TTheme theme{""};
  TThemedScreen screen;
  TTouchBarControl* bar;
};

}  // namespace

TEST_F(TouchBarTest, PressesSendTheRegionsCommands) {
  const struct {
    ui::Point at;
    const char* command;
  } cases[] = {
      {{50, 50}, "SELECT"}, {{50, 10}, "UP"},   {{90, 50}, "RIGHT"}, {{50, 90}, "DOWN"}, {{10, 50}, "LEFT"},
      {{50, 27}, "SELECT"},  // the disc's edge, also inside the outer circle
      {{3, 3}, ""},          // the pad's corner, outside the outer circle
      {{150, 50}, ""},       // right of the pad
  };
  for (const auto& c : cases) {
    const Strings sent = Press(c.at);
    EXPECT_EQ(sent, *c.command ? Strings{std::string(c.command) + ":screen.test>7"} : Strings{})
        << c.at.x << "," << c.at.y;
  }
}

TEST_F(TouchBarTest, AResizeRebuildsThePad) {
  EXPECT_EQ(bar->CommandAt({50, 70}), "SELECT");
  bar->SetBounds({0, 0, 300, 300});
  EXPECT_EQ(Press({50, 70}), Strings{"LEFT:screen.test>7"});
  EXPECT_EQ(bar->CommandAt({150, 150}), "SELECT");
}

TEST_F(TouchBarTest, PaintsWhiteOutlinesAndFillsNothing) {
  EXPECT_EQ(screen.Pixel(50, 2), 0xFFFFFFFFu);    // top of the outer circle
  EXPECT_EQ(screen.Pixel(50, 26), 0xFFFFFFFFu);   // top of the disc
  EXPECT_EQ(screen.Pixel(50, 50), kRootColor);    // inside the disc
  EXPECT_EQ(screen.Pixel(50, 14), kRootColor);    // inside the up segment
  EXPECT_EQ(screen.Pixel(150, 50), kRootColor);   // beside the pad
}
