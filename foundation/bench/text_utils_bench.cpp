// Assembling a screen text character by character in the text buffer, against
// GLib's GString doing the same job, and reading "." reals against strtod in
// the C locale; the ratios are printed from one run.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/text_utils.h"

using solvan::com::ComPtr;
using solvan::text::NewWideStringBuffer;

namespace {

constexpr int kChars = 20000;

// Every seventh character is two bytes long in UTF-8, so the appends mix both widths: 0 gives é, 1
// gives b, 27 gives b again.
char32_t CharAt(int i) { return i % 7 == 0 ? U'é' : static_cast<char32_t>('a' + i % 26); }

size_t BuildOurs() {
  ComPtr<IWideStringBuffer> b = NewWideStringBuffer("", 2048);
  for (int i = 0; i < kChars; ++i) b->AppendChar(CharAt(i));
  return b->GetText().size();
}

size_t BuildGString() {
  // The finished text takes 22,858 bytes, 20,000 plus one more for each of the 2,858 é, so the
  // string has to grow several times from 2048.
  GString* s = g_string_sized_new(2048);
  for (int i = 0; i < kChars; ++i) g_string_append_unichar(s, CharAt(i));
  size_t n = s->len;
  g_string_free(s, TRUE);
  return n;
}

// In "16/9" strtod stops at the slash and returns 16.
const char* const kReals[] = {"1.5", "-2.25", "16/9", "0.001", "1234.5678", "3"};

double ParseOurs() {
  double sum = 0;
  // Six texts a thousand times make 6,000 conversions for each call; the sum keeps every result in
  // use.
  for (int i = 0; i < 1000; ++i)
    for (const char* r : kReals) sum += StrToFloatDot(r);
  return sum;
}

double ParseStrtod() {
  double sum = 0;
  for (int i = 0; i < 1000; ++i)
    for (const char* r : kReals) sum += std::strtod(r, nullptr);
  return sum;
}

void BM_TextBufferAppendChar(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BuildOurs());
}
BENCHMARK(BM_TextBufferAppendChar);

void BM_GStringAppendUnichar(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BuildGString());
}
BENCHMARK(BM_GStringAppendUnichar);

void BM_StrToFloatDot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ParseOurs());
}
BENCHMARK(BM_StrToFloatDot);

void BM_Strtod(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ParseStrtod());
}
BENCHMARK(BM_Strtod);

// Both sides of a ratio make the same 200 calls, so the total times can be divided directly.
template <class F>
double Seconds(F f) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(f());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Timed apart from the registered benchmarks, so the ratios appear even when a filter leaves
  // those out.
  std::printf("TWideStringBuffer / GString = %.2f\n", Seconds(BuildOurs) / Seconds(BuildGString));
  std::printf("StrToFloatDot / strtod = %.2f\n", Seconds(ParseOurs) / Seconds(ParseStrtod));
  benchmark::Shutdown();
}
