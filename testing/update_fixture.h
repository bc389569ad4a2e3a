// The records' tests: a listings file with an update session over it, the
// engine clock at 2026-06-01 12:00 local (UTC), English format settings, and
// recordings kept in the file's `schedules` table the way the scheduler keeps
// them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/locale/format_settings.h"
#include "foundation/path_utils.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/testing/listings_fixture.h"
#include "tv/engine/testing/zone_scope.h"
#include "tv/engine/update/listings_update.h"

namespace solvan::tv::testing {

// Local reading on 2026-06-01 at hh:mm.
inline DATE At(int hour, int minute = 0) { return solvan::oleauto::DateFromParts(2026, 6, 1, hour, minute); }
inline int32_t PackedAt(int hour, int minute = 0) { return DateTimeToPacked(At(hour, minute)); }

// Recordings in the `schedules` table, on the session's connection.
class TTableRecordings final : public TRecordingSchedules {
 public:
  explicit TTableRecordings(solvan::com::ComPtr<IDB> db) : db_(std::move(db)) {}

  TScheduleState Find(int32_t schedule_id) override {
    solvan::com::ComPtr<IDBTable> row =
        db_->GetTableArgs("select status from schedules where schedule_id = ? and deleted = 0", {schedule_id});
    TScheduleState state;
    if (row->Eof()) return state;
    state.found = true;
    const std::string_view status = CellText(row->Field(0));
    state.recording = status == "STARTED" || status == "START-REQUESTED";
    return state;
  }
  bool Delete(int32_t schedule_id, const std::string& by, const std::string& reason) override {
    try {
      db_->ExecArgs("update schedules set deleted = 1, deleted_by = ?, reason = ? where schedule_id = ?",
                    {by, reason, schedule_id});
      db_->ExecArgs("update programs set schedule_id = 0 where schedule_id = ?", {schedule_id});
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  int32_t Reschedule(int32_t schedule_id, int32_t program_id, DATE start, DATE end) override {
    if (!tuner_free) return 0;
    db_->ExecArgs(
        "insert into schedules ( schedule_id , deleted , program_id , title , start_time , end_time , created_by ) "
        "select null , 0 , ? , title , ? , ? , created_by from schedules where schedule_id = ?",
        {program_id, DateTimeToPacked(start), DateTimeToPacked(end), schedule_id});
    const int32_t id = db_->LastInsertRowId();
    db_->ExecArgs("update schedules set deleted = 1, deleted_by = 'System', reason = 'Re-scheduling' "
                  "where schedule_id = ?",
                  {schedule_id});
    return id;
  }

  bool tuner_free = true;

 private:
  solvan::com::ComPtr<IDB> db_;
};

class UpdateTest : public ListingsTest {
 protected:
  void SetUp() override {
    ListingsTest::SetUp();
    db_ = nullptr;  // the session's connection does the writing
    OpenSession();
  }
  void TearDown() override {
    if (session_) session_->Rollback();
    session_ = nullptr;
    ListingsTest::TearDown();
  }

  void OpenSession() {
    session_ = TTVUpdateSession::Open(file_, 1);
    recordings_ = std::make_shared<TTableRecordings>(session_->GetDatabase());
    session_->SetRecordings(recordings_);
  }
  // Commits what the session wrote, so that another process can read it.
  void Commit() {
    session_->Commit();
    OpenSession();
  }
  // What Debian's sqlite3 reads from the committed file.
  std::string Stored(const std::string& sql) {
    Commit();
    return Sqlite3(sql);
  }
  IDB& Db() { return *session_->GetDatabase(); }
  std::vector<std::string> Log() const { return session_->LogLines().Strings(); }
  // Writes counted by the connection so far.
  int32_t Changes() { return Db().GetInt("select total_changes()"); }

  ZoneScope zone_{"UTC"};
  ScopedFixedClock clock_{solvan::oleauto::DateToUnix(At(12))};
  solvan::locale::ScopedProcessFormatSettings english_{solvan::locale::EnglishFormatSettings()};
  solvan::com::ComPtr<TTVUpdateSession> session_;
  std::shared_ptr<TTableRecordings> recordings_;
};

}  // namespace solvan::tv::testing
