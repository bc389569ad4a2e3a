// The configured imports of the library folder ("library.imports"): the
// imports object that opens, creates and upgrades the file, and one import
// with its settings, schedule and run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/db/db.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "interfaces/library.h"

namespace solvan::library {

// The clock the due rules and the last run read; tests replace it. An empty
// function restores the system clock.
void SetImportClock(std::function<DATE()> clock);

// The last-run text: "." as the decimal separator, up to 15 significant
// digits; reading takes "." or "," (files written under another locale).
std::string LastRunToText(DATE value);
DATE LastRunFromText(const char* text);

}  // namespace solvan::library

class TSLImport : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLImport> {
 public:
  // Loads the row with that id; raises "Failed to load import %d".
  static solvan::com::ComPtr<TSLImport> Load(solvan::com::ComPtr<IDB> db, int32_t import_id);
  // Inserts a new row and answers its import.
  static solvan::com::ComPtr<TSLImport> CreateNew(solvan::com::ComPtr<IDB> db);

  HRESULT get_Name(std::string* name) override;
  HRESULT put_Name(const std::string& name) override;
  HRESULT get_ID(int32_t* id) override;
  HRESULT get_PluginID(std::string* plugin_id) override;
  HRESULT put_PluginID(const std::string& plugin_id) override;
  HRESULT get_Section(std::string* section) override;
  HRESULT put_Section(const std::string& section) override;
  HRESULT get_UpdateMode(std::string* mode) override;
  HRESULT put_UpdateMode(const std::string& mode) override;
  HRESULT get_Properties(ISolvanItem** properties) override;
  HRESULT get_ScheduleInterval(int32_t* interval) override;
  HRESULT put_ScheduleInterval(int32_t interval) override;
  HRESULT get_ScheduleFrequency(std::string* frequency) override;
  HRESULT put_ScheduleFrequency(const std::string& frequency) override;
  HRESULT get_LastRun(DATE* last_run) override;
  HRESULT put_LastRun(DATE last_run) override;
  HRESULT Run(ISLImportProgress* progress, std::string* error_text, VARIANT_BOOL* ok) override;
  HRESULT get_ScheduleTime(DATE* time) override;
  HRESULT put_ScheduleTime(DATE time) override;
  HRESULT Save() override;
  HRESULT get_ScheduleText(std::string* text) override;
  HRESULT get_IsTimed(VARIANT_BOOL* timed) override;
  HRESULT get_IsDue(VARIANT_BOOL* due) override;
  HRESULT get_WakeUp(VARIANT_BOOL* wake_up) override;
  HRESULT put_WakeUp(VARIANT_BOOL wake_up) override;
  HRESULT get_RunMissed(VARIANT_BOOL* run_missed) override;
  HRESULT put_RunMissed(VARIANT_BOOL run_missed) override;

  int32_t Id() const { return id_; }
  bool IsTimed() const;
  bool IsDue() const;
  std::string ScheduleText() const;

 private:
  template <class T, class... Args>
  friend solvan::com::ComPtr<T> solvan::com::MakeCom(Args&&... args);
  explicit TSLImport(solvan::com::ComPtr<IDB> db);
  void RunImport(ISLImportProgress* progress, std::string& error_text);
  void StoreLastRun(DATE time);

  solvan::com::ComPtr<IDB> db_;
  int32_t id_ = 0;
  std::string name_, section_, update_mode_, plugin_id_, frequency_;
  int32_t interval_ = 0;
  DATE schedule_time_ = 0;
  DATE last_run_ = 0;
  bool wake_up_ = true;
  bool run_missed_ = true;
  solvan::com::ComPtr<TDictionary> properties_;
};

class TSLImports : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLImports> {
 public:
  // Opens (creating or upgrading) "library.imports" in the folder (ending
  // in "/"); raises with the file's name and the reason.
  explicit TSLImports(const std::string& library_folder);

  HRESULT get_Count(int32_t* count) override;
  HRESULT get_Items(int32_t index, ISLImport** item) override;
  HRESULT Add(ISLImport** item) override;
  HRESULT Delete(ISLImport* item) override;
  HRESULT FindImport(int32_t import_id, ISLImport** item) override;

  const std::string& FileName() const { return path_; }

 private:
  void LoadList();
  solvan::com::ComPtr<IDB> Connect() const;

  std::string path_;
  solvan::com::ComPtr<IDB> db_;
  bool loaded_ = false;
  std::vector<solvan::com::ComPtr<TSLImport>> list_;
};
