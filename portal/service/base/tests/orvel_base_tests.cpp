// The base service in the plug-in test host against a loopback portal over
// plain http: start-up outcomes, offline mode, and the status and bandwidth
// replies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "interfaces/global_properties.h"
#include "platform/com/com_runtime.h"
#include "platform/loop/message_loop.h"
#include "platform/registry/registry.h"
#include "platform/ui/desktop_boxes.h"
#include "portal/service/web_api/web_api.h"
#include "portal/testing/loopback_portal.h"
#include "testing/plugin_host.h"

using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoopbackPortal;
using solvan::testing::PluginTestHost;

namespace {

// Loads the base service into a plug-in host, points its portal address at a loopback server or a
// refused port, and judges it by what it sends, traces, logs and requests. The version check runs
// while Start loads the service, so a test sets the portal's replies first. Ask, and with it
// Online and KBps, clears the host's record of sent messages before each request, so start-up
// messages have to be read before the first of these calls. The portal and the recorded boxes and
// addresses outlive a host, so loops over cases clear what an earlier case would leave behind.
constexpr const char* kBaseService = "{164DF71C-B2AF-4F66-8A80-99D351422A70}";
constexpr const char* kSkipSwitch = "{5F0C2A71-8E3B-4D96-A1C4-7B2E9D6F3A58}";
constexpr const char* kVersionPage = "/ws/misc/V1/getLatest";
constexpr const char* kRatePage = "/rate/rate-256k.html";
constexpr const char* kAgent = "Orvel! HEARTH TV 2.1.7.0";

TFixture Reply(const std::string& body, int status = 200) {
  TFixture f;
  f.Body = body;
  f.Status = status;
  return f;
}

class OrvelBase : public ::testing::Test {
 protected:
  void SetUp() override {
    // The answer is read when a box comes up, so a test may set answer_yes_ at any time before
    // Start; at its default of false a confirm box is declined. The prefix keeps an error from
    // passing for a question in the comparisons.
    solvan::ui::SetHeadlessBoxAnswerer([this](solvan::ui::BoxKind kind, const std::string& text) {
      boxes_.push_back((kind == solvan::ui::BoxKind::Error ? "error: " : "confirm: ") + text);
      return answer_yes_;
    });
    solvan::ui::SetUriOpenerForTesting([this](const std::string& uri) {
      opened_.push_back(uri);
      return true;
    });
  }
  void TearDown() override {
    // Both handlers capture this fixture, so they are taken out before it is destroyed; left in
    // place, a later box would call into a dead object.
    solvan::ui::SetHeadlessBoxAnswerer({});
    solvan::ui::SetUriOpenerForTesting({});
  }

