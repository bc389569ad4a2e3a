// For tests: the real program as a child process, with a registry, an
// installation (root, data, plug-ins and library folders) and a runtime
// folder of its own, all in a temporary folder removed afterwards.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/child_process.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"

namespace solvan::testing {

// The whole file; empty when it cannot be read.
std::string ReadTextFile(const std::string& path);
// How often the part occurs in the text, without overlaps.
size_t Occurrences(const std::string& text, const std::string& part);
// Whether the child has ended (it stays to be reaped); true for no child (pid <= 0).
bool Ended(pid_t pid);

class ProgramRun {
 public:
  // program: the staged main program (its folder holds "wizard.xml" and the
  // suite's type library, which is registered in the test registry). Makes
  // the folders root/, data/, plugins/, library/ and run/ and points the
  // installation key and the runtime folder at them. Throws
  // std::runtime_error when the installation cannot be made.
  ProgramRun(std::string program, std::string_view stem);
  // Kills the children still running.
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // The temporary folder, with a trailing "/".
  const std::string& Base() const { return folder_.Path(); }
  std::string UiLog() const { return Base() + "data/logs/OVTV.log"; }
  std::string ServiceLog() const { return Base() + "data/logs/OVTV.service.log"; }
  std::string Stderr() const { return Base() + "stderr.txt"; }
  std::string Stdout() const { return Base() + "stdout.txt"; }

  // The source tree's default theme copied into root/themes/default/.
  void InstallDefaultTheme(const std::string& source_dir);
  // plugins/NAME/ holding links to NAME.so, NAME.plugin and NAME.tlb of the folder.
  void LinkPlugin(const std::string& folder, const std::string& name);
  // Whether the file comes to hold the part `count` times while the child
  // runs, waiting up to the time (generous: the machine may be loaded).
  bool WaitForCount(const std::string& file, const std::string& part, size_t count, pid_t pid,
                    int seconds = 90) const;

  // Starts the program with the arguments; its standard output and error go
  // to Stdout() and Stderr(). Answers its process id (0 when it cannot start).
  pid_t Start(const std::vector<std::string>& args);
  // The same for another program of the same staged tree.
  pid_t Start(const std::string& program, const std::vector<std::string>& args);
  // The exit code (128 + the signal when killed); -1 when the child does not
  // end within the time.
  int Wait(pid_t pid, int seconds = 20);
  // Whether the file holds the text within the time.
  bool WaitForText(const std::string& file, const std::string& text, int seconds = 20) const;

 private:
  std::string program_;
  solvan::registry::ScopedTestRegistry registry_;
  TempFolder folder_;
  std::vector<std::unique_ptr<solvan::process::TChildProcess>> children_;
};

// A variable of the program's environment for one test, put back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace solvan::testing
