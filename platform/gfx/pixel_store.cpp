#include "platform/gfx/pixel_store.h"

#include <cairo.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace solvan::gfx {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

bool IsLarge(size_t bytes) { return bytes >= kHugePage; }

size_t MappedLength(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// An anonymous mapping of length bytes that starts on a huge-page boundary
// (the kernel only uses huge pages for aligned ranges). Fresh mappings read as
// zero and get their memory on first touch.
void* MapAligned(size_t length) {
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + length + kHugePage;
  if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  void* p = reinterpret_cast<void*>(aligned);
  // Only advice: without huge pages the mapping works as ordinary memory.
  ::madvise(p, length, MADV_HUGEPAGE);
  return p;
}

// Stores mapped ahead of their use. The worker makes them present a huge
// page at a time outside the lock, at idle priority so that it only uses a
// core the program leaves free. A taker never waits for it: on a busy machine
// an idle-priority thread may not run for milliseconds. A store taken while
// the worker is in one of its pages is safe, since the worker changes no byte
// (see MakePresent), and the worker then goes on with the next store.
struct Reserve {
  struct Store {
    void* memory;
    size_t length;
    size_t present = 0;  // bytes from the start made present so far
  };
  std::mutex mu;
  std::condition_variable changed;
  std::vector<Store> stores;
  void* in_work = nullptr;  // the store a page of which is being made present
  size_t freed_in_work = 0;  // its length once freed: the worker unmaps it
  std::chrono::steady_clock::time_point expiry;
  bool worker = false;
};

// Never destroyed: the worker may outlive static objects.
Reserve& Reserved() {
  static Reserve* reserve = new Reserve;
  return *reserve;
}

// Faults the pages in for writing, a page at a time, with an atomic or of
// zero: it changes no byte, so whoever took the store may already be painting
// into the page. Not MADV_POPULATE_WRITE: it holds the address-space lock for
// the whole range, and this idle-priority thread, preempted while holding it,
// stalled every mmap, brk and mprotect of the main thread for milliseconds. A
// fault takes only the lock of its own mapping.
void MakePresent(void* memory, size_t length) {
  auto* bytes = static_cast<unsigned char*>(memory);
  for (size_t at = 0; at < length; at += 4096) __atomic_fetch_or(bytes + at, 0, __ATOMIC_RELAXED);
}

void ReserveWork() {
  // Only where the program leaves a core idle.
  sched_param idle{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
  Reserve& r = Reserved();
  std::unique_lock lock(r.mu);
  for (;;) {
    if (r.stores.empty()) break;
    // Stores not taken in time go back, made present or not: on a busy
    // machine this thread may not finish them before then.
    if (std::chrono::steady_clock::now() >= r.expiry) {
      for (const Reserve::Store& s : r.stores) ::munmap(s.memory, s.length);
      r.stores.clear();
      break;
    }
    auto next = std::find_if(r.stores.begin(), r.stores.end(),
                             [](const Reserve::Store& s) { return s.present < s.length; });
    if (next != r.stores.end()) {
      void* const memory = next->memory;
      const size_t at = next->present;
      const size_t part = std::min(kHugePage, next->length - at);
      r.in_work = memory;
      lock.unlock();
      MakePresent(static_cast<char*>(memory) + at, part);
      lock.lock();
      r.in_work = nullptr;
      if (r.freed_in_work != 0) ::munmap(memory, std::exchange(r.freed_in_work, 0));
      for (Reserve::Store& s : r.stores)
        if (s.memory == memory) s.present = at + part;
      r.changed.notify_all();
      continue;
    }
    // Woken by a take, a new reservation (which may move the expiry) or the time.
    r.changed.wait_until(lock, r.expiry);
  }
  r.worker = false;
}

// A reserved store of exactly length bytes, or nullptr. One the worker is not
// in goes first; the one it is in is taken as it is.
void* TakeReserved(size_t length) {
  Reserve& r = Reserved();
  std::lock_guard lock(r.mu);
  auto fits = [&](const Reserve::Store& s) { return s.length == length; };
  auto it = std::find_if(r.stores.begin(), r.stores.end(),
                         [&](const Reserve::Store& s) { return fits(s) && s.memory != r.in_work; });
  if (it == r.stores.end()) it = std::find_if(r.stores.begin(), r.stores.end(), fits);
  if (it == r.stores.end()) return nullptr;
  void* const memory = it->memory;
  r.stores.erase(it);
  r.changed.notify_all();
  return memory;
}

constexpr cairo_user_data_key_t kSurfacePixels{};

struct SurfacePixels {
  void* pixels;
  size_t bytes;
};

}  // namespace

void* AllocatePixelMemory(size_t bytes, bool zero) {
  if (bytes == 0) bytes = 4;
  if (!IsLarge(bytes)) return zero ? std::calloc(bytes, 1) : std::malloc(bytes);
  if (void* reserved = TakeReserved(MappedLength(bytes))) return reserved;
  return MapAligned(MappedLength(bytes));
}

void ReservePixelMemory(size_t bytes, int count, std::chrono::milliseconds keep) {
  if (!IsLarge(bytes) || count <= 0) return;
  const size_t length = MappedLength(bytes);
  Reserve& r = Reserved();
  std::lock_guard lock(r.mu);
  for (int i = 0; i < count; ++i)
    if (void* memory = MapAligned(length)) r.stores.push_back({memory, length});
  r.expiry = std::chrono::steady_clock::now() + keep;
  r.changed.notify_all();
  if (r.worker || r.stores.empty()) return;
  try {
    std::thread(ReserveWork).detach();
    r.worker = true;
  } catch (const std::system_error&) {
    // Without a thread the stores are still taken, only not made present.
  }
}

int ReservedPixelStores() {
  Reserve& r = Reserved();
  std::lock_guard lock(r.mu);
  return static_cast<int>(r.stores.size());
}

void FreePixelMemory(void* pixels, size_t bytes) {
  if (pixels == nullptr) return;
  if (bytes == 0) bytes = 4;
  if (!IsLarge(bytes)) {
    std::free(pixels);
    return;
  }
  // A store taken while the worker was in it stays mapped until it leaves.
  Reserve& r = Reserved();
  std::lock_guard lock(r.mu);
  if (pixels == r.in_work)
    r.freed_in_work = MappedLength(bytes);
  else
    ::munmap(pixels, MappedLength(bytes));
}

cairo_surface_t* CreatePixelSurface(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  const size_t bytes = size_t(stride) * size_t(height);
  auto* record = new SurfacePixels{AllocatePixelMemory(bytes, true), bytes};
  if (stride <= 0 || record->pixels == nullptr) {
    FreePixelMemory(record->pixels, bytes);
    delete record;
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, -1, -1);
  }
  cairo_surface_t* surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(record->pixels),
                                                                 CAIRO_FORMAT_ARGB32, width, height, stride);
  const auto release = [](void* data) {
    auto* r = static_cast<SurfacePixels*>(data);
    FreePixelMemory(r->pixels, r->bytes);
    delete r;
  };
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(surface, &kSurfacePixels, record, release) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    release(record);
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, -1, -1);
  }
  return surface;
}

}  // namespace solvan::gfx
