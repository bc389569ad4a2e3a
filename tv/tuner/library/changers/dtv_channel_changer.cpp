/*
 * Changes the channel on a set-top box by writing bytes to its serial port. The constructor
 * settles the device name and the protocol; SetChannel then sends a two-byte channel number for
 * "dtv" or one key frame per digit for the other box. A TChangePort on the stack holds the port
 * for one change and turns port errors into exceptions. The channel is remembered only after the
 * writes succeeded.
 */
#include "tv/tuner/library/changers/dtv_channel_changer.h"

#include <stdexcept>

#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "platform/serial/serial_port.h"

namespace solvan::tv::changers {

namespace {

constexpr std::array<uint8_t, TDTVChannelChanger::kFrameSize> kFrameTemplate = {
    0x10, 0x70, 0x00, 0x02, 0x03, 0x40, 0xC8, 0x27, 0x10, 0x03, 0x10, 0x78, 0x00, 0x03, 0x03, 0x40, 0x00,
    0x68, 0x96, 0x10, 0x03, 0x10, 0x78, 0x00, 0x04, 0x10, 0x40, 0x22, 0xFF, 0xFF, 0xFF, 0x10, 0x03};
// Offset of the three 0xFF placeholders in the template, bytes 28 to 30; the two bytes after them
// stay as they are.
constexpr size_t kKeyAt = 28;

using TKeyCode = std::array<uint8_t, 3>;
constexpr TKeyCode kDigitKeys[10] = {
    {0x00, 0x37, 0xE4}, {0x01, 0x26, 0x6D}, {0x02, 0x14, 0xF6}, {0x03, 0x05, 0x7F}, {0x04, 0x71, 0xC0},
    {0x05, 0x60, 0x49}, {0x06, 0x52, 0xD2}, {0x07, 0x43, 0x5B}, {0x08, 0xBB, 0xAC}, {0x09, 0xAA, 0x25}};
constexpr TKeyCode kEnterKey = {0x11, 0x36, 0xEC};

constexpr int kMaxPort = 8;

// A write may take 100 ms per byte plus one second.
int WriteTimeoutMs(size_t bytes) { return static_cast<int>(bytes) * 100 + 1000; }

// The port for one change: closed when the change ends, however it ends.
class TChangePort {
 public:
  explicit TChangePort(const std::string& device) {
    if (!port_.Open(device)) Fail();
  }
  void Write(std::string_view bytes) {
    // A 33-byte key frame gets 33 * 100 + 1000 = 4300 ms.
    if (!port_.Write(bytes, WriteTimeoutMs(bytes.size()))) Fail();
  }
  // The box's answer is not looked at: one byte is taken if it came, the
  // rest dropped.
  void TakeAnswer() {
    char answer = 0;
    // No answer yet is fine: with a wait of 0, only a negative result counts as a failed read.
    if (port_.Read(&answer, 1, 0) < 0 || !port_.Purge()) Fail();
  }

 private:
  [[noreturn]] void Fail() { throw std::runtime_error(port_.Error()); }
  solvan::serial::TSerialPort port_;
};

std::string Bytes(std::initializer_list<uint8_t> bytes) {
  std::string text;
  for (uint8_t b : bytes) text.push_back(static_cast<char>(b));
  return text;
}

}  // namespace

TDTVChannelChanger::TDTVChannelChanger(ISolvanItem* properties) : TSTVChannelChanger(properties) {
  const int32_t port = PropertyInt(properties, "serial-port", -1);
  if (port < 0) throw std::runtime_error("Invalid COM port");
  // A missing or non-numeric port arrived as -1 and was refused above; 0 and 9 get this message
  // instead.
  if (port < 1 || port > kMaxPort) throw std::runtime_error(Format("Unable to use COM port %d", {port}));
  device_ = solvan::serial::DeviceForPort(port);
  key_frame_ = kFrameTemplate;
  is_directv_ = solvan::text::SameText(PropertyText(properties, "channel-changer"), "dtv");
  new_command_set_ = solvan::text::SameText(PropertyText(properties, "command-set"), "new");
}

void TDTVChannelChanger::SetChannel(int32_t channel) {
  if (is_directv_)
    SetDirecTVChannel(channel);
  else
    SetDCT2000Channel(channel);
  TSTVChannelChanger::SetChannel(channel);
}

void TDTVChannelChanger::SetDirecTVChannel(int32_t channel) {
  TChangePort port(device_);
  const auto high = static_cast<uint8_t>((channel >> 8) & 0xFF);
  const auto low = static_cast<uint8_t>(channel & 0xFF);
  // The prefix goes out and its answer is cleared before the channel bytes, high byte first: 300
  // is 0x012C and is sent as 01 2C.
  port.Write(new_command_set_ ? Bytes({0xFA, 0xA6}) : Bytes({0xFA, 0x46}));
  port.TakeAnswer();
  port.Write(new_command_set_ ? Bytes({high, low, 0xFF, 0xFF}) : Bytes({high, low}));
  port.TakeAnswer();
}

void TDTVChannelChanger::SetDCT2000Channel(int32_t channel) {
  TChangePort port(device_);
  auto send_key = [&](const TKeyCode& key) {
    std::copy(key.begin(), key.end(), key_frame_.begin() + kKeyAt);
    port.Write(std::string_view(reinterpret_cast<const char*>(key_frame_.data()), key_frame_.size()));
  };
  for (char digit : FormatChannel(channel)) {
    // Stops the minus sign of a negative channel, which would index outside the ten keys.
    if (digit < '0' || digit > '9') throw std::runtime_error(Format("Cannot send channel %d", {channel}));
    send_key(kDigitKeys[digit - '0']);
    WaitChangeDelay();
  }
  // The wait after the last digit also keeps Enter apart from it; none follows Enter.
  if (SendEnter()) send_key(kEnterKey);
}

}  // namespace solvan::tv::changers
