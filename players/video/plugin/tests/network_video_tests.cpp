// Network videos through the video player plug-in in the plug-in test host:
// a web server on 127.0.0.1 serves clips made at test time (whole, held back
// half way, cut off, endless, or never answering) and play lists, and counts
// what it is asked; the window under the plug-in is the real one.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/objects/item.h"
#include "platform/com/com_runtime.h"
#include "platform/loop/message_loop.h"
#include "platform/media/testing.h"
#include "platform/ui/clock.h"
#include "players/music/playlists/playlist_loader.h"
#include "players/video/playlists/playlist_loaders.h"
#include "players/video/plugin/video_player.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::loop::MessageLoop;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::PluginTestHost;
using solvan::testing::ReadFile;
using solvan::testing::TempFolder;
using Message = PluginTestHost::Message;
using Strings = std::vector<std::string>;

namespace {

// Follows a queued network address through the video player, from the queue to the messages the
// host receives. A test puts content on the local server, queues its address, starts the position
// and runs the message loop until a message or the window's state shows the result. Depending on
// the address, the player downloads a whole copy into the bookmark folder, renders a stream after
// a header check, or first resolves play lists. The server answers on its own threads, so its
// tables sit behind a mutex, while the tests wait on the message loop. Window time comes from a
// manual clock that tests advance themselves.
const char* const kPlayerId = "{F4041BEC-5686-4983-88BA-FBFA4A3D8675}";

std::string Plugins() { return std::string(VIDEO_PLAYER_FOLDER) + "/../"; }

// How a served body goes out.
enum class TBody {
  Whole,
  HeldBack,  // the first half, then the rest once the test lets it go
  CutOff,    // the first half, then the connection closes
  Endless,   // the bytes again and again
  // Such a request occupies one of the server's worker threads until the server is destroyed.
  Silent,    // no answer at all
};

// A web server on a free local port, listening on a thread of its own. Content can be added or
// replaced while it runs, and requests are counted by path without the query, whether or not the
// path is known.
class TMediaServer {
 public:
  TMediaServer() {
    // One pattern takes all paths, so unknown ones reach Answer too and are counted before they
    // get their 404.
    srv_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); });
    // Binding comes before the thread starts, so the port is known and Url works as soon as the
    // constructor returns.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    // The constructor then waits until the server reports that it runs; a stop() before that point
    // could find nothing to stop and leave the destructor's join waiting.
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TMediaServer() {
    // Releasing first sets released_ for good, so no body waits on the condition variable
    // afterwards and setting stopping_ needs no notification of its own.
    Release();
    // Has to be set before the join: the silent and endless answers end only when they see it, and
    // the listening thread waits for the workers that run them.
    stopping_ = true;
    srv_.stop();
    thread_.join();
  }
  TMediaServer(const TMediaServer&) = delete;
  TMediaServer& operator=(const TMediaServer&) = delete;

  // Replaces what the path served before. A request already being answered keeps the old bytes
  // through its own shared pointer, and the path's count goes on.
  void Serve(const std::string& path, std::string bytes, TBody how = TBody::Whole) {
    std::lock_guard<std::mutex> lock(m_);
    files_[path] = {std::make_shared<const std::string>(std::move(bytes)), how};
  }
  // The path starts with "/" and may carry a query: "/clip.AVI?a=b" is answered with what was
  // served as "/clip.AVI".
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // A path never asked for answers 0; the lookup then adds an entry of 0, which leaves the total
  // of AllRequests unchanged.
  int Requests(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    return counts_[path];
  }
  int AllRequests() {
    std::lock_guard<std::mutex> lock(m_);
    int all = 0;
    for (const auto& [path, n] : counts_) all += n;
    return all;
  }
  // Lets held-back bodies go on.
  void Release() {
    std::lock_guard<std::mutex> lock(m_);
    // Stays set, so a held-back body requested later goes out without a pause.
    released_ = true;
    cv_.notify_all();
  }

 private:
  // The bytes are shared because the content providers run after Answer has returned and must keep
  // them alive themselves.
  struct TFile {
    std::shared_ptr<const std::string> bytes;
    TBody how = TBody::Whole;
  };

  // Runs on the server's worker threads. Only the counting and the lookup hold the mutex; waiting
  // under it would block Serve, Requests and Release on the test's thread.
  void Answer(const httplib::Request& req, httplib::Response& res) {
    TFile file;
    {
      std::lock_guard<std::mutex> lock(m_);
      // Counted before the lookup, so a 404 counts as well. The path excludes the query: a request
      // for "/clip.mp4?id=7" counts under "/clip.mp4".
      ++counts_[req.path];
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      file = it->second;
    }
    const auto bytes = file.bytes;
    switch (file.how) {
      case TBody::Whole:
        res.set_content(*bytes, "application/octet-stream");
        return;
      case TBody::Silent:
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
      case TBody::Endless:
        // A chunked answer announces no length, so the client cannot know an end. The provider is
        // called again after each write, and returning false ends the answer.
        res.set_chunked_content_provider("video/mp2t", [this, bytes](size_t, httplib::DataSink& sink) {
          if (stopping_) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return sink.write(bytes->data(), bytes->size());
        });
        return;
      case TBody::HeldBack:
      case TBody::CutOff:
        break;
    }
    const bool cut = file.how == TBody::CutOff;
    // The full size is announced up front, so with CutOff the client can tell that the body ended
    // too early.
    res.set_content_provider(bytes->size(), "video/x-msvideo",
                             [this, bytes, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                               // For 1001 bytes, half is 500. The first call has offset 0 and
                               // length 1001 and writes 500 bytes; the next has offset 500 and
                               // length 501, waits or fails, and then writes the remaining 501.
                               const size_t half = bytes->size() / 2;
                               if (offset >= half) {
                                 // Returning false with bytes still owed makes the server drop the
                                 // connection.
                                 if (cut) return false;
                                 // The lock lives only inside this block, so the write below runs
                                 // without it and a slow client cannot hold up the test's thread.
                                 std::unique_lock<std::mutex> lock(m_);
                                 cv_.wait(lock, [this] { return released_ || stopping_.load(); });
                                 if (stopping_) return false;
                               }
                               // In the first half the write ends at the midpoint or at the end of
                               // the requested range, whichever comes first: offset 100 with
                               // length 50 still writes 50 bytes.
                               const size_t end = offset < half ? half : offset + length;
                               return sink.write(bytes->data() + offset, std::min(end, offset + length) - offset);
                             });
  }

  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  // Atomic because the silent and endless loops read it without taking the mutex.
  std::atomic<bool> stopping_{false};
  // Guards released_, files_ and counts_.
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::string, TFile> files_;
  std::map<std::string, int> counts_;
};

