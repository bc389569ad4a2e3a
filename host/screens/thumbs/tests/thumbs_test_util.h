#pragma once
// Fixtures of the thumbnail tests (beside those of the image tests): a
// temporary folder, pictures written in code, a clock moved by hand, the
// program log captured, and the database read back with the sqlite3 tool.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/loggers.h"
#include "host/screens/thumbs/thumbnail_db.h"
#include "platform/gfx/gfx.h"
#include "testing/image_test_util.h"
#include "testing/temp_folder.h"

namespace thumbtest {

namespace gfx = solvan::gfx;

using imgtest::ReadFile;
using imgtest::TraceCapture;

class TempDir : public solvan::testing::TempFolder {
 public:
  TempDir() : TempFolder("thumbs-test") {}
};

inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// A picture of two colours: left half `left`, right half `right`.
inline gfx::Image Picture(int w, int h, gfx::ARGB left, gfx::ARGB right = 0) {
  gfx::Bitmap b(w, h);
  gfx::Graphics g(b);
  g.FillRectangle(gfx::SolidBrush(left), gfx::RectF{0, 0, float(w) / 2, float(h)});
  g.FillRectangle(gfx::SolidBrush(right ? right : left), gfx::RectF{float(w) / 2, 0, float(w) / 2, float(h)});
  return b;
}

inline std::string Write(const gfx::Image& picture, const std::string& path, const char* mime = "image/jpeg") {
  EXPECT_EQ(picture.Save(path, *gfx::FindEncoder(mime), gfx::EncoderParameters::Quality(90)), gfx::Status::Ok)
      << path;
  return path;
}

// Moves the file's last-write time on by a minute (beyond the two-second
// steps of the packed time).
inline void TouchLater(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  struct utimbuf times {
    st.st_atime, st.st_mtime + 60
  };
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// Runs the sqlite3 tool on the file; its standard output and error.
inline std::string Sqlite(const std::string& file, const std::string& sql) {
  return imgtest::RunTool({"sqlite3", "-batch", file, sql}).second;
}

// The values of the first quantisation table of a JPEG file; empty when
// there is none.
inline std::vector<int> FirstQuantTable(const std::string& bytes) {
  for (size_t i = 2; i + 4 < bytes.size();) {
    if (uint8_t(bytes[i]) != 0xFF) return {};
    const uint8_t marker = uint8_t(bytes[i + 1]);
    const size_t length = (uint8_t(bytes[i + 2]) << 8) | uint8_t(bytes[i + 3]);
    if (marker == 0xDB) {
      const bool wide = (uint8_t(bytes[i + 4]) >> 4) != 0;
      std::vector<int> values;
      for (int k = 0; k < 64; ++k) {
        const size_t at = i + 5 + (wide ? 2 * k : k);
        if (at + (wide ? 1 : 0) >= bytes.size()) return {};
        values.push_back(wide ? (uint8_t(bytes[at]) << 8) | uint8_t(bytes[at + 1]) : uint8_t(bytes[at]));
      }
      return values;
    }
    i += 2 + length;
  }
  return {};
}

// A clock that moves only when the test moves it. Threads that sleep on it
// wait until the time they asked for has come; Settle waits until the given
// number of threads are asleep again with their time still to come.
class FakeClock : public solvan::thumbs::Clock {
 public:
  explicit FakeClock(DATE start) : start_(start) {}
  DATE Now() override {
    std::lock_guard lock(m_);
    return start_ + double(now_ms_) / 86'400'000.0;
  }
  bool Sleep(int ms, std::stop_token stop) override {
    std::unique_lock lock(m_);
    const int64_t wake = now_ms_ + ms;
    auto it = sleepers_.emplace(wake, 0);
    cv_.notify_all();
    const bool due = cv_.wait(lock, stop, [&] { return now_ms_ >= wake; });
    sleepers_.erase(it);
    cv_.notify_all();
    return due;
  }
  // False when the sleepers are not back within 20 s.
  bool Settle(int sleepers = 1) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      int waiting = 0;
      for (const auto& [wake, unused] : sleepers_)
        if (wake > now_ms_) ++waiting;
      return waiting == sleepers;
    });
  }
  // Settles, moves the time on and settles again.
  bool Advance(int64_t ms, int sleepers = 1) {
    if (!Settle(sleepers)) return false;
    {
      std::lock_guard lock(m_);
      now_ms_ += ms;
    }
    cv_.notify_all();
    return Settle(sleepers);
  }

 private:
  std::mutex m_;
  std::condition_variable_any cv_;
  DATE start_;
  int64_t now_ms_ = 0;
  std::multimap<int64_t, int> sleepers_;
};

// The program log's lines while it lives.
class MainLogCapture {
 public:
  MainLogCapture() : saved_(MainLogger) { MainLogger = solvan::com::MakeCom<TStringsLogger>(&lines_); }
  ~MainLogCapture() { MainLogger = saved_; }
  std::string Text() const {
    std::string all;
    for (int i = 0; i < lines_.Count(); ++i) all += lines_[i] + "\n";
    return all;
  }

 private:
  TStringList lines_;
  solvan::com::ComPtr<ILogger> saved_;
};

inline int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace thumbtest
