// The base service's downloads in the plug-in test host against a loopback
// portal: 100 generic downloads of 50 KB at once, from the first request to
// the last reply on the loop's thread, against `curl --parallel` fetching the
// same addresses (goal: at most 1.5 times curl's time); the purge of 10,000
// files in `ocache` and its sub-folders at closing against `find -delete`
// (goal: at most 2 times); and a cache hit's time from request to reply.
// Rounds alternate; DOWNLOAD_BENCH_ROUNDS sets them (default 3). Run in the
// tests' environment (SOLVAN_STAGE_DIR, SOLVAN_REGISTRY, registered type
// libraries), as `scripts/test` sets it up.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "interfaces/global_properties.h"
#include "platform/com/com_runtime.h"
#include "platform/dataprotect/data_protect.h"
#include "platform/loop/message_loop.h"
#include "platform/registry/registry.h"
#include "portal/service/web_api/web_api.h"
#include "portal/testing/loopback_portal.h"
#include "testing/plugin_host.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoopbackPortal;
using solvan::testing::PluginTestHost;

namespace {

constexpr const char* kBaseService = "{164DF71C-B2AF-4F66-8A80-99D351422A70}";
constexpr int kDownloads = 100;
// 100 folders of 100 files make the 10,000 files of the purge.
constexpr int kPurgeFolders = 100, kPurgeFilesEach = 100;

TFixture Body(const std::string& body) {
  TFixture f;
  f.Body = body;
  return f;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Runs a program found through PATH and waits for it. The result is its exit code, 127 when it
// could not be started, or -1 when a signal ended it; callers take anything but 0 as a failure.
int RunCommand(const std::vector<std::string>& args) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Holds the loopback portal for the whole run and a plug-in host for one round. Start must come
// before the service's measurements; PurgeAtClosing ends the round, because it frees the host. The
// measuring methods return seconds, and those that can fail return -1.
class Bench {
 public:
  Bench() {
    portal_.Set("/ws/misc/V1/getLatest", Body("<Product/>"));
    portal_.Set("/rate/rate-256k.html", Body(std::string(1024, 'x')));
    portal_.Set("/config/pwtoken_login", Body("0"));
    portal_.Set("/ws/misc/V1/getAd", Body("<AdProduct/>"));
    // The service finds a call's address in two steps, so two lists are served: this one leads
    // from "photo" to /photo/list, and that one from "listAlbums" to its address.
    portal_.Set("/listServices",
                Body("<Services><Service><id>photo</id><url>" + Portal() + "/photo/list</url></Service></Services>"));
    portal_.Set("/photo/list", Body("<Services><Service><id>listAlbums</id><Url>" + Portal() +
                                    "/photo/listAlbums</Url></Service></Services>"));
    portal_.Set("/photo/listAlbums", Body("<Albums/>"));
    for (int i = 0; i < kDownloads; ++i) portal_.Set("/g/" + std::to_string(i), Body(std::string(50 * 1024, 'g')));
  }
  std::string Portal() const { return "http://localhost:" + std::to_string(portal_.Port()); }

  void Start() {
    // The old host is freed first; assigning the new one directly would build it while the old one
    // still exists.
    host_.reset();
    host_ = std::make_unique<PluginTestHost>();
    solvan::com::RegisterInprocServer(CLSID_GlobalProperties, GLOBAL_PROPERTIES_SERVER, "GlobalProperties Object");
    auto key =
        solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString(std::string(solvan::portal::kPortalHostValue), Portal());
    ComPtr<ISolvanGlobalProperties> store;
    OleCheck(CoCreateInstance(CLSID_GlobalProperties, nullptr, CLSCTX_INPROC_SERVER, ISolvanGlobalProperties::kIID,
                              reinterpret_cast<void**>(store.put())));
    // The saved tokens are reduced to exactly one, "bench", before the service loads. With a
    // single saved user the service signs in by itself at start, and the cache file names then
    // begin with "bench".
    OleCheck(store->DeleteProperty("orvel-base.login-tokens"));
    OleCheck(store->SetValue("orvel-base.login-tokens", "bench", solvan::dataprotect::Protect("tok")));
    if (!host_->Load(kBaseService)) throw std::runtime_error("the base service did not load");
    cache_ = ::GetDataFolder() + "ocache/";
  }

  size_t Replies(const char* subject) const {
    size_t n = 0;
    for (const PluginTestHost::Message& m : host_->Sent()) n += m.subject == subject;
    return n;
  }

  double ServiceDownloads() {
    // Replies counts what the host recorded, so replies of an earlier step must not be left in it.
    host_->ClearSent();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kDownloads; ++i)
      host_->Send("orvel-base.generic-download", {{"url", Variant(Portal() + "/g/" + std::to_string(i))}}, true);
    // Failed replies count towards the 100 as well, so one failure does not hold the wait until
    // its limit; the check below then turns it into -1.
    const bool all = solvan::loop::MessageLoop::Instance().RunUntil(
        [&] {
          return Replies("orvel-base.response.generic-download-ok") +
                     Replies("orvel-base.response.generic-download-failed") >=
                 kDownloads;
        },
        120000);
    const double seconds = Seconds(start);
    if (!all || Replies("orvel-base.response.generic-download-failed") != 0) return -1;
    return seconds;
  }

  double CurlDownloads() const {
    std::vector<std::string> args = {"curl", "-s", "--no-progress-meter", "--parallel", "--parallel-max", "100",
                                      "-H", "Connection: close"};  // the loopback server holds idle connections
    for (int i = 0; i < kDownloads; ++i) {
      args.push_back(Portal() + "/g/" + std::to_string(i));
      // curl pairs outputs with addresses in order, so each address gets an -o of its own.
      args.push_back("-o");
      args.push_back("/dev/null");
    }
    const Clock::time_point start = Clock::now();
    return RunCommand(args) == 0 ? Seconds(start) : -1;
  }

  // The file name is the one the service builds from user, family, call and empty parameters:
  // "bench" + "_photo" + "_listAlbums" + "_" + ".tmp". If that naming changes, the request misses
  // the cache and this returns -1.
  double CacheHit() {
    const std::string copy = cache_ + "bench_photo_listAlbums_.tmp";
    // The temporary stream is closed at the end of this statement, so the copy is complete before
    // the request. Being 0 minutes old, it is within the requested age of 10.
    std::ofstream(copy) << "<Albums/>";
    host_->ClearSent();
    const Clock::time_point start = Clock::now();
    host_->Send("orvel-base.download", {{"service", Variant("photo.listAlbums")}, {"age", Variant(10)}}, true);
    solvan::loop::MessageLoop::Instance().RunUntil(
        [&] { return Replies("orvel-base.response.download-ok") > 0; }, 10000);
    const double seconds = Seconds(start);
    // A reply fetched from the portal would also be "download-ok", so the time counts only with
    // "from-cache" set to "yes".
    for (const PluginTestHost::Message& m : host_->Sent())
      if (m.subject == "orvel-base.response.download-ok" && m.Value("from-cache") == "yes") return seconds;
    return -1;
  }

  void FillCache() const {
    for (int d = 0; d < kPurgeFolders; ++d) {
      const std::string folder = cache_ + "f" + std::to_string(d) + "/";
      fs::create_directories(folder);
      for (int f = 0; f < kPurgeFilesEach; ++f) std::ofstream(folder + std::to_string(f) + ".tmp") << "x";
    }
  }
  // Filling the cache stays outside the measured time. The clock covers what the service does
  // while the closing message is delivered, and freeing the host comes after it.
  double PurgeAtClosing() {
    FillCache();
    const Clock::time_point start = Clock::now();
    host_->Send("plugin.closing");
    const double seconds = Seconds(start);
    host_.reset();
    return seconds;
  }
  double FindPurge() const {
    // Filled again, since the purge before has removed the files; both sides delete the same set.
    FillCache();
    const Clock::time_point start = Clock::now();
    return RunCommand({"find", cache_, "-name", "*.tmp", "-type", "f", "-delete"}) == 0 ? Seconds(start) : -1;
  }

 private:
  TLoopbackPortal portal_{false};
  std::unique_ptr<PluginTestHost> host_;
  std::string cache_;
};

}  // namespace

