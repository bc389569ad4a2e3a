// The tag map of a section: which column of the items table belongs to which
// tag name, and which columns are free. The only code that claims, frees,
// renames and adds tag columns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/db/db.h"
#include "interfaces/host.h"

class TTagIDs {
 public:
  struct Entry {
    int32_t Id = 0;
    std::string Name;    // empty when free
    std::string Column;  // tag_1, tag_2 ...
    bool Free = true;
  };

  TTagIDs(solvan::com::ComPtr<IDB> db, bool load);

  // Reads the tags table anew: free entries first, then used ones by
  // lower-cased name.
  void Load();
  // A map over the same connection with the same entries, not read again.
  std::unique_ptr<TTagIDs> Clone() const;

  // The first used entry whose name equals `name` ignoring case; null when none.
  const Entry* FindUsed(std::string_view name) const;
  // The column of a used name; empty when the name is not in use.
  std::string ColumnOf(std::string_view name) const;
  // The used name owning `column` (ignoring case); empty when none.
  std::string NameOfColumn(std::string_view column) const;
  int32_t UsedCount() const { return static_cast<int32_t>(used_.size()); }
  // Column or name of the index-th used entry; empty out of range.
  std::string UsedColumn(int32_t index) const;
  std::string UsedName(int32_t index) const;

  // Gives the name a free column, growing the table when none is free;
  // false when the name is in use already.
  bool Claim(const std::string& name);
  // Frees the name's column and blanks it for every item; false when unused.
  bool Release(const std::string& name);
  // Renames a used tag (a change of letter case alone is allowed); false when
  // the old name is not in use or the new one belongs to another entry.
  bool Rename(const std::string& old_name, const std::string& new_name);
  // Rebuilds the items table with twice as many tag columns; a failure
  // leaves the table and the map as they were. False without any column.
  bool Grow();

  // A new item with one value per used entry: tag name = column name.
  solvan::com::ComPtr<ISolvanItem> ToItem() const;

  const std::vector<Entry>& Entries() const { return entries_; }
  IDB* Database() const { return db_.get(); }

 private:
  void Reindex();
  void GrowTable(size_t n);

  solvan::com::ComPtr<IDB> db_;
  std::vector<Entry> entries_;
  std::vector<size_t> used_;  // indexes of used entries, in array order
};

// The tag map that a section and its items share on one connection: read
// once and kept while it is current. A change through this connection that
// goes around the map (clearing every item, a rollback) calls Invalidate; a
// commit by another connection shows in the engine's data version.
class TTagMapCache {
 public:
  explicit TTagMapCache(solvan::com::ComPtr<IDB> db) : db_(std::move(db)) {}

  // The current map. Its Claim, Release, Rename and Grow keep it current;
  // a caller whose change fails part way calls Invalidate.
  TTagIDs& Get();
  void Invalidate() { map_.reset(); }

 private:
  solvan::com::ComPtr<IDB> db_;
  std::unique_ptr<TTagIDs> map_;
  int32_t data_version_ = 0;
};

namespace solvan::library {

// The comma text of string lists: values joined by commas, a value holding
// a character up to code 32, a double quote or a comma enclosed in double
// quotes with inner quotes doubled.
std::string ToCommaText(const std::vector<std::string>& values);
std::vector<std::string> FromCommaText(std::string_view text);

}  // namespace solvan::library
