// The imports: the "library.imports" file, import settings and schedules, and
// runs of the folder import plug-in (early bound and dispatch only) through
// the registered library server.
#include "testing/imports_fixture.h"

#include <gtest/gtest.h>

using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::com::GuidFromString;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::library::LastRunFromText;
using solvan::library::LastRunToText;
using solvan::library::SetImportClock;

namespace {

// ---- The file ----

TEST_F(ImportsTest, FirstUseCreatesTheFolderAndAnEmptyVersionTwoFile) {
  ComPtr<ISLImports> imports;
  auto library = MakeCom<TMediaLibrary>(ImportsEnvironment::Library());
  // The folder goes after the library object is made, so the test shows that asking for the
  // imports creates folder and file, not the constructor alone.
  fs::remove_all(ImportsEnvironment::Library());
  OleCheck(library->get_Imports(imports.put()));
  int32_t count = -1;
  OleCheck(imports->get_Count(&count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Query("select param_value from parameters where param_name = 'version'"), "2\n");
}

// Lays out a version 1 file by hand, lets the first use upgrade it, then takes the version row
// away and checks that the next use neither upgrades the file nor writes the row back.
TEST_F(ImportsTest, VersionOneFileIsUpgradedOnceAndFileWithoutVersionIsLeftAlone) {
  fs::create_directories(ImportsEnvironment::Library());
  {
    ComPtr<IDB> db = Db();
    // This imports table lacks wake_up and run_missed, the two columns that the upgrade has to
    // add. The property row is there to show that the upgrade keeps the properties of an import.
    db->Exec(
        "create table imports ( import_id integer primary key , name char , section char , update_mode char , "
        "plugin_id char , schedule_freq char , schedule_interval integer , schedule_time char , last_run_dtm char );"
        "create table import_props ( import_id integer , prop_name char , prop_value char );"
        "create table parameters ( param_name char primary key , param_value char );"
        "insert into parameters values ( 'version' , '1' );"
        "insert into imports values ( 4 , 'Old' , 'Music' , '' , '{X}' , 'days' , 0 , '0730' , '' );"
        "insert into import_props values ( 4 , 'folder' , '/m' );");
  }
  ComPtr<ISLImport> old;
  OleCheck(Imports()->FindImport(4, old.put()));
  ASSERT_TRUE(old);
  // Both new columns read 1 for a row that was there before the upgrade.
  EXPECT_EQ(Query("select wake_up , run_missed from imports"), "1|1\n");
  EXPECT_EQ(Query("select * from import_props"), "4|folder|/m\n");
  EXPECT_EQ(Query("select param_value from parameters"), "2\n");
  // The trigger came back with the new table.
  OleCheck(Imports()->Delete(old.get()));
  EXPECT_EQ(Query("select count(*) from import_props"), "0\n");

  // The table already has its new layout here, so the inserted row can be found although the file
  // no longer states a version.
  Db()->Exec("delete from parameters");
  Db()->Exec("insert into imports ( import_id , name ) values ( 9 , 'Kept' )");
  ComPtr<ISLImport> kept;
  OleCheck(Imports()->FindImport(9, kept.put()));
  EXPECT_TRUE(kept);
  // Still no row: opening the file did not put a version back.
  EXPECT_EQ(Query("select count(*) from parameters"), "0\n");
}

// Works through two list objects over one file, to tell what a list holds in memory from what the
// file holds.
TEST_F(ImportsTest, ListFindAddAndDelete) {
  ComPtr<TSLImports> imports = Imports();
  ComPtr<ISLImport> first = AddImport(imports.get(), "One", "Music");
  AddImport(imports.get(), "Two", "Films");
  // The row belongs to the second import, whose id is 2 in a fresh file; its removal is checked at
  // the end of the test.
  Db()->Exec("insert into import_props values ( 2 , 'x' , 'y' )");

  ComPtr<ISLImport> none;
  OleCheck(imports->FindImport(77, none.put()));  // before the list is loaded
  EXPECT_FALSE(none);

  // A second list object has to read its imports from the file, so it cannot return the objects
  // that the first one made.
  ComPtr<TSLImports> other = Imports();
  int32_t count = 0;
  OleCheck(other->get_Count(&count));
  ASSERT_EQ(count, 2);
  ComPtr<ISLImport> loaded;
  OleCheck(other->get_Items(0, loaded.put()));
  EXPECT_NE(loaded.get(), first.get());  // another object over the same row
  OleCheck(first->put_Name("One again"));
  OleCheck(first->Save());
  EXPECT_EQ(Query("select name from imports where import_id = 1"), "One again\n");

  ComPtr<ISLImport> beyond;
  // With two imports the valid indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(ErrorOf(other->get_Items(2, beyond.put())), "List index out of bounds (2)");
  // The same search as above, this time with the list loaded; a missing id gives success and a
  // null import both ways.
  OleCheck(other->FindImport(77, none.put()));
  EXPECT_FALSE(none);

  ComPtr<ISLImport> added;
  // Adding to a loaded list has to extend it in place: the count goes from 2 to 3 and the last
  // item is the very object that Add returned.
  OleCheck(other->Add(added.put()));
  OleCheck(other->get_Count(&count));
  EXPECT_EQ(count, 3);
  ComPtr<ISLImport> last;
  OleCheck(other->get_Items(2, last.put()));
  EXPECT_EQ(last.get(), added.get());

  // Null is accepted and deletes nothing; the count of 2 after the next deletion, down from 3,
  // confirms it.
  EXPECT_EQ(other->Delete(nullptr), S_OK);
  ComPtr<ISLImport> second;
  OleCheck(other->get_Items(1, second.put()));
  OleCheck(other->Delete(second.get()));
  OleCheck(other->get_Count(&count));
  EXPECT_EQ(count, 2);
  // The row with id 3 comes from Add, and it is in the file although Save was not called on that
  // import.
  EXPECT_EQ(Query("select import_id from imports"), "1\n3\n");
  EXPECT_EQ(Query("select count(*) from import_props where import_id = 2"), "0\n");
}

// Sets values that need some treatment on the way to the file: a blank name, a section name with
// quotes, a time given as a fraction of a day, and properties of three kinds.
TEST_F(ImportsTest, SaveStoresSettingsAndPropertiesInOrder) {
  ComPtr<TSLImports> imports = Imports();
  ComPtr<ISLImport> import = AddImport(imports.get(), "   ", "My \"best\" music");
  ComPtr<ISolvanItem> props;
  OleCheck(import->get_Properties(props.put()));
  // Clearing first leaves just the three values below to be stored, whatever the helper had put
  // in.
  OleCheck(props->Clear());
  OleCheck(props->put_Values(Variant("zeta"), Variant("1")));
  OleCheck(props->put_Values(Variant("alpha"), Variant(int32_t{7})));
  OleCheck(props->put_Values(Variant("none"), Variant::Null()));
  // 7/24 + 30/1440 is 0.3125 of a day, which is stored as 0730.
  OleCheck(import->put_ScheduleTime(7.0 / 24 + 30.0 / 1440));
  OleCheck(import->put_WakeUp(VARIANT_FALSE));
  OleCheck(import->Save());

  std::string name;
  OleCheck(import->get_Name(&name));
  // A name of blanks is replaced on saving, and the object itself shows the new name, not just the
  // row.
  EXPECT_EQ(name, "Untitled");
  EXPECT_EQ(Query("select name , section , schedule_time , wake_up , run_missed from imports"),
            "Untitled|My \"best\" music|0730|0|1\n");
  // zeta before alpha shows that the order of setting is kept, not the order of the alphabet. The
  // number 7 is stored as text. The null value is stored as empty text: Query prints a database
  // null as NULL, as the test of the plug-in runs shows.
  EXPECT_EQ(Query("select prop_name , prop_value from import_props"), "zeta|1\nalpha|7\nnone|\n");
}

// ---- Reading rows ----

TEST_F(ImportsTest, RowFieldsReadByTheirRules) {
  // One stored value per case, written as an SQL literal so that null, numbers and text can all be
  // put into the same kind of column.
  struct Case {
    const char* column;
    const char* stored;  // SQL literal
    std::function<void(ISLImport*)> check;
  };
  // The pointer to a member function lets one checker serve WakeUp and RunMissed.
  auto flag = [](HRESULT (ISLImport::*get)(VARIANT_BOOL*), bool expected) {
    return [=](ISLImport* i) {
      VARIANT_BOOL v = 0;
      OleCheck((i->*get)(&v));
      EXPECT_EQ(v != VARIANT_FALSE, expected);
    };
  };
  auto time = [](DATE expected) {
    return [=](ISLImport* i) {
      // Starts at -1 so that a getter that leaves the value alone cannot pass where 0 is expected.
      DATE t = -1;
      OleCheck(i->get_ScheduleTime(&t));
      EXPECT_NEAR(t, expected, 1e-9);
    };
  };
  auto last = [](DATE expected) {
    // An exact comparison works because 45000.25 has an exact binary form.
    return [=](ISLImport* i) { EXPECT_DOUBLE_EQ(LastRun(i), expected); };
  };
  // Null and the text x read as true for wake_up, but 2 reads as false for run_missed. A schedule
  // time needs four digits within the day: 730, 2400 and 07a0 all read as 0. A last run may have a
  // comma for the point, and other text reads as 0.
  const Case cases[] = {
      {"wake_up", "NULL", flag(&ISLImport::get_WakeUp, true)},
      {"wake_up", "0", flag(&ISLImport::get_WakeUp, false)},
      {"wake_up", "'x'", flag(&ISLImport::get_WakeUp, true)},
      {"run_missed", "2", flag(&ISLImport::get_RunMissed, false)},
      {"schedule_time", "'730'", time(0)},
      {"schedule_time", "'0730'", time(7.0 / 24 + 30.0 / 1440)},
      {"schedule_time", "'2400'", time(0)},
      {"schedule_time", "'07a0'", time(0)},
      {"last_run_dtm", "'45000.25'", last(45000.25)},
      {"last_run_dtm", "'45000,25'", last(45000.25)},  // written under a comma locale
      {"last_run_dtm", "'soon'", last(0)},
      {"schedule_interval", "'ten'", [](ISLImport* i) {
         int32_t n = -1;
         OleCheck(i->get_ScheduleInterval(&n));
         EXPECT_EQ(n, 0);
       }},
  };
  ComPtr<TSLImports> imports = Imports();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.stored);
    // The table is emptied for each case, so id 5 is free again and the row holds nothing but the
    // column under test.
    Db()->Exec("delete from imports");
    Db()->Exec(std::string("insert into imports ( import_id , ") + c.column + " ) values ( 5 , " + c.stored + " )");
    // Load reads the row straight from the database, without an imports list that could hold an
    // older object.
    c.check(TSLImport::Load(Db(), 5).get());
  }
  // Loading a missing id must raise. Without an exception the lambda returns empty text and the
  // comparison fails.
  EXPECT_STREQ([&] {
    try {
      TSLImport::Load(Db(), 6);
    } catch (const std::exception& e) {
      // The string is static so that the pointer handed out is still good after the lambda has
      // returned.
      static std::string m;
      m = e.what();
      return m.c_str();
    }
    return "";
  }(), "Failed to load import 6");
}

