// The imports fixture: one registry, library folder and plug-ins folder with
// the folder import plug-in's two builds registered, for the imports tests
// and the program's start-up pass over them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/db/db.h"
#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/loggers.h"
#include "interfaces/library.h"
#include "library/import_plugin.h"
#include "library/imports.h"
#include "library/media_library.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"

namespace fs = std::filesystem;

// These ids link a plug-in description to an import: Describe writes them into the plugin-id
// element, and AddImport stores one through put_PluginID, kEarlyId by default. They differ only in
// the last digit.
inline const std::string kEarlyId = "{5E0B8D6A-3C41-4F7A-9E12-7B2D4C6A8F00}";
inline const std::string kDispatchId = "{5E0B8D6A-3C41-4F7A-9E12-7B2D4C6A8F01}";

// One registry, library folder and plug-ins folder for the whole process,
// since installation folders are read once.
class ImportsEnvironment : public ::testing::Environment {
 public:
  // The registry comes first because Root() reads its folder, and every path below is built on
  // Root(). A failed ASSERT leaves SetUp at once, so the descriptions and media files are then not
  // written.
  void SetUp() override {
    registry_ = std::make_unique<solvan::registry::ScopedTestRegistry>();
    solvan::objects::UseSuiteTypeLibraryFile(SUITE_TYPELIB);
    ASSERT_EQ(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB), S_OK);
    solvan::registry::RegKey key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString("library", Library());
    key.SetString("plugins", Root() + "plugins/");
    for (const char* server : {SOLVAN_LIBRARY_SERVER, IMPORT_EARLY, IMPORT_DISPATCH}) {
      // The reference kept in libraries_ holds each server until TearDown. In the next line the
      // first call fetches the registration function and the second runs it.
      libraries_.push_back(solvan::com::LoadComLibrary(server));
      ASSERT_EQ(libraries_.back()->register_server()(), S_OK);
    }
    // The first argument names both the folder and the file in it, so "early" becomes
    // plugins/early/early.plugin under Root().
    Describe("early", kEarlyId, IMPORT_EARLY);
    Describe("dispatch", kDispatchId, IMPORT_DISPATCH);
    fs::create_directories(Media());
    // Each file holds its own name as its content, so a.ogg is five bytes long. The temporary
    // stream closes at the end of the statement, which puts the bytes on disk.
    for (const char* name : {"a.ogg", "b.ogg", "c.ogg"}) std::ofstream(Media() + name) << name;
  }
  void TearDown() override {
    // The servers are let go while the test registry still exists. After the reset Root() has
    // nothing to read, so none of the path functions may be called.
    libraries_.clear();
    registry_.reset();
  }

  // Valid only between SetUp and TearDown. The paths are joined by plain concatenation and so rely
  // on folder() ending in a slash.
  static std::string Root() { return registry_->folder(); }
  static std::string Library() { return Root() + "library/"; }
  static std::string Media() { return Root() + "media/"; }

 private:
  static void Describe(const std::string& folder, const std::string& id, const std::string& main_file) {
    fs::create_directories(Root() + "plugins/" + folder);
    std::ofstream(Root() + "plugins/" + folder + "/" + folder + ".plugin")
        << "<plugin-description><plugin-name>Folder " << folder << "</plugin-name><plugin-id>" << id
        << "</plugin-id><plugin-type>import</plugin-type><plugin-version>1.0</plugin-version>"
        << "<short-description>Files of a folder</short-description><program-details><main-file>" << main_file
        << "</main-file></program-details></plugin-description>";
  }

  // Static so that the tests can ask for the paths without holding the environment object.
  static inline std::unique_ptr<solvan::registry::ScopedTestRegistry> registry_;
  std::vector<std::shared_ptr<solvan::com::ComLibrary>> libraries_;
};

// GoogleTest takes ownership of the environment and deletes it. Being an inline variable, it
// registers one environment however many source files include this header.
inline const auto* const kImportsEnvironment = ::testing::AddGlobalTestEnvironment(new ImportsEnvironment);

