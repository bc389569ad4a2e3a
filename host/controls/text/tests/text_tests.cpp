// The text control on a headless screen over a small theme: its limits of
// scrolling, the edges, appended lines and the screen data.
#include <gtest/gtest.h>

#include <cmath>

#include "host/controls/text/text_control.h"
#include "interfaces/text.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

using namespace ctltest;

namespace {

// The two formats differ only in alignment, so the paging test can show that centring text changes
// no line count. Both leave the shadow off, which would shift the drawn text.
constexpr const char* kTheme =
    "<fonts><f typeface=\"DejaVu Sans\" size=\"12\"/></fonts>"
    "<text_formats><plain font=\"f\" wrap=\"true\" shadow=\"false\"/>"
    "<centred font=\"f\" wrap=\"true\" shadow=\"false\" halign=\"center\"/></text_formats>";

// The theme is declared before the screen and so outlives it. text and intf refer to the control
// made last; tests that need two controls keep the first pointer themselves.
class TextTest : public ControlsTest {
 protected:
  TTextControl* Make(std::initializer_list<std::pair<const char*, const char*>> props, ui::Rect bounds = {0, 0, 200, 60}) {
    text = AddThemed<TTextControl>(screen, theme.stack.get(), root, bounds, Props(props));
    intf = ComPtr<ISolvanControl>(text->Intf()).As<ISolvanText>();
    return text;
  }
  // A control whose text area is exactly `lines` line heights high.
  void SizeToLines(int lines) {
    screen.form.PaintPending();  // the first paint takes the line height
    // A fatal assertion in a helper returns from the helper only; the calling test goes on.
    ASSERT_GT(text->LineHeight(), 0);
    const ui::Rect b = text->Bounds();
    // Line heights may be fractional while bounds are whole pixels, hence the rounding.
    text->SetBounds({b.x, b.y, b.width, int(std::round(lines * text->LineHeight()))});
    screen.form.PaintPending();
  }
  // Hides the function of the same name in ctltest, which is why that one is called with its
  // namespace. True means the text did not use the command.
  bool Command(const std::string& command) { return text->HandleMessage(nullptr, ctltest::Command(command).get()); }
  // "subject:value" of what was posted since the last call.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    const auto posted = screen.TakePosted();
    for (size_t i = 0; i < posted.size(); ++i) {
      // A posted entry starts with its subject, ended by '>'. Subjects other than the two below
      // are dropped.
      const std::string subject = posted[i].substr(0, posted[i].find('>'));
      ISolvanMessage* m = screen.last[i].get();
      if (subject == "command") out.push_back("command:" + Text(m, "command"));
      if (subject == "control.text.out-of-bounds") out.push_back("out-of-bounds:" + Text(m, "direction"));
    }
    return out;
  }

  TTheme theme{kTheme};
  TTestScreen screen{{0, 0, 300, 300}};
  TBaseControl* root = AddRoot(screen, {0, 0, 300, 300});
  TTextControl* text = nullptr;
  ComPtr<ISolvanText> intf;
};

// No line break at the end, so this is exactly ten lines, numbered 0 to 9 as top lines.
const char* const kTenLines = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10";

TEST_F(TextTest, PagesStopWhereTheEndShows) {
  for (const char* format : {"plain", "centred"}) {
    Make({{"text", kTenLines}, {"text_format", format}});
    SizeToLines(4);
    EXPECT_EQ(text->LinesPerPage(), 4) << format;
    EXPECT_EQ(text->LastTopLine(), 7) << format;
    std::vector<int> tops;
    for (int i = 0; i < 4; ++i) {
      EXPECT_FALSE(Command("CHANNELDN"));
      tops.push_back(text->TopLine());
    }
    // A page moves by one line less than it shows, so one line stays in view: 0, 3, 6, then 9 is
    // cut to 7, and a further page stays there.
    EXPECT_EQ(tops, (std::vector<int>{3, 6, 7, 7})) << format;
    Command("CHANNELUP");
    // Back by the same three lines, from 7 to 4.
    EXPECT_EQ(text->TopLine(), 4) << format;
    Command("TOP");
    EXPECT_EQ(text->TopLine(), 0) << format;
    Command("LAST");
    EXPECT_EQ(text->TopLine(), 7) << format;
    delete text;
  }
}

