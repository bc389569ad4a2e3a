/*
 * Checks the loopback portal from the client's side by downloading from it with DownloadUrl. Fetch
 * gathers the status, body, announced length and elapsed time of one download, and the tests
 * compare these with the fixtures they set. One test covers matching, pacing, cookies and the log
 * over http; the other covers certificate trust over https.
 */
#include "portal/testing/loopback_portal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "foundation/net/download.h"

using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoopbackPortal;

namespace {

using Clock = std::chrono::steady_clock;

TFixture Body(const std::string& body) {
  TFixture f;
  f.Body = body;
  return f;
}

struct Fetched {
  int status = 0;
  std::string body;
  int64_t announced = 0;
  double seconds = 0;
};

// The clock spans the whole call, so the fixture's delay before the headers counts as well. Errors
// thrown by DownloadUrl pass through, which the https test relies on.
Fetched Fetch(const std::string& url) {
  Fetched out;
  TDownloadRequest req;
  req.Url = url;
  req.TimeoutMs = 5000;
  req.AcceptAnyStatus = true;
  TDownloadTiming timing;
  req.Timing = &timing;
  std::ostringstream body;
  const auto start = Clock::now();
  out.status = DownloadUrl(req, &body);
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.body = body.str();
  out.announced = timing.ContentLength;
  return out;
}

TEST(LoopbackPortal, FixturesAndTheirKnobs) {
  TLoopbackPortal portal(false);
  const std::string base = "http://127.0.0.1:" + std::to_string(portal.Port());
  portal.Set("/a", Body("any query"));
  portal.Set("/a?x=1%202", Body("this query"));
  TFixture login = Body("0");
  login.SetCookies = {"sid=42; Path=/"};
  portal.Set("/login", login);
  // The body goes out as two chunks of 2000 bytes, each after 100 ms. With the 100 ms delay that
  // makes about 0.3 s, so the 0.25 s bound below leaves some slack.
  TFixture slow = Body(std::string(4000, 's'));
  slow.DelayMs = 100;
  slow.BytesPerSecond = 20000;
  portal.Set("/slow", slow);
  TFixture unsized = Body("no length given");
  unsized.NoContentLength = true;
  unsized.Status = 201;
  portal.Set("/unsized", unsized);

  EXPECT_EQ(Fetch(base + "/a?x=1%202").body, "this query");
  EXPECT_EQ(Fetch(base + "/a?y=3").body, "any query");
  EXPECT_EQ(Fetch(base + "/nothing").status, 404);
  Fetch(base + "/login");
  const Fetched s = Fetch(base + "/slow");
  EXPECT_EQ(s.body.size(), 4000U);
  EXPECT_EQ(s.announced, 4000);
  EXPECT_GE(s.seconds, 0.25) << "the delay and 4000 bytes at 20000 B/s";
  const Fetched u = Fetch(base + "/unsized");
  EXPECT_EQ(u.status, 201);
  EXPECT_EQ(u.body, "no length given");
  // A missing Content-Length shows up as 0 here.
  EXPECT_EQ(u.announced, 0);

  const auto log = portal.Log();
  // Six downloads, the 404 included. The entries are in request order, so index 3 is the login and
  // index 4 the slow page.
  ASSERT_EQ(log.size(), 6U);
  EXPECT_EQ(log[0].Method, "GET");
  EXPECT_EQ(log[0].Path, "/a");
  EXPECT_EQ(log[0].Query, "x=1%202");
  EXPECT_EQ(log[3].Cookie, "");
  // The cookie carries over between separate DownloadUrl calls, and its "Path=/" makes it apply to
  // "/slow".
  EXPECT_EQ(log[4].Cookie, "sid=42") << "the cookie the login set";
  EXPECT_FALSE(log[4].UserAgent.empty());
}

TEST(LoopbackPortal, HttpsWithTheTestAuthorityOnly) {
  TLoopbackPortal portal(true);
  portal.Set("/x", Body("secure"));
  const std::string url = "https://localhost:" + std::to_string(portal.Port()) + "/x";
  // A value left in the environment could name an authority, so it is cleared before the refusal
  // is tested.
  unsetenv("SOLVAN_TEST_CA_FILE");
  EXPECT_THROW(Fetch(url), std::runtime_error) << "an unknown authority is refused";
  setenv("SOLVAN_TEST_CA_FILE", portal.CaFile().c_str(), 1);
  EXPECT_EQ(Fetch(url).body, "secure");
  // Connecting by address exercises the certificate's IP entry, where the download above used its
  // DNS entry.
  EXPECT_EQ(Fetch("https://127.0.0.1:" + std::to_string(portal.Port()) + "/x").body, "secure");
  // The variable is process-wide and would otherwise stay set for later tests.
  unsetenv("SOLVAN_TEST_CA_FILE");
}

}  // namespace
