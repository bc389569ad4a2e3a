// Items of a section: the loaded, writable item TSLItem, and the item list
// TSLItemTable over one query result, whose row views TSLTableItem read the
// result on demand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/db/db.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "interfaces/library.h"
#include "platform/com/com_server.h"
#include "library/tag_ids.h"

class TSLItem : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLItem> {
 public:
  // Items of a section share its tag map (`tag_map`); one made without reads
  // the map from the connection when it saves its tags.
  // From the current row of a query result; `tags` may be null (a map is then
  // read from the connection).
  static solvan::com::ComPtr<TSLItem> FromRow(IDB* db, IDBTable* row, const TTagIDs* tags,
                                 std::shared_ptr<TTagMapCache> tag_map = nullptr);
  // By id; null when there is no such row.
  static solvan::com::ComPtr<TSLItem> FromId(IDB* db, int32_t id, const TTagIDs* tags,
                                std::shared_ptr<TTagMapCache> tag_map = nullptr);
  // Inserts a new row.
  static solvan::com::ComPtr<TSLItem> AddNew(IDB* db, const std::string& name, const std::string& location,
                                std::shared_ptr<TTagMapCache> tag_map = nullptr);

  int32_t Id() const { return id_; }
  const std::string& Location() const { return location_; }
  const std::string& ExternalId() const { return external_id_; }

  HRESULT get_ID(int32_t* id) override;
  HRESULT get_Name(std::string* name) override;
  HRESULT put_Name(const std::string& name) override;
  HRESULT get_Date(DATE* value) override;
  HRESULT put_Date(DATE value) override;
  HRESULT SaveTags() override;
  HRESULT get_Tags(ISolvanItem** tags) override;
  HRESULT get_Image(std::string* image) override;
  HRESULT put_Image(const std::string& image) override;
  HRESULT get_Location(std::string* location) override;
  HRESULT put_Location(const std::string& location) override;
  HRESULT get_ExternalID(std::string* external_id) override;
  HRESULT put_ExternalID(const std::string& external_id) override;
  HRESULT get_ListTags(ISLListTags** tags) override;
  HRESULT get_Created(DATE* created) override;
  HRESULT get_Modified(DATE* modified) override;

 private:
  template <class T, class... Args>
  friend solvan::com::ComPtr<T> solvan::com::MakeCom(Args&&... args);
  explicit TSLItem(solvan::com::ComPtr<IDB> db);
  HRESULT PutText(std::string& field, const std::string& value, const char* column);
  void StoreTags(TTagIDs& map);

  solvan::com::ComModuleObject module_;  // keeps the server loaded while the object lives
  solvan::com::ComPtr<IDB> db_;
  int32_t id_ = 0;
  std::string name_, location_, external_id_, image_;
  DATE date_ = 0;
  solvan::com::ComPtr<TDictionary> tags_;
  std::shared_ptr<TTagMapCache> tag_map_;
};

class TSLTableItem;

class TSLItemTable : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLItemList> {
 public:
  // Over a result with a copy of the tag map (or a map read from the
  // result's connection when none is given).
  TSLItemTable(solvan::com::ComPtr<IDBTable> table, const TTagIDs* tags);
  // The empty list, for searches that cannot match.
  TSLItemTable();
  ~TSLItemTable() override;

  HRESULT get_Items(int32_t index, ISLItem** item) override;
  HRESULT get_Count(int32_t* count) override;
  HRESULT get_Complete(VARIANT_BOOL* complete) override;

  int32_t Count() const { return table_ ? table_->RowCount() : 0; }
  // The item id of a row (raising for a row whose id is not a whole number).
  int32_t IdAt(int32_t row) const;

 private:
  solvan::com::ComModuleObject module_;
  solvan::com::ComPtr<IDBTable> table_;
  std::shared_ptr<const TTagIDs> tags_;
  std::vector<solvan::com::ComPtr<TSLTableItem>> rows_;  // made on first request
};

// The ISLItemList answered as a new reference.
ISLItemList* NewItemList(solvan::com::ComPtr<IDBTable> table, const TTagIDs* tags);

namespace solvan::library {

// Packed DOS date-time to DATE; 0 for 0 and for values that form no date.
DATE PackedToDateOrZero(int32_t packed);

}  // namespace solvan::library
