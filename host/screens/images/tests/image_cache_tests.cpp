/*
 * Tests the picture cache through its public calls: trimming, look-up by trimmed key, separate
 * copies for callers, cached failures, counters and use from several threads. Keys() lists the
 * entries from the most recently inserted or fetched to the oldest, and several expectations rest
 * on that order. Trace text is read through a TraceCapture opened before the calls under test. The
 * last test works on the program-wide cache, which it sets and drops itself; the others build
 * their own.
 */
#include "host/screens/images/image_cache.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "testing/image_test_util.h"

using solvan::screens::GetImageCache;
using solvan::screens::SetImageCache;
using solvan::screens::ThumbnailCache;

namespace {

using namespace imgtest;

std::string Key(int i) { return "/p/" + std::to_string(i) + ".png"; }

TEST(ImageCache, CapacityIsAtLeastTwo) {
  // Requests below two, negative ones included, are raised to two; larger ones are kept as they
  // are.
  const struct {
    int requested, capacity;
  } cases[] = {{-5, 2}, {0, 2}, {1, 2}, {2, 2}, {3, 3}, {50, 50}};
  for (const auto& c : cases) EXPECT_EQ(TImageCache(c.requested).Capacity(), c.capacity) << c.requested;
}

TEST(ImageCache, TrimsToThreeQuartersBeforeInsertingPastCapacity) {
  TImageCache cache(4);
  gfx::Image p = Solid(1, 1, 0xFF102030u);
  // Put answers the index of the entry, and a new one goes to the front, hence 0. The fifth Put
  // finds 4 entries, which is not past the capacity of 4, so nothing is trimmed yet.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(cache.Put(Key(i), p), 0);
  EXPECT_EQ(cache.Count(), 5);  // the count is tested before each insertion
  TraceCapture trace;
  // This Put finds 5 entries, more than 4, and trims to three quarters of the capacity, 3. Keys 5,
  // 4 and 3 survive, and key 6 is then inserted before them.
  cache.Put(Key(6), p);
  EXPECT_NE(trace.Text().find("SOLVAN:IMGCACHE: CLEARING"), std::string::npos);
  EXPECT_EQ(cache.Keys(), (std::vector<std::string>{Key(6), Key(5), Key(4), Key(3)}));
}

TEST(ImageCache, LookUpTrimsTheSourceAndMovesTheEntryToTheFront) {
  TImageCache cache(10);
  cache.Put("/p/a.jpg", Solid(2, 2, 0xFFFF0000u));
  cache.Put("/p/b.jpg", Solid(2, 2, 0xFF00FF00u));
  TraceCapture trace;
  // Inserting b pushed a to second place, so finding a in front afterwards proves that the hit
  // moved it. The trace shows the key without its blanks.
  gfx::Image hit = cache.Get("  /p/a.jpg \t");
  EXPECT_NE(trace.Text().find("SOLVAN:IMGCACHE: HIT /p/a.jpg\n"), std::string::npos) << trace.Text();
  EXPECT_EQ(hit.GetPixel(1, 1), 0xFFFF0000u);
  EXPECT_EQ(cache.Keys().front(), "/p/a.jpg");
  EXPECT_EQ(cache.Hits(), 1);
  EXPECT_EQ(cache.Misses(), 0);
}

TEST(ImageCache, KeysKeepTheirCase) {
  TImageCache cache(10);
  cache.Put("/p/A.jpg", Solid(1, 1, 0xFFFF0000u));
  // The miss stores its failed picture under the new key, which makes two entries; folding the
  // case would have given a hit.
  gfx::Image other = cache.Get("/p/a.jpg");  // another file, which does not exist
  EXPECT_FALSE(other.Ok());
  EXPECT_EQ(cache.Misses(), 1);
  EXPECT_EQ(cache.Count(), 2);
}

TEST(ImageCache, EveryCallerGetsItsOwnPicture) {
  TImageCache cache(10);
  gfx::Image mine = Solid(2, 2, 0xFF0000FFu);
  cache.Put("k", mine);
  // Copies are checked in both directions: this write comes after Put, and the one on first comes
  // after Get. Neither may show in second.
  mine.SetPixel(0, 0, 0xFFFFFFFFu);  // the cache took a copy
  gfx::Image first = cache.Get("k");
  first.SetPixel(1, 1, 0xFF000000u);
  gfx::Image second = cache.Get("k");
  EXPECT_EQ(second.GetPixel(0, 0), 0xFF0000FFu);
  EXPECT_EQ(second.GetPixel(1, 1), 0xFF0000FFu);
}

TEST(ImageCache, PutKeepsThePresentEntryAndAnswersItsIndex) {
  TImageCache cache(10);
  cache.Put("a", Solid(1, 1, 0xFFFF0000u));
  cache.Put("b", Solid(1, 1, 0xFF00FF00u));
  // The blanks are trimmed, so this is the key a, which stands at index 1 behind b. The blue
  // picture is dropped and the red one stays.
  EXPECT_EQ(cache.Put(" a ", Solid(1, 1, 0xFF0000FFu)), 1);
  EXPECT_EQ(cache.Get("a").GetPixel(0, 0), 0xFFFF0000u);
}

TEST(ImageCache, MissDecodesTheSourceAndCachesFailuresToo) {
  TempDir dir;
  std::string file = Save(Solid(3, 2, 0xFF336699u), dir.File("a.png"));
  TImageCache cache(10);
  TraceCapture trace;
  gfx::Image first = cache.Get(file);
  gfx::Image missing = cache.Get(dir.File("missing.png"));
  // With the file gone, the third Get can succeed only from the cache. The missing file was cached
  // as well, so there are two entries, two misses and one hit.
  std::filesystem::remove(file);
  gfx::Image again = cache.Get(file);
  EXPECT_NE(trace.Text().find("SOLVAN:IMGCACHE: MISS " + file), std::string::npos);
  EXPECT_EQ(first.Width(), 3);
  EXPECT_EQ(again.GetPixel(2, 1), 0xFF336699u);
  EXPECT_FALSE(missing.Ok());
  EXPECT_EQ(cache.Count(), 2);
  EXPECT_EQ(cache.Misses(), 2);
  EXPECT_EQ(cache.Hits(), 1);
}

TEST(ImageCache, RemoveAndClear) {
  TImageCache cache(10);
  cache.Put("a", Solid(1, 1, 0xFFFF0000u));
  cache.Put("b", Solid(1, 1, 0xFFFF0000u));
  // Removing an unknown key must leave the other entries alone; the next call shows that Remove
  // trims its key too.
  cache.Remove("not cached");
  cache.Remove(" a");
  EXPECT_EQ(cache.Keys(), std::vector<std::string>{"b"});
  cache.Clear();
  EXPECT_EQ(cache.Count(), 0);
}

TEST(ImageCache, DestructionTracesTheHitPercentage) {
  // 3 hits of 4 look-ups give 75, and 1 of 3 gives 33. Without look-ups there is no percentage to
  // form, so no line may appear.
  const struct {
    int hits, misses;
    const char* line;
  } cases[] = {{3, 1, "SOLVAN:IMGCACHE: HIT PCT = 75 %"}, {1, 2, "SOLVAN:IMGCACHE: HIT PCT = 33 %"}, {0, 0, nullptr}};
  for (const auto& c : cases) {
    std::string text;
    {
      auto cache = std::make_unique<TImageCache>(10);
      cache->Put("a", Solid(1, 1, 0xFFFF0000u));
      for (int i = 0; i < c.hits; ++i) cache->Get("a");
      // Each name is new, because a repeated one would hit the cached failure.
      for (int i = 0; i < c.misses; ++i) cache->Get("/nonexistent/" + std::to_string(i));
      // Opened after the look-ups, so the text holds what the destruction traces and not the HIT
      // and MISS lines.
      TraceCapture trace;
      cache.reset();
      text = trace.Text();
    }
    if (c.line)
      EXPECT_NE(text.find(c.line), std::string::npos) << text;
    else
      EXPECT_EQ(text.find("HIT PCT"), std::string::npos) << text;
  }
}

// Two threads miss the same source at once; the second insertion replaces the
// first, so removing the source forgets it for good.
TEST(ImageCache, ConcurrentMissesOfOneSourceLeaveOneEntry) {
  const std::string png = Encode(Solid(4, 4, 0xFF00FF00u), "image/png");
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  WebServer server;
  server.Routes().Get("/a.png", [&](const httplib::Request&, httplib::Response& res) {
    // The lock guards arrived, which the server's handler threads change. If the cache loaded
    // pictures under its own lock, the second request could not come in while the first waits; the
    // time limit then lets the test fail instead of hang.
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    // Both requests are in flight before either answer is sent.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 2 || server.stopping; });
    res.set_content(png, "image/png");
  });
  server.Start();
  TImageCache cache(10);
  const std::string url = server.Url("/a.png");
  gfx::Image a, b;
  std::thread t1([&] { a = cache.Get(url); });
  std::thread t2([&] { b = cache.Get(url); });
  t1.join();
  t2.join();
  {
    std::lock_guard lock(m);
    EXPECT_EQ(arrived, 2);
  }
  // Both threads count as misses, although one entry remains.
  EXPECT_EQ(cache.Misses(), 2);
  EXPECT_TRUE(a.Ok() && b.Ok());
  EXPECT_EQ(cache.Count(), 1);
  // A duplicate left behind the first entry would survive this single Remove and show in the
  // count.
  cache.Remove(url);
  EXPECT_EQ(cache.Count(), 0);
}

// The test command also runs it under ThreadSanitizer.
TEST(ImageCache, ManyThreadsEachGetAnIndependentPicture) {
  TempDir dir;
  std::vector<std::string> sources;
  // Every source has its own colour, so a picture handed out for the wrong key is noticed. The
  // largest value, 59 * 4000 = 236000, stays within the 24 colour bits and leaves the alpha alone.
  for (int i = 0; i < 60; ++i)
    sources.push_back(Save(Solid(2, 2, 0xFF000000u | uint32_t(i * 4000)), dir.File(std::to_string(i) + ".png")));
  // Fifty places for sixty sources force trims and repeated decoding while other threads read.
  TImageCache cache(50);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 5; ++t)
    threads.emplace_back([&, t] {
      // Seeding with the thread number gives each thread its own sequence, the same on every run;
      // only the interleaving varies.
      std::mt19937 rng(t);
      for (int n = 0; n < 1000; ++n) {
        int i = int(rng() % 60);
        gfx::Image p = cache.Get(sources[i]);
        const gfx::ARGB expected = 0xFF000000u | uint32_t(i * 4000);
        if (p.GetPixel(1, 1) != expected) ++wrong;
        // Writing to one's own picture must change nobody else's.
        p.SetPixel(1, 1, 0xFFFFFFFFu);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  // Each of the 5 * 1000 look-ups must count exactly once, as a hit or a miss; a lost update would
  // lower the sum.
  EXPECT_EQ(cache.Hits() + cache.Misses(), 5000);
  // One above the capacity is allowed, because the count is tested before an insertion: at 50
  // entries the next one still goes in untrimmed.
  EXPECT_LE(cache.Count(), 51);
}

TEST(ImageCache, ProgramPictureCache) {
  SetImageCache(1);
  ASSERT_TRUE(GetImageCache());
  EXPECT_EQ(GetImageCache()->Capacity(), 2);
  GetImageCache()->Put("a", Solid(1, 1, 0xFFFF0000u));
  // The held pointer shows that ClearImageCache empties the existing cache in place rather than
  // replacing it, and it keeps that cache alive after SetImageCache(0).
  std::shared_ptr<TImageCache> held = GetImageCache();
  ClearImageCache();
  EXPECT_EQ(held->Count(), 0);
  SetImageCache(0);
  EXPECT_FALSE(GetImageCache());
  ClearImageCache();  // without a cache: nothing
  // The thumbnail cache is separate and is there even when the program has no picture cache.
  EXPECT_EQ(ThumbnailCache().Capacity(), 300);
}

}  // namespace
