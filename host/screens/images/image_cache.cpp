/*
 * Keeps decoded pictures in a list ordered by last use and hands out clones of them. A look-up
 * scans the list under the lock, moves a hit to the front, and on a miss decodes with the lock
 * released before inserting. When the list has grown past its capacity, the tail is dropped in one
 * go. Two instances serve the whole program: one that can be swapped or removed at run time, and a
 * fixed one for thumbnails.
 */
#include "host/screens/images/image_cache.h"

#include <algorithm>

#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "host/screens/images/image_source.h"

using solvan::text::Trim;
using solvan::screens::GetImageCache;
using solvan::screens::ThumbnailCache;

using solvan::gfx::Image;

TImageCache::TImageCache(int capacity) : capacity_(std::max(2, capacity)) {
  entries_.reserve(size_t(capacity_ * 1.5));
}

TImageCache::~TImageCache() {
  if (hits_ + misses_ > 0)
    DebugTraceFmt("SOLVAN:IMGCACHE: HIT PCT = %d %%", {int(int64_t(hits_) * 100 / (int64_t(hits_) + misses_))});
}

int TImageCache::IndexOf(const std::string& key) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].first == key) return int(i);
  return -1;
}

void TImageCache::Insert(std::string key, Image picture) {
  // One entry per key: a second decode of the same source (two threads that
  // missed it at once) replaces the first, so Remove forgets it for good.
  int old = IndexOf(key);
  if (old >= 0) entries_.erase(entries_.begin() + old);
  if (int(entries_.size()) > capacity_) {
    DebugTrace("SOLVAN:IMGCACHE: CLEARING");
    // With a capacity of 50, a list of 51 is cut to its 37 most recent entries, and the new one
    // makes 38. Dropping many at once spares the next insertions the same work.
    entries_.erase(entries_.begin() + int(capacity_ * 0.75), entries_.end());
  }
  entries_.insert(entries_.begin(), {std::move(key), std::move(picture)});
}

Image TImageCache::Get(std::string_view source) {
  std::string key = Trim(source);
  {
    std::lock_guard lock(lock_);
    int i = IndexOf(key);
    if (i >= 0) {
      DebugTraceFmt("SOLVAN:IMGCACHE: HIT %s", {key});
      // Moves entry i to the front and the ones before it back by one: a b c d with i = 2 becomes
      // c a b d.
      if (i > 0) std::rotate(entries_.begin(), entries_.begin() + i, entries_.begin() + i + 1);
      ++hits_;
      return entries_.front().second.Clone();
    }
    DebugTraceFmt("SOLVAN:IMGCACHE: MISS %s", {key});
    ++misses_;
  }
  Image picture = TGpImageEx::Create(std::string(source));
  // The list may have changed during the decode, so no index from above is used; Insert searches
  // again.
  std::lock_guard lock(lock_);
  Insert(std::move(key), picture.Clone());
  return picture;
}

int TImageCache::Put(std::string_view source, const Image& picture) {
  std::string key = Trim(source);
  std::lock_guard lock(lock_);
  int i = IndexOf(key);
  // The cached picture is kept, and neither its place nor the counters change.
  if (i >= 0) return i;
  Insert(std::move(key), picture.Clone());
  return 0;
}

void TImageCache::Remove(std::string_view source) {
  std::string key = Trim(source);
  std::lock_guard lock(lock_);
  int i = IndexOf(key);
  if (i >= 0) entries_.erase(entries_.begin() + i);
}

void TImageCache::Clear() {
  std::lock_guard lock(lock_);
  entries_.clear();
}

int TImageCache::Count() const {
  std::lock_guard lock(lock_);
  return int(entries_.size());
}

int TImageCache::Hits() const {
  std::lock_guard lock(lock_);
  return hits_;
}

int TImageCache::Misses() const {
  std::lock_guard lock(lock_);
  return misses_;
}

std::vector<std::string> TImageCache::Keys() const {
  std::lock_guard lock(lock_);
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  for (const auto& e : entries_) keys.push_back(e.first);
  return keys;
}

// ---- The program's caches ----

namespace {

std::mutex g_picture_cache_lock;
std::shared_ptr<TImageCache> g_picture_cache;

}  // namespace

void solvan::screens::SetImageCache(int capacity) {
  std::shared_ptr<TImageCache> cache = capacity > 0 ? std::make_shared<TImageCache>(capacity) : nullptr;
  std::lock_guard lock(g_picture_cache_lock);
  // The old cache is now in the local pointer, declared before the lock, so if this was its last
  // holder its destructor runs after the lock is released.
  g_picture_cache.swap(cache);
  // The old cache (and its statistics line) goes when its last holder lets go.
}

std::shared_ptr<TImageCache> solvan::screens::GetImageCache() {
  std::lock_guard lock(g_picture_cache_lock);
  return g_picture_cache;
}

void ClearImageCache() {
  if (auto cache = GetImageCache()) cache->Clear();
}

TImageCache& solvan::screens::ThumbnailCache() {
  static TImageCache cache(300);
  return cache;
}
