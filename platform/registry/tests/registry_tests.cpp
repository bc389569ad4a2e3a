/*
 * Exercises the registry's public calls against real files: typed queries, name matching,
 * persistence, deletion, damaged files, competing processes and batches. Each test starts with a
 * ScopedTestRegistry, so it works in an empty folder of its own. Forked children inherit that
 * folder through the environment, but also the parent's memory, so RegistryForgetCachedFiles is
 * called where a result must come from the disk. Children report through their exit code, which
 * Wait hands to the parent's assertions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"

using solvan::registry::RegAccess;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::RegStatus;
using solvan::registry::RegistryBatch;
using solvan::registry::RegistryError;
using solvan::registry::RegistryFile;
using solvan::registry::RegistryForgetCachedFiles;
using solvan::registry::RegistryReadDword;
using solvan::registry::RegistryReadString;
using solvan::registry::ScopedTestRegistry;

namespace {

// Runs `body` in a child process and answers its exit code.
template <class F>
pid_t Spawn(F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Stays 1 when body throws, so an exception counts as a failure. The child leaves through
    // _exit, which runs no destructors or exit handlers and keeps it from returning into the
    // parent's test.
    int code = 1;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which no exit code can equal, so a crash is not mistaken
  // for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Registry, QueriesTellMissingKeyMissingValueAndWrongType) {
  ScopedTestRegistry reg;
  RegKey key = RegKey::Create(RegRoot::LocalMachine, "Software\\Test\\TV");
  key.SetString("root", "/opt/solvan/");
  key.SetDword("count", 42);
  key.SetBinary("blob", {0, 1, 255});

  EXPECT_EQ(key.QueryString("root").value, "/opt/solvan/");
  EXPECT_EQ(key.QueryDword("count").value, 42u);
  EXPECT_EQ(key.QueryBinary("blob").value, (std::vector<uint8_t>{0, 1, 255}));

  // Each row holds the status expected from a string read and from a number read of the same
  // value; "blob" is neither, so both answer WrongType.
  struct Case {
    const char* path;
    const char* name;
    RegStatus text, number;
  } cases[] = {
      {"Software\\Test\\TV", "root", RegStatus::Ok, RegStatus::WrongType},
      {"Software\\Test\\TV", "count", RegStatus::WrongType, RegStatus::Ok},
      {"Software\\Test\\TV", "blob", RegStatus::WrongType, RegStatus::WrongType},
      {"Software\\Test\\TV", "absent", RegStatus::MissingValue, RegStatus::MissingValue},
      {"Software\\Test\\Radio", "root", RegStatus::MissingKey, RegStatus::MissingKey},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegistryReadString(RegRoot::LocalMachine, c.path, c.name).status, c.text) << c.path << " " << c.name;
    EXPECT_EQ(RegistryReadDword(RegRoot::LocalMachine, c.path, c.name).status, c.number) << c.path << " " << c.name;
  }
  EXPECT_FALSE(RegKey::Open(RegRoot::LocalMachine, "Software\\Test\\Radio"));
  EXPECT_FALSE(RegKey::Exists(RegRoot::CurrentUser, "Software\\Test\\TV")) << "roots are separate";

  key.SetDword("root", 7);  // a value may change its type
  EXPECT_EQ(key.QueryString("root").status, RegStatus::WrongType);
  EXPECT_EQ(key.QueryDword("root").value, 7u);
}

TEST(Registry, NamesIgnoreCaseAndKeepTheirCreatedForm) {
  ScopedTestRegistry reg;
  RegKey key = RegKey::Create(RegRoot::CurrentUser, "Software\\Größe\\Main");
  key.SetString("Volume", "80");

  // Differs from the created path in case, including the non-ASCII ö, and ends in a separator;
  // both must still lead to the same key.
  auto same = RegKey::Open(RegRoot::CurrentUser, "software\\GRÖßE\\MAIN\\", RegAccess::ReadWrite);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->path(), "Software\\Größe\\Main");
  EXPECT_EQ(same->QueryString("VOLUME").value, "80");
  // Replaces the value stored as "Volume" and keeps that spelling; a second entry would make the
  // count below 2.
  same->SetString("volume", "90");
  auto values = key.EnumValues();
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "Volume");
  EXPECT_EQ(values[0].text, "90");

  // "b" is created before "A", so the expected order A, b shows sorting and not creation order.
  RegKey::Create(RegRoot::CurrentUser, "SOFTWARE\\größe\\main\\b");
  RegKey::Create(RegRoot::CurrentUser, "Software\\Größe\\Main\\A");
  EXPECT_EQ(key.EnumKeys(), (std::vector<std::string>{"A", "b"}));
}

TEST(Registry, ValuesSurviveTheFileWithAnyBytes) {
  ScopedTestRegistry reg;
  // Tab and newline separate fields and lines in the file, so they must be escaped there. "%41"
  // must come back as these three characters, not decoded to "A".
  const std::string awkward = "tab\there\nline %41 \r\x01 \x7f naïve";
  {
    RegKey key = RegKey::Create(RegRoot::LocalMachine, "Soft\tware\\100%");
    key.SetString("", awkward);
    key.SetString("na\nme", "x");
    key.SetBinary("empty", {});
    key.SetDword("max", 0xFFFFFFFFu);
  }
  // Without this the reads below could be answered from memory and would not test the file.
  RegistryForgetCachedFiles();
  auto key = RegKey::Open(RegRoot::LocalMachine, "soft\tware\\100%");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->QueryString("").value, awkward);
  EXPECT_EQ(key->QueryString("NA\nME").value, "x");
  // An empty binary value is found with no bytes, which differs from a missing value.
  EXPECT_TRUE(key->QueryBinary("empty").ok());
  EXPECT_TRUE(key->QueryBinary("empty").value.empty());
  EXPECT_EQ(key->QueryDword("max").value, 0xFFFFFFFFu);
  auto values = key->EnumValues();
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0].name, "");
  EXPECT_EQ(values[3].name, "max");
}

TEST(Registry, DeletingKeysAndValues) {
  ScopedTestRegistry reg;
  RegKey key = RegKey::Create(RegRoot::LocalMachine, "Software\\A\\B\\C");
  key.SetString("v", "1");
  // Creating C also created A on the way, so Open finds it and the dereference is valid.
  RegKey a = *RegKey::Open(RegRoot::LocalMachine, "Software\\A", RegAccess::ReadWrite);
  a.SetString("keep", "yes");

  EXPECT_TRUE(key.DeleteValue("V"));
  EXPECT_FALSE(key.DeleteValue("v"));
  // The value is gone but its key remains, hence MissingValue; once the key is deleted below, the
  // same query answers MissingKey.
  EXPECT_EQ(key.QueryString("v").status, RegStatus::MissingValue);

  EXPECT_TRUE(a.DeleteSubKey("b"));  // recursive
  EXPECT_FALSE(RegKey::Exists(RegRoot::LocalMachine, "Software\\A\\B"));
  EXPECT_FALSE(RegKey::DeleteKey(RegRoot::LocalMachine, "Software\\A\\B"));
  EXPECT_EQ(a.QueryString("keep").value, "yes");

  // A handle to a deleted key answers MissingKey and refuses writes.
  EXPECT_EQ(key.QueryString("v").status, RegStatus::MissingKey);
  EXPECT_TRUE(key.EnumValues().empty());
  EXPECT_THROW(key.SetString("v", "2"), RegistryError);
  EXPECT_FALSE(RegKey::Exists(RegRoot::LocalMachine, "Software\\A\\B")) << "a write must not bring it back";

  // Both an empty path and a lone separator name the root itself. For ClassesRoot that is a key
  // inside the LocalMachine tree, and it is refused all the same.
  EXPECT_THROW(RegKey::DeleteKey(RegRoot::LocalMachine, ""), RegistryError);
  EXPECT_THROW(RegKey::DeleteKey(RegRoot::ClassesRoot, "\\"), RegistryError);
}

TEST(Registry, ReadOnlyKeysRefuseWrites) {
  ScopedTestRegistry reg;
  RegKey::Create(RegRoot::LocalMachine, "Software\\X");
  auto ro = RegKey::Open(RegRoot::LocalMachine, "Software\\X");
  ASSERT_TRUE(ro);
  EXPECT_THROW(ro->SetString("a", "b"), RegistryError);
  // There is no value "a", yet this throws and does not return false: missing write access counts
  // before the lookup.
  EXPECT_THROW(ro->DeleteValue("a"), RegistryError);
  EXPECT_THROW(ro->CreateSubKey("Y"), RegistryError);
  EXPECT_FALSE(RegKey::Exists(RegRoot::LocalMachine, "Software\\X\\Y"));
}

TEST(Registry, ClassesRootIsTheMachineClassesKey) {
  ScopedTestRegistry reg;
  RegKey::Create(RegRoot::ClassesRoot, "CLSID\\{X}\\InprocServer32").SetString("", "/lib/x.so");
  EXPECT_EQ(RegistryReadString(RegRoot::LocalMachine, "SOFTWARE\\Classes\\CLSID\\{X}\\InprocServer32", "").value,
            "/lib/x.so");
  auto key = RegKey::Open(RegRoot::ClassesRoot, "clsid\\{x}");
  ASSERT_TRUE(key);
  // The path is relative to ClassesRoot, without the Software\Classes prefix, and in the case it
  // was created with.
  EXPECT_EQ(key->path(), "CLSID\\{X}");
  EXPECT_EQ(key->root(), RegRoot::ClassesRoot);
  EXPECT_EQ(key->EnumKeys(), std::vector<std::string>{"InprocServer32"});
}

TEST(Registry, ADamagedFileIsReportedAndLeftAlone) {
  ScopedTestRegistry reg;
  RegKey::Create(RegRoot::LocalMachine, "Software\\X").SetString("a", "b");
  const std::string file = RegistryFile(RegRoot::LocalMachine);
  std::string good = solvan::testing::ReadFile(file);
  // The fourth case replaces the whole content; the others append one bad line to a valid file.
  // The value "a" is still intact in those, but the read must fail because one bad line condemns
  // the whole file.
  for (const std::string& bad :
       {good + "V\tz\tdword\t12\n", good + "V\tz\tword\t1\n", good + "K\t%4\n", std::string("not a registry\n"),
        good + "V\tz\thex\t0g\n"}) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the next read.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bad;
    RegistryForgetCachedFiles();
    try {
      RegistryReadString(RegRoot::LocalMachine, "Software\\X", "a");
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << bad;
    } catch (const RegistryError& e) {
      EXPECT_NE(std::string(e.what()).find("is damaged"), std::string::npos) << e.what();
    }
    // A writer has to refuse as well: writing back a partly understood tree would destroy what
    // could still be rescued by hand. The comparison below shows that no byte changed.
    EXPECT_THROW(RegKey::Create(RegRoot::LocalMachine, "Software\\Y"), RegistryError);
    EXPECT_EQ(solvan::testing::ReadFile(file), bad);
  }
  EXPECT_FALSE(RegKey::Exists(RegRoot::CurrentUser, "Software\\X")) << "the other root still works";
}

TEST(Registry, AWriterCleansUpAfterOneThatDied) {
  ScopedTestRegistry reg;
  const std::string file = RegistryFile(RegRoot::LocalMachine);
  RegKey key = RegKey::Create(RegRoot::LocalMachine, "Software\\X");
  const std::string stale = file + ".12345.0.tmp", other = RegistryFile(RegRoot::CurrentUser) + ".1.0.tmp";
  std::ofstream(stale) << "half";
  std::ofstream(other) << "half";
  // Any write to LocalMachine should remove that root's leftover temporary file and leave the one
  // of CurrentUser.
  key.SetString("a", "b");
  EXPECT_FALSE(std::ifstream(stale).good());
  EXPECT_TRUE(std::ifstream(other).good()) << "another root's files are not this writer's business";
}

TEST(Registry, AValueWrittenByOneProcessIsReadByAnother) {
  ScopedTestRegistry reg;
  RegKey key = RegKey::Create(RegRoot::LocalMachine, "Software\\Shared");
  key.SetString("from", "parent");
  EXPECT_EQ(key.QueryString("from").value, "parent");  // this process now holds the tree

  pid_t child = Spawn([] {
    auto k = RegKey::Open(RegRoot::LocalMachine, "SOFTWARE\\shared", RegAccess::ReadWrite);
    if (!k || k->QueryString("from").value != "parent") return 2;
    k->SetString("from", "child");
    return 0;
  });
  ASSERT_EQ(Wait(child), 0);
  // No RegistryForgetCachedFiles here: the parent must notice by itself that the file is newer
  // than its tree.
  EXPECT_EQ(key.QueryString("from").value, "child");
}

TEST(Registry, TwoProcessesWritingAtOnceLoseNothing) {
  ScopedTestRegistry reg;
  RegKey::Create(RegRoot::CurrentUser, "Software\\Race");
  // The pipe is a starting gate: nothing is ever written to it, and closing its write ends
  // releases both children together.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  constexpr int kWrites = 40;
  auto writer = [&](const char* prefix) {
    return Spawn([&, prefix] {
      // read returns 0 only once every copy of the write end is closed, so each child must close
      // its own first or it would wait for itself forever.
      char c;
      ::close(go[1]);
      if (::read(go[0], &c, 1) != 0) return 3;  // wait until the parent closes the pipe
      auto k = RegKey::Open(RegRoot::CurrentUser, "Software\\Race", RegAccess::ReadWrite);
      // Each call is a separate read-modify-write of the whole file, which gives the two writers
      // many chances to overwrite each other.
      for (int i = 0; i < kWrites; ++i) k->SetDword(prefix + std::to_string(i), static_cast<uint32_t>(i));
      return 0;
    });
  };
  pid_t a = writer("a"), b = writer("b");
  ::close(go[0]);
  ::close(go[1]);
  ASSERT_EQ(Wait(a), 0);
  ASSERT_EQ(Wait(b), 0);
  auto key = RegKey::Open(RegRoot::CurrentUser, "Software\\Race");
  ASSERT_TRUE(key);
  // a0 to a39 and b0 to b39 make 80 values; an update lost between reading and renaming would
  // leave fewer.
  EXPECT_EQ(key->EnumValues().size(), 2u * kWrites);
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(key->QueryDword("a" + std::to_string(i)).value, uint32_t(i));
    EXPECT_EQ(key->QueryDword("b" + std::to_string(i)).value, uint32_t(i));
  }
}

}  // namespace

namespace {

// A write renames a new file over the old one, so a changed inode number shows that the file was
// rewritten. Answers 0 when the file cannot be examined.
ino_t InodeOf(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A child's view of one value: 0 when it reads `expected`.
int ChildReads(const char* name, const char* expected) {
  return Wait(Spawn([=] {
    RegistryForgetCachedFiles();  // what the parent holds in memory is not on the disk
    auto k = RegKey::Open(RegRoot::LocalMachine, "Software\\Batch");
    // The comparison binds tighter than &&, so a missing key and a differing value both give 1; a
    // missing value is compared as "(none)".
    return k && k->QueryString(name).value_or("(none)") == expected ? 0 : 1;
  }));
}

}  // namespace

TEST(RegistryBatch, ChangesAreWrittenOnceWhenTheLastBatchCloses) {
  ScopedTestRegistry reg;
  const std::string file = RegistryFile(RegRoot::LocalMachine);
  RegKey key = RegKey::Create(RegRoot::LocalMachine, "Software\\Batch");
  key.SetString("a", "before");
  key.SetString("old", "x");
  // Taken after the setup writes, as the mark for "not written since".
  const ino_t written = InodeOf(file);
  {
    RegistryBatch outer;
    {
      RegistryBatch inner;
      key.SetString("a", "after");
      RegKey sub = key.CreateSubKey("Sub");
      sub.SetDword("n", 7);
      EXPECT_TRUE(key.DeleteValue("old"));
      key.SetString("a", "last");
      // Must write nothing, since the outer batch is still open; the inode check below depends on
      // it.
      inner.Close();
    }
    // This process sees its changes at once; the file and other processes do not yet.
    EXPECT_EQ(key.QueryString("a").value, "last");
    EXPECT_EQ(RegistryReadDword(RegRoot::LocalMachine, "Software\\Batch\\Sub", "n").value, 7u);
    EXPECT_EQ(InodeOf(file), written);
    // The child is forked with the open batch in its memory, but _exit skips the destructor, so it
    // does not write the parent's pending changes.
    EXPECT_EQ(ChildReads("a", "before"), 0);
  }  // the destructor closes the outer batch
  EXPECT_NE(InodeOf(file), written);
  EXPECT_EQ(ChildReads("a", "last"), 0);
  RegistryForgetCachedFiles();
  EXPECT_EQ(RegistryReadDword(RegRoot::LocalMachine, "Software\\Batch\\Sub", "n").value, 7u);
  EXPECT_EQ(key.QueryString("old").status, RegStatus::MissingValue);
}

TEST(RegistryBatch, AFailedChangeLeavesTheOthersOfTheBatch) {
  ScopedTestRegistry reg;
  RegKey key = RegKey::Create(RegRoot::LocalMachine, "Software\\Batch");
  RegKey gone = key.CreateSubKey("Gone");
  RegistryBatch batch;
  key.SetString("kept", "yes");
  RegKey::DeleteKey(RegRoot::LocalMachine, "Software\\Batch\\Gone");
  // This change fails in the middle of the batch; it must neither discard "kept" before it nor
  // block "also" after it.
  EXPECT_THROW(gone.SetString("x", "y"), RegistryError);
  key.SetString("also", "yes");
  // Called explicitly because a failed write throws here, while the destructor would lose it.
  batch.Close();
  batch.Close();  // once only
  RegistryForgetCachedFiles();
  EXPECT_EQ(key.QueryString("kept").value, "yes");
  EXPECT_EQ(key.QueryString("also").value, "yes");
  EXPECT_FALSE(RegKey::Exists(RegRoot::LocalMachine, "Software\\Batch\\Gone"));
}

TEST(RegistryBatch, AnotherProcessWritingMeanwhileLosesNothing) {
  ScopedTestRegistry reg;
  RegKey key = RegKey::Create(RegRoot::LocalMachine, "Software\\Batch");
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // Forked before the batch is opened, so the child holds no copy of it and acts as an independent
  // writer.
  const pid_t child = Spawn([&] {
    char c;
    ::close(go[1]);
    if (::read(go[0], &c, 1) != 0) return 3;  // until the parent's batch holds a change
    auto k = RegKey::Open(RegRoot::LocalMachine, "Software\\Batch", RegAccess::ReadWrite);
    if (!k) return 2;
    k->SetString("child", "1");  // waits for the parent's batch to close
    return 0;
  });
  ::close(go[0]);
  {
    RegistryBatch batch;
    // The change comes before the pipe is closed because it is what locks the root. In the other
    // order the child could write first and the test would not show it waiting.
    key.SetString("parent", "1");
    ::close(go[1]);
  }
  // Wait must stay outside the batch's scope: the child needs the lock that the batch holds, so
  // waiting inside would hang both.
  ASSERT_EQ(Wait(child), 0);
  // Both values survive only if the child, once it has the lock, builds on the file the parent
  // just wrote and not on an older tree.
  EXPECT_EQ(key.QueryString("parent").value, "1");
  EXPECT_EQ(key.QueryString("child").value, "1");
}
