/*
 * Serves the items of a library section in two forms: a loaded, writable item and read-only row
 * views over one query result. The writable item copies a row's fields and tags into memory; its
 * setters change the field and update the database at once, while changed tags reach the row only
 * when they are saved. The list keeps the query result and makes a row view on first request. The
 * views share that result and its current position, so each read moves to its own row first. In
 * both forms a tag map translates between tag names and the columns of the items table, and the
 * created and modified dates come from a separate table.
 */
#include "library/items.h"

#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "library/library_internal.h"
#include "library/list_tags.h"

using solvan::com::ComModuleObject;
using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::db::SQLArg;
using solvan::db::SQLArgs;
using solvan::files::DateConversionError;
using solvan::library::PackedToDateOrZero;

// Zero stands for "no date" and is answered before the conversion. Only a DateConversionError is
// turned into 0; other exceptions pass through to the caller.
DATE solvan::library::PackedToDateOrZero(int32_t packed) {
  if (packed == 0) return 0;
  try {
    return PackedToDateTime(packed);
  } catch (const DateConversionError&) {
    return 0;
  }
}

namespace {

// created or modified of an item; 0 when there is no row or anything fails.
DATE ItemDate(IDB* db, int32_t id, const char* column) {
  try {
    // The column name is joined into the SQL because a placeholder can bind only a value, so
    // callers must pass fixed names; here they are "created" and "modified".
    ComPtr<IDBTable> t = db->GetTableArgs(std::string("select ") + column + " from item_dates where item_id = ?", {id});
    if (t->Eof()) return 0;
    return PackedToDateOrZero(slib::IntDef(t->Field(0), 0));
  } catch (...) {
    return 0;
  }
}

}  // namespace

// ---- TSLItem ---------------------------------------------------------------

TSLItem::TSLItem(ComPtr<IDB> db) : TSolvanIntfImpl(ISLItem::kIID, true), db_(std::move(db)) {}

// Copies the current row, so the item no longer depends on the result or its position afterwards.
// A row without a whole-number id raises, while a date that cannot be read becomes 0.
ComPtr<TSLItem> TSLItem::FromRow(IDB* db, IDBTable* row, const TTagIDs* tags,
                                 std::shared_ptr<TTagMapCache> tag_map) {
  auto item = MakeCom<TSLItem>(ComPtr<IDB>(db));
  item->tag_map_ = std::move(tag_map);
  item->id_ = slib::IntOrThrow(row->FieldByName("item_id"));
  item->name_ = slib::FieldText(row, "item_name");
  item->location_ = slib::FieldText(row, "item_location");
  item->external_id_ = slib::FieldText(row, "item_ext_id");
  item->image_ = slib::FieldText(row, "item_image");
  item->date_ = PackedToDateOrZero(slib::IntDef(row->FieldByName("item_date"), 0));
  std::unique_ptr<TTagIDs> own;
  // The map is taken from the first source at hand: the caller's, then the section's shared one,
  // then one read from the connection.
  if (!tags && item->tag_map_) tags = &item->tag_map_->Get();
  if (!tags) {
    // The owner is declared outside this block because the raw pointer is still used by the loop
    // below.
    own = std::make_unique<TTagIDs>(ComPtr<IDB>(db), true);
    tags = own.get();
  }
  item->tags_ = TDictionary::CreateCounted();
  for (int c = 0; c < row->ColumnCount(); ++c) {
    // Ordinary columns such as item_name have no tag name in the map, so the empty answer skips
    // them and only tag columns enter the dictionary.
    std::string name = tags->NameOfColumn(row->ColumnName(c));
    if (!name.empty()) item->tags_->SetValue(name, Variant(slib::Text(row->Field(c))));
  }
  return item;
}

ComPtr<TSLItem> TSLItem::FromId(IDB* db, int32_t id, const TTagIDs* tags, std::shared_ptr<TTagMapCache> tag_map) {
  ComPtr<IDBTable> t = db->GetTableArgs("select * from items where item_id = ?", {id});
  if (t->Eof()) return nullptr;
  return FromRow(db, t.get(), tags, std::move(tag_map));
}

// The fields not passed in keep their defaults, and the date of 0 in the insert matches the new
// object's date_. The tag dictionary starts empty.
ComPtr<TSLItem> TSLItem::AddNew(IDB* db, const std::string& name, const std::string& location,
                                std::shared_ptr<TTagMapCache> tag_map) {
  db->ExecArgs("insert into items ( item_name , item_location , item_date ) values ( ? , ? , 0 )", {name, location});
  auto item = MakeCom<TSLItem>(ComPtr<IDB>(db));
  // Must directly follow the insert on the same connection, since another insert in between would
  // change the id answered.
  item->id_ = db->LastInsertRowId();
  item->name_ = name;
  item->location_ = location;
  item->tags_ = TDictionary::CreateCounted();
  item->tag_map_ = std::move(tag_map);
  return item;
}

