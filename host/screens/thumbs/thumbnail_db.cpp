/*
 * Keeps reduced pictures as JPEG files in one folder, with an SQLite table that maps a source
 * file, its file age and a size to the stored file. The constructor opens or rebuilds the table
 * and then starts two threads, one deleting thumbnails unused for more than a week, the other
 * loading the latest ones into the image cache. Makers first look for a usable row and otherwise
 * reduce the picture and store the result; database errors there cost only the stored copy, not
 * the picture returned. Makers and threads each open their own connection and meet in the database
 * file, the folder and the cache. The functions at the end install one such database for the whole
 * program.
 */
#include "host/screens/thumbs/thumbnail_db.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "foundation/db/db.h"
#include "foundation/install_folders.h"
#include "foundation/locale/date_format.h"
#include "foundation/loggers.h"
#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "host/screens/images/image_cache.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/geometry.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Now;
using solvan::text::SameText;
using solvan::db::OpenCreatedDatabase;
using solvan::screens::CloseThumbnailDatabase;
using solvan::screens::FitAndResizeImage;
using solvan::screens::ResizeImage;
using solvan::screens::SetThumbnailMakerSource;
using solvan::screens::SourcePictureHeight;
using solvan::screens::SourcePictureWidth;
using solvan::screens::ThumbnailCache;

namespace gfx = solvan::gfx;
namespace fs = std::filesystem;
using solvan::thumbs::Clock;
using solvan::thumbs::DayNumber;

namespace solvan::thumbs {

namespace {

class SystemClock final : public Clock {
 public:
  DATE Now() override { return ::Now(); }
  // The predicate is constantly false, so the wait ends by time-out or by the stop request; no one
  // notifies this local condition variable. A stop that arrives just as the time runs out still
  // gives false.
  bool Sleep(int ms, std::stop_token stop) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

std::shared_ptr<Clock> Clock::System() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

// The whole part of a DATE counts days and the fraction is the time of day, so 46000.5 and
// 46000.99 both give 46000.
int32_t DayNumber(DATE local) { return static_cast<int32_t>(std::floor(local)); }

}  // namespace solvan::thumbs

namespace {

// SQLite 3 keeps these per connection (the old file-wide defaults are gone),
// so every connection sets them again.
constexpr const char* kConnectionPragmas =
    "PRAGMA synchronous = OFF;\n"
    "PRAGMA cache_size = 3000;\n";

// Ids are never used twice, so that a file name (and the cache entry under it)
// never stands for two thumbnails.
constexpr const char* kCreationScript =
    "PRAGMA synchronous = OFF;\n"
    "PRAGMA cache_size = 3000;\n"
    "begin transaction;\n"
    "create table thumbnails ( id integer primary key autoincrement , source_file char , source_width integer ,"
    " source_height integer , file_age integer , width integer , height integer , thumbnail_file char ,"
    " last_used integer );\n"
    "create index thumbnails_index on thumbnails ( source_file );\n"
    "commit;\n";

// Stands in the row between the insert, which yields the id, and the update that writes the name
// built from it. A row left in that state names no thumbnail; a look-up that cannot load it
// deletes it.
constexpr const char* kPlaceholderFile = "bad.tmp";

// The busy timeout comes first, so that the statements after it already wait for a lock held by
// another connection instead of failing at once. Errors are thrown to the caller.
ComPtr<IDB> Connect(const std::string& path) {
  ComPtr<IDB> db = TSQLiteDatabase::Create(path);
  db->Exec(Format("PRAGMA busy_timeout = %d;", {solvan::thumbs::kBusyTimeoutMs}));
  db->Exec(kConnectionPragmas);
  return db;
}

// Names every column, so a file with a table of another shape fails here, during start-up, rather
// than at the first insert. The rows themselves are of no interest.
void CheckTable(IDB& db) {
  db.GetTable(
      "select id , source_file , source_width , source_height , file_age , width , height , thumbnail_file ,"
      " last_used from thumbnails limit 1");
}

// Accepts a field only when the whole text is a number: "12" gives 12, while "12x", an empty text
// and null give 0.
int32_t FieldInt(IDBTable& table, int column) {
  const char* text = table.Field(column);
  if (!text || !*text) return 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return end && *end == '\0' ? static_cast<int32_t>(value) : 0;
}

std::string FieldText(IDBTable& table, int column) {
  const char* text = table.Field(column);
  return text ? text : "";
}

// The source formats whose thumbnails are kept. Everything else, Unknown included, is reduced on
// each request.
bool Storable(gfx::ImageFormat format) {
  return format == gfx::ImageFormat::Jpeg || format == gfx::ImageFormat::Bmp || format == gfx::ImageFormat::Tiff;
}

// Acts on the calling thread, so it has to run inside the thread it is meant for. SCHED_IDLE
// requires a static priority of 0. The result is ignored; on failure the thread simply goes on at
// its former priority.
void SetIdlePriority() {
  sched_param param{};
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
}

// The overload with an error code does not throw for a file that is missing or cannot be removed.
void RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// ---- The storing maker ----

class TDBMaker final : public TDefaultMaker {
 public:
  TDBMaker(ComPtr<IDB> db, std::string folder, uint32_t quality, const gfx::ImageCodecInfo* encoder,
           std::shared_ptr<Clock> clock, std::shared_ptr<TImageCache> cache)
      : db_(std::move(db)),
        folder_(std::move(folder)),
        quality_(quality),
        encoder_(encoder),
        clock_(std::move(clock)),
        cache_(std::move(cache)) {}

