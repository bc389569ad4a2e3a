/*
 * Checks how installed plug-ins are found, created and registered, using description files and
 * copied libraries under the folder root_. Each test writes its files first, then builds a
 * TInstalledPluginList over the folder and looks at its entries and Errors, or asks it to create a
 * plug-in. Creation can fall back on registering the main file, which the last test exercises
 * directly through RegisterComFile. Most failures are compared by their whole text, so rewording a
 * message breaks these tests.
 */
#include <chrono>

#include "foundation/plugins/installed_plugins.h"
#include "host/runtime/plugins/tests/plugin_test_env.h"

using solvan::com::ComPtr;
using solvan::com::GuidToString;
using solvan::com::InprocServerPath;

namespace {

class InstalledPlugins : public TPluginTestBase {};

TEST_F(InstalledPlugins, ChecksRequiredFieldsInOrder) {
  struct Case {
    const char* label;
    TDescriptionFields fields;
    const char* error;  // empty: accepted
  };
  // All the fields are bad at once, so the one expected error shows that the name is checked
  // first. A name made of spaces counts as empty.
  TDescriptionFields blanks;
  blanks.name = "   ";
  blanks.short_description = blanks.version = blanks.type = blanks.id = "";
  blanks.program_details = false;
  // Starts from the default fields, which pass the scan, so a row differs from a valid description
  // just by what its lambda changes.
  auto with = [](auto change) {
    TDescriptionFields f;
    change(f);
    return f;
  };
  // The last three rows show that the demand for a module type depends on case: "module" without
  // one is refused, "Module" without one is accepted.
  const std::vector<Case> cases = {
      {"blank name before all", blanks, "Empty plugin name"},
      {"short", with([](auto& f) { f.short_description = " \t"; }), "Empty short description"},
      {"version", with([](auto& f) { f.version = ""; }), "Empty plugin version"},
      {"type", with([](auto& f) { f.type = ""; }), "Empty plugin type"},
      {"id", with([](auto& f) { f.id = ""; }), "Empty plugin id"},
      {"no details", with([](auto& f) { f.program_details = false; }), "Empty main file"},
      {"module", with([](auto& f) { f.type = "module"; }), "Empty module type"},
      {"Module", with([](auto& f) { f.type = "Module"; }), ""},
      {"module with type", with([](auto& f) { f.type = "module", f.module_type = "menu"; }), ""},
  };
  for (const Case& c : cases) {
    // Removes the previous row's description, which would otherwise be counted again.
    fs::remove_all(root_);
    const std::string path = WriteDescription("one", c.fields);
    TInstalledPluginList list("", root_);
    if (*c.error) {
      EXPECT_EQ(list.Count(), 0) << c.label;
      // Exactly one entry is expected, so checking a description stops at its first bad field.
      EXPECT_EQ(list.Errors, std::vector<std::string>{path + " : " + c.error}) << c.label;
    } else {
      EXPECT_EQ(list.Count(), 1) << c.label;
      EXPECT_TRUE(list.Errors.empty()) << c.label;
    }
  }
}

// Files that are hidden, broken or have another root element are passed over without an entry in
// Errors, unlike descriptions with an empty field.
TEST_F(InstalledPlugins, ScanSkipsHiddenAndMalformedFilesAndFiltersByType) {
  TDescriptionFields module;
  module.name = "Module fixture";
  module.type = "Module";
  module.id = GuidToString(CLSID_FixtureModule);
  WriteDescription("a", TDescriptionFields{});
  WriteDescription("deep/er/b", module);
  WriteDescription(".hidden", TDescriptionFields{});
  std::ofstream(root_ + "a/broken.plugin") << "<plugin-description><plugin-name>";
  std::ofstream(root_ + "a/wrong-root.plugin") << "<configuration/>";

  TInstalledPluginList all("", root_);
  EXPECT_EQ(all.Count(), 2);
  EXPECT_TRUE(all.Errors.empty());
  // The filter ignores case: "module" finds the description whose type is "Module".
  TInstalledPluginList modules("module", root_);
  ASSERT_EQ(modules.Count(), 1);
  EXPECT_EQ(modules.GetDescription(0)->Get_Pluginname(), "Module fixture");
  EXPECT_EQ(modules.GetFolder(0), root_ + "deep/er/b/");
  EXPECT_EQ(modules.GetMainFile(0), root_ + "deep/er/b/fixture.so");

  const std::string id = GuidToString(CLSID_FixtureGeneral);
  std::string lower = id;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(all.FindDescription(id));
  // Ids are compared with case, so the same GUID in lower case is not found.
  EXPECT_FALSE(all.FindDescription(lower));
  EXPECT_EQ(all.IndexOfPlugin(lower), -1);
  EXPECT_EQ(TInstalledPluginList("", root_ + "missing/").Count(), 0);
}

// The class is registered only once its main file's DllRegisterServer runs:
// two creations fail, the file is registered, the third creation succeeds.
TEST_F(InstalledPlugins, RegistersTheMainFileWhenCreationFails) {
  TDescriptionFields late;
  late.id = GuidToString(CLSID_FixtureLate);
  late.main_file = "late.so";
  WriteDescription("late", late);
  const std::string copy = CopyFixture(FIXTURE_LATE, "late", "late.so");
  TInstalledPluginList list("", root_);
  // If the class were registered already, the first creation would succeed and the fallback would
  // go untested.
  ASSERT_EQ(InprocServerPath(CLSID_FixtureLate), "");
  const auto start = std::chrono::steady_clock::now();
  ComPtr<IUnknown> object = list.CreatePlugin(0);
  // The lower bound shows that creation waits between attempts. There is no upper bound, so a slow
  // machine does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  ASSERT_TRUE(object);
  EXPECT_EQ(InprocServerPath(CLSID_FixtureLate), copy);
}

TEST_F(InstalledPlugins, CreationFailuresSayWhy) {
  TDescriptionFields missing;
  missing.id = GuidToString(CLSID_FixtureLate);
  missing.name = "Missing";
  missing.main_file = "nowhere.so";
  WriteDescription("missing", missing);
  TDescriptionFields bad_id;
  bad_id.name = "Bad id";
  bad_id.id = "not-a-guid";
  WriteDescription("bad", bad_id);
  TDescriptionFields dot_net;
  dot_net.name = "Dot net";
  dot_net.id = GuidToString(CLSID_FixtureModule);
  dot_net.dot_net_simple = "YES";
  WriteDescription("net", dot_net);
  TInstalledPluginList list("", root_);
  // The malformed id passes the scan, which asks just for a non-empty one; it is refused at
  // creation.
  ASSERT_EQ(list.Count(), 3);

  auto failure = [&](const std::string& id) {
    try {
      list.CreatePluginById(id);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    // A creation that succeeds unexpectedly shows up as a text mismatch.
    return std::string("created");
  };
  EXPECT_EQ(failure(missing.id),
            "Failed to load plug-in \"Missing\" : The plug-in \"Missing\" is not registered correctly and an "
            "attempt to register it failed : File does not exist");
  EXPECT_EQ(failure("{00000000-0000-0000-0000-000000000001}"),
            "Unknown plug-in ID \"{00000000-0000-0000-0000-000000000001}\"");
  EXPECT_EQ(failure("not-a-guid"), "Invalid GUID \"not-a-guid\"");
  // rfind with position 0 tests for a prefix, leaving the rest of the message open.
  EXPECT_EQ(failure(dot_net.id).rfind("Failed to create Solvan .NET Plugin Connector : ", 0), 0u) << failure(dot_net.id);
}

TEST_F(InstalledPlugins, RegistersFilesByExtension) {
  // The upper-case endings here and in "suite.TLB" show that the extension is matched without
  // regard to case.
  const std::string ocx = CopyFixture(FIXTURE_LATE, "reg", "Late.OCX");
  RegisterComFile(ocx);
  EXPECT_EQ(InprocServerPath(CLSID_FixtureLate), ocx);
  EXPECT_NO_THROW(RegisterComFile(CopyFixture(StageFile("SolvanSuite.tlb"), "reg", "suite.TLB")));

  std::ofstream(root_ + "reg/tool.exe") << "x";
  std::ofstream(root_ + "reg/script.wsc") << "x";
  std::ofstream(root_ + "reg/noserver.so") << "not a library";
  auto failure = [](const std::string& path) {
    try {
      RegisterComFile(path);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("registered");
  };
  EXPECT_EQ(failure(root_ + "reg/tool.exe"), "Don't know how to register files of type \"exe\"");
  EXPECT_EQ(failure(root_ + "reg/none.so"), "File does not exist");
  EXPECT_EQ(failure(root_ + "reg/script.wsc"),
            "Failed to load scrobj.dll. Windows Script 5.6 may not be installed.");
  EXPECT_EQ(failure(root_ + "reg/noserver.so").rfind("Failed to load DLL : ", 0), 0u);
  // This library loads but lacks the export, so it gets a different message from the file above
  // that cannot be loaded at all.
  EXPECT_EQ(failure(StageFile("libsolvan_registry.so")), "Unable to find DllRegisterServer procedure");
}

}  // namespace
