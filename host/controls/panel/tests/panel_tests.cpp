// The panel: its painting modes, its events, and what it tells plug-ins of
// its window, size and place.
#include <gtest/gtest.h>

#include "host/controls/panel/panel_control.h"
#include "interfaces/screen_controls.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;

using namespace ctltest;
using Strings = std::vector<std::string>;

namespace {

// Each test builds one panel at (10, 20) on a screen placed at (30, 40), acts on it through the
// form or the plug-in interface, and then checks pixels or the messages posted.
class PanelTest : public ControlsTest {
 protected:
  PanelTest() : screen(theme.stack.get(), {30, 40, 200, 100}) {}
  TPanelControl* Add(std::initializer_list<std::pair<const char*, const char*>> props = {}) {
    auto* panel = screen.AddControl<TPanelControl>({10, 20, 80, 60}, props);
    // The first paint is done and its messages thrown away here, so a test sees only the events it
    // causes itself.
    screen.form.PaintPending();
    screen.TakePosted();
    return panel;
  }
  static ComPtr<ISolvanPanel> Intf(TPanelControl* panel) {
    return ComPtr<ISolvanControl>(panel->Intf()).As<ISolvanPanel>();
  }
  // The panel's events as "event" or "event:values".
  Strings Events() {
    Strings out;
    const Strings posted = screen.TakePosted();
    for (size_t i = 0; i < posted.size(); ++i) {
      const std::string subject = posted[i].substr(0, posted[i].find('>'));
      if (subject.rfind("control.panel.", 0) != 0) continue;
      // The prefix "control.panel." is 14 characters long, so "control.panel.click" leaves
      // "click".
      std::string event = subject.substr(14);
      // screen.last is read with the index of the posted list, so i has to count the skipped
      // messages too.
      ISolvanMessage* m = screen.last[i].get();
      if (event == "click") event += ":" + Text(m, "x") + "," + Text(m, "y");
      if (event == "wheel") event += ":" + Text(m, "delta");
      out.push_back(event);
    }
    return out;
  }
  // Must stay ahead of screen: members are built in this order, and the screen's constructor is
  // given the theme's stack.
  TTheme theme{""};
  TThemedScreen screen;
};

}  // namespace

TEST_F(PanelTest, AColourFillsOpaque) {
  auto* panel = Add({{"paint", "true"}, {"color", "(a=128,r=255,g=0,b=0)"}});
  EXPECT_TRUE(panel->HasColor());
  // The alpha of 128 is dropped: the fill comes out with alpha FF.
  EXPECT_EQ(panel->FillColor(), 0xFFFF0000u);
  EXPECT_EQ(screen.Pixel(50, 50), 0xFFFF0000u);
  // The panel covers x from 10 to 89, so x = 5 still shows the root behind it.
  EXPECT_EQ(screen.Pixel(5, 50), kRootColor);
}

TEST_F(PanelTest, WithoutThePaintFlagItDrawsNothingButStillReportsPaints) {
  auto* panel = Add({{"color", "(r=0,g=255,b=0)"}, {"send_paint_messages", "true"}});
  panel->Invalidate();
  EXPECT_EQ(screen.Pixel(50, 50), kRootColor);
  EXPECT_EQ(Events(), Strings{"paint"});
  // Switching the flag on repaints by itself; the test makes no Invalidate call here.
  OleCheck(Intf(panel)->put_Paint(VARIANT_TRUE));
  EXPECT_EQ(screen.Pixel(50, 50), 0xFF00FF00u);
  EXPECT_EQ(Events(), Strings{"paint"});
}

TEST_F(PanelTest, ClicksWheelsAndResizesAreReported) {
  auto* panel = Add();
  // Events carry positions relative to the panel: (15, 30) less its origin (10, 20) gives
  // "click:5,10".
  screen.form.SendMouseDown({15, 30});
  screen.form.SendMouseUp({15, 30});
  screen.form.SendWheel({15, 30}, 120);
  screen.form.SendWheel({15, 30}, -240);
  panel->SetBounds({10, 20, 90, 60});
  EXPECT_EQ(Events(), (Strings{"click:5,10", "wheel:120", "wheel:-240", "resize"}));
  EXPECT_EQ(Events(), Strings{});  // an unpainted panel sends no "paint" by default
}

TEST_F(PanelTest, SizePlaceAndHandles) {
  auto* panel = Add({{"can_focus", "true"}});
  EXPECT_TRUE(panel->TabStop());
  ComPtr<ISolvanPanel> intf = Intf(panel);
  int32_t width = 0, height = 0, left = 0, top = 0, handle = -1, dc = -1;
  OleCheck(intf->get_Width(&width));
  OleCheck(intf->get_Height(&height));
  OleCheck(intf->get_ScreenLeft(&left));
  OleCheck(intf->get_ScreenTop(&top));
  OleCheck(intf->get_Handle(&handle));
  OleCheck(intf->get_DC(&dc));
  // The place on the screen adds both origins: 30 + 10 = 40 across and 40 + 20 = 60 down.
  EXPECT_EQ((std::vector<int32_t>{width, height, left, top, handle, dc}),
            (std::vector<int32_t>{80, 60, 40, 60, 0, 0}));  // headless: no native window
  EXPECT_FALSE(Add()->TabStop());
}

TEST_F(PanelTest, SlotsOfThePanelInterface) {
  // Pins each method to its slot number, so adding or moving a method ahead of another fails here.
  EXPECT_EQ(SlotTable(Intf(Add()).get()),
            (Strings{"14 get Handle", "15 get DC", "16 get Width", "17 get Height", "18 call Invalidate",
                     "19 get ScreenLeft", "20 get ScreenTop", "21 put Paint"}));
}
