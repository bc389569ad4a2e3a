/*
 * Runs TMultiDownloader against a small HTTP server on the loopback address and checks which
 * callbacks arrive, on which thread and with what data. The server listens on its own thread,
 * while a test starts downloads and then turns the message loop with RunUntil, during which the
 * callbacks record what they saw in the test's locals. The last test bypasses the class and
 * cancels DownloadUrlWithProgress through a progress sink.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "foundation/objects/item.h"
#include "foundation/net/multi_downloader.h"
#include "platform/loop/message_loop.h"
#include "platform/registry/testing.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::oleauto::VariantToString;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::objects::UseSuiteTypeLibraryFile;

namespace {

using namespace std::chrono;

class Server {
 public:
  Server() {
    srv_.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(50 * 1024, 'f'), "application/octet-stream");
    });
    srv_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no", "text/plain");
    });
    // Announces 20 bytes and sends one per 200 ms, about 4 s in all, so a download is still under
    // way when a test drops its downloader. Returning false ends the response early.
    srv_.Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(20, "text/plain", [this](size_t, size_t, httplib::DataSink& sink) {
        if (stopping_) return false;
        std::this_thread::sleep_for(milliseconds(200));
        sink.write("x", 1);
        return true;
      });
    });
    // Binding before the thread starts means port_ is set by the time Url is called. The system
    // picks a free port, so parallel runs do not collide.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(milliseconds(5));
  }
  ~Server() {
    // Set before stop, so that a running /drip response gives up at its next byte. The join comes
    // last because the thread uses srv_, and destroying a thread that is still joinable ends the
    // program.
    stopping_ = true;
    srv_.stop();
    thread_.join();
  }
  std::string Url(const std::string& p) const { return "http://127.0.0.1:" + std::to_string(port_) + p; }

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
};

class MultiDownloader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { UseSuiteTypeLibraryFile(SUITE_TYPELIB); }
  MessageLoop& loop() { return MessageLoop::Instance(); }
  // A new server for each test; as a fixture member it outlives the downloader local to the test
  // body.
  Server server_;
};

Variant Value(ISolvanItem* item, const char* name) {
  Variant v;
  OleCheck(item->get_Values(Variant(name), &v));
  return v;
}

}  // namespace

TEST_F(MultiDownloader, EventsRunOnTheLoopInOrderWithHandles) {
  ASSERT_TRUE(loop().IsLoopThread());
  TMultiDownloader d;
  struct Seen {
    std::vector<int> percents;
    int completes = 0;
    int status = 0;
    size_t bytes = 0;
    std::string tag;
  };
  std::map<int, Seen> seen;
  // Gathered with |=, so a single callback on another thread is enough to fail the test.
  bool off_thread = false;
  d.OnProgress = [&](TMultiDownloader&, ISolvanItem* item, int percent) {
    off_thread |= !loop().IsLoopThread();
    // Events of the three downloads may interleave; the handle stored in the item sorts them, and
    // operator[] creates the record at the first event.
    auto& s = seen[VariantToInt32(Value(item, ".download-handle"))];
    EXPECT_EQ(s.completes, 0) << "progress after completion";
    s.percents.push_back(percent);
  };
  d.OnComplete = [&](TMultiDownloader&, ISolvanItem* item, int status, std::shared_ptr<std::ostream> stream) {
    off_thread |= !loop().IsLoopThread();
    auto& s = seen[VariantToInt32(Value(item, ".download-handle"))];
    ++s.completes;
    s.status = status;
    // The cast holds because each Download call below passes an ostringstream.
    s.bytes = static_cast<std::ostringstream&>(*stream).str().size();
    s.tag = VariantToString(Value(item, "tag"));
  };
  ComPtr<TDictionary> request = TDictionary::CreateCounted();
  request->SetValue("tag", Variant("cover"));
  EXPECT_EQ(d.Download(server_.Url("/file"), std::make_shared<std::ostringstream>(), 5000, request.get(), false, false), 1);
  EXPECT_EQ(d.Download(server_.Url("/file"), std::make_shared<std::ostringstream>(), 5000, request.get(), false, false), 2);
  EXPECT_EQ(d.Download(server_.Url("/file"), std::make_shared<std::ostringstream>(), 5000, nullptr, false, false), 3);
  ASSERT_TRUE(loop().RunUntil([&] { return d.Running() == 0; }, 10000));
  EXPECT_FALSE(off_thread);
  for (int h = 1; h <= 3; ++h) {
    // A download that reported nothing gets a fresh record here, with completes 0, and fails the
    // checks below.
    const Seen& s = seen[h];
    EXPECT_EQ(s.completes, 1);
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.bytes, 50u * 1024u);
    // Only neighbours are compared: 0, 40, 40 fails at i = 2, while an empty or single-entry list
    // passes.
    for (size_t i = 1; i < s.percents.size(); ++i) EXPECT_NE(s.percents[i], s.percents[i - 1]);
  }
  EXPECT_EQ(seen[1].tag, "cover");
  EXPECT_EQ(seen[3].tag, "");
  // Starts at -1, so a count that was not written cannot pass for 0.
  int32_t pending = -1;
  d.Pending()->get_Count(&pending);
  EXPECT_EQ(pending, 0);
}

TEST_F(MultiDownloader, FailureReachesOnErrorWithTheItem) {
  TMultiDownloader d;
  std::string error;
  int handle = 0;
  d.OnError = [&](TMultiDownloader&, ISolvanItem* item, const std::string& e) {
    error = e;
    handle = VariantToInt32(Value(item, ".download-handle"));
  };
  // A 404 must not count as a completed download, although the server sends a body with it.
  d.OnComplete = [&](TMultiDownloader&, ISolvanItem*, int, std::shared_ptr<std::ostream>) { ADD_FAILURE(); };
  d.Download(server_.Url("/missing"), std::make_shared<std::ostringstream>(), 5000, nullptr, false, false);
  ASSERT_TRUE(loop().RunUntil([&] { return d.Running() == 0; }, 10000));
  EXPECT_EQ(error, "Failed to open file : 404");
  EXPECT_EQ(handle, 1);
}

TEST_F(MultiDownloader, NoEventAfterDestruction) {
  int events = 0;
  {
    TMultiDownloader d;
    d.OnProgress = [&](TMultiDownloader&, ISolvanItem*, int) { ++events; };
    d.OnComplete = [&](TMultiDownloader&, ISolvanItem*, int, std::shared_ptr<std::ostream>) { ++events; };
    d.OnError = [&](TMultiDownloader&, ISolvanItem*, const std::string&) { ++events; };
    d.Download(server_.Url("/drip"), std::make_shared<std::ostringstream>(), 5000, nullptr, false, false);
    // The result is ignored: with or without a first event, the block ends and destroys the
    // downloader while /drip is still sending.
    loop().RunUntil([&] { return events > 0; }, 3000);
  }
  const int before = events;
  // The condition is never true, so the loop turns until the time is up and an event left in the
  // queue would have its chance to run.
  loop().RunUntil([] { return false; }, 1500);
  EXPECT_EQ(events, before);
}

TEST(DownloadWithSink, SinkThatStopsCancels) {
  // This test has no fixture, so it selects the type library itself, before the sink, whose base
  // needs the interface's type information.
  UseSuiteTypeLibraryFile(SUITE_TYPELIB);
  Server server;
  std::vector<std::string> texts;
  struct Sink : TSolvanIntfImpl<TSolvanIntfObject, ISLImportProgress> {
    // Not owned; the vector is declared before the sink and so outlives it.
    std::vector<std::string>* texts;
    explicit Sink(std::vector<std::string>* t) : TSolvanIntfImpl(ISLImportProgress::kIID, true), texts(t) {}
    HRESULT Progress(int32_t, const std::string& text, VARIANT_BOOL* go_on) override {
      return Safe([&] {
        texts->push_back(text);
        *go_on = VARIANT_FALSE;
      });
    }
  };
  auto sink = MakeCom<Sink>(&texts);
  std::ostringstream out;
  EXPECT_THROW(DownloadUrlWithProgress(server.Url("/file"), out, 5000, "", "", sink.get(), false, false),
               EDownloadCanceled);
  // One text shows that the refusal took effect at the first report, with no further call to the
  // sink.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Connecting...");
}
