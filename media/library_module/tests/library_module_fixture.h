// The library module's test fixture: the module launched as the
// configuration's root menu item by the plug-in test host, on the default
// theme's screens, over a library folder of the test's own whose sections
// the test writes through the library's interface; commands go to the
// focused control as a remote sends them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "interfaces/menu.h"
#include "interfaces/menu_views.h"
#include "interfaces/screens.h"
#include "interfaces/updown.h"
#include "platform/com/com_runtime.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace library_module_tests {

using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::PluginTestHost;
using solvan::testing::TempFolder;

// Launch writes this id into the root menu item's plugin-id, which is how the host picks the
// module to run.
inline const char* const kModule = "{3479D0BA-89ED-4DB2-855E-D1EE75E28BE6}";

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error, so
// a caller that depends on the content has to check for it.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the parent folders first, because an ofstream does not create them. An existing file is
// replaced, and the temporary stream closes at the end of its statement, so the file is complete
// when the function returns.
inline void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One plugins folder per process: the deliverables read theirs once.
inline const std::string& PluginsFolder() {
  // Initialised before path, whose initialiser uses it. Both are function statics, so the links
  // are made once, however many hosts a process creates; a second create_symlink on the same name
  // would throw.
  static TempFolder folder("solvan-library-module-plugins");
  static const std::string path = [] {
    const std::string root = folder.Path() + "LibraryModule/";
    std::filesystem::create_directories(root);
    for (const char* f : {"LibraryModule.so", "LibraryModule.plugin", "LibraryModule.tlb"})
      std::filesystem::create_symlink(std::string(LIBRARY_MODULE_FOLDER) + "/" + f, root + f);
    // The folder returned is the parent of LibraryModule/, not the module's own folder.
    return folder.Path();
  }();
  return path;
}

// Fill turns each of these into a library item: the name also forms the location, so "Alpha"
// becomes /films/Alpha.mkv, and the genre becomes its one tag.
struct Item {
  const char* name;
  const char* genre;
};
// Two genres: Comedy holds one film, Drama two.
inline const std::vector<Item> kItems = {{"Alpha", "Drama"}, {"Beta", "Comedy"}, {"Gamma", "Drama"}};

// A view: its name and the group tags of its steps before the items.
struct View {
  std::string name;
  // Fill adds one more step with an empty tag after these. {"genre"} therefore makes two steps,
  // genres and then films, and {} makes one step that lists the films directly.
  std::vector<std::string> groups;
};

