/*
 * Tests the serial changers against a pseudo-terminal that stands in for the box on COM3. The
 * fixture puts the terminal's path in SOLVAN_COM3, which must happen before a changer is made,
 * because the changer looks up its device name at construction. The tests then check the bytes the
 * box received, the line settings, whether the port is free around a change, and the remembered
 * channel. The construction test at the end needs no box.
 */
#include "tv/tuner/library/changers/dtv_channel_changer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "drivers/ir/tests/pty_transceiver.h"
#include "tv/tuner/library/changers/tests/changer_properties.h"

namespace {

using namespace solvan::tv::changers;
using Properties_t = std::vector<std::pair<std::string, std::string>>;

constexpr auto kPatience = std::chrono::milliseconds(30000);

// A set-top box on COM3: the far side of a pseudo-terminal that records what
// the changer sends.
class SerialChangerTest : public ::testing::Test {
 protected:
  SerialChangerTest() { setenv("SOLVAN_COM3", box_->DevicePath().c_str(), 1); }

  // The properties item lives only for this call; the changer reads its settings in its
  // constructors and does not keep the item.
  solvan::com::ComPtr<ISTVChannelChanger> Changer(Properties_t values) {
    values.push_back({"serial-port", "3"});
    return CreateChannelChanger(Properties(values).get());
  }

  std::unique_ptr<PtyTransceiver> box_ = std::make_unique<PtyTransceiver>();
};

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Unsigned, so that bytes from 0x80 up do not give a negative index into kDigits.
  for (unsigned char b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

TEST_F(SerialChangerTest, DirecTVCommandSetsSendThePrefixThenTheChannel) {
  struct Case {
    const char* command_set;
    int32_t channel;
    const char* bytes;
  };
  const Case cases[] = {
      {"new", 300, "FA A6 01 2C FF FF"},
      {"NEW", 5, "FA A6 00 05 FF FF"},
      {"old", 5, "FA 46 00 05"},
      {"", 1000, "FA 46 03 E8"},
  };
  for (const Case& c : cases) {
    // A new box for each case starts with an empty record. It has its own path, so the variable is
    // set again before the changer is made.
    box_ = std::make_unique<PtyTransceiver>();
    setenv("SOLVAN_COM3", box_->DevicePath().c_str(), 1);
    auto changer = Changer({{"channel-changer", "dtv"}, {"command-set", c.command_set}});
    changer->SetChannel(c.channel);
    // Each byte takes two digits and a space, except the last: 11 characters make (11 + 1) / 3 = 4
    // bytes.
    const size_t size = (std::string(c.bytes).size() + 1) / 3;
    EXPECT_EQ(Hex(box_->Received(size, kPatience)), c.bytes) << c.command_set << " " << c.channel;
    EXPECT_EQ(changer->GetChannel(), c.channel);
  }
}

// Bytes waiting on the port's input side.
int Waiting(const std::string& device) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Stays -1 when the node cannot be opened, so a failure is not taken for an empty input.
  int count = -1;
  if (fd >= 0) ioctl(fd, FIONREAD, &count);
  if (fd >= 0) close(fd);
  return count;
}

TEST_F(SerialChangerTest, DirecTVTakesTheBoxsAnswerAndDropsTheRest) {
  // Raw already, so that what the box sends counts as waiting at once.
  const int fd = open(box_->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  ASSERT_EQ(tcgetattr(fd, &raw), 0);
  // Without raw mode the terminal could also take 0x03 and 0x04 as control characters instead of
  // data.
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &raw), 0);
  close(fd);
  box_->Send("\x01\x02\x03\x04\x05");
  // Up to 3000 tries of 10 ms, 30 s in all, for the five bytes to cross the terminal.
  for (int i = 0; i < 3000 && Waiting(box_->DevicePath()) != 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Waiting(box_->DevicePath()), 5);
  auto changer = Changer({{"channel-changer", "dtv"}, {"command-set", "old"}});
  changer->SetChannel(5);
  EXPECT_EQ(Hex(box_->Received(4, kPatience)), "FA 46 00 05");
  EXPECT_EQ(Waiting(box_->DevicePath()), 0);
}

