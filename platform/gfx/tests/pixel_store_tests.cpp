// Pixel memory on both sides of the huge-page size, surfaces over it, and
// full-screen bitmaps that use it.
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

#include "platform/gfx/gfx.h"
#include "platform/gfx/pixel_store.h"

namespace gfx = solvan::gfx;

namespace {

constexpr size_t kMiB = size_t{1} << 20;

bool AllZero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(PixelStore, EverySizeIsZeroedWritableAndLargeOnesStartOnAHugePage) {
  struct Case {
    size_t bytes;
    bool large;
  };
  const Case cases[] = {{0, false}, {4, false}, {4096, false}, {2 * kMiB - 4, false},
                        {2 * kMiB, true}, {1920 * 1080 * 4, true}, {6 * kMiB + 12, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // A dirty store of the same size first: a reused block must still read as zero.
    void* dirty = gfx::AllocatePixelMemory(c.bytes, false);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xAB, c.bytes);
    gfx::FreePixelMemory(dirty, c.bytes);

    auto* p = static_cast<unsigned char*>(gfx::AllocatePixelMemory(c.bytes, true));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllZero(p, c.bytes));
    if (c.large) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (2 * kMiB), 0u);
    }
    if (c.bytes > 0) {
      p[0] = 1;
      p[c.bytes - 1] = 2;
      EXPECT_EQ(p[c.bytes - 1], 2);
    }
    gfx::FreePixelMemory(p, c.bytes);
  }
  gfx::FreePixelMemory(nullptr, 8 * kMiB);
}

TEST(PixelStore, SurfaceIsClearedPaintableAndFreedWithItsLastReference) {
  struct Case {
    int width, height, expect_width, expect_height;
  };
  for (const Case& c : {Case{1920, 1080, 1920, 1080}, Case{33, 7, 33, 7}, Case{0, -3, 1, 1}}) {
    SCOPED_TRACE(c.width);
    cairo_surface_t* s = gfx::CreatePixelSurface(c.width, c.height);
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(s), c.expect_width);
    ASSERT_EQ(cairo_image_surface_get_height(s), c.expect_height);
    const int stride = cairo_image_surface_get_stride(s);
    EXPECT_EQ(stride, cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, c.expect_width));
    const unsigned char* data = cairo_image_surface_get_data(s);
    EXPECT_TRUE(AllZero(data, size_t(stride) * c.expect_height));

    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const auto* last = reinterpret_cast<const uint32_t*>(data + size_t(stride) * (c.expect_height - 1));
    EXPECT_EQ(last[c.expect_width - 1], 0xFFFF0000u);
    // A second reference keeps the pixels; the last one frees them (the leak
    // checker sees a store that stays).
    cairo_surface_t* kept = cairo_surface_reference(s);
    cairo_surface_destroy(s);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(kept))[0], 0xFFFF0000u);
    cairo_surface_destroy(kept);
  }
}

TEST(PixelStore, FullScreenBitmapsDrawCopyOnWriteAndOutliveTheirCopies) {
  gfx::Bitmap screen(1920, 1080);
  EXPECT_EQ(screen.GetPixel(1919, 1079), 0u);
  {
    gfx::Graphics g(screen);
    ASSERT_TRUE(g.Ok());
    g.Clear(0xFF102030u);
  }
  gfx::Image copy = screen.Clone();
  ASSERT_EQ(copy.SetPixel(1919, 1079, 0xFFFFFFFFu), gfx::Status::Ok);
  EXPECT_EQ(screen.GetPixel(1919, 1079), 0xFF102030u);
  EXPECT_EQ(copy.GetPixel(1919, 1079), 0xFFFFFFFFu);
  EXPECT_EQ(copy.GetPixel(0, 0), 0xFF102030u);
  screen = gfx::Bitmap(1, 1);
  EXPECT_EQ(copy.GetPixel(1000, 500), 0xFF102030u);
}

}  // namespace

namespace {

// Takes the reserved stores still held (of any of the sizes), so that a test
// leaves none to the next.
void DrainReserve(std::initializer_list<size_t> sizes) {
  for (size_t bytes : sizes)
    while (gfx::ReservedPixelStores() > 0) {
      const int before = gfx::ReservedPixelStores();
      gfx::FreePixelMemory(gfx::AllocatePixelMemory(bytes, true), bytes);
      if (gfx::ReservedPixelStores() == before) break;
    }
}

template <class Test>
bool Eventually(Test test) {
  for (int i = 0; i < 5000; ++i) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return test();
}

}  // namespace

