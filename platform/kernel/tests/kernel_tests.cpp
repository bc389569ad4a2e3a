/*
 * Checks the runtime folder rules, name escaping, thread ids, and the lifetime and signalling of
 * mutexes, events and shared memory blocks. The fixture points SOLVAN_RUNTIME_DIR at its own
 * folder before a test body runs, and forked children inherit that setting, so parent and child
 * meet on the same object files. A child reports through one ready byte on a pipe and then through
 * its exit status, while the expectations themselves run in the parent. Scopes and kills matter in
 * the lifetime tests, because an object lasts only as long as some process has a handle open.
 */
#include "platform/kernel/kernel.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace solvan::kernel;

namespace {

// Each test gets its own runtime folder, so objects never leak between tests.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SOLVAN_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SOLVAN_RUNTIME_DIR");
  }

  // The three members are initialised in this order, and each later one is built from the one
  // before it, so they must not be reordered. The "run" folder is only named here; creating it is
  // left to RuntimeFolder or to the test.
  solvan::testing::TempFolder folder_{"solvan-kernel-test"};
  fs::path root_ = fs::path(folder_.Path()).parent_path();
  fs::path runtime_ = root_ / "run";
};

// A child process running body; its exit status is body's answer (0 = ok).
// ready_fd of the child gets one byte when body calls the given signal.
struct Child {
  pid_t pid = -1;
  int ready_fd = -1;

  // The pipe is made before the fork so that both processes hold it. The child runs body and ends
  // inside its branch; only the parent returns from here.
  static Child Start(const std::function<int(const std::function<void()>& ready)>& body) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      // The descriptor is captured by value, so the callback does not refer back to the local
      // array.
      auto ready = [w = fds[1]] {
        char c = 1;
        (void)!write(w, &c, 1);
      };
      int rc = 1;
      try {
        rc = body(ready);
      } catch (...) {
        // An exception must not leave this branch, or the child would carry on through its copy of
        // the test run. It becomes status 2, and the bodies use 3 and 4 for failures of their own.
        rc = 2;
      }
      // Unlike exit, _exit runs no static destructors and flushes no stdio buffers copied from the
      // parent, so test output is not printed twice. The fixture's cleanup does not run in the
      // child either.
      _exit(rc);
    }
    // With the parent's copy of the write end closed, a child that dies before its signal produces
    // end of file, so WaitReady returns false instead of blocking.
    close(fds[1]);
    return {pid, fds[0]};
  }
  // Waits for the child's ready signal.
  bool WaitReady() {
    char c;
    return read(ready_fd, &c, 1) == 1;
  }
  // Gives the exit status, or -1 when a signal ended the child. It reaps the process and closes
  // the pipe, so it is for one call per child.
  int Join() {
    int status = 0;
    waitpid(pid, &status, 0);
    close(ready_fd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // SIGKILL cannot be caught, so no destructor runs in the child and its handles are closed by the
  // system alone. Joining afterwards makes sure the process is gone before the test looks at its
  // objects.
  void Kill() {
    kill(pid, SIGKILL);
    Join();
  }
};

}  // namespace

// ---------------------------------------------------------------- runtime folder and names