HRESULT TSLItem::get_ID(int32_t* id) {
  return Safe([&] { *id = id_; }, id);
}
HRESULT TSLItem::get_Name(std::string* name) {
  return Safe([&] { *name = name_; }, name);
}
HRESULT TSLItem::get_Image(std::string* image) {
  return Safe([&] { *image = image_; }, image);
}
HRESULT TSLItem::get_Location(std::string* location) {
  return Safe([&] { *location = location_; }, location);
}
HRESULT TSLItem::get_ExternalID(std::string* external_id) {
  return Safe([&] { *external_id = external_id_; }, external_id);
}
HRESULT TSLItem::get_Date(DATE* value) {
  return Safe([&] { *value = date_; }, value);
}

// Shared by the text setters. An unchanged value returns before any SQL runs. The column is joined
// into the statement, so it must be a fixed name, while the value and id are bound.
HRESULT TSLItem::PutText(std::string& field, const std::string& value, const char* column) {
  return Safe([&] {
    if (field == value) return;
    field = value;
    db_->ExecArgs(std::string("update items set ") + column + " = ? where item_id = ?", {value, id_});
  });
}

HRESULT TSLItem::put_Name(const std::string& name) { return PutText(name_, name, "item_name"); }
HRESULT TSLItem::put_Image(const std::string& image) { return PutText(image_, image, "item_image"); }
HRESULT TSLItem::put_Location(const std::string& location) { return PutText(location_, location, "item_location"); }
HRESULT TSLItem::put_ExternalID(const std::string& external_id) {
  return PutText(external_id_, external_id, "item_ext_id");
}

HRESULT TSLItem::put_Date(DATE value) {
  return Safe([&] {
    if (value == date_) return;
    // Memory keeps the DATE as given but the row gets the packed form, so an item loaded again may
    // show a less precise time.
    date_ = value;
    db_->ExecArgs("update items set item_date = ? where item_id = ?", {DateTimeToPacked(value), id_});
  });
}

// Without a shared map, one is read from the connection for this save alone. With one, columns
// claimed while saving are also seen by the other items that share it.
HRESULT TSLItem::SaveTags() {
  return Safe([&] {
    if (!tags_) return;
    if (!tag_map_) {
      TTagIDs map(db_, true);
      StoreTags(map);
      return;
    }
    try {
      StoreTags(tag_map_->Get());
    } catch (...) {
      // A claim may have stopped between the file and the map.
      tag_map_->Invalidate();
      // Rethrown so that Safe still reports the failure; the save is not tried again here.
      throw;
    }
  });
}

// Works in two passes: names without a column claim one first, then a single update writes all
// used columns. The claims must come first, because the second pass walks the map and not the
// dictionary.
void TSLItem::StoreTags(TTagIDs& map) {
  for (int32_t i = 0; i < tags_->Count(); ++i) {
    std::string name = tags_->GetName(i);
    if (map.ColumnOf(name).empty()) map.Claim(name);
  }
  std::string assignments;
  std::vector<SQLArg> args;
  // The extra place is for the item id, which is bound last to match the "where" placeholder.
  args.reserve(map.UsedCount() + 1);
  for (int32_t i = 0; i < map.UsedCount(); ++i) {
    if (!assignments.empty()) assignments += ",";
    assignments += " " + map.UsedColumn(i) + " = ? ";
    const Variant* v = tags_->FindValue(map.UsedName(i));
    // A tag that is absent, empty or null is written as empty text, which is how removing a tag
    // from the dictionary clears it in the row. With Genre and Year in the map and only Year =
    // 1999 in the dictionary, Genre gets "" and Year gets "1999".
    std::string text = v && !v->IsEmpty() && !v->IsNull() ? VariantToString(*v) : std::string();
    args.emplace_back(StripChars(text, std::string_view("\0", 1)));
  }
  // With no used columns the statement would have an empty "set" list, which is not valid SQL.
  if (assignments.empty()) return;
  args.emplace_back(id_);
  db_->ExecArgs("update items set " + assignments + " where item_id = ?", SQLArgs(args.data(), args.size()));
}

