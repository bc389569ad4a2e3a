// For engine tests: the suite's and the engine's type libraries registered
// in a private registry, and a fresh listings file in a temporary folder that
// goes with the fixture. Needs SUITE_TYPELIB and TV_TYPELIB defined.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/db/db.h"
#include "platform/process/child_process.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/object/tv_object.h"

namespace solvan::tv::testing {

class ListingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {SUITE_TYPELIB, TV_TYPELIB})
      ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(file).get(), file)));
    AcquireTVTypeLibrary();
    db_ = OpenListingsDatabase(file_);
  }
  void TearDown() override {
    db_ = nullptr;
    ReleaseTVTypeLibrary();
  }

  // What Debian's sqlite3 prints for the query on the file (rows by lines,
  // columns by "|"), read in a process of its own.
  std::string Sqlite3(const std::string& sql) const { return ProgramOutput({SOLVAN_SQLITE3, file_, sql}); }

  // The standard output of a program run with the arguments (argv[0] its path).
  static std::string ProgramOutput(std::vector<std::string> args) {
    solvan::process::TChildOptions options;
    options.argv = std::move(args);
    options.idle_priority = false;
    options.output = solvan::process::TChildOutput::Pipe;
    try {
      solvan::process::TChildProcess child(options);
      std::string out = child.ReadAllOutput();
      child.Wait(-1);
      return out;
    } catch (const std::system_error& e) {
      return e.what();
    }
  }

  solvan::registry::ScopedTestRegistry registry_;
  solvan::testing::TempFolder temp_{"solvan-tv"};
  std::string folder_ = temp_.Path();
  std::string file_ = folder_ + "tv/listings.1.dat";
  solvan::com::ComPtr<IDB> db_;
};

}  // namespace solvan::tv::testing