// The real window, with the source's buffering percent set by the test when
// it says so.
class TNetworkForm : public TVideoForm {
 public:
  using TVideoForm::TVideoForm;
  // While this is empty, the real source's own percent passes through.
  std::optional<int> buffering;
  std::optional<int> SourceBufferingPercent() const override {
    return buffering ? buffering : TVideoForm::SourceBufferingPercent();
  }
};

// Each test gets its own server, clock, host, player and folders; only the generated clips and the
// registered play-list formats are shared by the suite.
class NetworkVideoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Removes the display from the whole process, so the tests run the same way on a desktop as on
    // a machine without one.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    media_ = std::make_unique<TempFolder>("solvan-network-video-media");
    // In the plug-in library this happens on loading, through g_playlist_formats. Here the player
    // is made directly with MakeCom, so the suite registers the formats and clears them at the
    // end.
    RegisterPlayListLoaders();
  }
  static void TearDownTestSuite() {
    solvan::playlists::ClearPlayListLoaders();
    media_.reset();
  }

  void SetUp() override {
    host_ = std::make_unique<PluginTestHost>(Plugins());
    using Module = std::shared_ptr<solvan::com::ComLibrary>;
    // Loaded once for the process and deliberately never deleted, so the library stays loaded from
    // one test to the next.
    static const Module* library = new Module(solvan::com::LoadComLibrary(SOLVAN_LIBRARY_SERVER));
    ASSERT_EQ((*library)->register_server()(), S_OK);
    player_ = MakeCom<TVideoPlayer>();
    player_->PluginFolder = folder_.File("plugin");
    player_->WindowOptions.audio_output = solvan::media::kNullAudioOutput;
    // The factory and the options must be in place before LoadObject: the window exists right
    // after that call, and W() relies on its being a TNetworkForm.
    player_->WindowFactory = [](const TVideoForm::TOptions& options) {
      return std::make_unique<TNetworkForm>(nullptr, options);
    };
    ASSERT_TRUE(host_->LoadObject(kPlayerId, player_.get(), {}));
    W().ResumeVideos = false;
    // The process keeps the data folder of its first host: each test's own.
    W().BookmarkFolder = host_->DataFolder() + "video/bookmarks";
    std::filesystem::create_directories(W().BookmarkFolder);
    host_->Send("video.set-window", {{"handle", Variant("1")}, {"hdc", Variant("0")}});
    host_->Send("video.set-window-bounds",
                {{"width", Variant("320")}, {"height", Variant("240")}, {"left", Variant("0")}, {"top", Variant("0")}});
  }
  void TearDown() override {
    // Player and host go here, while the server and the manual clock, which are members, still
    // exist.
    player_.reset();
    host_.reset();
  }

  // The cast holds only because the WindowFactory in SetUp makes this type. It must not be called
  // once the player has no window, as can be the case after "plugin.closing".
  TNetworkForm& W() { return static_cast<TNetworkForm&>(*player_->Window()); }

  // Makes the clip on first use and hands the same file to later tests. Only the name "stream.ts"
  // gives a transport stream; any other gives the ordinary test video. The check is an EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  static std::string MediaFile(const std::string& name) {
    const std::string path = media_->File(name);
    if (!std::filesystem::exists(path)) {
      std::string error;
      const bool made = name == "stream.ts" ? solvan::media::MakeTestTransportStream(path, 1, 3, &error)
                                            : solvan::media::MakeTestVideo(path, 250, 160, 120, &error);
      EXPECT_TRUE(made) << error;
    }
    return path;
  }
  static std::string Clip() { return ReadFile(MediaFile("clip.mp4")); }
  static std::string Stream() { return ReadFile(MediaFile("stream.ts")); }

  // Hands the item straight to the window instead of sending a host message, so play lists are
  // already resolved when it returns and ItemFile can be read at once. Extra values are set after
  // the file.
  void Queue(const std::string& file, solvan::kit::MessageValues more = {}) {
    auto message = TDictionary::CreateCounted();
    message->SetValue("file", Variant(file));
    for (const auto& [name, value] : more) message->SetValue(std::string(name), value);
    W().AddToQueue(message.get());
  }
  // Positions count from 1 while ItemFile counts from 0, so StartAt(1) starts the item that
  // ItemFile(0) reads.
  void StartAt(int position) { host_->Send("video.set-queue-position", {{"position", Variant(position)}}); }

  // Covers what was sent since the last ClearSent, in order of sending.
  std::vector<Message> SentOf(const std::string& subject) const {
    std::vector<Message> out;
    for (const Message& m : host_->Sent())
      if (m.subject == subject) out.push_back(m);
    return out;
  }
  bool SentWith(const std::string& subject, const std::string& name, const std::string& value) const {
    for (const Message& m : SentOf(subject))
      if (m.Value(name) == value) return true;
    return false;
  }
  // Runs the message loop while it waits, because the player's work continues there; a plain sleep
  // would stall what the test is waiting for. Answers false when the time runs out.
  bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
    return MessageLoop::Instance().RunUntil(done, ms);
  }
  bool WaitForSent(const std::string& subject, const std::string& name, const std::string& value) {
    return WaitFor([&] { return SentWith(subject, name, value); });
  }
  // The time reports as "elapsed total display".
  Strings TimeReports() const {
    Strings out;
    for (const Message& m : SentOf("video.event.time"))
      out.push_back(m.Value("elapsed") + " " + m.Value("total") + " " + m.Value("display"));
    return out;
  }
  // The same folder that SetUp gives the window, worked out without the window so that it can
  // still be read after the player has closed.
  std::string Bookmarks() const { return host_->DataFolder() + "video/bookmarks"; }
  Strings FilesInBookmarks() const {
    Strings names;
    // With the error code a missing folder yields an empty list instead of an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Bookmarks(), ec))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // Shows where the item points now: a finished download replaces the address with the path of the
  // local copy, and a resolved play list with the address it led to.
  std::string ItemFile(int index) {
    ComPtr<ISolvanItem> item;
    EXPECT_EQ(W().Queue()->get_Items(index, item.put()), S_OK);
    Variant value;
    item->get_Values(Variant("file"), &value);
    return value.IsEmpty() || value.IsNull() ? std::string() : VariantToString(value);
  }
  // Plays until the graph stands at least a second in.
  bool PlayedASecond() {
    return WaitFor([&] {
      // The position is in nanoseconds, so 1000000000 is one second; a graph without a known
      // position counts as 0.
      return W().Graph() && W().Graph()->Position().value_or(0) >= 1000000000;
    });
  }
  // A download held half way: the copy is on disk and has grown.
  bool HeldHalfWay() {
    return WaitFor([&] {
      const Strings files = FilesInBookmarks();
      return files.size() == 1 && std::filesystem::file_size(Bookmarks() + "/" + files[0]) > 0;
    });
  }

  static inline std::unique_ptr<TempFolder> media_;
  solvan::ui::ManualClock clock_;
  // Declared after clock_ because it refers to it, and as a member it is in force before SetUp
  // makes the window.
  solvan::ui::ScopedClock scoped_{clock_};
  TempFolder folder_{"solvan-network-video"};
  TMediaServer server_;
  std::unique_ptr<PluginTestHost> host_;
  ComPtr<TVideoPlayer> player_;
};

