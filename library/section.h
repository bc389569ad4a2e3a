// One open section: items, searches, tags, views, transactions and the
// change counter over the section file's connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/db/db.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "platform/com/com_server.h"

class TSLItem;
class TSLView;
class TTagMapCache;

namespace solvan::library {

// The name of a section file: the file name without folder and ".mlf" when
// it lies in the library folder with that extension (both ignoring case),
// else the full path.
std::string SectionNameOf(const std::string& path, const std::string& library_folder);

}  // namespace solvan::library

class TSLSection : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLSection> {
 public:
  TSLSection(solvan::com::ComPtr<IDB> db, std::string file_name, std::string library_folder);
  ~TSLSection() override;

  HRESULT get_FileName(std::string* file_name) override;
  HRESULT get_Count(int32_t* count) override;
  HRESULT get_Items(int32_t index, ISLItem** item) override;
  HRESULT FindItemByLocation(const std::string& location, ISLItem** item) override;
  HRESULT AddItem(const std::string& name, const std::string& location, ISLItem** item) override;
  HRESULT DeleteItem(ISLItem* item) override;
  HRESULT DeleteAllItems() override;
  HRESULT CreateNavigator(ISLViewNavigator** navigator) override;
  HRESULT get_TagNames(solvan::oleauto::Variant* names) override;
  HRESULT SearchName(const std::string& text, ISLItemList** items) override;
  HRESULT SearchTag(const std::string& tag, const std::string& text, ISLItemList** items) override;
  HRESULT SearchAll(const std::string& text, ISLItemList** items) override;
  HRESULT FindItemByID(int32_t id, ISLItem** item) override;
  HRESULT BeginUpdate(VARIANT_BOOL* started) override;
  HRESULT EndUpdate() override;
  HRESULT get_ViewCount(int32_t* count) override;
  HRESULT get_Views(int32_t index, ISLView** view) override;
  HRESULT DeleteView(ISLView* view) override;
  HRESULT AddView(const std::string& name, ISLView** view) override;
  HRESULT DeleteAllViews() override;
  HRESULT get_AllItems(ISLItemList** items) override;
  HRESULT CancelUpdate() override;
  HRESULT SearchLocation(const std::string& text, ISLItemList** items) override;
  HRESULT SearchImage(const std::string& text, ISLItemList** items) override;
  HRESULT get_Name(std::string* name) override;
  HRESULT FindItemByExternalID(const std::string& external_id, ISLItem** item) override;
  HRESULT get_ItemIDs(solvan::oleauto::Variant* ids) override;
  HRESULT get_TagValues(const std::string& tag, solvan::oleauto::Variant* values) override;
  HRESULT AddTag(const std::string& name, VARIANT_BOOL* added) override;
  HRESULT DeleteTag(const std::string& name, VARIANT_BOOL* deleted) override;
  HRESULT RenameTag(const std::string& old_name, const std::string& new_name, VARIANT_BOOL* renamed) override;
  HRESULT FlushViewCache() override;
  HRESULT get_TagDictionary(ISolvanItem** tags) override;
  HRESULT get_DataVersion(int32_t* version) override;
  HRESULT CustomSearch(const std::string& filter, DATE modified_before, DATE modified_after, DATE created_before,
                       DATE created_after, const std::string& order, ISLItemList* items,
                       ISLItemList** result) override;

  IDB* Database() const { return db_.get(); }

 private:
  void LoadItems();
  void LoadViews();
  // Pattern search on the given columns (or item_name) of the items table.
  ISLItemList* Search(const std::vector<std::string>& columns, const std::string& text, bool pass_tags,
                      const class TTagIDs* tags);
  // The first item whose column equals the text: from the cache when loaded.
  solvan::com::ComPtr<ISLItem> FindBy(const char* column, const std::string& value);
  // Runs a change of the tag map; a failure leaves the map to be read anew.
  template <class Change>
  bool ChangeTags(Change change);

  solvan::com::ComModuleObject module_;  // keeps the server loaded while the object lives
  solvan::com::ComPtr<IDB> db_;
  std::string file_name_;
  std::string library_folder_;
  std::optional<std::vector<solvan::com::ComPtr<TSLItem>>> items_;
  std::optional<std::vector<solvan::com::ComPtr<TSLView>>> views_;
  std::shared_ptr<TTagMapCache> tag_map_;  // shared with the items made here
  int32_t data_version_ = -1;
};
