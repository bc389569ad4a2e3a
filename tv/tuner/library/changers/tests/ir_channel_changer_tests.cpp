/*
 * Tests the changer that plays learned remote commands through a transceiver driver library loaded
 * from the install root. Some tests place the real driver and let it talk to a simulated
 * transceiver on a pseudo terminal, comparing the bytes received. Others place a journal driver
 * that records each call, which shows the order of acquiring and releasing. The driver file has to
 * be in the tuning folder before a changer is constructed, since construction loads it, and the
 * fixture empties that folder after each test.
 */
#include "tv/tuner/library/changers/ir_channel_changer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "drivers/ir/tests/pty_transceiver.h"
#include "tv/tuner/library/changers/tests/ir_changer_root.h"

namespace {

using namespace solvan::tv::changers;
using Properties_t = std::vector<std::pair<std::string, std::string>>;

// An upper limit for bytes to arrive at the simulator, generous so that a loaded machine does not
// fail the test.
constexpr auto kPatience = std::chrono::milliseconds(30000);

// A learned remote whose signal for each command is "S" and its digit, or
// "SE" for CHANNELENTER.
std::string RemoteFile() {
  // Gives lines such as "CHANNEL4 S4", so the digit played can be read straight from the bytes the
  // simulator received.
  std::string text;
  for (char d = '0'; d <= '9'; ++d) text += std::string("CHANNEL") + d + " S" + d + "\n";
  return text + "CHANNELENTER SE\n";
}

class TransceiverChangerTest : public IrChangerTest {
 protected:
  // The transceiver on COM1.
  void Attach(const PtyTransceiver& sim) { ::setenv("SOLVAN_COM1", sim.DevicePath().c_str(), 1); }

  static solvan::com::ComPtr<ISTVChannelChanger> Changer(const Properties_t& values) {
    // The properties object is a temporary that lasts until the end of this statement, which
    // covers the whole construction of the changer.
    return CreateChannelChanger(Properties(values).get());
  }

