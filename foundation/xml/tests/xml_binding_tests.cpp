/*
 * Checks the typed views over configuration and plugin description files, and the functions that
 * find, seed and update the configuration. Most tests write XML text into a temporary folder, load
 * it, work through the typed accessors, and then compare either values or the saved file byte for
 * byte. Two rules run through them: reading an absent element gives empty values and adds nothing
 * to the document, while writing creates the elements on the way. Edits reach the disk through
 * Save on the owner document, except for WriteBackTheme, which updates the file itself.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdlib>

#include "foundation/xml/configuration.h"
#include "foundation/xml/plugin_description.h"
#include "foundation/xml/xml_editing.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::xml::GetDescriptionMainFile;
using solvan::xml::LoadPlugindescription;
using solvan::xml::OpenConfigurationFile;
using solvan::xml::ReadPluginProperties;
using solvan::xml::WriteBackTheme;

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh fixture object, and with it its own folder_.
class XmlFiles : public ::testing::Test {
 protected:
  // The name may contain a subfolder, as in "root/wizard.xml", but the stream creates no folders,
  // so the test has to make them first. An existing file is replaced.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }
  // A file that cannot be opened reads as an empty string, so tests that care whether it exists
  // ask fs::exists instead.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  solvan::testing::TempFolder folder_{"xml"};
  // Must stay declared after folder_: members are initialised in declaration order, and this one
  // is computed from the folder's path.
  const fs::path dir_ = fs::path(folder_.Path()).parent_path();
};

// Shared by the reading, saving and lifetime tests, which count on its details: CRLF line ends,
// comments outside the root, an unknown element and attribute, "debug" given twice in different
// case, a menu item whose id is no number, and "enabled" absent, empty and set. Adding or moving
// items shifts the indexes those tests use.
const char kConfig[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!-- written by the setup -->\r\n"
    "<configuration version=\"2\" extra=\"kept\">\r\n"
    "  <theme>{11111111-2222-3333-4444-555555555555}</theme>\r\n"
    "  <unknown a=\"1\">text &amp; more<deep/></unknown>\r\n"
    "  <general>\r\n"
    "    <plugin-properties>\r\n"
    "      <plugin-property name=\"debug\">true</plugin-property>\r\n"
    "      <note>not a property</note>\r\n"
    "      <plugin-property name=\"DEBUG\">false</plugin-property>\r\n"
    "      <plugin-property name=\"skin\">blue</plugin-property>\r\n"
    "    </plugin-properties>\r\n"
    "  </general>\r\n"
    "  <users><user name=\"Anna\" PIN=\"1234\" image=\"a.png\"/></users>\r\n"
    "  <menu>\r\n"
    "    <menu-item id=\"1\" caption=\"Home\" plugin-id=\"{A}\">\r\n"
    "      <permissions everyone=\"FALSE\" PIN=\"42\"><grant>Anna</grant></permissions>\r\n"
    "      <menu-items><menu-item id=\"2\" caption=\"Music\"/><menu-item id=\"x\"/></menu-items>\r\n"
    "    </menu-item>\r\n"
    "  </menu>\r\n"
    "  <plugins>\r\n"
    "    <plugin plugin-id=\"{P1}\"/>\r\n"
    "    <plugin plugin-id=\"{P2}\" enabled=\"\"/>\r\n"
    "    <plugin plugin-id=\"{P3}\" enabled=\"True\"/>\r\n"
    "  </plugins>\r\n"
    "</configuration>\r\n"
    "<!-- trailer -->\r\n";

}  // namespace

TEST_F(XmlFiles, EmptyRootReadsEmptyEverywhereAndStaysUnchanged) {
  std::string path = Write("configuration.xml", "<configuration/>\n");
  auto c = LoadConfiguration(path);
  EXPECT_EQ(c->Get_Version(), "");
  EXPECT_EQ(c->Get_Theme(), "");
  EXPECT_EQ(c->Get_General()->Get_Pluginproperties()->GetCount(), 0);
  EXPECT_EQ(c->Get_Input()->Get_Plugins()->GetCount(), 0);
  EXPECT_EQ(c->Get_Input()->Get_Actions()->GetCount(), 0);
  EXPECT_EQ(c->Get_Users()->GetCount(), 0);
  EXPECT_EQ(c->Get_Plugins()->GetCount(), 0);
  // Neither menu nor menu-item exists, yet the chain gives usable objects whose texts read empty
  // and whose lists count zero.
  auto item = c->Get_Menu()->Get_Menuitem();
  EXPECT_EQ(item->Get_Caption(), "");
  EXPECT_EQ(item->Get_Permissions()->Get_Everyone(), "");
  EXPECT_EQ(item->Get_Menuitems()->GetCount(), 0);
  // The menu item was asked for through this menu just before; still having no child shows that
  // the read did not create one.
  EXPECT_FALSE(c->Get_Menu()->GetHasChildNodes());
  // A number has no empty form to fall back on, so an absent id raises an error where an absent
  // text reads as "".
  EXPECT_THROW(item->Get_Id(), std::runtime_error);
  EXPECT_FALSE(c->GetOwnerDocument()->GetModified());
  c->GetOwnerDocument()->Save();
  EXPECT_EQ(Read(path), "<configuration/>\n");
}

TEST_F(XmlFiles, ReadsTheConfigurationTree) {
  auto c = LoadConfiguration(Write("c.xml", kConfig));
  EXPECT_EQ(c->Get_Version(), "2");
  EXPECT_EQ(c->Get_Theme(), "{11111111-2222-3333-4444-555555555555}");
  auto props = c->Get_General()->Get_Pluginproperties();
  EXPECT_EQ(props->GetCount(), 3);  // "note" is not an item
  // Indexes count matching items only: "skin" is the fourth child element but has index 2, because
  // "note" is skipped.
  EXPECT_EQ(props->Get_Item(2)->Get_Name(), "skin");
  // Names are matched without regard to letter case. "debug" and "DEBUG" become one pair that
  // keeps the first spelling and place but takes the later value, so three items give two pairs.
  auto pairs = ReadPluginProperties(props.get());
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>("debug", "false")));
  EXPECT_EQ(c->Get_Users()->Get_Item(0)->Get_PIN(), "1234");

  auto home = c->Get_Menu()->Get_Menuitem();
  EXPECT_EQ(home->Get_Id(), 1);
  auto perm = home->Get_Permissions();
  EXPECT_EQ(perm->Get_Everyone(), "FALSE");
  EXPECT_EQ(perm->GetCount(), 1);
  EXPECT_EQ(perm->Get_Grant(0), "Anna");
  // There is one grant, so index 1 is already past the end.
  EXPECT_THROW(perm->Get_Grant(1), std::out_of_range);
  auto subs = home->Get_Menuitems();
  ASSERT_EQ(subs->GetCount(), 2);
  EXPECT_EQ(subs->Get_Item(0)->Get_Caption(), "Music");
  EXPECT_THROW(subs->Get_Item(1)->Get_Id(), std::runtime_error);  // "x" is no number
  EXPECT_THROW(subs->Get_Item(2), std::out_of_range);
  // The parent is the element that holds the list, not the menu item the list was asked from.
  EXPECT_EQ(subs->Get_Item(0)->GetParentNode()->GetNodeName(), "menu-items");

  auto plugins = c->Get_Plugins();
  ASSERT_EQ(plugins->GetCount(), 3);
  // GetAttribute alone does not show whether an empty value was written in the file, so presence
  // is tested separately for the absent and the empty attribute.
  EXPECT_FALSE(plugins->Get_Item(0)->HasAttribute("enabled"));
  EXPECT_TRUE(plugins->Get_Item(1)->HasAttribute("enabled"));
  EXPECT_EQ(plugins->Get_Item(1)->GetAttribute("enabled"), "");
  EXPECT_EQ(plugins->Get_Item(2)->GetAttribute("enabled"), "True");
}

TEST_F(XmlFiles, UnchangedSaveKeepsEveryByteAndOneEditChangesOnlyThat) {
  std::string path = Write("c.xml", kConfig);
  {
    auto c = LoadConfiguration(path);
    (void)c->Get_Input()->Get_Actions()->GetCount();  // reads add nothing
    c->GetOwnerDocument()->Save();
  }
  // Compares with the source text itself, so a changed line end, comment or quote would fail here.
  EXPECT_EQ(Read(path), kConfig);
  {
    auto c = LoadConfiguration(path);
    c->Get_Menu()->Get_Menuitem()->Set_Caption("Start");
    c->GetOwnerDocument()->Save();
  }
  std::string expected = kConfig;
  // The replaced piece, caption="Home" with its quotes, is 14 characters long. The expected text
  // is built from kConfig, so all the rest has to match it unchanged.
  expected.replace(expected.find("caption=\"Home\""), 14, "caption=\"Start\"");
  EXPECT_EQ(Read(path), expected);
}

TEST_F(XmlFiles, CollectionsInsertAddAndDelete) {
  auto a = LoadConfiguration(Write("a.xml", "<configuration><users/></configuration>"));
  auto users = a->Get_Users();
  // Insert returns the new item, so it can be filled in at once. The list was empty, so index 0 is
  // also its end.
  users->Insert(0)->Set_Name("first");
  EXPECT_EQ(users->GetCount(), 1);
  users->Insert(0)->Set_Name("zero");
  // The list goes from first, to zero and first, to zero, first and last.
  users->Insert(2)->Set_Name("last");  // an index equal to the count appends
  EXPECT_EQ(users->Get_Item(0)->Get_Name(), "zero");
  EXPECT_EQ(users->Get_Item(2)->Get_Name(), "last");
  // With three items, 3 is the highest index Insert takes, while Get_Item stops at 2.
  EXPECT_THROW(users->Insert(5), std::out_of_range);
  EXPECT_THROW(users->Get_Item(3), std::out_of_range);
  // Takes out "first", and "last" moves down to index 1.
  users->Delete(1);
  EXPECT_EQ(users->Get_Item(1)->Get_Name(), "last");
  // Remove takes the node itself instead of an index; "last" is then the one item left.
  EXPECT_EQ(users->Remove(users->Get_Item(0).get()), 0);
  EXPECT_EQ(users->GetCount(), 1);
  users->Clear();
  EXPECT_EQ(users->GetCount(), 0);

  // Insert(count) on an element holding only items makes the same document as Add.
  std::string p1 = Write("p1.xml", "<configuration><plugins><plugin/></plugins></configuration>");
  std::string p2 = Write("p2.xml", "<configuration><plugins><plugin/></plugins></configuration>");
  auto c1 = LoadConfiguration(p1);
  auto c2 = LoadConfiguration(p2);
  // One plugin is present, so 1 equals the count. Comparing the saved files covers the placement
  // of the new element as well as its content.
  c1->Get_Plugins()->Insert(1)->Set_Pluginid("{X}");
  c2->Get_Plugins()->Add()->Set_Pluginid("{X}");
  c1->GetOwnerDocument()->Save();
  c2->GetOwnerDocument()->Save();
  EXPECT_EQ(Read(p1), Read(p2));
}

TEST_F(XmlFiles, WritesCreateMissingElementsAtTheEnd) {
  std::string path = Write("c.xml", "<configuration><menu/></configuration>");
  auto c = LoadConfiguration(path);
  c->Set_Theme("{T}");
  // Neither general nor plugin-properties exists yet; adding the property creates both around it.
  auto prop = c->Get_General()->Get_Pluginproperties()->Add();
  prop->Set_Name("language-file");
  prop->SetText("a<b");
  c->GetOwnerDocument()->Save();
  // The new elements follow the existing menu in the order they were written, theme before
  // general, without added blanks or line ends. The "<" in the value is escaped in the file.
  EXPECT_EQ(Read(path),
            "<configuration><menu/><theme>{T}</theme><general><plugin-properties>"
            "<plugin-property name=\"language-file\">a&lt;b</plugin-property></plugin-properties></general>"
            "</configuration>");
  // A fresh load turns the escaped text back into the value that was set.
  EXPECT_EQ(LoadConfiguration(path)->Get_General()->Get_Pluginproperties()->Get_Item(0)->GetText(), "a<b");
}

TEST_F(XmlFiles, BadFilesFailAndChangeNothing) {
  struct Case {
    const char* text;
    const char* message_part;
  } cases[] = {
      {"<configuration><theme></configuration>", "Invalid XML"},
      {"<plugin-description/>", "not \"configuration\""},
      {"", "Invalid XML"},
  };
  for (const auto& c : cases) {
    std::string path = Write("bad.xml", c.text);
    try {
      LoadConfiguration(path);
      // Reached only when the load did not throw. It records a failure without throwing, so the
      // handler below does not swallow it.
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    // The path holds the same text after the failed load, also for the empty file.
    EXPECT_EQ(Read(path), c.text);
  }
  // A missing file raises the same type of error as a malformed one.
  EXPECT_THROW(LoadConfiguration((dir_ / "none.xml").string()), std::runtime_error);
}

TEST_F(XmlFiles, ExternalEntitiesAreNotExpanded) {
  Write("secret.txt", "SECRET");
  std::string path = Write("c.xml", "<!DOCTYPE configuration [<!ENTITY e SYSTEM \"" + (dir_ / "secret.txt").string() +
                                        "\">]><configuration><theme>&e;</theme></configuration>");
  // The load itself has to succeed here: an exception would fail the test, so the reference may
  // not make the document unreadable.
  auto c = LoadConfiguration(path);
  EXPECT_EQ(c->Get_Theme().find("SECRET"), std::string::npos);
}

TEST_F(XmlFiles, DeepNodeKeepsItsDocumentAlive) {
  ComPtr<IMenuitem> music;
  {
    auto c = LoadConfiguration(Write("c.xml", kConfig));
    // Only this inner item outlives the block; the reference to the configuration is released at
    // its end.
    music = c->Get_Menu()->Get_Menuitem()->Get_Menuitems()->Get_Item(0);
  }
  EXPECT_EQ(music->Get_Caption(), "Music");
  // Walks from the item up to the root, which works only if the item keeps the whole document in
  // existence.
  EXPECT_EQ(music->GetOwnerDocument()->GetDocumentElement()->GetNodeName(), "configuration");
}

TEST_F(XmlFiles, PluginDescription) {
  std::string path = Write("x.plugin",
                           "<plugin-description version=\"1\"><plugin-name>Music</plugin-name>"
                           "<plugin-type>Module</plugin-type><web><site>s</site></web>"
                           "<program-details><main-file>music.so</main-file>"
                           "<install-file action=\"copy\">a</install-file><launch-mode name=\"m1\"/>"
                           "<install-file>b</install-file><launch-mode name=\"m2\" caption=\"Two\"/>"
                           "<install-file>c</install-file><is-dot-net-simple>YES</is-dot-net-simple>"
                           "</program-details><future-element/></plugin-description>");
  // Install files and launch modes alternate in the text, but each list gathers its own elements
  // and numbers them from 0: a, b, c in one and m1, m2 in the other.
  auto d = LoadPlugindescription(path);
  EXPECT_EQ(d->Get_Pluginname(), "Music");
  EXPECT_EQ(d->Get_Plugintype(), "Module");
  EXPECT_EQ(d->Get_Web()->Get_Site(), "s");
  EXPECT_EQ(d->Get_Author()->Get_Authorname(), "");
  auto pd = d->Get_Programdetails();
  auto files = pd->Get_Installfile();
  ASSERT_EQ(files->GetCount(), 3);
  EXPECT_EQ(files->Get_Item(0)->Get_Action(), "copy");
  EXPECT_EQ(files->Get_Item(2)->GetText(), "c");
  auto modes = pd->Get_LaunchMode();
  ASSERT_EQ(modes->GetCount(), 2);
  EXPECT_EQ(modes->Get_Item(1)->Get_Caption(), "Two");
  EXPECT_THROW(modes->Get_Item(2), std::out_of_range);
  // The text comes back as written, with no conversion to a flag.
  EXPECT_EQ(pd->Get_Isdotnetsimple(), "YES");
  // The file names just "music.so"; the result is that name placed in the folder of the
  // description.
  EXPECT_EQ(GetDescriptionMainFile(d.get()), (dir_ / "music.so").string());

  auto bare = LoadPlugindescription(Write("y.plugin", "<plugin-description/>"));
  EXPECT_EQ(bare->Get_Programdetails()->Get_Mainfile(), "");
  EXPECT_EQ(bare->Get_Programdetails()->Get_Installfile()->GetCount(), 0);
  EXPECT_THROW(LoadPlugindescription(Write("z.plugin", "<configuration/>")), std::runtime_error);
}

TEST_F(XmlFiles, FindingAndSeedingTheConfiguration) {
  // Both folders are passed with a closing slash, so file names can be appended directly.
  std::string data = (dir_ / "data").string() + "/", root = (dir_ / "root").string() + "/";
  fs::create_directories(data);
  fs::create_directories(root);
  // A missing "-config" file fails and copies nothing.
  try {
    OpenConfigurationFile(data + "other.xml", data, root);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to open configuration file \"" + data + "other.xml\" : The file does not exist");
  }
  // With no name given, and neither a configuration in data nor a wizard.xml in root to copy,
  // opening fails and leaves data without a configuration.
  EXPECT_THROW(OpenConfigurationFile("", data, root), std::runtime_error);
  EXPECT_FALSE(fs::exists(data + "configuration.xml"));

  Write("root/wizard.xml", "<configuration><theme>{W}</theme></configuration>");
  // The source is made read-only on purpose: a copy that took over its permissions could not be
  // written, which the check on owner_write below would catch.
  fs::permissions(root + "wizard.xml", fs::perms::owner_read);
  auto opened = OpenConfigurationFile("", data, root);
  EXPECT_EQ(opened.FileName, data + "configuration.xml");
  EXPECT_EQ(opened.Configuration->Get_Theme(), "{W}");
  EXPECT_TRUE((fs::status(opened.FileName).permissions() & fs::perms::owner_write) != fs::perms::none);

  // Returns false when there is nothing to write: the theme is already the one given, or the one
  // given is empty.
  EXPECT_FALSE(WriteBackTheme(opened.Configuration.get(), "{W}"));
  EXPECT_FALSE(WriteBackTheme(opened.Configuration.get(), ""));
  // True means the file was written; the next check reads it from disk with no Save in between.
  EXPECT_TRUE(WriteBackTheme(opened.Configuration.get(), "{NEW}"));
  EXPECT_EQ(Read(opened.FileName), "<configuration><theme>{NEW}</theme></configuration>");
  EXPECT_EQ(Read(root + "wizard.xml"), "<configuration><theme>{W}</theme></configuration>");
}

// The program holds the configuration it loaded while a wizard inside it
// writes options into the file: the theme's write-back keeps them.
TEST_F(XmlFiles, TheThemeWriteBackKeepsWhatOthersWroteSince) {
  const std::string file = Write("c.xml",
                                 "<configuration><theme>{OLD}</theme><plugins><plugin plugin-id=\"{P}\"/></plugins>"
                                 "</configuration>");
  // Loaded before the file is rewritten below, so this copy knows neither the enabled attribute
  // nor the plugin's properties. Saving it whole would drop them.
  ComPtr<IConfiguration> held = LoadConfiguration(file);
  const std::string written =
      "<configuration><theme>{OLD}</theme><plugins><plugin plugin-id=\"{P}\" enabled=\"True\"><plugin-properties>"
      "<plugin-property name=\"service-mode\">False</plugin-property></plugin-properties></plugin></plugins>"
      "</configuration>";
  // Plays the other writer: the file changes on disk while held keeps the earlier content.
  Write("c.xml", written);
  EXPECT_TRUE(WriteBackTheme(held.get(), "{NEW}"));
  std::string expected = written;
  // Only the five characters of "{OLD}" differ, so the whole of the other writer's text has to
  // survive.
  expected.replace(expected.find("{OLD}"), 5, "{NEW}");
  EXPECT_EQ(Read(file), expected);

  // A file that can no longer be read is left as it is.
  ComPtr<IConfiguration> again = LoadConfiguration(file);
  Write("c.xml", "<configuration><theme>");
  // The copy in memory is intact, but the file on disk is now cut off. The write-back reports
  // false and does not put the copy in its place.
  EXPECT_FALSE(WriteBackTheme(again.get(), "{OTHER}"));
  EXPECT_EQ(Read(file), "<configuration><theme>");
  fs::remove(file);
  // A deleted file is not created again from the copy in memory either.
  EXPECT_FALSE(WriteBackTheme(again.get(), "{OTHER}"));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(XmlFiles, TheSeededConfigurationNamesTheUsersFolders) {
  std::string data = (dir_ / "data").string() + "/", root = (dir_ / "root").string() + "/";
  fs::create_directories(data);
  fs::create_directories(root);
  fs::create_directories(dir_ / "config");
  // The desktop's folders of the user, from a user-dirs file of the test's own.
  const std::string home = (dir_ / "home & co").string();
  Write("config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_VIDEOS_DIR=\"$HOME/Films\"\n");
  struct SavedEnvironment {
    std::string home = Get("HOME"), config = Get("XDG_CONFIG_HOME");
    static std::string Get(const char* name) { return std::getenv(name) ? std::getenv(name) : ""; }
    static void Put(const char* name, const std::string& value) {
      // An empty saved value stands for a variable that was not set, so it is removed again
      // instead of being set to "".
      if (value.empty()) unsetenv(name);
      else setenv(name, value.c_str(), 1);
    }
    // Runs on any exit from the test, and reloads GLib's cache after both variables are back, so
    // later tests do not see this one's folders.
    ~SavedEnvironment() {
      Put("HOME", home);
      Put("XDG_CONFIG_HOME", config);
      g_reload_user_special_dirs_cache();
    }
  } saved;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  // GLib remembers the user's folders once it has read them; without the reload an earlier lookup
  // could hide the file written above.
  g_reload_user_special_dirs_cache();
  // The placeholders stand in an attribute and in element text, and the music one comes three
  // times, so replacing the first match alone would not do.
  Write("root/wizard.xml",
        "<configuration><menu><menu-item caption=\"[music-folder]\"><plugin-properties>"
        "<plugin-property name=\"a\">[music-folder]</plugin-property>"
        "<plugin-property name=\"b\">[movies-folder]</plugin-property>"
        "<plugin-property name=\"c\">[music-folder]</plugin-property></plugin-properties></menu-item></menu>"
        "</configuration>");
  auto opened = OpenConfigurationFile("", data, root);
  // "$HOME/Tunes" is resolved against the HOME set above, and a closing slash is added.
  const std::string music = home + "/Tunes/", films = home + "/Films/";
  ComPtr<IMenuitem> item = opened.Configuration->Get_Menu()->Get_Menuitem();
  EXPECT_EQ(item->Get_Caption(), music);
  const auto values = ReadPluginProperties(item->Get_Pluginproperties().get());
  EXPECT_EQ(values, (std::vector<std::pair<std::string, std::string>>{{"a", music}, {"b", films}, {"c", music}}));
  // The placeholders are replaced in the copy only; wizard.xml keeps them for another seeding.
  EXPECT_NE(Read(root + "wizard.xml").find("[music-folder]"), std::string::npos);
}

TEST_F(XmlFiles, IndentedSaveRereadsWithoutBlanksAndWritesNoDeclaration) {
  const std::string file = Write("in.xml",
                                 "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a>  <b x=\"1\">caf\xC3\xA9 &amp; "
                                 "co</b>\n\n   <c/><d>  </d></a>\r\n");
  ComPtr<IXMLDocument> doc = LoadXMLDocument(file);
  // The target already exists, so saving has to replace its content.
  const std::string out = Write("out.xml", "old");
  solvan::xml::SaveXMLIndented(doc.get(), out);
  // Blank text between elements goes; an element's only text is its value and stays.
  EXPECT_EQ(Read(out), "<a>\n  <b x=\"1\">caf\xC3\xA9 &amp; co</b>\n  <c/>\n  <d>  </d>\n</a>\n");
  // The document itself is unchanged.
  EXPECT_FALSE(doc->GetModified());
}