// ---- Whole-file downloads ----

TEST_F(NetworkVideoTest, AClipIsDownloadedIntoACopyThatGrowsReportsProgressThenPlays) {
  const std::string clip = Clip();
  // The ending in capitals still selects a whole-file download; the next test serves the same path
  // but adds a query, and gets a stream.
  server_.Serve("/clip.AVI", clip, TBody::HeldBack);
  Queue(server_.Url("/clip.AVI"));
  host_->ClearSent();
  StartAt(1);
  ASSERT_TRUE(HeldHalfWay());
  const Strings files = FilesInBookmarks();
  EXPECT_TRUE(std::regex_match(files[0], std::regex("[0-9A-F]{8}\\.tmp"))) << files[0];
  const std::string copy = Bookmarks() + "/" + files[0];
  EXPECT_LT(std::filesystem::file_size(copy), clip.size()) << "held half way, so not yet whole";
  // Progress comes as time reports of percent out of 100.
  auto progress = [&]() -> std::optional<Message> {
    // Returns the first match in sending order, so repeated calls give the same report and its
    // percent can be compared with its text.
    for (const Message& m : SentOf("video.event.time"))
      if (m.Value("total") == "100" && m.Value("elapsed") != "0") return m;
    return std::nullopt;
  };
  ASSERT_TRUE(WaitFor([&] { return progress().has_value(); }));
  const int percent = std::stoi(progress()->Value("elapsed"));
  EXPECT_LT(percent, 100);
  EXPECT_EQ(progress()->Value("display"), "Buffering (" + std::to_string(percent) + "% complete) ...");
  EXPECT_TRUE(W().Downloading());

  // A second start of the same item during its download asks for nothing more.
  const int asked = server_.Requests("/clip.AVI");
  StartAt(1);
  EXPECT_TRUE(W().Downloading());
  EXPECT_EQ(FilesInBookmarks(), files);

  server_.Release();
  ASSERT_TRUE(WaitForSent("video.event.render-complete", "param", "complete"));
  // Compared with the earlier count, not with 1, since the player may ask for the address more
  // than once before the body arrives.
  EXPECT_EQ(server_.Requests("/clip.AVI"), asked);
  EXPECT_EQ(ItemFile(0), copy);
  EXPECT_EQ(ReadFile(copy), clip);
  EXPECT_EQ(W().CurrentPlayState(), TVideoForm::Playing);
  // The window keeps its own list of copies; the entry is what lets the file be removed along with
  // its item.
  EXPECT_EQ(W().DownloadedCopies(), Strings{copy});
}