TEST_F(KernelTest, RuntimeFolderIsCreatedPrivate) {
  std::string folder = RuntimeFolder();
  EXPECT_EQ(folder, runtime_.string() + "/");
  struct stat st {};
  ASSERT_EQ(stat(runtime_.c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(KernelTest, RuntimeFolderWithLooseModeIsFixed) {
  ASSERT_EQ(mkdir(runtime_.c_str(), 0777), 0);
  // mkdir's mode is cut down by the umask (0777 becomes 0755 under 022), so chmod is needed to get
  // the loose mode for certain.
  ASSERT_EQ(chmod(runtime_.c_str(), 0777), 0);
  RuntimeFolder();
  struct stat st {};
  ASSERT_EQ(stat(runtime_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(KernelTest, RuntimeFolderThatIsNotOursOrNotAFolderIsRefused) {
  // A symbolic link to a folder someone else picked.
  fs::create_directory(root_ / "elsewhere");
  // The link's target is a real folder of this user, so a refusal here can only come from noticing
  // the link itself.
  fs::create_directory_symlink(root_ / "elsewhere", runtime_);
  EXPECT_THROW(RuntimeFolder(), std::runtime_error);
  // Removing the path deletes the link, not the folder it points to, and frees the name for the
  // next case.
  fs::remove(runtime_);

  // A plain file in its place.
  { std::FILE* f = std::fopen(runtime_.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  EXPECT_THROW(RuntimeFolder(), std::runtime_error);
  fs::remove(runtime_);

  // The link and plain file cases have already been checked when a run without root is reported as
  // skipped.
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
  ASSERT_EQ(chown(runtime_.c_str(), 65534, 65534), 0);
  try {
    RuntimeFolder();
    FAIL() << "a folder of another user was accepted";
  } catch (const std::runtime_error& e) {
    // The other refusals throw std::runtime_error as well, so the text shows that ownership was
    // the reason.
    EXPECT_NE(std::string(e.what()).find("belongs to another user"), std::string::npos);
  }
}

TEST_F(KernelTest, RuntimeFolderFollowsTheSessionsFolderWhenItIsUsable) {
  unsetenv("SOLVAN_RUNTIME_DIR");
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // The value is copied because later setenv calls may invalidate the pointer from getenv. After
  // that, the pointer only tells unset from empty.
  std::string saved_value = saved ? saved : "";
  std::string fallback = "/tmp/solvan-" + std::to_string(geteuid()) + "/";
  // Recorded before the loop, whose last two cases can create this folder.
  const bool had_fallback = fs::exists(fallback);
  struct Case {
    std::string xdg;
    std::string expected;
  } cases[] = {
      {root_.string(), root_.string() + "/solvan/"},
      {(root_ / "missing").string(), fallback},
      {"relative", fallback},
  };
  for (const Case& c : cases) {
    setenv("XDG_RUNTIME_DIR", c.xdg.c_str(), 1);
    EXPECT_EQ(RuntimeFolder(), c.expected) << c.xdg;
  }
  if (saved) setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
  // The fallback is the real one of this user: made here, it goes again while empty.
  std::error_code ec;
  // remove deletes a directory only when it is empty, and the error_code form keeps a folder in
  // use from failing the test with an exception.
  if (!had_fallback) fs::remove(fallback, ec);
}

TEST(SafeObjectName, KeepsPlainNamesAndEscapesTheRest) {
  struct Case {
    const char* name;
    const char* safe;
  } cases[] = {
      {"solvan.single-instance", "solvan.single-instance"},
      {"$solvan.runtime-properties$", "%24solvan.runtime-properties%24"},
      {"../x/y", "..%2Fx%2Fy"},
      {"a b\\c%", "a%20b%5Cc%25"},
      {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
  };
  // The percent sign is escaped too, which keeps names distinct: "a/b" gives "a%2Fb", while
  // "a%2Fb" gives "a%252Fb".
  for (const Case& c : cases) EXPECT_EQ(SafeObjectName(c.name), c.safe) << c.name;
  // Distinct names stay distinct once escaped.
  EXPECT_NE(SafeObjectName("a/b"), SafeObjectName("a%2Fb"));
  EXPECT_THROW(SafeObjectName(""), std::invalid_argument);
  // The limit applies to the escaped form: 100 slashes become 300 characters.
  EXPECT_THROW(SafeObjectName(std::string(100, '/')), std::invalid_argument);
}

TEST(CurrentThreadId, IsTheSystemIdOfEachThread) {
  EXPECT_EQ(CurrentThreadId(), static_cast<uint32_t>(getpid()));  // the main thread
  uint32_t other = 0;
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, CurrentThreadId());
  // A forked child's thread is a new one: the parent's id, asked for above, is not its id.
  const pid_t child = fork();
  // The child's only thread is its main thread, so its id must equal its own getpid. An id
  // remembered from before the fork would fail here.
  if (child == 0) _exit(CurrentThreadId() == static_cast<uint32_t>(getpid()) ? 0 : 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---------------------------------------------------------------- mutex

TEST_F(KernelTest, MutexReportsWhetherItExistedAndHasOneOwner) {
  NamedMutex first = NamedMutex::Create("solvan.single-instance");
  EXPECT_FALSE(first.already_existed());
  EXPECT_FALSE(first.owned());

  NamedMutex second = NamedMutex::Create("solvan.single-instance", true);
  EXPECT_TRUE(second.already_existed());
  EXPECT_FALSE(second.owned()) << "an existing mutex is opened, not taken";
  EXPECT_TRUE(second.Wait(0));
  // Both handles belong to this process and thread, so this shows that ownership goes by handle.
  EXPECT_FALSE(first.Wait(20));

  second.Release();
  EXPECT_TRUE(first.Wait(0));

  // A name of its own is another mutex.
  EXPECT_FALSE(NamedMutex::Create("solvan.service.single-instance").already_existed());
}

TEST_F(KernelTest, MutexIsGoneWithItsLastHandle) {
  { NamedMutex m = NamedMutex::Create("solvan.single-instance", true); }
  NamedMutex again = NamedMutex::Create("solvan.single-instance");
  EXPECT_FALSE(again.already_existed());
  EXPECT_TRUE(again.Wait(0));
}

TEST_F(KernelTest, MutexHeldByAKilledProcessIsFreeForTheNext) {
  Child holder = Child::Start([](const std::function<void()>& ready) {
    NamedMutex m = NamedMutex::Create("solvan.single-instance", true);
    if (!m.owned()) return 3;
    ready();
    // Keeps the handle and its ownership alive until the parent kills the process.
    pause();
    return 0;
  });
  ASSERT_TRUE(holder.WaitReady());
  {
    // This handle has to close before the kill. Left open, it would keep the mutex in existence
    // and the later Create would report that it already existed.
    NamedMutex m = NamedMutex::Create("solvan.single-instance");
    EXPECT_TRUE(m.already_existed());
    EXPECT_FALSE(m.Wait(50));
  }
  holder.Kill();

  NamedMutex m = NamedMutex::Create("solvan.single-instance");
  EXPECT_FALSE(m.already_existed());
  EXPECT_TRUE(m.Wait(0));
}

TEST_F(KernelTest, MutexWaitReturnsWhenTheOwnerReleases) {
  NamedMutex owner = NamedMutex::Create("m", true);
  ASSERT_TRUE(owner.owned());
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    owner.Release();
  });
  NamedMutex waiter = NamedMutex::Create("m");
  // The result is true whether the release comes before or during the wait; 5000 ms is only an
  // upper bound.
  EXPECT_TRUE(waiter.Wait(5000));
  releaser.join();
}

// ---------------------------------------------------------------- event

TEST_F(KernelTest, EventSetInOneProcessWakesAWaiterInAnother) {
  NamedEvent ping = NamedEvent::Create("solvan.service.ping", false, false);
  Child waiter = Child::Start([](const std::function<void()>& ready) {
    std::optional<NamedEvent> e = NamedEvent::Open("solvan.service.ping");
    if (!e) return 3;
    ready();
    return e->Wait(5000) ? 0 : 4;
  });
  ASSERT_TRUE(waiter.WaitReady());
  // The ready byte is sent before the child calls Wait, so the pause gives it time to get there.
  // If Set still came first, the event would stay set and the child's wait would take it.
  std::this_thread::sleep_for(30ms);
  ping.Set();
  EXPECT_EQ(waiter.Join(), 0);
  EXPECT_FALSE(ping.IsSet()) << "the waiter consumes an auto-reset event";
}

TEST_F(KernelTest, EventWaitTimesOut) {
  NamedEvent e = NamedEvent::Create("solvan.service.pong", false, false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(e.Wait(60));
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound catches a wait that gives up early; the upper one is loose to allow for a busy
  // machine.
  EXPECT_GE(took, 60ms);
  EXPECT_LT(took, 2s);
  EXPECT_FALSE(e.Wait(0));
}

TEST_F(KernelTest, AutoResetEventReleasesOneWaiterPerSet) {
  NamedEvent e = NamedEvent::Create("auto", false, false);
  auto waiter_body = [](const std::function<void()>& ready) {
    NamedEvent mine = NamedEvent::Create("auto", false, false);
    ready();
    // The waiter that is not released has to time out, which gives status 1, before the test can
    // count the results.
    return mine.Wait(400) ? 0 : 1;
  };
  Child a = Child::Start(waiter_body);
  Child b = Child::Start(waiter_body);
  ASSERT_TRUE(a.WaitReady());
  ASSERT_TRUE(b.WaitReady());
  std::this_thread::sleep_for(50ms);
  e.Set();
  // Both operands of + are evaluated, so both children are reaped. Statuses 0 and 1 add up to 1 +
  // 0 = 1 released waiter.
  int released = (a.Join() == 0) + (b.Join() == 0);
  EXPECT_EQ(released, 1);

  // A set with no one waiting stays until one wait takes it.
  e.Set();
  EXPECT_TRUE(e.IsSet());
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
}

TEST_F(KernelTest, ManualResetEventStaysSetUntilReset) {
  NamedEvent e = NamedEvent::Create("solvan.kill-switch", true, false);
  auto waiter_body = [](const std::function<void()>& ready) {
    std::optional<NamedEvent> mine = NamedEvent::Open("solvan.kill-switch");
    if (!mine) return 3;
    ready();
    return mine->Wait(5000) && mine->IsSet() ? 0 : 1;
  };
  Child a = Child::Start(waiter_body);
  Child b = Child::Start(waiter_body);
  ASSERT_TRUE(a.WaitReady());
  ASSERT_TRUE(b.WaitReady());
  // No pause is needed first: a manual-reset event stays set, so a child that reaches Wait late
  // still gets through.
  e.Set();
  EXPECT_EQ(a.Join(), 0);
  EXPECT_EQ(b.Join(), 0);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.IsSet());
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST_F(KernelTest, PulseReleasesCurrentWaitersAndLeavesTheEventNotSet) {
  NamedEvent e = NamedEvent::Create("$solvan.runtime-properties-changed$", true, false);
  std::atomic<bool> released{false};
  std::thread waiter([&] {
    NamedEvent mine = NamedEvent::Create("$solvan.runtime-properties-changed$", true, false);
    released = mine.Wait(5000);
  });
  // Pulse until the waiter has been caught waiting.
  for (int i = 0; i < 500 && !released; ++i) {
    // A pulse that finds no waiter is lost, hence the repeats. 500 rounds of 2 ms sleep take about
    // a second, well inside the waiter's 5000 ms.
    e.Pulse();
    std::this_thread::sleep_for(2ms);
  }
  waiter.join();
  EXPECT_TRUE(released);
  EXPECT_FALSE(e.IsSet());
  EXPECT_FALSE(e.Wait(0)) << "a pulse with no waiter leaves nothing behind";
}

TEST_F(KernelTest, EventExistsOnlyWhileAHandleIsOpen) {
  EXPECT_FALSE(NamedEvent::Open("solvan.service.ping").has_value());
  {
    NamedEvent e = NamedEvent::Create("solvan.service.ping", true, true);
    EXPECT_FALSE(e.already_existed());
    std::optional<NamedEvent> other = NamedEvent::Open("solvan.service.ping");
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other->IsSet());
    EXPECT_TRUE(other->manual_reset());
    // Both arguments differ from the existing event's, so the checks below show that they are
    // ignored.
    NamedEvent again = NamedEvent::Create("solvan.service.ping", false, false);
    EXPECT_TRUE(again.already_existed());
    EXPECT_TRUE(again.manual_reset()) << "an existing event keeps its kind and state";
    EXPECT_TRUE(again.IsSet());
  }
  // The file is left behind, but the event is gone: no open, and a new one
  // starts from its own initial state rather than the stale "set".
  EXPECT_FALSE(NamedEvent::Open("solvan.service.ping").has_value());
  NamedEvent fresh = NamedEvent::Create("solvan.service.ping", false, false);
  EXPECT_FALSE(fresh.already_existed());
  EXPECT_FALSE(fresh.IsSet());
  EXPECT_FALSE(fresh.manual_reset());
}

TEST_F(KernelTest, EventOfAKilledProcessIsGone) {
  Child owner = Child::Start([](const std::function<void()>& ready) {
    NamedEvent e = NamedEvent::Create("solvan.can-start", true, true);
    ready();
    pause();
    return 0;
  });
  ASSERT_TRUE(owner.WaitReady());
  // The temporary handle closes at the end of this statement, so this process does not keep the
  // event alive past the kill.
  EXPECT_TRUE(NamedEvent::Open("solvan.can-start").has_value());
  owner.Kill();
  EXPECT_FALSE(NamedEvent::Open("solvan.can-start").has_value());
}

TEST_F(KernelTest, GarbageLeftInAnObjectFileIsReplaced) {
  std::string path = RuntimeFolder() + "x.event";
  { std::FILE* f = std::fopen(path.c_str(), "w"); std::fputs("garbage", f); std::fclose(f); }
  // The file exists, but no handle is open on it, so its presence alone must not count as an
  // event.
  EXPECT_FALSE(NamedEvent::Open("x").has_value());
  NamedEvent e = NamedEvent::Create("x", false, true);
  EXPECT_FALSE(e.already_existed());
  EXPECT_TRUE(e.IsSet());
}

// ---------------------------------------------------------------- shared memory

TEST_F(KernelTest, SharedMemoryWrittenByOneProcessIsSeenByAnother) {
  NamedSharedMemory block = NamedSharedMemory::Create("$solvan.runtime-properties$", 1024);
  EXPECT_FALSE(block.already_existed());
  ASSERT_EQ(block.size(), 1024u);
  auto* slots = static_cast<int32_t*>(block.data());
  // 256 slots of 4 bytes cover the whole 1024-byte block.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(slots[i], 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block.data()) % 64, 0u);

  Child writer = Child::Start([](const std::function<void()>&) {
    std::optional<NamedSharedMemory> b = NamedSharedMemory::Open("$solvan.runtime-properties$");
    // The size is checked before slot 255 is written, since that slot ends exactly at byte 1024.
    if (!b || b->size() != 1024) return 3;
    static_cast<int32_t*>(b->data())[1] = 3;
    static_cast<int32_t*>(b->data())[255] = -1;
    return 0;
  });
  // Waiting for the writer to exit orders its writes before the reads below. The block outlives
  // the child because this process still holds a handle.
  ASSERT_EQ(writer.Join(), 0);
  EXPECT_EQ(slots[1], 3);
  EXPECT_EQ(slots[255], -1);

  // Opening an existing block leaves its values alone.
  NamedSharedMemory again = NamedSharedMemory::Create("$solvan.runtime-properties$", 1024);
  EXPECT_TRUE(again.already_existed());
  EXPECT_EQ(static_cast<int32_t*>(again.data())[1], 3);

  struct stat st {};
  // The file name is the escaped object name, each '$' turned into "%24", followed by ".shm".
  ASSERT_EQ(stat((RuntimeFolder() + "%24solvan.runtime-properties%24.shm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KernelTest, SharedMemoryOfSizeAndLifetime) {
  EXPECT_FALSE(NamedSharedMemory::Open("block").has_value());
  {
    NamedSharedMemory small = NamedSharedMemory::Create("block", 16);
    static_cast<char*>(small.data())[0] = 'x';
    try {
      NamedSharedMemory::Create("block", 4096);
      FAIL() << "a larger view of a smaller block was granted";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), EINVAL);
    }
    // Create reports the size asked for, 8, even though the block has 16 bytes; Open has no
    // request to go by and reports the full 16.
    EXPECT_EQ(NamedSharedMemory::Create("block", 8).size(), 8u);
    EXPECT_EQ(NamedSharedMemory::Open("block")->size(), 16u);
  }
  // Gone with its last handle: a new block starts zeroed.
  NamedSharedMemory fresh = NamedSharedMemory::Create("block", 16);
  EXPECT_FALSE(fresh.already_existed());
  // The 'x' written through the earlier handle must not show up again, even if its file was left
  // behind.
  EXPECT_EQ(static_cast<char*>(fresh.data())[0], 0);
}
