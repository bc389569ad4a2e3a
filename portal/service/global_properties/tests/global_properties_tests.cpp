// The staged server as the wizard's process and the main program meet it:
// registered by its own DllRegisterServer, created by class, one store file
// shared by processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/global_properties.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"
#include "portal/service/global_properties/global_properties.h"
#include "portal/service/global_properties/global_properties_store.h"
#include "testing/temp_folder.h"

using solvan::com::ComLibrary;
using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::com::LoadComLibrary;
using solvan::files::kInstallKeyPath;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::portal::FormatGlobalPropertiesFile;
using solvan::portal::GlobalPropertiesFileName;
using solvan::portal::ParseGlobalPropertiesFile;
using solvan::portal::TGlobalPropertyTable;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::LoadTypeLibFile;

namespace fs = std::filesystem;

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;
constexpr char kTokens[] = "orvel-base.login-tokens";

// Each case runs in a process of its own, which reads the data folder once.
class GlobalPropertiesTest : public ::testing::Test {
 protected:
  // The data folder must be set before anything asks for it, since the process reads it only once.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB)));
    RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("data", registry_.folder() + "data/");
    server_ = LoadComLibrary(GLOBAL_PROPERTIES_SERVER);
    ASSERT_EQ(server_->register_server()(), S_OK);
  }
  static ComPtr<ISolvanGlobalProperties> Store() {
    return CreateComObject<ISolvanGlobalProperties>(CLSID_GlobalProperties);
  }
  // Reads through the interface as a client would: names by position, then each value by its name.
  // The vector keeps the item's order, so comparisons in the tests check the order too.
  static Values Get(ISolvanGlobalProperties* store, const std::string& key) {
    ComPtr<ISolvanItem> item;
    OleCheck(store->GetValues(key, item.put()));
    Values out;
    int32_t count = 0;
    OleCheck(item->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      Variant value;
      OleCheck(item->get_Names(i, &name));
      OleCheck(item->get_Values(Variant(name), &value));
      out.emplace_back(name, value.str());
    }
    return out;
  }
  // Runs `body` in a child process with its own store object; answers the child.
  static pid_t Child(const std::function<void(ISolvanGlobalProperties*)>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
      int status = 0;
      try {
        body(Store().get());
      } catch (...) {
        status = 1;
      }
      // _exit ends the child without running the parent's test teardown or exit handlers, which
      // would otherwise run a second time on what the two share. An exception must not leave the
      // child either, or it would go on as a second test run; it becomes status 1 instead.
      _exit(status);
    }
    return pid;
  }
  // True only for a normal exit with status 0, so a child ended by a signal counts as failed. It
  // also reaps the child, so it can be asked once for each pid.
  static bool ExitedWell(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Sorted, because a directory is listed in no set order.
  std::vector<std::string> DataFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(registry_.folder() + "data")) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared before server_ and so destroyed after it: the library is let go while the test
  // registry still stands.
  ScopedTestRegistry registry_;
  std::shared_ptr<ComLibrary> server_;
};

