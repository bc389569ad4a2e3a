// The screen loader: structure, templates, errors, the document cache,
// backgrounds and naming.
#include <gtest/gtest.h>

#include "host/screens/controls/pages_control.h"
#include "testing/screen_test_env.h"

using solvan::oleauto::Variant;
using solvan::screens::FindControlType;
using solvan::screens::MakeControl;
using solvan::screens::ProposedScreenFile;
using solvan::screens::SetXMLDocCache;

using namespace screentest;

namespace {

// Builds screens from small XML files in a test theme and checks the resulting tree of controls,
// the log and the error texts. Loading runs from the screen file to the template it names, whose
// cells then receive the screen's placeholder contents, actions and edits. Later tests cover the
// choice of file and background, and drive the document cache directly, since cached documents are
// shared between builds.
class ScreenLoader : public ScreenTheme {};

TEST_F(ScreenLoader, StructureOfAScreenFile) {
  TScreenCells* cells = Build("s",
                              "<screen first_focus=\"a, ,b\">"
                              " <cells><cell name=\"top\" size=\"100\">text first<!-- c --><probe name=\"a\"/>"
                              "<probe name=\"never\"/></cell>"
                              "  <cell name=\"mid\"><cells orientation=\"cols\"><cell name=\"l\"/><cell name=\"r\">"
                              "<probe name=\"b\"/></cell></cells></cell>"
                              "  <cell name=\"pg\"><pages name=\"book\"><page name=\"one\"><cells><cell name=\"p1\"/>"
                              "</cells></page><page name=\"two\"/></pages></cell>"
                              "  <cell name=\"inc\"><include file=\"x\"/></cell><other/>"
                              " </cells>"
                              "</screen>");
  // The blank entry between the commas is dropped, and the order of the names is kept.
  EXPECT_EQ(cells->FirstFocus, (std::vector<std::string>{"a", "b"}));
  // The order is that of the document, parents before children. "never" is missing because a cell
  // takes only its first control element; the text and the XML comment before "a" do not count as
  // one. The include and the unknown element beside the cells add no control and raise nothing.
  EXPECT_EQ(Named(), (std::vector<std::string>{"cell:top", "probe:a", "cell:mid", "cell:l", "cell:r", "probe:b",
                                               "cell:pg", "pages:book", "cell:p1", "cell:inc"}));
  EXPECT_TRUE(cells->Vertical);
  auto* l = Find<TCellControl>("l");
  ASSERT_NE(l, nullptr);
  // Without an orientation the cells stack vertically, as the outer ones do; "cols" lays them side
  // by side.
  EXPECT_FALSE(dynamic_cast<TCellsControl*>(l->Parent())->Vertical);
  // Every control gets the screen's action list, its type name and the cell.
  auto* a = Find<TProbeControl>("a");
  EXPECT_EQ(a->loads, 1);
  EXPECT_EQ(a->ScreenActions, cells->Actions());
  EXPECT_EQ(a->Parent(), Find("top"));
  // The width is 400 less 12 twice, which gives 376, and the height is the cell's size of 100. The
  // origin is 0,0 because bounds count from the parent cell, not from the panel.
  EXPECT_EQ(a->Bounds(), (ui::Rect{0, 0, 376, 100}));  // the theme's screen-xpad of 12 on each side
  auto* book = Find<TPagesControl>("book");
  ASSERT_EQ(book->Pages().size(), 2u);
  EXPECT_EQ(book->Pages()[0].PageCells->Children().size(), 1u);
  EXPECT_EQ(log->lines.front(), "Loading screen from \"" + Path("default/s.screen") + "\"");
}

TEST_F(ScreenLoader, PaddingFromTheScreenTheThemeOrNoneForPopups) {
  // A padding below 1 is kept as the fraction written in the file, not turned into pixels here.
  EXPECT_EQ(Build("a", "<s xpad=\"0.25\"><cells/></s>")->XPad, 0.25);
  EXPECT_EQ(Build("b", "<s><cells/></s>")->XPad, 12);
  // The false marks a popup, which drops both paddings even though the file sets them.
  TScreenCells* popup = Build("c", "<s xpad=\"0.25\" ypad=\"5\"><cells/></s>", false);
  EXPECT_EQ(popup->XPad, 0);
  EXPECT_EQ(popup->YPad, 0);
}

TEST_F(ScreenLoader, ScreensOnATemplate) {
  Write("default/frame.template",
        "<t background_image=\"tpl-bg\"><actions>"
        "<action name=\"play\" command=\"p\"><state caption=\"template\"/></action>"
        "<action name=\"stop\" command=\"s\"><state caption=\"stop\"/></action></actions>"
        "<cells><cell name=\"head\" size=\"50\"><placeholder name=\"title\"/></cell>"
        "<cell name=\"body\"><placeholder name=\"content\"/></cell>"
        "<cell name=\"side\"><cells><cell name=\"inner\"><probe name=\"deep\"/></cell></cells></cell>"
        "<cell name=\"foot\"><placeholder name=\"unused\"/></cell></cells></t>");
  // With a template the screen's own cells are not built, so "ignored" never appears. Its content
  // comes in through placeholder elements, whose dest is matched without regard to case; one that
  // names no placeholder of the template is dropped with its probe. A remove with an empty name
  // takes nothing out.
  TScreenCells* cells = Build("s",
                              "<s template=\"frame\"><cells><cell name=\"ignored\"/></cells>"
                              "<events><event name=\" On-Show \"><message message=\"x\"/></event></events>"
                              "<actions><action name=\"PLAY\" command=\"q\"><state caption=\"screen\"/></action>"
                              "</actions>"
                              "<template><remove control=\"SIDE\"/><remove control=\"\"/></template>"
                              "<placeholder dest=\"Title\" size=\"80\"><probe name=\"t\"/></placeholder>"
                              "<placeholder dest=\"nosuch\"><probe name=\"lost\"/></placeholder>"
                              "</s>");
  // "side" went with what it held; the unfilled "body" and "foot" went too.
  EXPECT_EQ(Named(), (std::vector<std::string>{"cell:head", "probe:t"}));
  // The size on the screen's placeholder element replaces the template cell's 50.
  EXPECT_EQ(Find<TCellControl>("head")->Size, 80);
  // The probe takes the place of the placeholder, directly inside the cell.
  EXPECT_EQ(Find("t")->Parent(), Find("head"));
  EXPECT_TRUE(cells->Placeholders.empty());
  int32_t items = 0;
  // Event names are trimmed and lowercased on loading, so " On-Show " is found as "on-show".
  ASSERT_EQ(cells->Events.GetList("on-show")->get_Count(&items), S_OK);
  EXPECT_EQ(items, 1);
  // The screen's action keeps its states and commands; the template adds the rest.
  TScreenAction* play = cells->Actions()->FindByName("play");
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(solvan::controls::ItemText(play->GetCurrentState().get(), "caption"), "screen");
  EXPECT_TRUE(play->Commands.count("q"));
  // Actions of the same name are not merged: the screen's "PLAY" stands whole, and the template's
  // command "p" is gone.
  EXPECT_FALSE(play->Commands.count("p"));
  EXPECT_NE(cells->Actions()->FindByName("stop"), nullptr);
  EXPECT_EQ(cells->BackgroundImage(), "tpl-bg");
  // The template is logged second because its name is known only once the screen file has been
  // read.
  EXPECT_EQ(log->lines[1], "Loading template from \"" + Path("default/frame.template") + "\"");
}

TEST_F(ScreenLoader, TemplateEditsStayWithTheirScreen) {
  // With the cache on, both screens below draw on the same parsed template. An edit made to the
  // shared document would show up in "plain" as a size of 0.5 instead of 100.
  SetXMLDocCache(20);
  Write("default/grid.template", "<t><cells><cell name=\"c1\" size=\"100\"/><cell name=\"c2\"/></cells></t>");
  // Only the first edit takes effect, as its path selects an attribute. The second selects an
  // element and the third is not valid XPath; both are passed over without an error, or the size
  // would be 9 or the build would fail.
  const std::string edited =
      "<s template=\"grid\"><template><change-attribute xpath=\"//cell[@name='c1']/@size\" new-value=\"0.5\"/>"
      "<change-attribute xpath=\"//cell[@name='c1']\" new-value=\"9\"/>"
      "<change-attribute xpath=\"//cell[\" new-value=\"9\"/></template></s>";
  // The second round repeats both builds after the template has been used by each, so a leak in
  // either direction shows.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Build("edited", edited);
    EXPECT_EQ(Find<TCellControl>("c1")->Size, 0.5);
    // A size below 1 is a share of the height: half of 300 is 150. The plain screen's 100 is taken
    // as pixels.
    EXPECT_EQ(Find("c1")->Height(), 150);
    // Both screens have a cell named "c1", so the first must be gone before the next lookup.
    ClearPanel();
    Build("plain", "<s template=\"grid\"/>");
    EXPECT_EQ(Find<TCellControl>("c1")->Size, 100);
    EXPECT_EQ(Find("c1")->Height(), 100);
    ClearPanel();
  }
}

