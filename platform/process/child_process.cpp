#include "platform/process/child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace solvan::process {

namespace {

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void RunChild(const std::vector<char*>& argv, const TChildOptions& options, int report) {
  setpgid(0, 0);
  if (options.idle_priority) {
    struct sched_param param {};
    sched_setscheduler(0, SCHED_IDLE, &param);
    setpriority(PRIO_PROCESS, 0, 19);
  }
  int err = 0;
  if (!options.working_folder.empty() && chdir(options.working_folder.c_str()) != 0) err = errno;
  const int null = err ? -1 : open("/dev/null", O_RDONLY);
  if (!err && (null < 0 || dup2(null, 0) < 0)) err = errno;
  if (!err) {
    if (null > 0) close(null);
    // Every descriptor above 2 goes, but the pipe that reports a failed exec
    // (closed by exec itself).
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != report) close(fd);
    execv(argv[0], argv.data());
    err = errno;
  }
  [[maybe_unused]] ssize_t n = write(report, &err, sizeof err);
  _exit(127);
}

}  // namespace

TChildProcess::TChildProcess(const TChildOptions& options) {
  if (options.argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "No program to run");
  std::vector<char*> argv;
  for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(fds[0]);
    close(fds[1]);
    throw std::system_error(err, std::generic_category(), "fork");
  }
  if (pid == 0) RunChild(argv, options, fds[1]);
  close(fds[1]);
  // Both sides set the group, so that a signal to it reaches the child at once.
  setpgid(pid, pid);
  int err = 0;
  ssize_t n;
  while ((n = read(fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(fds[0]);
  pid_ = pid;
  if (n == sizeof err) {
    Wait(-1);
    throw std::system_error(err, std::generic_category(), options.argv[0]);
  }
}

TChildProcess::~TChildProcess() {
  if (!ended_) Terminate();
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
