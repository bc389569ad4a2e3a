// The lineups: each one listings source for the user's tuners (a name, the
// import plug-in that fetches its listings with that plug-in's settings, the
// wanted update frequency and time, the outcome of the last update), kept in
// the library folder's "tv/lineups.dat". Each lineup owns one listings file in
// the data folder.
//
// Every GetLineups makes a new collection that reads the database afresh and
// never reads it again: collections made earlier, or in other processes, see
// later changes only through a new collection. Writers in different processes
// meet only in the database's own transactions: a Save or DeleteLineup that
// finds the database locked answers false at once.
//
// Threading: a collection and its lineups are used on the thread that made
// them (apartment model); they lock nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/db/db.h"
#include "tv/engine/object/tv_list.h"
#include "tv/engine/object/tv_object.h"

namespace solvan::kernel {
class NamedEvent;
}
class TDictionary;
class TTVLineup;

namespace solvan::tv {

// Where the lineups find their files; folder texts end in "/".
struct TLineupFolders {
  std::string Library;  // lineups.dat lies in its "tv/" folder
  std::string Data;     // the listings files and the tuner configuration
  // The installation's folders.
  static TLineupFolders Installed();
};

}  // namespace solvan::tv

class TTVLineup final : public TSolvanTVImpl<ITVLineup> {
 public:
  // A new lineup with the initial values, not yet in the database.
  TTVLineup(solvan::com::ComPtr<IDB> database, solvan::tv::TLineupFolders folders, int32_t tuner_count);
  // The lineup of the current row of "select * from lineups", with its
  // plug-in properties read from the row's database; its tuner count is the
  // collection's to set.
  static solvan::com::ComPtr<TTVLineup> FromRow(IDBTable& row, solvan::tv::TLineupFolders folders);
  ~TTVLineup() override;

  int32_t Id() const { return id_; }
  void SetTunerCount(int32_t count) { tuner_count_ = count; }

  HRESULT get_ID(int32_t* Value) override;
  HRESULT get_Name(std::string* Value) override;
  HRESULT put_Name(const std::string& Value) override;
  HRESULT get_PluginID(std::string* Value) override;
  HRESULT put_PluginID(const std::string& Value) override;
  HRESULT get_UpdateFrequency(std::string* Value) override;
  HRESULT put_UpdateFrequency(const std::string& Value) override;
  HRESULT get_UpdateTime(DATE* Value) override;
  HRESULT put_UpdateTime(DATE Value) override;
  HRESULT get_LastUpdateTime(DATE* Value) override;
  HRESULT put_LastUpdateTime(DATE Value) override;
  HRESULT get_LastUpdateOK(VARIANT_BOOL* Value) override;
  HRESULT put_LastUpdateOK(VARIANT_BOOL Value) override;
  HRESULT get_LastUpdateStatus(std::string* Value) override;
  HRESULT put_LastUpdateStatus(const std::string& Value) override;
  HRESULT get_TunerCount(int32_t* Value) override;
  HRESULT put_TunerCount(int32_t Value) override;
  HRESULT Save(std::string* Error, VARIANT_BOOL* Result) override;
  HRESULT get_PluginProperties(ISolvanItem** Value) override;
  HRESULT GetListings(ITVListings** Result) override;
  // One listings update (see listings_update.h). While it runs, every
  // process that asks IsImportInProgress of this lineup id learns so: the
  // lineup's named event is set and the updating process holds the lineup's
  // update lock, which goes with the process when it dies.
  HRESULT ImportListings(ISLImportProgress* Progress, std::string* ErrorMessage, VARIANT_BOOL* Result) override;
  HRESULT get_IsImportInProgress(VARIANT_BOOL* Value) override;

 private:
  bool SaveRow(std::string& error);
  bool Import(ISLImportProgress* progress, std::string& error);
  solvan::kernel::NamedEvent& ImportEvent();

  solvan::com::ComPtr<IDB> database_;
  solvan::tv::TLineupFolders folders_;
  int32_t id_ = 0;
  std::string name_;
  std::string plugin_id_;
  std::string update_frequency_;
  DATE update_time_ = 0;
  DATE last_update_time_ = 0;
  bool last_update_ok_ = false;
  std::string last_update_status_ = "Never updated";
  int32_t tuner_count_ = 0;
  solvan::com::ComPtr<TDictionary> plugin_properties_;
  std::unique_ptr<solvan::kernel::NamedEvent> import_event_;  // made on first use, kept while the lineup lives
};

class TTVLineups final : public TTVList<ITVLineups, ITVLineup, TTVLineup> {
 public:
  // Opens lineups.dat (creating its folder and the database when missing)
  // and loads every lineup in name order. Raises std::runtime_error with
  //   Failed to create TV lineups database in "<folder>" : <reason>
  //   Failed to create TV lineups database "<file>" : <reason>
  //   Failed to open TV lineups database "<file>" : <reason>
  explicit TTVLineups(const solvan::tv::TLineupFolders& folders = solvan::tv::TLineupFolders::Installed());
  ~TTVLineups() override;

  HRESULT NewLineup(ITVLineup** Result) override;
  // Fails the call, changing nothing, while an update of the lineup runs in
  // any process.
  HRESULT DeleteLineup(int32_t LineupID, VARIANT_BOOL* Result) override;
  HRESULT GetLineup(int32_t LineupID, ITVLineup** Result) override;

  const std::string& FileName() const { return file_name_; }

 private:
  bool Delete(int32_t lineup_id);
  std::vector<int32_t> KnownIds() const;

  solvan::tv::TLineupFolders folders_;
  std::string file_name_;
  solvan::com::ComPtr<IDB> database_;
};
