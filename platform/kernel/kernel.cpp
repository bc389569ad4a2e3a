#include "platform/kernel/kernel.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace solvan::kernel {

// Every object file carries two lock bytes. Byte 0 is the existence lock:
// each open handle holds a read lock on it, and whoever gets a write lock on
// it knows that no handle is open anywhere (the object is new or stale) and
// initialises it before turning the lock into a read lock. Byte 1 is a
// mutex's ownership. The locks are open-file-description locks, so two
// handles in one process exclude each other, a read/write conversion is
// atomic, and the kernel drops them when their process dies.

namespace {

constexpr off_t kExistenceByte = 0;
constexpr off_t kOwnershipByte = 1;
constexpr size_t kMaxSafeNameLength = 200;

[[noreturn]] void ThrowSystem(int err, const std::string& what) {
  throw std::system_error(err, std::system_category(), what);
}

// F_OFD_SETLK(W) on one byte; answers false when a non-waiting request meets
// a conflicting lock.
bool LockByte(int fd, short type, off_t byte, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

std::string ObjectPath(const std::string& name, const char* suffix) {
  return RuntimeFolder() + SafeObjectName(name) + suffix;
}

std::string Describe(const char* kind, const std::string& name) {
  return std::string(kind) + " \"" + name + "\"";
}

struct OpenedObject {
  int fd = -1;
  bool existed = false;
};

// Opens the object file at path and takes its existence lock. With create, a
// missing or stale object is made through init; without it, none answers fd
// -1 (and a stale file is marked invalid through invalidate). valid tells
// whether a live object's file is initialised; a file that an opener without
// create has just invalidated is retried.
OpenedObject OpenObject(const std::string& path, const std::string& what, bool create,
                        const std::function<void(int)>& init,
                        const std::function<bool(int)>& valid,
                        const std::function<void(int)>& invalidate) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    int fd = open(path.c_str(), flags, 0600);
    if (fd < 0) {
      if (!create && errno == ENOENT) return {};
      ThrowSystem(errno, "Unable to open " + what);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      int err = errno;
      close(fd);
      ThrowSystem(err, "Unable to open " + what);
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      close(fd);
      ThrowSystem(EPERM, "Unable to open " + what + ": its file is not a file of this user");
    }
    if (LockByte(fd, F_WRLCK, kExistenceByte, false)) {
      if (!create) {
        invalidate(fd);
        close(fd);
        return {};
      }
      try {
        init(fd);
      } catch (...) {
        close(fd);
        throw;
      }
      if (!LockByte(fd, F_RDLCK, kExistenceByte, false)) {
        int err = errno;
        close(fd);
        ThrowSystem(err, "Unable to lock " + what);
      }
      return {fd, false};
    }
    if (!LockByte(fd, F_RDLCK, kExistenceByte, true)) {
      int err = errno;
      close(fd);
      ThrowSystem(err, "Unable to lock " + what);
    }
    bool ok = false;
    try {
      ok = valid(fd);
    } catch (...) {
      close(fd);
      throw;
    }
    if (ok) return {fd, true};
    close(fd);
    std::this_thread::yield();
  }
  ThrowSystem(EAGAIN, "Unable to open " + what);
}

off_t FileSize(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Marks a stale file as uninitialised, so that a creator racing with us does
// not take it for a live object.
void InvalidateFile(int fd) {
  uint32_t zero = 0;
  if (FileSize(fd) >= static_cast<off_t>(sizeof zero)) (void)!pwrite(fd, &zero, sizeof zero, 0);
}

void* MapFile(int fd, size_t length, const std::string& what) {
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) ThrowSystem(errno, "Unable to map " + what);
  return p;
}

void ResizeFile(int fd, off_t size, const std::string& what) {
  // Through zero, so stale contents of a dead object do not survive.
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, size) != 0) ThrowSystem(errno, "Unable to size " + what);
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline (a negative timeout means no limit).
struct Deadline {
  explicit Deadline(int timeout_ms) : infinite(timeout_ms < 0) {
    if (!infinite) at = Clock::now() + std::chrono::milliseconds(timeout_ms);
  }
  bool Expired() const { return !infinite && Clock::now() >= at; }
  std::chrono::nanoseconds Left() const {
    return std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(at - Clock::now()));
  }
  bool infinite;
  Clock::time_point at{};
};

