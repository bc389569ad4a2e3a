// Shared set-up of the plug-in tests: the suite's type library, a test
// registry, a plug-ins folder with description files and copies of the
// fixture plug-ins, and loggers that keep their lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "foundation/loggers.h"
#include "foundation/objects/intf_object.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/testing.h"
#include "testing/bus_test_env.h"
#include "testing/fixture_journal.h"

namespace fs = std::filesystem;

inline std::string StageFile(const std::string& name) {
  const char* stage = std::getenv("SOLVAN_STAGE_DIR");
  return std::string(stage ? stage : SOLVAN_STAGE_DIR) + "/" + name;
}

// The fields of a description; empty ones are left out of the file.
struct TDescriptionFields {
  std::string name = "General fixture";
  std::string short_description = "A fixture";
  std::string version = "1.0";
  std::string type = "general";
  std::string module_type;
  std::string id = solvan::com::GuidToString(CLSID_FixtureGeneral);
  std::string main_file = "fixture.so";
  std::string dot_net_simple;
  bool program_details = true;
};

inline std::string DescriptionXml(const TDescriptionFields& f) {
  auto element = [](const std::string& tag, const std::string& text) {
    return text.empty() ? std::string() : "<" + tag + ">" + text + "</" + tag + ">";
  };
  std::string xml = "<?xml version=\"1.0\"?>\n<plugin-description version=\"1\">" + element("plugin-name", f.name) +
                    element("plugin-id", f.id) + element("short-description", f.short_description) +
                    element("plugin-version", f.version) + element("plugin-type", f.type) +
                    element("module-type", f.module_type) + "<unknown-extra a=\"b\"/>";
  if (f.program_details)
    xml += "<program-details>" + element("main-file", f.main_file) + element("is-dot-net-simple", f.dot_net_simple) +
           "</program-details>";
  return xml + "</plugin-description>\n";
}

class TPluginTestBase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { solvan::objects::UseSuiteTypeLibraryFile(StageFile("SolvanSuite.tlb")); }

  void SetUp() override {
    root_ = registry_.folder() + "plugins/";
    fs::create_directories(root_);
    saved_main_ = MainLogger;
    saved_debug_ = DebugLogger;
    MainLogger = solvan::com::MakeCom<TStringsLogger>(&main_lines_);
    DebugLogger = solvan::com::MakeCom<TStringsLogger>(&debug_lines_);
  }
  void TearDown() override {
    MainLogger = saved_main_;
    DebugLogger = saved_debug_;
  }

  // Writes folder/file.plugin; answers its path.
  std::string WriteDescription(const std::string& folder, const TDescriptionFields& fields,
                               const std::string& file = "fixture.plugin") {
    fs::create_directories(root_ + folder);
    const std::string path = root_ + folder + "/" + file;
    std::ofstream(path) << DescriptionXml(fields);
    return path;
  }
  // A copy of a fixture library in the folder, under the name given.
  std::string CopyFixture(const std::string& library, const std::string& folder, const std::string& name) {
    fs::create_directories(root_ + folder);
    const std::string path = root_ + folder + "/" + name;
    fs::copy_file(library, path, fs::copy_options::overwrite_existing);
    return path;
  }

  std::vector<std::string> MainLines() const { return CapturedLogs::Texts(main_lines_); }
  std::vector<std::string> DebugLines() const { return CapturedLogs::Texts(debug_lines_); }

  // The fixture library stays loaded for the rest of the run, so its
  // journal and classes outlive every test.
  static std::vector<std::string>& Journal(const std::string& library) {
    static auto* held = new std::map<std::string, std::shared_ptr<solvan::com::ComLibrary>>();
    auto& lib = (*held)[library];
    if (!lib) lib = solvan::com::LoadComLibrary(library);
    return *reinterpret_cast<FixtureJournalFn>(lib->Symbol("FixtureJournal"))();
  }

  solvan::registry::ScopedTestRegistry registry_;
  std::string root_;
  TStringList main_lines_, debug_lines_;
  solvan::com::ComPtr<ILogger> saved_main_, saved_debug_;
};
