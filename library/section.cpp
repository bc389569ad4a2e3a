/*
 * Serves one library database as a section: its items, views and tags, and the searches over them.
 * The item and view lists are read on first need and then kept, so methods that add or delete rows
 * write to the database first and then bring a list already loaded into line. Lookups answer from
 * the loaded item list when there is one and from SQL otherwise, while searches go to the database
 * each time. The tag map is a cache shared with the items made here, and it is invalidated where
 * its content may no longer match the tags table.
 */
#include "library/section.h"

#include <algorithm>

#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "library/items.h"
#include "library/library_internal.h"
#include "library/navigator.h"
#include "foundation/placeholders/placeholders.h"
#include "library/tag_ids.h"
#include "library/views.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::SafeArray;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::library::SectionNameOf;

// Shortens a path only when the file lies directly in library_folder and ends in ".mlf"; other
// paths come back whole. The folder part keeps its final slash, so library_folder must end in one
// too: "/lib/Jazz.mlf" with "/lib/" gives "Jazz", but with "/lib" it stays "/lib/Jazz.mlf".
std::string solvan::library::SectionNameOf(const std::string& path, const std::string& library_folder) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string file = path.substr(folder.size());
  if (SameText(folder, library_folder) && file.size() >= 4 && SameText(file.substr(file.size() - 4), ".mlf"))
    return file.substr(0, file.size() - 4);
  return path;
}

// The tag map cache is built from the member db_, not from the parameter, which has been moved
// from by then. Members are initialised in the order of their declaration, so db_ has to stay
// declared before tag_map_.
TSLSection::TSLSection(ComPtr<IDB> db, std::string file_name, std::string library_folder)
    : TSolvanIntfImpl(ISLSection::kIID, true),
      db_(std::move(db)),
      file_name_(std::move(file_name)),
      library_folder_(std::move(library_folder)),
      tag_map_(std::make_shared<TTagMapCache>(db_)) {}

TSLSection::~TSLSection() = default;

// Fills a local vector and moves it into items_ only at the end, so an exception halfway leaves
// the list unloaded and the next call starts afresh. A section without items still counts as
// loaded afterwards, because an empty list differs from no list.
void TSLSection::LoadItems() {
  if (items_) return;
  std::vector<ComPtr<TSLItem>> items;
  // No order is requested, so the index used by get_Items follows the order in which the database
  // returns the rows.
  ComPtr<IDBTable> t = db_->GetTable("select * from items");
  const TTagIDs& tags = tag_map_->Get();
  items.reserve(t->RowCount());
  for (; !t->Eof(); t->Next()) items.push_back(TSLItem::FromRow(db_.get(), t.get(), &tags, tag_map_));
  items_ = std::move(items);
}

// Works like LoadItems, with a local list moved in at the end, but here the order matters: the
// view index callers use is the position by view_order.
void TSLSection::LoadViews() {
  if (views_) return;
  std::vector<ComPtr<TSLView>> views;
  ComPtr<IDBTable> t = db_->GetTable("select view_id from views order by view_order");
  for (; !t->Eof(); t->Next()) views.push_back(MakeCom<TSLView>(db_, slib::IntOrThrow(t->Field(0))));
  views_ = std::move(views);
}

HRESULT TSLSection::get_FileName(std::string* file_name) {
  return Safe([&] { *file_name = file_name_; }, file_name);
}

HRESULT TSLSection::get_Name(std::string* name) {
  return Safe([&] { *name = SectionNameOf(file_name_, library_folder_); }, name);
}

HRESULT TSLSection::get_Count(int32_t* count) {
  return Safe(
      [&] {
        // A loaded list gives the count directly; otherwise the database counts the rows, which
        // spares building an object for every item just to get a number.
        if (items_) {
          *count = static_cast<int32_t>(items_->size());
          return;
        }
        ComPtr<IDBTable> t = db_->GetTable("select count(*) from items");
        *count = t->Eof() ? 0 : slib::IntDef(t->Field(0), 0);
      },
      count);
}