// Follows one key through its whole life: set by a child, read and changed here, then deleted
// value by value and as a whole. The other key must come through untouched.
TEST_F(GlobalPropertiesTest, ValuesSetInOneProcessAreReadInAnother) {
  ASSERT_TRUE(ExitedWell(Child([](ISolvanGlobalProperties* store) {
    OleCheck(store->SetValue(kTokens, "bob", "SP1:b"));
    OleCheck(store->SetValue(kTokens, "Alice", "SP1:a"));
    OleCheck(store->SetValue("other.key", "x", "1"));
    OleCheck(store->SetValue(kTokens, "carol", "SP1:c"));
  })));
  ComPtr<ISolvanGlobalProperties> store = Store();
  EXPECT_EQ(Get(store.get(), kTokens), (Values{{"bob", "SP1:b"}, {"Alice", "SP1:a"}, {"carol", "SP1:c"}}));
  // A name in other letter case is the same name, and keeps its place and spelling.
  OleCheck(store->SetValue(kTokens, "ALICE", "SP1:a2"));
  ComPtr<ISolvanItem> item;
  OleCheck(store->GetValues(kTokens, item.put()));
  Variant value;
  OleCheck(item->get_Values(Variant(std::string("aLiCe")), &value));
  EXPECT_EQ(value.str(), "SP1:a2");
  EXPECT_EQ(Get(store.get(), kTokens), (Values{{"bob", "SP1:b"}, {"Alice", "SP1:a2"}, {"carol", "SP1:c"}}));
  EXPECT_TRUE(Get(store.get(), "no.such.key").empty());

  OleCheck(store->DeleteValue(kTokens, "BOB"));
  EXPECT_EQ(Get(store.get(), kTokens), (Values{{"Alice", "SP1:a2"}, {"carol", "SP1:c"}}));
  // Deleting a name, key or property that is not there succeeds and changes nothing, here and in
  // the two calls after the last check.
  OleCheck(store->DeleteValue(kTokens, "nobody"));
  OleCheck(store->DeleteProperty(kTokens));
  EXPECT_TRUE(Get(store.get(), kTokens).empty());
  EXPECT_EQ(Get(store.get(), "other.key"), (Values{{"x", "1"}}));
  OleCheck(store->DeleteProperty(kTokens));
  OleCheck(store->DeleteValue("no.such.key", "x"));

  // Looks at the file after several replacements, so the mode is that of the newest temporary
  // file, not of the first one written.
  struct stat st {};
  ASSERT_EQ(stat(GlobalPropertiesFileName().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the store is the user's alone";
  EXPECT_EQ(server_->unregister_server()(), S_OK);
}

TEST_F(GlobalPropertiesTest, AWriterKilledMidwayLeavesAWholeStore) {
  ComPtr<ISolvanGlobalProperties> store = Store();
  OleCheck(store->SetValue(kTokens, "keep", "SP1:k"));
  const pid_t writer = Child([](ISolvanGlobalProperties* s) {
    // The run of 'v' goes from 0 to 49 letters, so the file's length keeps changing between
    // writes: 100 gives "100", 101 gives "v101" and 149 gives 49 letters before "149".
    for (int i = 1; i <= 1000; ++i) OleCheck(s->SetValue(kTokens, "count", std::string(static_cast<size_t>(i % 50), 'v') + std::to_string(i)));
  });
  // Kill it once it is well under way.
  for (;;) {
    const Values v = Get(store.get(), kTokens);
    // The size test comes first because "count" may not be there yet. The digits start after the
    // letters, so "v101" reads as 101. If the writer finishes before the kill, its last value is
    // "1000", which ends the loop as well.
    if (v.size() == 2 && std::stoi(v[1].second.substr(v[1].second.find_first_of("0123456789"))) >= 100) break;
  }
  kill(writer, SIGKILL);
  int status = 0;
  // Once the child is reaped its descriptors are closed, and its lock has gone with them.
  waitpid(writer, &status, 0);
  const Values v = Get(store.get(), kTokens);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], (std::pair<std::string, std::string>{"keep", "SP1:k"}));
  EXPECT_EQ(v[1].first, "count");
  // A ".new" or ".lock" file may remain after the kill and is no failure; only a file set aside as
  // damaged would show that a half-written store had been read.
  for (const std::string& f : DataFiles()) EXPECT_EQ(f.find("damaged"), std::string::npos) << f;
  // A writer that died leaves nothing that stops the next one.
  OleCheck(store->SetValue(kTokens, "after", "1"));
  EXPECT_EQ(Get(store.get(), kTokens).size(), 3u);
}