HRESULT TSLItem::get_Tags(ISolvanItem** tags) {
  return Safe([&] { CopyToOut(tags_.get(), tags); }, tags);
}

HRESULT TSLItem::get_ListTags(ISLListTags** tags) {
  return Safe([&] { CopyToOut(MakeCom<TSlListTags>(db_, id_), tags); }, tags);
}

HRESULT TSLItem::get_Created(DATE* created) {
  return Safe([&] { *created = ItemDate(db_.get(), id_, "created"); }, created);
}

HRESULT TSLItem::get_Modified(DATE* modified) {
  return Safe([&] { *modified = ItemDate(db_.get(), id_, "modified"); }, modified);
}

// ---- Row views ------------------------------------------------------------

namespace {

// The tags of one row of a result, read on demand.
class TSLTableItemTags : public TSolvanIntfImpl<TSolvanIntfObject, ISolvanItem> {
 public:
  // Holds its own references to the result and the map, so it stays usable after the row view or
  // the list is released.
  TSLTableItemTags(ComPtr<IDBTable> table, std::shared_ptr<const TTagIDs> tags, int32_t row)
      : TSolvanIntfImpl(ISolvanItem::kIID, true), table_(std::move(table)), tags_(std::move(tags)), row_(row) {}

  HRESULT get_Values(const Variant& key, Variant* value) override {
    return Safe(
        [&] {
          // A string key is looked up as a tag name and an ordinal as a position among the used
          // tags. Booleans are kept out so that they are not taken for positions; other key types
          // find no column.
          Variant k = key.Deref();
          std::string column;
          if (k.vt() == VT_BSTR)
            column = tags_->ColumnOf(k.str());
          else if (k.IsOrdinal() && k.vt() != VT_BOOL)
            column = tags_->UsedColumn(VariantToInt32(k));
          if (column.empty()) return;
          // Other views may have moved the shared result since the last read.
          table_->MoveTo(row_);
          *value = Variant(slib::Text(table_->FieldByName(column)));
        },
        value);
  }
  // Writes to a row view are accepted and ignored, here and in the other changing methods.
  HRESULT put_Values(const Variant&, const Variant&) override { return S_OK; }
  HRESULT get_Count(int32_t* count) override {
    return Safe([&] { *count = tags_->UsedCount(); }, count);
  }
  HRESULT Exists(const std::string& name, VARIANT_BOOL* exists) override {
    return Safe([&] { *exists = ToVariantBool(tags_->FindUsed(name) != nullptr); }, exists);
  }
  HRESULT get_Names(int32_t position, std::string* name) override {
    return Safe([&] { *name = tags_->UsedName(position); }, name);
  }
  HRESULT Clear() override { return S_OK; }
  HRESULT GetValueDef(const std::string& name, const Variant& default_value, Variant* value) override {
    return Safe(
        [&] {
          // The default applies only when the name is not a used tag. A used tag whose cell is
          // empty answers the empty text, not the default.
          if (!tags_->FindUsed(name)) {
            *value = default_value;
            return;
          }
          HRESULT hr = get_Values(Variant(name), value);
          // Turns the inner call's failure code back into an exception, so the outer Safe handles
          // it like any other.
          if (FAILED(hr)) OleCheck(hr);
        },
        value);
  }
  HRESULT CopyFrom(ISolvanItem*) override { return S_OK; }
  HRESULT BeginUpdate() override { return S_OK; }
  HRESULT EndUpdate() override { return S_OK; }

 private:
  ComModuleObject module_;
  ComPtr<IDBTable> table_;
  std::shared_ptr<const TTagIDs> tags_;
  int32_t row_;
};

}  // namespace

// A row view reads its cells on each call instead of copying them. Its setters and SaveTags answer
// S_OK and change nothing.
class TSLTableItem : public TSolvanIntfImpl<TSolvanIntfObject, ISLItem> {
 public:
  TSLTableItem(ComPtr<IDBTable> table, std::shared_ptr<const TTagIDs> tags, int32_t row)
      : TSolvanIntfImpl(ISLItem::kIID, true), table_(std::move(table)), tags_(std::move(tags)), row_(row) {}

