// The tester's KB per second against `curl -w '%{speed_download}'` for the
// same loopback page served at 128 KiB/s, in alternating rounds (goal: their
// ratio between 0.9 and 1.1). BANDWIDTH_BENCH_ROUNDS sets the rounds (default 5).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/objects/intf_object.h"
#include "platform/loop/message_loop.h"
#include "portal/service/bandwidth/bandwidth_tester.h"
#include "portal/testing/loopback_portal.h"

using solvan::loop::MessageLoop;
using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoopbackPortal;

namespace {

// In bytes per second: the 256 KiB page built in main takes about two seconds at this rate.
constexpr int kRate = 128 * 1024;

// No handler is passed; Done is polled while the loop runs, since the completion arrives on this
// thread. KBps is a whole number cut downwards, so 127.9 counts as 127. A time-out or failed
// download gives -1.
double TesterKBps(const std::string& url) {
  TBandwidthTester tester(url, nullptr);
  if (!MessageLoop::Instance().RunUntil([&] { return tester.Done; }, 60000) || tester.Failed) return -1;
  return tester.KBps;
}

// curl's average speed of the whole transfer, in KB per second.
double CurlKBps(const std::string& url) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execlp("curl", "curl", "-s", "-o", "/dev/null", "-H", "Cache-Control: no-cache", "-w", "%{speed_download}",
           url.c_str(), static_cast<char*>(nullptr));
    // Reached only when curl could not be started. _exit skips the exit handlers and buffered
    // output inherited from the parent, and status 127 makes the parent return -1.
    _exit(127);
  }
  // While the parent held this write end open, the read loop would never see the end of the
  // output.
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  // curl prints bytes per second, so 131072 becomes 128.0, the tester's unit.
  return std::atof(text.c_str()) / 1024.0;
}

}  // namespace

int main() {
  solvan::objects::UseSuiteTypeLibraryFile(SUITE_TYPELIB);
  const char* rounds_text = std::getenv("BANDWIDTH_BENCH_ROUNDS");
  const int rounds = rounds_text ? std::atoi(rounds_text) : 5;
  TLoopbackPortal portal(false);
  TFixture page;
  page.Body = std::string(256 * 1024, 'x');
  page.BytesPerSecond = kRate;
  portal.Set("/rate", page);
  const std::string url = "http://127.0.0.1:" + std::to_string(portal.Port()) + "/rate";
  double tester_sum = 0, curl_sum = 0;
  for (int round = 0; round < rounds; ++round) {
    // The tester finishes before curl starts, so the two downloads never share the connection's
    // time.
    const double ours = TesterKBps(url), curl = CurlKBps(url);
    std::printf("round %d: tester %.1f KB/s, curl %.1f KB/s\n", round + 1, ours, curl);
    // A curl speed of zero counts as failure too, as the sum of these speeds is the divisor below.
    if (ours < 0 || curl <= 0) {
      std::printf("a download failed\n");
      return 1;
    }
    tester_sum += ours;
    curl_sum += curl;
  }
  // Dividing the sums compares the average speeds, so one odd round weighs less than it would in a
  // single comparison.
  const double ratio = tester_sum / curl_sum;
  std::printf("tester / curl: %.3f (goal between 0.9 and 1.1): %s\n", ratio,
              ratio >= 0.9 && ratio <= 1.1 ? "met" : "missed");
  // A missed goal is only printed; the exit code is 1 just for a failed download.
  return 0;
}