TEST_F(ImportsTest, LastRunIsWrittenWithAPointAndOnlyWhenItChanges) {
  ComPtr<ISLImport> import = AddImport(Imports().get(), "T", "Music");
  OleCheck(import->put_LastRun(45000.5));
  EXPECT_EQ(Query("select last_run_dtm from imports"), "45000.5\n");
  // Changes the row behind the object's back. Setting the same last run again must not write, so
  // the foreign text has to survive.
  Db()->Exec("update imports set last_run_dtm = 'outside'");
  OleCheck(import->put_LastRun(45000.5));
  EXPECT_EQ(Query("select last_run_dtm from imports"), "outside\n");
  // The text must carry enough digits to give back exactly the same double.
  EXPECT_EQ(LastRunFromText(LastRunToText(45123.123456789).c_str()), 45123.123456789);
}

// ---- Schedules ----

TEST_F(ImportsTest, ScheduleTextsAndTiming) {
  struct Case {
    const char* frequency;
    int32_t interval;
    const char* text;
    bool timed;
  };
  // The frequency is compared with its letter case, so Hours counts as unknown and gives Never.
  // For days the text shows the time and leaves the interval of 5 out. A startup import has a text
  // but is not timed.
  const Case cases[] = {
      {"startup", 0, "Every time the application starts", false},
      {"minutes", 1, "Every 1 minutes", true},
      {"hours", 12, "Every 12 hours", true},
      {"days", 5, "Every day at 07:05", true},
      {"Hours", 2, "Never", false},
      {"", 0, "Never", false},
  };
  ComPtr<ISLImport> import;
  OleCheck(Imports()->Add(import.put()));
  // 07:05 checks that both the hour and the minute get their leading zero.
  OleCheck(import->put_ScheduleTime(7.0 / 24 + 5.0 / 1440));
  // One import serves all the cases, so each round sets both frequency and interval and nothing is
  // left over from the round before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    OleCheck(import->put_ScheduleFrequency(c.frequency));
    OleCheck(import->put_ScheduleInterval(c.interval));
    std::string text;
    OleCheck(import->get_ScheduleText(&text));
    EXPECT_EQ(text, c.text);
    VARIANT_BOOL timed = 0;
    OleCheck(import->get_IsTimed(&timed));
    EXPECT_EQ(timed != VARIANT_FALSE, c.timed);
  }
}

