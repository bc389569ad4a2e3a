// A portal on 127.0.0.1 for the portal's tests: fixtures by path (and query)
// for GET and POST alike,
// each with its status, a delay before the headers, a byte rate, no
// Content-Length or cookies, served over plain http or over https with a
// certificate authority made when the portal starts. Every request is logged.
//
// Threading: the server answers on its own threads; Set, Log and ClearLog may
// be called from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_folder.h"

namespace httplib {
class Server;
}

namespace solvan::portal::testing {

struct TFixture {
  int Status = 200;
  std::string Body;
  std::string ContentType = "text/xml";
  int DelayMs = 0;             // before the headers
  int BytesPerSecond = 0;      // 0: all at once
  bool NoContentLength = false;
  std::vector<std::string> SetCookies;  // "name=value; Path=/"
};

// One part of a multipart form posted to the portal, as the server read it.
struct TLoggedPart {
  std::string Name, FileName, ContentType, Content;
};

struct TLoggedRequest {
  std::string Method, Path, Query, UserAgent, Cookie, CacheControl, Pragma;
  std::vector<TLoggedPart> Parts;  // of a POST
};

class TLoopbackPortal {
 public:
  // A port of 127.0.0.1 that was free a moment ago and has no listener: connections are refused.
  static int RefusedPort();

  explicit TLoopbackPortal(bool https);
  ~TLoopbackPortal();
  TLoopbackPortal(const TLoopbackPortal&) = delete;
  TLoopbackPortal& operator=(const TLoopbackPortal&) = delete;

  int Port() const { return port_; }
  // The certificate authority to trust (https only): set SOLVAN_TEST_CA_FILE to it.
  std::string CaFile() const { return folder_.File("ca.pem"); }

  // "path" answers any query that has no fixture "path?query" of its own
  // (the query as sent, encoded); "prefix*" answers every path that starts
  // with the prefix and has no fixture of its own. Unknown paths answer 404.
  void Set(const std::string& path_and_query, TFixture fixture);
  std::vector<TLoggedRequest> Log() const;
  void ClearLog();

 private:
  struct Entry {
    std::string Key;
    TFixture Fixture;
  };
  bool Find(const std::string& path, const std::string& query, TFixture& out) const;

  solvan::testing::TempFolder folder_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex m_;
  std::vector<Entry> fixtures_;
  std::vector<TLoggedRequest> log_;
  // Set when the portal goes: slow answers end at once.
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace solvan::portal::testing
