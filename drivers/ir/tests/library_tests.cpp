// Loads the driver with dlopen and binds its functions by name, as the
// channel changers do, and drives a simulated transceiver through it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "drivers/ir/quillon2.h"
#include "drivers/ir/tests/pty_transceiver.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The driver's functions, bound by name from a freshly loaded copy.
struct Driver {
  void* handle = nullptr;
  IrOpenDeviceFn OpenDevice{};
  IrCloseDeviceFn CloseDevice{};
  IrInitDeviceFn InitDevice{};
  IrDeviceNameFn DeviceName{};
  IrDeviceVersionFn DeviceVersion{};
  IrLoadRemotesFn LoadRemotes{};
  IrSaveRemotesFn SaveRemotes{};
  IrFreeRemotesFn FreeRemotes{};
  IrCreateRemoteFn CreateRemote{};
  IrAddRemoteFn AddRemote{};
  IrAddCommandFn AddCommand{};
  IrRecordCommandFn RecordCommand{};
  IrPlayCommandFn PlayCommand{};
  IrFindBitRateFn FindBitRate{};
  IrFindCarrierFrequencyFn FindCarrierFrequency{};
  IrNeedBitrateFn NeedBitrate{};
  IrNeedCarrierFrequencyFn NeedCarrierFrequency{};

  // A failed assertion here returns from Bind alone, so Load goes on to the next name and one run
  // reports every export that is missing.
  template <typename F>
  void Bind(F& f, const char* name) {
    f = reinterpret_cast<F>(::dlsym(handle, name));
    ASSERT_NE(f, nullptr) << name;
  }

  void Load() {
    handle = ::dlopen(QUILLON2_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
// The macro uses its argument both as the member to fill and, as a string, as the symbol to look
// up, so each member must be spelled exactly like its export.
#define QUILLON2_BIND(n) Bind(n, #n)
    QUILLON2_BIND(OpenDevice);
    QUILLON2_BIND(CloseDevice);
    QUILLON2_BIND(InitDevice);
    QUILLON2_BIND(DeviceName);
    QUILLON2_BIND(DeviceVersion);
    QUILLON2_BIND(LoadRemotes);
    QUILLON2_BIND(SaveRemotes);
    QUILLON2_BIND(FreeRemotes);
    QUILLON2_BIND(CreateRemote);
    QUILLON2_BIND(AddRemote);
    QUILLON2_BIND(AddCommand);
    QUILLON2_BIND(RecordCommand);
    QUILLON2_BIND(PlayCommand);
    QUILLON2_BIND(FindBitRate);
    QUILLON2_BIND(FindCarrierFrequency);
    QUILLON2_BIND(NeedBitrate);
    QUILLON2_BIND(NeedCarrierFrequency);
#undef QUILLON2_BIND
  }

  // Clearing the handle makes a second call harmless: some tests unload the library themselves and
  // TearDown then does it again.
  void Unload() {
    if (handle) ::dlclose(handle);
    handle = nullptr;
  }
};

// Must agree with the number in the SOLVAN_COM4 variable that UsePort sets and TearDown removes.
constexpr int32_t kPort = 4;

class QuillonLibrary : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion inside Load only leaves Load. This wrapper passes the failure on to SetUp,
    // and the test body is then skipped instead of calling null function pointers.
    ASSERT_NO_FATAL_FAILURE(lib_.Load());
  }
  void TearDown() override {
    lib_.Unload();
    ::unsetenv("SOLVAN_COM4");
  }

  // Points port 4 at the simulated device; it has to run before OpenDevice(kPort), which looks the
  // port up.
  void UsePort(const PtyTransceiver& sim) { ::setenv("SOLVAN_COM4", sim.DevicePath().c_str(), 1); }

  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  Driver lib_;
  solvan::testing::TempFolder folder_{"quillon2-lib"};
  // Initialised from folder_, so it must stay declared after it.
  fs::path dir_ = fs::path(folder_.Path()).parent_path();
};

