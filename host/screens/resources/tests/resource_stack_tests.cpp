/*
 * Runs theme loading and lookup against real files: which definition of a resource wins, how
 * options and variables merge, how files are found by name, and how broken themes are reported.
 * Each test writes the files it needs, loads a stack and then asks it through the public
 * functions. The order matters, because a stack reads and indexes its files once, when it is
 * built; a test that changes files must load again to see the effect. Lookups return counted
 * copies, so changing a result leaves the stack as it was.
 */
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <stdexcept>
#include <string>

#include "host/screens/resources/resource_stack.h"
#include "testing/theme_fixture.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;

namespace {

std::string Text(const ComPtr<TDictionary>& item, const char* name) {
  return item ? VariantToString(item->GetValue(name)) : std::string("<none>");
}

class ResourceStackTest : public ThemeFixture {};

// The files are listed in lookup order and each defines "accent" with its position plus one as
// red. Round i runs with the first i files gone, so the answer must be i + 1: in round 2 both blue
// files are missing and "default/custom.resources" answers 3.
TEST_F(ResourceStackTest, PrecedenceAsEachDefinitionIsRemoved) {
  const char* files[] = {"blue/custom.resources", "blue/default.resources", "default/custom.resources",
                         "default/screens/home.resources", "default/default.resources"};
  for (int i = 0; i < 5; ++i)
    Write(files[i], Resources("<colors><accent r=\"" + std::to_string(i + 1) + "\"/></colors>"));
  // Six rounds for five files: the last one runs with none of them left.
  for (int i = 0; i <= 5; ++i) {
    SCOPED_TRACE(i);
    // Loaded anew in each round, because a stack keeps the lists it has read and would go on
    // answering from a removed file.
    auto root = LoadBlue();
    auto screen = TResourceStack::CreateChild(*root);
    // In rounds 4 and 5 this file no longer exists, and the call then adds nothing.
    screen->AddScreenResources(Path("default/screens/home.resources"));
    std::string folder;
    ComPtr<TDictionary> found = FindResource(*screen, "accent", "color", "", false, &folder);
    if (i < 5) {
      EXPECT_EQ(Text(found, "r"), std::to_string(i + 1));
      // The expected folder is the file's path up to and including its last "/", such as
      // "default/screens/" for the screen's own file.
      EXPECT_EQ(folder, Path(std::string(files[i]).substr(0, std::string(files[i]).rfind('/') + 1)));
    } else {
      // Without the default theme's "default.resources" there are no built-in defaults either.
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(FindResource(*screen, "accent", "color", "", true), nullptr);
    }
    if (i < 5) Remove(files[i]);
  }
  // A "default.resources" that does not define "accent" is enough to bring the built-in defaults
  // back, but only for a lookup that asks for them.
  Write(files[4], Resources("<colors><other/></colors>"));
  auto root = LoadBlue();
  EXPECT_EQ(LookupResource(*root, "accent", "color", "", false), nullptr);
  EXPECT_EQ(Text(LookupResource(*root, "accent", "color", "", true), "r"), "255");
}

TEST_F(ResourceStackTest, ParametersAndDefaults) {
  Write("default/default.resources",
        Resources("<fonts><title typeface=\"Serif\" size=\"20\"/></fonts><colors><half a=\"128\"/></colors>"));
  auto stack = LoadBlue();
  // Spaces around names, "=" and parentheses are ignored; quotes protect a comma, and a doubled
  // quote inside them stands for one. Parameters replace single values and the rest comes from the
  // named resource, or from the built-in defaults when there is no name. The kind has to match
  // too: "half" is a colour, so asking for a font finds nothing, or Arial with defaults.
  struct Case {
    const char* name;
    const char* kind;
    bool use_defaults;
    const char* attribute;
    const char* expected;
  } cases[] = {
      {"title(size=30)", "font", false, "size", "30"},
      {"  title ( size = 30 ) ", "font", false, "size", "30"},
      {"  title ( size = 30 ) ", "font", false, "typeface", "Serif"},
      {"title(name='a,b',q='it''s')", "font", false, "name", "a,b"},
      {"title(name='a,b',q='it''s')", "font", false, "q", "it's"},
      {"(r=255,g=0,b=0)", "color", true, "r", "255"},
      {"(r=255,g=0,b=0)", "color", true, "g", "0"},
      {"(r=255,g=0,b=0)", "color", true, "a", "255"},
      {"(r=255,g=0,b=0)", "color", false, "r", "<none>"},
      {"half", "color", false, "a", "128"},
      {"half", "color", false, "g", "255"},
      {"half", "font", false, "type", "<none>"},
      {"half", "font", true, "typeface", "Arial"},
      {"HALF", "color", false, "type", "color"},
      {"nosuch", "border", true, "roundness", "20"},
      {"nosuch", "font", true, "shadow", "true"},
      {"", "font", false, "typeface", "<none>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Text(LookupResource(*stack, c.name, c.kind, "", c.use_defaults), c.attribute), c.expected)
        << c.name << " as " << c.kind << " ." << c.attribute;
  // An empty name with parameters takes the fallback's resource under them.
  EXPECT_EQ(Text(LookupResource(*stack, "(size=12)", "font", "title", false), "size"), "12");
  // Size comes from the parameters and typeface from the fallback "title", which shows that the
  // two are merged and neither replaces the other.
  EXPECT_EQ(Text(LookupResource(*stack, "(size=12)", "font", "title", false), "typeface"), "Serif");
  // The copy handed out is the caller's.
  LookupResource(*stack, "title", "font", "", false)->SetValue("size", Variant("99"));
  EXPECT_EQ(Text(LookupResource(*stack, "title", "font", "", false), "size"), "20");
}

TEST_F(ResourceStackTest, ErrorTexts) {
  const std::string dup = Path("blue/custom.resources");
  // Names are unique across all kinds in a file, so a colour and a font that are both called "red"
  // collide.
  Write("blue/custom.resources", Resources("<colors><red r=\"255\"/></colors><fonts><red/></fonts>"));
  try {
    LoadBlue();
    FAIL() << "duplicate accepted";
  } catch (const EResourceError& e) {
    EXPECT_STREQ(e.what(),
                 ("Resource file \"" + dup + "\" contains more than one resource with the name \"red\"").c_str());
  }
  Write("blue/custom.resources", "<resources><colors><red r=\"1\"></colors>");
  try {
    LoadBlue();
    FAIL() << "broken file accepted";
  } catch (const EResourceError& e) {
    // Only the beginning is compared, by searching for the prefix at position 0; what follows is
    // detail about the parse failure, whose wording the test leaves open.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to load resource file \"" + dup + "\" : ", 0), 0u) << e.what();
  }
  // The same collision between two other kinds, with names that differ only in case.
  Write("blue/custom.resources", Resources("<menu_modes><a/></menu_modes><selections><A/></selections>"));
  EXPECT_THROW(LoadBlue(), EResourceError);
  // The broken file goes first, so that the missing folder is the only thing left to report.
  Remove("blue/custom.resources");

  std::filesystem::remove_all(DefaultFolder());
  try {
    LoadBlue();
    FAIL() << "missing default theme accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), ("The default theme directory \"" + DefaultFolder() + "\" does not exist.").c_str());
  }
}

// Section names are matched with case, so the entry under "Colors" is ignored, while resource and
// variable names are not: "V" finds "v". The name of the root element does not matter, and
// comments and empty sections are skipped.
TEST_F(ResourceStackTest, SectionsAndVariables) {
  Write("default/default.resources",
        "<r><Colors><wrong/></Colors><!-- c --><colors/><colors><!-- c --><a r=\"1\" g=\"\"/></colors>"
        "<variables><v value=\"1\"/><v value=\"2\"/><nov/></variables><colors><b/></colors></r>");
  auto stack = LoadBlue();
  EXPECT_EQ(LookupResource(*stack, "wrong", "color", "", false), nullptr);
  EXPECT_EQ(Text(LookupResource(*stack, "a", "color", "", false), "g"), "255");  // empty keeps the default
  EXPECT_NE(LookupResource(*stack, "b", "color", "", false), nullptr);         // sections may repeat
  // A variable defined twice keeps its last value, whereas a repeated resource name is an error.
  EXPECT_EQ(VariantToString(GetFileVariable(*stack, "V")), "2");
  // "nov" exists but has no value, so the answer is Null and the "x" passed along does not take
  // its place.
  EXPECT_TRUE(stack->DefaultList()->GetVariable("nov", Variant("x")).IsNull());
}

TEST_F(ResourceStackTest, ThemeOptionsAndVariables) {
  // Only "property" elements with a name count, and the name is trimmed: this file yields "accent"
  // and "size", while "other" and the nameless entry are dropped.
  Write("default/theme.settings",
        "<settings><property name=\" accent \" default_value=\"grey\"/><property name=\"size\" "
        "default_value=\"s\"/><other name=\"x\" default_value=\"y\"/><property name=\"\" default_value=\"z\"/>"
        "</settings>");
  // The carriage return is not part of the value, so size is "p". Lines without "=" or without a
  // name are skipped.
  Write("default/theme.properties", "size=p\r\nnoequals\n=empty\n k = v\n");
  Write("blue/theme.properties", "accent=blue\n");
  Write("default/default.resources",
        Resources("<variables><accent value=\"[accent]\"/><big value=\"24\"/></variables>"
                  "<menu_modes><grid columns=\"$big\" rows=\"\" other=\"$nosuch\"/></menu_modes>"));
  auto stack = LoadBlue();
  TDictionary* options = stack->ThemeProperties();
  EXPECT_EQ(VariantToString(options->GetValue("accent")), "blue");  // theme over default theme
  EXPECT_EQ(VariantToString(options->GetValue("size")), "p");       // property over setting
  EXPECT_EQ(VariantToString(options->GetValue("k")), " v");         // name trimmed, value not
  EXPECT_FALSE(options->HasName("x"));
  EXPECT_FALSE(options->HasName("noequals"));
  // What remains is accent, size and k; the skipped entries must not turn up under an empty name.
  EXPECT_EQ(options->Count(), 3);

  // Placeholders of resource files take the theme options.
  EXPECT_EQ(VariantToString(ResolveVariableRef(*stack, Variant("$accent"))), "blue");
  EXPECT_EQ(VariantToString(ResolveVariableRef(*stack, Variant("plain"))), "plain");
  stack->SetVariable("hot_track", Variant("true"));
  // "$" references look only at the variables of resource files, so a run-time variable resolves
  // to empty text here although GetVariable finds it on the next line.
  EXPECT_EQ(VariantToString(ResolveVariableRef(*stack, Variant("$hot_track"))), "");
  EXPECT_EQ(VariantToString(stack->GetVariable("hot_track")), "true");
  stack->SetVariable("big", Variant("30"));
  EXPECT_EQ(VariantToString(stack->GetVariable("big")), "30");  // run-time first
  EXPECT_EQ(VariantToString(GetFileVariable(*stack, "big")), "24");

  auto child = TResourceStack::CreateChild(*stack);
  EXPECT_TRUE(child->IsChild());
  EXPECT_EQ(VariantToString(child->GetVariable("hot_track")), "true");  // shared run-time values

  TXMLNodeWrapper grid = FindResourceNode(*child, "GRID");
  ASSERT_TRUE(grid);
  auto attributes = ReadAttributeItem(*child, grid.Node);
  // The file value 24, not the run-time 30 set above, because attributes resolve "$" in the same
  // way.
  EXPECT_EQ(VariantToString(attributes->GetValue("columns")), "24");
  // An attribute written empty is not stored at all, but "$nosuch" is not empty as written: it is
  // stored, with the empty text it resolves to.
  EXPECT_FALSE(attributes->HasName("rows"));
  EXPECT_EQ(VariantToString(attributes->GetValue("other")), "");
  EXPECT_FALSE(FindResourceNode(*child, "nosuch"));
}

// An item that is not a plain one takes its attributes through its interface.
class TWrappedItem : public TDictionary {
 public:
  TWrappedItem() : TDictionary(ISolvanItem::kIID, false) {}
};

// Both kinds of item must end up with the same names, order and values, so the two ways of storing
// attributes cannot drift apart unnoticed.
TEST_F(ResourceStackTest, AttributesReadTheSameIntoEveryKindOfItem) {
  Write("default/default.resources", Resources("<variables><big value=\"24\"/></variables>"));
  auto stack = LoadBlue();
  // Without entity substitution a reference stays a node of its own inside the attribute.
  const std::string text =
      "<!DOCTYPE a [<!ENTITY e \"v\">]><a plain=\"x y\" joined=\"p&e;q\" amp=\"&amp;&lt;\" empty=\"\" "
      "ref=\"$big\" Plain=\"again\" gone=\"$nosuch\"/>";
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "a.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  ASSERT_NE(doc, nullptr);
  auto plain = TDictionary::CreateUncounted();
  TWrappedItem wrapped;
  FillAttributeItem(*stack, xmlDocGetRootElement(doc), plain.get());
  FillAttributeItem(*stack, xmlDocGetRootElement(doc), &wrapped);
  // Freed before the items are read, so they must hold their own copies; a pointer into the
  // document would dangle by now.
  xmlFreeDoc(doc);
  for (const TDictionary* item : {static_cast<const TDictionary*>(plain.get()), static_cast<const TDictionary*>(&wrapped)}) {
    // Seven attributes leave five entries: "empty" is dropped, and "Plain" falls on "plain", which
    // keeps its first spelling and place but takes the later value "again".
    ASSERT_EQ(item->Count(), 5);
    const char* names[] = {"plain", "joined", "amp", "ref", "gone"};
    const char* values[] = {"again", "pvq", "&<", "24", ""};
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(item->GetName(i), names[i]);
      EXPECT_EQ(VariantToString(item->GetValueAt(i)), values[i]);
    }
    EXPECT_FALSE(item->HasName("empty"));
  }
}

