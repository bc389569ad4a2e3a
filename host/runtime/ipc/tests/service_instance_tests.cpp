/*
 * Checks both sides of the service instance: the user-interface side that pings, finds and starts
 * a service, and the service side that handles messages and reviews its plug-ins. The ping and
 * start tests use real named events, mutexes and a probe process, all within a temporary runtime
 * folder. The message and review tests replace the main object with FakeHost, whose callbacks
 * write what was asked of them into a journal. Results are read from return values, the captured
 * log lines, the journal and the messages posted to its queue.
 */
#include "host/runtime/ipc/service_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "foundation/path_utils.h"
#include "platform/kernel/kernel.h"
#include "testing/bus_test_env.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToBool;
using solvan::objects::OleCheck;
using solvan::ipc::AnnounceToNewPeer;
using solvan::ipc::ServiceOwnsServiceModePlugins;
using solvan::ipc::kServiceMutexName;
using solvan::ipc::kServicePingEventName;

namespace {

namespace fs = std::filesystem;

class ServiceTest : public BusTest {
 protected:
  void SetUp() override {
    ::setenv("SOLVAN_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SOLVAN_RUNTIME_DIR");
  }
  bool Has(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  solvan::testing::TempFolder folder_{"service-test"};
  fs::path dir_ = fs::path(folder_.Path()).parent_path();
  CapturedLogs logs_;
};

TEST_F(ServiceTest, PingNeedsARunningPingThreadAndEachPingGetsItsPong) {
  EXPECT_FALSE(PingService(100));
  EXPECT_TRUE(Has(logs_.Debug(), "Service process ping failed because ping event does not already exist"));
  {
    TPingThread thread;
    // The ping event is made last, so once it shows both events exist. The
    // limits are generous: a loaded machine may leave the thread unscheduled.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Only opens the event and never sets it, so this polling does not count as a ping and the
    // total of 2 below stays exact.
    while (!solvan::kernel::NamedEvent::Open(kServicePingEventName) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(PingService(10000));
    EXPECT_TRUE(PingService(10000));
    EXPECT_EQ(thread.Answered(), 2u);
    EXPECT_TRUE(Has(logs_.Debug(), "Got pong from service process. OK."));
  }
  EXPECT_FALSE(PingService(100));  // the events went with the thread
}

TEST_F(ServiceTest, PingThreadThatCannotMakeItsEventsReportsFailure) {
  std::ofstream(dir_ / "file") << "x";
  ::setenv("SOLVAN_RUNTIME_DIR", (dir_ / "file").c_str(), 1);
  // Atomic because the ping thread sets it, and declared before the thread object so that it is
  // still there until that thread has been joined.
  std::atomic<bool> failed{false};
  TPingThread thread([&] { failed = true; });
  // Waits at most 200 times 10 ms, or 2 s. The flag is read as soon as Running turns false, so the
  // ping thread has to call on_failure before it clears running_.
  for (int i = 0; i < 200 && thread.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(thread.Running());
  EXPECT_TRUE(failed);
}

TEST_F(ServiceTest, ServiceModePluginsStayWithAServiceThatHoldsItsMutexWithoutAnswering) {
  EXPECT_FALSE(ServiceOwnsServiceModePlugins());
  {
    // Holding the mutex without a ping thread imitates a service that exists but is stuck. Leaving
    // the block releases it, and ownership must go back to the user-interface instance.
    solvan::kernel::NamedMutex held = solvan::kernel::NamedMutex::Create(kServiceMutexName);
    EXPECT_TRUE(ServiceOwnsServiceModePlugins());
    EXPECT_TRUE(Has(logs_.Main(), "Service process is running but not responding to pings"));
  }
  EXPECT_FALSE(ServiceOwnsServiceModePlugins());
}

TEST_F(ServiceTest, StartServiceStartsOneServiceAndFindsItLater) {
  EXPECT_FALSE(StartService({false, SERVICE_PROBE_PROGRAM, false}));
  EXPECT_TRUE(Has(logs_.Main(), "Service is disabled, it will not be started automatically"));

  EXPECT_FALSE(StartService({true, (dir_ / "missing").string(), false}));
  EXPECT_TRUE(Has(logs_.Main(), "Failed to start service process : No such file or directory"));

  // The probe reads this path from its inherited environment and writes its two arguments and its
  // working folder there, one to a line.
  fs::path out = dir_ / "probe.txt";
  ::setenv("SERVICE_PROBE_OUT", out.c_str(), 1);
  // True here means a pong came back, not merely that the process started.
  ASSERT_TRUE(StartService({true, SERVICE_PROBE_PROGRAM, true}));
  ::unsetenv("SERVICE_PROBE_OUT");
  auto debug = logs_.Debug();
  auto started = std::find_if(debug.begin(), debug.end(),
                              [](const std::string& l) { return l.rfind("Service process started : pid = ", 0) == 0; });
  ASSERT_NE(started, debug.end());
  // stoi stops at the first character that is not a digit, so text after the number does no harm.
  // The id is needed to end the probe, which outlives StartService.
  pid_t pid = std::stoi(started->substr(std::string("Service process started : pid = ").size()));
  EXPECT_TRUE(Has(debug, "Service process is running and responding to pings"));
  std::ifstream in(out);
  std::string a, b, folder;
  std::getline(in, a), std::getline(in, b), std::getline(in, folder);
  EXPECT_EQ(a, "-service");
  EXPECT_EQ(b, "-debug");
  EXPECT_EQ(folder + "/", fs::path(SERVICE_PROBE_PROGRAM).parent_path().string() + "/");

  // A second start finds it running and starts none.
  CapturedLogs again;
  // Debug is off this time, which must not matter: the running service is found by its answer to
  // the ping, before any arguments are put together.
  EXPECT_TRUE(StartService({true, SERVICE_PROBE_PROGRAM, false}));
  EXPECT_TRUE(Has(again.Debug(), "No need to run service process because it is already running and responding to pings"));
  EXPECT_FALSE(Has(again.Debug(), "Service process started"));
  // Nothing else ends the probe, and as long as it answers pings it would pass for a running
  // service.
  kill(pid, SIGKILL);
}

// A main object made of journal entries.
struct FakeHost {
  // Holds one entry for each halt, launch, unload or review asked for, in the order of the calls.
  // Launches are entered by plug-in id but unloads by the record's name, hence "launch listings"
  // beside "unload Old".
  std::vector<std::string> journal;
  std::map<std::string, TPlugin*> running;
  ComPtr<TKeepingQueue> queue = MakeCom<TKeepingQueue>();
  std::vector<ComPtr<ISolvanItem>> launched_with;
  // Its callbacks capture this object's address, so a FakeHost must stay where it was made and not
  // be copied or moved.
  TServiceHost host;
  FakeHost() {
    host.NewMessage = [this](const std::string& s) { return NewMessage(s, queue.get(), false, "system", 1); };
    host.Halt = [this] { journal.push_back("halt"); };
    // Asks count first because indexing a map with an unknown id would add a null entry for it.
    host.FindByPluginId = [this](const std::string& id) { return running.count(id) ? running[id] : nullptr; };
    host.LaunchPlugin = [this](const std::string& id, ISolvanItem* p) {
      journal.push_back("launch " + id);
      launched_with.emplace_back(p);
    };
    host.UnloadPlugin = [this](TPlugin* r) { journal.push_back("unload " + r->Name()); };
    host.ReviewConfiguration = [this] { journal.push_back("review"); };
  }
  // The queue holds the posted messages and they hold the queue. Emptying the list breaks that
  // circle, which would otherwise keep both alive.
  ~FakeHost() { queue->posted.clear(); }  // the messages hold the queue
};

TEST_F(ServiceTest, ServiceSubjects) {
  FakeHost f;
  TTestRecord tuner("Tuner", 1, nullptr);
  // Makes "tuner" count as running, so a request to start it is only logged, while "listings" is
  // unknown and gets launched.
  f.running["tuner"] = &tuner;
  struct Case {
    std::string Subject, PluginId;
    bool Continue;
    std::string Journal, Log;
  } cases[] = {
      {"system.quit", "", true, "", ""},
      {"service.other", "", false, "", ""},
      {"service.shutdown", "", false, "halt", ""},
      {"service.review-config", "", false, "review", ""},
      {"service.start-full-time-plugin", "", false, "", "Request to start a full time plugin has blank plugin-id"},
      {"service.start-full-time-plugin", "tuner", false, "", "Plugin ID tuner is already running"},
      {"service.start-full-time-plugin", "listings", false, "launch listings", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Subject + " " + k.PluginId);
    f.journal.clear();
    auto m = NewMessage(k.Subject);
    if (!k.PluginId.empty()) OleCheck(m->put_Values(Variant("plugin-id"), Variant(k.PluginId)));
    // Set on every message, but only the launch hands it on. The check after the loop shows that
    // the properties given to LaunchPlugin carry the message's values.
    OleCheck(m->put_Values(Variant("service-mode"), Variant(true)));
    EXPECT_EQ(HandleServiceMessage(m.get(), f.host), k.Continue);
    // Compares only the first entry, with an empty text meaning that the host was not called.
    // "service.other" must do nothing and still be consumed.
    EXPECT_EQ(f.journal.empty() ? "" : f.journal[0], k.Journal);
    if (!k.Log.empty()) {
      EXPECT_TRUE(Has(logs_.Debug(), k.Log));
    }
  }
  ASSERT_EQ(f.launched_with.size(), 1u);
  Variant v;
  OleCheck(f.launched_with[0]->get_Values(Variant("service-mode"), &v));
  EXPECT_TRUE(VariantToBool(v));
}

TEST_F(ServiceTest, PingMessageIsAnsweredToItsSourceWithItsValues) {
  FakeHost f;
  // 77 is the source handle. The pong must carry it as its target, so that it goes to whoever
  // asked and not to everyone, and must bring back the nonce by which a ping can be matched.
  auto ping = NewMessage("service.ping", nullptr, false, "proxy", 77);
  OleCheck(ping->put_Values(Variant("nonce"), Variant("n1")));
  EXPECT_FALSE(HandleServiceMessage(ping.get(), f.host));
  ASSERT_EQ(f.queue->posted.size(), 1u);
  ComPtr<ISolvanMessage> pong = f.queue->posted[0];
  std::string subject;
  OleCheck(pong->get_Subject(&subject));
  EXPECT_EQ(subject, "service.pong");
  EXPECT_EQ(Text(pong.get(), "nonce"), "n1");
  int32_t target = 0;
  OleCheck(pong->get_TargetHandle(&target));
  EXPECT_EQ(target, 77);
}

TEST_F(ServiceTest, NewPeerIsToldToReviewAndToEndWhenTheServiceIsOff) {
  for (bool enabled : {true, false}) {
    FakeHost f;
    AnnounceToNewPeer(f.host, enabled);
    std::vector<std::string> subjects;
    for (auto& m : f.queue->posted) {
      std::string s;
      OleCheck(m->get_Subject(&s));
      subjects.push_back(s);
    }
    // Order matters in this comparison: the review request comes first in either case, and the
    // shutdown follows it only when the service is disabled.
    std::vector<std::string> expected = {"service.review-config"};
    if (!enabled) expected.push_back("service.shutdown");
    EXPECT_EQ(subjects, expected);
  }
}

TEST_F(ServiceTest, ReviewLaunchesAndUnloadsByServiceModeOnlyWhenTheFileChanged) {
  FakeHost f;
  TTestRecord tuner("Tuner", 1, nullptr), old("Old", 1, nullptr), clock("Clock", 1, nullptr);
  f.running = {{"tuner", &tuner}, {"old", &old}, {"clock", &clock}};
  fs::path file = dir_ / "config.xml";
  std::ofstream(file) << "<config/>";
  // Differs from the file's real time, so the first review takes the configuration as changed.
  int32_t recorded = -1;
  auto props = [](bool service_mode) {
    ComPtr<TDictionary> d = TDictionary::CreateCounted();
    ComPtr<ISolvanItem> item;
    OleCheck(d->QueryInterface(ISolvanItem::kIID, reinterpret_cast<void**>(item.put())));
    OleCheck(item->put_Values(Variant("service-mode"), Variant(service_mode)));
    return item;
  };
  int reopened = 0;
  TConfigurationReview review;
  review.Loaded = true;
  review.FileName = file.string();
  review.RecordedTime = &recorded;
  review.Reopen = [&] {
    ++reopened;
    // Reopening must record the new time. Without this the second review would see a change again
    // and repeat the launch and the unloads.
    recorded = GetFileAge(file.string());
  };
  review.Plugins = [&] {
    // Together these cover the cases: listings is wanted but not running and is launched; tuner is
    // wanted and running and stays; old runs without service mode and clock runs while disabled,
    // so both are unloaded; gone is disabled and not running, so nothing happens.
    return std::vector<TConfiguredPlugin>{{"listings", true, props(true)},
                                          {"tuner", true, props(true)},
                                          {"old", true, props(false)},
                                          {"clock", false, props(true)},
                                          {"gone", false, props(true)}};
  };
  ReviewConfiguration(review, f.host);
  EXPECT_EQ(reopened, 1);
  EXPECT_EQ(f.journal, (std::vector<std::string>{"launch listings", "unload Old", "unload Clock"}));
  EXPECT_TRUE(Has(logs_.Debug(), "Shutting down Clock"));

  f.journal.clear();
  ReviewConfiguration(review, f.host);
  EXPECT_EQ(reopened, 1);
  EXPECT_TRUE(f.journal.empty());
  EXPECT_TRUE(Has(logs_.Debug(), "Config file has not changed"));

  review.Loaded = false;
  // Makes the file look changed again, so that only the missing configuration can keep this last
  // review from reopening it.
  recorded = -1;
  ReviewConfiguration(review, f.host);
  EXPECT_EQ(reopened, 1);
}

}  // namespace