int main() {
  const char* rounds_text = std::getenv("DOWNLOAD_BENCH_ROUNDS");
  const int rounds = rounds_text ? std::atoi(rounds_text) : 3;
  Bench bench;
  double ours = 0, curl = 0, purge = 0, find = 0;
  for (int round = 1; round <= rounds; ++round) {
    bench.Start();
    const double o = bench.ServiceDownloads(), c = bench.CurlDownloads();
    const double hit = bench.CacheHit();
    // The service's purge comes first because it needs the host; find works on the folder alone
    // and can run after the host is gone.
    const double p = bench.PurgeAtClosing(), f = bench.FindPurge();
    std::printf("round %d: downloads %.3f s, curl %.3f s; cache hit %.3f ms; purge %.3f s, find %.3f s\n", round, o,
                c, hit * 1000, p, f);
    // The purge at closing has no failure value, so p is not tested.
    if (o < 0 || c < 0 || hit < 0 || f < 0) {
      std::printf("a step failed\n");
      return 1;
    }
    ours += o;
    curl += c;
    purge += p;
    find += f;
  }
  // The ratio is taken from the sums over the rounds, so a slow round weighs more than it would in
  // a mean of ratios.
  std::printf("downloads / curl: %.2f (goal at most 1.5): %s\n", ours / curl, ours <= 1.5 * curl ? "met" : "missed");
  std::printf("purge / find: %.2f (goal at most 2): %s\n", purge / find, purge <= 2 * find ? "met" : "missed");
  return 0;
}
