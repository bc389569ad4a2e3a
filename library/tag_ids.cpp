/*
 * Keeps a list of the tags table in memory and changes it together with the database. Entries hold
 * free and used columns alike; used_ indexes the used ones and has to be rebuilt by Reindex
 * whenever an entry is added or its Free flag changes. Claim, Release and Rename write to the
 * database first and to memory afterwards, so a throw can leave the two apart until the map is
 * read again, while Grow undoes its own failure. TTagMapCache hands out the map and reloads it
 * once another connection has committed. The comma text functions at the end stand apart from the
 * map.
 */
#include "library/tag_ids.h"

#include "foundation/objects/item.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "library/library_internal.h"
#include "library/section_schema.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::text::SameText;

namespace {

// tag_12 passes; tag_ alone fails on its length, tag_1x on its last character and Tag_1 on its
// letter case.
bool IsTagColumnName(const std::string& name) {
  if (name.size() <= 4 || name.compare(0, 4, "tag_") != 0) return false;
  return name.find_first_not_of("0123456789", 4) == std::string::npos;
}

}  // namespace

TTagIDs::TTagIDs(ComPtr<IDB> db, bool load) : db_(std::move(db)) {
  if (load) Load();
}

void TTagIDs::Load() {
  entries_.clear();
  ComPtr<IDBTable> t = db_->GetTable("select * from tags order by lower( tag_name ) ");
  for (; !t->Eof(); t->Next()) {
    Entry e;
    e.Id = slib::IntOrThrow(t->FieldByName("tag_id"));
    e.Name = slib::FieldText(t.get(), "tag_name");
    e.Column = slib::FieldText(t.get(), "tag_col");
    e.Free = slib::FieldText(t.get(), "tag_free") == "1";
    // Column names go into SQL as they are, so a file may only name tag columns.
    if (!IsTagColumnName(e.Column))
      throw std::runtime_error(Format("Invalid tag column \"%s\" in the section's tags", {e.Column}));
    entries_.push_back(std::move(e));
  }
  Reindex();
}

// Indexes, unlike pointers, stay right when entries_ is reallocated and when Clone copies both
// vectors.
void TTagIDs::Reindex() {
  used_.clear();
  for (size_t i = 0; i < entries_.size(); ++i)
    if (!entries_[i].Free) used_.push_back(i);
}

// The copy shares the connection but not the entries: a later change made through one map does not
// show in the other.
std::unique_ptr<TTagIDs> TTagIDs::Clone() const {
  auto copy = std::make_unique<TTagIDs>(db_, false);
  copy->entries_ = entries_;
  copy->used_ = used_;
  return copy;
}

// The pointer reaches into entries_, so it goes stale once the vector grows or is loaded again.
const TTagIDs::Entry* TTagIDs::FindUsed(std::string_view name) const {
  for (size_t i : used_)
    if (SameText(entries_[i].Name, name)) return &entries_[i];
  return nullptr;
}

std::string TTagIDs::ColumnOf(std::string_view name) const {
  const Entry* e = FindUsed(name);
  return e ? e->Column : std::string();
}

std::string TTagIDs::NameOfColumn(std::string_view column) const {
  for (size_t i : used_)
    if (SameText(entries_[i].Column, column)) return entries_[i].Name;
  return {};
}

std::string TTagIDs::UsedColumn(int32_t index) const {
  return index >= 0 && index < UsedCount() ? entries_[used_[index]].Column : std::string();
}

std::string TTagIDs::UsedName(int32_t index) const {
  return index >= 0 && index < UsedCount() ? entries_[used_[index]].Name : std::string();
}

// Takes the first free entry. When there is none, Grow adds some and the loop goes round again:
// with tag_1 to tag_3 in use it adds tag_4 to tag_6, and the name gets tag_4. A map without any
// column gives false as well.
bool TTagIDs::Claim(const std::string& name) {
  for (;;) {
    if (FindUsed(name)) return false;
    for (Entry& e : entries_) {
      if (!e.Free) continue;
      db_->ExecArgs("update tags set tag_name = ? , tag_free = 0 where tag_id = ?", {name, e.Id});
      // Clears what the column still holds, including the nulls of a rebuilt table, so that the
      // new tag starts empty for every item. This fires the item update trigger once per item.
      db_->Exec("update items set " + e.Column + " = ''");
      e.Name = name;
      e.Free = false;
      Reindex();
      return true;
    }
    if (!Grow()) return false;
  }
}

bool TTagIDs::Release(const std::string& name) {
  const Entry* found = FindUsed(name);
  if (!found) return false;
  // FindUsed gives a const pointer; its distance from the start of the array is the index of the
  // entry to change.
  Entry& e = entries_[found - entries_.data()];
  db_->ExecArgs("update tags set tag_name='' , tag_free=1 where tag_id= ?", {e.Id});
  db_->Exec("update items set " + e.Column + " = ''");
  e.Name.clear();
  e.Free = true;
  Reindex();
  return true;
}

bool TTagIDs::Rename(const std::string& old_name, const std::string& new_name) {
  if (old_name == new_name) return true;
  const Entry* found = FindUsed(old_name);
  if (!found) return false;
  // Comparing ids lets Rock become rock, where the search finds the entry itself, but refuses Rock
  // to Jazz when Jazz is another used tag.
  const Entry* other = FindUsed(new_name);
  if (other && other->Id != found->Id) return false;
  Entry& e = entries_[found - entries_.data()];
  db_->ExecArgs("update tags set tag_name=? where tag_id = ?", {new_name, e.Id});
  // Column and Free flag stay, so used_ needs no rebuild. The entry also keeps its place in the
  // list until the next Load sorts by name.
  e.Name = new_name;
  return true;
}