// A test calls NewHost, then Fill, then Launch. NewHost must come first because the other two work
// on its host and registry, and Fill comes before Launch because the module reads the section when
// it starts. After that a test drives the module with Commands or host messages and reads the
// outcome from the screen, the debug log and the messages sent.
class LibraryModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { library_server = solvan::com::LoadComLibrary(SOLVAN_LIBRARY_SERVER); }

  // A new host on the theme (with theme_folder's files first); the library
  // server registered in its registry.
  void NewHost(const std::string& theme_folder = "") {
    host.reset();  // one host at a time: each takes over the process's loggers
    host = std::make_unique<PluginTestHost>(PluginsFolder(), true, theme_folder);
    // Registration has to follow the host's construction, as it goes into that host's registry. A
    // failed ASSERT in a helper returns from the helper only; the test body goes on.
    ASSERT_EQ(library_server->register_server()(), S_OK);
  }
  ComPtr<ISLSection> Section(const std::string& name = "Media") {
    // Each call makes its own library object, so what a test changes through it does not pass
    // through the module under test.
    ComPtr<ISolvanLibrary> library = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    ComPtr<ISLSection> section;
    OleCheck(library->OpenSection(name, VARIANT_TRUE, section.put()));
    return section;
  }
  // Adds to whatever the section holds already, items first and then views. Views keep the order
  // given, which is the order the tests expect in the list and the up-down.
  void Fill(const std::vector<View>& views, const std::string& name = "Media") {
    ComPtr<ISLSection> section = Section(name);
    for (const Item& i : kItems) {
      ComPtr<ISLItem> item;
      OleCheck(section->AddItem(i.name, std::string("/films/") + i.name + ".mkv", item.put()));
      OleCheck(item->put_Image("/covers/film.png"));
      ComPtr<ISolvanItem> tags;
      OleCheck(item->get_Tags(tags.put()));
      OleCheck(tags->put_Values(Variant("genre"), Variant(i.genre)));
      // The tag is set on the item handed out by get_Tags; SaveTags is the step that stores it.
      OleCheck(item->SaveTags());
    }
    for (const View& v : views) {
      ComPtr<ISLView> view;
      OleCheck(section->AddView(v.name, view.put()));
      for (const std::string& g : v.groups) {
        ComPtr<ISLViewStep> step;
        OleCheck(view->AddStep(g, step.put()));
      }
      // The step with the empty tag ends the view: it groups by nothing and lists the items
      // themselves.
      ComPtr<ISLViewStep> items;
      OleCheck(view->AddStep("", items.put()));
    }
  }
  // Launches the module as the root menu item "Videos" with these settings.
  void Launch(const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    // Names and values go into the XML as they are, without escaping, so a test must not pass text
    // with markup characters such as & or <.
    std::string properties;
    for (const auto& [name, value] : settings)
      properties += "<plugin-property name=\"" + name + "\">" + value + "</plugin-property>";
    const std::string config = host->DataFolder() + "configuration.xml";
    WriteFile(config, std::string("<?xml version=\"1.0\"?><configuration version=\"1\"><general><plugin-properties/>"
                                  "</general><users/><menu><menu-item id=\"1\" caption=\"Videos\" image=\"group-videos\""
                                  " plugin-id=\"") +
                          kModule + "\"><plugin-properties>" + properties +
                          "</plugin-properties></menu-item></menu><plugins/></configuration>");
    // On failure the host's main log is printed with the assertion, since the return value alone
    // does not tell why the module did not load.
    ASSERT_TRUE(host->LoadRootMenuItem(config)) << ::testing::PrintToString(host->MainLog());
  }
  void Commands(std::initializer_list<const char*> commands) {
    for (const char* c : commands) host->Command(c);
  }

  ComPtr<ISolvanScreen> Screen() { return host->FocusedScreen(); }
  template <class I>
  ComPtr<I> Control(const std::string& name) {
    // Gives null when no screen has the focus or the screen has no control of that name. Captions
    // accepts a null list, so Entries then returns an empty vector instead of crashing.
    ComPtr<ISolvanScreen> screen = Screen();
    ComPtr<ISolvanControl> control;
    if (screen) OleCheck(screen->get_Controls(name, control.put()));
    return control ? control.As<I>() : nullptr;
  }
  std::string Data(const std::string& name) {
    ComPtr<ISolvanScreen> screen = Screen();
    // A text of its own keeps "no screen" apart from a value that is absent or empty, and it shows
    // up legibly in a failed EXPECT_EQ.
    if (!screen) return "<no screen>";
    ComPtr<ISolvanItem> data;
    OleCheck(screen->get_Data(data.put()));
    return Text(data.get(), name);
  }
  // Needs a focused screen; unlike Data, it does not check for one.
  std::string CloseState() {
    std::string state;
    OleCheck(Screen()->get_ActionState("close", &state));
    return state;
  }
  static std::string Text(ISolvanItem* item, const std::string& name) {
    Variant v;
    OleCheck(item->get_Values(Variant(name), &v));
    // Null and empty variants both read as "", so a test cannot tell a missing value from an empty
    // text here.
    return v.IsNull() || v.IsEmpty() ? std::string() : VariantToString(v);
  }
  // Works for any interface with get_Count and get_Items, which is why one function reads both the
  // views list and the up-down.
  template <class List>
  static std::vector<std::string> Captions(List* list) {
    std::vector<std::string> out;
    int32_t count = 0;
    if (list) OleCheck(list->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> entry;
      OleCheck(list->get_Items(i, entry.put()));
      out.push_back(Text(entry.get(), "caption"));
    }
    return out;
  }
  std::vector<std::string> Entries() { return Captions(Control<ISolvanMenu>("views").get()); }
  // Matches part of a line, and searches the log as the host returns it, with no clearing in
  // between. A test for a missing line is therefore a test over the host's whole run.
  bool Logged(const std::string& line) {
    for (const std::string& l : host->DebugLog())
      if (l.find(line) != std::string::npos) return true;
    return false;
  }
  // Each matching line adds one, as the comparison's bool converts to 0 or 1. The total keeps
  // growing while the host lives, so tests compare a count from before with one from after.
  int Opened() {
    int n = 0;
    for (const std::string& l : host->DebugLog()) n += l.find("Open item: SELECT") != std::string::npos;
    return n;
  }
  bool Visible(const std::string& action) {
    VARIANT_BOOL visible = VARIANT_FALSE;
    OleCheck(Screen()->get_ActionVisible(action, &visible));
    return visible != VARIANT_FALSE;
  }
  // Looks through the messages the host has kept. A test calls ClearSent first when only the next
  // command's messages should count.
  bool Sent(const std::string& subject) {
    for (const auto& m : host->Sent())
      if (m.subject == subject) return true;
    return false;
  }

  // Declared before host, so it is destroyed after it: members go in reverse order, and the server
  // library is still loaded while the host shuts down.
  std::shared_ptr<solvan::com::ComLibrary> library_server;
  std::unique_ptr<PluginTestHost> host;
};

inline const View kByGenre{"By genre", {"genre"}};
inline const View kByName{"By name", {}};
// None of kItems has a year tag, so the tests use this view for its name in the lists and never
// walk into it.
inline const View kByYear{"By year", {"year"}};

}  // namespace library_module_tests