  HRESULT get_ID(int32_t* id) override {
    return Safe([&] { *id = Id(); }, id);
  }
  HRESULT get_Name(std::string* name) override { return Get("item_name", name); }
  HRESULT put_Name(const std::string&) override { return S_OK; }
  HRESULT get_Date(DATE* value) override {
    return Safe([&] { *value = PackedToDateOrZero(slib::IntDef(Field("item_date"), 0)); }, value);
  }
  HRESULT put_Date(DATE) override { return S_OK; }
  HRESULT SaveTags() override { return S_OK; }
  HRESULT get_Tags(ISolvanItem** tags) override {
    return Safe(
        [&] {
          // Made once and kept, so repeated calls answer the same tags object. It refers to the
          // result and not to this item, so the two do not keep each other alive.
          if (!view_) view_ = MakeCom<TSLTableItemTags>(table_, tags_, row_);
          CopyToOut(view_, tags);
        },
        tags);
  }
  HRESULT get_Image(std::string* image) override { return Get("item_image", image); }
  HRESULT put_Image(const std::string&) override { return S_OK; }
  HRESULT get_Location(std::string* location) override { return Get("item_location", location); }
  HRESULT put_Location(const std::string&) override { return S_OK; }
  HRESULT get_ExternalID(std::string* external_id) override { return Get("item_ext_id", external_id); }
  HRESULT put_ExternalID(const std::string&) override { return S_OK; }
  HRESULT get_ListTags(ISLListTags** tags) override {
    return Safe([&] { CopyToOut(MakeCom<TSlListTags>(table_->GetDatabase(), Id()), tags); },
                tags);
  }
  HRESULT get_Created(DATE* created) override {
    return Safe([&] { *created = ItemDate(table_->GetDatabase().get(), Id(), "created"); }, created);
  }
  HRESULT get_Modified(DATE* modified) override {
    return Safe([&] { *modified = ItemDate(table_->GetDatabase().get(), Id(), "modified"); }, modified);
  }

  int32_t Id() { return slib::IntOrThrow(Field("item_id")); }

 private:
  // Moves the shared result before reading; fields should be read through here, or another view's
  // row may be answered.
  const char* Field(const char* column) {
    table_->MoveTo(row_);
    return table_->FieldByName(column);
  }
  HRESULT Get(const char* column, std::string* out) {
    return Safe([&] { *out = slib::Text(Field(column)); }, out);
  }

  ComModuleObject module_;
  ComPtr<IDBTable> table_;
  std::shared_ptr<const TTagIDs> tags_;
  int32_t row_;
  ComPtr<ISolvanItem> view_;
};

// ---- TSLItemTable ------------------------------------------------------------

TSLItemTable::TSLItemTable() : TSolvanIntfImpl(ISLItemList::kIID, true) {}

// Needs a non-null table; the empty list has its own constructor. The body uses table_ because the
// parameter has already been moved from.
TSLItemTable::TSLItemTable(ComPtr<IDBTable> table, const TTagIDs* tags)
    : TSolvanIntfImpl(ISLItemList::kIID, true), table_(std::move(table)) {
  if (tags)
    tags_ = tags->Clone();
  else
    tags_ = std::make_shared<TTagIDs>(table_->GetDatabase(), true);
  // One null slot per row, filled by get_Items, so large results do not create objects that nobody
  // asks for.
  rows_.resize(table_->RowCount());
}

// Defined here because the header only declares TSLTableItem, and releasing the row pointers needs
// the complete type.
TSLItemTable::~TSLItemTable() = default;

// Does no range check and needs a table: the row must be from 0 to Count() - 1, which rules out
// the empty list. It also moves the shared result.
int32_t TSLItemTable::IdAt(int32_t row) const {
  table_->MoveTo(row);
  return slib::IntOrThrow(table_->FieldByName("item_id"));
}

HRESULT TSLItemTable::get_Items(int32_t index, ISLItem** item) {
  return Safe(
      [&] {
        // An index outside the list returns without making a view and without raising. With 3
        // rows, 0 to 2 are served and 3 is not; the empty list has a count of 0 and serves none.
        if (index < 0 || index >= Count()) return;
        ComPtr<TSLTableItem>& row = rows_[index];
        if (!row) row = MakeCom<TSLTableItem>(table_, tags_, index);
        CopyToOut(row, item);
      },
      item);
}

HRESULT TSLItemTable::get_Count(int32_t* count) {
  return Safe([&] { *count = Count(); }, count);
}

HRESULT TSLItemTable::get_Complete(VARIANT_BOOL* complete) {
  return Safe([&] { *complete = VARIANT_TRUE; }, complete);
}

// A null table gives the empty list. Detach hands the reference over, so the caller must release
// the list.
ISLItemList* NewItemList(ComPtr<IDBTable> table, const TTagIDs* tags) {
  auto list = table ? MakeCom<TSLItemTable>(std::move(table), tags) : MakeCom<TSLItemTable>();
  return list.Detach();
}