// $XDG_RUNTIME_DIR counts only when it is a folder of ours (a session
// started with su may inherit another user's).
bool UsableUserFolder(const char* path) {
  struct stat st {};
  return path != nullptr && path[0] == '/' && stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == geteuid();
}

}  // namespace

std::string RuntimeFolder() {
  std::string dir;
  if (const char* own = std::getenv("SOLVAN_RUNTIME_DIR"); own != nullptr && *own != '\0') {
    dir = own;
  } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); UsableUserFolder(xdg)) {
    dir = std::string(xdg) + "/solvan";
  } else {
    dir = "/tmp/solvan-" + std::to_string(geteuid());
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    ThrowSystem(errno, "Unable to create the runtime folder \"" + dir + "\"");
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR)
      throw std::runtime_error("The runtime folder \"" + dir + "\" is not a folder");
    ThrowSystem(errno, "Unable to open the runtime folder \"" + dir + "\"");
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    ThrowSystem(err, "Unable to open the runtime folder \"" + dir + "\"");
  }
  if (st.st_uid != geteuid()) {
    close(fd);
    throw std::runtime_error("The runtime folder \"" + dir + "\" belongs to another user");
  }
  if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
    int err = errno;
    close(fd);
    ThrowSystem(err, "Unable to restrict the runtime folder \"" + dir + "\"");
  }
  close(fd);
  return dir + "/";
}

std::string SafeObjectName(const std::string& name) {
  if (name.empty()) throw std::invalid_argument("A named object needs a name");
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '-' || c == '_';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (out.size() > kMaxSafeNameLength) throw std::invalid_argument("The object name \"" + name + "\" is too long");
  return out;
}

// Every log line asks, and the system call costs more than the rest of the
// prefix: each thread asks once. A forked child's thread has a new id, so
// the child forgets the one it inherited.
namespace {
thread_local uint32_t t_thread_id = 0;
}  // namespace

uint32_t CurrentThreadId() {
  static const bool forget_in_child = [] {
    pthread_atfork(nullptr, nullptr, [] { t_thread_id = 0; });
    return true;
  }();
  (void)forget_in_child;
  if (t_thread_id == 0) t_thread_id = static_cast<uint32_t>(gettid());
  return t_thread_id;
}

// ---------------------------------------------------------------- mutex

NamedMutex NamedMutex::Create(const std::string& name, bool initial_owner) {
  auto nothing = [](int) {};
  OpenedObject o = OpenObject(ObjectPath(name, ".mutex"), Describe("mutex", name), true, nothing,
                              [](int) { return true; }, nothing);
  NamedMutex mutex(name, o.fd, o.existed);
  if (initial_owner && !o.existed) mutex.Wait(0);
  return mutex;
}

NamedMutex::NamedMutex(std::string name, int fd, bool existed)
    : name_(std::move(name)), fd_(fd), already_existed_(existed) {}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      already_existed_(other.already_existed_),
      owned_(std::exchange(other.owned_, false)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Close();
    name_ = std::move(other.name_);
    fd_ = std::exchange(other.fd_, -1);
    already_existed_ = other.already_existed_;
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

NamedMutex::~NamedMutex() { Close(); }

void NamedMutex::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  owned_ = false;
}

bool NamedMutex::Wait(int timeout_ms) {
  if (fd_ < 0) return false;
  if (owned_) return true;
  if (timeout_ms < 0) return owned_ = LockByte(fd_, F_WRLCK, kOwnershipByte, true);
  // A lock request has no time-out of its own: poll, backing off to 10 ms.
  Deadline deadline(timeout_ms);
  std::chrono::nanoseconds pause = std::chrono::microseconds(500);
  for (;;) {
    if (LockByte(fd_, F_WRLCK, kOwnershipByte, false)) return owned_ = true;
    if (deadline.Expired()) return false;
    std::this_thread::sleep_for(std::min(pause, deadline.Left()));
    pause = std::min<std::chrono::nanoseconds>(pause * 2, std::chrono::milliseconds(10));
  }
}

void NamedMutex::Release() {
  if (!owned_) return;
  LockByte(fd_, F_UNLCK, kOwnershipByte, false);
  owned_ = false;
}

// ---------------------------------------------------------------- event