TEST_F(TextTest, LinesAndTheEdgesOfAText) {
  Make({{"text", kTenLines}, {"text_format", "plain"}});
  SizeToLines(4);
  Command("UP");  // at the top
  Command("DOWN");
  Command("DOWN");
  EXPECT_EQ(text->TopLine(), 2);
  // A positive delta scrolls up and a negative one down, one line each.
  screen.form.SendWheel({5, 5}, 120);
  EXPECT_EQ(text->TopLine(), 1);
  screen.form.SendWheel({5, 5}, -120);
  EXPECT_EQ(text->TopLine(), 2);
  // Only the very first UP met an edge; the other moves had room and reported nothing.
  EXPECT_EQ(Sent(), std::vector<std::string>{"out-of-bounds:up"});

  // A text that fits: every direction is an edge.
  OleCheck(intf->put_Text("short"));
  EXPECT_EQ(text->TopLine(), 0);
  screen.form.PaintPending();
  EXPECT_FALSE(Command("DOWN"));
  EXPECT_FALSE(Command("left"));
  EXPECT_TRUE(Command("SELECT"));  // not the text's
  EXPECT_EQ(Sent(), (std::vector<std::string>{"out-of-bounds:down", "out-of-bounds:left"}));
}

TEST_F(TextTest, EdgeModes) {
  // The mode names are given in mixed case on purpose; "Select" must work like "select".
  Make({{"text", "x"}, {"text_format", "plain"}, {"oob_up", "back"}, {"oob_down", "Select"},
        {"oob_left", "next-control"}, {"oob_right", "wrap"}},
       {0, 0, 100, 40});
  TTextControl* first = text;
  Make({{"text", "y"}}, {150, 0, 100, 40});
  first->SetFocus();
  first->HandleMessage(nullptr, ctltest::Command("UP").get());
  first->HandleMessage(nullptr, ctltest::Command("DOWN").get());
  EXPECT_EQ(Sent(), (std::vector<std::string>{"command:BACK", "command:SELECT"}));
  first->HandleMessage(nullptr, ctltest::Command("LEFT").get());
  // The second control lies to the right, yet LEFT reaches it: next-control does not search in the
  // direction of the command.
  EXPECT_TRUE(text->Focused());
  text->SetFocus();
  first->SetFocus();
  first->HandleMessage(nullptr, ctltest::Command("RIGHT").get());  // the nearest control to the right
  EXPECT_TRUE(text->Focused());
}

TEST_F(TextTest, SmartEdgesWithoutAControlThatWayDoNothing) {
  // Nothing to wrap to, and unlike the grid nothing reported either.
  Make({{"text", "x"}, {"text_format", "plain"}, {"oob_left", "smart"}, {"oob_right", "smart-wrap"}},
       {0, 0, 100, 40});
  // This is the only control on the root, so both smart modes search in vain and the focus must
  // stay.
  text->SetFocus();
  EXPECT_FALSE(Command("LEFT"));
  EXPECT_FALSE(Command("RIGHT"));
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(text->Focused());
}

