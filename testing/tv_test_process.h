// What the TV engine's tests use to run programs beside them (the engine's
// test program, Debian's sqlite3): started with an argument vector, their
// standard output and error read back through one pipe.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/child_process.h"

namespace tvtest {

// A running program; going, it ends one still running.
using Spawned = std::unique_ptr<solvan::process::TChildProcess>;

// Starts a program with its standard input from `input_file` (or /dev/null),
// or from a pipe that the caller writes (Spawned::WriteInput) when
// `input_file` is empty.
inline Spawned Spawn(const std::vector<std::string>& argv, const std::string& input_file = "/dev/null") {
  using solvan::process::TChildInput;
  solvan::process::TChildOptions options{argv, "", false};
  options.input = input_file.empty() ? TChildInput::Pipe : TChildInput::File;
  options.input_file = input_file;
  options.output = solvan::process::TChildOutput::Pipe;
  return std::make_unique<solvan::process::TChildProcess>(options);
}

// Reads the child's output until `text` appears in it (after what the last
// call found); false when the output ends first.
inline bool ReadUntil(const Spawned& s, const std::string& text, std::string* seen = nullptr) {
  const bool found = s->ReadOutputUntil(text);
  if (seen) *seen = s->Output();
  return found;
}

// Starts Debian's sqlite3 holding a write transaction on `file` until its
// input gets "rollback;" or closes. It waits for any other writer rather than
// failing beside it, and stops at an error, so the text it prints once it
// holds the lock never follows a failed begin. False when it never held it.
inline bool HoldWriteLock(const std::string& sqlite3, const std::string& file, Spawned* holder) {
  *holder = Spawn({sqlite3, "-batch", "-bail", "-cmd", ".timeout 60000", file}, "");
  return (*holder)->WriteInput("begin immediate;\nselect 'write lock held';\n") &&
         ReadUntil(*holder, "write lock held\n");
}

// Closes its input, waits for the program; its exit status (128 plus the
// signal's number when one ended it) and everything it printed.
inline std::pair<int, std::string> Finish(Spawned& s) {
  s->CloseInput();
  std::string out = s->ReadAllOutput();
  s->Wait(-1);
  return {s->ExitCode(), std::move(out)};
}

inline std::pair<int, std::string> RunProgram(const std::vector<std::string>& argv,
                                              const std::string& input_file = "/dev/null") {
  Spawned s = Spawn(argv, input_file);
  return Finish(s);
}

}  // namespace tvtest
