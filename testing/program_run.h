// For tests: the real program as a child process, with a registry, an
// installation (root, data, plug-ins and library folders) and a runtime
// folder of its own, all in a temporary folder removed afterwards.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/process/child_process.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"

namespace solvan::testing {

// The whole file; empty when it cannot be read.
std::string ReadTextFile(const std::string& path);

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

  // Starts the program with the arguments; its standard output and error go
  // to Stdout() and Stderr(). Answers its process id (0 when it cannot start).
  pid_t Start(const std::vector<std::string>& args);
  // The same for another program of the same staged tree.
  pid_t Start(const std::string& program, const std::vector<std::string>& args);
  // The exit code (128 + the signal when killed); -1 when the child does not
  // end within the time.
  int Wait(pid_t pid, int seconds = 20);
  // Whether the child has ended (a pid of 0 or below counts as ended); it
  // stays waitable.
  static bool Ended(pid_t pid);
  // Whether the file holds the text within the time.
  bool WaitForText(const std::string& file, const std::string& text, int seconds = 20) const;

 private:
  std::string program_;
  solvan::registry::ScopedTestRegistry registry_;
  TempFolder folder_;
  std::vector<std::unique_ptr<solvan::process::TChildProcess>> children_;
};

}  // namespace solvan::testing
