// Views of a section and their drill-down steps, as stored in the views and
// view_steps tables. These objects store and edit; the navigator reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/db/db.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "platform/com/com_server.h"

class TSLViewStep : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLViewStep> {
 public:
  // From the current row of "select * from view_steps ...".
  TSLViewStep(solvan::com::ComPtr<IDB> db, IDBTable* row);
  // A step just inserted: every text empty.
  TSLViewStep(solvan::com::ComPtr<IDB> db, int32_t id);

  HRESULT get_GroupTag(std::string* tag) override;
  HRESULT put_GroupTag(const std::string& tag) override;
  HRESULT get_GroupFunction(std::string* function) override;
  HRESULT put_GroupFunction(const std::string& function) override;
  HRESULT get_Mode(std::string* mode) override;
  HRESULT put_Mode(const std::string& mode) override;
  HRESULT get_SortTag(std::string* tag) override;
  HRESULT put_SortTag(const std::string& tag) override;
  HRESULT get_SortAscending(VARIANT_BOOL* ascending) override;
  HRESULT put_SortAscending(VARIANT_BOOL ascending) override;
  HRESULT get_SortType(std::string* sort_type) override;
  HRESULT put_SortType(const std::string& sort_type) override;

  // Direct reads for the navigator.
  const std::string& GroupTag() const { return group_tag_; }
  const std::string& GroupFunction() const { return group_func_; }
  const std::string& Mode() const { return mode_; }
  const std::string& SortTag() const { return sort_tag_; }
  bool SortAscending() const { return sort_asc_ != "no"; }
  const std::string& SortType() const { return sort_type_; }

 private:
  HRESULT Put(std::string& field, const std::string& value, const char* column);
  HRESULT GetText(const std::string& field, std::string* out);

  solvan::com::ComModuleObject module_;  // keeps the server loaded while the object lives
  solvan::com::ComPtr<IDB> db_;
  int32_t id_;
  std::string group_tag_, group_func_, mode_, sort_tag_, sort_asc_, sort_type_;
};

class TSLView : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLView> {
 public:
  // Loads the view and its steps.
  TSLView(solvan::com::ComPtr<IDB> db, int32_t id);
  // Inserts a new view after the others.
  static solvan::com::ComPtr<TSLView> AddNew(solvan::com::ComPtr<IDB> db, const std::string& name);

  HRESULT get_StepCount(int32_t* count) override;
  HRESULT get_Steps(int32_t index, ISLViewStep** step) override;
  HRESULT AddStep(const std::string& group_tag, ISLViewStep** step) override;
  HRESULT ClearSteps() override;
  HRESULT get_ID(int32_t* id) override;
  HRESULT get_Name(std::string* name) override;
  HRESULT put_Name(const std::string& name) override;
  HRESULT MoveUp(VARIANT_BOOL* moved) override;
  HRESULT MoveDown(VARIANT_BOOL* moved) override;
  HRESULT get_Filter(std::string* filter) override;
  HRESULT put_Filter(const std::string& filter) override;

  int32_t Id() const { return id_; }
  const std::string& Name() const { return name_; }
  const std::string& Filter() const { return filter_; }
  const std::vector<solvan::com::ComPtr<TSLViewStep>>& Steps() const { return steps_; }

 private:
  template <class T, class... Args>
  friend solvan::com::ComPtr<T> solvan::com::MakeCom(Args&&... args);
  TSLView(solvan::com::ComPtr<IDB> db, int32_t id, std::string name);
  bool Move(bool up);

  solvan::com::ComModuleObject module_;  // keeps the server loaded while the object lives
  solvan::com::ComPtr<IDB> db_;
  int32_t id_;
  std::string name_, filter_;
  std::vector<solvan::com::ComPtr<TSLViewStep>> steps_;
};