HRESULT TSLSection::get_Items(int32_t index, ISLItem** item) {
  return Safe(
      [&] {
        LoadItems();
        // The negative test has to come before the cast, which would turn -1 into a huge unsigned
        // number.
        if (index < 0 || static_cast<size_t>(index) >= items_->size()) slib::ThrowListIndexError(index);
        CopyToOut((*items_)[index], item);
      },
      item);
}

// Finds the first item whose column equals the value, or null. The column name becomes part of the
// SQL text, so it must be a fixed name from the calling code, while the value is bound as a
// parameter. In a loaded list any column other than "item_location" is taken to mean the external
// ID, so a third column needs a branch of its own here.
ComPtr<ISLItem> TSLSection::FindBy(const char* column, const std::string& value) {
  if (items_) {
    for (const ComPtr<TSLItem>& i : *items_) {
      // The string_view makes this a comparison of characters; comparing the two char pointers
      // would test addresses.
      const std::string& v = std::string_view(column) == "item_location" ? i->Location() : i->ExternalId();
      if (v == value) return ComPtr<ISLItem>(i);
    }
    return nullptr;
  }
  ComPtr<IDBTable> t =
      db_->GetTableArgs(std::string("select item_id from items where ") + column + " = ? limit 1", {value});
  if (t->Eof()) return nullptr;
  return ComPtr<ISLItem>(TSLItem::FromId(db_.get(), slib::IntOrThrow(t->Field(0)), nullptr, tag_map_));
}

HRESULT TSLSection::FindItemByLocation(const std::string& location, ISLItem** item) {
  return Safe([&] { CopyToOut(FindBy("item_location", location), item); }, item);
}

HRESULT TSLSection::FindItemByExternalID(const std::string& external_id, ISLItem** item) {
  return Safe([&] { CopyToOut(FindBy("item_ext_id", external_id), item); }, item);
}

HRESULT TSLSection::FindItemByID(int32_t id, ISLItem** item) {
  return Safe(
      [&] {
        // Once the list is loaded it alone decides: an ID that is not in it ends the search
        // without a query and without an item being written.
        if (items_) {
          for (const ComPtr<TSLItem>& i : *items_)
            if (i->Id() == id) {
              CopyToOut(i, item);
              return;
            }
          return;
        }
        CopyToOut(TSLItem::FromId(db_.get(), id, nullptr, tag_map_), item);
      },
      item);
}

HRESULT TSLSection::AddItem(const std::string& name, const std::string& location, ISLItem** item) {
  return Safe(
      [&] {
        // The row is created before the list is touched, so a failed insert leaves the list as it
        // was. List and caller then share the same object.
        ComPtr<TSLItem> added = TSLItem::AddNew(db_.get(), name, location, tag_map_);
        if (items_) items_->push_back(added);
        CopyToOut(std::move(added), item);
      },
      item);
}

// Identifies the item by its ID, not by its pointer: an item fetched before the list was loaded is
// a different object from the list's entry for the same row. The row goes first, so if the delete
// throws, the list still holds the item.
HRESULT TSLSection::DeleteItem(ISLItem* item) {
  return Safe([&] {
    if (!item) throw std::runtime_error("No item to delete");
    int32_t id = 0;
    OleCheck(item->get_ID(&id));
    db_->ExecArgs("delete from items where item_id = ?", {id});
    if (items_) {
      auto it = std::find_if(items_->begin(), items_->end(), [&](const ComPtr<TSLItem>& i) { return i->Id() == id; });
      if (it != items_->end()) items_->erase(it);
    }
  });
}

// Also frees every tag, so get_TagNames gives Null afterwards. The item list is dropped, not
// emptied, and the next LoadItems reads the table again.
HRESULT TSLSection::DeleteAllItems() {
  return Safe([&] {
    tag_map_->Invalidate();
    db_->Exec("delete from items");
    items_.reset();
    db_->Exec("update tags set tag_name = '' , tag_free = 1");
  });
}

