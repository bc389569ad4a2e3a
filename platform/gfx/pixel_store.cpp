#include "platform/gfx/pixel_store.h"

#include <cairo.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

constexpr cairo_user_data_key_t kSurfacePixels{};

struct SurfacePixels {
  void* pixels;
  size_t bytes;
};

}  // namespace

void* AllocatePixelMemory(size_t bytes, bool zero) {
  if (bytes == 0) bytes = 4;
  if (!IsLarge(bytes)) return zero ? std::calloc(bytes, 1) : std::malloc(bytes);
  return MapAligned(MappedLength(bytes));
}

void FreePixelMemory(void* pixels, size_t bytes) {
  if (pixels == nullptr) return;
  if (bytes == 0) bytes = 4;
  if (!IsLarge(bytes))
    std::free(pixels);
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
