/*
 * Runs the thumbnail store against real files: JPEG sources are written to a temporary folder,
 * makers are asked for reduced pictures, and the rows, files, log lines and traces that result are
 * compared with what is expected. The fixture supplies the folder, an image cache of capacity 50,
 * the captured program log and a clock that stands still until a test advances it. The two
 * background threads are watched differently: the cleaner through steps of that clock, the
 * preloader by polling its cache in real time. Rows are read and altered over connections separate
 * from those of the makers, so the checks see what has reached the database file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/db/db.h"
#include "host/screens/images/image_cache.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/thumbs/tests/thumbs_test_util.h"
#include "host/screens/thumbs/thumbnail_db.h"

using solvan::com::ComPtr;
using solvan::screens::CloseThumbnailDatabase;
using solvan::screens::GetThumbnailMaker;
using solvan::screens::OpenThumbnailDatabase;

using namespace thumbtest;

namespace {

// Starting at noon keeps the six hours that the cleaner test passes through within day 46000, so
// its cut-off stays at 46000 - 7 = 45993 throughout.
constexpr DATE kStart = 46000.5;  // noon of day 46000
constexpr int32_t kToday = 46000;

// One table row as read back. The column file_age is left out, since its value depends on when the
// source was written.
struct Row {
  int id;
  std::string source;
  int width, height;
  std::string file;
  int last_used;
  int source_width, source_height;
};

class ThumbnailDBTest : public testing::Test {
 protected:
  std::string Folder() const { return dir.Path() + "data/thumbnails/"; }
  std::string DbFile() const { return Folder() + "thumbnails.dat"; }

  // A cache given in `with` replaces the fixture's, which lets a test watch the preloader fill an
  // empty one. The fake clock goes to the makers and the cleaner alike, so "today" is the same day
  // for both.
  std::unique_ptr<TThumbnailDB> Open(int64_t quality = 65, std::shared_ptr<TImageCache> with = nullptr) {
    TThumbnailDB::Options options;
    options.clock = clock;
    options.cache = with ? with : cache;
    options.idle_priority = false;
    return std::make_unique<TThumbnailDB>(Folder(), quality, options);
  }

  std::string Jpeg(const std::string& name, int w = 400, int h = 300, gfx::ARGB colour = 0xFF2050C0) {
    return Write(Picture(w, h, colour, 0xFFE0E0E0), dir.File(name));
  }

  // Opens a connection of its own for each call and orders by id, so an index into the result
  // follows the order in which the rows were inserted.
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    ComPtr<IDB> db = TSQLiteDatabase::Create(DbFile());
    ComPtr<IDBTable> t = db->GetTable(
        "select id , source_file , width , height , thumbnail_file , last_used , source_width , source_height"
        " from thumbnails order by id");
    // Null fields read as 0; the row that the PNG test inserts by hand has no last_used and no
    // source size.
    auto num = [&](int c) { return t->Field(c) ? std::atoi(t->Field(c)) : 0; };
    for (; !t->Eof(); t->Next())
      rows.push_back({num(0), t->Field(1), num(2), num(3), t->Field(4), num(5), num(6), num(7)});
    return rows;
  }

  void Exec(const std::string& sql) { TSQLiteDatabase::Create(DbFile())->Exec(sql); }

  // A fresh resource for each call means that no picture decoded by an earlier call is carried
  // over; a repeated look-up has to be answered by the database or the cache.
  static gfx::Image FromResource(IThumbnailMaker& maker, const std::string& source, int w, int h,
                                 gfx::Rect* placement = nullptr) {
    TImageResource resource(source);
    gfx::Rect where;
    gfx::Image result = maker.MakeFromResource(resource, TImageFormatResource(), w, h, where);
    if (placement) *placement = where;
    return result;
  }

  TempDir dir;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kStart);
  std::shared_ptr<TImageCache> cache = std::make_shared<TImageCache>(50);
  MainLogCapture log;
};

// ---- Start-up ----

TEST_F(ThumbnailDBTest, WithoutAFolderNothingIsMadeAndMakersOnlyReduce) {
  // With false the folder is replaced by an empty string, which leaves the database disabled, so
  // the maker handed out is the plain reducing one. 400 x 300 fitted into 100 x 100 gives 100 x
  // 75.
  OpenThumbnailDatabase(false, Folder(), 65);
  ComPtr<IThumbnailMaker> maker = GetThumbnailMaker();
  gfx::Rect placement;
  gfx::Image result = maker->MakeFromFile(Jpeg("a.jpg"), 0, 100, 100, placement);
  CloseThumbnailDatabase();
  EXPECT_EQ(result.Width(), 100);
  EXPECT_EQ(result.Height(), 75);
  EXPECT_FALSE(Exists(dir.Path() + "data"));
  EXPECT_EQ(log.Text().find("Using thumbnail database"), std::string::npos);

  TThumbnailDB off("", 65);
  EXPECT_FALSE(off.Enabled());
  EXPECT_FALSE(off.ThreadsStarted());
}

TEST_F(ThumbnailDBTest, CreatesTheTableAndIndexAndLogsTheFile) {
  // The table must exist as soon as the constructor returns, before a maker is asked for, because
  // the cleaner and the preloader query it from the start.
  auto db = Open();
  ASSERT_TRUE(db->Enabled());
  EXPECT_TRUE(db->ThreadsStarted());
  EXPECT_NE(log.Text().find("Using thumbnail database \"" + DbFile() + "\""), std::string::npos) << log.Text();
  EXPECT_EQ(Sqlite(DbFile(), "select name from pragma_table_info('thumbnails') order by cid;"),
            "id\nsource_file\nsource_width\nsource_height\nfile_age\nwidth\nheight\nthumbnail_file\nlast_used\n");
  EXPECT_EQ(Sqlite(DbFile(), "select name from sqlite_master where type = 'index' and tbl_name = 'thumbnails';"),
            "thumbnails_index\n");
}

TEST_F(ThumbnailDBTest, ADamagedDatabaseFileIsMadeAnew) {
  // 4096 times 'x' is no SQLite header, so the first open fails although the file exists, and that
  // is the case in which the store starts afresh. The stale 1.tmp has to go as well: ids begin at
  // 1 again, and the first new thumbnail takes that very name.
  std::filesystem::create_directories(Folder());
  { std::ofstream(DbFile()) << std::string(4096, 'x'); }
  { std::ofstream(Folder() + "1.tmp") << "stale"; }
  auto db = Open();
  EXPECT_TRUE(db->Enabled());
  EXPECT_NE(log.Text().find("Failed to open thumbnails database \"" + DbFile() + "\""), std::string::npos);
  EXPECT_FALSE(Exists(Folder() + "1.tmp"));
  ComPtr<IThumbnailMaker> maker = db->GetMaker();
  FromResource(*maker, Jpeg("a.jpg"), 100, 100);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].file, "1.tmp");
}

TEST_F(ThumbnailDBTest, FilesAreNamedByHexIdAndHoldJpeg) {
  auto db = Open();
  ComPtr<IThumbnailMaker> maker = db->GetMaker();
  // Ten sources are the fewest that show the base of the names: id 10 must become a.tmp, not
  // 10.tmp.
  for (int i = 1; i <= 10; ++i) FromResource(*maker, Jpeg("p" + std::to_string(i) + ".jpg"), 64, 64);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0].file, "1.tmp");
  EXPECT_EQ(rows[9].file, "a.tmp");
  for (const char* name : {"1.tmp", "a.tmp"}) {
    const std::string bytes = ReadFile(Folder() + name);
    ASSERT_GE(bytes.size(), 2u) << name;
    // FF D8 is the start-of-image marker of a JPEG stream, whatever the extension of the file
    // says.
    EXPECT_EQ(uint8_t(bytes[0]), 0xFF);
    EXPECT_EQ(uint8_t(bytes[1]), 0xD8);
  }
  // Every new row counts as used today, so that the cleaner takes it in time.
  for (const Row& r : rows) EXPECT_EQ(r.last_used, kToday) << r.file;
}

TEST_F(ThumbnailDBTest, QualityOutsideZeroToHundredIsHundred) {
  struct Case {
    int64_t setting;
    uint32_t held;
  };
  // Both ends are passed over, 150 above and -5 below, and each must give 100 rather than the
  // nearest limit; 100 and 65 are kept as they are.
  for (const Case& c : {Case{150, 100}, Case{-5, 100}, Case{100, 100}, Case{65, 65}}) {
    SCOPED_TRACE(c.setting);
    // Every case gets a folder of its own, so its first thumbnail is 1.tmp again. It is declared
    // before the database, which is therefore destroyed, and its threads joined, while the folder
    // still exists.
    TempDir own;
    TThumbnailDB::Options options;
    options.clock = clock;
    options.use_cache = false;
    options.idle_priority = false;
    TThumbnailDB db(own.Path() + "t/", c.setting, options);
    EXPECT_EQ(db.Quality(), c.held);
    ComPtr<IThumbnailMaker> maker = db.GetMaker();
    FromResource(*maker, Write(Picture(300, 200, 0xFF336699, 0xFFCC9933), own.File("q.jpg")), 100, 100);
    std::vector<int> table = FirstQuantTable(ReadFile(own.Path() + "t/1.tmp"));
    ASSERT_EQ(table.size(), 64u);
    // At quality 100 every step of the table is 1.
    EXPECT_EQ(std::count(table.begin(), table.end(), 1) == 64, c.held == 100);
  }
}

// ---- Rows ----

TEST_F(ThumbnailDBTest, ARepeatedLookUpIsAnsweredFromTheStoredFile) {
  // 2400 x 1600 in a box of 256 x 256 is scaled by 256 / 2400, and 1600 * 256 / 2400 = 170.67
  // rounds to 171. The second look-up must reach the same 256 x 171 from the source size kept in
  // the row, without decoding the source; a reduced size in the row could round differently and
  // miss.
  auto db = Open();
  ComPtr<IThumbnailMaker> maker = db->GetMaker();
  const std::string source = Jpeg("big.jpg", 2400, 1600);
  TImageResource resource(source);
  gfx::Rect first;
  gfx::Image made = maker->MakeFromResource(resource, TImageFormatResource(), 256, 256, first);
  EXPECT_EQ(first.width, 256);
  EXPECT_EQ(first.height, 171);
  EXPECT_EQ(made.Width(), 256);
  // The source was decoded reduced; its own size is what the row keeps.
  const gfx::Image* decoded = resource.GetImageAtLeast(256, 256);
  EXPECT_LT(decoded->Width(), 2400);
  EXPECT_EQ(decoded->OriginalWidth(), 2400);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].source_width, 2400);
  EXPECT_EQ(Rows()[0].source_height, 1600);

  // The first pass may be answered from memory; the second empties the cache, so the picture has
  // to come from the JPEG on disk. The placement must be the same both times.
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached);
    if (!cached) cache->Clear();
    TraceCapture trace;
    gfx::Rect again;
    gfx::Image found = FromResource(*maker, source, 256, 256, &again);
    EXPECT_EQ(again, first);
    EXPECT_EQ(found.Width(), 256);
    EXPECT_EQ(found.Height(), 171);
    EXPECT_NE(trace.Text().find("SOLVAN:THDB: match found"), std::string::npos);
    EXPECT_EQ(trace.Text().find("no match"), std::string::npos);
  }
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(ThumbnailDBTest, LastUsedIsWrittenWhenAThumbnailIsUsedOnALaterDay) {
  // The first repeat falls on the same day and leaves the date alone; after one day the next use
  // writes 46001. The last part does the same for a thumbnail made from a picture, two days after
  // the start, giving 46002.
  auto db = Open();
  ComPtr<IThumbnailMaker> maker = db->GetMaker();
  const std::string source = Jpeg("a.jpg");
  FromResource(*maker, source, 100, 100);
  FromResource(*maker, source, 100, 100);
  EXPECT_EQ(Rows()[0].last_used, kToday);
  // The default of one sleeper is the cleaner. It does wake and check on each of these steps, but
  // the dates lie within the last seven days, so it deletes no row.
  ASSERT_TRUE(clock->Advance(86'400'000));
  FromResource(*maker, source, 100, 100);
  EXPECT_EQ(Rows()[0].last_used, kToday + 1);
  const gfx::Image picture = gfx::Image::FromFile(source);
  ASSERT_TRUE(clock->Advance(86'400'000));
  maker->MakeFromImage(source, picture, 100, 100);  // a size of its own: a new row
  maker->MakeFromImage(source, picture, 100, 100);
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_EQ(Rows()[1].last_used, kToday + 2);
}

TEST_F(ThumbnailDBTest, AChangedSourceReplacesItsRowsAsEachMethodSays) {
  // Ids tell the story: 1 and 2 are the sizes 100 and 50. After the first change the request by
  // image drops row 1 and adds 3, leaving the outdated row 2 alone. After the second change the
  // request by resource finds both 2 and 3 with an old file age, drops them and adds 4.
  auto db = Open();
  ComPtr<IThumbnailMaker> maker = db->GetMaker();
  const std::string source = Jpeg("a.jpg", 400, 400);
  const gfx::Image picture = gfx::Image::FromFile(source);
  maker->MakeFromImage(source, picture, 100, 100);
  maker->MakeFromImage(source, picture, 50, 50);
  ASSERT_EQ(Rows().size(), 2u);

  // By image: only the row of the size asked for goes.
  TouchLater(source);
  maker->MakeFromImage(source, picture, 100, 100);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 2);
  EXPECT_EQ(rows[0].width, 50);
  EXPECT_EQ(rows[1].id, 3);
  EXPECT_FALSE(Exists(Folder() + "1.tmp"));

  // By resource: every size of the changed source goes.
  TouchLater(source);
  FromResource(*maker, source, 100, 100);
  rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 4);
  EXPECT_EQ(rows[0].width, 100);
  for (const char* gone : {"2.tmp", "3.tmp"}) EXPECT_FALSE(Exists(Folder() + gone)) << gone;
  EXPECT_TRUE(Exists(Folder() + "4.tmp"));
}

TEST_F(ThumbnailDBTest, AThumbnailFileDeletedByHandIsMadeAgainUnderANewId) {
  auto db = Open();
  ComPtr<IThumbnailMaker> maker = db->GetMaker();
  const std::string source = Jpeg("a.jpg");
  FromResource(*maker, source, 100, 100);
  std::filesystem::remove(Folder() + "1.tmp");
  // Without this the picture held in memory could answer and the missing file would go unnoticed.
  // With it the load fails, the row is deleted and a new one is inserted; as ids are not reused,
  // it gets 2.
  cache->Clear();
  gfx::Image again = FromResource(*maker, source, 100, 100);
  EXPECT_EQ(again.Width(), 100);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 2);
  EXPECT_EQ(rows[0].file, "2.tmp");
  EXPECT_TRUE(Exists(Folder() + "2.tmp"));
}

TEST_F(ThumbnailDBTest, SomeSourcesAreReducedButNeverStored) {
  // The sources drop out at different points. The PNG is stopped by its extension or its format,
  // the web address and the missing file by having no file age, and the GIF requested as a
  // resource only when its thumbnail is about to be saved.
  auto db = Open();
  ComPtr<IThumbnailMaker> maker = db->GetMaker();
  const std::string png = Write(Picture(200, 100, 0xFF00FF00), dir.File("p.png"), "image/png");
  const std::string gif = dir.File("g.gif");
  {
    // A 2 x 1 GIF: its header, a two-colour table and one frame.
    const unsigned char bytes[] = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 255,
                                   0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x0A, 0, 0x3B};
    std::ofstream(gif, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  for (const std::string& source :
       {png, gif, std::string("http://127.0.0.1:9/none.jpg"), dir.File("missing.jpg")}) {
    SCOPED_TRACE(source);
    gfx::Rect placement;
    FromResource(*maker, source, 40, 40, &placement);
    maker->MakeFromImage(source, gfx::Image::FromFile(source), 40, 40);
  }
  EXPECT_TRUE(Rows().empty());

  // A PNG is not even looked up: a row under its name stays unused.
  Exec("insert into thumbnails ( source_file , file_age , width , height , thumbnail_file ) values ( '" + png +
       "' , 1 , 40 , 20 , 'x.tmp' )");
  // 200 x 100 fits into 40 x 40 as 40 x 20, the very size of the row just inserted, so a look-up
  // would have met it. The absent "got thumbnail list" shows that none took place, and (20, 10) is
  // the middle of the freshly reduced picture.
  TraceCapture trace;
  gfx::Image reduced = FromResource(*maker, png, 40, 40);
  EXPECT_EQ(reduced.GetPixel(20, 10), 0xFF00FF00u);
  EXPECT_NE(trace.Text().find("SOLVAN:THDB: Will not create thumbnails for png"), std::string::npos);
  EXPECT_EQ(trace.Text().find("got thumbnail list"), std::string::npos);
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(ThumbnailDBTest, SourcesAreStoredAndFoundWithTheirOwnText) {
  // The source name is the key of the look-up, so it has to survive quotes unchanged and be
  // compared with regard to case. Each file has its own colour, which exposes a thumbnail handed
  // out for the wrong name.
  auto db = Open();
  ComPtr<IThumbnailMaker> maker = db->GetMaker();
  // Both quote kinds, and two files that differ by case only.
  const std::string quoted = Jpeg("a\"b'c.jpg", 200, 200, 0xFFFF0000);
  const std::string upper = Jpeg("A.jpg", 200, 200, 0xFF0000FF);
  const std::string lower = Jpeg("a.jpg", 200, 200, 0xFF00FF00);
  for (const std::string& source : {quoted, upper, lower}) FromResource(*maker, source, 50, 50);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].source, quoted);
  EXPECT_EQ(rows[1].source, upper);
  EXPECT_EQ(rows[2].source, lower);
  cache->Clear();
  // Pixel (10, 25) lies in the left half, which carries the file's colour. The shifts 16, 0 and 8
  // pick red, blue and green, and the tolerance of 8 allows for the loss of two JPEG encodings.
  TraceCapture trace;
  EXPECT_NEAR(int(FromResource(*maker, quoted, 50, 50).GetPixel(10, 25) >> 16 & 0xFF), 255, 8);
  EXPECT_NEAR(int(FromResource(*maker, upper, 50, 50).GetPixel(10, 25) & 0xFF), 255, 8);
  EXPECT_NEAR(int(FromResource(*maker, lower, 50, 50).GetPixel(10, 25) >> 8 & 0xFF), 255, 8);
  EXPECT_EQ(Count(trace.Text(), "SOLVAN:THDB: match found"), 3);
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(ThumbnailDBTest, MakersOnSeveralThreadsStoreEveryThumbnail) {
  // A failed insert is swallowed by the maker, which still returns its picture, so a write lost to
  // a locked database shows up here as a missing row. The expected count is 4 * 8 = 32.
  auto db = Open();
  constexpr int kThreads = 4, kEach = 8;
  std::vector<std::string> sources;
  for (int i = 0; i < kThreads * kEach; ++i) sources.push_back(Jpeg("s" + std::to_string(i) + ".jpg", 120, 90));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread takes its own maker and with it its own connection; the writers meet only in
      // the database file and the shared cache.
      ComPtr<IThumbnailMaker> maker = db->GetMaker();
      for (int i = 0; i < kEach; ++i) FromResource(*maker, sources[t * kEach + i], 60, 60);
    });
  for (auto& th : threads) th.join();
  std::vector<Row> rows = Rows();
  EXPECT_EQ(rows.size(), size_t(kThreads * kEach));
  for (const Row& r : rows) EXPECT_TRUE(Exists(Folder() + r.file)) << r.file;
  EXPECT_EQ(Sqlite(DbFile(), "pragma integrity_check;"), "ok\n");
}

// ---- The cleaner and the preloader ----

TEST_F(ThumbnailDBTest, TheCleanerDeletesOneOldThumbnailEveryThirtySeconds) {
  // The update below sets rows 1, 2 and 3 to 45991, 45990 and 45989, all under the cut-off of
  // 45993, while row 4 stays at 46000. The oldest date goes first, so the order of deletion is 3,
  // 2, 1.
  auto db = Open();
  {
    ComPtr<IThumbnailMaker> maker = db->GetMaker();
    for (int i = 1; i <= 4; ++i) FromResource(*maker, Jpeg("c" + std::to_string(i) + ".jpg"), 40, 40);
  }
  // Three rows unused for 8 to 10 days, the oldest first to go; one recent.
  Exec("update thumbnails set last_used = " + std::to_string(kToday - 8) + " - id where id < 4");
  TraceCapture trace;
  auto ids = [&] {
    std::vector<int> left;
    for (const Row& r : Rows()) left.push_back(r.id);
    return left;
  };
  // Advance returns once the cleaner is asleep again, so its deletions are complete when the rows
  // are read. In seconds since the start, the checks fall at 1, 31 and 61; the step to 30 must
  // change nothing.
  ASSERT_TRUE(clock->Advance(1000));
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 4}));  // first check a second after start: 1 goes
  EXPECT_FALSE(Exists(Folder() + "3.tmp"));
  ASSERT_TRUE(clock->Advance(29'000));
  EXPECT_EQ(ids().size(), 3u);
  ASSERT_TRUE(clock->Advance(1000));
  EXPECT_EQ(ids(), (std::vector<int>{1, 4}));
  ASSERT_TRUE(clock->Advance(30'000));
  EXPECT_EQ(ids(), (std::vector<int>{4}));
  // The last old one found: the next check comes six hours later.
  ASSERT_TRUE(clock->Advance(6 * 3600'000 - 1000));
  const std::string before = trace.Text();
  EXPECT_EQ(Count(before, "SOLVAN:THUMBNAIL CLEANER: : Checking for old thumbnails"), 3) << before;
  EXPECT_EQ(Count(before, "3 old thumbnails found"), 1);
  EXPECT_EQ(Count(before, "1 old thumbnails found"), 1);
  EXPECT_NE(before.find("Deleted \"3.tmp\" from the DB"), std::string::npos);
  EXPECT_NE(before.find("Deleted \"3.tmp\" from disk"), std::string::npos);
  EXPECT_EQ(before.find("No old thumbnails found"), std::string::npos);

  TraceCapture later;
  ASSERT_TRUE(clock->Advance(1000));
  EXPECT_NE(later.Text().find("No old thumbnails found"), std::string::npos) << later.Text();
}

TEST_F(ThumbnailDBTest, ThePreloaderFillsFourFifthsOfTheCacheMostRecentInFront) {
  {
    // The inner block ends this database before the dates are altered, so both of its threads have
    // been joined and the preloader under test is the one started below.
    auto db = Open();
    ComPtr<IThumbnailMaker> maker = db->GetMaker();
    for (int i = 1; i <= 6; ++i) FromResource(*maker, Jpeg("r" + std::to_string(i) + ".jpg"), 30, 30);
  }
  // Most recent: 3, then 5, 1, 6, 2, 4.
  const std::map<int, int> days{{3, 60}, {5, 50}, {1, 40}, {6, 30}, {2, 20}, {4, 10}};
  for (const auto& [id, day] : days)
    Exec("update thumbnails set last_used = " + std::to_string(kToday - 100 + day) + " where id = " +
         std::to_string(id));
  // Four fifths of 5 is 4, so rows 3, 5, 1 and 6 are chosen. They are put in from the oldest to
  // the newest, 6, 1, 5, 3, which leaves 3 in front.
  auto small = std::make_shared<TImageCache>(5);
  TraceCapture trace;
  // All six rows are old enough for the cleaner, but the clock is not advanced here, so it sleeps
  // throughout and deletes none of them.
  auto db = Open(65, small);
  // The preloader pauses in real time, not on the fake clock, hence the polling, for at least ten
  // seconds before it gives up.
  for (int i = 0; i < 2000 && small->Count() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Destroying the database joins the preloader, so its closing trace line has been written when
  // it is looked for.
  db.reset();
  EXPECT_EQ(small->Keys(), (std::vector<std::string>{Folder() + "3.tmp", Folder() + "5.tmp", Folder() + "1.tmp",
                                                     Folder() + "6.tmp"}));
  EXPECT_NE(trace.Text().find("SOLVAN:THPRELOAD: exiting, preloaded 4 thumbnails"), std::string::npos);
}

}  // namespace
