// A 200 MB download from a loopback server, through DownloadUrl and through
// the curl command, in one run: the ratios of wall time and of CPU time.
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <streambuf>
#include <thread>

#include "foundation/net/download.h"

namespace {

// Drops the data but reports every byte as written, so the stream stays good; DownloadUrl stops
// the transfer as soon as the stream fails.
class NullBuf : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int overflow(int c) override { return c; }
};

// User and system time together. With RUSAGE_CHILDREN the kernel counts only children that have
// ended and been waited for.
double CpuSeconds(int who) {
  rusage u;
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  const size_t kSize = 200u << 20;
  int ports[2];
  if (pipe(ports) != 0) return 1;
  // The server runs in a child process, so this process's CPU time is the download's alone.
  pid_t server = fork();
  if (server == 0) {
    static const std::string chunk(1 << 20, 'x');
    httplib::Server srv;
    srv.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
      // httplib asks again with a growing offset until kSize bytes are out, here 200 pieces of 1
      // MiB; the min keeps the last piece from running past the end.
      res.set_content_provider(kSize, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
        sink.write(chunk.data(), std::min(chunk.size(), kSize - offset));
        return true;
      });
    });
    int port = srv.bind_to_any_port("127.0.0.1");
    // The port is sent once it is bound, so the parent's read blocks until the number is known.
    if (write(ports[1], &port, sizeof port) != sizeof port) _exit(1);
    srv.listen_after_bind();
    _exit(0);
  }
  int port = 0;
  if (read(ports[0], &port, sizeof port) != sizeof port) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big";

  using clock = std::chrono::steady_clock;
  NullBuf nb;
  std::ostream null_out(&nb);
  double cpu0 = CpuSeconds(RUSAGE_SELF);
  auto t0 = clock::now();
  DownloadUrl(url, null_out, 10000);
  double ours_wall = std::chrono::duration<double>(clock::now() - t0).count();
  double ours_cpu = CpuSeconds(RUSAGE_SELF) - cpu0;

  // std::system waits for the command, which brings curl's time into the children's total. The
  // server is waited for only after both readings, so its CPU time stays out of curl's figure.
  double child0 = CpuSeconds(RUSAGE_CHILDREN);
  t0 = clock::now();
  int rc = std::system(("curl -s -o /dev/null " + url).c_str());
  double curl_wall = std::chrono::duration<double>(clock::now() - t0).count();
  double curl_cpu = CpuSeconds(RUSAGE_CHILDREN) - child0;

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::printf("DownloadUrl: %.3f s wall, %.3f s CPU\n", ours_wall, ours_cpu);
  std::printf("curl:        %.3f s wall, %.3f s CPU (exit %d)\n", curl_wall, curl_cpu, rc);
  std::printf("ratio wall %.2f, CPU %.2f\n", ours_wall / curl_wall, ours_cpu / std::max(curl_cpu, 1e-6));
}