bool TTagIDs::Grow() {
  const size_t n = entries_.size();
  if (n == 0) return false;  // no columns to double, and no table to rebuild
  // The items table is dropped and rebuilt: a failure part way must bring the
  // rows back, whether or not the caller holds a transaction.
  const std::vector<Entry> saved = entries_;
  // A savepoint may be opened inside a transaction as well as without one; a plain begin would
  // fail inside one.
  db_->Exec("savepoint tag_growth");
  try {
    GrowTable(n);
    db_->Exec("release tag_growth");
  } catch (...) {
    try {
      // "rollback to" undoes the work but leaves the savepoint open, so the release is still
      // needed to close it.
      db_->Exec("rollback to tag_growth");
      db_->Exec("release tag_growth");
    } catch (...) {
      // The growth's own error is the one to report.
    }
    // GrowTable may already have added entries for columns that the rollback took away.
    entries_ = saved;
    Reindex();
    throw;
  }
  return true;
}

// Doubles the columns from n: for n = 3, k runs from 4 to 6. The caller must hold a savepoint,
// since the items table is gone for a while between the steps.
void TTagIDs::GrowTable(size_t n) {
  for (size_t k = n + 1; k <= 2 * n; ++k) {
    Entry e;
    e.Column = "tag_" + std::to_string(k);
    db_->ExecArgs("insert into tags ( tag_id , tag_name , tag_col , tag_free ) values ( null , '' , ? , 1 )",
                  {e.Column});
    // The id has to be read before another insert on this connection replaces it.
    e.Id = db_->LastInsertRowId();
    entries_.push_back(std::move(e));
  }
  Reindex();
  db_->Exec("create table temp_items as select * from items");
  // The drop takes the indexes and triggers along, which frees their names for the statements
  // below. It fires no delete trigger, so item_dates, list_tags and group_items keep their rows.
  db_->Exec("drop table items");
  std::string create =
      "create table items ( item_id integer primary key , item_name char , item_location char , "
      "item_ext_id char , item_date integer , item_image char , ";
  for (size_t i = 0; i < entries_.size(); ++i)
    create += entries_[i].Column + " char " + (i + 1 < entries_.size() ? "," : ")");
  db_->Exec(create);
  // Free columns are left out of the copy and stay null until Claim blanks them.
  std::string used;
  for (size_t i : used_) used += ", " + entries_[i].Column;
  const std::string fixed = "item_id , item_name , item_location , item_ext_id , item_date , item_image";
  db_->Exec("insert into items ( " + fixed + used + " ) select " + fixed + used + " from temp_items");
  db_->Exec("drop table temp_items");
  db_->Exec("create index items_location_idx on items ( item_location );");
  db_->Exec("create index items_ext_id_idx on items ( item_ext_id );");
  for (const Entry& e : entries_) db_->Exec("create index item_" + e.Column + " on items ( " + e.Column + " )");
  // The triggers come back last: during the copy above, the insert trigger would have set both
  // dates of every item to now and raised the counter for each row.
  for (const char* t : {slib::kItemsDeleteTrigger, slib::kItemDatesInsertTrigger, slib::kItemDatesDeleteTrigger,
                        slib::kItemDatesUpdateTrigger})
    db_->Exec(t);
}

TTagIDs& TTagMapCache::Get() {
  // Another connection's commit changes the version; this connection's own
  // writes do not.
  const int32_t version = db_->GetIntArgs("PRAGMA data_version", {});
  if (!map_ || version != data_version_) {
    // Dropping the old map first means that a failed load leaves none, and the next call reads
    // again. The version was taken before the load, so a commit that falls between the two shows
    // as a change at the next call.
    map_.reset();
    map_ = std::make_unique<TTagIDs>(db_, true);
    data_version_ = version;
  }
  return *map_;
}

ComPtr<ISolvanItem> TTagIDs::ToItem() const {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  for (size_t i : used_) item->SetValue(entries_[i].Name, Variant(entries_[i].Column));
  return ComPtr<ISolvanItem>(static_cast<ISolvanItem*>(item.get()));
}

std::string solvan::library::ToCommaText(const std::vector<std::string>& values) {
  // Empty text stands for a list without values, so a list of one empty string needs the quotes to
  // be told apart from it.
  if (values.size() == 1 && values[0].empty()) return "\"\"";
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    const std::string& v = values[i];
    bool quote = false;
    // The values a b and c"d come out as "a b","c""d".
    for (unsigned char c : v)
      if (c <= ' ' || c == '"' || c == ',') quote = true;
    if (!quote) {
      out += v;
      continue;
    }
    out += '"';
    for (char c : v) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Blanks outside quotes separate values just as a comma does, so a b,c gives three values. An
// unclosed quote takes the rest of the text, and a zero byte outside quotes ends the reading.
std::vector<std::string> solvan::library::FromCommaText(std::string_view text) {
  std::vector<std::string> values;
  size_t p = 0;
  auto skip_blanks = [&] {
    while (p < text.size() && text[p] >= 1 && static_cast<unsigned char>(text[p]) <= ' ') ++p;
  };
  skip_blanks();
  while (p < text.size() && text[p] != '\0') {
    std::string value;
    if (text[p] == '"') {
      ++p;
      while (p < text.size()) {
        if (text[p] == '"') {
          if (p + 1 < text.size() && text[p + 1] == '"') {
            value += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        value += text[p++];
      }
    } else {
      while (p < text.size() && static_cast<unsigned char>(text[p]) > ' ' && text[p] != ',') value += text[p++];
    }
    values.push_back(std::move(value));
    skip_blanks();
    if (p < text.size() && text[p] == ',') {
      ++p;
      // A comma as the very last character stands for one more, empty value: "a," gives a and an
      // empty string.
      if (p == text.size()) values.emplace_back();
      skip_blanks();
    }
  }
  return values;
}
