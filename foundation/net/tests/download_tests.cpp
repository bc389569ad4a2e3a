#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/net/download.h"
#include "testing/temp_folder.h"

using solvan::net::Base64Encode;
using solvan::net::BuildUploadBody;
using solvan::net::GetCookiesForUrl;

namespace {

using namespace std::chrono;

// Linux lists one entry per thread of the process in this folder; the entries "." and ".." are
// skipped. Answers 0 if the folder cannot be opened.
int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// A web server on 127.0.0.1 with the routes the cases need.
class Server {
 public:
  Server() {
    srv_.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    srv_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(3000, 'b'), "application/octet-stream");
    });
    srv_.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    srv_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    // Sends nothing for up to 4 seconds (40 steps of 100 ms), well beyond the 1 second limit of
    // the time-out case. The short steps let the server stop without waiting out the rest.
    srv_.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 40 && !stopping_; ++i) std::this_thread::sleep_for(milliseconds(100));
      res.set_content("late", "text/plain");
    });
    srv_.Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
      // Sends one byte every 300 ms, so the 14 bytes take about 4.2 seconds while no gap comes
      // near a 1 second inactivity limit. The offset picks the next letter.
      res.set_content_provider(14, "text/plain", [this](size_t offset, size_t, httplib::DataSink& sink) {
        if (stopping_) return false;
        std::this_thread::sleep_for(milliseconds(300));
        sink.write("abcdefghijklmn" + offset, 1);
        return true;
      });
    });
    srv_.Get("/query", [this](const httplib::Request& req, httplib::Response& res) {
      // Keeps the request target as it came over the wire, before the query is decoded into
      // parameters.
      last_target_ = req.target;
      res.set_content("q", "text/plain");
    });
    srv_.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "sid=abc123; Path=/");
      res.set_content("set", "text/plain");
    });
    srv_.Get("/echo-cookie", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    // Binding comes before the thread starts, so the port is known to Url as soon as the
    // constructor ends. The wait below it keeps the first case from running before the server
    // does.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(milliseconds(5));
  }
  ~Server() {
    // Set first, so that the slow routes return early; only then can stopping and joining finish
    // quickly.
    stopping_ = true;
    srv_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  std::string last_target_;

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  // Atomic because the routes read it on the server's threads while the destructor writes it.
  std::atomic<bool> stopping_{false};
};

// Made at first use and never deleted, so no server thread has to be joined while the process
// ends.
Server& TheServer() {
  static Server* s = new Server();
  return *s;
}

