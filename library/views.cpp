/*
 * Keeps views and their steps as COM objects over the rows of the views and view_steps tables.
 * Each object holds its row id and a copy of the texts: getters answer from the copy, and setters
 * write to the database first and then update the copy. A value equal to the copy is not written,
 * so a change made to the row by others stays until the object is loaded again. A view's order is
 * not held but read from the table for each move.
 */
#include "library/views.h"

#include "library/library_internal.h"

// ---- TSLViewStep -------------------------------------------------------------

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;

// Copies what it needs from the current row and keeps no reference to it, so the caller may step
// on to the next row afterwards.
TSLViewStep::TSLViewStep(ComPtr<IDB> db, IDBTable* row)
    : TSolvanIntfImpl(ISLViewStep::kIID, true),
      db_(std::move(db)),
      id_(slib::IntOrThrow(row->FieldByName("view_step_id"))),
      group_tag_(slib::FieldText(row, "group_tag")),
      group_func_(slib::FieldText(row, "group_func")),
      mode_(slib::FieldText(row, "mode")),
      sort_tag_(slib::FieldText(row, "sort_tag")),
      sort_asc_(slib::FieldText(row, "sort_asc")),
      sort_type_(slib::FieldText(row, "sort_type")) {}

// For a row just inserted: all texts start empty, so only the id has to be known.
TSLViewStep::TSLViewStep(ComPtr<IDB> db, int32_t id)
    : TSolvanIntfImpl(ISLViewStep::kIID, true), db_(std::move(db)), id_(id) {}

HRESULT TSLViewStep::GetText(const std::string& field, std::string* out) {
  return Safe([&] { *out = field; }, out);
}

// The statement runs first, so a failed write leaves the held text as it was.
HRESULT TSLViewStep::Put(std::string& field, const std::string& value, const char* column) {
  // The column name is joined into the statement because SQL cannot bind names; callers pass fixed
  // names from this file, while the value and id are bound. Field and column must belong together,
  // or the held copy and the row would drift apart.
  return Safe([&] {
    if (field == value) return;
    db_->ExecArgs(std::string("update view_steps set ") + column + " = ? where view_step_id = ?", {value, id_});
    field = value;
  });
}

HRESULT TSLViewStep::get_GroupTag(std::string* tag) { return GetText(group_tag_, tag); }
HRESULT TSLViewStep::put_GroupTag(const std::string& tag) { return Put(group_tag_, tag, "group_tag"); }
HRESULT TSLViewStep::get_GroupFunction(std::string* function) { return GetText(group_func_, function); }
HRESULT TSLViewStep::put_GroupFunction(const std::string& function) {
  return Put(group_func_, function, "group_func");
}
HRESULT TSLViewStep::get_Mode(std::string* mode) { return GetText(mode_, mode); }
HRESULT TSLViewStep::put_Mode(const std::string& mode) { return Put(mode_, mode, "mode"); }
HRESULT TSLViewStep::get_SortTag(std::string* tag) { return GetText(sort_tag_, tag); }
HRESULT TSLViewStep::put_SortTag(const std::string& tag) { return Put(sort_tag_, tag, "sort_tag"); }
HRESULT TSLViewStep::get_SortType(std::string* sort_type) { return GetText(sort_type_, sort_type); }
HRESULT TSLViewStep::put_SortType(const std::string& sort_type) { return Put(sort_type_, sort_type, "sort_type"); }

HRESULT TSLViewStep::get_SortAscending(VARIANT_BOOL* ascending) {
  return Safe([&] { *ascending = ToVariantBool(SortAscending()); }, ascending);
}

HRESULT TSLViewStep::put_SortAscending(VARIANT_BOOL ascending) {
  // The comparison in Put is of texts, not of meaning: a new step already reads as ascending with
  // an empty text, yet setting it to ascending still writes "yes".
  return Put(sort_asc_, ascending ? "yes" : "no", "sort_asc");
}

// ---- TSLView -------------------------------------------------------------------

TSLView::TSLView(ComPtr<IDB> db, int32_t id, std::string name)
    : TSolvanIntfImpl(ISLView::kIID, true), db_(std::move(db)), id_(id), name_(std::move(name)) {}

// An id without a row gives a view with empty name and filter and does not fail. Steps come in the
// order of their ids, which is the order they were added.
TSLView::TSLView(ComPtr<IDB> db, int32_t id) : TSolvanIntfImpl(ISLView::kIID, true), db_(std::move(db)), id_(id) {
  ComPtr<IDBTable> t = db_->GetTableArgs("select view_name , view_filter from views where view_id = ?", {id_});
  if (!t->Eof()) {
    name_ = slib::Text(t->Field(0));
    filter_ = slib::Text(t->Field(1));
  }
  ComPtr<IDBTable> s = db_->GetTableArgs("select * from view_steps where view_id = ? order by view_step_id", {id_});
  // Each step must be built before Next, as its constructor reads the row the table stands on.
  for (; !s->Eof(); s->Next()) steps_.push_back(MakeCom<TSLViewStep>(db_, s.get()));
}

