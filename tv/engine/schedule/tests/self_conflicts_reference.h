// The removal of candidates that overlap one another as a plain loop: every
// candidate checked against the whole list, the same-key counts and the IDs
// looked up by scanning it. The planning's sweep must give the same survivors
// and lines; a test and the benchmark compare the two.
#pragma once

#include <string>
#include <vector>

#include "foundation/text_format.h"
#include "tv/engine/schedule/tv_repeating_schedule.h"
#include "tv/engine/schedule/tv_scheduler.h"

namespace rsref {

// The text includes the schedule's current ID, so a line has to be built before that ID is
// changed.
inline std::string LogLine(ITVSchedule* s) {
  std::string text;
  solvan::objects::OleCheck(s->get_LogText(&text));
  return text;
}

// The candidates are changed in place: the returned list shares their schedule objects, and IDs
// are rewritten on the way. A caller comparing this with the sweep needs separate schedules for
// each.
inline solvan::com::ComPtr<TTVScheduleList> RemoveSelfConflictsByScan(TTVScheduler& scheduler, TTVScheduleList& candidates,
                                                         std::vector<std::string>& lines) {
  std::vector<solvan::com::ComPtr<ITVSchedule>>& l = candidates.Items();
  // Distinct IDs -1, -2, -3 and so on let IndexOfID find one candidate among unsaved ones, and
  // leave 0 free to mark a removed one.
  for (size_t i = 0; i < l.size(); ++i) solvan::objects::OleCheck(l[i]->put_ID(-static_cast<int32_t>(i + 1)));
  auto r = solvan::com::MakeCom<TTVScheduleList>();
  for (const auto& s : l) r->Add(s);
  for (const auto& c : l) {
    int32_t id = 0;
    solvan::objects::OleCheck(c->get_ID(&id));
    // An earlier candidate's turn has already removed this one.
    if (id == 0) continue;
    ITVScheduleResult* raw = nullptr;
    solvan::objects::OleCheck(scheduler.GetConflictsForScheduleFromList(c.get(), r.get(), &raw));
    solvan::com::ComPtr<ITVScheduleResult> res = solvan::com::ComPtr<ITVScheduleResult>::Attach(raw);
    TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_OK;
    solvan::objects::OleCheck(res->get_Code(&code));
    ITVScheduleList* list_raw = nullptr;
    solvan::objects::OleCheck(res->get_Conflicts(&list_raw));
    solvan::com::ComPtr<ITVScheduleList> conflicts = solvan::com::ComPtr<ITVScheduleList>::Attach(list_raw);
    int32_t n = 0;
    solvan::objects::OleCheck(conflicts->get_Count(&n));
    if (code != TV_ADD_SCHEDULE_CONFLICT || n == 0) continue;
    lines.push_back(Format("HAS SELF CONFLICT WITH %d OTHERS : %s", {n, LogLine(c.get())}));
    std::vector<std::pair<solvan::com::ComPtr<ITVSchedule>, int32_t>> entries;
    // The count leaves out the schedule itself and looks at the survivors so far. With showings 1
    // and 3 of one programme still in the list, showing 1 counts 1.
    entries.emplace_back(c, TTVRepeatingSchedule::CountSameEqualityKey(c.get(), r.get()));
    for (int32_t i = 0; i < n; ++i) {
      ITVSchedule* item = nullptr;
      solvan::objects::OleCheck(conflicts->get_Items(i, &item));
      solvan::com::ComPtr<ITVSchedule> s = solvan::com::ComPtr<ITVSchedule>::Attach(item);
      entries.emplace_back(s, TTVRepeatingSchedule::CountSameEqualityKey(s.get(), r.get()));
    }
    // Sorts by rising count. The strict comparison keeps equal entries in place, so on a tie the
    // candidate, entered first, stays in front and survives.
    for (bool swapped = true; swapped;) {
      swapped = false;
      for (size_t i = 0; i + 1 < entries.size(); ++i)
        if (entries[i].second > entries[i + 1].second) {
          std::swap(entries[i], entries[i + 1]);
          swapped = true;
        }
    }
    for (size_t k = entries.size(); k-- > 0;)
      lines.push_back(Format("  SAME EK COUNT = %d : %s", {entries[k].second, LogLine(entries[k].first.get())}));
    // Walks from the most repeated entry down and stops before index 0, the one that is kept.
    for (size_t k = entries.size(); k-- > 1;) {
      int32_t entry_id = 0;
      solvan::objects::OleCheck(entries[k].first->get_ID(&entry_id));
      const int32_t at = r->IndexOfID(entry_id);
      if (at < 0) continue;
      // Logged before the ID becomes 0, so that the line still shows the candidate's number.
      lines.push_back("  WILL NOT RECORD " + LogLine(entries[k].first.get()));
      solvan::objects::OleCheck(entries[k].first->put_ID(0));
      solvan::objects::OleCheck(r->Remove(at));
    }
  }
  // The working numbers end here: survivors leave with -1, like any new schedule.
  for (const auto& s : r->Items()) solvan::objects::OleCheck(s->put_ID(-1));
  return r;
}

}  // namespace rsref