TEST_F(NetworkVideoTest, AnAddressWithAQueryIsRenderedAsAStream) {
  server_.Serve("/clip.AVI", Stream());
  Queue(server_.Url("/clip.AVI?a=b"));
  StartAt(1);
  ASSERT_TRUE(WaitForSent("video.event.render-complete", "param", "complete"));
  EXPECT_FALSE(W().Downloading());
  EXPECT_TRUE(FilesInBookmarks().empty());
  EXPECT_EQ(ItemFile(0), server_.Url("/clip.AVI?a=b"));
  EXPECT_TRUE(W().Graph()->IsNetworkSource());
}

TEST_F(NetworkVideoTest, AnotherItemStartedDuringADownloadCancelsItAndItsCopyGoes) {
  server_.Serve("/clip.avi", Clip(), TBody::HeldBack);
  Queue(server_.Url("/clip.avi"));
  Queue(MediaFile("clip.mp4"));
  StartAt(1);
  ASSERT_TRUE(HeldHalfWay());
  // The held body is never released, so only a cancel can end the download. The checks below do
  // not wait: the cancel, the removal of the copy and the start of the local clip are all done
  // when this returns.
  StartAt(2);
  EXPECT_FALSE(W().Downloading());
  EXPECT_TRUE(FilesInBookmarks().empty());
  // The cancelled item keeps its address and does not point at the removed copy.
  EXPECT_EQ(ItemFile(0), server_.Url("/clip.avi"));
  EXPECT_EQ(W().CurrentPlayState(), TVideoForm::Playing);
}

