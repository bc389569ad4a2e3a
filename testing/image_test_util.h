#pragma once
// Fixtures of the image tests: a temporary folder, pictures made in code, the
// debug trace captured, and a web server on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/install_folders.h"
#include "platform/gfx/gfx.h"
#include "platform/process/child_process.h"
#include "testing/temp_folder.h"

namespace imgtest {

namespace gfx = solvan::gfx;

class TempDir : public solvan::testing::TempFolder {
 public:
  TempDir() : TempFolder("images-test") {}
};

using solvan::testing::ReadFile;

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A picture whose pixel (x, y) is colour(x, y).
inline gfx::Image MakePicture(int w, int h, const std::function<gfx::ARGB(int, int)>& colour) {
  gfx::Bitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, colour(x, y));
  return b;
}

inline gfx::Image Solid(int w, int h, gfx::ARGB colour) {
  return MakePicture(w, h, [=](int, int) { return colour; });
}

inline std::string Save(const gfx::Image& picture, const std::string& path, const char* mime = "image/png",
                        int quality = -1) {
  EXPECT_EQ(picture.Save(path, *gfx::FindEncoder(mime), gfx::EncoderParameters::Quality(quality)), gfx::Status::Ok)
      << path;
  return path;
}

inline std::string Encode(const gfx::Image& picture, const char* mime) {
  std::vector<uint8_t> out;
  EXPECT_EQ(picture.Save(out, *gfx::FindEncoder(mime)), gfx::Status::Ok);
  return std::string(out.begin(), out.end());
}

// True when both pictures have the same size and every pixel is equal.
inline bool SamePixels(const gfx::Image& a, const gfx::Image& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.GetPixel(x, y) != b.GetPixel(x, y)) return false;
  return true;
}

// The debug trace lines written while it lives (the switch is on meanwhile).
class TraceCapture {
 public:
  TraceCapture() {
    solvan::files::SetDebugTraceOnForTesting(true);
    testing::internal::CaptureStderr();
  }
  ~TraceCapture() {
    if (!taken_) Text();
  }
  std::string Text() {
    if (!taken_) {
      text_ = testing::internal::GetCapturedStderr();
      taken_ = true;
      solvan::files::SetDebugTraceOnForTesting(false);
    }
    return text_;
  }

 private:
  bool taken_ = false;
  std::string text_;
};

// A web server on 127.0.0.1; routes are added before Start.
class WebServer {
 public:
  httplib::Server& Routes() { return srv_; }
  void Start() {
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~WebServer() {
    stopping = true;
    srv_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  std::atomic<bool> stopping{false};

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
};

// Runs a tool found in PATH with the arguments; its exit code (-1 when it
// cannot start) and what it wrote to its standard output and error.
inline std::pair<int, std::string> RunTool(std::vector<std::string> argv) {
  solvan::process::TChildOptions options{std::move(argv), "", false};
  options.search_path = true;
  options.output = solvan::process::TChildOutput::Pipe;
  try {
    solvan::process::TChildProcess tool(options);
    std::string out = tool.ReadAllOutput();
    tool.Wait(-1);
    return {tool.ExitCode(), std::move(out)};
  } catch (const std::system_error& e) {
    return {-1, e.what()};
  }
}

}  // namespace imgtest
