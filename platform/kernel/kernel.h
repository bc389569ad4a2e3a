#pragma once
// Named objects shared between the processes of one user: mutexes, events and
// shared memory blocks, all kept as files in the per-user runtime folder.
//
// An object exists while at least one handle (one of the objects below, in any
// process) is open; a process that dies closes its handles with it, so a stale
// file left behind counts as "not existing" for the next opener. Failures are
// std::system_error whose code is the system error and whose what() names the
// object.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace solvan::kernel {

struct NamedEventState;  // the event's shared words, private to the implementation

// The per-user runtime folder, ending in "/": $SOLVAN_RUNTIME_DIR when set,
// else $XDG_RUNTIME_DIR/solvan, else /tmp/solvan-<uid>. It is created with
// mode 0700. An existing folder that belongs to another user, or is not a
// real folder, is refused (std::runtime_error); one of ours with a looser mode
// is set back to 0700.
std::string RuntimeFolder();

// A name made safe as a file name: letters, digits, '.', '-' and '_' stay,
// every other byte becomes '%' and two upper-case hex digits. Throws
// std::invalid_argument for an empty name or one whose safe form is too long.
std::string SafeObjectName(const std::string& name);

// The calling thread's system id, for log lines.
uint32_t CurrentThreadId();

// A named mutex. Every handle keeps the mutex in existence; at most one
// handle owns it at a time (two handles in one process exclude each other
// too; one handle is for one thread at a time). Ownership ends with Release,
// with the handle, or with the process that holds it.
class NamedMutex {
 public:
  // Creates or opens the mutex. With initial_owner, a handle that creates the
  // mutex owns it at once; an existing mutex is only opened.
  static NamedMutex Create(const std::string& name, bool initial_owner = false);

  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();

  // The mutex existed (another handle was open) before this one was made.
  bool already_existed() const { return already_existed_; }
  bool owned() const { return owned_; }
  const std::string& name() const { return name_; }

  // Takes ownership, waiting up to timeout_ms (negative: no limit). True when
  // this handle owns the mutex afterwards (also when it already did).
  bool Wait(int timeout_ms = -1);
  // Gives ownership up; nothing when this handle does not own it.
  void Release();

 private:
  NamedMutex(std::string name, int fd, bool existed);
  void Close();
  std::string name_;
  int fd_ = -1;
  bool already_existed_ = false;
  bool owned_ = false;
};

// A named event, manual or automatic reset. Set releases the waiters: every
// waiter while a manual-reset event stays set, exactly one for an auto-reset
// event (which then is reset again).
class NamedEvent {
 public:
  // Creates or opens the event. When it exists already, manual_reset and
  // initially_set are ignored and the existing state stays.
  static NamedEvent Create(const std::string& name, bool manual_reset, bool initially_set);
  // Opens an existing event; nothing when no handle of it is open anywhere.
  static std::optional<NamedEvent> Open(const std::string& name);

  NamedEvent(NamedEvent&& other) noexcept;
  NamedEvent& operator=(NamedEvent&& other) noexcept;
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  ~NamedEvent();

  bool already_existed() const { return already_existed_; }
  bool manual_reset() const;
  const std::string& name() const { return name_; }

  void Set();
  void Reset();
  // Releases the waiters that wait at this moment (all of them for a
  // manual-reset event, one for an auto-reset event) and leaves the event
  // not set.
  void Pulse();
  // True when the event is set, without consuming an auto-reset event.
  bool IsSet() const;
  // Waits until the event is set or released, up to timeout_ms (negative: no
  // limit). True when signalled, false on time-out. An auto-reset event is
  // consumed by the waiter it releases.
  bool Wait(int timeout_ms);

 private:
  NamedEvent(std::string name, int fd, NamedEventState* state, bool existed);
  void Close();
  std::string name_;
  int fd_ = -1;
  NamedEventState* state_ = nullptr;
  bool already_existed_ = false;
};

// A named block of shared memory, zero-filled when first created.
class NamedSharedMemory {
 public:
  // Creates or opens the block. An existing block keeps its contents; it must
  // be at least size bytes long (std::system_error with EINVAL otherwise).
  static NamedSharedMemory Create(const std::string& name, size_t size);
  // Opens an existing block at its own size; nothing when it does not exist.
  static std::optional<NamedSharedMemory> Open(const std::string& name);

  NamedSharedMemory(NamedSharedMemory&& other) noexcept;
  NamedSharedMemory& operator=(NamedSharedMemory&& other) noexcept;
  NamedSharedMemory(const NamedSharedMemory&) = delete;
  NamedSharedMemory& operator=(const NamedSharedMemory&) = delete;
  ~NamedSharedMemory();

  bool already_existed() const { return already_existed_; }
  const std::string& name() const { return name_; }
  // The shared bytes (aligned to 64 bytes) and their count.
  void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  static std::optional<NamedSharedMemory> OpenOrCreate(const std::string& name, bool create, size_t size);
  NamedSharedMemory(std::string name, int fd, void* base, size_t mapped, size_t size, bool existed);
  void Close();
  std::string name_;
  int fd_ = -1;
  void* base_ = nullptr;
  size_t mapped_ = 0;
  void* data_ = nullptr;
  size_t size_ = 0;
  bool already_existed_ = false;
};

}  // namespace solvan::kernel