// Each process rewrites the whole file for every value, so without the lock one could put back a
// table read before the other's last write and drop its values.
TEST_F(GlobalPropertiesTest, TwoProcessesWritingAtOnceKeepBothValues) {
  auto writer = [](const std::string& name) {
    return Child([name](ISolvanGlobalProperties* s) {
      // Each writer goes four times round ten names. The last round has i from 30 to 39, so "a7"
      // is set to 7, 17, 27 and finally 37.
      for (int i = 0; i < 40; ++i) OleCheck(s->SetValue(kTokens, name + std::to_string(i % 10), std::to_string(i)));
    });
  };
  const pid_t a = writer("a");
  const pid_t b = writer("b");
  ASSERT_TRUE(ExitedWell(a));
  ASSERT_TRUE(ExitedWell(b));
  const Values v = Get(Store().get(), kTokens);
  ASSERT_EQ(v.size(), 20u);
  // The two writers give 2 * 10 = 20 names, and each final value is "3" followed by the name's
  // digit: "b4" holds "34".
  for (const auto& [name, value] : v) EXPECT_EQ(value, "3" + name.substr(1)) << name;
}

TEST_F(GlobalPropertiesTest, ADamagedStoreIsKeptAsideAndTheStoreStartsEmpty) {
  ComPtr<ISolvanGlobalProperties> store = Store();
  OleCheck(store->SetValue(kTokens, "bob", "SP1:b"));
  const std::string file = GlobalPropertiesFileName();
  std::string damaged = solvan::testing::ReadFile(file);
  // Of the trailer "end\n" only "e" remains, so the parser refuses the file although its value
  // line is whole.
  damaged.resize(damaged.size() - 3);  // cut off
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged; }
  // This read is what moves the file aside and writes the note; the checks on the folder and the
  // log must come after it.
  EXPECT_TRUE(Get(store.get(), kTokens).empty());
  std::string aside;
  for (const std::string& f : DataFiles())
    if (f.rfind("global-properties.damaged-", 0) == 0) aside = f;
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(solvan::testing::ReadFile(registry_.folder() + "data/" + aside), damaged) << "nothing of it is lost";
  const std::string log = solvan::testing::ReadFile(registry_.folder() + "data/logs/GlobalProperties.log");
  EXPECT_NE(log.find("is damaged; kept as"), std::string::npos) << log;
  OleCheck(store->SetValue(kTokens, "carol", "SP1:c"));
  EXPECT_EQ(Get(store.get(), kTokens), (Values{{"carol", "SP1:c"}}));
}

TEST(GlobalPropertiesFile, ReadsOnlyWholeStoreFiles) {
  // Covers what the format has to escape, a tab, a percent sign and a newline, and also an empty
  // value and an empty name, which must still count as fields.
  const TGlobalPropertyTable table = {{"k", {{"a b", "x\ty%"}, {"line\nbreak", ""}}}, {"k2", {{"", "v"}}}};
  const std::string text = FormatGlobalPropertiesFile(table);
  TGlobalPropertyTable back;
  ASSERT_TRUE(ParseGlobalPropertiesFile(text, back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].Values, table[0].Values);
  EXPECT_EQ(back[1].Values, table[1].Values);
  // Each text breaks one rule: no content, no final newline, another header, one tab, three tabs,
  // a cut escape, a raw carriage return, a name repeated in other case, and text after the
  // trailer.
  const std::string bad[] = {
      "",
      text.substr(0, text.size() - 1),
      "solvan-global-properties 2\nend\n",
      "solvan-global-properties 1\nk\ta\nend\n",
      "solvan-global-properties 1\nk\ta\tb\tc\nend\n",
      "solvan-global-properties 1\nk\ta\t%4\nend\n",
      "solvan-global-properties 1\nk\ta\tx\r\nend\n",
      "solvan-global-properties 1\nk\ta\t1\nk\tA\t2\nend\n",
      "solvan-global-properties 1\nend\nmore\n",
  };
  for (const std::string& b : bad) EXPECT_FALSE(ParseGlobalPropertiesFile(b, back)) << b;
}

}  // namespace
