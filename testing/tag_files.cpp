// GCC takes the replacement operators below for a mismatch of malloc and delete
// wherever it inlines them, so the warning is off for the whole file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "testing/tag_files.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <system_error>

#include "platform/process/child_process.h"

namespace {
// Both atomics are initialised at compile time, so operator new can use them even when another
// source's static objects allocate first.
std::atomic<bool> g_watch{false};
std::atomic<size_t> g_largest{0};
}  // namespace

// Notes the largest single request while watching, not the sum: 100, 5000 and 300 bytes leave
// 5000.
void* operator new(size_t n) {
  if (g_watch.load(std::memory_order_relaxed) && n > g_largest.load(std::memory_order_relaxed)) g_largest = n;
  // malloc(0) may return null, which would look like exhausted memory, so at least one byte is
  // asked for.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Goes through the operator above, so array requests are measured too.
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace solvan::testing {

TagBytes Cat(std::initializer_list<TagBytes> parts) {
  TagBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Lowest byte first: 0x01020304 becomes 04 03 02 01.
TagBytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
TagBytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

TagBytes SilentMpeg() {
  TagBytes frame = {0xFF, 0xFB, 0x90, 0x00};
  frame.resize(417, 0);
  TagBytes out;
  // Twenty equal frames of 417 bytes make 8340 bytes.
  for (int i = 0; i < 20; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

bool RunTool(std::vector<std::string> argv) {
  process::TChildOptions options{std::move(argv)};
  options.idle_priority = false;
  options.search_path = true;
  options.output = process::TChildOutput::Files;
  options.output_file = options.error_file = "/dev/null";
  try {
    process::TChildProcess tool(options);
    // Waits without a time limit; a tool that ends with another code counts as failed, like one
    // that cannot start.
    return tool.Wait(-1) && tool.ExitCode() == 0;
  } catch (const std::system_error&) {
    return false;
  }
}

void TAllocationWatch::Start() {
  // Cleared before watching begins, so no size noted by the new watch is wiped.
  g_largest = 0;
  g_watch = true;
}

size_t TAllocationWatch::Stop() {
  g_watch = false;
  return g_largest.load();
}

}  // namespace solvan::testing