  // The service loaded with the portal at `portal_host` ("" : the loopback
  // portal) and the given command-line options.
  void Start(const std::vector<std::string>& options = {}, const std::string& portal_host = "") {
    host_ = std::make_unique<PluginTestHost>();
    solvan::com::RegisterInprocServer(CLSID_GlobalProperties, GLOBAL_PROPERTIES_SERVER, "GlobalProperties Object");
    solvan::registry::RegKey key =
        solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    // The stored address carries its scheme, which is what makes the service speak plain http to
    // portal_. The sign-in tests store host and port alone and reach their portal over https.
    key.SetString(std::string(solvan::portal::kPortalHostValue),
                  portal_host.empty() ? "http://127.0.0.1:" + std::to_string(portal_.Port()) : portal_host);
    key.SetString("ovtv", std::string(solvan::files::kDebugSwitchWord));  // the service's traces
    // The same number ends kAgent, which StartUpOutcomes compares with the user agent of each
    // request, so the two change together.
    host_->SetAppVersion("2.1.7.0");
    host_->SetCommandLineOptions(options);
    ::testing::internal::CaptureStderr();
    // The version check has ended when Load returns: tests look at its trace, boxes and messages
    // straight after Start, without running the message loop.
    ASSERT_TRUE(host_->Load(kBaseService));
    traces_ = ::testing::internal::GetCapturedStderr();
  }
  // What the service answered the test's request, or null when nothing.
  const PluginTestHost::Message* Ask(const std::string& subject, const std::string& response, bool broadcast) {
    // Without this a reply to an earlier request would count as the answer. The pointer returned
    // below leads into the host's record, so it is good only until that record is cleared or the
    // host replaced.
    host_->ClearSent();
    host_->Send(subject, {}, broadcast);
    for (const PluginTestHost::Message& m : host_->Sent())
      if (m.subject == response) return &m;
    return nullptr;
  }
  std::string Online(bool broadcast = true) {
    const PluginTestHost::Message* m = Ask("orvel-base.get-status", "orvel-base.response.status", broadcast);
    return m ? m->Value("online") : "no answer";
  }
  // Asks the service directly rather than through everyone, so it gets an answer offline too,
  // where the broadcast form of this request does not reach the service.
  std::string KBps() {
    const PluginTestHost::Message* m =
        Ask("orvel-base.get-bw-test-results", "orvel-base.response.bw-test-results", false);
    return m ? m->Value("KBps") : "no answer";
  }
  bool Requested(const std::string& path) const {
    for (const auto& r : portal_.Log())
      if (r.Path == path) return true;
    return false;
  }
  // Target 0 stands for everyone; a message with the same subject addressed to one receiver does
  // not count.
  bool SentToEveryone(const std::string& subject) const {
    for (const PluginTestHost::Message& m : host_->Sent())
      if (m.subject == subject && m.target == 0) return true;
    return false;
  }
  // Until the bandwidth test has ended: its answer.
  std::string MeasuredKBps() {
    std::string kbps;
    // Polls through KBps while the loop delivers the download's completion. "-1" means not ended,
    // and a failed test ends the wait as well, with "-2". On a timeout "-1" is returned, which the
    // callers' checks reject. Each poll clears the host's sent messages.
    solvan::loop::MessageLoop::Instance().RunUntil(
        [&] {
          kbps = KBps();
          return kbps != "-1";
        },
        60000);  // the test's download has the lowest priority: a busy machine starves it a while
    return kbps;
  }

