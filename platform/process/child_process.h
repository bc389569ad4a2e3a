#pragma once
// Outside programs run as child processes: started with an argument vector
// (never through a shell) in a process group of their own, at idle priority,
// with standard input from /dev/null and no descriptor but 0 to 2 inherited.
//
// A child is waited for and ended from the thread that started it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace solvan::process {

struct TChildOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string working_folder;     // empty: the caller's
  bool idle_priority = true;      // SCHED_IDLE and nice 19
};

class TChildProcess {
 public:
  // Starts the program; raises std::system_error (the reason of the failed
  // start, for a program that cannot be run too).
  explicit TChildProcess(const TChildOptions& options);
  // Ends a child still running (as Terminate does).
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits up to timeout_ms for the child to end; true once it has ended.
  bool Wait(int timeout_ms);
  // Its exit status once ended: the exit code, or 128 plus the number of the
  // signal that killed it.
  int ExitCode() const { return exit_code_; }
  // SIGTERM to the child's group, SIGKILL to the group when the child has
  // not ended 5 seconds later; then the child is reaped.
  void Terminate();

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int exit_code_ = -1;
};

}  // namespace solvan::process