TEST_F(QuillonLibrary, ConstantExports) {
  const char* name = lib_.DeviceName();
  EXPECT_STREQ(name, "Quillon2");
  // Compares the pointers, not the text: repeated calls hand out the same constant string.
  EXPECT_EQ(lib_.DeviceName(), name);
  const char* version = lib_.DeviceVersion();
  EXPECT_STREQ(version, "1.0");
  EXPECT_EQ(lib_.DeviceVersion(), version);
  int dummy = 0;
  EXPECT_EQ(lib_.CreateRemote(&dummy), 0);
  EXPECT_EQ(lib_.FindBitRate(nullptr), 0);
  EXPECT_EQ(lib_.FindCarrierFrequency(nullptr), 0);
  EXPECT_FALSE(lib_.NeedBitrate(nullptr));
  EXPECT_FALSE(lib_.NeedCarrierFrequency(nullptr));
  lib_.AddRemote(42);
  lib_.InitDevice();
  EXPECT_TRUE(lib_.CloseDevice());  // nothing open
}

TEST_F(QuillonLibrary, ChangesChannelsFromACodeFile) {
  PtyTransceiver sim(PtyTransceiver::Present());
  UsePort(sim);
  std::string tvr = Write("box.tvr", "CHANNEL1 AAA\nCHANNEL2 BBB\nCHANNELENTER EEE\nCHANNEL1 second\n");
  IrRemote* remote = lib_.LoadRemotes(tvr.c_str());
  ASSERT_NE(remote, nullptr);
  ASSERT_TRUE(lib_.OpenDevice(kPort));
  lib_.InitDevice();
  lib_.PlayCommand(remote, "CHANNEL2", 15);
  lib_.PlayCommand(remote, "CHANNEL1", 15);  // the first of two of that name
  lib_.PlayCommand(remote, "CHANNEL9", 15);  // unknown: nothing sent
  lib_.PlayCommand(remote, "channelenter", 15);  // names compare exactly
  lib_.PlayCommand(remote, "CHANNELENTER", 15);
  // The leading [I] is the probe sent by OpenDevice. The two calls that match no name sit between
  // matching ones, so anything they sent would show up in the middle of these 21 bytes.
  std::string expected = "[I][PBBB][PAAA][PEEE]";
  EXPECT_EQ(sim.Received(expected.size()), expected);
  EXPECT_TRUE(lib_.CloseDevice());
  lib_.FreeRemotes(&remote);
  EXPECT_TRUE(sim.PortIsFree());
}

TEST_F(QuillonLibrary, LoadedChainRunsFromTheLastCommandBack) {
  std::string tvr = Write("two.tvr", "CHANNEL1 ABC123\nCHANNEL2 DEF456\n");
  IrRemote* remote = lib_.LoadRemotes(tvr.c_str());
  ASSERT_NE(remote, nullptr);
  // The chain is walked through the public records alone, as a client would: last is CHANNEL2, its
  // next is CHANNEL1, and the next after that is null.
  IrCommand* last = remote->last;
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->name, "CHANNEL2");
  EXPECT_STREQ(last->signal->text, "DEF456");
  ASSERT_NE(last->next, nullptr);
  EXPECT_STREQ(last->next->name, "CHANNEL1");
  EXPECT_STREQ(last->next->signal->text, "ABC123");
  EXPECT_EQ(last->next->next, nullptr);
  // The table holds exactly those two, in file order.
  std::string saved = (dir_ / "saved.tvr").string();
  EXPECT_EQ(lib_.SaveRemotes(remote, saved.c_str()), 0);
  EXPECT_EQ(solvan::testing::ReadFile(saved), "CHANNEL1 ABC123\nCHANNEL2 DEF456\n");

  // An empty file is a valid load with no commands: the handle is not null, but its last is.
  // Saving then replaces the earlier two lines with an empty file.
  IrRemote* empty = lib_.LoadRemotes(Write("empty.tvr", "").c_str());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->last, nullptr);
  EXPECT_EQ(lib_.SaveRemotes(empty, saved.c_str()), 0);
  EXPECT_EQ(solvan::testing::ReadFile(saved), "");
  // Records handed out before stay valid.
  EXPECT_STREQ(last->next->name, "CHANNEL1");
}

