// The panel under a virtual X server: a native window of its own whose
// handle plug-ins draw into, lying exactly over the panel. CTest runs this
// under its own server; without a display the tests skip.
#include <gtest/gtest.h>

#include "host/controls/panel/panel_control.h"
#include "interfaces/screen_controls.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"
#include "testing/themed_screen.h"
#include "testing/missing_tool.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using solvan::com::ComPtr;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;

using namespace ctltest;

namespace {

class PanelDisplayTest : public ControlsTest {
 protected:
  PanelDisplayTest() : screen(theme.stack.get(), {30, 40, 200, 100}) {}
  void SetUp() override {
    if (!gtk) SOLVAN_MISSING_TOOL("no display");
    x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    panel = screen.AddControl<TPanelControl>({10, 20, 80, 60});
    intf = ComPtr<ISolvanControl>(panel->Intf()).As<ISolvanPanel>();
  }
  void TearDown() override {
    if (x != nullptr) XCloseDisplay(x);
  }
  // The X server's own view of the window: viewable, where on the root, how big.
  bool Viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(x, w, &a) != 0 && a.map_state == IsViewable;
  }
  ui::Rect OnRoot(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(x, w, &a);
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
    return {rx, ry, a.width, a.height};
  }
  bool gtk = ui::UseGtk();  // before the screen's form is made
  TTheme theme{""};
  TThemedScreen screen;
  Display* x = nullptr;
  TPanelControl* panel = nullptr;
  ComPtr<ISolvanPanel> intf;
};

}  // namespace

TEST_F(PanelDisplayTest, TheHandleIsANativeWindowOverThePanel) {
  int32_t handle = 0;
  OleCheck(intf->get_Handle(&handle));
  ASSERT_NE(handle, 0);
  const auto w = static_cast<Window>(static_cast<uint32_t>(handle));
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return Viewable(w); }, 5000));
  int32_t again = 0, left = 0, top = 0;
  OleCheck(intf->get_Handle(&again));
  EXPECT_EQ(again, handle);
  OleCheck(intf->get_ScreenLeft(&left));
  OleCheck(intf->get_ScreenTop(&top));
  const ui::Rect placed = OnRoot(w);
  EXPECT_EQ((ui::Rect{left, top, 80, 60}), placed);

  panel->SetBounds({20, 10, 100, 50});  // the window follows the panel
  XSync(x, False);
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return OnRoot(w).width == 100; }, 5000));
  OleCheck(intf->get_ScreenLeft(&left));
  OleCheck(intf->get_ScreenTop(&top));
  EXPECT_EQ((ui::Rect{left, top, 100, 50}), OnRoot(w));
  EXPECT_EQ(left - placed.x, 10);
}

TEST_F(PanelDisplayTest, WhatAPlugInDrawsStaysThroughTheScreensPaints) {
  int32_t handle = 0;
  OleCheck(intf->get_Handle(&handle));
  const auto w = static_cast<Window>(static_cast<uint32_t>(handle));
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return Viewable(w); }, 5000));
  GC gc = XCreateGC(x, w, 0, nullptr);
  XSetForeground(x, gc, 0x00FF00);
  XFillRectangle(x, w, gc, 0, 0, 80, 60);
  XFreeGC(x, gc);
  XSync(x, False);
  const int paints = screen.form.PaintCount();
  screen.root->Invalidate();  // the screen and the panel paint again
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return screen.form.PaintCount() > paints; }, 5000));
  MessageLoop::Instance().RunUntil([] { return false; }, 200);  // let the draw reach the server
  XImage* shot = XGetImage(x, w, 40, 30, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(shot, nullptr);
  const unsigned long pixel = XGetPixel(shot, 0, 0);
  XDestroyImage(shot);
  EXPECT_EQ(pixel & 0xFFFFFF, 0x00FF00u);
}
