// The pages control: showing pages, their events, the page history and the
// focus each page keeps.
#include <gtest/gtest.h>

#include "host/screens/controls/pages_control.h"
#include "interfaces/screens.h"
#include "testing/controls_test_env.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

using namespace ctltest;
using Strings = std::vector<std::string>;

namespace {

// Three pages "a", "b" and "c", each with two tab stops.
class Pages : public ControlsTest {
 protected:
  // Leaves page "a" showing and its show event still queued, so a test that counts events of its
  // own must first drain that one with Events(). Pages go in as a, b, c, which gives them the
  // indexes 0, 1 and 2.
  Pages() {
    pages = screen.Add<TPagesControl>();
    pages->SetAlign(ui::Align::Client);
    for (const char* name : {"a", "b", "c"}) {
      auto* cells = screen.Add<TCellsControl>(pages);
      for (int i = 0; i < 2; ++i) {
        auto* stop = screen.Add<TBaseControl>(cells, {0, i * 20, 20, 20});
        stop->SetTabStop(true);
        stops[name].push_back(stop);
      }
      pages->AddPage(name, cells);
    }
    // Held apart from the raw control pointer, so a test can delete the control and still call
    // through the interface.
    intf = ComPtr<ISolvanControl>(pages->Intf()).As<ISolvanPages>();
  }
  std::string Page() {
    std::string name;
    OleCheck(intf->get_Page(&name));
    return name;
  }
  // A null page leaves the "page" value out of the message, while "" sends it present but empty.
  // Either way the control must report the message as handled.
  void Send(const char* subject, const char* page = nullptr) {
    ComPtr<ISolvanMessage> m = NewMessage(subject);
    if (page != nullptr) OleCheck(m->put_Values(Variant("page"), Variant(page)));
    EXPECT_TRUE(pages->HandleMessage(nullptr, m.get()));
  }
  // The pages control's events, as "event:page" (the stops' focus events left out).
  Strings Events() {
    // The index i runs over the posted names and screen.last together, so skipped entries still
    // have to advance it. An entry such as "control.pages.show>5" is cut at '>' into the event
    // name and its target, and the page comes from the message at the same position.
    Strings out;
    const Strings posted = screen.TakePosted();
    for (size_t i = 0; i < posted.size(); ++i) {
      if (posted[i].rfind("control.pages.", 0) != 0) continue;
      EXPECT_EQ(posted[i].substr(posted[i].find('>')), ">5");
      out.push_back(posted[i].substr(0, posted[i].find('>')) + ":" + Text(screen.last[i].get(), "page"));
    }
    return out;
  }
  TTestScreen screen;
  TPagesControl* pages;
  std::map<std::string, std::vector<TBaseControl*>> stops;
  ComPtr<ISolvanPages> intf;
};

}  // namespace

TEST_F(Pages, TheFirstPageShowsAtOnceWithOneShowEvent) {
  ASSERT_TRUE(intf);
  EXPECT_EQ(Events(), Strings{"control.pages.show:a"});
  EXPECT_EQ(Page(), "a");
  // Starting at -2 shows that the getter really wrote a value, since -2 is neither a page index
  // nor the usual -1 for none.
  int32_t count = 0, index = -2;
  OleCheck(intf->get_PageCount(&count));
  OleCheck(intf->get_PageIndex(&index));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(stops["a"][0]->Showing());
  EXPECT_FALSE(stops["b"][0]->Showing());
}

TEST_F(Pages, PageNamesAndIndexes) {
  Events();
  OleCheck(intf->put_Page("A"));  // another letter case shows the page again
  EXPECT_EQ(Events(), (Strings{"control.pages.hide:a", "control.pages.show:A"}));
  // An unknown name and the exact name already showing both pass without a hide or show event.
  OleCheck(intf->put_Page("nowhere"));
  OleCheck(intf->put_Page("A"));
  EXPECT_EQ(Events(), Strings{});
  // Both 5 and -1 lie outside 0..2 and leave the page alone, including the spelling "A" it was
  // last set with.
  OleCheck(intf->put_PageIndex(5));
  OleCheck(intf->put_PageIndex(-1));
  EXPECT_EQ(Page(), "A");
  OleCheck(intf->put_PageIndex(2));
  EXPECT_EQ(Page(), "c");
  int32_t index = -2;
  OleCheck(intf->get_PageIndex(&index));
  EXPECT_EQ(index, 2);
}

TEST_F(Pages, MessagesSetThePageAndNextPageWraps) {
  Send("control.set-page", "c");
  EXPECT_EQ(pages->CurrentPage, "c");
  Send("control.set-page", "");
  Send("control.next-page");
  EXPECT_EQ(pages->CurrentPage, "a");
  Send("control.next-page");
  EXPECT_EQ(pages->CurrentPage, "b");
  // Pages ignore "control.visible".
  Send("control.visible");
  EXPECT_TRUE(pages->Visible());
}

TEST_F(Pages, PushAndPop) {
  VARIANT_BOOL popped = VARIANT_FALSE;
  OleCheck(intf->PushPage());
  OleCheck(intf->put_Page("b"));
  OleCheck(intf->PopPage(&popped));
  EXPECT_EQ(popped, VARIANT_TRUE);
  EXPECT_EQ(Page(), "a");
  // The one pushed entry is used up, so this pop has to overwrite the VARIANT_TRUE left by the
  // first and keep the page.
  OleCheck(intf->PopPage(&popped));
  EXPECT_EQ(popped, VARIANT_FALSE);
  EXPECT_EQ(Page(), "a");
}

TEST_F(Pages, ComingBackToAPageRestoresItsFocus) {
  // The second stop is chosen on purpose: falling back to the first tab stop on return would focus
  // stops["a"][0] and fail the last check.
  stops["a"][1]->SetFocus();
  OleCheck(intf->put_Page("b"));
  // The page shown takes the next tab stop when its own memory is empty.
  EXPECT_TRUE(stops["b"][0]->Focused());
  OleCheck(intf->put_Page("a"));
  EXPECT_TRUE(stops["a"][1]->Focused());
}

TEST_F(Pages, AFreedPagesControlLeavesItsInterfaceAnsweringErrors) {
  // From here on pages dangles, so Send() and the other uses of the raw pointer are off limits;
  // the test goes through intf alone.
  delete pages;
  std::string name;
  VARIANT_BOOL popped = VARIANT_TRUE;
  EXPECT_TRUE(FAILED(intf->get_Page(&name)));
  EXPECT_TRUE(FAILED(intf->PopPage(&popped)));
  EXPECT_TRUE(FAILED(intf->put_PageIndex(0)));
}
