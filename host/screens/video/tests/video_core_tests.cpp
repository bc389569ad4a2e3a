/*
 * Drives a video core through posted commands and checks the events it sends back, using a
 * generated clip. Commands are answered while the message loop runs, so tests wait in WaitUntil
 * for an event, or post an empty load whose error marks that the earlier commands are done. The
 * recorded events and the two counters of empty loads are shared by these helpers. The web tests
 * add a loopback server whose answers are play lists, video or a stalled request; what its threads
 * share with the test is kept under a mutex.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "host/screens/video/video_core.h"
#include "platform/media/testing.h"
#include "platform/ui/application.h"
#include "platform/ui/control.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt64;
using solvan::oleauto::VariantToString;
using solvan::screens::VideoTimeText;

namespace fs = std::filesystem;

namespace {

// One event as the callback saw it, with its own copy of the values for checks made later.
struct Seen {
  std::string subject;
  std::string detail;  // "state", "error" or "percent" as text
  ComPtr<TDictionary> values;
};

class VideoCoreTest : public ::testing::Test {
 protected:
  // Runs once per suite, so the web tests derived from this fixture make their own clip after the
  // first suite has freed its folder.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<solvan::testing::TempFolder>("solvan-video");
    dir_ = std::filesystem::path(folder_->Path()).parent_path().string();
    std::string error;
    ASSERT_TRUE(solvan::media::MakeTestVideo(dir_ + "/bars.mp4", 75, 320, 240, &error)) << error;
  }
  static void TearDownTestSuite() { folder_.reset(); }

  void SetUp() override {
    window_.SetBounds({0, 0, 640, 360});
    core_ = std::make_unique<TVideoCore>(&window_);
    core_->SetEventCallback([this](const std::string& subject, TDictionary* values) {
      // The record is read long after the callback has returned, so the values are copied instead
      // of keeping the dictionary passed in.
      ComPtr<TDictionary> copy = TDictionary::CreateCounted();
      copy->CopyFrom(values);
      std::string detail;
      for (const char* name : {"state", "error", "percent"})
        if (values->HasName(name)) detail = VariantToString(values->GetValue(name));
      // Counted apart from seen_, because tests clear seen_ while an answer may still be on its
      // way.
      if (detail == "Invalid file name in load command") ++invalid_answers_;
      seen_.push_back({subject, detail, copy});
    });
  }
  // The core goes first, while the window it was given and the record its callback writes to still
  // exist. Left to the destructor, seen_ would be gone before core_.
  void TearDown() override { core_.reset(); }

  // Runs the loop until pred holds (a minute at most).
  bool WaitUntil(const std::function<bool()>& pred) {
    // The condition is tested before the loop runs, so one that already holds returns at once
    // without taking in further events.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      solvan::ui::ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool WaitFor(const std::string& subject, const std::string& detail = {}) {
    return WaitUntil([&] { return Find(subject, detail) >= 0; });
  }
  // Returns the first match, or -1. An empty detail matches any, so after a repeated subject the
  // index is that of the oldest event since the last clear.
  int Find(const std::string& subject, const std::string& detail = {}) const {
    for (size_t i = 0; i < seen_.size(); ++i)
      if (seen_[i].subject == subject && (detail.empty() || seen_[i].detail == detail)) return static_cast<int>(i);
    return -1;
  }
  // "subject:detail" of every event but the picture placement.
  std::vector<std::string> Trail() const {
    std::vector<std::string> out;
    for (const auto& s : seen_)
      if (s.subject != "video-position") out.push_back(s.subject + ":" + s.detail);
    return out;
  }

  void Load(const std::string& file) {
    // Barrier's own loads pass here too, so the count covers both those and the empty loads of the
    // test itself.
    if (file.empty()) ++empty_loads_;
    ComPtr<TDictionary> v = TDictionary::CreateCounted();
    v->SetValue("file", Variant(file));
    core_->PostCommand("load", v.get());
  }
  // Every event of the commands before it has arrived once this returns.
  // It waits for the answer to its own empty load, not for the answer to an
  // empty load of the test still on its way; that answer comes last.
  void Barrier() {
    Load("");
    // If a test has posted one empty load, Barrier's is the second and the wait lasts until two
    // answers are in. Removing the last entry then leaves the test's own error in the record.
    ASSERT_TRUE(WaitUntil([&] { return invalid_answers_ == empty_loads_; }));
    seen_.pop_back();
  }

  static inline std::unique_ptr<solvan::testing::TempFolder> folder_;
  static inline std::string dir_;
  solvan::ui::Control window_;
  std::unique_ptr<TVideoCore> core_;
  std::vector<Seen> seen_;
  int empty_loads_ = 0, invalid_answers_ = 0;
};

using Events = std::vector<std::string>;

TEST_F(VideoCoreTest, PlaysAFileToItsEndByItself) {
  Load(dir_ + "/bars.mp4");
  ASSERT_TRUE(WaitFor("play-state", "rendered"));
  EXPECT_EQ(Trail(), (Events{"play-state:rendering", "play-state:rendered"}));
  EXPECT_EQ(core_->GetState(), vsRendered);
  EXPECT_EQ(core_->VideoSinkName(), "appsink");

  core_->PostCommand("play");
  ASSERT_TRUE(WaitFor("play-state", "play"));
  // Asks the core for its position now; the "time" event checked below is the result.
  core_->Poll();
  ASSERT_TRUE(WaitFor("time"));
  const auto& time = seen_[Find("time")].values;
  // The clip's 75 frames last 3 s, so the duration is 3 as a number and "0:03" as text.
  EXPECT_EQ(VariantToInt64(time->GetValue("duration-sec")), 3);
  EXPECT_EQ(VariantToString(time->GetValue("duration")), "0:03");
  EXPECT_EQ(VariantToInt64(time->GetValue("stop-sec")), 3);
  EXPECT_TRUE(time->HasName("current-sec") && time->HasName("current") && time->HasName("stop"));

  // No stop command was posted: the state comes from reaching the end of the clip, without an
  // error, and the picture's rectangle is empty afterwards.
  ASSERT_TRUE(WaitFor("play-state", "stop"));
  EXPECT_EQ(Find("error"), -1);
  EXPECT_EQ(core_->GetState(), vsStop);
  EXPECT_TRUE(core_->GetVideoRect().Empty());
}

// Play and pause with nothing loaded must send no event at all, which the exact lists prove. A
// missing file passes through "rendering" and returns to "stop" before its error is sent.
TEST_F(VideoCoreTest, FailedOrMissingLoadsLeaveNothingToPlay) {
  Load("");
  core_->PostCommand("play");
  core_->PostCommand("pause");
  core_->PostCommand("rewind");  // unknown: ignored
  Barrier();
  EXPECT_EQ(Trail(), (Events{"error:Invalid file name in load command"}));
  EXPECT_EQ(core_->GetState(), vsStop);

  seen_.clear();
  const std::string missing = dir_ + "/missing.mp4";
  Load(missing);
  core_->PostCommand("play");
  Barrier();
  EXPECT_EQ(Trail(), (Events{"play-state:rendering", "play-state:stop", "error:Failed to render file : \"" + missing + "\""}));
}

// The proportions are kept and the rest is split evenly. For 320 x 240 in 640 x 360 the scale is
// the smaller of 2 and 1.5, giving 480 x 360 with (640 - 480) / 2 = 80 at the left.
TEST_F(VideoCoreTest, VideoIsFittedIntoTheWindow) {
  Load(dir_ + "/bars.mp4");
  ASSERT_TRUE(WaitFor("play-state", "rendered"));
  // Stretch is on from the start: enlarged to the window's height.
  EXPECT_EQ(core_->GetVideoRect(), (solvan::ui::Rect{80, 0, 480, 360}));

  ComPtr<TDictionary> v = TDictionary::CreateCounted();
  v->SetValue("stretch", Variant(false));
  seen_.clear();
  core_->PostCommand("size", v.get());
  ASSERT_TRUE(WaitFor("video-position"));
  // Without stretch the video keeps its size and is centred: (640 - 320) / 2 = 160 and (360 - 240)
  // / 2 = 60.
  EXPECT_EQ(core_->GetVideoRect(), (solvan::ui::Rect{160, 60, 320, 240}));

  ComPtr<TDictionary> toggle = TDictionary::CreateCounted();
  toggle->SetValue("stretch.toggle", Variant(true));
  seen_.clear();
  core_->PostCommand("size", toggle.get());
  // Two toggles lead from off to on and back to off. Both must place the video, hence the two
  // events, and the rectangle ends as it began.
  core_->PostCommand("size", toggle.get());
  Barrier();
  EXPECT_EQ(std::count_if(seen_.begin(), seen_.end(), [](const Seen& s) { return s.subject == "video-position"; }), 2);
  EXPECT_FALSE(core_->Stretch());
  EXPECT_EQ(core_->GetVideoRect(), (solvan::ui::Rect{160, 60, 320, 240}));

  // A resize of the window places the video anew.
  window_.SetBounds({0, 0, 160, 120});
  // Stretch is off here, yet the video is halved to fit: being off prevents enlarging, not
  // shrinking. The new rectangle is there as soon as the call returns.
  core_->UpdatePosition();
  EXPECT_EQ(core_->GetVideoRect(), (solvan::ui::Rect{0, 0, 160, 120}));
}

// A loopback web server answering each path with a type and a body.
class WebVideoTest : public VideoCoreTest {
 protected:
  void SetUp() override {
    VideoCoreTest::SetUp();
    std::ifstream in(dir_ + "/bars.mp4", std::ios::binary);
    video_ = std::string(std::istreambuf_iterator<char>(in), {});
    // The port is needed for base_, which the handler puts into its play lists, so it is bound
    // before the server thread starts.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    srv_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lk(m_);
        // Noted before a stall begins, so that a test can tell the request has arrived while its
        // answer is held back.
        asked_.insert(req.path);
        cv_.notify_all();
      }
      if (req.path == "/stall") {
        std::unique_lock<std::mutex> lk(m_);
        // The mutex is free during the wait; otherwise Asked would block until the stall ended.
        cv_.wait_for(lk, std::chrono::seconds(60), [&] { return release_; });
      }
      const std::string xml_head = "<ASX version=\"3.0\"><Entry><Ref href=\"";
      const std::string xml_tail = "\"/></Entry></ASX>";
      // The paths differ in how type and content agree. "/film.asf" holds 1 << 20 = 1048576 filler
      // bytes before an "mms:" line: were it read as a list, the error would name that address and
      // not the file's. "/clip.wvx" sends plain video under a play list's type.
      if (req.path == "/video.mp4")
        res.set_content(video_, "video/mp4");
      else if (req.path == "/simple.asx")
        res.set_content("[Reference]\r\nRef1=http://h/y\r\nmms://h/x\r\n", "video/x-ms-asf");
      else if (req.path == "/list.asx")
        res.set_content(xml_head + base_ + "/video.mp4" + xml_tail, "video/x-ms-asf");
      else if (req.path == "/local.asx")
        res.set_content(xml_head + "file:///etc/passwd" + xml_tail, "video/x-ms-asf");
      else if (req.path == "/film.asf")
        res.set_content(std::string(1 << 20, 'x') + "\nmms://h/x\n", "video/x-ms-asf");
      else if (req.path == "/clip.wvx")
        res.set_content(video_, "video/x-ms-wvx");
      else
        res.status = 404;
    });
    server_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  void TearDown() override {
    {
      // The stalled handler is released first, then the core is freed while the server still
      // answers, and the server is stopped last. The join must follow, since a running std::thread
      // may not be destroyed.
      std::lock_guard<std::mutex> lk(m_);
      release_ = true;
    }
    cv_.notify_all();
    VideoCoreTest::TearDown();
    srv_.stop();
    server_.join();
  }
  bool Asked(const std::string& path) {
    std::lock_guard<std::mutex> lk(m_);
    return asked_.count(path) > 0;
  }

  httplib::Server srv_;
  std::thread server_;
  int port_ = 0;
  std::string base_, video_;
  // Guards asked_ and release_, which the handler uses on the server's threads; cv_ signals
  // changes to both.
  std::mutex m_;
  std::condition_variable cv_;
  std::set<std::string> asked_;
  bool release_ = false;
};

TEST_F(WebVideoTest, HeaderCheckResolvesPlayLists) {
  struct Case {
    std::string path;
    std::string outcome;  // "rendered" or the error text
    std::string fetched;  // a path the player then read, if any
  } cases[] = {
      // Debian's GStreamer has no source for "mms:": the resolved address fails to render.
      {"/simple.asx", "Failed to render file : \"mms://h/x\"", ""},
      {"/list.asx", "rendered", "/video.mp4"},
      // A downloaded list may not point at local files: the address stays.
      {"/local.asx", "Failed to render file : \"" + base_ + "/local.asx\"", ""},
      // An answer too large for a play list is the stream itself: not read as one.
      {"/film.asf", "Failed to render file : \"" + base_ + "/film.asf\"", ""},
      {"/clip.wvx", "rendered", ""},
      {"/nothing.wmv", "Header check failed", ""},
  };
  for (const auto& c : cases) {
    seen_.clear();
    Load(base_ + c.path);
    // Either outcome ends the wait, so a case that goes the wrong way fails at the checks below
    // and not after a minute.
    ASSERT_TRUE(WaitUntil([&] { return Find("play-state", "rendered") >= 0 || Find("error") >= 0; })) << c.path;
    if (c.outcome == "rendered") {
      // The message after << is evaluated only when the check fails, that is when an error was
      // found, so the index is valid there.
      EXPECT_EQ(Find("error"), -1) << c.path << ": " << seen_[Find("error")].detail;
    } else {
      // Has to be an ASSERT: with -1 the next line would index outside the record.
      ASSERT_GE(Find("error"), 0) << c.path;
      EXPECT_EQ(seen_[Find("error")].detail, c.outcome) << c.path;
    }
    if (!c.fetched.empty()) {
      EXPECT_TRUE(Asked(c.fetched)) << c.path;
    }
    // The cases share one core. Stopping and waiting here keeps late events of one case out of the
    // next one's record.
    core_->PostCommand("stop");
    Barrier();
    EXPECT_EQ(core_->GetState(), vsStop) << c.path;
  }
}

TEST_F(WebVideoTest, AbortEndsAStalledHeaderDownloadQuietly) {
  Load(base_ + "/stall");
  ASSERT_TRUE(WaitUntil([&] { return Asked("/stall"); }));
  core_->Abort();
  // Holds as soon as Abort returns, before the loop has run again; the "stop" event itself is
  // taken in by Barrier.
  EXPECT_EQ(core_->GetState(), vsStop);
  Barrier();
  EXPECT_EQ(Trail(), (Events{"play-state:rendering", "play-state:stop"}));
}

// 3725 is 1 x 3600 + 2 x 60 + 5, so "1:02:05": minutes get a leading zero only behind hours. 90000
// s gives 25 hours, as hours do not roll over into days.
TEST(VideoTimeText, HoursShowOnlyWhenThere) {
  const std::pair<int64_t, const char*> cases[] = {{75, "1:15"}, {3725, "1:02:05"}, {59, "0:59"}, {0, "0:00"},
                                                   {3600, "1:00:00"}, {90000, "25:00:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(VideoTimeText(seconds), text) << seconds;
}

}  // namespace
