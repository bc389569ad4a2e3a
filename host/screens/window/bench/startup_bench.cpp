// Start-up and idle of the real program on a display (run it under
// xvfb-run -s "-screen 0 1920x1080x24"): the time from exec to the first
// module's screen painted, against the same program in the service role
// started with "-no-splash" (no theme, built-ins or screens: the reference),
// then again with 50 configured plug-ins (each installation started once
// first, so that the plug-ins' classes are registered); and, with the first screen shown,
// ten seconds without input: how often the window is painted and how much
// CPU time the process takes.
#include <signal.h>
#include <unistd.h>

#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/screens/window/tests/fixtures/module_install.h"
#include "testing/program_run.h"

namespace {

using Clock = std::chrono::steady_clock;
using solvan::testing::ProgramRun;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Waits until the test answers true; false after the time.
template <class Test>
bool Until(Test test, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void Stop(ProgramRun& run, pid_t pid) {
  ::kill(pid, SIGTERM);
  run.Wait(pid, 30);
}

constexpr int kRuns = 5;

solvan::testing::TestModuleInstall Install(int more_plugins) {
  return {0, "", more_plugins, TEST_PLUGINS};
}

// Milliseconds from exec to the grid's selection on the screen, one start;
// -1 when it never shows.
double OneFirstScreen(Display* x, ProgramRun& run) {
  Until([&] { return solvan::testing::SelectionBandTop(x) < 0; }, 10);
  const auto start = Clock::now();
  const pid_t pid = run.Start({"-no-splash"});
  const bool shown = Until([&] { return solvan::testing::SelectionBandTop(x) >= 0; }, 60);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  Stop(run, pid);
  return shown ? ms : -1;
}

// The median of kRuns starts of one installation, after a first start that
// registers the plug-ins' classes (as an installed system has them).
double FirstScreenMs(Display* x, int more_plugins) {
  ProgramRun run(OVTV_PROGRAM, "ovtv-bench");
  solvan::testing::InstallTestModule(run.Base(), SOLVAN_STAGE_DIR, SOLVAN_SOURCE_DIR, TEST_MODULE,
                                     Install(more_plugins));
  OneFirstScreen(x, run);
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) ms.push_back(OneFirstScreen(x, run));
  return Median(ms);
}

// The same for the service role up to its "Ready." line.
double ServiceReadyMs() {
  ProgramRun run(OVTV_PROGRAM, "ovtv-bench");
  solvan::testing::InstallTestModule(run.Base(), SOLVAN_STAGE_DIR, SOLVAN_SOURCE_DIR, TEST_MODULE, Install(0));
  std::vector<double> ms;
  for (int i = 0; i <= kRuns; ++i) {
    std::filesystem::remove(run.ServiceLog());
    const auto start = Clock::now();
    const pid_t pid = run.Start({"-service", "-no-splash"});
    const bool ready = Until(
        [&] {
          return solvan::testing::ReadTextFile(run.ServiceLog()).find("Ready. SERVICE MODE.") != std::string::npos;
        },
        60);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    Stop(run, pid);
    if (i > 0) ms.push_back(ready ? took : -1);
  }
  return Median(ms);
}

// User and system CPU time of the process in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stod(field);
    if (i == 15) system = std::stod(field);
  }
  return (user + system) / double(sysconf(_SC_CLK_TCK));
}

// The mapped top-level window that covers the screen.
Window FullScreenWindow(Display* x) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable &&
          a.width == DisplayWidth(x, DefaultScreen(x)) && a.height == DisplayHeight(x, DefaultScreen(x)))
        found = children[i];
    }
    XFree(children);
  }
  return found;
}

void Idle(Display* x) {
  ProgramRun run(OVTV_PROGRAM, "ovtv-bench");
  solvan::testing::InstallTestModule(run.Base(), SOLVAN_STAGE_DIR, SOLVAN_SOURCE_DIR, TEST_MODULE, Install(0));
  const pid_t pid = run.Start({"-no-splash"});
  if (!Until([&] { return solvan::testing::SelectionBandTop(x) >= 0; }, 60)) {
    std::printf("idle: the first screen never showed\n");
    Stop(run, pid);
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int event_base = 0, error_base = 0;
  const Window window = FullScreenWindow(x);
  if (!window || !XDamageQueryExtension(x, &event_base, &error_base)) {
    std::printf("idle: no window or no damage extension\n");
    Stop(run, pid);
    return;
  }
  const Damage damage = XDamageCreate(x, window, XDamageReportNonEmpty);
  XSync(x, False);
  const double cpu_before = CpuSeconds(pid);
  const auto start = Clock::now();
  int paints = 0;
  while (Clock::now() - start < std::chrono::seconds(10)) {
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type == event_base + XDamageNotify) {
        ++paints;
        XDamageSubtract(x, damage, None, None);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds(pid) - cpu_before;
  // The damage object goes with the connection (the window may be gone by then).
  (void)damage;
  std::printf("idle for %.1f s with the first screen shown: %d paints, %.2f %% of a core (goal: 0 paints, < 1 %%)\n",
              seconds, paints, 100.0 * cpu / seconds);
  Stop(run, pid);
}

}  // namespace

int main() {
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) {
    std::printf("no display: run under xvfb-run\n");
    return 1;
  }
  const double reference = ServiceReadyMs();
  const double first = FirstScreenMs(x, 0);
  const double fifty = FirstScreenMs(x, 50);
  std::printf("start-up, median of %d starts after a first one:\n", kRuns);
  std::printf("  reference: service role, -no-splash, to \"Ready.\": %.0f ms\n", reference);
  std::printf("  first module's screen painted: %.0f ms (%.2fx the reference; goal 1.5x)\n", first, first / reference);
  std::printf("  the same with 50 configured plug-ins: %.0f ms (%.2fx the reference)\n", fifty, fifty / reference);
  Idle(x);
  XCloseDisplay(x);
  return 0;
}
