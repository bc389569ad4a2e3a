#pragma once
// The thumbnail database: reduced copies of pictures kept as JPEG files
// ("%x.tmp") in the thumbnails folder, indexed by "thumbnails.dat", so that a
// picture shown small again is read from a small file instead of being
// decoded and scaled once more.
//
// The database object hands out makers; a maker looks a source up first and
// stores what it makes. Thumbnails are stored for JPEG, BMP and TIFF files
// only. Source paths are stored and compared with their case, and enter SQL
// only as bound values. A maker never fails for database reasons: what it
// cannot look up or store it still returns, reduced.
//
// Two idle-priority threads belong to the database: the cleaner deletes one
// thumbnail unused for a week every 30 seconds at most, and the preloader
// fills the thumbnail cache with the most recently used ones at start.
//
// Threading: GetMaker may be called from any thread; the object keeps no
// connection. Each maker owns one connection (with a busy time-out, so that
// concurrent writers wait instead of losing thumbnails) and is used by one
// thread at a time; makers stay usable after the database object is gone.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "host/screens/images/thumbnail_maker.h"
#include "platform/oleauto/oleauto.h"

class TImageCache;

namespace solvan::thumbs {

// The time the thumbnail threads and makers see.
class Clock {
 public:
  virtual ~Clock() = default;
  // The local date-time.
  virtual DATE Now() = 0;
  // Waits ms, or less when a stop is requested; false when stopped.
  virtual bool Sleep(int ms, std::stop_token stop) = 0;

  // The system's clock.
  static std::shared_ptr<Clock> System();
};

// Whole days of the local date since 30 December 1899.
int32_t DayNumber(DATE local);

// Milliseconds of the busy time-out of every thumbnail connection.
inline constexpr int kBusyTimeoutMs = 2000;

}  // namespace solvan::thumbs

class TThumbnailDB {
 public:
  struct Options {
    // Null: the system clock.
    std::shared_ptr<solvan::thumbs::Clock> clock;
    // The decoded-image cache that makers read and fill and the preloader
    // fills; the program's thumbnail cache unless use_cache is off.
    std::shared_ptr<TImageCache> cache;
    bool use_cache = true;
    // The cleaner and the preloader run at idle priority; tests on a busy
    // machine keep them at normal priority, where they are not starved.
    bool idle_priority = true;
  };

  // Opens (or creates) "thumbnails.dat" in the folder and starts the cleaner
  // and the preloader. An empty folder, or any failure (logged to the program
  // log), gives a disabled object whose makers only reduce. A database file
  // that cannot be opened is a lost cache: it is made anew.
  TThumbnailDB(const std::string& folder, int64_t quality, Options options);
  TThumbnailDB(const std::string& folder, int64_t quality) : TThumbnailDB(folder, quality, Options()) {}
  // Stops the cleaner and the preloader and waits for them.
  ~TThumbnailDB();
  TThumbnailDB(const TThumbnailDB&) = delete;
  TThumbnailDB& operator=(const TThumbnailDB&) = delete;

  // A new maker with its own connection; a TDefaultMaker when disabled or when
  // the database cannot be opened.
  solvan::com::ComPtr<IThumbnailMaker> GetMaker();

  bool Enabled() const { return enabled_; }
  const std::string& Folder() const { return folder_; }
  const std::string& DatabasePath() const { return path_; }
  // JPEG quality of new thumbnails: 0..100, anything else 100.
  uint32_t Quality() const { return quality_; }
  bool ThreadsStarted() const { return cleaner_.joinable() || preloader_.joinable(); }

 private:
  void Open();

  bool enabled_ = false;
  std::string folder_;
  std::string path_;
  uint32_t quality_ = 100;
  std::shared_ptr<solvan::thumbs::Clock> clock_;
  std::shared_ptr<TImageCache> cache_;
  std::jthread cleaner_;
  std::jthread preloader_;
};

// ---- The program's database ----

namespace solvan::screens {

// Replaces the program's database (the earlier one is freed first): with
// cache on, one over the folder at that quality, else a disabled one. From now
// on GetThumbnailMaker hands out its makers.
void OpenThumbnailDatabase(bool cache, const std::string& folder, int64_t quality);
// Frees the program's database; makers are straight ones afterwards.
void CloseThumbnailDatabase();

}  // namespace solvan::screens