// Answers the message of the exception, or an empty text when the download succeeds. The body is
// dropped.
std::string Fails(const TDownloadRequest& r) {
  std::ostringstream out;
  try {
    DownloadUrl(r, &out);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TDownloadRequest Request(const std::string& path, int timeout = 5000) {
  TDownloadRequest r;
  r.Url = TheServer().Url(path);
  r.TimeoutMs = timeout;
  return r;
}

// Takes one request on a raw socket and keeps its bytes exactly as they came;
// answers with the given text.
class RawServer {
 public:
  // Listens before the thread starts, so a client can connect as soon as the constructor ends,
  // even if the thread has not reached accept yet.
  explicit RawServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 1);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawServer() {
    // Waits for the one request to be served. Without a client the thread stays in accept and this
    // join never returns, so each instance needs exactly one request.
    thread_.join();
    close(fd_);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string headers, body;

 private:
  void Serve() {
    int c = accept(fd_, nullptr, nullptr);
    std::string in;
    char buf[4096];
    size_t want = std::string::npos;
    // The total size is unknown until the blank line has come. From then on it is the head, 4
    // bytes for the blank line and the announced length: a head of 100 bytes with "Content-Length:
    // 20" makes 124.
    while (want == std::string::npos || in.size() < want) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      size_t end = in.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        headers = in.substr(0, end);
        size_t cl = headers.find("Content-Length: ");
        // 16 is the length of "Content-Length: "; stoul stops at the line's end. A request without
        // that header counts as having no body.
        want = end + 4 + (cl == std::string::npos ? 0 : std::stoul(headers.substr(cl + 16)));
      }
    }
    // Head and body are stored before the reply goes out, so a caller that has its answer finds
    // both filled. A connection that ends before the blank line leaves both empty.
    if (want != std::string::npos) body = in.substr(headers.size() + 4);
    std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(answer_.size()) + "\r\n\r\n" + answer_;
    send(c, reply.data(), reply.size(), 0);
    close(c);
  }
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

TEST(Download, BodyStatusAndHeaders) {
  std::ostringstream out;
  std::vector<std::string> headers;
  TDownloadTiming timing;
  TDownloadRequest r = Request("/ok");
  r.Headers = &headers;
  r.Timing = &timing;
  EXPECT_EQ(DownloadUrl(r, &out), 200);
  EXPECT_EQ(out.str(), "hello");
  ASSERT_FALSE(headers.empty());
  // The first entry is the status line as it came; the headers after it have the form
  // "Name=value".
  EXPECT_EQ(headers[0].rfind("HTTP/1.", 0), 0u);
  EXPECT_NE(std::find(headers.begin(), headers.end(), "Content-Length=5"), headers.end());
  EXPECT_EQ(timing.ContentLength, 5);
  EXPECT_GT(timing.EndTime, 0);
  EXPECT_GE(timing.EndTime, timing.ConnectStart);
  // A default time point means that the first data was never noted.
  EXPECT_NE(timing.FirstDataTick, std::chrono::steady_clock::time_point{});
  EXPECT_GE(timing.EndTick, timing.FirstDataTick);
}

TEST(Download, FailuresGiveTheirMessages) {
  int closed_port;
  {
    // A port that was free a moment ago and has no listener.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    closed_port = ntohs(a.sin_port);
    // Closing gives the port back with nobody listening on it, so connecting to it is refused at
    // once.
    close(fd);
  }
  TDownloadRequest closed;
  closed.Url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  struct Case {
    TDownloadRequest request;
    std::string message;
  } cases[] = {
      {Request("/missing"), "Failed to open file : 404"},
      {Request("/empty"), "Failed to download file, it has zero length"},
      {closed, "Connect failed"},
      {Request("/nowhere"), "Failed to open file : 404"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fails(c.request), c.message) << c.request.Url;

  // The same address that failed with 404 above now answers its status, and the error page arrives
  // as the body.
  TDownloadRequest any = Request("/missing");
  any.AcceptAnyStatus = true;
  std::ostringstream out;
  EXPECT_EQ(DownloadUrl(any, &out), 404);
  EXPECT_EQ(out.str(), "nope");
}

TEST(Download, InactivityTimeOutButSlowSteadyTransferSucceeds) {
  auto t0 = steady_clock::now();
  std::string msg = Fails(Request("/silent", 1000));
  // For a limit of 1000 ms the message may name 1 or 2 seconds; both are accepted.
  EXPECT_TRUE(msg == "Download timed out after 1 seconds" || msg == "Download timed out after 2 seconds") << msg;
  // The route answers only after 4 seconds, so ending within 3 shows that the time-out ended the
  // call and not the late answer.
  EXPECT_LT(steady_clock::now() - t0, seconds(3));

  std::ostringstream out;
  // The whole transfer takes about four times the limit of 1 second and must still succeed,
  // because each byte starts the wait anew.
  EXPECT_EQ(DownloadUrl(TheServer().Url("/drip"), out, 1000), 200);
  EXPECT_EQ(out.str(), "abcdefghijklmn");
}

TEST(Download, CancelFromProgressAndFromHandleLeavesNoThread) {
  {
    // One download first, so the test server's threads all exist before counting.
    std::ostringstream warm;
    DownloadUrl(TheServer().Url("/ok"), warm, 5000);
  }
  // The number to return to at the end, taken before either canceled download starts.
  const int threads = ThreadCount();
  TDownloadRequest r = Request("/drip");
  int reports = 0;
  // Cancels at the very first report. A count of exactly 1 afterwards shows that the callback is
  // not called again once it has canceled.
  r.OnProgress = [&](int, int, int, bool& cancel) {
    ++reports;
    cancel = true;
  };
  EXPECT_EQ(Fails(r), "canceled");
  EXPECT_EQ(reports, 1);

  TDownloadRequest h = Request("/drip");
  h.Cancel = std::make_shared<TCancelHandle>();
  // Sets the handle from another thread after 700 ms, in the middle of the transfer. The thread
  // holds its own reference to the handle.
  std::thread canceler([c = h.Cancel] {
    std::this_thread::sleep_for(milliseconds(700));
    c->Set();
  });
  auto t0 = steady_clock::now();
  EXPECT_EQ(Fails(h), "canceled");
  // Left alone, the transfer would take about 4.2 seconds, so returning within 2 shows that the
  // handle ended it.
  EXPECT_LT(steady_clock::now() - t0, milliseconds(2000));
  canceler.join();
  // Threads of the process that are not the download's (the test server's
  // pool) may come and go under load; a worker left behind would stay.
  auto deadline = steady_clock::now() + seconds(3);
  while (ThreadCount() > threads && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
  // At most, not exactly: some of the test server's own threads may have ended since the count was
  // taken.
  EXPECT_LE(ThreadCount(), threads);
}

TEST(Download, ProgressTextsInOrder) {
  std::vector<std::string> texts;
  std::vector<int> percents;
  std::ostringstream out;
  DownloadUrlWithProgress(TheServer().Url("/big"), out, 5000, "", "",
                          [&](int percent, const std::string& text) {
                            // Keeps a text only when it differs from the one before, so repeated
                            // reports of one stage count once and the indexes below name the
                            // stages in order.
                            if (texts.empty() || texts.back() != text) texts.push_back(text);
                            percents.push_back(percent);
                            return true;
                          },
                          false, false);
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], "Connecting...");
  EXPECT_EQ(texts[1], "Connected");
  EXPECT_EQ(texts[2], "Waiting for response...");
  // 3000 bytes are about 2.9 KB and are shown as 3, not cut down to 2.
  EXPECT_EQ(texts.back(), "3 / 3 KB");
  EXPECT_EQ(percents.back(), 100);

  int calls = 0;
  // A length of 0 stands for an unknown one: the percent stays 0 and the text gives only the
  // received KB. A sink that answers false must come out as the cancel flag.
  auto wrapper = TProgressWrapper([&](int percent, const std::string& text) {
    ++calls;
    EXPECT_EQ(percent, 0);
    EXPECT_EQ(text, "7 KB");
    return false;
  });
  bool cancel = false;
  wrapper(dsReceiving, 7, 0, cancel);
  EXPECT_TRUE(cancel);
  EXPECT_EQ(calls, 1);
}

TEST(Download, FileUrlCopiesWithoutProgress) {
  solvan::testing::TempFolder folder("dl");
  // The blank in the name goes into the URL unescaped, so the path has to reach the disk with it
  // intact.
  const std::string path = folder.Write("local a.txt", "local bytes");
  TDownloadRequest r;
  r.Url = "file://" + path;
  int reports = 0;
  r.OnProgress = [&](int, int, int, bool&) { ++reports; };
  std::ostringstream out;
  DownloadUrl(r, &out);
  EXPECT_EQ(out.str(), "local bytes");
  EXPECT_EQ(reports, 0);
}

TEST(Download, QueryIsSentAsGivenAndBlanksAreEscaped) {
  std::ostringstream out;
  DownloadUrl(TheServer().Url("/query?pw=p%26ss&name=a b"), out, 5000);
  // "%26" must stay as it is: sent as a plain "&" it would end the password at "p" and start a new
  // parameter. Only the blank, which a URL may not hold, is changed.
  EXPECT_EQ(TheServer().last_target_, "/query?pw=p%26ss&name=a%20b");

  std::string host, path;
  int port, scheme;
  ASSERT_TRUE(CrackUrl("https://user:pw@example.test:8443/a%20b?x=%26", host, path, port, scheme));
  EXPECT_EQ(host, "example.test");
  // Here the escapes are decoded, so an escaped "&" can no longer be told from a separator; the
  // parts are for reading, not for building a URL again. User and password do not show up in the
  // host.
  EXPECT_EQ(path, "/a b?x=&");
  EXPECT_EQ(port, 8443);
  EXPECT_EQ(scheme, INTERNET_SCHEME_HTTPS);
  EXPECT_FALSE(CrackUrl("not a url", host, path, port, scheme));
}

TEST(Download, CookiesAreSharedAndReadable) {
  std::ostringstream a, b;
  // Must come first: the second download sends back the cookie that this one left in the shared
  // jar.
  DownloadUrl(TheServer().Url("/set-cookie"), a, 5000);
  DownloadUrl(TheServer().Url("/echo-cookie"), b, 5000);
  EXPECT_EQ(b.str(), "sid=abc123");
  // The cookie was set for the path "/", so it applies to any path of this server, while another
  // host gets none.
  EXPECT_EQ(GetCookiesForUrl(TheServer().Url("/anything")), "sid=abc123");
  EXPECT_EQ(GetCookiesForUrl("http://other.test/"), "");
}

TEST(Upload, BodyMatchesTheGoldenFileAndTheAnswerIsTrimmed) {
  // By the source folder: __FILE__ may be relative to the build folder.
  std::ifstream in(std::filesystem::path(SOLVAN_SOURCE_DIR) / "foundation/net/tests/data/upload_body.golden",
                   std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  // 15 bytes, a multiple of three, so the base64 text checked further down has 20 characters and
  // no padding.
  std::string file = "<usage a=\"1\"/>\n";
  TUploadSettings s{"metrics", "inst.xml", "text/xml", false};
  std::string answer;
  std::string body, headers;
  {
    // The blanks before and the line end after the result are there to be trimmed from the answer.
    RawServer raw("  <result>SUCCESS</result>\n");
    // Besides a normal field, one with a blank as its value and one without a name; the golden
    // file fixes what becomes of each.
    answer = HttpUploadFile(raw.Url("/upload"), &file, {"user=bob", "empty= ", "=x"}, s);
    body = raw.body;
    headers = raw.headers;
  }
  EXPECT_EQ(answer, "<result>SUCCESS</result>");
  EXPECT_EQ(body, golden.str());
  EXPECT_EQ(headers.rfind("POST /upload HTTP/1.0\r\n", 0), 0u) << headers;
  EXPECT_NE(headers.find(std::string("Content-Type: multipart/form-data; boundary=") + kUploadBoundary),
            std::string::npos);

  // Without fields: exactly one part and its close delimiter; base64 by default.
  std::string one = BuildUploadBody(&file, {}, TUploadSettings{});
  // Searching from 1 skips the delimiter that opens the body, so a match would mean a second part.
  // The closing delimiter does not match, as "--" follows the boundary there.
  EXPECT_EQ(one.find("--" + std::string(kUploadBoundary) + "\r\n", 1), std::string::npos);
  EXPECT_NE(one.find("Content-Transfer-Encoding: base64\r\n\r\nPHVzYWdlIGE9IjEiLz4K\r\n"), std::string::npos);
  // Two bytes left over give one "=" of padding, one byte gives two.
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode("a"), "YQ==");
}

TEST(Download, PlainGetUsesThePortOfTheUrl) {
  std::string text;
  // The test server's port is picked by the system, so a GET that ignored the port in the URL
  // would not reach it.
  HttpGetToStream(TheServer().Url("/ok"), text);
  EXPECT_EQ(text, "hello");
}