  // Written to the folder shared by the whole process, outside the tuning folder, so the fixture's
  // clean-up leaves it and the next test writes it again.
  const std::string tvr_ = Write("box.tvr", RemoteFile());
};

TEST_F(TransceiverChangerTest, SendsEachDigitThenEnterThroughTheStagedDriver) {
  Place(QUILLON2_LIBRARY_PATH, QUILLON2_FILE_NAME);
  PtyTransceiver sim(PtyTransceiver::Present());
  Attach(sim);
  constexpr int kDelay = 60;
  // The delay is well above zero so that the time spent in SetChannel can be measured below.
  auto changer = Changer({{"channel-changer", "Quillon2"}, {"code-file", tvr_}, {"serial-port", "1"},
                          {"channel-digits", "3"}, {"change-delay", std::to_string(kDelay)}, {"send-enter", "yes"}});
  ASSERT_NE(dynamic_cast<TIR200LQuillon2ChannelChanger*>(changer.get()), nullptr);
  const auto start = std::chrono::steady_clock::now();
  changer->SetChannel(42);
  const auto took = std::chrono::steady_clock::now() - start;
  // "[I]" comes from initialising the device. Channel 42 with three digits is "042", giving S0, S4
  // and S2, and send-enter adds SE.
  const std::string expected = "[I][PS0][PS4][PS2][PSE]";
  EXPECT_EQ(sim.Received(expected.size(), kPatience), expected);
  // Three digits and the enter are four commands, so at 60 ms each the call takes at least 240 ms.
  EXPECT_GE(took, std::chrono::milliseconds(4 * kDelay));
  EXPECT_EQ(changer->GetChannel(), 42);
  // Dropping the only reference destroys the changer, which must give the port back.
  changer = nullptr;
  EXPECT_TRUE(sim.PortIsFree());
}

TEST_F(TransceiverChangerTest, ConstructionFailuresOfTheStagedDriver) {
  Place(QUILLON2_LIBRARY_PATH, QUILLON2_FILE_NAME);
  PtyTransceiver silent;  // nothing answers
  Attach(silent);
  const std::string missing = ChangerRootEnvironment::Folder().File("missing.tvr");
  // A folder passes the existence check, so this path reaches the driver's own loading and fails
  // there.
  const std::string folder = ChangerRootEnvironment::Folder().Dir();  // exists, but no learned remote
  struct Case {
    Properties_t values;
    // Each case supplies just enough to pass the checks before the one it expects to fail: code
    // file named, file present, file loaded, then the port.
    std::string failure;
  } cases[] = {
      {{{"serial-port", "1"}}, "Missing TVR file"},
      {{{"code-file", missing}, {"serial-port", "1"}}, "TVR file \"" + missing + "\" does not exist"},
      {{{"code-file", folder}, {"serial-port", "1"}}, "Driver failed to load TVR file \"" + folder + "\""},
      {{{"code-file", tvr_}, {"serial-port", "1"}}, "Failed to open device on COM1"},
      {{{"code-file", tvr_}, {"serial-port", "none"}}, "Invalid COM port"},
  };
  for (auto& c : cases) {
    c.values.push_back({"channel-changer", "quillon2"});
    EXPECT_EQ(FailureOf([&] { Changer(c.values); }), c.failure);
  }
  // The constructor threw in each case, and none may leave the driver mapped.
  EXPECT_FALSE(Mapped(ChangerRootEnvironment::Tuning() + QUILLON2_FILE_NAME));
  // Only the two transceiver kinds name a driver file.
  EXPECT_EQ(FailureOf([] {
              // Made directly rather than through the factory, which would turn "dtv" into another
              // class and never reach this check.
              solvan::com::MakeCom<TIR200LQuillon2ChannelChanger>(Properties({{"channel-changer", "dtv"}}).get());
            }),
            "Unknown channel changer type \"dtv\"");
}

// "ir200l" loads only the file of that name in the root's tv/tuning/ folder.
TEST_F(TransceiverChangerTest, Ir200lLoadsItsOwnFileFromTheRoot) {
  // The other kind's driver is present on purpose: the failure below shows that it is not used as
  // a substitute.
  Place(QUILLON2_LIBRARY_PATH, QUILLON2_FILE_NAME);
  const Properties_t values = {{"channel-changer", "IR200L"}, {"code-file", tvr_}, {"serial-port", "1"},
                               {"channel-digits", "1"}, {"change-delay", "0"}, {"send-enter", "no"}};
  const std::string path = ChangerRootEnvironment::Tuning() + "as_ir200l.so";
  const std::string failure = FailureOf([&] { Changer(values); });
  // rfind with position 0 tests only whether the message starts with this text; the loader's
  // wording follows it.
  EXPECT_EQ(failure.rfind("Failed to load DLL \"" + path + "\" : ", 0), 0u) << failure;
  EXPECT_NE(failure.find("No such file"), std::string::npos) << failure;

  // The same library under the expected name now loads, so the name alone made the difference.
  Place(QUILLON2_LIBRARY_PATH, "as_ir200l.so");
  PtyTransceiver sim(PtyTransceiver::Present());
  Attach(sim);
  auto changer = Changer(values);
  changer->SetChannel(7);
  // One digit and no enter, so a single command follows the initialisation.
  const std::string expected = "[I][PS7]";
  EXPECT_EQ(sim.Received(expected.size(), kPatience), expected);
  EXPECT_EQ(changer->GetChannel(), 7);
}

// What was acquired is released once, in reverse order, on a failure and
// when the changer goes.
TEST_F(TransceiverChangerTest, ReleasesWhatItAcquiredOnceInReverseOrder) {
  const std::string path = Place(TRANSCEIVER_JOURNAL_DRIVER, QUILLON2_FILE_NAME);
  const std::string load = "LoadRemotes " + tvr_;
  struct Case {
    const char* port;
    bool open_fails;
    std::string failure;
    // The calls expected in the journal. The port is checked after the remotes are loaded, so a
    // bad port still needs FreeRemotes. A device that failed to open gets no CloseDevice, and a
    // complete construction is undone from the last step to the first.
    std::vector<std::string> calls;
  } cases[] = {
      {"0", false, "Invalid COM port", {load, "FreeRemotes"}},
      {"", false, "Invalid COM port", {load, "FreeRemotes"}},
      {"2", true, "Failed to open device on COM2", {load, "OpenDevice 2", "FreeRemotes"}},
      {"2", false, "", {load, "OpenDevice 2", "InitDevice", "CloseDevice", "FreeRemotes"}},
  };
  for (const Case& c : cases) {
    // Starts each round with an empty journal, so only that round's calls are compared.
    std::filesystem::remove(journal_);
    if (c.open_fails) ::setenv("CHANGER_TEST_OPEN_FAILS", "1", 1);
    // In the last case nothing fails: the changer is a temporary, destroyed inside the lambda, so
    // its release calls are in the journal before it is read.
    EXPECT_EQ(FailureOf([&] {
                Changer({{"channel-changer", "quillon2"}, {"code-file", tvr_}, {"serial-port", c.port}});
              }),
              c.failure)
        << c.port;
    ::unsetenv("CHANGER_TEST_OPEN_FAILS");
    EXPECT_EQ(Journal(), c.calls) << c.port;
    EXPECT_FALSE(Mapped(path)) << c.port;
  }
}

TEST_F(TransceiverChangerTest, PlaysWithTheRemotesItLoadedAndTheValue15) {
  Place(TRANSCEIVER_JOURNAL_DRIVER, QUILLON2_FILE_NAME);
  auto changer = Changer({{"channel-changer", "quillon2"}, {"code-file", tvr_}, {"serial-port", "1"},
                          {"channel-digits", "2"}, {"change-delay", "0"}, {"send-enter", "No"}});
  // Channel 123 has more digits than the two configured and is sent whole.
  changer->SetChannel(123);
  const std::vector<std::string> all = Journal();
  // Construction writes three lines, LoadRemotes, OpenDevice and InitDevice; the check keeps
  // begin() + 3 within the list.
  ASSERT_GE(all.size(), 3u);
  const std::vector<std::string> calls(all.begin() + 3, all.end());  // after construction
  EXPECT_EQ(calls, (std::vector<std::string>{"PlayCommand CHANNEL1 15", "PlayCommand CHANNEL2 15",
                                             "PlayCommand CHANNEL3 15"}));
}

TEST_F(TransceiverChangerTest, ALibraryLackingAnExportFailsAndIsUnloaded) {
  const std::string path = Place(TRANSCEIVER_LACKING_DRIVER, QUILLON2_FILE_NAME);
  EXPECT_EQ(FailureOf([&] {
              Changer({{"channel-changer", "quillon2"}, {"code-file", tvr_}, {"serial-port", "1"}});
            }),
            "One or more functions could not be located in IrTuner device driver DLL \"" + path + "\"");
  // Nothing in the library was called before the lookup of its functions failed.
  EXPECT_TRUE(Journal().empty());
  EXPECT_FALSE(Mapped(path));
}

}  // namespace