TEST_F(ScreenLoader, ErrorsNameTheFileAndTheReason) {
  Write("default/broken.template", "<t><cells>");
  Write("default/broken.resources", "<resources><colors>");
  const std::string screen = Path("default/s.screen");
  // A text ending in " : " is followed by the parser's reason.
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {"<s><cells><cell name=\"x\"/><cell><foo/></cell></cells></s>", "Unknown control type \"foo\""},
      {"<s><cells><cell><failing/></cell></cells></s>", "probe failed"},
      {"<s><cells>", "Failed to load screen from \"" + screen + "\" : "},
      {"<s template=\"broken\"/>",
       "Failed to load template file \"" + Path("default/broken.template") + "\" for screen \"" + screen + "\" : "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string error = BuildError("s", c.text);
    // The parser's wording is not pinned down: only the prefix is compared, and then that some
    // reason follows it.
    if (c.error.back() == ' ') {
      EXPECT_EQ(error.substr(0, c.error.size()), c.error);
      EXPECT_GT(error.size(), c.error.size());
    } else {
      EXPECT_EQ(error, c.error);
    }
    // In the first case the cell "x" comes before the unknown "foo", so the cleanup must also
    // cover controls made before the failure.
    EXPECT_TRUE(panel->Components().empty());  // nothing half-made stays
  }
  // No text is given, so no file is written and the reason comes from the system rather than from
  // the XML parser.
  EXPECT_EQ(BuildError("missing"),
            "Failed to load screen from \"" + Path("default/missing.screen") + "\" : No such file or directory");
  // A broken resource file of the screen is logged and left out.
  EXPECT_EQ(BuildError("r", "<s resources=\"broken\"><cells><cell name=\"ok\"/></cells></s>"), "built");
  EXPECT_NE(Find("ok"), nullptr);
}