TEST_F(ImportsTest, DueRulesWithAFakeClock) {
  // Ten in the morning of day 45000; dates count in days, so 1.0 / 24 is an hour and 1.0 / 1440 a
  // minute.
  const DATE last = 45000.0 + 10.0 / 24;
  struct Case {
    const char* frequency;
    int32_t interval;
    DATE last_run;
    DATE now;
    bool due;
  };
  // The limit counts as due: with an interval of 2 hours, 1:59 is too early and 2:00 is due. With
  // an interval of 0 minutes the import is due one second later but not at the very moment of the
  // last run. A last run of 0 means that it never ran, which makes a days import due at once, but
  // not a startup one or one with an unknown frequency.
  const Case cases[] = {
      {"hours", 2, last, last + 1.0 / 24 + 59.0 / 1440, false},
      {"hours", 2, last, last + 2.0 / 24, true},
      {"hours", 2, last, last - 3.0, false},  // last run in the future
      {"minutes", 30, last, last + 30.0 / 1440, true},
      {"minutes", 30, last, last + 29.0 / 1440, false},
      {"minutes", 0, last, last + 1.0 / 86400, true},
      {"minutes", 0, last, last, false},
      {"days", 5, last, last + 1.0, true},  // the interval plays no part
      {"days", 5, last, last + 0.99, false},
      {"days", 1, 0, last, true},  // never ran
      {"startup", 0, 0, last, false},
      {"Hours", 1, 0, last, false},
  };
  ComPtr<ISLImport> import;
  OleCheck(Imports()->Add(import.put()));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.frequency) + " " + std::to_string(c.now - c.last_run));
    OleCheck(import->put_ScheduleFrequency(c.frequency));
    OleCheck(import->put_ScheduleInterval(c.interval));
    OleCheck(import->put_LastRun(c.last_run));
    // The clock is replaced in every round, before get_IsDue asks for the time.
    SetImportClock([&] { return c.now; });
    VARIANT_BOOL due = 0;
    OleCheck(import->get_IsDue(&due));
    EXPECT_EQ(due != VARIANT_FALSE, c.due);
  }
}

