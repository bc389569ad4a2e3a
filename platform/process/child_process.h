#pragma once
// Outside programs run as child processes: started with an argument vector
// (never through a shell) in a process group of their own, at idle priority
// unless told otherwise, with standard input from /dev/null (or a pipe or a
// file) and no descriptor but 0 to 2 inherited.
//
// A child is waited for, fed, read and ended from the thread that started it.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace solvan::process {

// Where the child's standard input comes from.
enum class TChildInput { Null, Pipe, File };
// Where its standard output and error go.
enum class TChildOutput { Inherit, Pipe, Files };

struct TChildOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string working_folder = {};  // empty: the caller's
  bool idle_priority = true;      // SCHED_IDLE and nice 19
  // argv[0] without a "/" is looked for in the folders of PATH.
  bool search_path = false;
  // Standard input: /dev/null, a pipe the caller writes (WriteInput,
  // CloseInput), or input_file.
  TChildInput input = TChildInput::Null;
  std::string input_file = {};
  // Standard output and error: the caller's, one pipe for both that the
  // caller reads (ReadOutputUntil, ReadAllOutput), or appended to
  // output_file and error_file (made when missing; an empty error_file leaves
  // standard error the caller's).
  TChildOutput output = TChildOutput::Inherit;
  std::string output_file = {};
  std::string error_file = {};
  // The child's environment ("NAME=value" each); empty: the caller's.
  std::vector<std::string> environment = {};
};

// Splits a parameter text once with the shell's quoting rules and nothing
// else: no variables, commands, globs or operators. Raises
// std::invalid_argument with the reason when the quoting does not close.
std::vector<std::string> SplitParameters(const std::string& text);

// Starts the program and leaves it running, with no handle kept: the message
// loop (GLib's default main context) reaps it when it ends. Raises as
// TChildProcess does. Pipes make no sense here: take Null or File input and
// Inherit or Files output.
pid_t StartDetached(const TChildOptions& options);

class TChildProcess {
 public:
  // Starts the program; raises std::system_error (the reason of the failed
  // start, for a program that cannot be run or found too).
  explicit TChildProcess(const TChildOptions& options);
  // Ends a child still running (as Terminate does).
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits up to timeout_ms (-1: without end) for the child to end; true once
  // it has ended.
  bool Wait(int timeout_ms);
  // Its exit status once ended: the exit code, or 128 plus the number of the
  // signal that killed it.
  int ExitCode() const { return exit_code_; }
  // SIGTERM to the child's group, SIGKILL to the group when the child has
  // not ended 5 seconds later; then the child is reaped.
  void Terminate();

  // ---- With TChildInput::Pipe ----
  // Writes all of text; false when the child no longer reads.
  bool WriteInput(std::string_view text);
  // The child reads the end of its input.
  void CloseInput();

  // ---- With TChildOutput::Pipe ----
  // Reads until text shows in what came after the previous match (or the
  // start); false when the output ends first.
  bool ReadOutputUntil(std::string_view text);
  // Reads until the output ends (the child and whatever it started closed
  // it); everything the child wrote.
  const std::string& ReadAllOutput();
  // Reads what the output holds now, without waiting (for a caller that
  // serves the child's peer on its own thread); false once the output ended.
  bool ReadAvailable();
  // What has been read so far.
  const std::string& Output() const { return output_; }

 private:
  friend pid_t StartDetached(const TChildOptions& options);

  // Appends what one read brings; false at the end of the output.
  bool ReadSome();
  void CloseOutput();

  pid_t pid_ = -1;
  bool ended_ = false;
  int exit_code_ = -1;
  int input_ = -1;
  int output_fd_ = -1;
  std::string output_;
  size_t matched_ = 0;  // where the next ReadOutputUntil looks from
};

}  // namespace solvan::process