TEST_F(ScreenLoader, TheFirstRegistrationOfANameWins) {
  RegisterControlType("PROBE", &MakeControl<TFailingControl>);
  // Names are looked up without regard to case, so "PROBE" collides with the existing "probe" and
  // the second registration changes nothing.
  EXPECT_EQ(FindControlType("Probe"), &MakeControl<TProbeControl>);
  EXPECT_EQ(FindControlType("nosuch"), nullptr);
  // The loader must follow the same rule: had the later registration won, this would make the
  // failing control instead.
  Build("s", "<s><cells><cell><probe name=\"p\"/></cell></cells></s>");
  EXPECT_NE(Find<TProbeControl>("p"), nullptr);
}

// A menu beside a book of pages reaches by its arrows what the shown page
// holds, never what a hidden page holds.
TEST_F(ScreenLoader, ADirectionalMoveReachesTheShownPageOnly) {
  Build("s",
        "<s><cells orientation=\"cols\"><cell size=\"100\"><probe name=\"menu\"/></cell>"
        "<cell><pages name=\"book\"><page name=\"one\"><cells><cell/></cells></page><page name=\"two\"><cells><cell><probe name=\"text\"/></cell></cells></page></pages></cell>"
        "</cells></s>");
  auto* menu = Find<TProbeControl>("menu");
  auto* book = Find<TPagesControl>("book");
  ASSERT_TRUE(menu != nullptr && book != nullptr);
  ASSERT_TRUE(menu->SetFocus());
  // A failed search answers false and leaves the focus where it was. Page "one" is the shown page
  // at first and holds only an empty cell, so nothing lies to the right.
  EXPECT_FALSE(menu->FindControlInDirection(dirRight));  // the text's page is not shown yet
  EXPECT_TRUE(menu->Focused());
  book->ShowPage("two");
  ASSERT_TRUE(menu->SetFocus());
  // On success the call moves the focus itself, as the next check shows.
  EXPECT_TRUE(menu->FindControlInDirection(dirRight));
  EXPECT_TRUE(Find<TProbeControl>("text")->Focused());
}

TEST_F(ScreenLoader, BackgroundPrecedence) {
  Write("default/bg.template", "<t background_image=\" tpl \"/>");
  const struct {
    // Each row blanks one more source than the row above, so the expected value steps down from
    // the screen's attribute to the owner, the template, the fallback and finally the built-in
    // name. Values from the screen and the template are trimmed.
    const char* screen_attribute;
    const char* owner;
    bool with_template;
    const char* fallback;
    const char* expected;
  } cases[] = {
      {" own ", "owner", true, "fallback", "own"},
      {"", "owner", true, "fallback", "owner"},
      {"", "", true, "fallback", "tpl"},
      {"", "", false, "fallback", "fallback"},
      {"", "", false, "", "background-img"},
  };
  for (const auto& c : cases) {
    std::string text = std::string("<s background_image=\"") + c.screen_attribute + "\"" +
                       (c.with_template ? " template=\"bg\"" : "") + "/>";
    EXPECT_EQ(Build("s", text, true, c.owner, c.fallback)->BackgroundImage(), c.expected) << text;
    ClearPanel();
  }
}