// ---- Wrappers ----

TEST_F(ImportsTest, BindingPicksTheInterfaceAndRefusesOtherObjects) {
  ComPtr<IUnknown> early = CreateComObject<IUnknown>(GuidFromString(kEarlyId));
  ComPtr<IUnknown> late = CreateComObject<IUnknown>(GuidFromString(kDispatchId));
  // The temporary wrapper lives until the end of the full expression, so the raw pointer is still
  // good while it is compared.
  EXPECT_NE(dynamic_cast<TSLImportPluginEarly*>(CreateImportPlugin(early.get()).get()), nullptr);
  std::unique_ptr<TSLImportPlugin> wrapper = CreateImportPlugin(late.get());
  EXPECT_NE(dynamic_cast<TSLImportPluginLate*>(wrapper.get()), nullptr);
  // Reads the properties through the late bound wrapper, so this covers the call by dispatch too.
  std::unique_ptr<TPluginPropList> props = GetImportPluginProperties(*wrapper);
  ASSERT_EQ(props->Count(), 2);
  EXPECT_EQ(props->IndexOfName("OUTCOME"), 1);

  ComPtr<IDB> db = TSQLiteDatabase::Create(":memory:");  // answers neither interface
  try {
    CreateImportPlugin(db.get());
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Failed to load import plugin : COM object does not support ISLImportPlugin or IDispatch");
  }
  // Starts as false, so the true below shows that the sink itself wrote the answer, even for a
  // negative count and empty text.
  VARIANT_BOOL go_on = 0;
  ComPtr<ISLImportProgress> sink = MakeCom<TSLImportProgress>();
  OleCheck(sink->Progress(-5, "", &go_on));
  EXPECT_EQ(go_on, VARIANT_TRUE);
}