// A pair ended by the end of the file counts; reading stops at a name
// without a signal. Each load empties the table first, so an unreadable
// file leaves nothing to play.
TEST_F(QuillonLibrary, LoadReadsWholePairsAndEmptiesTheTableFirst) {
  PtyTransceiver sim(PtyTransceiver::Present());
  UsePort(sim);
  ASSERT_TRUE(lib_.OpenDevice(kPort));
  struct Case {
    const char* file;
    // In the second case B has no signal, so the chain holds A alone; the third case expects a
    // handle with an empty chain.
    std::vector<std::string> names;  // the chain, last command first
  } cases[] = {{"A 1\nB 2", {"B", "A"}}, {"A 1\nB", {"A"}}, {"", {}}};
  for (const auto& c : cases) {
    IrRemote* remote = lib_.LoadRemotes(Write("r.tvr", c.file).c_str());
    ASSERT_NE(remote, nullptr) << c.file;
    std::vector<std::string> names;
    for (IrCommand* cmd = remote->last; cmd; cmd = cmd->next) names.push_back(cmd->name);
    EXPECT_EQ(names, c.names) << c.file;
  }
  IrRemote* remote = lib_.LoadRemotes(Write("good.tvr", "CHANNEL1 AAA\n").c_str());
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(lib_.LoadRemotes((dir_ / "missing.tvr").c_str()), nullptr);
  EXPECT_EQ(lib_.LoadRemotes(nullptr), nullptr);
  // The handle from the good load is still in hand, but PlayCommand searches the table and ignores
  // the handle, so these two calls must send nothing.
  lib_.PlayCommand(remote, "CHANNEL1", 15);
  lib_.PlayCommand(remote, "CHANNEL1", 15);
  ASSERT_NE(lib_.LoadRemotes(Write("next.tvr", "CHANNEL1 BBB").c_str()), nullptr);
  lib_.PlayCommand(remote, "CHANNEL1", 15);
  // Nine bytes are the probe's three plus one six-byte play. A stray [PAAA] would have arrived
  // ahead of [PBBB] and broken the comparison.
  EXPECT_EQ(sim.Received(9), "[I][PBBB]") << "nothing is played from an emptied table";
}

TEST_F(QuillonLibrary, LearnsCommandsAndSavesThem) {
  auto script = PtyTransceiver::Present();
  // The answer to a learn request holds two replies. The test expects the first to be passed over
  // and the second to yield ABC123, without the leading x and without anything from the # on.
  script["[S]"] = "[s][xABC123#rest]";
  PtyTransceiver sim(script);
  UsePort(sim);
  ASSERT_TRUE(lib_.OpenDevice(kPort));
  IrCommand* one = lib_.RecordCommand("CHANNEL1");
  ASSERT_NE(one, nullptr);
  EXPECT_STREQ(one->name, "CHANNEL1");
  EXPECT_EQ(one->next, nullptr);
  ASSERT_NE(one->signal, nullptr);
  EXPECT_EQ(one->signal->flags, 0);
  EXPECT_EQ(one->signal->length, 6);
  EXPECT_EQ(one->signal->reserved, 0);
  EXPECT_STREQ(one->signal->text, "ABC123");
  // RecordCommand leaves the table alone, so without this call the command could be neither played
  // nor saved.
  lib_.AddCommand(one);
  IrCommand* two = lib_.RecordCommand("CHANNEL2");
  ASSERT_NE(two, nullptr);
  lib_.AddCommand(two);
  // A null command is ignored; the two-line file checked below shows that it left no entry behind.
  lib_.AddCommand(nullptr);
  lib_.InitDevice();
  EXPECT_STREQ(lib_.DeviceName(), "Quillon2");
  lib_.PlayCommand(nullptr, "CHANNEL1", 15);
  // One probe, one [S] for each of the two learned commands, then the play: 3 + 3 + 3 + 9 = 18
  // bytes.
  std::string expected = "[I][S][S][PABC123]";
  EXPECT_EQ(sim.Received(expected.size()), expected);

  std::string tvr = (dir_ / "learned.tvr").string();
  EXPECT_EQ(lib_.SaveRemotes(nullptr, tvr.c_str()), 0);
  std::string first = solvan::testing::ReadFile(tvr);
  EXPECT_EQ(first, "CHANNEL1 ABC123\nCHANNEL2 ABC123\n");
  EXPECT_TRUE(lib_.CloseDevice());

  // Loaded back and saved again, the file is byte-identical.
  IrRemote* remote = lib_.LoadRemotes(tvr.c_str());
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(lib_.SaveRemotes(remote, tvr.c_str()), 0);
  EXPECT_EQ(solvan::testing::ReadFile(tvr), first);
}

