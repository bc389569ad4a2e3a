// Saving a repeating schedule: one transaction that ranks the rule, purges its
// old schedules, plans new ones, resolves conflicts by the save mode, writes
// the rule's row and adds the schedules. A trial mode that finds conflicts,
// and every failure, undo all of it.
#include <cmath>
#include <stdexcept>

#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/schedule/tv_repeating_schedule.h"
#include "tv/engine/schedule/tv_scheduler.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromUnix;
using solvan::objects::OleCheck;
using solvan::db::SQLArg;
using solvan::db::SQLArgs;

namespace {

// Swallows a std::exception from the rollback so that it cannot replace the error being rethrown,
// or the conflict result of a stopped trial.
void RollBackSave(IDB& db) {
  try {
    db.Rollback();
  } catch (const std::exception&) {
    // The level is gone either way.
  }
}

std::string ConflictSummary(const solvan::tv::TRSConflictCounts& c) {
  return Format("CONFLICT SUMMARY : NONE  %d : SELF    %d : SOFT   %d : HARD %d : PROBLEM %d",
                {c.None, c.Self, c.Soft, c.Hard, c.Problem});
}

// Start and end are held as packed integers, both made by PackReading, so a kept showing and a
// planned one compare without floating-point noise.
struct TKeptShowing {
  int32_t program = 0, channel = 0;
  int64_t start = 0, end = 0;
};

TKeptShowing ShowingOf(ITVSchedule* s) {
  TKeptShowing k;
  DATE a = 0, b = 0;
  OleCheck(s->get_ProgramID(&k.program));
  OleCheck(s->get_ChannelID(&k.channel));
  OleCheck(s->get_StartTime(&a));
  OleCheck(s->get_EndTime(&b));
  k.start = solvan::tv::PackReading(a);
  k.end = solvan::tv::PackReading(b);
  return k;
}

}  // namespace

// The result object is handed to the caller before RunSave fills it. Failures that RunSave catches
// are therefore read from the code and description of that same object.
HRESULT TTVRepeatingSchedule::Save(TV_RS_SAVE_MODE SaveMode, ISolvanLog* Log, ITVRepeatingScheduleResult** Result) {
  return Safe(
      [&] {
        auto result = MakeCom<TTVRepeatingScheduleResult>();
        CopyToOut(result, Result);
        RunSave(static_cast<int32_t>(SaveMode), Log, *result);
      },
      Result);
}

// Uses scheduler_ if it is set, otherwise asks the listings object for one, without storing it in
// scheduler_. Any std::exception on the way, including those thrown here, leaves as EAddSchedule
// with LOAD_FAILED, so RunSave reports that code and not CORRUPTION.
ComPtr<TTVScheduler> TTVRepeatingSchedule::SaveScheduler() {
  ComPtr<ITVScheduler> scheduler = scheduler_;
  try {
    if (!scheduler) {
      if (!listings_) throw std::runtime_error("The repeating schedule has no listings object");
      ITVScheduler* raw = nullptr;
      OleCheck(listings_->GetScheduler(&raw));
      scheduler = ComPtr<ITVScheduler>::Attach(raw);
      if (!scheduler) throw std::runtime_error("Scheduler object from listings is nil");
    }
    // RunSave needs members of the concrete class, such as Database and FindRule, so another
    // implementation of the interface is refused.
    auto* ours = dynamic_cast<TTVScheduler*>(scheduler.get());
    if (!ours) throw std::runtime_error("The scheduler object is not the TV engine's own");
    return ComPtr<TTVScheduler>(ours);
  } catch (const std::exception& e) {
    throw EAddSchedule(TV_ADD_SCHEDULE_LOAD_FAILED,
                       std::string("An error ocurred while trying to get the scheduler object : ") + e.what());
  }
}