HRESULT TSLSection::CreateNavigator(ISLViewNavigator** navigator) {
  return Safe(
      [&] {
        CopyToOut(MakeCom<TSLViewNavigator>(db_, SectionNameOf(file_name_, library_folder_)), navigator);
      },
      navigator);
}

HRESULT TSLSection::get_TagNames(Variant* names) {
  return Safe(
      [&] {
        ComPtr<IDBTable> t = db_->GetTable("select tag_name from tags where tag_free = 0 order by lower( tag_name )");
        // Without any tags the result is a Null variant, not an empty array, so callers must test
        // for it before treating the value as an array. get_ItemIDs does the same.
        if (t->Eof()) {
          *names = Variant::Null();
          return;
        }
        std::vector<std::string> v;
        for (; !t->Eof(); t->Next()) v.push_back(slib::Text(t->Field(0)));
        *names = Variant(SafeArray::OfStrings(std::move(v)));
      },
      names);
}

HRESULT TSLSection::get_ItemIDs(Variant* ids) {
  return Safe(
      [&] {
        // Reads the IDs from the table even when the items are loaded, so no item objects are
        // needed.
        ComPtr<IDBTable> t = db_->GetTable("select item_id from items");
        if (t->Eof()) {
          *ids = Variant::Null();
          return;
        }
        std::vector<uint32_t> v;
        v.reserve(t->RowCount());
        for (; !t->Eof(); t->Next()) v.push_back(static_cast<uint32_t>(slib::IntOrThrow(t->Field(0))));
        *ids = Variant(SafeArray::OfUInt32(std::move(v)));
      },
      ids);
}

HRESULT TSLSection::get_TagValues(const std::string& tag, Variant* values) {
  return Safe(
      [&] {
        *values = Variant::Null();
        TTagIDs tags(db_, true);
        // A column name cannot be bound as a parameter, so it is looked up in the tag map and the
        // caller's text stays out of the SQL. An unknown tag has no column and leaves the Null set
        // above, as does a section without items.
        std::string column = tags.ColumnOf(tag);
        if (column.empty()) return;
        ComPtr<IDBTable> t =
            db_->GetTable("select distinct " + column + " from items order by lower( " + column + " )");
        if (t->Eof()) return;
        std::vector<std::string> v;
        for (; !t->Eof(); t->Next()) v.push_back(slib::Text(t->Field(0)));
        *values = Variant(SafeArray::OfStrings(std::move(v)));
      },
      values);
}

// Finds the items where at least one of the columns matches the text. '*' stands for any run of
// characters, and without one the whole value must match: "Bea*" becomes "bea%" and finds
// "Beatles", while "Bea" does not. An empty text finds items where at least one of the columns is
// null or empty. The list of columns must not be empty, or the SQL would end in a bare "where".
ISLItemList* TSLSection::Search(const std::vector<std::string>& columns, const std::string& text, bool pass_tags,
                                const TTagIDs* tags) {
  std::string pattern;
  for (char c : text) {
    if (c == '*') c = '%';
    // Only A to Z are folded, to agree with lower() on the column side; other bytes pass
    // unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    pattern += c;
  }
  std::string where;
  // The numbered parameter ?1 lets all the columns share one bound pattern, however many terms are
  // joined with "or".
  for (const std::string& column : columns) {
    if (!where.empty()) where += " or ";
    where += pattern.empty() ? " ( " + column + " is null or " + column + " = '' ) "
                             : " ( lower( " + column + " ) like ?1 ) ";
  }
  ComPtr<IDBTable> t = pattern.empty() ? db_->GetTable("select * from items where " + where)
                                       : db_->GetTableArgs("select * from items where " + where, {pattern});
  return NewItemList(t, pass_tags ? tags : nullptr);
}