  gfx::Image MakeFromImage(const std::string& source, const gfx::Image& image, int width, int height) override;
  gfx::Image MakeFromResource(TImageResource& resource, const TImageFormatResource& format, int width, int height,
                              gfx::Rect& placement) override;

 private:
  int32_t Today() { return DayNumber(clock_->Now()); }
  ComPtr<IDBTable> Rows(const char* sql, const std::string& source);
  // Callers have to test the result with Ok(), because the row may outlive its file.
  gfx::Image Load(const std::string& path) { return cache_ ? cache_->Get(path) : gfx::Image::FromFile(path); }
  void Touch(int32_t id, int32_t last_used);
  void DeleteRow(int32_t id, const std::string& path);
  void SaveThumbnail(const std::string& source, const gfx::Image& source_image, const gfx::Image& thumbnail,
                     int32_t age);

  ComPtr<IDB> db_;
  std::string folder_;
  uint32_t quality_;
  const gfx::ImageCodecInfo* encoder_;
  std::shared_ptr<Clock> clock_;
  // May be null, when the database was set up without a cache; thumbnails are then read from disk
  // each time.
  std::shared_ptr<TImageCache> cache_;
};

// Returns null both for no rows and for a failed query, so a caller simply goes on to make the
// thumbnail; a non-null result has at least one row. The source is bound as a parameter, which
// lets names with quotes through unchanged.
ComPtr<IDBTable> TDBMaker::Rows(const char* sql, const std::string& source) {
  try {
    ComPtr<IDBTable> rows = db_->GetTableArgs(sql, {source});
    if (rows && rows->RowCount() > 0) return rows;
  } catch (const std::exception&) {
  }
  return nullptr;
}

// The date has a resolution of one day, so a thumbnail shown a hundred times today costs at most
// one write. A failed update leaves the older date, and the cleaner may then take the thumbnail
// sooner.
void TDBMaker::Touch(int32_t id, int32_t last_used) {
  const int32_t today = Today();
  if (last_used == today) return;
  try {
    db_->ExecArgs("update thumbnails set last_used = ? where id = ?", {today, id});
  } catch (const std::exception&) {
  }
}

// Each of the three steps is tried even if the one before failed. Should the row survive, its file
// is gone, so the next look-up that reaches it fails to load and tries the deletion again. The
// cache entry must go too, or Load could still answer from it.
void TDBMaker::DeleteRow(int32_t id, const std::string& path) {
  try {
    db_->ExecArgs("delete from thumbnails where id = ?", {id});
  } catch (const std::exception&) {
  }
  RemoveFile(path);
  if (cache_) cache_->Remove(path);
  DebugTrace("SOLVAN:THDB: deleted mismatch");
}

// Here width and height are the exact size of the result, not a box to fit into, so a row matches
// when both are equal and its file age is that of the source.
gfx::Image TDBMaker::MakeFromImage(const std::string& source, const gfx::Image& image, int width, int height) {
  DebugTraceFmt("SOLVAN:THDB: getting \"%s\" (%d x %d)", {source, width, height});
  // The age serves as the version of the source. Without one there is nothing by which a stored
  // thumbnail could be recognised as outdated, so such sources bypass the table.
  const int32_t age = GetFileAge(source);
  if (age <= 0) {
    DebugTrace("SOLVAN:THDB: age <= 0, resized");
    return ResizeImage(image, width, height);
  }
  const gfx::ImageFormat format = image.RawFormat();
  // Unknown is let through to the look-up, so a picture without a format can still use a thumbnail
  // stored earlier for the same source. It does not add one, since SaveThumbnail refuses the
  // format.
  if (format != gfx::ImageFormat::Unknown && !Storable(format)) {
    DebugTrace("SOLVAN:THDB: cannot create thumbnails for this format");
    return ResizeImage(image, width, height);
  }
  if (ComPtr<IDBTable> rows = Rows(
          "select id , file_age , width , height , thumbnail_file , last_used from thumbnails where source_file = ?",
          source)) {
    DebugTrace("SOLVAN:THDB: got thumbnail list");
    for (; !rows->Eof(); rows->Next()) {
      // A row of another size is passed over without a look at its age, so it stays even when the
      // source has changed.
      if (FieldInt(*rows, 2) != width || FieldInt(*rows, 3) != height) continue;
      const int32_t id = FieldInt(*rows, 0);
      const std::string path = folder_ + FieldText(*rows, 4);
      if (FieldInt(*rows, 1) == age) {
        gfx::Image found = Load(path);
        if (found.Ok()) {
          Touch(id, FieldInt(*rows, 5));
          DebugTrace("SOLVAN:THDB: match found");
          return found;
        }
      }
      // Reached for a row of the right size that is either outdated or cannot be loaded. The loop
      // goes on, as a further row may have the same size.
      DeleteRow(id, path);
    }
  }
  DebugTrace("SOLVAN:THDB: no match, creating one");
  gfx::Image result = ResizeImage(image, width, height);
  DebugTrace("SOLVAN:THDB: saving new one");
  SaveThumbnail(source, image, result, age);
  DebugTrace("SOLVAN:THDB: saved");
  return result;
}

// Here width and height are a box and the result may be smaller. The table is searched before the
// resource is asked for its picture, so a hit spares the decoding of the source. The placement is
// set on every path that returns.
gfx::Image TDBMaker::MakeFromResource(TImageResource& resource, const TImageFormatResource& format, int width,
                                      int height, gfx::Rect& placement) {
  const std::string source = resource.Source();
  DebugTraceFmt("SOLVAN:THDB: getting \"%s\" (%d x %d)", {source, width, height});
  const int32_t age = GetFileAge(source);
  if (age <= 0) {
    gfx::Image result = TDefaultMaker::MakeFromResource(resource, format, width, height, placement);
    DebugTrace("SOLVAN:THDB: age <= 0, resized");
    return result;
  }
  // Decided by the extension alone, before a query or any decoding; a PNG under another name is
  // held back later, when SaveThumbnail looks at its real format.
  if (SameText(fs::path(source).extension().string(), ".png")) {
    gfx::Image result = TDefaultMaker::MakeFromResource(resource, format, width, height, placement);
    DebugTrace("SOLVAN:THDB: Will not create thumbnails for png");
    return result;
  }
  if (ComPtr<IDBTable> rows = Rows(
          "select id , file_age , width , height , thumbnail_file , source_width , source_height , last_used"
          " from thumbnails where source_file = ?",
          source)) {
    DebugTrace("SOLVAN:THDB: got thumbnail list");
    for (; !rows->Eof(); rows->Next()) {
      const int32_t id = FieldInt(*rows, 0);
      const std::string path = folder_ + FieldText(*rows, 4);
      if (FieldInt(*rows, 1) != age) {
        // The source changed: none of its sizes is good any more.
        DeleteRow(id, path);
        continue;
      }
      gfx::Rect fitted;
      // Repeats the fit for the source size kept in the row: 2400 x 1600 in a box of 256 x 256
      // gives 256 x 171, and the row is usable if its thumbnail has just that size. The position
      // inside the box depends on the request, which is why the placement is computed here and not
      // stored.
      FitImageRect(gfx::Rect{0, 0, width, height}, FieldInt(*rows, 5), FieldInt(*rows, 6), format.VAlign,
                   format.HAlign, format.Enlarge, format.Mode, fitted);
      if (fitted.width != FieldInt(*rows, 2) || fitted.height != FieldInt(*rows, 3)) continue;
      gfx::Image found = Load(path);
      if (found.Ok()) {
        placement = fitted;
        Touch(id, FieldInt(*rows, 7));
        DebugTrace("SOLVAN:THDB: match found");
        return found;
      }
      DeleteRow(id, path);
    }
  }
  DebugTrace("SOLVAN:THDB: no match, creating one");
  // The picture may have been decoded at a reduced size. SaveThumbnail therefore stores the size
  // of the original source, which the fit above needs on the next look-up.
  const gfx::Image& image = *resource.GetImageAtLeast(width, height);
  gfx::Image result = FitAndResizeImage(image, format, width, height, placement);
  DebugTrace("SOLVAN:THDB: saving new one");
  SaveThumbnail(source, image, result, age);
  DebugTrace("SOLVAN:THDB: saved");
  return result;
}

void TDBMaker::SaveThumbnail(const std::string& source, const gfx::Image& source_image,
                             const gfx::Image& thumbnail, int32_t age) {
  // The last gate before storing. It looks at the format of the source, not of the thumbnail, so a
  // GIF requested as a resource is searched for and reduced but ends here.
  if (!db_ || age <= 0 || !source_image.Ok() || !thumbnail.Ok() || !Storable(source_image.RawFormat())) return;
  int32_t id = 0;
  try {
    // Today's use counts, so that the cleaner also takes thumbnails that are
    // never shown again.
    db_->ExecArgs(
        "insert into thumbnails ( source_file , file_age , width , height , thumbnail_file , source_width ,"
        " source_height , last_used ) values ( ? , ? , ? , ? , ? , ? , ? , ? )",
        {source, age, thumbnail.Width(), thumbnail.Height(), kPlaceholderFile, SourcePictureWidth(source_image),
         SourcePictureHeight(source_image), Today()});
    // SQLite keeps this value per connection, so inserts by other makers, which have connections
    // of their own, cannot change it between the two calls.
    id = db_->LastInsertRowId();
  } catch (const std::exception&) {
    return;
  }
  char name_text[16];
  // The name is the id in hexadecimal: 10 becomes a.tmp and 255 becomes ff.tmp. The longest, eight
  // digits with the extension and the terminator, needs 13 of the 16 bytes.
  std::snprintf(name_text, sizeof name_text, "%x.tmp", static_cast<unsigned>(id));
  const std::string name = name_text;
  const std::string path = folder_ + name;
  bool stored = thumbnail.Save(path, *encoder_, gfx::EncoderParameters::Quality(int(quality_))) == gfx::Status::Ok;
  if (stored) {
    try {
      db_->ExecArgs("update thumbnails set thumbnail_file = ? where id = ?", {name, id});
    } catch (const std::exception&) {
      stored = false;
    }
  }
  if (!stored) {
    // No row may name a file that is not there, nor a file stay without a row.
    RemoveFile(path);
    try {
      db_->ExecArgs("delete from thumbnails where id = ?", {id});
    } catch (const std::exception&) {
    }
    return;
  }
  // Comes last, so that a thumbnail whose file or row failed is not cached. The next request for
  // this path can then be met without reading the JPEG back.
  if (cache_) cache_->Put(path, thumbnail);
}

// ---- The cleaner ----

void RunCleaner(std::stop_token stop, std::string path, std::shared_ptr<Clock> clock, bool idle) {
  // The arguments were passed by value, so the thread keeps the clock alive itself and does not
  // touch the database object.
  if (idle) SetIdlePriority();
  ComPtr<ILogger> log = MakeCom<TODSLogger>("SOLVAN:THUMBNAIL CLEANER:");
  const std::string folder = fs::path(path).parent_path().string() + "/";
  // A DATE counts days, so one second is 1 / 86400.
  constexpr double kSecond = 1.0 / 86400;
  log->Log("Started");
  // Already due, so the first check follows the first sleep, one second after the start.
  DATE next = clock->Now();
  while (!stop.stop_requested()) {
    // Waiting in steps of a second keeps the due time a plain comparison with the clock. False
    // means that a stop was requested.
    if (!clock->Sleep(1000, stop)) break;
    const DATE now = clock->Now();
    // A millisecond's grace against the rounding of date-time sums.
    if (now + kSecond / 1000 < next) continue;
    log->Log("Checking for old thumbnails");
    try {
      ComPtr<IDB> db = Connect(path);
      // The comparison is strict: on day 46000 the limit is 45993, so a thumbnail last used on
      // 45992 is taken and one used on 45993 is kept. Rows with the date 0 are left out. The
      // oldest comes first, which makes row 0 the one to delete.
      ComPtr<IDBTable> rows = db->GetTableArgs(
          "select id , thumbnail_file , last_used from thumbnails where last_used > 0 and last_used < ?"
          " order by last_used",
          {DayNumber(now) - 7});
      const int count = rows->RowCount();
      if (count == 0) {
        next = now + 6 * 3600 * kSecond;
        log->Log("No old thumbnails found");
      } else {
        log->LogFmt("%d old thumbnails found", {count});
        const std::string name = FieldText(*rows, 1);
        // One thumbnail goes per check, which spreads a large clean-up over time. The row is
        // deleted before the file: if the database is locked, the exception leaves both in place
        // for the next attempt.
        db->ExecArgs("delete from thumbnails where id = ?", {FieldInt(*rows, 0)});
        log->LogFmt("Deleted \"%s\" from the DB", {name});
        std::error_code ec;
        // An empty name would make the path that of the folder itself.
        if (!name.empty() && fs::remove(folder + name, ec)) log->LogFmt("Deleted \"%s\" from disk", {name});
        // A count of 1 means that the last old thumbnail has just gone, so six hours pass before
        // the next look; with more waiting it is 30 seconds.
        next = now + (count == 1 ? 6 * 3600 : 30) * kSecond;
      }
    } catch (const std::exception&) {
      // A locked or unreadable database is tried again after a minute; the thread does not end.
      next = now + 60 * kSecond;
    }
    log->LogFmt("Next check will be %s", {solvan::locale::DateTimeToText(next, solvan::locale::ProcessFormatSettings())});
  }
}

// ---- The preloader ----

void RunPreloader(std::stop_token stop, std::string path, std::shared_ptr<TImageCache> cache, bool idle) {
  if (idle) SetIdlePriority();
  const std::string folder = fs::path(path).parent_path().string() + "/";
  int loaded = 0;
  std::vector<std::string> names;
  try {
    {
      // The names are copied out within this block, so the connection is closed before the slower
      // reading of the pictures begins.
      ComPtr<IDB> db = Connect(path);
      // The product is cut to a whole number: a capacity of 50 gives 40 and one of 5 gives 4. The
      // remaining fifth is left for pictures that come into use meanwhile.
      const int limit = static_cast<int>(0.8 * cache->Capacity());
      ComPtr<IDBTable> rows =
          db->GetTableArgs("select thumbnail_file from thumbnails order by last_used desc limit ?", {limit});
      if (rows->RowCount() == 0) return;
      DebugTrace("SOLVAN:THPRELOAD: starting thumbnail preload");
      for (; !rows->Eof(); rows->Next()) names.push_back(FieldText(*rows, 0));
    }
    // The least recently used first, so that the most recent ends in front.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (stop.stop_requested()) break;
      const std::string file = folder + *it;
      std::error_code ec;
      // Skips rows that have no file behind them, such as one still carrying the placeholder name.
      // The row itself is left for a look-up or the cleaner to delete.
      if (it->empty() || !fs::is_regular_file(file, ec)) continue;
      gfx::Image picture = gfx::Image::FromFile(file);
      if (!picture.Ok()) continue;
      cache->Put(file, picture);
      ++loaded;
      // Spreads the disk work: 40 thumbnails take at least 200 ms. This is real time, not that of
      // the Clock.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } catch (const std::exception&) {
  }
  // Also reached after a stop or an error, so the number is what was loaded up to then.
  DebugTraceFmt("SOLVAN:THPRELOAD: exiting, preloaded %d thumbnails", {loaded});
}

// Everything a failed start leaves of a database file.
void DiscardDatabase(const std::string& path, const std::string& folder, TImageCache* cache) {
  // SQLite would take a journal left beside the new file for its own and could try to roll it
  // back, so the side files go with the database.
  for (const char* tail : {"", "-journal", "-wal", "-shm"}) RemoveFile(path + tail);
  // The thumbnails of the lost index: new rows reuse their names.
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (SameText(it->path().extension().string(), ".tmp")) RemoveFile(it->path().string());
  // Ids start at 1 again in the new table, so a cached picture under the path of the old 1.tmp
  // would otherwise be shown for another source.
  if (cache)
    for (const std::string& key : cache->Keys())
      if (key.starts_with(folder)) cache->Remove(key);
}

}  // namespace

// ---- The database object ----

TThumbnailDB::TThumbnailDB(const std::string& folder, int64_t quality, Options options)
    : folder_(folder),
      quality_(quality < 0 || quality > 100 ? 100u : static_cast<uint32_t>(quality)),
      clock_(options.clock ? std::move(options.clock) : Clock::System()),
      cache_(options.cache) {
  // The aliasing constructor with an empty owner gives a pointer that tests as set but does not
  // delete its target, as the program-wide cache is not owned here. A cache given in the options
  // takes precedence, even when use_cache is false.
  if (!cache_ && options.use_cache) cache_ = std::shared_ptr<TImageCache>(std::shared_ptr<TImageCache>(), &ThumbnailCache());
  // An empty folder is the way to switch the store off: no file is made, no thread is started and
  // GetMaker returns the plain maker.
  if (folder_.empty()) return;
  if (folder_.back() != '/') folder_ += '/';
  try {
    Open();
  } catch (const std::exception& e) {
    MainLogger->Log(e.what());
    return;
  }
  MainLogger->LogFmt("Using thumbnail database \"%s\"", {path_});
  enabled_ = true;
  // The threads start last, once Open has proved that the table can be read. The jthread passes
  // its stop token as the first argument.
  cleaner_ = std::jthread(RunCleaner, path_, clock_, options.idle_priority);
  if (cache_) preloader_ = std::jthread(RunPreloader, path_, cache_, options.idle_priority);
}

// Prepares the file and throws if that fails; the connection used here is closed again on return.
// The encoder is looked for first, so that without one no folder or file is created.
void TThumbnailDB::Open() {
  if (!gfx::FindEncoder("image/jpeg"))
    throw std::runtime_error("Will not use thumbnail database because the GDI+ JPEG encoder could not be found");
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec || !fs::is_directory(folder_))
    throw std::runtime_error(Format("Failed to create thumbnails directory \"%s\" : %s",
                                    {folder_, ec ? ec.message() : std::string("not a directory")}));
  path_ = folder_ + "thumbnails.dat";
  // Noted before the open, which may itself create the file. It separates a damaged old database,
  // worth one rebuild, from a place where none can be made.
  const bool existed = fs::exists(path_, ec);
  try {
    ComPtr<IDB> db = OpenCreatedDatabase(path_, kCreationScript, true);
    CheckTable(*db);
    return;
  } catch (const std::exception& e) {
    if (!existed) throw std::runtime_error(Format("Failed to create thumbnails database \"%s\" : %s", {path_, e.what()}));
    // The file is only a cache: a damaged one is made anew rather than
    // turning thumbnails off for every later run.
    MainLogger->LogFmt("Failed to open thumbnails database \"%s\" : %s", {path_, e.what()});
  }
  DiscardDatabase(path_, folder_, cache_.get());
  // The one further attempt. If it fails too, the exception reaches the constructor, which logs it
  // and leaves the store disabled.
  try {
    ComPtr<IDB> db = OpenCreatedDatabase(path_, kCreationScript, true);
    CheckTable(*db);
  } catch (const std::exception& e) {
    throw std::runtime_error(Format("Failed to create thumbnails database \"%s\" : %s", {path_, e.what()}));
  }
}

// Both stops are requested before the members are destroyed. Each jthread joins in its own
// destructor, and by then the other is already on its way out, so the two waits overlap.
TThumbnailDB::~TThumbnailDB() {
  cleaner_.request_stop();
  preloader_.request_stop();
}

// Opens a connection for each maker. If that fails, the caller still gets a maker that reduces
// pictures, just without storing them.
ComPtr<IThumbnailMaker> TThumbnailDB::GetMaker() {
  if (enabled_) {
    try {
      return MakeCom<TDBMaker>(Connect(path_), folder_, quality_, gfx::FindEncoder("image/jpeg"), clock_, cache_);
    } catch (const std::exception&) {
    }
  }
  return MakeCom<TDefaultMaker>();
}

// ---- The program's database ----

namespace {

std::mutex g_program_lock;
std::shared_ptr<TThumbnailDB> g_program_db;

}  // namespace

// The previous database is closed first. The installed function holds a reference to the new one,
// so that it lives at least as long as makers can be requested through it.
void solvan::screens::OpenThumbnailDatabase(bool cache, const std::string& folder, int64_t quality) {
  CloseThumbnailDatabase();
  auto db = std::make_shared<TThumbnailDB>(cache ? folder : std::string(), quality);
  {
    std::lock_guard lock(g_program_lock);
    g_program_db = db;
  }
  SetThumbnailMakerSource([db] { return db->GetMaker(); });
}

void solvan::screens::CloseThumbnailDatabase() {
  // The installed function holds a reference as well, so it is withdrawn first; otherwise letting
  // go of the global pointer would not end the database.
  SetThumbnailMakerSource(nullptr);
  // Declared outside the locked block, so that a last reference is dropped after the lock is free.
  // Destroying the database waits for its threads, and the lock should not be held for that long.
  std::shared_ptr<TThumbnailDB> old;
  {
    std::lock_guard lock(g_program_lock);
    old.swap(g_program_db);
  }
}