TEST_F(QuillonLibrary, SaveFailuresAreReportedAndKeepTheOldFile) {
  std::string tvr = Write("old.tvr", "CHANNEL1 AAA\n");
  ASSERT_NE(lib_.LoadRemotes(tvr.c_str()), nullptr);
  // The folder does not exist, so the temporary file beside the target cannot be created.
  EXPECT_NE(lib_.SaveRemotes(nullptr, (dir_ / "missing" / "x.tvr").c_str()), 0);
  EXPECT_NE(lib_.SaveRemotes(nullptr, nullptr), 0);
  // A caller's own command whose name a file cannot hold.
  char name[] = "TWO WORDS";
  char text[] = "BBB";
  // The values follow the field order flags, length, spare, text, reserved; 3 is the length of
  // "BBB".
  IrSignal signal{0, 3, 0, text, 0};
  IrCommand command{name, &signal, nullptr};
  // The table stores this pointer, not a copy, so the locals must outlive the save below.
  lib_.AddCommand(&command);
  // The blank in the name makes formatting fail before a temporary file is opened, so the loaded
  // command is not written either and old.tvr keeps its bytes.
  EXPECT_NE(lib_.SaveRemotes(nullptr, tvr.c_str()), 0);
  EXPECT_EQ(solvan::testing::ReadFile(tvr), "CHANNEL1 AAA\n");
}

TEST_F(QuillonLibrary, CommandsAddedByTheCallerPlay) {
  PtyTransceiver sim(PtyTransceiver::Present());
  UsePort(sim);
  lib_.PlayCommand(nullptr, "CHANNEL1", 15);  // empty table: nothing, no crash
  char name[] = "CHANNEL1";
  char text[] = "XYZ";
  IrSignal signal{0, 3, 0, text, 0};
  IrCommand command{name, &signal, nullptr};
  // Added before the port is opened: the table does not depend on the device.
  lib_.AddCommand(&command);
  ASSERT_TRUE(lib_.OpenDevice(kPort));
  lib_.PlayCommand(nullptr, "CHANNEL1", 15);
  EXPECT_EQ(sim.Received(9), "[I][PXYZ]");
}

TEST_F(QuillonLibrary, FailedProbeLeavesThePortFree) {
  // With an empty script the [I] probe gets no answer, so OpenDevice has to give up and release
  // the port again.
  PtyTransceiver silent;
  UsePort(silent);
  EXPECT_FALSE(lib_.OpenDevice(kPort));
  EXPECT_TRUE(silent.PortIsFree());
  EXPECT_FALSE(lib_.OpenDevice(0));
  lib_.Unload();
  EXPECT_TRUE(silent.PortIsFree());
}

TEST_F(QuillonLibrary, UnloadingClosesAPortLeftOpen) {
  PtyTransceiver sim(PtyTransceiver::Present());
  UsePort(sim);
  ASSERT_TRUE(lib_.OpenDevice(kPort));
  // Shows that the lock is really held while the port is open; without this check the one after
  // unloading would prove nothing.
  EXPECT_FALSE(sim.PortIsFree());
  // CloseDevice is deliberately not called: destroying the library's global state has to release
  // the port.
  lib_.Unload();
  EXPECT_TRUE(sim.PortIsFree());
  // A new load opens it again.
  ASSERT_NO_FATAL_FAILURE(lib_.Load());
  EXPECT_TRUE(lib_.OpenDevice(kPort));
}

}  // namespace
