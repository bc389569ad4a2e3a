// Start-up and idle of the real program on a display (run it under
// xvfb-run -s "-screen 0 1920x1080x24"): the time from exec to the first
// module's screen painted, against the same program built without its screen
// engine, started with "-no-splash" up to its "Ready." line (the same start
// in the same role, without the theme steps and the first screen: the
// reference); then both again with 50 configured plug-ins (each installation
// started once first, so that the plug-ins' classes are registered). The
// service role's start to "Ready." is shown too: it leaves out the display as
// well, and was the reference of earlier figures. Last, with the first screen
// shown, ten seconds without input: how often the window is painted and how
// much CPU time the process takes.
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

constexpr int kRuns = 9;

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

// Milliseconds from exec to a line in the program's log, one start; -1 when
// it never comes.
double OneReady(ProgramRun& run, const char* program, const std::vector<std::string>& args, const std::string& log,
                const char* line) {
  std::filesystem::remove(run.Base() + log);
  const auto start = Clock::now();
  const pid_t pid = run.Start(program, args);
  const bool ready =
      Until([&] { return solvan::testing::ReadTextFile(run.Base() + log).find(line) != std::string::npos; }, 60);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  Stop(run, pid);
  return ready ? ms : -1;
}

// The reference's start: the same program without its screen engine, in the
// user-interface role, up to its "Ready." line.
double OneReference(ProgramRun& run) {
  return OneReady(run, REFERENCE_PROGRAM, {"-no-splash"}, "data/logs/OVTV-reference.log",
                  "Ready. Launching first module...");
}

struct Medians {
  double first, reference;
};

// The medians of kRuns starts of the program to its first screen and of the
// reference, taken in turns so that both see the machine alike, after a first
// start of each that registers the plug-ins' classes (as an installed system
// has them).
Medians FirstScreenAndReferenceMs(Display* x, int more_plugins) {
  // One installation: the registry holds the installation's folders for one.
  ProgramRun run(OVTV_PROGRAM, "ovtv-bench");
  solvan::testing::InstallTestModule(run.Base(), SOLVAN_STAGE_DIR, SOLVAN_SOURCE_DIR, TEST_MODULE,
                                     Install(more_plugins));
  OneFirstScreen(x, run);
  OneReference(run);
  std::vector<double> first, ref;
  for (int i = 0; i < kRuns; ++i) {
    first.push_back(OneFirstScreen(x, run));
    ref.push_back(OneReference(run));
  }
  return {Median(first), Median(ref)};
}

// The service role's start to its "Ready." line, the same way.
double ServiceReadyMs() {
  ProgramRun run(OVTV_PROGRAM, "ovtv-bench");
  solvan::testing::InstallTestModule(run.Base(), SOLVAN_STAGE_DIR, SOLVAN_SOURCE_DIR, TEST_MODULE, Install(0));
  std::vector<double> ms;
  for (int i = 0; i <= kRuns; ++i) {
    const double took =
        OneReady(run, OVTV_PROGRAM, {"-service", "-no-splash"}, "data/logs/OVTV.service.log", "Ready. SERVICE MODE.");
    if (i > 0) ms.push_back(took);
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
  // A new damage object reports the window's whole contents once: that is no paint.
  XSync(x, False);
  while (XPending(x)) {
    XEvent e;
    XNextEvent(x, &e);
  }
  XDamageSubtract(x, damage, None, None);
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
  const Medians none = FirstScreenAndReferenceMs(x, 0);
  const Medians fifty = FirstScreenAndReferenceMs(x, 50);
  const double service = ServiceReadyMs();
  std::printf("start-up, median of %d starts after a first one:\n", kRuns);
  std::printf("  reference: the program without its screen engine, -no-splash, to \"Ready.\": %.0f ms\n",
              none.reference);
  std::printf("  first module's screen painted: %.0f ms (%.2fx the reference; goal 1.5x)\n", none.first,
              none.first / none.reference);
  std::printf("  with 50 configured plug-ins: reference %.0f ms, first screen %.0f ms (%.2fx)\n", fifty.reference,
              fifty.first, fifty.first / fifty.reference);
  std::printf("  the service role to \"Ready.\" (no display either): %.0f ms; the first screen takes %.2fx that\n",
              service, none.first / service);
  Idle(x);
  XCloseDisplay(x);
  return 0;
}