struct NamedEventState {
  std::atomic<uint32_t> magic;
  uint32_t manual;
  std::atomic<uint32_t> signalled;
  std::atomic<uint32_t> sequence;  // moves on every Set and Pulse; the futex word
  std::atomic<uint32_t> waiters;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

namespace {
constexpr uint32_t kEventMagic = 0x45564e54;
constexpr uint32_t kMemoryMagic = 0x4d454d53;
constexpr size_t kMemoryHeader = 64;

// A shared (not process-private) futex: the word lives in a file mapping that
// other processes see too.
void Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const struct timespec* timeout) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

void WakeAll(NamedEventState& s) {
  if (s.waiters.load() != 0) Futex(&s.sequence, FUTEX_WAKE, INT_MAX, nullptr);
}

// The live event state of fd's file, or nullptr when it is not initialised.
NamedEventState* MapEvent(int fd, const std::string& what) {
  if (FileSize(fd) < static_cast<off_t>(sizeof(NamedEventState))) return nullptr;
  auto* state = static_cast<NamedEventState*>(MapFile(fd, sizeof(NamedEventState), what));
  if (state->magic.load() == kEventMagic) return state;
  munmap(state, sizeof(NamedEventState));
  return nullptr;
}
}  // namespace

NamedEvent NamedEvent::Create(const std::string& name, bool manual_reset, bool initially_set) {
  std::string what = Describe("event", name);
  NamedEventState* state = nullptr;
  auto init = [&](int fd) {
    ResizeFile(fd, sizeof(NamedEventState), what);
    state = static_cast<NamedEventState*>(MapFile(fd, sizeof(NamedEventState), what));
    state->manual = manual_reset ? 1 : 0;
    state->signalled.store(initially_set ? 1 : 0);
    state->sequence.store(0);
    state->waiters.store(0);
    state->magic.store(kEventMagic);
  };
  auto valid = [&](int fd) { return (state = MapEvent(fd, what)) != nullptr; };
  OpenedObject o = OpenObject(ObjectPath(name, ".event"), what, true, init, valid, InvalidateFile);
  return NamedEvent(name, o.fd, state, o.existed);
}

std::optional<NamedEvent> NamedEvent::Open(const std::string& name) {
  std::string what = Describe("event", name);
  NamedEventState* state = nullptr;
  auto valid = [&](int fd) { return (state = MapEvent(fd, what)) != nullptr; };
  OpenedObject o = OpenObject(ObjectPath(name, ".event"), what, false, [](int) {}, valid, InvalidateFile);
  if (o.fd < 0) return std::nullopt;
  return NamedEvent(name, o.fd, state, true);
}

NamedEvent::NamedEvent(std::string name, int fd, NamedEventState* state, bool existed)
    : name_(std::move(name)), fd_(fd), state_(state), already_existed_(existed) {}

NamedEvent::NamedEvent(NamedEvent&& other) noexcept
    : name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      state_(std::exchange(other.state_, nullptr)),
      already_existed_(other.already_existed_) {}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
  if (this != &other) {
    Close();
    name_ = std::move(other.name_);
    fd_ = std::exchange(other.fd_, -1);
    state_ = std::exchange(other.state_, nullptr);
    already_existed_ = other.already_existed_;
  }
  return *this;
}

NamedEvent::~NamedEvent() { Close(); }

void NamedEvent::Close() {
  if (state_ != nullptr) munmap(state_, sizeof(NamedEventState));
  if (fd_ >= 0) close(fd_);
  state_ = nullptr;
  fd_ = -1;
}

bool NamedEvent::manual_reset() const { return state_ != nullptr && state_->manual != 0; }

void NamedEvent::Set() {
  if (state_ == nullptr) return;
  state_->signalled.store(1);
  state_->sequence.fetch_add(1);
  WakeAll(*state_);
}

void NamedEvent::Reset() {
  if (state_ != nullptr) state_->signalled.store(0);
}

void NamedEvent::Pulse() {
  if (state_ == nullptr) return;
  if (state_->manual == 0) {
    // One current waiter takes the signal; with none, nothing stays set.
    if (state_->waiters.load() != 0) Set();
    return;
  }
  state_->signalled.store(0);
  state_->sequence.fetch_add(1);
  WakeAll(*state_);
}

bool NamedEvent::IsSet() const { return state_ != nullptr && state_->signalled.load() != 0; }

