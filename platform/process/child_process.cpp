#include "platform/process/child_process.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

extern char** environ;

namespace solvan::process {

namespace {

// The program a name without a "/" stands for in PATH; the name itself when
// none is found (the start then fails with ENOENT).
std::string FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!folders.empty()) {
    const size_t colon = folders.find(':');
    std::string folder(folders.substr(0, colon));
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return name;
}

void CloseBoth(int fds[2]) {
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) close(fds[i]);
}

// Frees a spawn description's parts at the end of the scope.
struct TSpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  TSpawnParts() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~TSpawnParts() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

// posix_spawn rather than fork: it shares the caller's memory until the exec,
// so that starting a child costs the same for a large (or sanitized) caller
// as for a small one, and a failed exec comes back as its error.
TChildProcess::TChildProcess(const TChildOptions& options) {
  if (options.argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "No program to run");
  const std::string program = options.search_path ? FindInPath(options.argv[0]) : options.argv[0];
  std::vector<char*> argv;
  for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : options.environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  char* const* envp = options.environment.empty() ? environ : env.data();
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  if ((options.input == TChildInput::Pipe && pipe2(input, O_CLOEXEC) != 0) ||
      (options.output == TChildOutput::Pipe && pipe2(output, O_CLOEXEC) != 0)) {
    const int err = errno;
    CloseBoth(input);
    CloseBoth(output);
    throw std::system_error(err, std::generic_category(), "pipe");
  }
  TSpawnParts parts;
  posix_spawn_file_actions_t* actions = &parts.actions;
  // The working folder first: relative file names below are the child's.
  if (!options.working_folder.empty()) posix_spawn_file_actions_addchdir_np(actions, options.working_folder.c_str());
  if (options.input == TChildInput::Pipe)
    posix_spawn_file_actions_adddup2(actions, input[0], 0);
  else
    posix_spawn_file_actions_addopen(actions, 0,
                                     options.input == TChildInput::File ? options.input_file.c_str() : "/dev/null",
                                     O_RDONLY, 0);
  if (options.output == TChildOutput::Pipe) {
    posix_spawn_file_actions_adddup2(actions, output[1], 1);
    posix_spawn_file_actions_adddup2(actions, output[1], 2);
  } else if (options.output == TChildOutput::Files) {
    posix_spawn_file_actions_addopen(actions, 1, options.output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (!options.error_file.empty())
      posix_spawn_file_actions_addopen(actions, 2, options.error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  // Every descriptor above 2 goes, also those opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  posix_spawnattr_setpgroup(&parts.attributes, 0);
  posix_spawnattr_setflags(&parts.attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  int err = 0;
  auto spawn = [&] { err = posix_spawn(&pid, program.c_str(), actions, &parts.attributes, argv.data(), envp); };
  if (options.idle_priority) {
    // The C library's spawn attributes know no idle class, and a thread that
    // has entered it may not leave: a thread of its own enters it and nice 19,
    // and the child inherits both from that thread.
    std::thread([&] {
      struct sched_param param {};
      sched_setscheduler(0, SCHED_IDLE, &param);
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
      spawn();
    }).join();
  } else {
    spawn();
  }
  if (input[0] >= 0) close(input[0]);
  if (output[1] >= 0) close(output[1]);
  input_ = input[1];
  output_fd_ = output[0];
  if (err != 0) {
    CloseInput();
    CloseOutput();
    throw std::system_error(err, std::generic_category(), options.argv[0]);
  }
  pid_ = pid;
}

std::vector<std::string> SplitParameters(const std::string& text) {
  std::vector<std::string> words;
  // GLib refuses a text of blanks only; it holds no words.
  if (text.find_first_not_of(" \t\n") == std::string::npos) return words;
  gint count = 0;
  gchar** parts = nullptr;
  GError* error = nullptr;
  if (!g_shell_parse_argv(text.c_str(), &count, &parts, &error)) {
    const std::string reason = error != nullptr ? error->message : "unreadable parameters";
    g_clear_error(&error);
    throw std::invalid_argument(reason);
  }
  for (gint i = 0; i < count; ++i) words.emplace_back(parts[i]);
  g_strfreev(parts);
  return words;
}

pid_t StartDetached(const TChildOptions& options) {
  TChildProcess child(options);
  const pid_t pid = child.pid_;
  child.ended_ = true;  // the loop's watch reaps it, not the destructor
  g_child_watch_add(pid, [](GPid, gint, gpointer) {}, nullptr);
  return pid;
}

TChildProcess::~TChildProcess() {
  CloseInput();
  if (!ended_) Terminate();
  CloseOutput();
}

bool TChildProcess::WriteInput(std::string_view text) {
  // A child that no longer reads must not end the caller: SIGPIPE is held
  // back in this thread for the writes, and one it raised is taken back.
  sigset_t pipe_signal, before, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  bool ok = input_ >= 0;
  while (ok && !text.empty()) {
    const ssize_t n = write(input_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) text.remove_prefix(static_cast<size_t>(n));
  }
  if (!ok && !was_pending) {
    const struct timespec none {};
    sigtimedwait(&pipe_signal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ok;
}

void TChildProcess::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

bool TChildProcess::ReadSome() {
  if (output_fd_ < 0) return false;
  char buf[4096];
  ssize_t n;
  while ((n = read(output_fd_, buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  if (n <= 0) {
    CloseOutput();
    return false;
  }
  output_.append(buf, static_cast<size_t>(n));
  return true;
}

void TChildProcess::CloseOutput() {
  if (output_fd_ >= 0) close(output_fd_);
  output_fd_ = -1;
}

bool TChildProcess::ReadOutputUntil(std::string_view text) {
  for (;;) {
    const size_t at = output_.find(text, matched_);
    if (at != std::string::npos) {
      matched_ = at + text.size();
      return true;
    }
    if (!ReadSome()) return false;
  }
}

bool TChildProcess::ReadAvailable() {
  for (;;) {
    if (output_fd_ < 0) return false;
    pollfd ready{output_fd_, POLLIN, 0};
    int n;
    while ((n = poll(&ready, 1, 0)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return true;
    if (!ReadSome()) return false;
  }
}

const std::string& TChildProcess::ReadAllOutput() {
  while (ReadSome()) {
  }
  return output_;
}

bool TChildProcess::Wait(int timeout_ms) {
  if (ended_) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, timeout_ms < 0 ? 0 : WNOHANG);
    if (r == pid_) {
      ended_ = true;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
      return true;
    }
    if (r < 0 && errno != EINTR) {
      ended_ = true;
      return true;
    }
    if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The child is not reaped before the group's last signal: while it is a
// zombie its id, which names the group, cannot be given to another process.
void TChildProcess::Terminate() {
  if (ended_) return;
  kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // What the group started besides the child goes with it.
  kill(-pid_, SIGKILL);
  Wait(-1);
}

}  // namespace solvan::process
