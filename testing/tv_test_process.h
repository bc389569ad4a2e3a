// What the TV engine's tests use to run programs beside them (the engine's
// test program, Debian's sqlite3): started with an argument vector, their
// standard output and error read back through one pipe.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process/child_process.h"

namespace tvtest {

// A program running beside the test, ended at the latest when this goes.
struct Spawned {
  std::unique_ptr<solvan::process::TChildProcess> child;

  pid_t pid() const { return child ? child->pid() : -1; }
  // Writes to its standard input, when piped; false when it no longer reads.
  bool Write(std::string_view text) { return child && child->WriteInput(text); }
};

// Starts a program with its standard input from `input_file` (or /dev/null),
// or from a pipe that the caller writes when `input_file` is empty.
inline Spawned Spawn(const std::vector<std::string>& argv, const std::string& input_file = "/dev/null") {
  using solvan::process::TChildInput;
  solvan::process::TChildOptions options;
  options.argv = argv;
  options.idle_priority = false;
  options.output = solvan::process::TChildOutput::Pipe;
  if (input_file.empty()) {
    options.input = TChildInput::Pipe;
  } else if (input_file != "/dev/null") {
    options.input = TChildInput::File;
    options.input_file = input_file;
  }
  try {
    return Spawned{std::make_unique<solvan::process::TChildProcess>(options)};
  } catch (const std::system_error& e) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + e.what());
  }
}

// Reads the child's output until `text` appears in it; false when the output
// ends first. `seen` gets everything it has written so far.
inline bool ReadUntil(const Spawned& s, const std::string& text, std::string* seen = nullptr) {
  const bool found = s.child->ReadOutputUntil(text);
  if (seen) *seen = s.child->Output();
  return found;
}

// Starts Debian's sqlite3 holding a write transaction on `file` until its
// input gets "rollback;" or closes. It waits for any other writer rather than
// failing beside it, and stops at an error, so the text it prints once it
// holds the lock never follows a failed begin. False when it never held it.
inline bool HoldWriteLock(const std::string& sqlite3, const std::string& file, Spawned* holder) {
  *holder = Spawn({sqlite3, "-batch", "-bail", "-cmd", ".timeout 60000", file}, "");
  return holder->Write("begin immediate;\nselect 'write lock held';\n") && ReadUntil(*holder, "write lock held\n");
}

// Closes its input, waits for the program; its exit status (128 plus the
// signal's number for one a signal ended) and everything it printed.
inline std::pair<int, std::string> Finish(Spawned& s) {
  s.child->CloseInput();
  std::string out = s.child->ReadAllOutput();
  s.child->Wait(-1);
  return {s.child->ExitCode(), out};
}

inline std::pair<int, std::string> RunProgram(const std::vector<std::string>& argv,
                                              const std::string& input_file = "/dev/null") {
  Spawned s = Spawn(argv, input_file);
  return Finish(s);
}

}  // namespace tvtest