bool NamedEvent::Wait(int timeout_ms) {
  if (state_ == nullptr) return false;
  NamedEventState& s = *state_;
  auto take = [&s] {
    if (s.manual != 0) return s.signalled.load() != 0;
    uint32_t one = 1;
    return s.signalled.compare_exchange_strong(one, 0);
  };
  if (take()) return true;
  if (timeout_ms == 0) return false;
  Deadline deadline(timeout_ms);
  // Registered before the sequence is read, so that a Set that sees no
  // waiter has moved the sequence before we read it.
  s.waiters.fetch_add(1);
  bool result = false;
  for (;;) {
    uint32_t seen = s.sequence.load();
    if (take()) {
      result = true;
      break;
    }
    if (deadline.Expired()) break;
    struct timespec ts {};
    if (!deadline.infinite) {
      auto left = deadline.Left().count();
      ts.tv_sec = static_cast<time_t>(left / 1000000000);
      ts.tv_nsec = static_cast<long>(left % 1000000000);
    }
    Futex(&s.sequence, FUTEX_WAIT, seen, deadline.infinite ? nullptr : &ts);
    // A manual-reset event set or pulsed while we waited releases us, even
    // when it has been reset again since.
    if (s.manual != 0 && s.sequence.load() != seen) {
      result = true;
      break;
    }
  }
  s.waiters.fetch_sub(1);
  return result;
}

// ---------------------------------------------------------------- shared memory

namespace {
struct MemoryHeader {
  std::atomic<uint32_t> magic;
  uint32_t reserved;
  uint64_t size;
};
static_assert(sizeof(MemoryHeader) <= kMemoryHeader);
}  // namespace

std::optional<NamedSharedMemory> NamedSharedMemory::OpenOrCreate(const std::string& name, bool create,
                                                                 size_t size) {
  std::string what = Describe("shared memory", name);
  if (size > (SIZE_MAX >> 2)) ThrowSystem(EINVAL, "Unable to create " + what + ": the size is too large");
  void* base = nullptr;
  size_t mapped = 0;
  size_t data_size = size;
  auto init = [&](int fd) {
    mapped = kMemoryHeader + size;
    ResizeFile(fd, static_cast<off_t>(mapped), what);
    base = MapFile(fd, mapped, what);
    auto* header = static_cast<MemoryHeader*>(base);
    header->size = size;
    header->magic.store(kMemoryMagic);
  };
  auto valid = [&](int fd) {
    off_t file_size = FileSize(fd);
    if (file_size < static_cast<off_t>(kMemoryHeader)) return false;
    size_t length = static_cast<size_t>(file_size);
    void* p = MapFile(fd, length, what);
    auto* header = static_cast<MemoryHeader*>(p);
    uint64_t own_size = header->size;
    if (header->magic.load() != kMemoryMagic || own_size > length - kMemoryHeader) {
      munmap(p, length);
      return false;
    }
    if (create && own_size < size) {
      munmap(p, length);
      ThrowSystem(EINVAL, "Unable to open " + what + ": it exists with a smaller size");
    }
    base = p;
    mapped = length;
    data_size = create ? size : static_cast<size_t>(own_size);
    return true;
  };
  OpenedObject o = OpenObject(ObjectPath(name, ".shm"), what, create, init, valid, InvalidateFile);
  if (o.fd < 0) return std::nullopt;
  return NamedSharedMemory(name, o.fd, base, mapped, data_size, o.existed);
}

NamedSharedMemory NamedSharedMemory::Create(const std::string& name, size_t size) {
  return *OpenOrCreate(name, true, size);
}

std::optional<NamedSharedMemory> NamedSharedMemory::Open(const std::string& name) {
  return OpenOrCreate(name, false, 0);
}

NamedSharedMemory::NamedSharedMemory(std::string name, int fd, void* base, size_t mapped, size_t size, bool existed)
    : name_(std::move(name)),
      fd_(fd),
      base_(base),
      mapped_(mapped),
      data_(static_cast<char*>(base) + kMemoryHeader),
      size_(size),
      already_existed_(existed) {}

NamedSharedMemory::NamedSharedMemory(NamedSharedMemory&& other) noexcept
    : name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      already_existed_(other.already_existed_) {}

NamedSharedMemory& NamedSharedMemory::operator=(NamedSharedMemory&& other) noexcept {
  if (this != &other) {
    Close();
    name_ = std::move(other.name_);
    fd_ = std::exchange(other.fd_, -1);
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    already_existed_ = other.already_existed_;
  }
  return *this;
}

NamedSharedMemory::~NamedSharedMemory() { Close(); }

void NamedSharedMemory::Close() {
  if (base_ != nullptr) munmap(base_, mapped_);
  if (fd_ >= 0) close(fd_);
  base_ = nullptr;
  data_ = nullptr;
  fd_ = -1;
}

}  // namespace solvan::kernel