// The selected theme's files come first, so "Home" is found in a subfolder of blue before the copy
// at the top of the default theme. Folders in the asked name are dropped, "?" matches one
// character, and folders beginning with a dot are not indexed. "default" fails as a screen because
// the only file so named that is indexed has the template extension.
TEST_F(ResourceStackTest, FileLookup) {
  Write("blue/sub/Home.screen", "<screen/>");
  Write("default/Home.screen", "<screen/>");
  Write("default/Music.SCREEN", "<screen/>");
  Write("default/default.template", "<t/>");
  Write("default/deep/er/list.template", "<t/>");
  Write("default/home.resources", "<r/>");
  Write("default/.hidden/secret.screen", "<screen/>");
  auto stack = LoadBlue();
  struct Case {
    int kind;
    const char* name;
    const char* expected;  // relative to the root; "" for not found
  } cases[] = {
      {tfkScreen, "Home", "blue/sub/Home.screen"},
      {tfkScreen, "HOME", "blue/sub/Home.screen"},
      {tfkScreen, "music", "default/Music.SCREEN"},
      {tfkScreen, "C:\\themes\\x\\music.screen", "default/Music.SCREEN"},
      {tfkScreen, "other/dir/music", "default/Music.SCREEN"},
      {tfkScreen, "home.resources", "default/home.resources"},  // an extension is kept
      {tfkResources, "home", "default/home.resources"},
      {tfkTemplate, "LIST", "default/deep/er/list.template"},
      {tfkScreen, "secret", ""},
      {tfkScreen, "default", ""},
      {tfkResources, "default", ""},  // the theme's own resource files are not indexed
      {tfkScreen, "mus?c", "default/Music.SCREEN"},
  };
  for (const Case& c : cases) {
    std::string path;
    const bool found = FindThemeFile(*stack, c.kind, c.name, path);
    EXPECT_EQ(found, *c.expected != 0) << c.name;
    // When nothing is found, path receives the name exactly as it was given.
    EXPECT_EQ(path, *c.expected ? Path(c.expected) : std::string(c.name)) << c.name;
  }
  std::string path;
  // The fallback works because "default.template" was written above; it applies to templates, not
  // to the lookups in the table.
  EXPECT_TRUE(FindTemplateFile(*stack, "nosuch", path));
  EXPECT_EQ(path, Path("default/default.template"));
}