TEST_F(TextTest, AppendedLinesLastUntilTheExpansionChanges) {
  OleCheck(screen.data->put_Values(Variant("t"), Variant("a")));
  Make({{"text_format", "plain"}});
  OleCheck(intf->put_Text("{t}"));
  OleCheck(intf->AddText("first"));
  OleCheck(intf->AddText("second"));
  EXPECT_EQ(text->ShownText(), "a\rfirst\rsecond");
  std::string raw;
  OleCheck(intf->get_Text(&raw));
  // The interface returns the text as it was put, with neither the value filled in nor the
  // appended lines.
  EXPECT_EQ(raw, "{t}");
  screen.form.PaintPending();
  SizeToLines(2);
  EXPECT_EQ(text->LastTopLine(), 2);  // three lines shown: the last one fully at 2

  // Changes a value the text does not use, so the expansion is still "a" and the appended lines
  // survive.
  OleCheck(screen.data->put_Values(Variant("other"), Variant("z")));
  text->Refresh();
  EXPECT_EQ(text->ShownText(), "a\rfirst\rsecond");
  Command("DOWN");
  OleCheck(screen.data->put_Values(Variant("t"), Variant("b")));
  text->Refresh();
  EXPECT_EQ(text->ShownText(), "b");
  EXPECT_EQ(text->TopLine(), 0);
}

TEST_F(TextTest, ScrollToEndWaitsForTheFirstPaint) {
  Make({{"text", kTenLines}, {"text_format", "plain"}});
  OleCheck(intf->ScrollToEnd());
  EXPECT_EQ(text->TopLine(), 0);
  SizeToLines(4);
  OleCheck(intf->ScrollToEnd());
  EXPECT_EQ(text->TopLine(), 7);
  OleCheck(intf->ScrollToTop());
  EXPECT_EQ(text->TopLine(), 0);
}

TEST_F(TextTest, ClicksOnTheIndicators) {
  // A band of 20 pixels on the right: up at its top, down at its bottom.
  Make({{"text", kTenLines}, {"text_format", "plain"}, {"scroll_position", " Right "}, {"scroll_size", "20"}});
  SizeToLines(4);
  // Read after the resize, since the lower indicator moves with the control's height.
  const auto down = text->DownIndicator(), up = text->UpIndicator();
  ASSERT_EQ(down.width, 20);
  ASSERT_EQ(up.y, 0);
  auto click = [&](int x, int y) {
    screen.form.SendMouseDown({x, y});
    screen.form.SendMouseUp({x, y});
    screen.form.PaintPending();
  };
  click(down.x + 5, down.y + 5);
  click(down.x + 5, down.y + 5);
  EXPECT_EQ(text->TopLine(), 2);
  EXPECT_TRUE(text->Focused());
  click(up.x + 5, up.y + 5);
  EXPECT_EQ(text->TopLine(), 1);
  Sent();
  // Inside the text and left of the band, which starts at x 180, so the click selects instead of
  // scrolling.
  click(10, 10);
  EXPECT_EQ(Sent(), std::vector<std::string>{"command:SELECT"});
}

TEST_F(TextTest, InterfaceSlots) {
  Make({});
  EXPECT_EQ(SlotTable(intf.get()), (std::vector<std::string>{"14 get Text", "15 put Text", "16 call AddText",
                                                             "17 call ScrollToEnd", "18 call ScrollToTop"}));
}

}  // namespace

namespace {

TEST_F(TextTest, TinyTextsPaintAndScroll) {
  TPictureFile arrow(4, 4, 0xFFFF0000);
  for (ui::Rect bounds : {ui::Rect{0, 0, 3, 3}, ui::Rect{0, 0, 0, 20}, ui::Rect{0, 0, 30, 1}}) {
    Make({{"text", kTenLines}, {"text_format", "plain"}, {"scroll_position", "bottom"}, {"scroll_size", "0.5"},
          {"in_frame_padding", "0.4"}, {"scroll_up_image", arrow.Path().c_str()},
          {"scroll_down_image", arrow.Path().c_str()}},
         bounds);
    screen.form.PaintPending();
    // Line and page steps in both directions on an area that may be narrower or lower than a
    // single character.
    for (const char* c : {"DOWN", "CHANNELDN", "LAST", "UP", "CHANNELUP"}) Command(c);
    screen.form.PaintPending();
    EXPECT_GE(text->TopLine(), 0);
    delete text;
  }
}

}  // namespace