  // Declared before host_ and therefore destroyed after it, so the server is still there while the
  // service shuts down.
  TLoopbackPortal portal_{false};
  std::unique_ptr<PluginTestHost> host_;
  std::string traces_;
  bool answer_yes_ = false;
  std::vector<std::string> boxes_;   // what the boxes showed, in order
  std::vector<std::string> opened_;  // what went to the desktop's handler
};

TEST_F(OrvelBase, StartUpOutcomes) {
  // The box answerer declines, so this reply leads to the same online start as an up-to-date one;
  // InformationUrls covers acceptance. The address is percent-encoded inside the XML, as the
  // service expects it.
  const char* kNewer =
      "<Product><Latest v1='2' v2='2'><MoreUrl>http%3A%2F%2F127.0.0.1%2Finfo</MoreUrl><Note>New things</Note>"
      "</Latest></Product>";
  // Of several errors the first is told.
  const char* kErrors =
      "<ErrorList><Error><Code>9</Code><Desc>Blocked</Desc></Error>"
      "<Error><Code>12</Code><Desc>Later</Desc></Error></ErrorList>";
  // The columns online and online_start differ on purpose. With status 404 the service runs
  // offline and still answers a status broadcast with "False", while after an error list it has
  // subscribed to nothing and the broadcast gets no answer at all.
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* body;
    int status;
    const char* online;  // the broadcast status request's answer
    bool online_start;   // "orvel-base.*" subscribed and the bandwidth test run
    bool shutdown;
    bool version_request;
    const char* trace;
    std::vector<std::string> boxes;
  } cases[] = {
      {"up to date", {}, "<Product/>", 200, "True", true, false, true, "ORVEL BASE : Version check is OK", {}},
      {"newer, declined", {}, kNewer, 200, "True", true, false, true, "ORVEL BASE : New version available",
       {"confirm: New things"}},
      {"error list", {}, kErrors, 200, "no answer", false, true, true, "Version check returned errors : 9 : Blocked",
       {"error: Blocked"}},
      {"status 404", {}, "gone", 404, "False", false, false, true,
       "ORVEL BASE : Failed to perform version check, working offline", {}},
      {"hidden switch", {kSkipSwitch}, "<Product/>", 200, "True", true, false, false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    portal_.ClearLog();
    portal_.Set(kVersionPage, Reply(c.body, c.status));
    portal_.Set(kRatePage, Reply(std::string(1024, 'x')));
    Start(c.options);
    EXPECT_NE(traces_.find(c.trace), std::string::npos) << traces_;
    EXPECT_EQ(Requested(kVersionPage), c.version_request);
    // Has to come before Online, whose request clears the sent messages and the shutdown with
    // them.
    EXPECT_EQ(SentToEveryone("system.shutdown"), c.shutdown);
    EXPECT_EQ(boxes_, c.boxes);
    EXPECT_TRUE(opened_.empty());
    boxes_.clear();
    EXPECT_EQ(Online(), c.online);
    // Only with "orvel-base.*" does a login request to everyone reach the
    // service (which answers nothing yet) and a bandwidth request too.
    host_->ClearSent();
    host_->Send("orvel-base.get-bw-test-results", {}, true);
    EXPECT_EQ(host_->Sent().size(), c.online_start ? 1U : 0U);
    // MeasuredKBps returns "-1" when the wait ran out and "-2" when the test failed, so passing
    // both checks means that a rate was measured.
    if (c.online_start) {
      const std::string kbps = MeasuredKBps();
      EXPECT_NE(kbps, "-1");
      EXPECT_NE(kbps, "-2");
    }
    // Checked after the wait above, so that an online start has had time to ask for the page.
    EXPECT_EQ(Requested(kRatePage), c.online_start) << "the bandwidth test runs online only";
    for (const auto& r : portal_.Log()) EXPECT_EQ(r.UserAgent, kAgent) << r.Path;
    // Without this the next Start would build its host while the old one still lives, because
    // make_unique runs before the old pointer is released.
    host_.reset();
  }
}

// Yes to the newer version: the information URL goes to the desktop only
// when it is a portal page on the web, and the program ends either way.
TEST_F(OrvelBase, InformationUrls) {
  const std::string portal = "127.0.0.1:" + std::to_string(portal_.Port());
  // The first two addresses name the portal's own host and port, with either web scheme. The next
  // two fail by their scheme and the last by its host, so both parts have to be checked.
  const struct {
    std::string url;
    bool opened;
  } cases[] = {
      {"https://" + portal + "/hearth/info?v=3", true},
      {"http://" + portal + "/info", true},
      {"file:///etc/passwd", false},
      {"javascript:x", false},
      {"http://other.test/a", false},
  };
  answer_yes_ = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    opened_.clear();
    portal_.ClearLog();
    // The address is encoded here and compared in its plain form below, so the test also covers
    // the decoding. A character such as & or ? in a new row needs no care.
    portal_.Set(kVersionPage, Reply("<Product><Latest v1='3'><MoreUrl>" + solvan::portal::EncodeQueryValue(c.url) +
                                    "</MoreUrl><Note>Get it</Note></Latest></Product>"));
    Start();
    EXPECT_EQ(opened_, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    bool refused = false;
    for (const std::string& line : host_->MainLog())
      refused = refused || line.find("Refused to open the information URL") != std::string::npos;
    EXPECT_EQ(refused, !c.opened);
    EXPECT_TRUE(SentToEveryone("system.shutdown"));
    // A message addressed to the service arrives without any subscription, and one to everyone
    // needs it. The pair of answers therefore shows a service that is loaded but has not
    // subscribed.
    EXPECT_EQ(Online(false), "True") << "the start went no further: nothing subscribed, no bandwidth test";
    EXPECT_EQ(Online(true), "no answer");
    EXPECT_FALSE(Requested(kRatePage));
    host_.reset();
  }
}

TEST_F(OrvelBase, OfflineWhenThePortalIsUnreachable) {
  // The loopback portal keeps running on another port, so its empty log at the end shows that the
  // service did not go there.
  Start({}, "http://127.0.0.1:" + std::to_string(TLoopbackPortal::RefusedPort()));
  EXPECT_NE(traces_.find("ORVEL BASE : Failed to perform version check, working offline"), std::string::npos);
  EXPECT_EQ(Online(), "False");
  EXPECT_EQ(Online(false), "False") << "addressed to the service";
  for (const char* subject : {"orvel-base.login", "orvel-base.get-bw-test-results"}) {
    host_->ClearSent();
    host_->Send(subject, {}, true);
    EXPECT_TRUE(host_->Sent().empty()) << subject << ": only the four offline subjects reach the service from everyone";
  }
  // "-1" rather than "-2": no test was started, which differs from one that failed.
  EXPECT_EQ(KBps(), "-1") << "no bandwidth test offline";
  EXPECT_TRUE(portal_.Log().empty());
}

TEST_F(OrvelBase, RepliesGoToTheRequesterAndNothingIsConsumed) {
  portal_.Set(kVersionPage, Reply("<Product/>"));
  // 8192 bytes are the "size is 8 KB" of the trace expected at the end.
  TFixture slow = Reply(std::string(8192, 'x'));
  slow.DelayMs = 1000;  // still running when the first request is answered
  portal_.Set(kRatePage, slow);
  Start();
  host_->WatchPassedOn();
  const std::vector<std::string> subjects = {"orvel-base.get-status", "orvel-base.get-bw-test-results",
                                             "orvel-base.login", "orvel-base.page-stamp", "other.subject"};
  // Some of these subjects are answered and "other.subject" lies outside the service's prefix. All
  // must come out in the order sent, so neither handling nor ignoring a message may stop it.
  for (const std::string& subject : subjects) host_->Send(subject, {}, true);
  EXPECT_EQ(host_->PassedOn(), subjects);

  const PluginTestHost::Message* status = Ask("orvel-base.get-status", "orvel-base.response.status", true);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->target, host_->TestHandle());