TEST_F(NetworkVideoTest, AServerClosingMidBodyStopsWithoutAProblem) {
  server_.Serve("/cut.mpg", Clip(), TBody::CutOff);
  Queue(server_.Url("/cut.mpg"));
  host_->ClearSent();
  StartAt(1);
  ASSERT_TRUE(WaitForSent("video.event.play-state-changed", "play-state", "stop"));
  EXPECT_FALSE(W().Downloading());
  // A body that breaks off ends in a plain stop, unlike a failed header check, which brings up the
  // problem box.
  EXPECT_TRUE(SentOf("dialogbox.show").empty());
  EXPECT_TRUE(FilesInBookmarks().empty());
  EXPECT_EQ(ItemFile(0), server_.Url("/cut.mpg"));
}

TEST_F(NetworkVideoTest, ACopyGoesWithItsQueueItem) {
  // The removal names the original address although the item's file is the local copy by then, so
  // the item must still be found by where it came from. The closing case stands last because later
  // cases would need a window.
  const struct Case {
    const char* how;
    std::function<void()> act;
  } cases[] = {
      {"clear-queue", [this] { host_->Send("video.clear-queue"); }},
      {"remove-from-queue",
       [this] { host_->Send("video.remove-from-queue", {{"file", Variant(server_.Url("/clip.mpeg"))}}); }},
      {"plugin.closing", [this] { host_->Send("plugin.closing"); }},
  };
  server_.Serve("/clip.mpeg", Clip());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Queue(server_.Url("/clip.mpeg"));
    // A second item stays queued after the removal case, so the copy goes because its own item
    // went, not because the queue emptied.
    Queue(MediaFile("clip.mp4"));
    StartAt(1);
    ASSERT_TRUE(WaitFor([&] { return W().DownloadedCopies().size() == 1; }));
    const std::string copy = W().DownloadedCopies()[0];
    EXPECT_TRUE(std::filesystem::exists(copy));
    c.act();
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_TRUE(FilesInBookmarks().empty());
    if (player_->Window()) host_->Send("video.clear-queue");
  }
}

// ---- Header checks ----

