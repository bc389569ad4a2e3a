// The check box: its state and events, commands, clicks, the caption and
// the pictures with their fallbacks.
#include <gtest/gtest.h>

#include "host/controls/checkbox/checkbox_control.h"
#include "interfaces/screen_controls.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::screens::SetShowCellBorders;

using namespace ctltest;
using Strings = std::vector<std::string>;

namespace {

// Puts check boxes on a themed screen. The tests drive them by messages, mouse events or the
// interface, then read back the posted events and the pixels.
class CheckBoxTest : public ControlsTest {
 protected:
  // With a theme picture, the theme's checked picture is a green square.
  explicit CheckBoxTest(bool theme_picture = false)
      : theme(theme_picture ? "<images><checked-indicator-img source=\"" + green.Path() + "\"/></images>" : ""),
        screen(theme.stack.get()) {}
  TCheckBoxControl* Add(std::initializer_list<std::pair<const char*, const char*>> props = {},
                        ui::Rect bounds = {0, 0, 200, 40}) {
    auto* box = screen.AddControl<TCheckBoxControl>(bounds, props);
    // Takes away what was posted up to here, so that Events() reports what the test does next.
    screen.TakePosted();
    return box;
  }
  static ComPtr<ISolvanCheckBox> Intf(TCheckBoxControl* box) {
    return ComPtr<ISolvanControl>(box->Intf()).As<ISolvanCheckBox>();
  }
  // The box's events as "event" or "event:values".
  Strings Events() {
    Strings out;
    const Strings posted = screen.TakePosted();
    // Runs over every posted message, because screen.last is read with the same index; those of
    // other senders are skipped, not removed.
    for (size_t i = 0; i < posted.size(); ++i) {
      const std::string subject = posted[i].substr(0, posted[i].find('>'));
      if (subject.rfind("control.checkbox.", 0) != 0) continue;
      // 17 is the length of "control.checkbox.", so "control.checkbox.click" leaves "click".
      std::string event = subject.substr(17);
      if (event == "checked-changed") event += ":" + Text(screen.last[i].get(), "checked");
      if (event == "click") event += ":" + Text(screen.last[i].get(), "x") + "," + Text(screen.last[i].get(), "y");
      out.push_back(event);
    }
    return out;
  }
  // Hands the message straight to the box and answers its result, so the tests can see whether the
  // command goes on.
  bool Command(TCheckBoxControl* box, const char* command) {
    ComPtr<ISolvanMessage> m = NewMessage("command");
    OleCheck(m->put_Values(Variant("command"), Variant(command)));
    return box->HandleMessage(nullptr, m.get());
  }
  // The order of these three matters: members are built as declared, the theme needs the path of
  // the picture, and the screen needs the stack of the theme.
  TPictureFile green{4, 4, 0xFF00FF00};
  TTheme theme;
  TThemedScreen screen;
};

}  // namespace

TEST_F(CheckBoxTest, PutCheckedSendsOnlyChanges) {
  auto* box = Add();
  const struct {
    bool value;
    // The first and third steps put the state the box already has and so expect no event.
    Strings events;
  } steps[] = {{false, {}}, {true, {"checked-changed:True"}}, {true, {}}, {false, {"checked-changed:False"}}};
  for (const auto& s : steps) {
    OleCheck(Intf(box)->put_Checked(ToVariantBool(s.value)));
    EXPECT_EQ(Events(), s.events) << s.value;
    VARIANT_BOOL checked = VARIANT_FALSE;
    OleCheck(Intf(box)->get_Checked(&checked));
    EXPECT_EQ(checked != VARIANT_FALSE, s.value);
  }
}

TEST_F(CheckBoxTest, TheInitialStateComesFromTheScreenFile) {
  EXPECT_TRUE(Add({{"checked", "true"}})->Checked());
  // A text that is no boolean gives the default that the constructor passes, false.
  EXPECT_FALSE(Add({{"checked", "nonsense"}})->Checked());
  EXPECT_TRUE(Add()->TabStop());
}

TEST_F(CheckBoxTest, SelectTogglesAndEveryCommandGoesOn) {
  auto* box = Add();
  EXPECT_TRUE(Command(box, "select"));
  EXPECT_TRUE(box->Checked());
  EXPECT_TRUE(Command(box, "SELECT"));
  EXPECT_FALSE(box->Checked());
  // The box has no use for PLAY: it stays as it is and posts nothing, yet the answer is the same
  // as for SELECT.
  EXPECT_TRUE(Command(box, "PLAY"));
  EXPECT_EQ(Events(), (Strings{"checked-changed:True", "checked-changed:False"}));
}