// ---- Runs ----

TEST_F(ImportsTest, RunsOfTheFolderPlugin) {
  struct Case {
    const char* label;
    std::string plugin_id;
    const char* outcome;
    const char* mode;
    bool ok;
    std::string text;
    int32_t items;  // in the section afterwards, which starts with one item
  };
  // The plug-in brings three items and the section starts with one. A plain run gives 1 + 3 = 4,
  // while reimport empties the section first and gives 3. The mode is compared with its letter
  // case, so Reimport adds to the section like a plain run. In each failing case the one item is
  // still there, also where reimport was asked for.
  const Case cases[] = {
      {"early", kEarlyId, "ok", "", true, "values taken", 4},
      {"dispatch only", kDispatchId, "ok", "", true, "values taken", 4},
      {"reimport", kEarlyId, "ok", "reimport", true, "values taken", 3},
      {"reimport in other case keeps", kEarlyId, "ok", "Reimport", true, "values taken", 4},
      {"false", kEarlyId, "false", "reimport", false,
       "Import failed : The import plug-in returned false from the Import method", 1},
      {"raising", kDispatchId, "raise", "reimport", false,
       "Import failed : An exception occurred during the Import call : ", 1},
      {"refused values", kDispatchId, "refuse", "", false,
       "Import failed : Failed to set the plug-in properties (plug-in returned false to SetProperties) : "
       "the folder is not allowed",
       1},
      {"unknown plug-in", "{00000000-0000-0000-0000-00000000000A}", "ok", "", false,
       "Import failed : Unknown plug-in ID \"{00000000-0000-0000-0000-00000000000A}\"", 1},
  };
  SetImportClock([] { return 46000.5; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case starts from an empty library folder, so ids, items and the last run of the case
    // before cannot leak in.
    fs::remove_all(ImportsEnvironment::Library());
    {
      // The inner block lets go of the library, section and item before the run starts, so the
      // test itself holds no references to the section while the import works on it.
      auto library = MakeCom<TMediaLibrary>(ImportsEnvironment::Library());
      ComPtr<ISLSection> section;
      OleCheck(library->OpenSection("Music", VARIANT_TRUE, section.put()));
      ComPtr<ISLItem> item;
      OleCheck(section->AddItem("kept", "/elsewhere/kept.ogg", item.put()));
    }
    ComPtr<ISLImport> import = AddImport(Imports().get(), c.label, "Music", c.plugin_id, c.outcome);
    OleCheck(import->put_UpdateMode(c.mode));
    RunResult r = Run(import.get());
    EXPECT_EQ(r.ok, c.ok);
    // Compares just the beginning, as long as the expected text, because the end of a message can
    // vary, as with the error text after a raised exception.
    EXPECT_EQ(r.text.substr(0, c.text.size()), c.text);
    EXPECT_EQ(SectionCount("Music"), c.items);
    // A failed run leaves the last run at 0 in the object and null in the file. A successful one
    // takes the time of the fake clock, and 46000.5 is exact in binary, so it can be compared
    // without a tolerance.
    EXPECT_EQ(LastRun(import.get()), c.ok ? 46000.5 : 0.0);
    EXPECT_EQ(Query("select last_run_dtm from imports"), c.ok ? "46000.5\n" : "NULL\n");
  }
}

TEST_F(ImportsTest, FirstRunCreatesTheSectionAndTheLibraryRunsImportsById) {
  ComPtr<ISLImport> import = AddImport(Imports().get(), "New", "Pictures");
  // The helper answers -1 when there is no such section, which differs from a section with no
  // items.
  ASSERT_EQ(SectionCount("Pictures"), -1);
  auto library = MakeCom<TMediaLibrary>(ImportsEnvironment::Library());
  int32_t id = 0;
  OleCheck(import->get_ID(&id));
  std::string text;
  VARIANT_BOOL ok = VARIANT_FALSE;
  OleCheck(library->RunImport(id, nullptr, &text, &ok));
  EXPECT_EQ(ok, VARIANT_TRUE) << text;
  // The run made the section, so it holds just the three items of the plug-in.
  EXPECT_EQ(SectionCount("Pictures"), 3);

  // An unknown id is not an error of the call: OleCheck passes, and the failure comes back through
  // ok and the text.
  OleCheck(library->RunImport(99, nullptr, &text, &ok));
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(text, "Unable to find import with ID 99");

  // Deleting a section takes the imports aimed at it along.
  AddImport(Imports().get(), "Other", "Films");
  // The section name differs in letter case from the first import's, and the deletion below uses a
  // third spelling. New and Again must both go, and Other must stay.
  AddImport(Imports().get(), "Again", "pictures");
  OleCheck(library->DeleteSection("PICTURES"));
  EXPECT_EQ(Query("select name from imports"), "Other\n");
}

// Holds a read lock on the section file from another connection once the
// plug-in reports, so the run's commit is refused.
class LockingProgress final : public TSolvanIntfImpl<TSolvanIntfObject, ISLImportProgress> {
 public:
  explicit LockingProgress(std::string file) : TSolvanIntfImpl(ISLImportProgress::kIID, true), file_(std::move(file)) {}
  HRESULT Progress(int32_t, const std::string&, VARIANT_BOOL* go_on) override {
    *go_on = VARIANT_TRUE;
    // Opens the second connection at the first report; later reports find it open and keep the
    // same lock.
    if (!reader_) {
      reader_ = TSQLiteDatabase::Create(file_);
      // A deferred transaction takes no lock until it reads, so the select is what takes the read
      // lock, and the open transaction holds it. A writer can still change rows, but cannot commit
      // while the lock is held.
      reader_->Exec("begin deferred transaction; select count(*) from items;");
    }
    return S_OK;
  }
  // The rollback ends the read transaction and with it the lock. Without a reader, as when the
  // plug-in reported nothing, this does nothing.
  void Release_lock() {
    if (reader_) reader_->Exec("rollback;");
    reader_ = nullptr;
  }

 private:
  std::string file_;
  ComPtr<IDB> reader_;
};

TEST_F(ImportsTest, RefusedCommitFailsTheRunAndKeepsTheLastRun) {
  ComPtr<ISLImport> import = AddImport(Imports().get(), "Locked", "Music", kEarlyId);
  OleCheck(import->put_UpdateMode("reimport"));
  OleCheck(import->put_LastRun(45000.25));
  // This first run goes through unhindered and fills the section.
  ASSERT_EQ(Run(import.get()).ok, true);  // three items in
  // The successful run has moved the last run on, so it is set back to a known value. The clock
  // then gets a different time, and a last run written by mistake would show.
  OleCheck(import->put_LastRun(45000.25));
  SetImportClock([] { return 46000.0; });

  auto progress = MakeCom<LockingProgress>(ImportsEnvironment::Library() + "Music.mlf");
  RunResult r = Run(import.get(), progress.get());
  // The lock must go before the checks, which open the section file again.
  progress->Release_lock();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("Import failed : ", 0), 0u) << r.text;
  // The text has to carry SQLite's own reason, that the database is locked.
  EXPECT_NE(r.text.find("locked"), std::string::npos) << r.text;
  // Both the object and the file must keep the old value: the last run may move on only after the
  // section's commit has succeeded.
  EXPECT_EQ(LastRun(import.get()), 45000.25);
  EXPECT_EQ(Query("select last_run_dtm from imports"), "45000.25\n");
  EXPECT_EQ(SectionCount("Music"), 3);  // the emptying was rolled back too
}

}  // namespace