TEST(PixelReserve, StoresOfTheSameMappedSizeAreTakenZeroedAndOthersMapFresh) {
  constexpr size_t kScreen = 1920 * 1080 * 4;
  gfx::ReservePixelMemory(kScreen, 2);
  ASSERT_EQ(gfx::ReservedPixelStores(), 2);
  // A different mapped size leaves the reserve alone; a size that rounds to
  // the same huge pages takes from it.
  void* other = gfx::AllocatePixelMemory(4 * kMiB, true);
  EXPECT_EQ(gfx::ReservedPixelStores(), 2);
  gfx::FreePixelMemory(other, 4 * kMiB);
  auto* a = static_cast<unsigned char*>(gfx::AllocatePixelMemory(kScreen, true));
  auto* b = static_cast<unsigned char*>(gfx::AllocatePixelMemory(kScreen - 4096, true));
  EXPECT_EQ(gfx::ReservedPixelStores(), 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_TRUE(AllZero(a, kScreen));
  EXPECT_TRUE(AllZero(b, kScreen - 4096));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % (2 * kMiB), 0u);
  std::memset(a, 0x5A, kScreen);
  gfx::FreePixelMemory(a, kScreen);
  gfx::FreePixelMemory(b, kScreen - 4096);
  // Freed stores go back to the system, not to the reserve.
  EXPECT_EQ(gfx::ReservedPixelStores(), 0);
  // Below the huge-page size nothing is reserved.
  gfx::ReservePixelMemory(kMiB, 3);
  EXPECT_EQ(gfx::ReservedPixelStores(), 0);
}

TEST(PixelReserve, StoresNotTakenInTimeGoBackAndALaterReservationStartsAgain) {
  gfx::ReservePixelMemory(6 * kMiB, 2, std::chrono::milliseconds(20));
  EXPECT_TRUE(Eventually([] { return gfx::ReservedPixelStores() == 0; }));
  // The worker has ended: a new reservation is made present and held again.
  gfx::ReservePixelMemory(6 * kMiB, 1, std::chrono::seconds(30));
  EXPECT_EQ(gfx::ReservedPixelStores(), 1);
  auto* p = static_cast<unsigned char*>(gfx::AllocatePixelMemory(6 * kMiB, true));
  EXPECT_EQ(gfx::ReservedPixelStores(), 0);
  EXPECT_TRUE(AllZero(p, 6 * kMiB));
  gfx::FreePixelMemory(p, 6 * kMiB);
  DrainReserve({6 * kMiB});
}

TEST(PixelReserve, ThreadsTakingWhileTheWorkerRunsEachGetAStoreOfTheirOwn) {
  constexpr size_t kBytes = 8 * kMiB;
  constexpr int kThreads = 6;
  gfx::ReservePixelMemory(kBytes, kThreads - 2);
  std::vector<unsigned char*> got(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      got[i] = static_cast<unsigned char*>(gfx::AllocatePixelMemory(kBytes, true));
      // Each writes all of its store: a store handed out twice shows up here.
      if (got[i] != nullptr) std::memset(got[i], i + 1, kBytes);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(gfx::ReservedPixelStores(), 0);
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_NE(got[i], nullptr);
    EXPECT_EQ(got[i][0], i + 1);
    EXPECT_EQ(got[i][kBytes - 1], i + 1);
    gfx::FreePixelMemory(got[i], kBytes);
  }
}

// A taker does not wait for the idle-priority worker: it may paint into a
// store, and free it, while the worker still makes its pages present.
TEST(PixelReserve, AStoreTakenWhileTheWorkerIsInItKeepsEveryByteItsTakerWrites) {
  constexpr size_t kBytes = 32 * kMiB;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    gfx::ReservePixelMemory(kBytes, 2);
    unsigned char* taken[2];
    for (int i = 0; i < 2; ++i) {
      taken[i] = static_cast<unsigned char*>(gfx::AllocatePixelMemory(kBytes, true));
      ASSERT_NE(taken[i], nullptr);
      std::memset(taken[i], 0xA5 + i, kBytes);
    }
    EXPECT_EQ(gfx::ReservedPixelStores(), 0);
    // Time for the worker to finish the page it was in.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 2; ++i) {
      size_t changed = 0;
      for (size_t at = 0; at < kBytes; at += 4096) changed += taken[i][at] != 0xA5 + i;
      EXPECT_EQ(changed, 0u) << "store " << i;
      gfx::FreePixelMemory(taken[i], kBytes);
    }
  }
}
