#pragma once
// Decoded pictures kept by source text, most recently used first.
//
// Every caller gets its own picture: pictures of the drawing layer share
// their pixels until one is written, so a hit costs no pixel copy and a
// caller may draw, turn or free its picture on any thread.
//
// Keys are the trimmed source texts compared exactly: on Linux "/p/A.jpg" and
// "/p/a.jpg" are two files. One key has at most one entry: an insertion
// replaces the entry of its key, so removing a source forgets it for good.
//
// Threading: every operation takes the cache's lock; decoding on a miss runs
// outside it, so a slow file or web source holds up no other thread.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gfx/image.h"

class TImageCache {
 public:
  // The capacity is at least 2.
  explicit TImageCache(int capacity);
  // Traces the hit percentage when there were look-ups.
  ~TImageCache();
  TImageCache(const TImageCache&) = delete;
  TImageCache& operator=(const TImageCache&) = delete;

  // The picture of the source: a copy of the cached one, or decoded from the
  // source (an error-state picture when that fails, cached as well).
  solvan::gfx::Image Get(std::string_view source);
  // Inserts a copy of the picture when the trimmed source is not cached yet;
  // answers the key's index when it was, else 0.
  int Put(std::string_view source, const solvan::gfx::Image& picture);
  void Remove(std::string_view source);
  void Clear();

  int Capacity() const { return capacity_; }
  int Count() const;
  int Hits() const;
  int Misses() const;
  // The keys, most recently used first.
  std::vector<std::string> Keys() const;

 private:
  int IndexOf(const std::string& key) const;
  // Lock held.
  void Insert(std::string key, solvan::gfx::Image picture);

  std::vector<std::pair<std::string, solvan::gfx::Image>> entries_;
  mutable std::mutex lock_;
  int capacity_;
  int hits_ = 0;
  int misses_ = 0;
};

// ---- The program's two caches ----

namespace solvan::screens {

// The picture cache: capacity 0 or less removes it (the program then runs
// without one), any other value makes a new, empty one of max(2, capacity).
void SetImageCache(int capacity);
// The picture cache, or null when the program has none. The holder keeps it
// alive across a SetImageCache of another thread.
std::shared_ptr<TImageCache> GetImageCache();

}  // namespace solvan::screens

// Empties the picture cache when there is one.
void ClearImageCache();

namespace solvan::screens {

// The thumbnail cache of 300 pictures, made on first use and freed at exit.
TImageCache& ThumbnailCache();

}  // namespace solvan::screens
