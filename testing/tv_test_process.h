// What the TV engine's tests use to run programs beside them (the engine's
// test program, Debian's sqlite3): started with an argument vector, their
// standard output and error read back through one pipe.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tvtest {

struct Spawned {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output and error
  int in = -1;   // write end of its standard input, when piped
};

// Starts a program with its standard input from `input_file` (or /dev/null),
// or from a pipe that the caller writes when `input_file` is empty.
inline Spawned Spawn(const std::vector<std::string>& argv, const std::string& input_file = "/dev/null") {
  int fds[2];
  int in_fds[2] = {-1, -1};
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  if (input_file.empty() && pipe(in_fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input_file.empty()) {
    posix_spawn_file_actions_adddup2(&actions, in_fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, in_fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Spawned s;
  const int rc = posix_spawn(&s.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (in_fds[0] >= 0) close(in_fds[0]);
  if (rc != 0) {
    close(fds[0]);
    if (in_fds[1] >= 0) close(in_fds[1]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  s.out = fds[0];
  s.in = in_fds[1];
  return s;
}

// Reads the child's output until `text` appears in it; false when the output
// ends first.
inline bool ReadUntil(const Spawned& s, const std::string& text, std::string* seen = nullptr) {
  std::string out;
  char c;
  while (out.find(text) == std::string::npos) {
    if (read(s.out, &c, 1) != 1) {
      if (seen) *seen = out;
      return false;
    }
    out += c;
  }
  if (seen) *seen = out;
  return true;
}

// Starts Debian's sqlite3 holding a write transaction on `file` until its
// input gets "rollback;" or closes. It waits for any other writer rather than
// failing beside it, and stops at an error, so the text it prints once it
// holds the lock never follows a failed begin. False when it never held it.
inline bool HoldWriteLock(const std::string& sqlite3, const std::string& file, Spawned* holder) {
  *holder = Spawn({sqlite3, "-batch", "-bail", "-cmd", ".timeout 60000", file}, "");
  const std::string begin = "begin immediate;\nselect 'write lock held';\n";
  if (write(holder->in, begin.data(), begin.size()) != static_cast<ssize_t>(begin.size())) return false;
  return ReadUntil(*holder, "write lock held\n");
}

// Closes its input, waits for the program; its exit status and everything
// it printed.
inline std::pair<int, std::string> Finish(Spawned s) {
  if (s.in >= 0) close(s.in);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(s.out, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(s.out);
  int status = 0;
  waitpid(s.pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

inline std::pair<int, std::string> RunProgram(const std::vector<std::string>& argv,
                                              const std::string& input_file = "/dev/null") {
  return Finish(Spawn(argv, input_file));
}

}  // namespace tvtest