ComPtr<TSLView> TSLView::AddNew(ComPtr<IDB> db, const std::string& name) {
  ComPtr<IDBTable> t = db->GetTable("select max( view_order ) from views");
  // On an empty table max still returns one row, holding null, and IntDef turns that into 0, so
  // the first view gets order 1. With orders 1, 2 and 3 present the new view gets 4 and goes last.
  int32_t order = (t->Eof() ? 0 : slib::IntDef(t->Field(0), 0)) + 1;
  db->ExecArgs("insert into views ( view_id , view_name , view_order ) values ( null , ? , ? )", {name, order});
  // Read straight after the insert, on the same connection; another insert in between would give
  // the id of a different row. It also has to come before db is moved away below.
  int32_t id = db->LastInsertRowId();
  return MakeCom<TSLView>(std::move(db), id, name);
}

HRESULT TSLView::get_StepCount(int32_t* count) {
  return Safe([&] { *count = static_cast<int32_t>(steps_.size()); }, count);
}

HRESULT TSLView::get_Steps(int32_t index, ISLViewStep** step) {
  return Safe(
      [&] {
        if (index < 0 || static_cast<size_t>(index) >= steps_.size()) slib::ThrowListIndexError(index);
        CopyToOut(steps_[index], step);
      },
      step);
}

HRESULT TSLView::AddStep(const std::string& group_tag, ISLViewStep** step) {
  return Safe(
      [&] {
        // The null id lets SQLite assign one, which the next line reads back for the new step.
        db_->ExecArgs("insert into view_steps ( view_id , view_step_id ) values ( ? , null )", {id_});
        auto s = MakeCom<TSLViewStep>(db_, db_->LastInsertRowId());
        // Goes through the setter so that row and copy are filled together. An empty tag equals
        // the fresh step's text and causes no update.
        OleCheck(s->put_GroupTag(group_tag));
        // The list takes its own reference first, because the next line moves s away.
        steps_.push_back(s);
        CopyToOut(std::move(s), step);
      },
      step);
}

HRESULT TSLView::ClearSteps() {
  return Safe([&] {
    // Runs before the list is cleared, so a failed delete leaves the steps in place.
    db_->ExecArgs("delete from view_steps where view_id = ?", {id_});
    steps_.clear();
  });
}

HRESULT TSLView::get_ID(int32_t* id) {
  return Safe([&] { *id = id_; }, id);
}
HRESULT TSLView::get_Name(std::string* name) {
  return Safe([&] { *name = name_; }, name);
}
HRESULT TSLView::get_Filter(std::string* filter) {
  return Safe([&] { *filter = filter_; }, filter);
}

HRESULT TSLView::put_Name(const std::string& name) {
  return Safe([&] {
    if (name == name_) return;
    db_->ExecArgs("update views set view_name = ? where view_id = ?", {name, id_});
    name_ = name;
  });
}

HRESULT TSLView::put_Filter(const std::string& filter) {
  return Safe([&] {
    if (filter == filter_) return;
    db_->ExecArgs("update views set view_filter = ? where view_id = ?", {filter, id_});
    filter_ = filter;
  });
}

// Swaps the order with the nearest view on that side. Moving V3 up from orders 1, 2, 3 finds order
// 2: V3 gets 2 and V2 gets 3. Returns false if the view's own row is gone or no view lies beyond
// it.
bool TSLView::Move(bool up) {
  ComPtr<IDBTable> own = db_->GetTableArgs("select view_order from views where view_id = ?", {id_});
  if (own->Eof()) return false;
  int32_t order = slib::IntOrThrow(own->Field(0));
  // The comparison is strict, so views of equal order are passed over; swapping equal numbers
  // would change nothing. Sorting descending for up and ascending for down makes the single row
  // the closest neighbour.
  ComPtr<IDBTable> other = db_->GetTableArgs(
      up ? "select view_id , view_order from views where view_order < ? order by view_order desc limit 1"
         : "select view_id , view_order from views where view_order > ? order by view_order asc limit 1",
      {order});
  if (other->Eof()) return false;
  int32_t other_id = slib::IntOrThrow(other->Field(0));
  int32_t other_order = slib::IntOrThrow(other->Field(1));
  // Both orders were read beforehand, so the first update does not lose the value the second one
  // needs.
  db_->ExecArgs("update views set view_order = ? where view_id = ?", {other_order, id_});
  db_->ExecArgs("update views set view_order = ? where view_id = ?", {order, other_id});
  return true;
}

// Up means towards the smaller view_order; the flag is false when the view is already first.
HRESULT TSLView::MoveUp(VARIANT_BOOL* moved) {
  return Safe([&] { *moved = ToVariantBool(Move(true)); }, moved);
}

HRESULT TSLView::MoveDown(VARIANT_BOOL* moved) {
  return Safe([&] { *moved = ToVariantBool(Move(false)); }, moved);
}