TEST_F(ResourceStackTest, DefaultThemeSelectedInOtherCaseLoadsOnce) {
  Write("default/custom.resources", Resources("<colors><c/></colors>"));
  Write("default/default.resources", Resources("<colors><d/></colors>"));
  Write("default/a.screen", "<s/>");
  // The folders are compared without case, so "DEFAULT" counts as the default theme itself and its
  // files are neither loaded nor indexed twice. The path checked below keeps the spelling of the
  // default folder.
  TResourceMgr stack(DefaultFolder(), Path("DEFAULT"));
  ASSERT_EQ(stack.ThemeLists().size(), 1u);
  EXPECT_EQ(stack.ThemeLists()[0].first, Path("default/custom.resources"));
  // Only "a.screen" is counted, since the theme's own two resource files are left out of the
  // index.
  EXPECT_EQ(stack.ThemeFiles().size(), 1u);
  TResourceMgr same(DefaultFolder(), DefaultFolder());
  EXPECT_EQ(same.ThemeLists().size(), 1u);
}

TEST_F(ResourceStackTest, ScreenResourcesReplaceAndThemeHidesThem) {
  Write("blue/default.resources", Resources("<colors><shared r=\"1\"/></colors>"));
  // Lying in a theme folder does not make these two files part of the theme; they take effect once
  // a screen adds them.
  Write("default/one.resources", Resources("<colors><shared r=\"2\"/><only r=\"3\"/></colors>"));
  Write("default/two.resources", Resources("<colors><two r=\"4\"/></colors>"));
  auto root = LoadBlue();
  auto child = TResourceStack::CreateChild(*root);
  child->AddScreenResources(Path("default/one.resources"));
  // Both blue's file and the screen's own define "shared"; the selected theme ranks higher, so the
  // answer is 1 and not 2.
  EXPECT_EQ(Text(LookupResource(*child, "shared", "color", "", false), "r"), "1");
  EXPECT_EQ(Text(LookupResource(*child, "only", "color", "", false), "r"), "3");
  child->AddScreenResources(Path("default/missing.resources"));  // nothing happens
  EXPECT_EQ(Text(LookupResource(*child, "only", "color", "", false), "r"), "3");
  child->AddScreenResources(Path("default/two.resources"));
  // Adding a second file replaces the first completely, so "only" is gone and the lists are not
  // merged.
  EXPECT_EQ(LookupResource(*child, "only", "color", "", false), nullptr);
  EXPECT_EQ(LookupResource(*root, "two", "color", "", false), nullptr);  // the root has no screen list
  root.reset();  // the child keeps what it shares
  EXPECT_EQ(Text(LookupResource(*child, "shared", "color", "", false), "r"), "1");
}

}  // namespace