HRESULT TSLSection::SearchName(const std::string& text, ISLItemList** items) {
  return Safe([&] { *items = Search({"item_name"}, text, false, nullptr); }, items);
}

HRESULT TSLSection::SearchLocation(const std::string& text, ISLItemList** items) {
  return Safe([&] { *items = Search({"item_location"}, text, false, nullptr); }, items);
}

HRESULT TSLSection::SearchImage(const std::string& text, ISLItemList** items) {
  return Safe([&] { *items = Search({"item_image"}, text, false, nullptr); }, items);
}

HRESULT TSLSection::SearchTag(const std::string& tag, const std::string& text, ISLItemList** items) {
  return Safe(
      [&] {
        // The map is read for this search alone and handed on to the result list. An unknown tag
        // gives a list made without a table, not an error.
        TTagIDs tags(db_, true);
        std::string column = tags.ColumnOf(tag);
        *items = column.empty() ? NewItemList(nullptr, nullptr) : Search({column}, text, true, &tags);
      },
      items);
}

HRESULT TSLSection::SearchAll(const std::string& text, ISLItemList** items) {
  return Safe(
      [&] {
        TTagIDs tags(db_, true);
        std::vector<std::string> columns;
        // The tag columns in use vary from file to file, so they are collected on each call. The
        // item name is added last, which also keeps the list from being empty when no tags are in
        // use.
        for (int32_t i = 0; i < tags.UsedCount(); ++i) columns.push_back(tags.UsedColumn(i));
        columns.push_back("item_name");
        *items = Search(columns, text, true, &tags);
      },
      items);
}

HRESULT TSLSection::get_AllItems(ISLItemList** items) {
  return Safe([&] { *items = NewItemList(db_->GetTable("select * from items"), nullptr); }, items);
}

HRESULT TSLSection::BeginUpdate(VARIANT_BOOL* started) {
  return Safe([&] { *started = ToVariantBool(db_->TryBeginTransaction()); }, started);
}

HRESULT TSLSection::EndUpdate() {
  return Safe([&] {
    if (!db_->InTransaction()) return;  // no update open: nothing to end
    // A refused commit is the caller's error: its changes are not stored.
    try {
      db_->Commit();
    } catch (...) {
      // Tags claimed during the update may be in the cached map but not in the file, so the map is
      // dropped before the error goes on to the caller.
      tag_map_->Invalidate();
      throw;
    }
    try {
      // Compacting runs only when no outer transaction is still open.
      if (!db_->InTransaction()) db_->Exec("vacuum;");
    } catch (...) {
      // A failed compaction loses nothing.
    }
  });
}

HRESULT TSLSection::CancelUpdate() {
  return Safe([&] {
    tag_map_->Invalidate();  // the rollback may take back claimed tags
    // An exception from the rollback is swallowed, so cancelling does not report it to the caller.
    try {
      db_->Rollback();
    } catch (...) {
    }
  });
}

HRESULT TSLSection::get_ViewCount(int32_t* count) {
  return Safe(
      [&] {
        LoadViews();
        *count = static_cast<int32_t>(views_->size());
      },
      count);
}

HRESULT TSLSection::get_Views(int32_t index, ISLView** view) {
  return Safe(
      [&] {
        LoadViews();
        // Unlike get_Items, an index out of range is no error here: nothing is written to the
        // view.
        if (index >= 0 && static_cast<size_t>(index) < views_->size())
          CopyToOut((*views_)[index], view);
      },
      view);
}

HRESULT TSLSection::DeleteView(ISLView* view) {
  return Safe([&] {
    if (!view) throw std::runtime_error("No view to delete");
    int32_t id = 0;
    OleCheck(view->get_ID(&id));
    db_->ExecArgs("delete from views where view_id = ?", {id});
    if (views_) {
      // Matches by ID, as DeleteItem does, since the caller may hold another object for the same
      // row.
      auto it = std::find_if(views_->begin(), views_->end(), [&](const ComPtr<TSLView>& v) { return v->Id() == id; });
      if (it != views_->end()) views_->erase(it);
    }
  });
}

