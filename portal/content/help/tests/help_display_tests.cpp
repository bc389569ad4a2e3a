// A new installation on a virtual X server with the home menu, the base
// service and the information documents plug-in, the portal a loopback one
// over plain http. By arrows, Return and Escape alone "Terms of service" is
// opened from the home menu's "Information" entry, its document fetched
// through the base service, shown and scrolled, and Back returns to the home menu. CTest runs it at
// 1920x1080 and at 1280x720; without a display or XTEST it skips.
#include <gtest/gtest.h>

#include <string>

#include "portal/testing/portal_display.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using solvan::portal::testing::TPortalDisplayTest;
using solvan::testing::Occurrences;
using solvan::testing::ReadTextFile;

class HelpDisplayTest : public TPortalDisplayTest {
 protected:
  HelpDisplayTest()
      : TPortalDisplayTest(OVTV_PROGRAM, "help-display",
                           {MAIN_MENU_FOLDER, BASE_SERVICE_FOLDER, GLOBAL_PROPERTIES_SERVER}) {}

  void SetUp() override {
    TPortalDisplayTest::SetUp();
    if (IsSkipped()) return;
    LinkPlugin(HELP_FOLDER, "OrvelHelp", {"OrvelHelp.so", "OrvelHelp.plugin", "OrvelHelp.tlb"});
    const std::string portal = Portal();
    std::string services = "<o:Services xmlns:o='urn:orvel' xmlns:pqm='urn:orvel:pqm'>";
    for (const char* id : {"listFAQ", "listTOS", "listIP", "listPolicy"})
      services += std::string("<o:Service pqm:id='") + id + "'><o:Url>" + portal + "/docs/" + id +
                  "</o:Url><o:Desc>About " + id + "</o:Desc></o:Service>";
    portal_.Set("/CE/hearthtv/V1/listInfoServices", Body(services + "</o:Services>"));
    std::string document = "<Doc><LegalDocument>";
    for (int i = 1; i <= 80; ++i) document += "<p>Clause " + std::to_string(i) + " of the terms.</p>";
    portal_.Set("/docs/listTOS", Body(document + "</LegalDocument></Doc>"));
  }
};

TEST_F(HelpDisplayTest, KeysOpenADocumentFromInformationAndGoBack) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // "Information" is the only group here: OK opens it, RIGHT reaches its
  // launch modes, DOWN the second ("Terms of service"), OK launches it.
  Press({XK_Return, XK_Right, XK_Down, XK_Return});
  ASSERT_TRUE(Showing("OrvelHelp"));
  ASSERT_TRUE(Asked("/CE/hearthtv/V1/listInfoServices")) << Diagnosis();
  ASSERT_TRUE(Asked("/docs/listTOS")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "page = help")) << Diagnosis();
  // RIGHT moves into the text, DOWN scrolls it a line and UP back (either
  // at an edge would say "out-of-bounds"), LEFT returns to the back menu.
  Press({XK_Right});
  ASSERT_TRUE(Holds(DebugLog(), "control.text.enter : FROM ")) << Diagnosis();
  Press({XK_Down, XK_Up, XK_Left});
  ASSERT_TRUE(Holds(DebugLog(), "control.text.exit : FROM ")) << Diagnosis();
  EXPECT_EQ(Occurrences(ReadTextFile(DebugLog()), "out-of-bounds"), 0u) << Diagnosis();
  // The focus is on the back menu, where Back closes the plug-in.
  Press({XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "plugin.close : FROM ")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 2)) << Diagnosis();
  EXPECT_FALSE(Ended()) << "the home menu never closes\n" << Diagnosis();
}

}  // namespace
