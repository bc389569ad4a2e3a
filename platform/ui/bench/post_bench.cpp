// Posted messages against a bare g_main_context_invoke loop, side by side:
// a worker posts, the loop thread receives. Goal: at most 1.5 times the
// reference. Also: how many paints 100 invalidations of one turn cost.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/message_window.h"

using solvan::loop::MessageLoop;

namespace ui = solvan::ui;

namespace {

constexpr int kBatch = 10000;

std::atomic<int> g_received{0};

gboolean Receive(gpointer) {
  g_received.fetch_add(1, std::memory_order_relaxed);
  return G_SOURCE_REMOVE;
}

// Throughput: a worker posts a batch while the loop thread drains it.
void BM_ReferenceInvokeThroughput(benchmark::State& state) {
  MessageLoop::Instance();
  for (auto _ : state) {
    // Reset before the poster exists: a reset after it started could wipe out counts and leave the
    // loop below waiting for 10000 forever.
    g_received = 0;
    std::thread poster([] {
      for (int i = 0; i < kBatch; ++i) g_main_context_invoke(g_main_context_default(), Receive, nullptr);
    });
    while (g_received.load() < kBatch) g_main_context_iteration(g_main_context_default(), TRUE);
    poster.join();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_PostThroughput(benchmark::State& state) {
  // A plain int will do while the handler runs on the loop thread, which is also where it is read.
  int received = 0;
  ui::MessageWindow window([&](uint32_t, uintptr_t, intptr_t) { ++received; });
  const ui::WindowHandle handle = window.Handle();
  for (auto _ : state) {
    received = 0;
    std::thread poster([handle] {
      for (int i = 0; i < kBatch; ++i) ui::Post(handle, 1, 0, i);
    });
    while (received < kBatch) g_main_context_iteration(g_main_context_default(), TRUE);
    poster.join();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Latency: one message at a time from a waiting worker to the loop thread and back.
template <typename PostOne>
void RoundTrips(benchmark::State& state, PostOne post_one, const std::atomic<int>& received) {
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread poster([&] {
    while (!stop.load()) {
      // Equal counters mean nothing is under way, so at most one message is in flight. Counting
      // before posting keeps received from overtaking sent.
      if (sent.load() == received.load()) {
        sent.fetch_add(1);
        post_one();
      }
    }
  });
  for (auto _ : state) {
    // With 5 sent and 4 received, want is 6, so the iteration takes in the message under way and
    // one more; with 5 received, just the next.
    const int want = sent.load() + 1;
    while (received.load() < want) g_main_context_iteration(g_main_context_default(), TRUE);
  }
  // The join makes sent final; the loop after it takes in a last message, which would otherwise
  // stay queued past the counters' use.
  stop = true;
  poster.join();
  while (received.load() < sent.load()) g_main_context_iteration(g_main_context_default(), TRUE);
}

void BM_ReferenceInvokeLatency(benchmark::State& state) {
  // RoundTrips starts sent at 0 and posts only when both counters match, so a count left from an
  // earlier run would stall it.
  g_received = 0;
  RoundTrips(state, [] { g_main_context_invoke(g_main_context_default(), Receive, nullptr); }, g_received);
}

void BM_PostLatency(benchmark::State& state) {
  std::atomic<int> received{0};
  ui::MessageWindow window([&](uint32_t, uintptr_t, intptr_t) { received.fetch_add(1); });
  const ui::WindowHandle handle = window.Handle();
  RoundTrips(state, [handle] { ui::Post(handle, 1); }, received);
}

void BM_HundredInvalidationsOneTurn(benchmark::State& state) {
  ui::Form form;
  form.SetBounds({0, 0, 1280, 720});
  auto* c = new ui::Control(&form);
  c->SetBounds({0, 0, 1280, 720});
  c->SetParent(&form);
  form.Show();
  // Takes in the work Show left pending, so that its paint is not counted in the first turn.
  ui::ProcessMessages();
  int paints = 0;
  for (auto _ : state) {
    const int before = form.PaintCount();
    // The rectangles spread out but stay inside the control: i = 33 gives x = 1221 % 1200 = 21 and
    // y = 429, and no edge passes 1239 or 719.
    for (int i = 0; i < 100; ++i) c->InvalidateRect({(i * 37) % 1200, (i * 13) % 700, 40, 20});
    ui::ProcessMessages();
    paints = form.PaintCount() - before;
  }
  state.counters["paints_per_turn"] = paints;
}

}  // namespace

// Wall-clock time, because the posting is done on another thread, which the main thread's CPU time
// leaves out.
BENCHMARK(BM_ReferenceInvokeThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReferenceInvokeLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PostLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HundredInvalidationsOneTurn)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