TEST_F(SerialChangerTest, DCT2000SendsOneFramePerDigitThenEnterWithTheDelayBetweenDigits) {
  // "command-set" means nothing to this box.
  auto changer = Changer({{"channel-changer", "MotorolaDCT2000"},
                          {"command-set", "new"},
                          {"channel-digits", "3"},
                          {"change-delay", "300"},
                          {"send-enter", "yes"}});
  const auto start = std::chrono::steady_clock::now();
  changer->SetChannel(42);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string sent = box_->Received(4 * TDTVChannelChanger::kFrameSize, kPatience);
  ASSERT_EQ(sent.size(), 4 * TDTVChannelChanger::kFrameSize);
  // Channel 42 with three digits is "042", so the keys are 0, 4, 2 and then Enter.
  const char* keys[] = {"00 37 E4", "04 71 C0", "02 14 F6", "11 36 EC"};
  for (size_t i = 0; i < 4; ++i) {
    std::string frame = sent.substr(i * TDTVChannelChanger::kFrameSize, TDTVChannelChanger::kFrameSize);
    EXPECT_EQ(Hex(frame.substr(28, 3)), keys[i]) << "frame " << i;
    // With the placeholders put back, the rest of the frame must match the template byte for byte.
    frame.replace(28, 3, "\xFF\xFF\xFF");
    EXPECT_EQ(Hex(frame),
              "10 70 00 02 03 40 C8 27 10 03 10 78 00 03 03 40 00 68 96 10 03 10 78 00 04 10 40 22 FF FF FF 10 03")
        << "frame " << i;
  }
  // Three delays of 300 ms before the fourth frame.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 900);
  EXPECT_EQ(changer->GetChannel(), 42);

  auto no_enter = Changer({{"channel-changer", "motoroladct2000"}, {"change-delay", "0"}, {"send-enter", "no"}});
  no_enter->SetChannel(1234);
  // Received counts from the start of the record: four frames from before and four for the digits
  // of 1234, with no Enter.
  EXPECT_EQ(box_->Received(8 * TDTVChannelChanger::kFrameSize, kPatience).size(), 8 * TDTVChannelChanger::kFrameSize);
}

TEST_F(SerialChangerTest, ThePortIsOpenOnlyForAChangeAndSetRawAt9600WithoutFlowControl) {
  auto changer = Changer({{"channel-changer", "dtv"}});
  EXPECT_TRUE(box_->PortIsFree());
  changer->SetChannel(7);
  box_->Received(4, kPatience);
  EXPECT_TRUE(box_->PortIsFree());
  const termios line = box_->Line();
  EXPECT_EQ(cfgetospeed(&line), B9600);
  EXPECT_EQ(cfgetispeed(&line), B9600);
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);
  // Output processing could turn a 0x0A in the channel number into two bytes.
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
}

TEST_F(SerialChangerTest, APortThatIsGoneFailsTheChangeAndKeepsTheChannel) {
  auto changer = Changer({{"channel-changer", "dtv"}});
  changer->SetChannel(5);
  box_->Received(4, kPatience);
  // Destroying the box takes the device away, so the next change fails before the base SetChannel
  // stores 6.
  box_.reset();
  EXPECT_FALSE(FailureOf([&] { changer->SetChannel(6); }).empty());
  EXPECT_EQ(changer->GetChannel(), 5);
}

TEST(SerialChangerConstruction, ThePortNumberIsCheckedAtConstruction) {
  struct Case {
    const char* port;
    const char* failure;
  };
  // A missing port and "x" both give the default of -1; 0 and 9 lie just outside 1 to 8. An empty
  // failure means construction succeeded.
  const Case cases[] = {
      {nullptr, "Invalid COM port"},
      {"-1", "Invalid COM port"},
      {"x", "Invalid COM port"},
      {"0", "Unable to use COM port 0"},
      {"9", "Unable to use COM port 9"},
      {"1", ""},
      {"8", ""},
  };
  for (const Case& c : cases) {
    Properties_t values{{"channel-changer", "dtv"}};
    if (c.port) values.push_back({"serial-port", c.port});
    // Nothing is opened: /dev/ttyS0 need not exist.
    EXPECT_EQ(FailureOf([&] { CreateChannelChanger(Properties(values).get()); }), c.failure)
        << (c.port ? c.port : "missing");
  }
}

}  // namespace
