/*
 * Talks to the transceiver in bracketed requests and replies over a serial port. SerialPort
 * collects the incoming bytes in pending_, and CutReply takes one reply at a time from it, so
 * bytes that arrive together with a reply are kept for the next read. Transceiver opens the port,
 * identifies the device with a short time-out and then changes to the long one for learning. Input
 * is discarded before the identify and learn requests, so that an older reply is not taken for the
 * answer.
 */
#include "drivers/ir/transceiver.h"

#include <chrono>

#include "drivers/ir/remote_file.h"

namespace quillon2 {
namespace {

// A reply longer than the longest storable signal plus room for the device's
// own framing is noise, not a reply.
constexpr size_t kMaxReplyLength = 4 * 1024;
// Counts the brackets too, so a reply needs at least five characters between them.
constexpr size_t kMinIdentifyReply = 7;

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and gives 0 once the deadline has passed, never a negative
// number.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string SignalOfReply(std::string_view reply) {
  if (reply.size() <= 2) return {};
  std::string_view text = reply.substr(2);
  // Without a hash, find gives npos and substr takes the whole rest.
  return std::string(text.substr(0, text.find('#')));
}

bool SerialPort::Open(const std::string& device) {
  // Bytes left from the former device must not be read as a reply of the new one.
  pending_.clear();
  return port_.Open(device, {B19200, true});
}

void SerialPort::Close() {
  port_.Close();
  pending_.clear();
}

void SerialPort::DiscardInput() {
  pending_.clear();
  if (port_.IsOpen()) port_.Purge();
}

bool SerialPort::Write(std::string_view bytes) { return port_.Write(bytes, timeout_ms_); }

// With "x[s][ab" pending, the first call drops the "x", returns "[s]" and leaves "[ab"; the next
// call answers kMore and keeps "[ab" for the bytes still to come.
ReplyCut CutReply(std::string& pending, std::string& reply) {
  const size_t mark = pending.find_first_of("[]");
  if (mark == std::string::npos) {
    // Without a bracket none of these bytes can belong to a reply.
    pending.clear();
    return ReplyCut::kMore;
  }
  if (pending[mark] == ']') {
    pending.erase(0, mark + 1);
    reply.clear();
    return ReplyCut::kReply;
  }
  pending.erase(0, mark);
  const size_t close = pending.find(']', 1);
  if (close != std::string::npos) {
    reply = pending.substr(0, close + 1);
    pending.erase(0, close + 1);
    return ReplyCut::kReply;
  }
  // Checked only when no closing bracket was found, so it limits how far an unfinished reply can
  // grow.
  if (pending.size() > kMaxReplyLength) {
    pending.clear();
    return ReplyCut::kTooLong;
  }
  return ReplyCut::kMore;
}

std::optional<std::string> SerialPort::ReadReply() {
  if (!port_.IsOpen()) return std::nullopt;
  // One deadline for the whole reply; a time-out for each read would let a device that trickles
  // bytes hold the caller much longer.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
  for (;;) {
    std::string reply;
    // The buffer is searched before the port is read, since a single read may have brought two
    // replies, as when Learn gets its acknowledgement and signal together.
    switch (CutReply(pending_, reply)) {
      case ReplyCut::kReply:
        return reply;
      case ReplyCut::kTooLong:
        return std::nullopt;
      case ReplyCut::kMore:
        break;
    }
    if (RemainingMs(deadline) == 0) return std::nullopt;  // a device that chatters without replying
    char buf[512];
    const ssize_t n = port_.Read(buf, sizeof buf, RemainingMs(deadline));
    if (n < 0) return std::nullopt;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

bool Transceiver::Open(int32_t port) {
  port_.Close();
  if (!port_.Open(DeviceForPort(port))) return false;
  port_.SetTimeout(timeouts_.probe_ms);
  port_.DiscardInput();
  std::optional<std::string> reply;
  if (port_.Write("[I]")) reply = port_.ReadReply();
  if (!reply || reply->size() < kMinIdentifyReply) {
    port_.Close();
    return false;
  }
  port_.SetTimeout(timeouts_.session_ms);
  return true;
}

std::optional<std::string> Transceiver::Learn() {
  if (!port_.IsOpen()) return std::nullopt;
  // Play does not read what the device answers, so such bytes may still be waiting here.
  port_.DiscardInput();
  if (!port_.Write("[S]")) return std::nullopt;
  if (!port_.ReadReply()) return std::nullopt;
  std::optional<std::string> reply = port_.ReadReply();
  if (!reply || reply->empty()) return std::nullopt;
  std::string signal = SignalOfReply(*reply);
  if (!IsStorableField(signal, kMaxSignalLength)) return std::nullopt;
  return signal;
}

void Transceiver::Play(std::string_view signal) {
  std::string request;
  request.reserve(signal.size() + 3);
  request.append("[P").append(signal).append("]");
  port_.Write(request);
}

}  // namespace quillon2
