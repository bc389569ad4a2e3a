/*
 * Ends this process, or reports its start as blocked, when marker files exist in the runtime
 * folder. StartKillSwitch posts the quit request itself if the marker is already there; otherwise
 * it makes one watcher thread that waits on the folder and posts the request later. Either way the
 * request runs from the message loop, not on the watcher's thread. The watcher pointer is shared
 * under watcher_mutex, and stopping the watcher joins its thread.
 */
#include "host/runtime/ipc/outside_quit.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "host/runtime/forms/message_box.h"
#include "platform/kernel/kernel.h"
#include "platform/loop/message_loop.h"

using solvan::loop::MessageLoop;
using solvan::ipc::CanStartMarkerPath;
using solvan::ipc::kCanStartMarker;
using solvan::ipc::kKillSwitchMarker;
using solvan::ipc::kUpdateCaption;
using solvan::ipc::kUpdateText;

namespace {

// lstat does not follow links, so a dangling symbolic link counts as a marker too; any error reads
// as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Hands the quit request to the loop thread; no request quits the loop.
void PostQuit(const TQuitRequest& on_quit) {
  // The request is captured by copy, so it stays valid after the watcher is gone.
  MessageLoop::Instance().Post([on_quit] {
    if (on_quit)
      on_quit();
    else
      MessageLoop::Instance().Quit();
  });
}

// The watcher thread: waits for the marker with a wake-up descriptor for Stop.
class TKillThread {
 public:
  TKillThread(std::string folder, std::string marker, TQuitRequest on_quit)
      : folder_(std::move(folder)), marker_(std::move(marker)), on_quit_(std::move(on_quit)) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw std::runtime_error("Unable to create the watcher's wake-up");
    thread_ = std::thread([this] { Execute(); });
  }
  ~TKillThread() {
    Terminate();
    // The thread polls wake_, so the descriptor may be closed only after the join.
    if (thread_.joinable()) thread_.join();
    ::close(wake_);
  }
  void Terminate() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }
  bool Running() const { return running_; }

 private:
  void Execute() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 5);
    // A change of the runtime folder wakes the watcher at once; without
    // inotify it still looks every 500 ms.
    int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The watch is set before the first look at the marker, so a marker created in between is not
    // missed.
    if (notify >= 0 &&
        ::inotify_add_watch(notify, folder_.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE) < 0) {
      ::close(notify);
      notify = -1;
    }
    for (;;) {
      if (Exists(marker_)) {
        running_ = false;  // before the request, which may run at once
        PostQuit(on_quit_);
        break;
      }
      pollfd fds[2] = {{wake_, POLLIN, 0}, {notify, POLLIN, 0}};
      int r = ::poll(fds, notify >= 0 ? 2 : 1, 500);
      // Nothing reads wake_, so once Terminate has written to it, it stays readable and a stop
      // asked for before the poll still ends the loop.
      if (r > 0 && (fds[0].revents & POLLIN)) break;
      if (r > 0 && notify >= 0 && (fds[1].revents & POLLIN)) {
        char buffer[4096];
        // Empties the queue, or the next poll would return at once; the events' content is ignored
        // because only the marker test decides.
        while (::read(notify, buffer, sizeof buffer) > 0) {
        }
      }
    }
    if (notify >= 0) ::close(notify);
    running_ = false;
  }

  std::string folder_, marker_;
  TQuitRequest on_quit_;
  int wake_ = -1;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

std::mutex watcher_mutex;
// One watcher per process; destroyed (stopped) with the process's statics.
std::unique_ptr<TKillThread> watcher;

}  // namespace

std::string solvan::ipc::KillSwitchMarkerPath() { return solvan::kernel::RuntimeFolder() + std::string(kKillSwitchMarker); }
std::string solvan::ipc::CanStartMarkerPath() { return solvan::kernel::RuntimeFolder() + std::string(kCanStartMarker); }

void StartKillSwitch(TQuitRequest on_quit) {
  std::lock_guard lock(watcher_mutex);
  // A watcher whose thread has ended still counts here until StopKillSwitch clears it.
  if (watcher) return;
  std::string folder, marker;
  try {
    folder = solvan::kernel::RuntimeFolder();
    marker = folder + std::string(kKillSwitchMarker);
  } catch (const std::exception&) {
    return;  // no runtime folder: no watcher
  }
  if (Exists(marker)) {
    PostQuit(on_quit);
    return;
  }
  try {
    watcher = std::make_unique<TKillThread>(folder, marker, std::move(on_quit));
  } catch (const std::exception&) {
    watcher.reset();
  }
}

void StopKillSwitch() {
  std::unique_ptr<TKillThread> old;
  {
    std::lock_guard lock(watcher_mutex);
    // Taken out under the lock but destroyed after it, so other callers do not wait for the join.
    old = std::move(watcher);
  }
  old.reset();
}

bool solvan::ipc::KillSwitchWatching() {
  std::lock_guard lock(watcher_mutex);
  return watcher && watcher->Running();
}

bool CanStart() {
  try {
    return !Exists(CanStartMarkerPath());
  } catch (const std::exception&) {
    return true;
  }
}

bool solvan::ipc::StartIsBlocked(bool service_role, int seconds) {
  if (CanStart()) return false;
  if (!service_role) {
    try {
      ShowTimedMessage(nullptr, std::string(kUpdateCaption), std::string(kUpdateText), seconds);
    } catch (const std::exception&) {
      // Without a display the start is refused all the same.
    }
  }
  return true;
}