HRESULT TSLSection::AddView(const std::string& name, ISLView** view) {
  return Safe(
      [&] {
        ComPtr<TSLView> added = TSLView::AddNew(db_, name);
        if (views_) views_->push_back(added);
        CopyToOut(std::move(added), view);
      },
      view);
}

HRESULT TSLSection::DeleteAllViews() {
  return Safe([&] {
    db_->Exec("delete from views");
    // The list is emptied but still counts as loaded, so the next get_ViewCount gives 0 without a
    // query.
    if (views_) views_->clear();
  });
}

// Forgets the loaded views but leaves their rows alone; the next LoadViews reads them again, with
// any new order.
HRESULT TSLSection::FlushViewCache() {
  return Safe([&] { views_.reset(); });
}

// Runs a change on the shared tag map and passes on its result. If the change throws, the map may
// be altered in part and no longer match the table, so it is dropped before the exception goes on,
// and the next Get starts from a new one.
template <class Change>
bool TSLSection::ChangeTags(Change change) {
  try {
    return change(tag_map_->Get());
  } catch (...) {
    tag_map_->Invalidate();
    throw;
  }
}

HRESULT TSLSection::AddTag(const std::string& name, VARIANT_BOOL* added) {
  return Safe([&] { *added = ToVariantBool(ChangeTags([&](TTagIDs& tags) { return tags.Claim(name); })); }, added);
}

HRESULT TSLSection::DeleteTag(const std::string& name, VARIANT_BOOL* deleted) {
  return Safe(
      [&] {
        *deleted = ToVariantBool(ChangeTags([&](TTagIDs& tags) { return tags.Release(name); }));
        // A fresh read puts the freed entry where every reader of the file finds it.
        tag_map_->Invalidate();
      },
      deleted);
}

HRESULT TSLSection::RenameTag(const std::string& old_name, const std::string& new_name, VARIANT_BOOL* renamed) {
  return Safe(
      [&] {
        *renamed = ToVariantBool(ChangeTags([&](TTagIDs& tags) { return tags.Rename(old_name, new_name); }));
        // As in DeleteTag, the map is dropped whatever the result, so later readers see the names
        // as stored.
        tag_map_->Invalidate();
      },
      renamed);
}

HRESULT TSLSection::get_TagDictionary(ISolvanItem** tags) {
  return Safe(
      [&] {
        // Each name serves as both key and value. Without tags the caller gets an empty
        // dictionary, where get_TagNames would give Null.
        ComPtr<TDictionary> item = TDictionary::CreateCounted();
        ComPtr<IDBTable> t = db_->GetTable("select tag_name from tags where tag_free = 0 order by lower( tag_name )");
        for (; !t->Eof(); t->Next()) {
          std::string name = slib::Text(t->Field(0));
          item->SetValue(name, Variant(name));
        }
        CopyToOut(static_cast<ISolvanItem*>(item.get()), tags);
      },
      tags);
}

HRESULT TSLSection::get_DataVersion(int32_t* version) {
  return Safe(
      [&] {
        // The last number read is kept in data_version_. A failed query, a missing row or a value
        // that is not a number all leave it unchanged, and it is returned again.
        try {
          ComPtr<IDBTable> t = db_->GetTable("select param_value from parameters where param_name = 'data-version'");
          if (!t->Eof())
            if (auto v = slib::ParseInt(t->Field(0))) data_version_ = *v;
        } catch (...) {
          // The held counter stands.
        }
        *version = data_version_;
      },
      version);
}

