// For engine tests: the suite's and the engine's type libraries registered
// in a private registry, and a fresh listings file in a temporary folder that
// goes with the fixture. Needs SUITE_TYPELIB and TV_TYPELIB defined.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/db/db.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/object/tv_object.h"

extern char** environ;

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
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (rc == 0) waitpid(pid, nullptr, 0);
    return out;
  }

  solvan::registry::ScopedTestRegistry registry_;
  solvan::testing::TempFolder temp_{"solvan-tv"};
  std::string folder_ = temp_.Path();
  std::string file_ = folder_ + "tv/listings.1.dat";
  solvan::com::ComPtr<IDB> db_;
};

}  // namespace solvan::tv::testing
