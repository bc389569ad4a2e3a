/*
 * Builds the SQL text of a new section file and moves older files up one version at a time. The
 * trigger texts are constants, so that a table rebuilt here or in tag_ids.cpp gets back the
 * triggers that went with the old one. UpgradeSection reads the stored version before every step,
 * and a step writes its new number in the same transaction as its changes, so a file interrupted
 * between steps goes on from where it stopped. The 3 to 4 script also ends the creation script,
 * which gives new and upgraded files the same dates and counter.
 */
#include "library/section_schema.h"

#include <algorithm>
#include <vector>

#include "library/library_internal.h"

using solvan::com::ComPtr;

namespace slib {

// Without this trigger the group_items rows of a deleted group would stay behind.
const char* const kGroupsDeleteTrigger =
    "create trigger groups_delete before delete on groups "
    "begin delete from group_items where group_id = old.group_id; end;";
// SQLite fires this for each deleted row but not for a drop table, so the items table can be
// rebuilt without losing the group and list tag rows of its items.
const char* const kItemsDeleteTrigger =
    "create trigger items_delete before delete on items "
    "begin delete from group_items where item_id = old.item_id; "
    "delete from list_tags where item_id = old.item_id; end;";
const char* const kViewsDeleteTrigger =
    "create trigger views_delete before delete on views "
    "begin delete from view_steps where view_id = old.view_id; end;";
// idt_now() is not built into SQLite: a connection that inserts or updates items must have it
// registered, or the statement fails. param_value is a char column, so the sum is stored as text
// again, '1' becoming '2'.
const char* const kItemDatesInsertTrigger =
    "create trigger item_dates_insert after insert on items "
    "begin insert or replace into item_dates ( item_id , created , modified ) "
    "values ( new.item_id , idt_now() , idt_now() ); "
    "update parameters set param_value = param_value + 1 where param_name = 'data-version'; end;";
const char* const kItemDatesDeleteTrigger =
    "create trigger item_dates_delete after delete on items "
    "begin delete from item_dates where item_id = old.item_id; "
    "update parameters set param_value = param_value + 1 where param_name = 'data-version'; end;";
// Fires for each updated row, whichever column changed: one statement that touches 50 items raises
// data-version by 50.
const char* const kItemDatesUpdateTrigger =
    "create trigger item_dates_update after update on items "
    "begin update item_dates set modified = idt_now() where item_id = new.item_id; "
    "update parameters set param_value = param_value + 1 where param_name = 'data-version'; end;";

namespace {

// Version 3 to 4: item dates and the change counter.
std::string Step3To4Script() {
  // The text opens no transaction of its own, so the caller must hold one for its parts to stand
  // or fall together.
  std::string s =
      "create table item_dates ( item_id integer primary key , created integer , modified integer );\n";
  s += kItemDatesInsertTrigger;
  s += "\n";
  s += kItemDatesDeleteTrigger;
  s += "\n";
  s += kItemDatesUpdateTrigger;
  // "insert or ignore" keeps a counter that is already there, while "insert or replace" has to
  // overwrite the version that the file holds at this point.
  s +=
      "\ninsert or ignore into parameters ( param_name , param_value ) values ( 'data-version' , 1 );\n"
      "insert or replace into parameters ( param_name , param_value ) values ( 'version' , '4' );\n";
  return s;
}

// A file without a version row reads as version 1: each step writes the
// row, so the next open does not run the step again.
void SetVersion(IDB* db, int version) {
  db->ExecArgs("insert or replace into parameters ( param_name , param_value ) values ( 'version' , ? )",
               {std::to_string(version)});
}

// How many "tag_" columns the items table has.
int ItemTagColumns(IDB* db) {
  int count = 0;
  ComPtr<IDBTable> columns = db->GetTable("pragma table_info ( items )");
  for (; !columns->Eof(); columns->Next())
    if (Text(columns->FieldByName("name")).starts_with("tag_")) ++count;
  return count;
}

// Runs one upgrade step in a transaction of its own.
template <class Step>
void RunStep(IDB* db, Step&& step) {
  // The begin stands outside the try, so a failed begin is not followed by a rollback, while a
  // failed commit is.
  db->BeginTransaction();
  try {
    step();
    db->Commit();
  } catch (...) {
    try {
      db->Rollback();
    } catch (...) {
      // The step's own error is the one to report.
    }
    throw;
  }
}

// Gives each tag a row that names its column and carries a free flag, and gives views an order.
// Tables are copied aside, dropped and created anew, because "create table as" keeps neither the
// primary key nor the triggers.
void Step1To2(IDB* db) {
  db->Exec("create table old_tags as select * from tags");
  db->Exec("drop table tags");
  db->Exec("create table tags ( tag_id integer primary key , tag_name char , tag_col char , tag_free integer )");
  int k = 0;
  {
    // The inner block ends the reader's life before old_tags is dropped below; SQLite refuses to
    // drop a table that an open statement is still reading.
    ComPtr<IDBTable> old = db->GetTable("select * from old_tags");
    for (; !old->Eof(); old->Next()) {
      // The null lets SQLite number the new row, so the old id lives on in the column name: old id
      // 2 becomes tag_2.
      db->ExecArgs("insert into tags ( tag_id , tag_name , tag_col , tag_free ) values ( null , ? , ? , 0 )",
                   {Text(old->FieldByName("tag_name")), "tag_" + Text(old->FieldByName("tag_id"))});
      ++k;
    }
  }
  {
    ComPtr<IDBTable> cols = db->GetTable("select * from tag_cols");
    if (!cols->Eof()) {
      // The count names the items table's tag columns; a damaged count
      // larger than the columns there adds no tags for columns that are not.
      int n = std::min(IntDef(cols->Field(0), 0), ItemTagColumns(db));
      // With two tags copied k is 2; a stored count of 5 over an items table with three tag
      // columns gives n = 3, and the loop adds one free row, tag_3.
      for (int m = k + 1; m <= n; ++m)
        db->ExecArgs("insert into tags ( tag_id , tag_name , tag_col , tag_free ) values ( null , '' , ? , 1 )",
                     {"tag_" + std::to_string(m)});
    }
  }
  db->Exec("drop table old_tags");
  db->Exec("drop table tag_cols");
  db->Exec("create table old_views as select * from views");
  db->Exec("drop table views");
  db->Exec("create table views (view_id integer primary key,view_name char, view_order integer)");
  // The ids are carried over so that view_steps rows still find their view; the 0 holds the place
  // until the loop below numbers the views.
  db->Exec("insert into views select view_id , view_name , 0 from old_views");
  db->Exec("drop table old_views");
  db->Exec(kViewsDeleteTrigger);
  ComPtr<IDBTable> views = db->GetTable("select view_id , view_name from views order by lower( view_name )");
  // Numbering starts at 1 and follows the name without regard to case: b, A and c get 2, 1 and 3.
  int order = 1;
  for (; !views->Eof(); views->Next())
    db->ExecArgs("update views set view_order = ? where view_id = ?", {order++, IntOrThrow(views->Field(0))});
  SetVersion(db, 2);
}

void Step2To3(IDB* db) {
  db->Exec("create table old_views as select * from views");
  db->Exec("drop table views");
  db->Exec(
      "create table views (view_id integer primary key,view_name char, view_order integer, view_filter char , "
      "custom_1 char , custom_2 char)");
  // The copy goes in by position, so the select list must follow the column order of the new
  // table. The three new columns start as empty text, not null.
  db->Exec("insert into views select view_id , view_name , view_order , '' , '' , '' from old_views");
  db->Exec("drop table old_views");
  // The trigger went with the dropped views table and has to be created again.
  db->Exec(kViewsDeleteTrigger);
  SetVersion(db, 3);
}

}  // namespace

std::string SectionCreationScript() {
  std::string s =
      "begin transaction;\n"
      "PRAGMA default_synchronous = OFF;\n"
      "PRAGMA default_cache_size = 3000;\n"
      "create table group_items ( group_id integer , item_id integer , item_order integer );\n"
      "create table groups ( group_id integer primary key , group_name char );\n"
      "create table tags ( tag_id integer primary key , tag_name char , tag_col char , tag_free integer );\n"
      "insert into tags ( tag_id , tag_name , tag_col , tag_free ) values ( null , '' , 'tag_1' , 1 );\n"
      "insert into tags ( tag_id , tag_name , tag_col , tag_free ) values ( null , '' , 'tag_2' , 1 );\n"
      "insert into tags ( tag_id , tag_name , tag_col , tag_free ) values ( null , '' , 'tag_3' , 1 );\n"
      "create table items ( item_id integer primary key , item_name char , item_location char , "
      "item_ext_id char , item_date integer , item_image char , tag_1 char , tag_2 char , tag_3 char );\n"
      "create index item_tag_1 on items ( tag_1 );\n"
      "create index item_tag_2 on items ( tag_2 );\n"
      "create index item_tag_3 on items ( tag_3 );\n"
      "create table parameters ( param_name char primary key , param_value char );\n"
      "create table view_steps ( view_step_id integer primary key , view_id integer , group_tag char , "
      "group_func char , mode char , sort_tag char , sort_asc char , sort_type char );\n"
      "create table views ( view_id integer primary key , view_name char , view_order integer , "
      "view_filter char , custom_1 char , custom_2 char );\n"
      "create table list_tags ( item_id integer , tag_name char , tag_values char , "
      "primary key ( item_id , tag_name ) );\n"
      "create index items_location_idx on items ( item_location );\n"
      "create index items_ext_id_idx on items ( item_ext_id );\n";
  for (const char* t : {kGroupsDeleteTrigger, kItemsDeleteTrigger, kViewsDeleteTrigger}) {
    s += t;
    s += "\n";
  }
  // The '3' is replaced by '4' before the commit, so other connections do not get to see it.
  s += "insert into parameters ( param_name , param_value ) values ( 'version' , '3' );\n";
  s += Step3To4Script();
  s += "commit;\n";
  return s;
}

int ReadSectionVersion(IDB* db) {
  ComPtr<IDBTable> t = db->GetTable("select param_value from parameters where param_name = 'version'");
  if (t->Eof()) return 1;
  return IntDef(t->Field(0), 1);
}

// Since the version is read anew each time, a version 1 file passes through all three steps in one
// call. A file at 4 or above matches none of them and is left as it is.
void UpgradeSection(IDB* db) {
  if (ReadSectionVersion(db) == 1) RunStep(db, [&] { Step1To2(db); });
  if (ReadSectionVersion(db) == 2) RunStep(db, [&] { Step2To3(db); });
  if (ReadSectionVersion(db) == 3) RunStep(db, [&] { db->Exec(Step3To4Script()); });
}

}  // namespace slib
