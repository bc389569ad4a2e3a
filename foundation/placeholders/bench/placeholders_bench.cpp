// Expanding a caption against the reference of a plain find-and-replace of
// the same keys, and the allocations of a text without placeholders.
//
// Run: build with -DSOLVAN_BENCH=ON, then bench/foundation_placeholders_bench.
// The goal is an expansion at most twice the reference's time; the ratio is
// printed as the counter "ratio_to_replace" of BM_Expand.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/objects/item.h"
#include "foundation/locale/format_settings.h"
#include "foundation/placeholders/placeholders.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

namespace {

// Counts calls of the replaced operator new across the whole program, so only the difference
// between two readings means anything.
std::atomic<long> g_allocations{0};

// 200 characters, six key placeholders and one function.
const std::string kCaption =
    "Now playing {title} by {artist} from the album {album} ({year}), track {track} of the list "
    "{playlist}; next up in the queue: {@uppercase(more music)} and more, all day long on your own sofa.";
// Both sides draw on these pairs: Replace puts them straight into the text, MakeItem stores them
// in an item.
const std::vector<std::pair<std::string, std::string>> kValues = {
    {"title", "Dancing Queen"}, {"artist", "Abba"},   {"album", "Arrival"},
    {"year", "1976"},           {"track", "2"},       {"playlist", "Seventies"}};

std::string Replace(std::string text) {
  for (const auto& [key, value] : kValues) {
    const std::string token = "{" + key + "}";
    // The search goes on behind the inserted value, so a value holding its own token could not
    // loop forever.
    for (size_t p = text.find(token); p != std::string::npos; p = text.find(token, p + value.size()))
      text.replace(p, token.size(), value);
  }
  // The function is not evaluated here; its known result is put in. Change this text together with
  // kCaption, or the two sides stop doing the same work.
  const std::string call = "{@uppercase(more music)}";
  if (size_t p = text.find(call); p != std::string::npos) text.replace(p, call.size(), "MORE MUSIC");
  return text;
}

ComPtr<TDictionary> MakeItem() {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  for (const auto& [key, value] : kValues) item->SetValue(key, Variant(value));
  return item;
}

solvan::text::TTextEnvironment Env() {
  solvan::text::TTextEnvironment env;
  env.Format = &solvan::locale::EnglishFormatSettings();
  return env;
}

template <class F>
double Seconds(const F& f, int rounds) {
  // Returns the total for all rounds, not the time of one, so compare only results taken with
  // equal rounds.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Replace(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Replace(kCaption));
}
BENCHMARK(BM_Replace);

void BM_Expand(benchmark::State& state) {
  ComPtr<TDictionary> item = MakeItem();
  // The values hold a plain pointer to the item, so `item` has to outlive them.
  solvan::text::TItemValues values(item.get());
  solvan::text::TTextEnvironment env = Env();
  for (auto _ : state) benchmark::DoNotOptimize(solvan::text::ExpandPlaceholders(kCaption, &values, '{', '}', &env));
  // The same work side by side, for the ratio.
  auto expand = [&] { benchmark::DoNotOptimize(solvan::text::ExpandPlaceholders(kCaption, &values, '{', '}', &env)); };
  auto replace = [] { benchmark::DoNotOptimize(Replace(kCaption)); };
  // Runs after the measured loop, so it does not add to BM_Expand's own time. With equal rounds
  // the quotient is the ratio per call: 0.06 s against 0.04 s gives 1.5.
  double ours = Seconds(expand, 20000), reference = Seconds(replace, 20000);
  state.counters["ratio_to_replace"] = ours / reference;
}
BENCHMARK(BM_Expand);

void BM_ExpandPlainText(benchmark::State& state) {
  ComPtr<TDictionary> item = MakeItem();
  solvan::text::TItemValues values(item.get());
  const std::string plain(200, 'x');
  std::string out;
  // Reserved before the first reading of the counter, and larger than the 200 characters appended,
  // so growth of the output buffer is not charged to the expander.
  out.reserve(512);
  long before = g_allocations.load();
  long calls = 0;
  for (auto _ : state) {
    out.clear();
    solvan::text::AppendExpanded(out, plain, &values);
    benchmark::DoNotOptimize(out.data());
    ++calls;
  }
  state.counters["allocations_per_call"] = calls ? double(g_allocations.load() - before) / double(calls) : 0;
}
BENCHMARK(BM_ExpandPlainText);

}  // namespace

void* operator new(size_t n) {
  // Relaxed order is enough, as the counter guards no other data.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory, so at least one byte is
  // requested.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Has to be replaced together with operator new, since that memory comes from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
