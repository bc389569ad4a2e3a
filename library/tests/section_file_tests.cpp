/*
 * Checks the files behind sections and imports: how they are created, found, upgraded and deleted,
 * and what remains when the process writing them dies. Contents are mostly read with the separate
 * sqlite3 program, so that the library's own view of its data is not the only witness. Old or
 * unusable files are prepared by hand before the library opens them. For sudden deaths a forked
 * child runs library code until the parent kills it, after which the parent opens the same file.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "library/imports.h"
#include "library/tests/library_fixture.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::objects::OleCheck;

namespace libtest {
namespace {

using SectionFileTest = LibraryTest;

// Runs make in a child process and kills it after the given time (it may
// have finished by then).
void KillDuring(const std::function<void()>& make, std::chrono::microseconds after) {
  const pid_t pid = ::fork();
  // A failed assertion here only returns from this helper; the calling test goes on.
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Nothing may leave this block. An exception that got out would carry the child back into the
    // test runner as a second copy of it, and _exit ends the child without running destructors, so
    // it does not remove the temporary folder the parent still uses.
    try {
      make();
    } catch (...) {
    }
    ::_exit(0);
  }
  std::this_thread::sleep_for(after);
  ::kill(pid, SIGKILL);
  // Waiting makes sure that the child is really gone before the caller opens the same file.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// A kill at any moment of a creation leaves a file the next open takes: no
// file, a whole one, or an empty one that is made anew.
TEST_F(SectionFileTest, KillDuringCreationNeverBreaksTheNextOpen) {
  // The fixed seed gives the same delays in each run, but how far a child gets in that time still
  // depends on the machine.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> moment(0, 6000);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto after = std::chrono::microseconds(moment(random));
    KillDuring([&] { Open("Music"); }, after);
    // Whatever the kill left has to open here, and the single item counted below shows that the
    // section started out empty and working.
    ComPtr<ISLSection> s = Open("Music");
    ASSERT_TRUE(s);
    AddTagged(s.get(), "Song", {{"Artist", "Abba"}});
    EXPECT_EQ(Sqlite(File("Music"), "select count(*) from items;"), "1\n");
    // Dropped first, so that the test holds no section over a file that is being deleted.
    s = nullptr;
    OleCheck(library_->DeleteSection("Music"));

    // Making the object is enough to create the imports file, so the child needs no further call.
    KillDuring([&] { auto imports = MakeCom<TSLImports>(folder_); }, after);
    auto imports = MakeCom<TSLImports>(folder_);
    ComPtr<ISLImport> added;
    OleCheck(imports->Add(added.put()));
    EXPECT_EQ(Sqlite(folder_ + "library.imports", "select param_value from parameters;"), "2\n");
    imports = nullptr;
    // The next round must start without this file, or its child would find one already made and
    // create nothing.
    std::filesystem::remove(folder_ + "library.imports");
  }
  // Nothing is left of the killed creations.
  for (const auto& e : std::filesystem::directory_iterator(folder_))
    EXPECT_EQ(e.path().filename().string().find(".creating-"), std::string::npos) << e.path();
}

// What a kill before the creation script ran used to leave: an empty file.
TEST_F(SectionFileTest, EmptyFileIsCreatedAnew) {
  // Opening and closing the stream leaves a file of zero bytes.
  std::ofstream(File("Music")).close();
  std::ofstream(folder_ + "library.imports").close();
  ComPtr<ISLSection> none;
  // With create false the empty file counts as missing: the call succeeds with no section. The
  // later open with create true takes the same file and fills it.
  OleCheck(library_->OpenSection("Music", VARIANT_FALSE, none.put()));
  EXPECT_FALSE(none) << "an unfinished file is no section";
  ComPtr<ISLSection> s = Open("Music");
  ASSERT_TRUE(s);
  AddItem(s.get(), "Song");
  EXPECT_EQ(Sqlite(File("Music"), "select count(*) from items;"), "1\n");
  auto imports = MakeCom<TSLImports>(folder_);
  EXPECT_EQ(Sqlite(folder_ + "library.imports", "select param_value from parameters;"), "2\n");
}

TEST_F(SectionFileTest, NewSectionIsCreatedAtVersionFourWithThreeFreeColumns) {
  int32_t count = -1;
  OleCheck(library_->get_SectionCount(&count));
  EXPECT_EQ(count, 0);
  ComPtr<ISLSection> s = Open("Music");
  ASSERT_TRUE(s);
  OleCheck(library_->get_SectionCount(&count));
  EXPECT_EQ(count, 1);
  std::string name;
  OleCheck(library_->get_SectionName(0, &name));
  EXPECT_EQ(name, "Music");

  const std::string file = File("Music");
  // The data version starts at 1 in a new file, which the last check of this test relies on when
  // it expects 2 after one item.
  EXPECT_EQ(Sqlite(file, "select param_name, param_value from parameters order by param_name;"),
            "data-version|1\nversion|4\n");
  // Each row stands for one tag column of the items table. Without a name and marked free, it
  // waits for a tag to claim it.
  EXPECT_EQ(Sqlite(file, "select tag_id, tag_name, tag_col, tag_free from tags order by tag_id;"),
            "1||tag_1|1\n2||tag_2|1\n3||tag_3|1\n");
  EXPECT_EQ(Sqlite(file, "select name from sqlite_master where type = 'trigger' order by name;"),
            "groups_delete\nitem_dates_delete\nitem_dates_insert\nitem_dates_update\nitems_delete\nviews_delete\n");
  // Names beginning with sqlite_ belong to indexes SQLite makes by itself for keys, so they are
  // left out.
  EXPECT_EQ(Sqlite(file, "select name from sqlite_master where type = 'index' and name not like 'sqlite_%' "
                         "order by name;"),
            "item_tag_1\nitem_tag_2\nitem_tag_3\nitems_ext_id_idx\nitems_location_idx\n");
  EXPECT_EQ(Sqlite(file, "select group_concat(name, ',') from pragma_table_info('items');"),
            "item_id,item_name,item_location,item_ext_id,item_date,item_image,tag_1,tag_2,tag_3\n");

  // The triggers date each new item and raise the counter in the file.
  AddItem(s.get(), "x");
  // One insert sets both dates, so they must be equal until the item is changed.
  EXPECT_EQ(Sqlite(file, "select count(*) from item_dates where created > 0 and modified = created;"), "1\n");
  EXPECT_EQ(Sqlite(file, "select param_value from parameters where param_name = 'data-version';"), "2\n");
}

TEST_F(SectionFileTest, OpeningFindsNamesAndPaths) {
  // Without permission to create, the missing section gives null and must leave no file behind.
  ComPtr<ISLSection> missing = Open("Music", false);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(std::filesystem::exists(File("Music")));

  Open("Music");
  Open("  Music ");  // trimmed: the same file, one entry
  std::filesystem::create_directories(folder_ + "elsewhere");
  // A name with a folder in it is used as the path as it stands, without the library's folder or
  // the .mlf ending, and the section then reports that whole path as its name.
  const std::string outside = folder_ + "elsewhere/Films.db";
  ComPtr<ISLSection> films = Open(outside);
  ASSERT_TRUE(films);
  EXPECT_TRUE(std::filesystem::exists(outside));

  int32_t count = 0;
  OleCheck(library_->get_SectionCount(&count));
  // Music counts once in spite of being opened twice, and the file elsewhere makes two.
  EXPECT_EQ(count, 2);
  std::string name;
  OleCheck(films->get_Name(&name));
  EXPECT_EQ(name, outside);
  // One below and one above the valid range. name still holds the path from before, so an empty
  // result shows that the getter overwrites it.
  for (int32_t index : {-1, count}) {
    OleCheck(library_->get_SectionName(index, &name));
    EXPECT_EQ(name, "") << index;
  }

  // A new library object lists what it finds in the folder.
  auto again = MakeCom<TMediaLibrary>(folder_);
  OleCheck(again->get_SectionCount(&count));
  // Only Music is found again: the other file lies in a subfolder, and its place was known just to
  // the first library object.
  EXPECT_EQ(count, 1);
}

TEST_F(SectionFileTest, DeleteSectionRemovesFileAndEntry) {
  Open("Music");
  Open("Photos");
  // The name is matched without regard to case, so this removes Music.mlf.
  OleCheck(library_->DeleteSection("MUSIC"));
  EXPECT_FALSE(std::filesystem::exists(File("Music")));
  EXPECT_TRUE(std::filesystem::exists(File("Photos")));
  int32_t count = 0;
  OleCheck(library_->get_SectionCount(&count));
  EXPECT_EQ(count, 1);
  // Deleting a section that does not exist is no error.
  OleCheck(library_->DeleteSection("Nothing"));
}

TEST_F(SectionFileTest, FileWithoutVersionFailsTheFirstStepAndStaysAsItWas) {
  const std::string file = File("Old");
  // The parameters table exists but has no version row, so the upgrade starts on a file whose
  // version is unknown.
  Sqlite(file, "create table parameters ( param_name char primary key , param_value char ); "
               "create table tags ( tag_id integer primary key , tag_name char );");
  ComPtr<ISLSection> s;
  // Called directly and not through Open, because the failing result itself is what the test wants
  // to see.
  HRESULT hr = library_->OpenSection("Old", VARIANT_TRUE, s.put());
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(s);
  // Rolled back: the old tags table is still there and no old_tags was left.
  EXPECT_EQ(Sqlite(file, "select name from sqlite_master where type = 'table' order by name;"),
            "parameters\ntags\n");
}

TEST_F(SectionFileTest, VersionOneFileIsUpgradedThroughEveryStep) {
  const std::string file = File("Old");
  // A version 1 file with four tag columns, of which two have named tags. The views are stored
  // with "zeta" first, so that their later order can be told from the order of their ids.
  Sqlite(file,
         "create table parameters ( param_name char primary key , param_value char );"
         "insert into parameters values ( 'version' , '1' );"
         "create table tags ( tag_id integer primary key , tag_name char );"
         "insert into tags values ( 1 , 'Artist' ); insert into tags values ( 2 , 'Album' );"
         "create table tag_cols ( n integer ); insert into tag_cols values ( 4 );"
         "create table views ( view_id integer primary key , view_name char );"
         "insert into views values ( 1 , 'zeta' ); insert into views values ( 2 , 'Alpha' );"
         "create table view_steps ( view_step_id integer primary key , view_id integer , group_tag char ,"
         " group_func char , mode char , sort_tag char , sort_asc char , sort_type char );"
         "create table items ( item_id integer primary key , item_name char , item_location char ,"
         " item_ext_id char , item_date integer , item_image char , tag_1 char , tag_2 char , tag_3 char ,"
         " tag_4 char );"
         "insert into items ( item_name , tag_1 , tag_2 ) values ( 'Song' , 'Abba' , 'Gold' );"
         "create table list_tags ( item_id integer , tag_name char , tag_values char );");
  ComPtr<ISLSection> s = Open("Old");
  ASSERT_TRUE(s);
  EXPECT_EQ(Sqlite(file, "select param_value from parameters where param_name = 'version';"), "4\n");
  // The two named tags keep the columns their values are in, and the remaining two of the four
  // columns become free rows.
  EXPECT_EQ(Sqlite(file, "select tag_name, tag_col, tag_free from tags order by tag_id;"),
            "Artist|tag_1|0\nAlbum|tag_2|0\n|tag_3|1\n|tag_4|1\n");
  // The upgrade numbers the views by name without regard to case, so "Alpha" with id 2 comes
  // before "zeta" with id 1.
  EXPECT_EQ(Sqlite(file, "select view_name, view_order, view_filter from views order by view_order;"),
            "Alpha|1|\nzeta|2|\n");
  // The tables the upgrade replaces or no longer needs must be gone, including its own renamed
  // copies.
  EXPECT_EQ(Sqlite(file, "select name from sqlite_master where name in ('tag_cols','old_tags','old_views');"), "");

  // The item kept its values; it has no date row (made before the dates).
  ComPtr<ISLItemList> found;
  OleCheck(s->SearchTag("artist", "abba", found.put()));
  EXPECT_EQ(Names(found.get()), std::vector<std::string>{"Song"});
  ComPtr<ISLItem> song;
  OleCheck(found->get_Items(0, song.put()));
  // Starts at 1, so that the 0 expected for a missing date must come from the getter.
  DATE created = 1;
  OleCheck(song->get_Created(&created));
  EXPECT_EQ(created, 0);

  // Opening again changes nothing more.
  Open("Old");
  // A repeated upgrade step would show here as extra rows beyond the four columns.
  EXPECT_EQ(Sqlite(file, "select count(*) from tags;"), "4\n");
}

TEST_F(SectionFileTest, NotADatabaseGivesAnErrorAndKeepsTheFile) {
  const std::string file = File("Broken");
  { std::ofstream(file) << "this is not a database file, but the user's data all the same........"; }
  ComPtr<ISLSection> s;
  // Even with create allowed, a file that has content is refused and not replaced; only an empty
  // one is made anew.
  EXPECT_TRUE(FAILED(library_->OpenSection("Broken", VARIANT_TRUE, s.put())));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_GT(std::filesystem::file_size(file), 0u);
}

TEST_F(SectionFileTest, ImportKilledMidwayKeepsAWholeFileWithItsLastCommit) {
  constexpr int kBatch = 300;
  // Created before the fork, so that the kill can only hit the import and not the creation.
  Open("Crash");
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Imports batch after batch, reporting each commit, until it is killed.
    close(report[0]);
    ComPtr<ISLSection> s = Open("Crash");
    for (int batch = 1;; ++batch) {
      VARIANT_BOOL started = VARIANT_FALSE;
      // The child leaves by _exit on each failure, so it never returns into the test runner. The
      // parent notices the closed pipe, and the codes tell the failing call apart.
      if (FAILED(s->BeginUpdate(&started)) || !started) _exit(2);
      // The number in the Batch tag later identifies the rows of one batch. Artist is saved first
      // and claims tag_1, so Batch lands in tag_2, which the query at the end relies on.
      for (int i = 0; i < kBatch; ++i)
        AddTagged(s.get(), "Song " + std::to_string(batch) + "." + std::to_string(i),
                  {{"Artist", "Artist"}, {"Batch", std::to_string(batch).c_str()}});
      if (FAILED(s->EndUpdate())) _exit(3);
      // Written only after EndUpdate has succeeded, so a number in the pipe stands for a batch
      // that is already committed.
      if (write(report[1], &batch, sizeof batch) != sizeof batch) _exit(4);
    }
  }
  // The parent must give up its own write end, or the reads below would wait forever once the
  // child is dead.
  close(report[1]);
  int committed = 0;
  // Blocks until the third commit is reported. A short read means that the child has ended, and
  // the assertion below then fails.
  while (committed < 3 && read(report[0], &committed, sizeof committed) == sizeof committed) {
  }
  ASSERT_EQ(committed, 3) << "the importing process ended early";
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Makes sure that the child died from the signal and had not left by one of its own exits.
  EXPECT_TRUE(WIFSIGNALED(status));
  // The child may have reported more batches between the third read and the kill. They are still
  // in the pipe, and the last one is the count to compare with.
  for (int more = 0; read(report[0], &more, sizeof more) == sizeof more;) committed = more;
  close(report[0]);

  const std::string file = File("Crash");
  EXPECT_EQ(Sqlite(file, "pragma integrity_check;"), "ok\n");
  // Only whole batches: the reported ones, perhaps one more committed just before the kill.
  const int items = std::stoi(Sqlite(file, "select count(*) from items;"));
  // Commit and report are two steps, so the kill can fall between them. With 5 as the last report
  // the file may hold 1500 or 1800 items, but nothing in between.
  EXPECT_TRUE(items == committed * kBatch || items == (committed + 1) * kBatch) << items;
  // Batches are numbered from 1, so the number of whole batches is also the number of the last
  // one: 1500 items give 5.
  const int last = items / kBatch;
  // The total alone could hide a gap, so the last batch is also checked to have all its rows with
  // both tags saved.
  EXPECT_EQ(Sqlite(file, "select count(*) from items where tag_1 = 'Artist' and tag_2 = '" + std::to_string(last) +
                             "';"),
            std::to_string(kBatch) + "\n");
  // The file opens and takes more items.
  ComPtr<ISLSection> reopened = Open("Crash");
  AddTagged(reopened.get(), "After", {{"Batch", "after"}});
  EXPECT_EQ(Sqlite(file, "select count(*) from items;"), std::to_string(items + 1) + "\n");
}

}  // namespace
}  // namespace libtest