  host_->ClearSent();
  // Sent by hand instead of through KBps, because the request has to go to everyone and the number
  // and target of the replies are compared.
  host_->Send("orvel-base.get-bw-test-results", {}, true);
  ASSERT_EQ(host_->Sent().size(), 1U);
  EXPECT_EQ(host_->Sent()[0].subject, "orvel-base.response.bw-test-results");
  EXPECT_EQ(host_->Sent()[0].target, host_->TestHandle());
  EXPECT_EQ(host_->Sent()[0].Value("KBps"), "-1") << "before the test ends";
  ::testing::internal::CaptureStderr();
  // The completion is handled while this call runs the message loop, so its trace falls into the
  // capture just opened. The rate returned is then searched for in that trace, which ties the
  // reply to the measurement.
  const std::string kbps = MeasuredKBps();
  const std::string traces = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(traces.find("ORVEL BASE : Bandwidth is " + kbps + " KB/s : size is 8 KB : took "), std::string::npos)
      << traces;
}

TEST_F(OrvelBase, BandwidthTestFailure) {
  portal_.Set(kVersionPage, Reply("<Product/>"));
  portal_.Set(kRatePage, Reply("refused", 403));
  Start();
  ::testing::internal::CaptureStderr();
  // The service learns of the 403 while this call runs the loop, so a capture opened after Start
  // still holds the failure's trace.
  EXPECT_EQ(MeasuredKBps(), "-2");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("ORVEL BASE : Bandwidth test failed"), std::string::npos);
}

// Closing stops the running test: no completion reaches the freed service.
TEST_F(OrvelBase, ClosingDuringTheBandwidthTest) {
  portal_.Set(kVersionPage, Reply("<Product/>"));
  TFixture slow = Reply(std::string(8192, 'x'));
  // 8192 bytes at 4096 a second take about two seconds, so the download is still under way when
  // the host is released.
  slow.BytesPerSecond = 4096;
  portal_.Set(kRatePage, slow);
  Start();
  // Waits for the request to reach the portal; a release before that would not test the stopping
  // of a running download.
  ASSERT_TRUE(solvan::loop::MessageLoop::Instance().RunUntil([&] { return Requested(kRatePage); }, 10000));
  host_.reset();
  solvan::loop::MessageLoop::Instance().RunUntil([] { return false; }, 100);  // a late completion would come now
}

}  // namespace
