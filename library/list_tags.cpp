/*
 * Keeps named lists of texts for one item in the list_tags table. The collection caches the item's
 * tag names in folded order and hands out a separate tag object for each request, which shares
 * only the database connection with it. Changes to the names reach the table at once, while edits
 * to a tag's values stay in memory until Save. Two tag objects for the same name therefore do not
 * see each other's unsaved edits.
 */
#include "library/list_tags.h"

#include <algorithm>

#include "foundation/text_utils.h"
#include "library/library_internal.h"
#include "library/tag_ids.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt64;
using solvan::objects::TSolvanIntfImpl;
using solvan::text::FoldCase;
using solvan::text::SameText;
using solvan::library::FromCommaText;
using solvan::library::ToCommaText;

TSlListTag::TSlListTag(ComPtr<IDB> db, int32_t item_id, std::string name, bool load)
    : TSolvanIntfImpl(ISLListTag::kIID, true), db_(std::move(db)), item_id_(item_id), name_(std::move(name)) {
  if (!load) return;
  ComPtr<IDBTable> t =
      db_->GetTableArgs("select tag_values from list_tags where item_id = ? and tag_name = ?", {item_id_, name_});
  // No row, or a NULL tag_values, leaves the list empty.
  if (!t->Eof() && t->Field(0)) values_ = FromCommaText(t->Field(0));
}

HRESULT TSlListTag::get_Name(std::string* name) {
  return Safe([&] { *name = name_; }, name);
}

HRESULT TSlListTag::get_Count(int32_t* count) {
  return Safe([&] { *count = static_cast<int32_t>(values_.size()); }, count);
}

HRESULT TSlListTag::get_Values(int32_t index, std::string* value) {
  return Safe(
      [&] {
        // An index outside the list is passed over without raising an error; put_Values and Delete
        // do the same.
        if (index >= 0 && static_cast<size_t>(index) < values_.size()) *value = values_[index];
      },
      value);
}

HRESULT TSlListTag::put_Values(int32_t index, const std::string& value) {
  return Safe([&] {
    if (index >= 0 && static_cast<size_t>(index) < values_.size()) values_[index] = value;
  });
}

HRESULT TSlListTag::Clear() {
  return Safe([&] { values_.clear(); });
}

HRESULT TSlListTag::Add(const std::string& value) {
  return Safe([&] { values_.push_back(value); });
}

HRESULT TSlListTag::Delete(int32_t index) {
  return Safe([&] {
    if (index >= 0 && static_cast<size_t>(index) < values_.size()) values_.erase(values_.begin() + index);
  });
}

HRESULT TSlListTag::Save() {
  return Safe([&] {
    // An update alone: the row must already exist, and TSlListTags::Add is what inserts it.
    db_->ExecArgs("update list_tags set tag_values = ? where item_id = ? and tag_name = ?",
                  {ToCommaText(values_), item_id_, name_});
  });
}

TSlListTags::TSlListTags(ComPtr<IDB> db, int32_t item_id)
    : TSolvanIntfImpl(ISLListTags::kIID, true), db_(std::move(db)), item_id_(item_id) {
  ComPtr<IDBTable> t = db_->GetTableArgs("select tag_name from list_tags where item_id = ?", {item_id_});
  for (; !t->Eof(); t->Next()) {
    std::string name = slib::Text(t->Field(0));
    // Names that differ only in case are listed once, in the spelling the query returns first.
    if (Find(name) < 0) Insert(std::move(name));
  }
}

int TSlListTags::Find(const std::string& name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (SameText(names_[i], name)) return static_cast<int>(i);
  return -1;
}

void TSlListTags::Insert(std::string name) {
  const std::string key = FoldCase(name);
  // The binary search compares folded texts, so names_ must already be in that order: "beta" goes
  // between "Alpha" and "Gamma".
  auto at = std::upper_bound(names_.begin(), names_.end(), key,
                             [](const std::string& k, const std::string& n) { return k < FoldCase(n); });
  names_.insert(at, std::move(name));
}

HRESULT TSlListTags::get_Count(int32_t* count) {
  return Safe([&] { *count = static_cast<int32_t>(names_.size()); }, count);
}

HRESULT TSlListTags::get_Items(const Variant& key, ISLListTag** tag) {
  return Safe(
      [&] {
        Variant k = key.Deref();
        int index = -1;
        switch (k.vt()) {
          case VT_BSTR:
            index = Find(k.str());
            break;
          case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
          case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: {
            int64_t i = VariantToInt64(k);
            // The range is checked in 64 bits before narrowing, otherwise 4294967296 would turn
            // into position 0.
            index = i >= 0 && i < static_cast<int64_t>(names_.size()) ? static_cast<int>(i) : -1;
            break;
          }
          default:
            break;
        }
        // An unknown name, a position out of range or another variant type ends without a tag and
        // without raising an error.
        if (index < 0) return;
        auto t = MakeCom<TSlListTag>(db_, item_id_, names_[index], true);
        CopyToOut(std::move(t), tag);
      },
      tag);
}

HRESULT TSlListTags::Clear() {
  return Safe([&] {
    if (names_.empty()) return;
    // The table is changed before the cache, so names_ stays as it was if the statement throws.
    db_->ExecArgs("delete from list_tags where item_id = ?", {item_id_});
    names_.clear();
  });
}

HRESULT TSlListTags::Add(const std::string& name, ISLListTag** tag) {
  return Safe(
      [&] {
        int index = Find(name);
        ComPtr<TSlListTag> t;
        if (index >= 0) {
          // The stored spelling, so that the object reads and saves that row.
          t = MakeCom<TSlListTag>(db_, item_id_, names_[index], true);
        } else {
          db_->ExecArgs("insert into list_tags ( item_id , tag_name ) values ( ? , ? )", {item_id_, name});
          Insert(name);
          // load is false because the row was inserted just now without values, so there is
          // nothing to read.
          t = MakeCom<TSlListTag>(db_, item_id_, name, false);
        }
        CopyToOut(std::move(t), tag);
      },
      tag);
}

HRESULT TSlListTags::Delete(const std::string& name) {
  return Safe([&] {
    int index = Find(name);
    // Deleting a name that is not listed does nothing.
    if (index < 0) return;
    // The stored name itself, compared exactly: "%" and "_" are plain letters.
    db_->ExecArgs("delete from list_tags where item_id = ? and tag_name = ?", {item_id_, names_[index]});
    names_.erase(names_.begin() + index);
  });
}