// Works in two layers of try. The inner one spans the open transaction, and rolls back and
// rethrows; the outer one turns the exception into a code and text on result. Checks that need no
// database come before the transaction, so a failure there has nothing to undo.
void TTVRepeatingSchedule::RunSave(int32_t mode, ISolvanLog* log_object, TTVRepeatingScheduleResult& result) {
  using solvan::tv::AddScheduleResultName;
  using solvan::tv::ConflictTypeName;
  using solvan::tv::SaveModeName;
  solvan::tv::TRSSaveLog log(log_object);
  // Filled by AnalyseConflicts only. The later duplicate reduction and keep-at-most trimming are
  // not given these counts, so the summary line can show more entries than result still holds.
  solvan::tv::TRSConflictCounts counts;
  int32_t added = 0, skipped = 0, failed = 0;
  log.Line("");
  log.Line("SAVING RS : mode %s : %s", {SaveModeName(mode), LogText()});
  try {
    // An id of zero or below means the rule has no row yet. This decides which modes are allowed,
    // whether old schedules are purged, and insert against update.
    const bool is_new = id_ <= 0;
    if ((mode == TV_RS_SAVE_MODE_LOW_PRIORITY_TRY || mode == TV_RS_SAVE_MODE_LOW_PRIORITY_SAVE) && !is_new)
      throw EAddSchedule(TV_ADD_SCHEDULE_INVALID_PARAMETERS,
                         Format("Save mode is not valid. Mode %s can only be used for new repeating schedules.",
                                {SaveModeName(mode)}));
    if ((mode == TV_RS_SAVE_MODE_RECALCULATE || mode == TV_RS_SAVE_MODE_SAME_PRIORITY_TRY) && is_new)
      throw EAddSchedule(TV_ADD_SCHEDULE_INVALID_PARAMETERS,
                         Format("Save mode is not valid. Mode %s can only be used for existing repeating schedules.",
                                {SaveModeName(mode)}));
    // A number outside the enum matches neither check above and is caught here. The test relies on
    // LOW_PRIORITY_TRY being the lowest mode value and SAME_PRIORITY_TRY the highest.
    if (mode < TV_RS_SAVE_MODE_LOW_PRIORITY_TRY || mode > TV_RS_SAVE_MODE_SAME_PRIORITY_TRY)
      throw EAddSchedule(TV_ADD_SCHEDULE_INVALID_PARAMETERS, Format("Save mode %d is not valid", {mode}));
    // Rewrapped so that a bad property is reported as INVALID_PARAMETERS; unwrapped, a plain
    // exception would end up as CORRUPTION in the outer handler.
    try {
      Validate();
    } catch (const std::exception& e) {
      throw EAddSchedule(TV_ADD_SCHEDULE_INVALID_PARAMETERS,
                         std::string("Invalid properties for repeating schedule : ") + e.what());
    }
    ComPtr<TTVScheduler> scheduler = SaveScheduler();
    IDB& db = *scheduler->Database();
    // Stands outside the inner try, because a transaction that did not start must not be rolled
    // back.
    if (!db.TryBeginTransaction())
      throw EAddSchedule(TV_ADD_SCHEDULE_BUSY, "Failed to start a transaction, the DB is probably locked");
    try {
      // Schedules of the rule that record now stay, and their showings are
      // not planned a second time.
      std::vector<TKeptShowing> recording;
      if (!is_new) {
        // The row must still exist: the update further down would match no row for a vanished rule
        // and raise no error.
        if (!scheduler->FindRule(id_)) throw EAddSchedule(TV_ADD_SCHEDULE_LOAD_FAILED, "Failed to load existing version of this RS");
        log.Line("NOT EQUAL : This version of the RS differs from the previous one, rescheduling");
        ITVScheduleList* raw = nullptr;
        OleCheck(GetSchedules(&raw));
        ComPtr<ITVScheduleList> old = ComPtr<ITVScheduleList>::Attach(raw);
        int32_t n = 0, deleted = 0;
        OleCheck(old->get_Count(&n));
        for (int32_t i = 0; i < n; ++i) {
          ComPtr<ITVSchedule> s;
          OleCheck(old->get_Items(i, s.put()));
          if (solvan::tv::IsScheduleRecording(s.get())) {
            recording.push_back(ShowingOf(s.get()));
            continue;
          }
          int32_t id = 0;
          OleCheck(s->get_ID(&id));
          // The flag is not looked at for the rule's own old schedules. Only a failed call ends
          // the save, and the logged number counts calls made.
          VARIANT_BOOL ignored = VARIANT_FALSE;
          OleCheck(scheduler->DeleteSchedule(id, "", std::string(solvan::tv::kPurgeReason), &ignored));
          ++deleted;
        }
        log.Line("DELETED %d OLD SCHEDULES", {deleted});
      }
      // An existing rule saved in another mode keeps its priority. With rows at 100000 and 100200
      // the query gives 99900 and 100300: HIGH_PRIORITY_SAVE takes 100300, and a new rule in a low
      // mode takes 99900. An existing rule's own row is included, so one already on top at 100300
      // moves to 100400.
      if (is_new || mode == TV_RS_SAVE_MODE_HIGH_PRIORITY_SAVE) {
        try {
          ComPtr<IDBTable> row =
              db.GetTable("select min( priority ) - 100 , max( priority ) + 100 from repeating_schedules");
          // On an empty table min and max still return one row, but with nulls, so the first rule
          // starts at 100000.
          if (row->Eof() || !row->Field(0) || !row->Field(1)) {
            priority_ = 100000;
          } else {
            const int column = mode == TV_RS_SAVE_MODE_HIGH_PRIORITY_SAVE ? 1 : 0;
            const std::string_view text = solvan::tv::CellText(row->Field(column));
            const int32_t value = solvan::tv::CellToInt(row->Field(column), 0);
            // Converting the number back to text exposes a cell that is not a plain 32-bit
            // integer. "100300" survives the round trip, while "12.5" or a value too large for
            // int32_t does not match and throws.
            if (text != std::to_string(value)) throw std::runtime_error(Format("\"%s\" is not a valid integer value", {text}));
            priority_ = value;
          }
        } catch (const std::exception& e) {
          throw EAddSchedule(TV_ADD_SCHEDULE_LOAD_FAILED, std::string("Failed to get priorities : ") + e.what());
        }
      }
      log.Line("Priority is %d", {priority_});

      // Planning and conflict analysis come after the purge, so the rule's deleted schedules do
      // not stand in the way of their own replacements.
      ComPtr<TTVScheduleList> planned =
          rs_type_ == TV_RS_TYPE_TIME ? PlanTimeRule(*scheduler, log) : PlanSearchRule(*scheduler, log);
      if (!recording.empty()) {
        auto& items = planned->Items();
        std::erase_if(items, [&](const ComPtr<ITVSchedule>& s) {
          const TKeptShowing c = ShowingOf(s.get());
          for (const TKeptShowing& k : recording) {
            // A search rule matches on the program id, and an id of zero or below matches nothing.
            // Other rules match on overlapping time on the same channel, with touching ends
            // allowed: against a recording from 10 to 20, a candidate from 15 to 25 is dropped,
            // but one from 20 to 30 stays, since 20 < 20 is false.
            if (rs_type_ == TV_RS_TYPE_SEARCH ? (c.program > 0 && c.program == k.program)
                                              : (c.channel == k.channel && c.start < k.end && k.start < c.end))
              return true;
          }
          return false;
        });
      }
      log.Line("");
      log.Line("Removing self conflicts");
      ComPtr<TTVScheduleList> candidates = RemoveSelfConflicts(*planned, log);
      log.Line("Done removing self conflicts");
      log.Line("");
      log.Line(candidates->Items().empty() ? "Found nothing to record" : "Analyzing conflicts");
      AnalyseConflicts(*scheduler, *candidates, result, counts, log);
      // Applies to search rules only. Already recorded keys are loaded only when duplicates_ is
      // not ALL; a first-run-only rule that allows duplicates passes null and is reduced without
      // them.
      if (rs_type_ == TV_RS_TYPE_SEARCH && (repeats_ == TV_REPEATS_FIRST_RUN_ONLY || duplicates_ != TV_DUPLICATES_ALL)) {
        if (duplicates_ != TV_DUPLICATES_ALL) {
          const solvan::tv::TRecordedKeys keys = LoadRecordedKeys(*scheduler);
          ReduceByEqualityKey(result, &keys, log);
        } else {
          ReduceByEqualityKey(result, nullptr, log);
        }
      }
      // Zero or a negative value means no limit. Trimming follows the reduction so that the limit
      // is not used up by entries the reduction would drop.
      if (keep_at_most_ > 0) TrimToKeepAtMost(result, log);

      // LOW_PRIORITY_TRY stops on a conflict result of whatever type, SAME_PRIORITY_TRY only if a
      // hard or problem entry is present. A trial that does not stop carries on and really saves.
      // Other modes continue with the CONFLICT code left in result.
      bool stop = false;
      if (result.Code() == TV_ADD_SCHEDULE_CONFLICT) {
        if (mode == TV_RS_SAVE_MODE_LOW_PRIORITY_TRY) stop = true;
        if (mode == TV_RS_SAVE_MODE_SAME_PRIORITY_TRY) {
          for (int32_t i = 0; i < result.Count(); ++i)
            if (result.Type(i) == TV_CONFLICT_HARD || result.Type(i) == TV_CONFLICT_PROBLEM) stop = true;
          // Only milder conflicts remain, so the save counts as OK, although soft entries are
          // still skipped in this mode by the add test below.
          if (!stop) result.SetCode(TV_ADD_SCHEDULE_OK);
        }
      }
      if (stop) {
        log.Line(ConflictSummary(counts));
        log.Line("Save mode is %s and result code is %s. Exiting.",
                 {SaveModeName(mode), AddScheduleResultName(result.Code())});
        // This exit is a plain return, so the catch block does not run and the purge has to be
        // undone here. The result keeps its CONFLICT code for the caller.
        RollBackSave(db);
        return;
      }

      try {
        // A DATE counts days, with the time of day as the fraction, so floor gives midnight. If
        // now is 45000.75 and start_time_ is 0.5, the stored start is 45000.5, noon today.
        const DATE today = std::floor(DateFromUnix(solvan::tv::ClockNowUnix()));
        // The order must match the placeholders of both statements. id_ stays last: the insert
        // passes one value fewer and leaves it out, while the update uses it for its where clause.
        const SQLArg values[] = {rs_type_,       priority_,
                                 title_,         hard_padding_before_,
                                 hard_padding_after_, soft_padding_before_,
                                 soft_padding_after_, channel_id_,
                                 solvan::tv::PackReading(today + start_time_), solvan::tv::PackReading(today + end_time_),
                                 frequency_,     search_criteria_,
                                 keep_until_,    folder_,
                                 quality_,       keep_at_most_,
                                 repeats_,       created_by_,
                                 duplicates_,    id_};
        if (is_new) {
          db.ExecArgs("insert into repeating_schedules ( rs_id , rs_type , priority , title , hard_padding_before , "
                      "hard_padding_after , soft_padding_before , soft_padding_after , channel_id , start_time , "
                      "end_time , frequency , search_criteria , keep_until , folder , quality , keep_at_most , "
                      "repeats , created_by , duplicates ) values ( null , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , "
                      "? , ? , ? , ? , ? , ? , ? , ? , ? )",
                      SQLArgs(values, std::size(values) - 1));
          // Read before the schedules are added, because it names the latest insert on the
          // connection. The schedules below need it as their rule id.
          id_ = static_cast<int32_t>(db.LastInsertRowId());
          log.Line("RS record inserted : id = %d", {id_});
        } else {
          db.ExecArgs("update repeating_schedules set rs_type = ? , priority = ? , title = ? , "
                      "hard_padding_before = ? , hard_padding_after = ? , soft_padding_before = ? , "
                      "soft_padding_after = ? , channel_id = ? , start_time = ? , end_time = ? , frequency = ? , "
                      "search_criteria = ? , keep_until = ? , folder = ? , quality = ? , keep_at_most = ? , "
                      "repeats = ? , created_by = ? , duplicates = ? where rs_id = ?",
                      SQLArgs(values));
          log.Line("RS record updated");
        }
      } catch (const std::exception& e) {
        throw EAddSchedule(TV_ADD_SCHEDULE_SAVE_FAILED,
                           std::string("Failed to save repeating schedule record : ") + e.what());
      }

      ITVScheduleList* raw = nullptr;
      OleCheck(result.get_Schedules(&raw));
      ComPtr<ITVScheduleList> schedules = ComPtr<ITVScheduleList>::Attach(raw);
      if (result.Count() > 0) log.Line("Inserting schedules");
      const std::string deleted_by = mode == TV_RS_SAVE_MODE_RECALCULATE ? std::string(solvan::tv::kDeletedBySystem)
                                                                          : created_by_;
      const std::string reason = Format("Conflict with repeating recording \"%s\"", {title_});
      // Index i refers to the same entry in the schedule list, in Type and in get_Conflicts, so
      // the three must stay aligned.
      for (int32_t i = 0; i < result.Count(); ++i) {
        ComPtr<ITVSchedule> s;
        OleCheck(schedules->get_Items(i, s.put()));
        std::string text;
        OleCheck(s->get_LogText(&text));
        const TV_CONFLICT_TYPE type = result.Type(i);
        log.Line("Conflict type is %s for schedule : %s", {ConflictTypeName(type), text});
        // Entries of type NONE and PROBLEM are added in each mode, SOFT in HIGH_PRIORITY_SAVE and
        // RECALCULATE, and HARD in HIGH_PRIORITY_SAVE alone. LOW_PRIORITY_SAVE thus skips a soft
        // conflict and keeps the other schedule.
        const bool add = type == TV_CONFLICT_NONE || type == TV_CONFLICT_PROBLEM ||
                         (type == TV_CONFLICT_SOFT && (mode == TV_RS_SAVE_MODE_HIGH_PRIORITY_SAVE ||
                                                       mode == TV_RS_SAVE_MODE_RECALCULATE)) ||
                         (type == TV_CONFLICT_HARD && mode == TV_RS_SAVE_MODE_HIGH_PRIORITY_SAVE);
        if (!add) {
          log.Line("  SKIPPED");
          ++skipped;
          continue;
        }
        ComPtr<ITVScheduleList> conflicts;
        OleCheck(result.get_Conflicts(i, conflicts.put()));
        int32_t n = 0;
        OleCheck(conflicts->get_Count(&n));
        // The conflicting schedules go first so that their time is free when AddSchedule checks
        // it. One that is not deleted is only logged; the outcome of the add then decides.
        for (int32_t j = 0; j < n; ++j) {
          ComPtr<ITVSchedule> c;
          OleCheck(conflicts->get_Items(j, c.put()));
          int32_t id = 0;
          OleCheck(c->get_ID(&id));
          VARIANT_BOOL ok = VARIANT_FALSE;
          OleCheck(scheduler->DeleteSchedule(id, deleted_by, reason, &ok));
          if (ok == VARIANT_FALSE) {
            std::string other;
            OleCheck(c->get_LogText(&other));
            log.Line("  Failed to delete conflicting schedule : %s", {other});
          }
        }
        OleCheck(s->put_RepeatingScheduleID(id_));
        ITVScheduleResult* added_raw = nullptr;
        OleCheck(scheduler->AddSchedule(s.get(), &added_raw));
        ComPtr<ITVScheduleResult> r = ComPtr<ITVScheduleResult>::Attach(added_raw);
        TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_OK;
        std::string description;
        OleCheck(r->get_Code(&code));
        OleCheck(r->get_Description(&description));
        ComPtr<ITVScheduleList> overlapping;
        OleCheck(r->get_Conflicts(overlapping.put()));
        // A clash with the rule's own schedules, for example one added earlier in this loop,
        // counts as skipped and does not fail the save.
        if (code == TV_ADD_SCHEDULE_CONFLICT &&
            solvan::tv::HasKind(ClassifyConflicts(*scheduler, s.get(), overlapping.get(), log), TV_CONFLICT_SELF)) {
          ++skipped;
          log.Line("  SKIPPED - SELF CONFLICT");
        } else if (code == TV_ADD_SCHEDULE_OK) {
          ++added;
          log.Line("  ADDED");
        } else {
          log.Line("  ADD FAILED RESULT : %s : %s", {AddScheduleResultName(code), description});
          // Outside RECALCULATE one failed add abandons the whole save, and its code and
          // description reach result through the outer handler. RECALCULATE goes on and commits
          // the rest, leaving the code of the last failure in result.
          if (mode != TV_RS_SAVE_MODE_RECALCULATE) throw EAddSchedule(code, description);
          result.SetCode(code);
          ++failed;
        }
      }
      log.Line("");
      log.Line(ConflictSummary(counts));
      log.Line("SCHEDULE SUMMARY : ADDED %d : SKIPPED %d : FAILED %d", {added, skipped, failed});
      log.Line("");
      // Commits inside the inner try, so a commit that throws also leads to the rollback.
      db.Commit();
    } catch (...) {
      // Reached for exceptions of any type. One not derived from std::exception passes both outer
      // handlers too and leaves RunSave.
      RollBackSave(db);
      throw;
    }
  } catch (const EAddSchedule& e) {
    result.Set(e.Code, e.what());
  } catch (const std::exception& e) {
    result.Set(TV_ADD_SCHEDULE_CORRUPTION, std::string("There was an unexpected error : ") + e.what());
  }
  // Reached after a commit and after a handled failure, but not after a stopped trial, which
  // returns earlier and logs its own closing line.
  std::string description;
  OleCheck(result.get_Description(&description));
  log.Line("SAVE RS FINISHED : result %s : \"%s\"", {AddScheduleResultName(result.Code()), description});
  log.Line("");
}