// Turns a failed result into the message of the exception OleCheck throws; the text is empty when
// nothing is thrown.
inline std::string ErrorOf(HRESULT hr) {
  try {
    solvan::objects::OleCheck(hr);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class ImportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    // Each test starts without a library folder, while media and plug-ins stay because they lie
    // beside it. With the error code a folder that does not exist yet throws nothing.
    fs::remove_all(ImportsEnvironment::Library(), ec);
    solvan::library::SetImportClock(nullptr);
  }
  // Resets the clock here as well, so that one set by a test does not outlive it.
  void TearDown() override { solvan::library::SetImportClock(nullptr); }

  static std::string DbFile() { return ImportsEnvironment::Library() + "library.imports"; }
  static solvan::com::ComPtr<TSLImports> Imports() { return solvan::com::MakeCom<TSLImports>(ImportsEnvironment::Library()); }
  static solvan::com::ComPtr<IDB> Db() { return TSQLiteDatabase::Create(DbFile()); }
  // Gives one line per row with "|" between the columns: a row of 1 and a null field reads
  // "1|NULL" and a line feed. No rows give an empty text.
  static std::string Query(const std::string& sql) {
    solvan::com::ComPtr<IDBTable> t = Db()->GetTable(sql);
    std::string out;
    for (; !t->Eof(); t->Next()) {
      for (int c = 0; c < t->ColumnCount(); ++c) {
        const char* f = t->Field(c);
        out += (c ? "|" : "") + std::string(f ? f : "NULL");
      }
      out += "\n";
    }
    return out;
  }

  // A saved import of the folder plug-in into the section.
  static solvan::com::ComPtr<ISLImport> AddImport(ISLImports* imports, const std::string& name, const std::string& section,
                                     const std::string& plugin_id = kEarlyId, const std::string& outcome = "ok") {
    solvan::com::ComPtr<ISLImport> import;
    solvan::objects::OleCheck(imports->Add(import.put()));
    solvan::objects::OleCheck(import->put_Name(name));
    solvan::objects::OleCheck(import->put_Section(section));
    solvan::objects::OleCheck(import->put_PluginID(plugin_id));
    // The plug-in's own settings go in through the properties object, before Save. A failure in
    // any step throws, so an import that is returned has been through a successful Save.
    solvan::com::ComPtr<ISolvanItem> props;
    solvan::objects::OleCheck(import->get_Properties(props.put()));
    solvan::objects::OleCheck(props->put_Values(solvan::oleauto::Variant("folder"), solvan::oleauto::Variant(ImportsEnvironment::Media())));
    solvan::objects::OleCheck(props->put_Values(solvan::oleauto::Variant("outcome"), solvan::oleauto::Variant(outcome)));
    solvan::objects::OleCheck(import->Save());
    return import;
  }

  struct RunResult {
    bool ok;
    std::string text;
  };
  static RunResult Run(ISLImport* import, ISLImportProgress* progress = nullptr) {
    RunResult r{false, ""};
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(import->Run(progress, &r.text, &ok), S_OK);
    // Compared with VARIANT_FALSE because VARIANT_TRUE is -1, not 1. The HRESULT is checked apart
    // from this flag, so a run may answer S_OK and still report ok as false.
    r.ok = ok != VARIANT_FALSE;
    return r;
  }

  static int32_t SectionCount(const std::string& name) {
    auto library = solvan::com::MakeCom<TMediaLibrary>(ImportsEnvironment::Library());
    solvan::com::ComPtr<ISLSection> section;
    solvan::objects::OleCheck(library->OpenSection(name, VARIANT_FALSE, section.put()));
    // -1 means there is no such section, which keeps it apart from an empty one with 0 items.
    if (!section) return -1;
    int32_t n = 0;
    solvan::objects::OleCheck(section->get_Count(&n));
    return n;
  }
  // A DATE counts days, so two results 0.5 apart lie twelve hours from each other.
  static DATE LastRun(ISLImport* import) {
    DATE d = 0;
    solvan::objects::OleCheck(import->get_LastRun(&d));
    return d;
  }
};
