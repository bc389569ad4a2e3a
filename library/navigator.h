// The view navigator: walks a section level by level, from the list of views
// through the distinct values of each step's group tag down to the items
// that match every value chosen.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/db/db.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "platform/com/com_server.h"
#include "library/tag_ids.h"

class TSLView;

// Merges the entries of multi-valued captions: each key once (the spelling
// of its first insertion, compared ignoring case) with the last image put,
// in ascending key order. Balanced, so sorted input costs n log n.
class TSBTree {
 public:
  void Put(const std::string& key, const std::string& value);
  // Makes the node list the keys in ascending order.
  void FlattenInOrder();
  int Count() const { return static_cast<int>(nodes_.size()); }
  std::string Key(int index) const;
  std::string Value(int index) const;
  void Clear();

 private:
  struct Node {
    std::string key, value;
  };
  std::map<std::string, size_t> index_;  // folded key -> node
  std::vector<Node> nodes_;               // in insertion order until flattened
};

class TSLViewNavigator : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLViewNavigator> {
 public:
  TSLViewNavigator(solvan::com::ComPtr<IDB> db, std::string section_name);
  ~TSLViewNavigator() override;

  HRESULT get_EntryName(int32_t index, std::string* name) override;
  HRESULT get_ViewName(std::string* name) override;
  HRESULT get_AtItems(VARIANT_BOOL* at_items) override;
  HRESULT Select(int32_t index, VARIANT_BOOL* entered) override;
  HRESULT Back(VARIANT_BOOL* moved) override;
  HRESULT get_EntryItems(int32_t index, ISLItemList** items) override;
  HRESULT get_EntryCount(int32_t* count) override;
  HRESULT get_AtTop(VARIANT_BOOL* at_top) override;
  HRESULT get_GroupTag(std::string* tag) override;
  HRESULT get_Items(ISLItemList** items) override;
  HRESULT get_EntryImage(int32_t index, std::string* image) override;
  HRESULT get_Title(std::string* title) override;
  HRESULT get_ParentTitle(std::string* title) override;
  HRESULT get_DefaultMode(std::string* mode) override;
  HRESULT put_DefaultMode(const std::string& mode) override;
  HRESULT get_UnknownText(std::string* text) override;
  HRESULT put_UnknownText(const std::string& text) override;
  HRESULT get_Mode(std::string* mode) override;
  HRESULT get_CurrentItems(ISLItemList** items) override;
  HRESULT get_SkipSingle(VARIANT_BOOL* skip) override;
  HRESULT put_SkipSingle(VARIANT_BOOL skip) override;
  HRESULT get_AtViews(VARIANT_BOOL* at_views) override;
  HRESULT get_CanGoBack(VARIANT_BOOL* can_go_back) override;
  HRESULT get_ViewsMode(std::string* mode) override;
  HRESULT put_ViewsMode(const std::string& mode) override;
  HRESULT get_DefaultImage(std::string* image) override;
  HRESULT put_DefaultImage(const std::string& image) override;
  HRESULT get_SelectedImage(std::string* image) override;
  HRESULT get_Level(int32_t* level) override;
  HRESULT get_Path(std::string* path) override;
  HRESULT get_Selections(ISolvanItem** selections) override;
  HRESULT get_Timings(std::string* timings) override;
  HRESULT get_SectionName(std::string* name) override;
  HRESULT Refresh() override;

 private:
  struct Selection {
    std::string tag;
    std::string value;
  };
  // An SQL text with its bound parameters.
  struct Sql {
    std::string text;
    std::vector<solvan::db::SQLArg> args;
    void Add(const Sql& other);
  };

  int GroupCount() const { return static_cast<int>(selections_.size()); }
  bool AtItemLevel() const { return GroupCount() < level_; }
  std::string ColumnOfTag(const std::string& tag) const;
  Sql ValueCondition(int step, const std::string& value) const;
  // " where " + the conditions of the first k selections (the last one's
  // value replaced when `last` is given) and the view condition.
  Sql Where(int k, const std::string* last) const;
  std::string OrderTerm(int level) const;
  std::string OrderTerms(int from, int to) const;
  solvan::com::ComPtr<IDBTable> Query(const Sql& sql) const;
  void Build(bool rebuild);
  void BuildGrouping(const Sql& where, const std::string& order, const std::string& func, bool ascending);
  bool SelectEntry(int index);
  bool GoBack();
  std::string EntryImage(int index) const;
  std::string ValueOrUnknown(const std::string& value) const {
    return value.empty() ? unknown_text_ : value;
  }

  solvan::com::ComModuleObject module_;  // keeps the server loaded while the object lives
  solvan::com::ComPtr<IDB> db_;
  std::string section_name_;
  std::vector<solvan::com::ComPtr<TSLView>> views_;
  TTagIDs tags_;
  int level_ = 0;
  int top_ = 0;
  solvan::com::ComPtr<TSLView> view_;
  std::vector<Selection> selections_;
  std::string view_condition_;
  std::vector<std::string> captions_, images_;
  std::vector<std::vector<std::string>> caption_stack_, image_stack_;
  std::vector<std::string> chosen_images_;
  solvan::com::ComPtr<ISLItemList> items_;
  bool skip_single_ = true;
  std::string unknown_text_, default_mode_, views_mode_, default_image_;
  std::string timings_;
  TSBTree tree_;
};
