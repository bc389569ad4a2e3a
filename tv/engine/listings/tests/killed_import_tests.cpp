// An XMLTV update killed at any moment: the engine's test program imports a
// generated guide from a folder and is killed with SIGKILL, and what it
// leaves behind is checked with Debian's sqlite3.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/tv_test_process.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/listings/lineups.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/update/import_plugin.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateParts;
using solvan::oleauto::DateToParts;
using solvan::oleauto::Now;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::objects::OleCheck;
using solvan::files::kInstallKeyPath;

namespace {

namespace fs = std::filesystem;

// The guide's size: large enough that every pass of an update (counting,
// stop-time scan, import, purge, commit) lasts long enough for kills to fall
// inside it, small enough that the twenty sanitized rounds end within a
// minute on two cores.
constexpr int kProgrammes = 2000;

class KilledImportTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { solvan::tv::UseTVTypeLibraryFiles(SUITE_TYPELIB, TV_TYPELIB); }
  void SetUp() override {
    setenv("SOLVAN_RUNTIME_DIR", (root_ + "run").c_str(), 1);
    // In a sanitized build the engine's updates below are most of this
    // test's time: they keep their checks but unwind allocations quickly and
    // keep little freed memory (later options win).
    if (const char* options = getenv("ASAN_OPTIONS")) {
      saved_asan_options_ = options;
      had_asan_options_ = true;
    }
    setenv("ASAN_OPTIONS",
           (saved_asan_options_ +
            ":fast_unwind_on_malloc=1:malloc_context_size=4:max_malloc_fill_size=0:quarantine_size_mb=16")
               .c_str(),
           1);
    RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
    key.SetString("library", root_ + "library/");
    key.SetString("data", root_ + "data/");
    fs::create_directories(root_ + "data/tv");
    fs::create_directories(guides_);
    fs::create_directories(saved_);
  }
  void TearDown() override {
    unsetenv("SOLVAN_RUNTIME_DIR");
    if (had_asan_options_)
      setenv("ASAN_OPTIONS", saved_asan_options_.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
  }

  static std::pair<int, std::string> Engine(std::vector<std::string> args) {
    args.insert(args.begin(), SOLVAN_TVENGINE);
    return tvtest::RunProgram(args);
  }
  static std::string Sqlite(const std::string& file, const std::string& sql) {
    auto [status, out] = tvtest::RunProgram({SOLVAN_SQLITE3, "-batch", file, sql});
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  // The update as a separate process, killed after `wait` unless it ends
  // first; true when it was killed.
  static bool ImportKilledAfter(std::chrono::milliseconds wait) {
    solvan::process::TChildOptions options;
    options.argv = {SOLVAN_TVENGINE, "import", "1"};
    options.idle_priority = false;
    // Its reports are not wanted, and a pipe that nobody read would hold it up.
    options.output = solvan::process::TChildOutput::Files;
    options.output_file = options.error_file = "/dev/null";
    solvan::process::TChildProcess updater(options);
    std::this_thread::sleep_for(wait);
    const bool killed = kill(updater.pid(), SIGKILL) == 0;
    updater.Wait(-1);
    return killed && updater.ExitCode() == 128 + SIGKILL;
  }

  // The listings file and the lineups as they are now, or back as saved.
  void Save() {
    for (const std::string& file : {Listings(), LineupsFile()}) fs::copy_file(file, Saved(file), fs::copy_options::overwrite_existing);
  }
  void Restore() {
    for (const std::string& file : {Listings(), LineupsFile()}) {
      // A journal of the killed run would undo the restored file's pages.
      for (const char* suffix : {"-journal", "-wal", "-shm"}) fs::remove(file + suffix);
      fs::copy_file(Saved(file), file, fs::copy_options::overwrite_existing);
    }
    if (fs::exists(Renamed())) fs::rename(Renamed(), Guide());
  }
  bool InProgress() {
    ComPtr<TTVLineups> lineups = MakeCom<TTVLineups>(solvan::tv::TLineupFolders{root_ + "library/", root_ + "data/"});
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups->GetLineup(1, lineup.put()));
    VARIANT_BOOL running = VARIANT_TRUE;
    OleCheck(lineup->get_IsImportInProgress(&running));
    return running != VARIANT_FALSE;
  }
  // The listings file's schema and rows, as a digest: the imported state is
  // tens of megabytes of text.
  std::string Digest() { return Sqlite(Listings(), ".sha3sum --schema"); }

  std::string Listings() const { return root_ + "data/tv/listings.1.dat"; }
  std::string LineupsFile() const { return root_ + "library/tv/lineups.dat"; }
  std::string Saved(const std::string& file) const { return saved_ + fs::path(file).filename().string(); }
  std::string Guide() const { return guides_ + "guide.xml"; }
  std::string Renamed() const { return Guide() + ".imported"; }

  ScopedTestRegistry registry_;
  std::string root_ = registry_.folder();
  std::string guides_ = root_ + "guides/";
  std::string saved_ = root_ + "saved/";
  std::string saved_asan_options_;
  bool had_asan_options_ = false;
};

TEST_F(KilledImportTest, AnUpdateKilledAtAnyMomentLeavesWholeFilesAndOneOfThreeStates) {
  // The guide starts tomorrow, so that no programme of it ends in the past
  // while the test runs, and every run imports the same rows.
  const DateParts tomorrow = DateToParts(Now() + 1);
  char start[16];
  std::snprintf(start, sizeof start, "%04d-%02d-%02d", tomorrow.year, tomorrow.month, tomorrow.day);
  const std::string programmes = std::to_string(kProgrammes);
  ASSERT_EQ(Engine({"make-xmltv", Guide(), "--channels", "5", "--days", "2", "--seed", "5", "--start", start,
                    "--programmes", programmes, "--no-stop", "37", "--overlap", "29", "--langs", "en,fr"}),
            std::make_pair(0, programmes + "\n"));
  ASSERT_EQ(Engine({"lineup-new", "Guide", std::string(solvan::tv::kXMLTVListingsPluginID), "mode=I", "dir=" + guides_,
                    "after-import=rename"}),
            std::make_pair(0, std::string("1\n")));
  ASSERT_EQ(Engine({"open", Listings()}).first, 0);
  // Old programmes, for the purge.
  const std::string old_day = std::to_string(DateTimeToPacked(Now() - 3));
  Sqlite(Listings(), "insert into programs ( id , channel_id , start_time , end_time , title ) values ( 1 , 1 , " +
                         old_day + " , " + old_day + " + 1 , 'Old' ) , ( 2 , 1 , " + old_day + " + 1 , " + old_day +
                         " + 2 , 'Older' )");
  Save();
  const std::string before = Digest();

  // Purged only: the same update over a guide that cannot be read.
  fs::rename(Guide(), guides_ + "guide.keep");
  std::ofstream(guides_ + "broken.xml") << "<tv><programme";
  ASSERT_EQ(Engine({"import", "1"}).first, 1);
  const std::string purged = Digest();
  fs::remove(guides_ + "broken.xml");
  fs::rename(guides_ + "guide.keep", Guide());
  ASSERT_NE(purged, before);
  Restore();

  const auto started = std::chrono::steady_clock::now();
  auto [status, out] = Engine({"import", "1"});
  const auto whole_run = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(status, 0) << out;
  ASSERT_TRUE(fs::exists(Renamed()));
  const std::string imported = Digest();
  ASSERT_NE(imported, purged);

  // Twenty moments spread over a whole run and a little beyond.
  std::mt19937 random(20261215);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  for (int i = 0; i < 20; ++i) {
    Restore();
    const auto wait = std::chrono::milliseconds(static_cast<int64_t>(whole_run.count() * 1.1 * (i + within(random)) / 20));
    SCOPED_TRACE("killed after " + std::to_string(wait.count()) + " ms of " + std::to_string(whole_run.count()));
    const bool killed = ImportKilledAfter(wait);
    EXPECT_EQ(Sqlite(Listings(), "pragma integrity_check; attach '" + LineupsFile() +
                                     "' as lineups; pragma lineups.integrity_check"),
              "ok\nok\n");
    const std::string now = Digest();
    const bool known = now == before || now == purged || now == imported;
    EXPECT_TRUE(known) << "neither before, purged nor imported (" << (killed ? "killed" : "ended") << ")";
    if (fs::exists(Renamed())) {
      EXPECT_TRUE(now == imported) << "renamed without the import";
    }
    if (!killed) {
      EXPECT_TRUE(now == imported && fs::exists(Renamed()));
    }
    EXPECT_FALSE(InProgress());
    if (!known) break;
  }
  // The update after the last kill succeeds.
  if (fs::exists(Renamed())) fs::rename(Renamed(), Guide());
  auto [again, text] = Engine({"import", "1"});
  EXPECT_EQ(again, 0) << text;
  EXPECT_TRUE(fs::exists(Renamed()));
}

}  // namespace
