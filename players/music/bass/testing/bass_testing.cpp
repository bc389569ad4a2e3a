/*
 * Gives audio tests a silent output to play into, a meter for what was captured, and a local radio
 * station to listen to. The station builds its whole reply in the constructor, and a server thread
 * then sends it. The body does not change once that thread runs, so the mutex guards just the
 * release flag. A held reply sleeps on the condition variable until Release sets the flag or 30
 * seconds pass.
 */
#include "players/music/bass/testing/bass_testing.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "players/music/bass/bass.h"

namespace solvan::bass::testing {

int NullDevice() {
  int last = 0;
  while (BASS_GetDeviceDescription(last + 1) != nullptr) ++last;
  return last;
}

double CapturedLevel(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string bytes = buffer.str();
  const size_t data = bytes.find("data");
  // The 8 bytes are the chunk's name and its 4-byte size; everything after them is read as floats,
  // whatever the size says.
  if (data == std::string::npos || bytes.size() < data + 8) return 1000;
  const size_t count = (bytes.size() - data - 8) / sizeof(float);
  std::vector<float> samples(count);
  std::memcpy(samples.data(), bytes.data() + data + 8, count * sizeof(float));
  if (count < 8) return 1000;
  double sum = 0;
  size_t n = 0;
  for (size_t i = count / 4; i < count * 3 / 4; ++i, ++n) sum += static_cast<double>(samples[i]) * samples[i];
  const double rms = std::sqrt(sum / std::max<size_t>(n, 1));
  // Digital silence has no logarithm, so it answers -1000 and still compares as very quiet.
  return rms > 0 ? 20 * std::log10(rms) : -1000;
}

struct TLoopbackRadio::Impl {
  httplib::Server server;
  std::string body;
  size_t hold_at = std::string::npos;
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  int port = 0;
  std::thread thread;
};

TLoopbackRadio::TLoopbackRadio(const std::string& audio, const std::string& title, size_t hold_at)
    : impl_(std::make_unique<Impl>()) {
  impl_->hold_at = hold_at;
  constexpr size_t kInterval = 4096;
  for (size_t at = 0, block = 0; at < audio.size(); at += kInterval, ++block) {
    impl_->body += audio.substr(at, kInterval);
    if (at + kInterval > audio.size()) break;
    if (block == 0) {
      std::string meta = title;
      // Metadata goes out in units of 16 bytes, counted by the length byte before it: a 39-byte
      // title is padded to 48 and announced as 3.
      meta.resize((meta.size() + 15) / 16 * 16, '\0');
      impl_->body += static_cast<char>(meta.size() / 16);
      impl_->body += meta;
    } else {
      impl_->body += '\0';
    }
  }
  impl_->server.Get("/radio", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("icy-metaint", std::to_string(kInterval));
    // One listener, one stream: the server ends without waiting for another request.
    res.set_header("Connection", "close");
    // Chunked, as a station sends: no length for the listener to go by.
    res.set_chunked_content_provider("audio/mpeg", [this](size_t offset, httplib::DataSink& sink) {
      // hold_at counts bytes of the mixed body, metadata included; without a hold it is clipped to
      // the body's size and the wait below is never reached.
      const size_t first = std::min(impl_->hold_at, impl_->body.size());
      if (offset < first) return sink.write(impl_->body.data() + offset, first - offset);
      if (offset >= impl_->body.size()) {
        sink.done();
        return true;
      }
      {
        std::unique_lock<std::mutex> lk(impl_->m);
        // A listener that never releases still ends: the server stops.
        impl_->cv.wait_for(lk, std::chrono::seconds(30), [this] { return impl_->released; });
      }
      sink.write(impl_->body.data() + offset, impl_->body.size() - offset);
      sink.done();
      return true;
    });
  });
  // Binding before the thread starts makes the port known to Url at once.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

TLoopbackRadio::~TLoopbackRadio() {
  // Wakes a provider that is still holding, so that the join need not sit out its 30 seconds.
  Release();
  impl_->server.stop();
  impl_->thread.join();
}

void TLoopbackRadio::Release() {
  {
    std::lock_guard<std::mutex> lk(impl_->m);
    impl_->released = true;
  }
  impl_->cv.notify_all();
}

std::string TLoopbackRadio::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/radio"; }

}  // namespace solvan::bass::testing