TEST_F(CheckBoxTest, ArrowsMoveTheFocusToTheNearestControlThatWay) {
  auto* top = Add({}, {0, 0, 200, 40});
  auto* below = Add({}, {0, 50, 200, 40});
  ASSERT_TRUE(below->SetFocus());
  EXPECT_TRUE(Command(below, "up"));
  EXPECT_TRUE(top->Focused());
  EXPECT_TRUE(Command(top, "LEFT"));  // nothing there: the focus stays
  EXPECT_TRUE(top->Focused());
  EXPECT_TRUE(Command(top, "Down"));
  EXPECT_TRUE(below->Focused());
  // A command that moves the focus must not toggle the box it leaves.
  EXPECT_FALSE(top->Checked());
}

TEST_F(CheckBoxTest, AClickSendsClickBeforeTheToggle) {
  auto* box = Add({}, {10, 20, 200, 40});
  // The form's (40, 35) less the control's corner (10, 20) gives the (30, 15) expected in the
  // event.
  screen.form.SendMouseDown({40, 35});
  screen.form.SendMouseUp({40, 35});
  EXPECT_EQ(Events(), (Strings{"click:30,15", "checked-changed:True"}));
  EXPECT_TRUE(box->Checked());
}

TEST_F(CheckBoxTest, CaptionAsWrittenAndExpanded) {
  screen.data->SetValue("what", Variant("Subtitles"));
  auto* box = Add({{"caption", "Show {what}"}});
  std::string caption;
  OleCheck(Intf(box)->get_Caption(&caption));
  EXPECT_EQ(caption, "Show {what}");
  EXPECT_EQ(box->ShownCaption(), "Show Subtitles");
  screen.data->SetValue("what", Variant("Lyrics"));
  // The caption as written is expanded again here, now with the new value of `what`.
  box->Refresh();
  EXPECT_EQ(box->ShownCaption(), "Show Lyrics");
  // A new caption is expanded at once, without a Refresh.
  OleCheck(Intf(box)->put_Caption("{what}"));
  EXPECT_EQ(box->ShownCaption(), "Lyrics");
}

// The box of a 200-wide check box is the square (2, 10, 20, 20); its
// indicator (6, 14, 12, 12).
TEST_F(CheckBoxTest, WithoutCheckedPicturesTheDrawnCircleLiesInsideTheBox) {
  auto* box = Add();
  EXPECT_TRUE(box->Overlay());
  // (4, 20) lies in the box but left of the indicator, which starts at x = 6; (12, 20) is the
  // centre of both. The first point shows what lies underneath, the second the mark.
  const uint32_t ring_unchecked = screen.Pixel(4, 20);
  EXPECT_NE(ring_unchecked, kRootColor);  // the open circle
  EXPECT_NE(screen.Pixel(12, 20), 0xFFFFFFFFu);
  box->SetChecked(true);
  EXPECT_EQ(screen.Pixel(12, 20), 0xFFFFFFFFu);  // the indicator
  EXPECT_EQ(screen.Pixel(4, 20), ring_unchecked);  // over the open circle
}

TEST_F(CheckBoxTest, ShowCellBordersOutlinesTheControl) {
  Add();
  EXPECT_NE(screen.Pixel(0, 2), 0xFFFF0000u);
  SetShowCellBorders(true);
  // The box reads the setting while it paints, so it takes a repaint to show the outline.
  screen.root->Invalidate();
  const uint32_t outlined = screen.Pixel(0, 2);
  // The setting belongs to no one screen, so it is put back before the check, whatever the
  // outcome.
  SetShowCellBorders(false);
  EXPECT_EQ(outlined, 0xFFFF0000u);
}

// Pins the place of each method in the interface: a caller bound to slot 16 would reach another
// method if one were added before it or moved.
TEST_F(CheckBoxTest, SlotsOfTheCheckBoxInterface) {
  EXPECT_EQ(SlotTable(Intf(Add()).get()),
            (Strings{"14 get Caption", "15 put Caption", "16 get Checked", "17 put Checked"}));
}

namespace {

// TEST_F builds its fixture without arguments, so the choice of the theme picture needs a class of
// its own.
class ThemedCheckBox : public CheckBoxTest {
 protected:
  ThemedCheckBox() : CheckBoxTest(true) {}
};

}  // namespace

TEST_F(ThemedCheckBox, TheThemePictureShowsAloneInTheIndicator) {
  auto* box = Add();
  EXPECT_FALSE(box->Overlay());
  box->SetChecked(true);
  EXPECT_EQ(screen.Pixel(12, 20), 0xFF00FF00u);
  // The bare background at this point shows that no open circle was drawn under the theme's
  // picture.
  EXPECT_EQ(screen.Pixel(4, 20), kRootColor);
}