TEST_F(ScreenLoader, TheThemesScreenFileComesFirst) {
  Write("elsewhere/s.screen", "<s><cells><cell name=\"plugin\"/></cells></s>");
  Write("blue/S.SCREEN", "<s><cells><cell name=\"theme\"/></cells></s>");
  // The path passed in exists, yet only its file name decides: the theme is searched for
  // "s.screen" first, and the match ignores letter case, so "S.SCREEN" is found.
  TScreenCells* cells = TScreenCells::Create(panel, true, nullptr, "", "", Path("elsewhere/s.screen"), Stack());
  EXPECT_EQ(cells->ScreenFile, Path("blue/S.SCREEN"));
  EXPECT_NE(Find("theme"), nullptr);
}

TEST(ScreenNaming, TheScreenExtensionIsAddedToABareName) {
  // Only the folder of the plug-in's path is used; its own file name plays no part.
  EXPECT_EQ(ProposedScreenFile("/p/plugin.so", "x"), "/p/x.screen");
  EXPECT_EQ(ProposedScreenFile("/p/plugin.so", "x.screen"), "/p/x.screen");
  // A name that already has an extension keeps it, whatever it is.
  EXPECT_EQ(ProposedScreenFile("/p/plugin.so", "x.other"), "/p/x.other");
}

// Uses the theme's file helpers but works on TXMLDocCache objects of its own, with no screen
// built.
class XMLCache : public ScreenTheme {};

TEST_F(XMLCache, CapacityHalvingAndTheHitSwap) {
  for (int i = 0; i < 21; ++i) Write("f" + std::to_string(i) + ".xml", "<r/>");
  // Twenty files just fill the cache and the twenty-first overflows it.
  for (int files : {20, 21}) {
    SCOPED_TRACE(files);
    TXMLDocCache cache(20);
    for (int i = 0; i < files; ++i) cache.GetDocument(Path("f" + std::to_string(i) + ".xml"), nullptr);
    // An overflow cuts the cache to half its capacity, the new document included. Newest stand
    // first, so after f20 the list runs from f20 down to f11, which is ten entries.
    ASSERT_EQ(cache.Count(), files == 20 ? 20 : 10);
    EXPECT_EQ(cache.FileNames().front(), Path("f" + std::to_string(files - 1) + ".xml"));
    EXPECT_EQ(cache.FileNames().back(), Path("f" + std::to_string(files == 20 ? 0 : 11) + ".xml"));
  }
  TXMLDocCache cache(1);
  // A capacity below 2 is raised to 2.
  EXPECT_EQ(cache.Capacity(), 2);

  CapturedLogs logs;
  TXMLDocCache hits(20);
  std::vector<TXMLDocument> docs;
  // Loading f0 to f5 leaves the order f5, f4, f3, f2, f1, f0.
  for (int i = 0; i < 6; ++i) docs.push_back(hits.GetDocument(Path("f" + std::to_string(i) + ".xml"), nullptr));
  // f0 is at position 5; asking again (in another letter case) swaps it with the first.
  EXPECT_EQ(hits.GetDocument(Path("F0.XML"), nullptr), docs[0]);
  const std::vector<std::string> names = hits.FileNames();
  EXPECT_EQ(names[0], Path("f0.xml"));
  EXPECT_EQ(names[5], Path("f5.xml"));
  // f4 staying second shows that a hit swaps two entries; moving f0 to the front would have pushed
  // f5 here.
  EXPECT_EQ(names[1], Path("f4.xml"));
  // The log shows the name as asked for, while the cache keeps the spelling of the first request.
  EXPECT_EQ(logs.Debug().back(), "Got XML from cache : \"" + Path("F0.XML") + "\"");
  hits.Clear();
  EXPECT_EQ(hits.Count(), 0);
}

TEST_F(XMLCache, ConditionsAreResolvedOnceOnAMiss) {
  Write("c.xml", "<r><if if-value=\"[wide]\"><a/></if></r>");
  auto condition = TDictionary::CreateCounted();
  condition->SetValue("wide", Variant("true"));
  TXMLDocCache cache(20);
  TXMLDocument doc = cache.GetDocument(Path("c.xml"), condition.get());
  // The condition now says the opposite, but a hit does not look at it: the same document comes
  // back as it was resolved on the miss. Changed conditions therefore have no effect on a file
  // while it stays cached.
  condition->SetValue("wide", Variant("false"));
  EXPECT_EQ(cache.GetDocument(Path("c.xml"), condition.get()), doc);
  // The root's first child is "a" itself, so the if element was replaced by what it held. The file
  // has no white space between tags, which would otherwise come first as a text node.
  xmlNode* a = xmlDocGetRootElement(doc.get())->children;
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(a->name), "a");
}

}  // namespace