TEST_F(NetworkVideoTest, AnAddressWithoutHeadersEndsInTheProblemBoxAndStop) {
  int closed_port = 0;
  {
    // Bound only to obtain a port number and never run, so a request to that port gets no HTTP
    // answer.
    httplib::Server gone;
    closed_port = gone.bind_to_any_port("127.0.0.1");
  }
  server_.Serve("/silent.mp4", "", TBody::Silent);
  const struct Case {
    std::string file;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/clip.mp4"},
      {server_.Url("/missing.mp4")},
      {server_.Url("/silent.mp4")},
      {server_.Url("/missing.avi")},
  };
  // Bounds the wait for the silent address, which otherwise would last for the window's own limit.
  W().HeaderCheckLimitMs = 1500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    host_->Send("video.clear-queue");
    Queue(c.file);
    host_->ClearSent();
    // The loop goes on while the check waits.
    int ticks = 0;
    // Ticks show that the check does not block the loop. At 20 ms, a wait of 1500 ms leaves room
    // for about 75 ticks; only the silent case demands more than 5, since the others may fail
    // almost at once.
    const auto timer = MessageLoop::Instance().AddTimer(20, true, [&] { ++ticks; });
    StartAt(1);
    ASSERT_TRUE(WaitFor([&] { return !SentOf("dialogbox.show").empty(); }));
    // The callback refers to the local counter, so the timer has to go before the loop pass ends.
    MessageLoop::Instance().KillTimer(timer);
    EXPECT_EQ(SentOf("dialogbox.show")[0].Value("caption"), "Unable to play video");
    EXPECT_TRUE(SentWith("video.event.play-state-changed", "play-state", "stop"));
    // The host is told "stop", yet the window itself is back in its initial state.
    EXPECT_EQ(W().CurrentPlayState(), TVideoForm::Init);
    if (c.file.find("silent") != std::string::npos) {
      EXPECT_GT(ticks, 5);
    }
  }
  EXPECT_TRUE(FilesInBookmarks().empty());
}

TEST_F(NetworkVideoTest, AnEndlessStreamIsCheckedByItsHeadersAndPlays) {
  // The body never ends, so a check that read it to the end would not finish; playing proves that
  // the headers were enough.
  server_.Serve("/live", Stream(), TBody::Endless);
  Queue(server_.Url("/live"), {{"name", Variant("Live")}});
  host_->ClearSent();
  StartAt(1);
  ASSERT_TRUE(WaitForSent("video.event.render-complete", "param", "complete"));
  EXPECT_FALSE(W().CheckingHeaders());
  EXPECT_TRUE(SentOf("dialogbox.show").empty());
  EXPECT_EQ(TimeReports().at(0), "0 -1 Connecting to media...");
  host_->Send("video.stop");
}

TEST_F(NetworkVideoTest, AnMmsAddressIsNotAskedAndEndsInTheProblemBox) {
  // Swaps the scheme but keeps the running server's host and port, so any request made for it
  // would show in the count.
  Queue("mms://" + server_.Url("/x").substr(std::string("http://").size()));
  host_->ClearSent();
  StartAt(1);
  // Checked without waiting: the refusal comes while the start is being handled.
  ASSERT_EQ(SentOf("dialogbox.show").size(), 1u);
  EXPECT_FALSE(W().CheckingHeaders());
  EXPECT_EQ(server_.AllRequests(), 0);
}

// ---- ASX references ----

TEST_F(NetworkVideoTest, ASXReferencesAreFollowedToTheirFile) {
  const std::string clip = server_.Url("/clip.mp4?id=7");
  // An entry names a media file and ends the search, while an entryref names another play list
  // that has to be read in turn.
  auto entry = [](const std::string& href) { return "<asx><entry><ref href=\"" + href + "\"/></entry></asx>"; };
  auto reference = [](const std::string& href) { return "<asx><entryref href=\"" + href + "\"/></asx>"; };
  server_.Serve("/list.php", entry(clip));
  server_.Serve("/outer.asx", reference(server_.Url("/inner.asx")));
  server_.Serve("/inner.asx", entry(clip));
  // Six lists refer to each other in a ring: 1 to 2 and so on, and 6 % 6 + 1 leads 6 back to 1.
  // Starting at loop1, five are read, loop1 to loop5, and the item is left at loop6, which is not
  // fetched.
  for (int i = 1; i <= 6; ++i)
    server_.Serve("/loop" + std::to_string(i) + ".asx", reference(server_.Url("/loop" + std::to_string(i % 6 + 1) + ".asx")));
  // A network list that refers to a local path is read once, but its reference is not taken and
  // the item keeps the list's address.
  server_.Serve("/local.asx", entry("/etc/passwd"));
  server_.Serve("/file.asx", entry("file:///etc/passwd"));
  const struct Case {
    std::string queued;
    bool marked;
    std::string file;
    int lists_read;
  } cases[] = {
      {server_.Url("/list.php"), true, clip, 1},
      {server_.Url("/list.php"), false, server_.Url("/list.php"), 0},
      {server_.Url("/outer.asx"), false, clip, 2},
      {server_.Url("/loop1.asx"), false, server_.Url("/loop6.asx"), 5},
      {server_.Url("/local.asx"), false, server_.Url("/local.asx"), 1},
      {server_.Url("/file.asx"), false, server_.Url("/file.asx"), 1},
  };
  // Runs on across the cases because the queue is not cleared between them.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queued);
    const int before = server_.AllRequests();
    if (c.marked)
      Queue(c.queued, {{"is-asx", Variant("Yes")}});
    else
      Queue(c.queued);
    EXPECT_EQ(ItemFile(index++), c.file);
    EXPECT_EQ(server_.AllRequests() - before, c.lists_read);
  }
}

