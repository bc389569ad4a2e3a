/*
 * Tests a bandwidth tester against a loopback web server in the same process. Measure creates a
 * tester for an address, runs the message loop until the tester reports Done, and returns how
 * often the completion was called, so a test can check both the result fields and that the call
 * came once. The tests share the fixture's server, call counter and tester; Measure resets the
 * counter, and the tester stays alive after it for the checks. One test frees the tester in the
 * middle of a download, and one feeds results to TestDone by hand.
 */
#include "portal/service/bandwidth/bandwidth_tester.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "platform/loop/message_loop.h"
#include "portal/testing/loopback_portal.h"
#include "testing/suite_typelib_env.h"

using solvan::com::ComPtr;
using solvan::loop::MessageLoop;
using solvan::oleauto::Variant;
using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoopbackPortal;

namespace {

// Whether a thread of this process runs in the idle scheduling class.
bool AnIdleThreadRuns() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The thread's name stands in parentheses and may itself hold spaces or brackets, so splitting
    // starts after the last ')' and the space behind it. The first field left is the third of the
    // stat line, so index 38 is field 41, the scheduling policy.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    if (f.size() > 38 && f[38] == std::to_string(SCHED_IDLE)) return true;
  }
  return false;
}

class BandwidthTesterTest : public ::testing::Test {
 protected:
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(portal.Port()) + path; }

  // Runs a test to its end; answers how often OnDone was called.
  int Measure(const std::string& url) {
    calls = 0;
    tester = std::make_unique<TBandwidthTester>(url, [&](TBandwidthTester& t) {
      EXPECT_TRUE(MessageLoop::Instance().IsLoopThread());
      EXPECT_EQ(&t, tester.get());
      ++calls;
    });
    EXPECT_TRUE(MessageLoop::Instance().RunUntil([&] { return tester->Done; }, 30000));
    MessageLoop::Instance().RunUntil([] { return false; }, 100);  // a second call would come now
    return calls;
  }

  bool WaitForRequest() {
    return MessageLoop::Instance().RunUntil([&] { return !portal.Log().empty(); }, 30000);
  }

  TLoopbackPortal portal{false};
  int calls = 0;
  // Destroyed before calls and portal, as members go in reverse order: a download still running
  // ends while its server and the counter exist.
  std::unique_ptr<TBandwidthTester> tester;
};

TEST_F(BandwidthTesterTest, MeasuresTheRatePage) {
  std::string page(256 * 1024, 'x');
  TFixture fixture;
  fixture.Body = page;
  // 256 KB at 1024 KB a second takes about a quarter of a second, enough for a duration above
  // zero.
  fixture.BytesPerSecond = 1024 * 1024;
  portal.Set("/rate", fixture);
  ASSERT_EQ(Measure(Url("/rate")), 1);
  EXPECT_FALSE(tester->Failed);
  EXPECT_EQ(tester->SizeKB, 256);
  EXPECT_GT(tester->Seconds, 0);
  EXPECT_EQ(tester->KBps, static_cast<int32_t>(std::trunc(256 / tester->Seconds)));
  // Caches are bypassed, and the default agent is sent.
  const auto log = portal.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].CacheControl, "no-cache");
  EXPECT_EQ(log[0].Pragma, "no-cache");
  EXPECT_EQ(log[0].UserAgent, solvan::net::GetDefaultAgent());
}

TEST_F(BandwidthTesterTest, PagesWithoutALengthAndRefusedConnections) {
  TFixture fixture;
  fixture.Body = std::string(4096, 'x');
  fixture.NoContentLength = true;
  portal.Set("/nolength", fixture);
  struct {
    std::string url;
    bool failed;
  } cases[] = {
      {Url("/nolength"), false},
      {"http://127.0.0.1:" + std::to_string(TLoopbackPortal::RefusedPort()) + "/rate", true},
      {Url("/missing"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Measure(c.url), 1) << c.url;
    EXPECT_EQ(tester->Failed, c.failed) << c.url;
    EXPECT_EQ(tester->SizeKB, 0) << c.url;
    EXPECT_EQ(tester->KBps, 0) << c.url;
  }
}

TEST_F(BandwidthTesterTest, FreeingTheTesterDuringATricklingReplyCancelsItsDownload) {
  // An hour of reply at a byte a second: the time-out, which counts inactivity, never ends it.
  TFixture fixture;
  fixture.Body = std::string(3600, 'x');
  fixture.BytesPerSecond = 1;
  portal.Set("/rate", fixture);
  bool called = false;
  tester = std::make_unique<TBandwidthTester>(Url("/rate"), [&](TBandwidthTester&) { called = true; });
  // The tester must be freed while its reply is running, so wait until the server has logged the
  // request.
  ASSERT_TRUE(WaitForRequest());
  // The download runs on the worker's idle scheduling class.
  EXPECT_TRUE(AnIdleThreadRuns());
  const auto start = std::chrono::steady_clock::now();
  tester.reset();
  // The whole reply would take 3600 s, so an end within 60 s shows that the download was cut off,
  // not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // A completion that was already queued would run here and set called.
  MessageLoop::Instance().RunPending();
  EXPECT_FALSE(called);
}

TEST_F(BandwidthTesterTest, TheCompletionTakesTheTestItem) {
  // A refused connection leaves a finished tester with Failed set and one call counted, so the
  // cases below also show that TestDone clears Failed.
  ASSERT_EQ(Measure("http://127.0.0.1:" + std::to_string(TLoopbackPortal::RefusedPort()) + "/rate"), 1);
  struct {
    int32_t kb;
    double seconds;
    int32_t kbps;
  } cases[] = {
      {256, 2.0, 128},
      {256, 0.0, 0},
      {256, 3.0, 85},  // toward zero
      {1, 1e-12, INT32_MAX},
  };
  for (const auto& c : cases) {
    ComPtr<TDictionary> item = TDictionary::CreateCounted();
    item->SetValue("failed", Variant(false));
    item->SetValue("kb", Variant(c.kb));
    item->SetValue("seconds", Variant(c.seconds));
    // Without this reset the case of 0 seconds could pass or fail on the 128 left by the case
    // before it.
    tester->KBps = 0;
    bool stop = false;
    tester->TestDone(item.get(), stop);
    EXPECT_TRUE(stop);
    // One call from Measure, one for each earlier case and one for this case: the first case
    // expects 1 + 0 + 1 = 2.
    EXPECT_EQ(calls, 1 + (&c - cases) + 1);
    EXPECT_TRUE(tester->Done);
    EXPECT_FALSE(tester->Failed);
    EXPECT_EQ(tester->SizeKB, c.kb);
    EXPECT_EQ(tester->Seconds, c.seconds);
    EXPECT_EQ(tester->KBps, c.kbps) << c.seconds;
  }
}

}  // namespace