// Builds one select from the optional item list, filter, date bounds and order. Each part that is
// given becomes a condition joined by "and"; parts not given add nothing.
HRESULT TSLSection::CustomSearch(const std::string& filter, DATE modified_before, DATE modified_after,
                                 DATE created_before, DATE created_after, const std::string& order,
                                 ISLItemList* items, ISLItemList** result) {
  return Safe(
      [&] {
        // A null list means the whole section is searched, while a list with no items can match
        // nothing and returns at once. This also keeps the "in ( )" below from being empty.
        int32_t given = 0;
        if (items) {
          OleCheck(items->get_Count(&given));
          if (given == 0) {
            *result = NewItemList(nullptr, nullptr);
            return;
          }
        }
        TTagIDs tags(db_, true);
        // Names become columns qualified by their table, because the select joins two tables that
        // share the item_id column. An unknown tag expands to nothing.
        auto lookup = [&](const std::string& name) -> std::string {
          if (SameText(name, "item_changed")) return "item_dates.modified";
          if (SameText(name, "item_created")) return "item_dates.created";
          std::string column = tags.ColumnOf(name);
          return column.empty() ? std::string() : "items." + column;
        };
        // The order may name the two date columns; the filter only tags.
        auto tag_lookup = [&](const std::string& name) -> std::string {
          std::string column = tags.ColumnOf(name);
          return column.empty() ? std::string() : "items." + column;
        };
        // The expander called here is the one in solvan::text, not slib::ExpandPlaceholders; it
        // takes its names through a TLookupValues object.
        auto expand = [](const std::string& text, const solvan::text::TLookupValues::Lookup& names) {
          solvan::text::TLookupValues values(names);
          return solvan::text::ExpandPlaceholders(text, &values);
        };
        std::vector<std::string> conditions;
        if (items) {
          std::string ids;
          for (int32_t i = 0; i < given; ++i) {
            ComPtr<ISLItem> item;
            OleCheck(items->get_Items(i, item.put()));
            int32_t id = 0;
            // A null entry keeps the ID 0, so the commas stay right. Items 4 and 7 give "(
            // items.item_id in (4,7) )".
            if (item) OleCheck(item->get_ID(&id));
            if (!ids.empty()) ids += ",";
            ids += std::to_string(id);
          }
          conditions.push_back("( items.item_id in (" + ids + ") )");
        }
        std::string expanded = expand(Trim(filter), tag_lookup);
        // The brackets keep an "or" inside the filter together. Without them "a or b" would be
        // read as "(join and a) or b", and b would match rows outside the join and the other
        // conditions.
        conditions.push_back(expanded.empty() ? std::string() : "(" + expanded + ")");
        // A date of zero or less means no bound and yields an empty condition, which the loop
        // below skips. Both ends are inclusive, so an item changed exactly at modified_before is
        // still found.
        auto bound = [&](DATE d, const char* format) {
          conditions.push_back(d > 0 ? Format(format, {DateTimeToPacked(d)}) : std::string());
        };
        bound(modified_before, "( item_dates.modified <= %d )");
        bound(modified_after, "( item_dates.modified >= %d )");
        bound(created_before, "( item_dates.created <= %d )");
        bound(created_after, "( item_dates.created >= %d )");
        // This is an inner join: an item without a row in item_dates is left out, even when no
        // date bound is given.
        std::string sql = "select items.* from items , item_dates where items.item_id = item_dates.item_id";
        for (const std::string& c : conditions)
          if (!c.empty()) sql += " and " + c + " ";
        std::string trimmed_order = Trim(order);
        // An order of "{item_changed} desc" turns into "order by item_dates.modified desc".
        if (!trimmed_order.empty()) sql += " order by " + expand(trimmed_order, lookup);
        DebugTrace("SOLVAN:SLSection:CustomSearch:SQL:" + sql);
        ComPtr<IDBTable> t;
        try {
          // The filter and order come from play lists: one read-only statement only.
          t = db_->GetTableReadOnly(sql);
        } catch (const std::exception&) {
          // A statement that fails, for instance through a mistake in the filter, ends the search
          // with no list written, and the exception goes no further.
          return;
        }
        *result = NewItemList(t, &tags);
      },
      result);
}