// ---- Connecting and buffering notices ----

TEST_F(NetworkVideoTest, ConnectingAndBufferingNotices) {
  server_.Serve("/live.ts", Stream(), TBody::Endless);
  Queue(server_.Url("/live.ts"));
  host_->ClearSent();
  StartAt(1);
  ASSERT_TRUE(WaitForSent("video.event.render-complete", "param", "complete"));
  // The start, the header check and the source's load status each tell it.
  EXPECT_TRUE(WaitFor([&] {
    // The count is exact, so a notice repeated or dropped in one of the three places fails the
    // test.
    const Strings reports = TimeReports();
    return std::count(reports.begin(), reports.end(), "0 -1 Connecting to media...") == 3;
  }));
  EXPECT_TRUE(WaitForSent("video.event.time", "display", "Buffering Data..."));
  EXPECT_TRUE(SentWith("video.event.time", "elapsed", "0"));
  for (const Message& m : SentOf("video.event.time"))
    if (m.Value("display") == "Buffering Data...") {
      // Buffering without a known percent reports a total of 0, whereas connecting and buffering
      // with a percent report -1.
      EXPECT_EQ(m.Value("total"), "0");
    }
  W().buffering = 40;
  host_->ClearSent();
  // One second on the manual clock must bring exactly one report, now with the percent set above;
  // Deliver then passes on the messages before they are compared.
  clock_.Advance(1000);
  host_->Deliver();
  EXPECT_EQ(TimeReports(), Strings{"0 -1 Buffering Data 40% ..."});
  host_->Send("video.stop");
}

// ---- The beacon ----

TEST_F(NetworkVideoTest, TheBeaconIsRequestedOncePerStartAfterASecondPlayed) {
  const std::string clip = MediaFile("clip.mp4");
  const struct Case {
    std::optional<std::string> beacon;
    size_t sent;
  } cases[] = {
      {server_.Url("/beacon?id=3"), 1},
      {std::string("N/A"), 0},
      {std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.beacon.value_or("(none)"));
    host_->Send("video.clear-queue");
    if (c.beacon)
      Queue(clip, {{"beacon-url", Variant(*c.beacon)}});
    else
      Queue(clip);
    // The second start of the same item must send the beacon again.
    for (int start = 0; start < 2; ++start) {
      host_->ClearSent();
      StartAt(1);
      ASSERT_TRUE(PlayedASecond());
      // The clock moves on twice after a second has really played, so a beacon sent at every tick
      // would come out as two messages instead of one.
      clock_.Advance(1000);
      clock_.Advance(1000);
      host_->Deliver();
      const std::vector<Message> beacons = SentOf("orvel-base.generic-download");
      ASSERT_EQ(beacons.size(), c.sent);
      if (c.sent == 0) continue;
      EXPECT_EQ(beacons[0].Value("url"), *c.beacon);
      EXPECT_EQ(beacons[0].Value("result-as-string"), "True");
      EXPECT_EQ(beacons[0].target, 0);
    }
  }
  EXPECT_EQ(server_.AllRequests(), 0) << "the base service fetches it, not the player";
}

}  // namespace
