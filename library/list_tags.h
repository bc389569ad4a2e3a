// The list tags of an item: named lists of texts kept in the list_tags table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/db/db.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "platform/com/com_server.h"

class TSlListTag : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLListTag> {
 public:
  // Loads the stored values of an existing name (compared exactly).
  TSlListTag(solvan::com::ComPtr<IDB> db, int32_t item_id, std::string name, bool load);

  HRESULT get_Name(std::string* name) override;
  HRESULT get_Count(int32_t* count) override;
  HRESULT get_Values(int32_t index, std::string* value) override;
  HRESULT put_Values(int32_t index, const std::string& value) override;
  HRESULT Clear() override;
  HRESULT Add(const std::string& value) override;
  HRESULT Delete(int32_t index) override;
  HRESULT Save() override;

 private:
  solvan::com::ComModuleObject module_;  // keeps the server loaded while the object lives
  solvan::com::ComPtr<IDB> db_;
  int32_t item_id_;
  std::string name_;
  std::vector<std::string> values_;
};

class TSlListTags : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLListTags> {
 public:
  // Reads the names of the item's list tags.
  TSlListTags(solvan::com::ComPtr<IDB> db, int32_t item_id);

  HRESULT get_Count(int32_t* count) override;
  HRESULT get_Items(const solvan::oleauto::Variant& key, ISLListTag** tag) override;
  HRESULT Clear() override;
  HRESULT Add(const std::string& name, ISLListTag** tag) override;
  HRESULT Delete(const std::string& name) override;

 private:
  // Position of the stored name equal to `name` ignoring case; -1 when none.
  int Find(const std::string& name) const;
  void Insert(std::string name);

  solvan::com::ComModuleObject module_;  // keeps the server loaded while the object lives
  solvan::com::ComPtr<IDB> db_;
  int32_t item_id_;
  std::vector<std::string> names_;  // sorted ignoring case
};
