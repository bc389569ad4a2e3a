/*
 * Runs Transceiver against a simulated device on a pseudo-terminal that answers requests from a
 * script. A test creates the simulator, maps port 7 to its device path through the environment,
 * and then opens the port as a program would. The tests check the bytes sent, the replies
 * accepted, the time-outs and whether the port is released. The mapping has to exist before Open,
 * because the port number is turned into a device there.
 */
#include "drivers/ir/transceiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "drivers/ir/tests/pty_transceiver.h"
#include "testing/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using quillon2::Timeouts;
using quillon2::Transceiver;

// 150 ms for probing and 300 ms afterwards. The two differ so that a test can tell which one was
// in force.
constexpr Timeouts kFast{150, 300};
// Must agree with the number in the variable name that PortMapping sets.
constexpr int32_t kPort = 7;

// Maps the test's port number to the simulator for the life of a test.
class PortMapping {
 public:
  // The environment belongs to the whole process, so two mappings must not be alive at once: the
  // later one overwrites the earlier, and the first destructor removes the variable for both.
  explicit PortMapping(const std::string& device) { ::setenv("SOLVAN_COM7", device.c_str(), 1); }
  ~PortMapping() { ::unsetenv("SOLVAN_COM7"); }
};

// Measured on the steady clock, so a change of the system time has no effect; fractions of a
// millisecond are cut off.
template <typename F>
std::chrono::milliseconds Elapsed(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(QuillonPortNames, NumbersMapToDevices) {
  ::unsetenv("SOLVAN_COM3");
  EXPECT_EQ(quillon2::DeviceForPort(1), "/dev/ttyS0");
  EXPECT_EQ(quillon2::DeviceForPort(8), "/dev/ttyS7");
  EXPECT_EQ(quillon2::DeviceForPort(0), "");
  EXPECT_EQ(quillon2::DeviceForPort(-2), "");
  ::setenv("SOLVAN_COM3", "/dev/ttyUSB0", 1);
  EXPECT_EQ(quillon2::DeviceForPort(3), "/dev/ttyUSB0");
  ::unsetenv("SOLVAN_COM3");
}

struct IdentifyCase {
  const char* reply;
  bool present;
  friend void PrintTo(const IdentifyCase& c, std::ostream* os) { *os << '"' << c.reply << '"'; }
};

class QuillonIdentify : public testing::TestWithParam<IdentifyCase> {};

// The length includes the brackets: "[ABCDE]" has seven characters and passes, "[ABCD]" has six
// and fails.
TEST_P(QuillonIdentify, PresentOnlyWithAReplyOfSevenOrMore) {
  PtyTransceiver sim(std::map<std::string, std::string>{{"[I]", GetParam().reply}});
  PortMapping map(sim.DevicePath());
  Transceiver t(kFast);
  EXPECT_EQ(t.Open(kPort), GetParam().present);
  EXPECT_EQ(sim.Received(3), "[I]");
  EXPECT_EQ(t.IsOpen(), GetParam().present);
  // A successful Open keeps the device to itself, and a refused one must let go of it.
  EXPECT_EQ(sim.PortIsFree(), !GetParam().present);
}

// Noise before the "[" is dropped, leaving "[Q2 1.0]" with eight characters. In "][Quillon2]" the
// leading "]" already counts as an empty reply, so the longer one after it is not considered.
// "[Qui" never closes and runs into the time-out.
INSTANTIATE_TEST_SUITE_P(Replies, QuillonIdentify,
                         testing::Values(IdentifyCase{"[ABCDE]", true}, IdentifyCase{"[ABCD]", false},
                                         IdentifyCase{"\r\nnoise[Q2 1.0]", true},
                                         IdentifyCase{"][Quillon2]", false}, IdentifyCase{"[Qui", false}));

TEST(QuillonOpen, SilentDeviceFailsWithinTheProbeTimeoutAndFreesThePort) {
  PtyTransceiver sim;
  PortMapping map(sim.DevicePath());
  Transceiver t(Timeouts{});  // the real probe time-out
  bool opened = true;
  auto took = Elapsed([&] { opened = t.Open(kPort); });
  EXPECT_FALSE(opened);
  // The default probe time-out is 250 ms, less 10 ms of tolerance. The upper bound lies far below
  // the 30 second session time-out, so waiting for the wrong one would show.
  EXPECT_GE(took, 240ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(sim.PortIsFree());
  // The port can be opened again at once.
  EXPECT_FALSE(t.Open(kPort));
}

TEST(QuillonOpen, UnusableDevicesFail) {
  solvan::testing::TempFolder folder("quillon2-notatty");
  const std::string file = folder.Write("plain", "");
  Transceiver t(kFast);
  EXPECT_FALSE(t.Open(0));
  // The first path does not exist; the second can be opened but is a plain file without terminal
  // settings.
  for (const std::string& device : {std::string("/nonexistent/ttyS99"), file}) {
    PortMapping map(device);
    EXPECT_FALSE(t.Open(kPort)) << device;
    EXPECT_FALSE(t.IsOpen());
  }
}

TEST(QuillonOpen, SetsARaw19200EightNoneOneLine) {
  PtyTransceiver sim(PtyTransceiver::Present());
  PortMapping map(sim.DevicePath());
  Transceiver t(kFast);
  ASSERT_TRUE(t.Open(kPort));
  termios line = sim.Line();
  EXPECT_EQ(cfgetispeed(&line), B19200);
  EXPECT_EQ(cfgetospeed(&line), B19200);
  // Equality with CS8 alone also shows that parity, the second stop bit and hardware flow control
  // are off.
  EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
  // With these flags on, the line would check parity, take the XON and XOFF bytes out of the data
  // or turn a carriage return into a line feed.
  EXPECT_EQ(line.c_iflag & (INPCK | IXON | ICRNL), 0u);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
}

TEST(QuillonOpen, APortInUseIsRefused) {
  PtyTransceiver sim(PtyTransceiver::Present());
  PortMapping map(sim.DevicePath());
  // Both objects live in one process, so the lock must also work between two descriptors of the
  // same process, which fcntl record locks do not do.
  Transceiver first(kFast), second(kFast);
  ASSERT_TRUE(first.Open(kPort));
  EXPECT_FALSE(second.Open(kPort));
  first.Close();
  EXPECT_TRUE(second.Open(kPort));
}

TEST(QuillonOpen, OpeningAgainReplacesThePort) {
  PtyTransceiver sim(PtyTransceiver::Present());
  PortMapping map(sim.DevicePath());
  Transceiver t(kFast);
  ASSERT_TRUE(t.Open(kPort));
  // This works because Open closes its own port first; otherwise the lock it holds would refuse
  // it.
  ASSERT_TRUE(t.Open(kPort));
  t.Close();
  EXPECT_TRUE(sim.PortIsFree());
}

struct LearnCase {
  const char* replies;  // the acknowledgement and the signal reply
  const char* signal;   // nullptr: learning fails
  friend void PrintTo(const LearnCase& c, std::ostream* os) { *os << '"' << c.replies << '"'; }
};

class QuillonLearn : public testing::TestWithParam<LearnCase> {};

TEST_P(QuillonLearn, SignalIsTheSecondReplyFromItsThirdCharacterToTheHash) {
  auto script = PtyTransceiver::Present();
  script["[S]"] = GetParam().replies;
  PtyTransceiver sim(script);
  PortMapping map(sim.DevicePath());
  Transceiver t(kFast);
  ASSERT_TRUE(t.Open(kPort));
  std::optional<std::string> signal = t.Learn();
  // Six bytes: the identify request from Open and then a single learn request.
  EXPECT_EQ(sim.Received(6), "[I][S]");
  if (GetParam().signal) {
    EXPECT_EQ(signal, std::string(GetParam().signal));
  } else {
    EXPECT_EQ(signal, std::nullopt);
  }
}

// The first reply is the acknowledgement. From "[xABC123#tail]" the first two characters go and
// the rest is cut at the hash, giving "ABC123"; without a hash the closing bracket stays in the
// signal. In "[#AB#C]" the first hash is one of the two characters skipped, so the second one ends
// the signal.
INSTANTIATE_TEST_SUITE_P(
    Replies, QuillonLearn,
    testing::Values(LearnCase{"[s][xABC123#tail]", "ABC123"}, LearnCase{"[s][xABC123]", "ABC123]"},
                    LearnCase{"[s][#AB#C]", "AB"}, LearnCase{"[s]\n[x12]", "12]"},
                    LearnCase{"[s]]", nullptr},          // empty signal reply
                    LearnCase{"[s][x#only]", nullptr},   // nothing before the hash
                    LearnCase{"[s][xAB CD]", nullptr},   // a file could not hold it
                    LearnCase{"[s]", nullptr},           // no second reply
                    LearnCase{"", nullptr}));            // no acknowledgement

TEST(QuillonLearn, OverlongReplyFails) {
  auto script = PtyTransceiver::Present();
  // The reply is longer than the 4096 bytes CutReply lets an unfinished reply reach, so reading
  // gives up before the closing bracket arrives.
  script["[S]"] = "[s][x" + std::string(5000, 'A') + "]";
  PtyTransceiver sim(script);
  PortMapping map(sim.DevicePath());
  Transceiver t(kFast);
  ASSERT_TRUE(t.Open(kPort));
  EXPECT_EQ(t.Learn(), std::nullopt);
}

TEST(QuillonLearn, SilentDeviceFailsWithinTheSessionTimeout) {
  PtyTransceiver sim(PtyTransceiver::Present());
  PortMapping map(sim.DevicePath());
  Transceiver t(kFast);
  ASSERT_TRUE(t.Open(kPort));
  // Starts with a value, so the nullopt checked below can only come from Learn.
  std::optional<std::string> signal = std::string("x");
  auto took = Elapsed([&] { signal = t.Learn(); });
  EXPECT_EQ(signal, std::nullopt);
  // Well above the 150 ms probe time-out, so this also shows that Open switched to the session
  // time-out.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 1500ms);
}

TEST(QuillonLearn, ClosedPortSendsNothing) {
  Transceiver t(kFast);
  EXPECT_EQ(t.Learn(), std::nullopt);
  t.Play("ABC");  // no port: nothing happens
}

TEST(QuillonPlay, SendsTheSignalInOneRequestAndReadsNoReply) {
  auto script = PtyTransceiver::Present();
  // Play leaves this reply unread. If Learn did not discard it, it would pass for the
  // acknowledgement, and "[s]" would be taken for the signal reply.
  script["[PABC123]"] = "[unexpected]";
  script["[S]"] = "[s][xDEF#]";
  PtyTransceiver sim(script);
  PortMapping map(sim.DevicePath());
  Transceiver t(kFast);
  ASSERT_TRUE(t.Open(kPort));
  t.Play("ABC123");
  EXPECT_EQ(sim.Received(12), "[I][PABC123]");
  // A reply the device sent to the play request is not taken for a learn reply.
  EXPECT_EQ(t.Learn(), "DEF");
}

}  // namespace
