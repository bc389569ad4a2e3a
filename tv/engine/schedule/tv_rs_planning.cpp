// Planning a repeating schedule's recordings: the candidates of its rule, the
// removal of candidates that overlap one another, the check against the
// stored schedules, the reduction to one showing per programme and the limit
// on kept recordings. Everything runs inside the save's transaction and
// writes nothing.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <map>
#include <stdexcept>

#include "foundation/loggers.h"
#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "interfaces/library.h"
#include "platform/com/com_runtime.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/schedule/tv_repeating_schedule.h"
#include "tv/engine/schedule/tv_scheduler.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::com::CreateComObject;
using solvan::oleauto::DateFromUnix;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;
using solvan::text::FormatArg;

namespace {

using solvan::tv::TReadingEdge;

constexpr const char* kRecordingsSection = "SolvanTVRecordings";

// Strips bytes up to and including the blank, control characters among them, from both ends. The
// cast to unsigned char matters: bytes from 0x80 up, as in UTF-8 text, could otherwise be negative
// and be cut off as blanks.
std::string TrimmedKey(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
  return std::string(text.substr(a, b - a));
}

// Overlap of two packed ranges as the scheduler's list check sees it:
// touching ends do not overlap.
bool CandidatesOverlap(int64_t s, int64_t e, int64_t S, int64_t E) {
  // The three cases are: the second range starts inside the first, ends inside it, or covers it.
  // For 10-20 and 15-30 the first case holds; for 10-20 and 20-30 none does, as 20 < 20 and 30 <=
  // 20 both fail.
  return (S >= s && S < e) || (E > s && E <= e) || (S <= s && E >= e);
}

std::string ScheduleLogText(ITVSchedule* s) {
  std::string text;
  OleCheck(s->get_LogText(&text));
  return text;
}

int32_t ScheduleIdOf(ITVSchedule* s) {
  int32_t id = 0;
  OleCheck(s->get_ID(&id));
  return id;
}

// The list hands out a reference that belongs to the caller; Attach takes it over without adding
// another. The entry can be null, which the callers that walk foreign lists test for.
ComPtr<ITVSchedule> ScheduleAt(ITVScheduleList* list, int32_t i) {
  ITVSchedule* raw = nullptr;
  OleCheck(list->get_Items(i, &raw));
  return ComPtr<ITVSchedule>::Attach(raw);
}

int32_t ScheduleCount(ITVScheduleList* list) {
  int32_t n = 0;
  OleCheck(list->get_Count(&n));
  return n;
}

// Returns null when the library object cannot be made and raises when opening the section fails.
// Both callers therefore test the pointer and also catch exceptions.
ComPtr<ISLSection> RecordingsSection() {
  ComPtr<ISolvanLibrary> library = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
  if (!library) return nullptr;
  ComPtr<ISLSection> section;
  OleCheck(library->OpenSection(kRecordingsSection, VARIANT_FALSE, section.put()));
  return section;
}

std::string TagText(ISLItem* item, const char* tag) {
  ComPtr<ISolvanItem> tags;
  OleCheck(item->get_Tags(tags.put()));
  if (!tags) return "";
  Variant value;
  OleCheck(tags->get_Values(Variant(tag), &value));
  return VariantToString(value);
}

// Positions 0..n-1 holding a value each; answers every position below a bound
// whose value reaches a floor, visiting only subtrees that hold one.
class TMaxTree {
 public:
  // The leaves take up size_ to 2 * size_ - 1, and node i has the children 2i and 2i + 1, which
  // needs size_ to be a power of two. Five values give size_ 8 and a tree of 16. Unused leaves
  // hold INT64_MIN, so they do not affect a maximum.
  explicit TMaxTree(const std::vector<int64_t>& values) {
    while (size_ < values.size()) size_ <<= 1;
    tree_.assign(2 * size_, INT64_MIN);
    std::copy(values.begin(), values.end(), tree_.begin() + static_cast<std::ptrdiff_t>(size_));
    // Runs from the lowest parents up to the root, since a node needs its children's maxima first.
    for (size_t i = size_ - 1; i >= 1; --i) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
  }
  // Empties one leaf and corrects its ancestors alone, so a removal costs the height of the tree.
  // With size_ 8, position 2 is leaf 10, and nodes 5, 2 and 1 are recomputed.
  void Clear(size_t position) {
    size_t i = position + size_;
    tree_[i] = INT64_MIN;
    for (i >>= 1; i >= 1; i >>= 1) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
  }
  void Collect(size_t end, int64_t floor, std::vector<size_t>& out) const { Walk(1, 0, size_, end, floor, out); }

 private:
  // A node covers the positions from up to, but not including, to. A subtree is left out when it
  // starts at or past end, or when its maximum is below floor. The left half is visited first, so
  // positions come out in ascending order.
  void Walk(size_t node, size_t from, size_t to, size_t end, int64_t floor, std::vector<size_t>& out) const {
    if (from >= end || tree_[node] < floor) return;
    if (to - from == 1) {
      out.push_back(from);
      return;
    }
    const size_t mid = (from + to) / 2;
    Walk(2 * node, from, mid, end, floor, out);
    Walk(2 * node + 1, mid, to, end, floor, out);
  }

  size_t size_ = 1;
  std::vector<int64_t> tree_;
};

}  // namespace

// ---- The save's log -------------------------------------------------------------

namespace solvan::tv {

TRSSaveLog::TRSSaveLog(ISolvanLog* log) : log_(log) {}
TRSSaveLog::~TRSSaveLog() = default;

// With a caller's log the debug logger is not created at all; without one it is made on the first
// line and reused from then on.
void TRSSaveLog::Line(const std::string& text) {
  if (log_) {
    log_->Write(text);  // a log that fails costs its line, not the save
    return;
  }
  if (!debug_) debug_ = MakeCom<TODSLogger>("SOLVAN:RS");
  debug_->Log(text);
}

void TRSSaveLog::Line(std::string_view format, std::initializer_list<FormatArg> args) { Line(Format(format, args)); }

}  // namespace solvan::tv

// ---- Candidates -------------------------------------------------------------------

ComPtr<ITVSchedule> TTVRepeatingSchedule::NewSchedule(TTVScheduler& scheduler) const {
  // Sets what the showings of a rule have in common. Title, channel and times are left to the two
  // planners, and PlanSearchRule adds the programme. The rule's ID is what later ties the showing
  // to its rule, and it is 0 for a rule that has not been stored.
  ITVSchedule* raw = nullptr;
  OleCheck(scheduler.CreateSchedule(&raw));
  ComPtr<ITVSchedule> s = ComPtr<ITVSchedule>::Attach(raw);
  OleCheck(s->put_SoftPaddingBefore(soft_padding_before_));
  OleCheck(s->put_SoftPaddingAfter(soft_padding_after_));
  OleCheck(s->put_HardPaddingBefore(hard_padding_before_));
  OleCheck(s->put_HardPaddingAfter(hard_padding_after_));
  OleCheck(s->put_CreatedBy(created_by_));
  OleCheck(s->put_KeepUntil(static_cast<TV_KEEP_UNTIL>(keep_until_)));
  OleCheck(s->put_Quality(quality_));
  OleCheck(s->put_Folder(folder_));
  OleCheck(s->put_RepeatingScheduleID(id_));
  return s;
}

ComPtr<TTVScheduleList> TTVRepeatingSchedule::PlanTimeRule(TTVScheduler& scheduler, solvan::tv::TRSSaveLog& log) const {
  auto list = MakeCom<TTVScheduleList>();
  // The time of day is cut off, so adding start_time_ and end_time_ below gives full readings.
  const DATE today = std::floor(DateFromUnix(solvan::tv::ClockNowUnix()));
  for (int day = 0; day <= 14; ++day) {
    const DATE d = today + day;
    // The day's number counts from a Saturday.
    const int weekday = static_cast<int>((static_cast<int64_t>(d) + 5) % 7) + 1;
    // Worked for the line above: day 2, 1 January 1900, gives (2 + 5) % 7 + 1 = 1, a Monday; day
    // 45000 gives 3, a Wednesday. The weekday is that of the unpadded start, so a Monday showing
    // just after midnight stays a Monday showing even when its padding begins on Sunday.
    if (!solvan::tv::FrequencyIncludesDay(frequency_, weekday)) continue;
    ComPtr<ITVSchedule> s = NewSchedule(scheduler);
    OleCheck(s->put_Title(title_));
    OleCheck(s->put_ChannelID(channel_id_));
    // 23:00 to 01:00 ends on the next day. Equal times also go this way and make a showing of a
    // whole day instead of an empty one.
    const DATE end_day = start_time_ >= end_time_ ? d + 1 : d;
    // The hard padding becomes part of the planned range: it is taken off the start here and added
    // to the end below. A start of 20:00 with 120 seconds is planned from 19:58.
    OleCheck(s->put_StartTime(
        solvan::tv::ShiftReading(d + start_time_, -int64_t{hard_padding_before_}, TReadingEdge::Opening)));
    OleCheck(s->put_EndTime(
        solvan::tv::ShiftReading(end_day + end_time_, int64_t{hard_padding_after_}, TReadingEdge::Closing)));
    VARIANT_BOOL elapsed = VARIANT_FALSE;
    // Can be asked once both times are set. It drops today's showing when that is already over.
    OleCheck(s->get_HasElapsed(&elapsed));
    if (elapsed != VARIANT_FALSE) continue;
    list->Add(s);
    log.Line("Added schedule : %s", {ScheduleLogText(s.get())});
  }
  return list;
}

ComPtr<TTVScheduleList> TTVRepeatingSchedule::PlanSearchRule(TTVScheduler& scheduler, solvan::tv::TRSSaveLog& log) const {
  // A rule can be built with a null listings pointer; a search needs the object, so this stops
  // before the call.
  if (!listings_) throw std::runtime_error("The repeating schedule has no listings object to search");
  std::string error;
  ITVProgramList* raw = nullptr;
  OleCheck(listings_->CustomSearch(search_criteria_, &error, &raw));
  ComPtr<ITVProgramList> programs = ComPtr<ITVProgramList>::Attach(raw);
  int32_t count = 0;
  if (programs) OleCheck(programs->get_Count(&count));
  // An error text matters here when nothing was found; programmes that come back along with one
  // are still planned. No programmes and no error text simply give an empty list.
  if (count == 0 && !error.empty())
    throw EAddSchedule(TV_ADD_SCHEDULE_LOAD_FAILED,
                       "There was an error executing the search for this repeating schedule : " + error);
  auto list = MakeCom<TTVScheduleList>();
  for (int32_t i = 0; i < count; ++i) {
    ITVProgram* item = nullptr;
    OleCheck(programs->get_Items(i, &item));
    ComPtr<ITVProgram> program = ComPtr<ITVProgram>::Attach(item);
    if (!program) continue;
    VARIANT_BOOL over = VARIANT_FALSE;
    OleCheck(program->get_IsOver(&over));
    if (over != VARIANT_FALSE) continue;
    int32_t channel = 0, id = 0;
    OleCheck(program->get_ChannelID(&channel));
    // A channel ID of 0 in the rule lets every channel through.
    if (channel_id_ > 0 && channel != channel_id_) continue;
    OleCheck(program->get_ID(&id));
    std::string title;
    DATE start = 0, end = 0;
    OleCheck(program->get_Title(&title));
    OleCheck(program->get_StartTime(&start));
    OleCheck(program->get_EndTime(&end));
    ComPtr<ITVSchedule> s = NewSchedule(scheduler);
    // The title and channel come from the programme found, not from the rule, whose channel may be
    // 0.
    OleCheck(s->put_Title(title));
    OleCheck(s->put_ChannelID(channel));
    // ClassifyConflicts compares this ID to recognise another schedule for the same programme.
    OleCheck(s->put_ProgramID(id));
    OleCheck(s->put_StartTime(solvan::tv::ShiftReading(start, -int64_t{hard_padding_before_}, TReadingEdge::Opening)));
    OleCheck(s->put_EndTime(solvan::tv::ShiftReading(end, int64_t{hard_padding_after_}, TReadingEdge::Closing)));
    list->Add(s);
    log.Line("Added schedule : %s", {ScheduleLogText(s.get())});
  }
  return list;
}

// ---- Self conflicts -------------------------------------------------------------------

ComPtr<TTVScheduleList> TTVRepeatingSchedule::RemoveSelfConflicts(TTVScheduleList& candidates,
                                                                  solvan::tv::TRSSaveLog& log) const {
  // Goes through the candidates in planned order. For one that is still alive it finds the living
  // candidates overlapping it, ranks the group by how many other living showings share the
  // equality key, and drops all but the first. The sorted low ends and the tree of high ends
  // replace a comparison of every pair.
  const std::vector<ComPtr<ITVSchedule>>& items = candidates.Items();
  const size_t n = items.size();
  std::vector<int64_t> start(n), end(n), low(n), high(n);
  std::vector<std::string> keys(n);
  std::map<std::string, int32_t> alive_with_key;
  for (size_t i = 0; i < n; ++i) {
    // Gives the unsaved candidates the IDs -1, -2, -3 and so on, so that no two share one and none
    // equals a positive ID.
    OleCheck(items[i]->put_ID(-static_cast<int32_t>(i + 1)));
    DATE a = 0, b = 0;
    OleCheck(items[i]->get_StartTime(&a));
    OleCheck(items[i]->get_EndTime(&b));
    // Compared as the instants the recordings occupy.
    const solvan::tv::TOccupiedSteps steps = solvan::tv::OccupiedSteps(a, b);
    start[i] = steps.start;
    end[i] = steps.end;
    // Ordered bounds let the index below work for a range whose end lies before its start; the
    // exact test still gets the original start and end.
    low[i] = std::min(start[i], end[i]);
    high[i] = std::max(start[i], end[i]);
    keys[i] = ScheduleEqualityKey(items[i].get());
    // A candidate without a key belongs to no programme group and counts as having no other
    // showings.
    if (!keys[i].empty()) ++alive_with_key[keys[i]];
  }
  // Every range that overlaps another shares a point with it, so the
  // candidates whose low end is at most C's high end and whose high end is at
  // least C's low end hold all of C's conflicts; the exact test decides.
  std::vector<size_t> by_low(n);
  for (size_t i = 0; i < n; ++i) by_low[i] = i;
  // by_low[p] is the candidate at sorted position p. The tree works on positions, so results must
  // be translated back through it.
  std::stable_sort(by_low.begin(), by_low.end(), [&](size_t x, size_t y) { return low[x] < low[y]; });
  // The reverse of by_low: the sorted position of a candidate, needed to clear its leaf when it is
  // dropped.
  std::vector<size_t> position(n);
  std::vector<int64_t> sorted_low(n), sorted_high(n);
  for (size_t p = 0; p < n; ++p) {
    position[by_low[p]] = p;
    sorted_low[p] = low[by_low[p]];
    sorted_high[p] = high[by_low[p]];
  }
  TMaxTree reach(sorted_high);
  std::vector<bool> alive(n, true);
  // Subtracts the candidate itself. The counts cover living candidates, so a showing dropped
  // earlier is no longer an alternative.
  auto same_key_count = [&](size_t i) { return keys[i].empty() ? 0 : alive_with_key[keys[i]] - 1; };

  std::vector<size_t> found;
  for (size_t c = 0; c < n; ++c) {
    if (!alive[c]) continue;
    found.clear();
    // The number of sorted positions whose low end is at most c's high end. Collect then keeps
    // those whose high end is at least c's low end. For c = 10-20, a candidate 20-30 is still
    // collected and is ruled out by CandidatesOverlap.
    const size_t bound = static_cast<size_t>(
        std::upper_bound(sorted_low.begin(), sorted_low.end(), high[c]) - sorted_low.begin());
    reach.Collect(bound, low[c], found);
    std::vector<size_t> conflicts;
    for (size_t p : found) {
      const size_t j = by_low[p];
      if (j != c && CandidatesOverlap(start[c], end[c], start[j], end[j])) conflicts.push_back(j);
    }
    if (conflicts.empty()) continue;
    // Collect answers in order of start; sorting by index restores the planned order, on which
    // ties are decided.
    std::sort(conflicts.begin(), conflicts.end());
    log.Line("HAS SELF CONFLICT WITH %d OTHERS : %s",
             {static_cast<int32_t>(conflicts.size()), ScheduleLogText(items[c].get())});
    // c goes in first, so the stable sort leaves it in front of others with an equal count. If c
    // has 2 other showings and its rival 0, the rival moves to the front and c is dropped, as c's
    // programme has other chances.
    std::vector<std::pair<size_t, int32_t>> entries{{c, same_key_count(c)}};
    for (size_t j : conflicts) entries.emplace_back(j, same_key_count(j));
    // Neighbours swap only when the left count is greater: C wins a tie.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& x, const auto& y) { return x.second < y.second; });
    for (size_t k = entries.size(); k-- > 0;)
      log.Line("  SAME EK COUNT = %d : %s", {entries[k].second, ScheduleLogText(items[entries[k].first].get())});
    // Entry 0 survives and the rest go, even two that overlap c but not each other.
    for (size_t k = entries.size(); k-- > 1;) {
      const size_t j = entries[k].first;
      log.Line("  WILL NOT RECORD %s", {ScheduleLogText(items[j].get())});
      OleCheck(items[j]->put_ID(0));
      alive[j] = false;
      // The count and the tree must both follow the removal: the count for later rankings, the
      // tree so that later searches do not return this candidate.
      if (!keys[j].empty()) --alive_with_key[keys[j]];
      reach.Clear(position[j]);
    }
  }
  // Built in planned order, not by start; later steps keep this order.
  auto kept = MakeCom<TTVScheduleList>();
  for (size_t i = 0; i < n; ++i) {
    if (!alive[i]) continue;
    OleCheck(items[i]->put_ID(-1));
    kept->Add(items[i]);
  }
  return kept;
}

// The key is fetched through the schedule's programme, so a schedule whose programme cannot be
// found gives an empty key and takes no part in comparisons.
std::string TTVRepeatingSchedule::ScheduleEqualityKey(ITVSchedule* schedule) {
  ITVProgram* raw = nullptr;
  OleCheck(schedule->GetProgram(&raw));
  ComPtr<ITVProgram> program = ComPtr<ITVProgram>::Attach(raw);
  std::string key;
  if (program) OleCheck(program->get_EqualityKey(&key));
  return key;
}

int32_t TTVRepeatingSchedule::CountSameEqualityKey(ITVSchedule* schedule, ITVScheduleList* list) {
  const std::string key = ScheduleEqualityKey(schedule);
  if (key.empty()) return 0;
  // Entries are told apart from the schedule by ID, so one that shares its ID is left out of the
  // count even if it is another object.
  const int32_t id = ScheduleIdOf(schedule);
  int32_t count = 0;
  for (int32_t i = 0, n = ScheduleCount(list); i < n; ++i) {
    ComPtr<ITVSchedule> entry = ScheduleAt(list, i);
    if (entry && ScheduleIdOf(entry.get()) != id && ScheduleEqualityKey(entry.get()) == key) ++count;
  }
  return count;
}

// ---- Conflicts with the stored schedules ---------------------------------------------

solvan::tv::TConflictKinds TTVRepeatingSchedule::ClassifyConflicts(TTVScheduler& scheduler, ITVSchedule* schedule,
                                                       ITVScheduleList* conflicts, solvan::tv::TRSSaveLog& log) const {
  // Collects one bit for each kind met and does not rank them; AnalyseConflicts picks the gravest.
  solvan::tv::TConflictKinds kinds = 0;
  auto add = [&](TV_CONFLICT_TYPE type) { kinds |= 1u << type; };
  int32_t program_id = 0;
  OleCheck(schedule->get_ProgramID(&program_id));
  for (int32_t i = 0, n = ScheduleCount(conflicts); i < n; ++i) {
    ComPtr<ITVSchedule> c = ScheduleAt(conflicts, i);
    if (!c) continue;
    log.Line("  CONFLICT : %s", {ScheduleLogText(c.get())});
    int32_t rs_id = 0, other_program = 0;
    OleCheck(c->get_RepeatingScheduleID(&rs_id));
    // id_ > 0 is needed because an unsaved rule has ID 0, the same value a schedule without a rule
    // carries; such a schedule would otherwise pass as the rule's own.
    if (id_ > 0 && rs_id == id_) {
      add(TV_CONFLICT_SELF);
    } else if (rs_id == 0) {
      OleCheck(c->get_ProgramID(&other_program));
      // The test for a positive program_id keeps two schedules without a programme, both 0, from
      // counting as the same showing.
      add(program_id > 0 && other_program == program_id ? TV_CONFLICT_SELF : TV_CONFLICT_HARD);
    } else {
      ITVRepeatingSchedule* raw = nullptr;
      OleCheck(scheduler.FindRepeatingSchedule(rs_id, &raw));
      ComPtr<ITVRepeatingSchedule> other = ComPtr<ITVRepeatingSchedule>::Attach(raw);
      int32_t priority = 0;
      if (other) OleCheck(other->get_Priority(&priority));
      // A strictly lower priority on the other side makes the conflict soft: with ours at 5, a
      // rule at 3 is soft and one at 5 is hard. A rule that cannot be found counts as soft too.
      add(!other || priority < priority_ ? TV_CONFLICT_SOFT : TV_CONFLICT_HARD);
    }
  }
  return kinds;
}

void TTVRepeatingSchedule::AnalyseConflicts(TTVScheduler& scheduler, TTVScheduleList& candidates,
                                            TTVRepeatingScheduleResult& result, solvan::tv::TRSConflictCounts& counts,
                                            solvan::tv::TRSSaveLog& log) const {
  for (const ComPtr<ITVSchedule>& s : candidates.Items()) {
    // The candidate is tried against the stored schedules one at a time; what it gets back decides
    // how it enters the result, if at all.
    ComPtr<TTVScheduleResult> res = scheduler.TryAssign(s.get());
    log.Line("Conflict result is %s for schedule : %s",
             {solvan::tv::AddScheduleResultName(res->Code()), ScheduleLogText(s.get())});
    if (res->Code() == TV_ADD_SCHEDULE_OK) {
      result.AddSchedule(s, nullptr, TV_CONFLICT_NONE);
      ++counts.None;
    } else if (res->Code() == TV_ADD_SCHEDULE_CONFLICT) {
      // The pointer is kept beyond res, because the result stores this list along with the
      // schedule.
      ComPtr<ITVScheduleList> conflicts(&res->Conflicts());
      const solvan::tv::TConflictKinds kinds = ClassifyConflicts(scheduler, s.get(), conflicts.get(), log);
      // The gravest kind decides: one hard conflict among several soft ones makes the showing
      // hard, and self counts when neither is present.
      if (solvan::tv::HasKind(kinds, TV_CONFLICT_HARD)) {
        result.AddSchedule(s, conflicts, TV_CONFLICT_HARD);
        // Once a conflict has set the code, later candidates without one leave it in place.
        // Setting it also empties the description.
        result.Set(TV_ADD_SCHEDULE_CONFLICT, "");
        log.Line("CONFLICT TYPE = %s", {"HARD"});
        ++counts.Hard;
      } else if (solvan::tv::HasKind(kinds, TV_CONFLICT_SOFT)) {
        result.AddSchedule(s, conflicts, TV_CONFLICT_SOFT);
        result.Set(TV_ADD_SCHEDULE_CONFLICT, "");
        log.Line("CONFLICT TYPE = %s", {"SOFT"});
        ++counts.Soft;
      } else if (solvan::tv::HasKind(kinds, TV_CONFLICT_SELF)) {
        // A showing that conflicts with nothing but its own rule or programme is counted but not
        // added to the result, so Count() can be lower than the number of candidates.
        log.Line("CONFLICT TYPE = %s", {"SELF"});
        ++counts.Self;
      } else {
        // Reached when the conflict list has no usable entry; the showing is then treated as free
        // of conflicts.
        result.AddSchedule(s, nullptr, TV_CONFLICT_NONE);
        log.Line("CONFLICT TYPE = %s", {"NONE"});
        ++counts.None;
      }
    } else {
      // Codes other than OK and CONFLICT end here. The showing stays in the result as a problem,
      // so the caller can see it.
      result.AddSchedule(s, nullptr, TV_CONFLICT_PROBLEM);
      result.Set(TV_ADD_SCHEDULE_CONFLICT, "");
      ++counts.Problem;
    }
  }
}

// ---- One showing per programme ------------------------------------------------------------

bool TTVRepeatingSchedule::IsFirstRun(ITVProgram* program) {
  // Doubtful cases answer true throughout, so a rule for first runs does not lose a showing
  // because of missing or unreadable details.
  if (!program) return true;
  try {
    ITVProgramDetails* raw = nullptr;
    OleCheck(program->get_Details(&raw));
    ComPtr<ITVProgramDetails> details = ComPtr<ITVProgramDetails>::Attach(raw);
    if (!details) return true;
    DATE aired = 0, start = 0;
    OleCheck(details->get_OriginalAirDate(&aired));
    const double day = std::trunc(aired);
    // Day 0 or below stands for no known air date.
    if (day <= 0) return true;
    OleCheck(program->get_StartTime(&start));
    // Compares whole days, as the air date need not carry a time: aired 45000 and starting
    // 45000.83 is a first run, starting 45007.83 is not.
    return std::trunc(start) == day;
  } catch (const std::exception&) {
    return true;
  }
}

void TTVRepeatingSchedule::ReduceByEqualityKey(TTVRepeatingScheduleResult& result, const solvan::tv::TRecordedKeys* keys,
                                               solvan::tv::TRSSaveLog& log) const {
  // Showings of a time rule are left as they are, even when they share a key.
  if (rs_type_ != TV_RS_TYPE_SEARCH) return;
  struct Group {
    std::string key;
    std::vector<int32_t> members;  // indexes into the result
    bool any_first_run = false;
  };
  // The vector keeps groups in the order they are first met, which also gives the numbers in the
  // log; the map finds a group's index by key.
  std::vector<Group> groups;
  std::map<std::string, size_t> group_of;
  ITVScheduleList* raw = nullptr;
  OleCheck(result.get_Schedules(&raw));
  ComPtr<ITVScheduleList> schedules = ComPtr<ITVScheduleList>::Attach(raw);
  auto type_of = [&](int32_t i) {
    TV_CONFLICT_TYPE type = TV_CONFLICT_NONE;
    OleCheck(result.get_ConflictTypes(i, &type));
    return type;
  };
  for (int32_t i = 0; i < result.Count(); ++i) {
    ComPtr<ITVSchedule> s = ScheduleAt(schedules.get(), i);
    ITVProgram* p = nullptr;
    OleCheck(s->GetProgram(&p));
    ComPtr<ITVProgram> program = ComPtr<ITVProgram>::Attach(p);
    // Showings without a programme or a key join no group, so nothing below can mark them for
    // removal.
    if (!program) continue;
    std::string key;
    OleCheck(program->get_EqualityKey(&key));
    if (key.empty()) continue;
    // emplace changes nothing for a known key. For a new one it stores the index that the
    // push_back on the next line fills, so the two must stay together.
    auto [at, added] = group_of.emplace(key, groups.size());
    if (added) groups.push_back(Group{key, {}, false});
    Group& g = groups[at->second];
    g.members.push_back(i);
    // One first run is enough for the whole group, so the details of later members are not read
    // once it is found.
    if (!g.any_first_run) g.any_first_run = IsFirstRun(program.get());
  }
  log.Line("");
  log.Line("EQUALITY KEY REDUCTION");
  if (groups.empty()) {
    log.Line("  no EK groups created");
    log.Line("");
    return;
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    log.Line("  GROUP %d : ANY FIRST RUN = %s : EK = \"%s\"",
             {static_cast<int32_t>(g), groups[g].any_first_run, groups[g].key});
    for (size_t j = 0; j < groups[g].members.size(); ++j) {
      const int32_t i = groups[g].members[j];
      log.Line("      %d : %s : %s", {static_cast<int32_t>(j), solvan::tv::ConflictTypeName(type_of(i)),
                                      ScheduleLogText(ScheduleAt(schedules.get(), i).get())});
    }
  }
  log.Line("");
  // Removal is put off until the groups are done, because members holds indexes that
  // RemoveSchedule would shift.
  std::vector<bool> marked(static_cast<size_t>(result.Count()), false);
  for (size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    const auto number = static_cast<int32_t>(g);
    // Recorded keys are held in lower case, so the group's key is folded before the lookup. This
    // test comes first: an earlier recording removes the group whatever its conflicts are.
    if (keys && keys->count(solvan::tv::LowerSearchText(group.key))) {
      log.Line("  GROUP %d : EK found in previously recorded list, removing all schedules", {number});
      for (int32_t i : group.members) marked[static_cast<size_t>(i)] = true;
    } else if (repeats_ == TV_REPEATS_FIRST_RUN_ONLY && !group.any_first_run) {
      log.Line("  GROUP %d : This RS is for first runs only and none of the schedules in this group are first runs.",
               {number});
      for (int32_t i : group.members) marked[static_cast<size_t>(i)] = true;
    } else {
      // Picks the first member, in result order, that has no conflict or a soft one. For HARD,
      // SOFT, NONE the second is kept and the other two are marked, although the third has no
      // conflict at all.
      int32_t keep = -1;
      for (int32_t i : group.members) {
        const TV_CONFLICT_TYPE type = type_of(i);
        if (type == TV_CONFLICT_NONE || type == TV_CONFLICT_SOFT) {
          keep = i;
          break;
        }
      }
      if (keep < 0) {
        log.Line("  GROUP %d : Unable to find any schedules without conflicts, will do nothing with this group",
                 {number});
        // With nothing but hard or problem showings the group stays whole, so its conflicts still
        // reach the caller.
        continue;
      }
      log.Line("  GROUP %d : will record only : %s", {number, ScheduleLogText(ScheduleAt(schedules.get(), keep).get())});
      for (int32_t i : group.members)
        if (i != keep) marked[static_cast<size_t>(i)] = true;
    }
  }
  int32_t removed = 0;
  // From the end to the start, so the marks of entries not yet visited still match their indexes.
  for (int32_t i = result.Count(); i-- > 0;) {
    if (!marked[static_cast<size_t>(i)]) continue;
    result.RemoveSchedule(i);
    ++removed;
  }
  // The entries that caused a CONFLICT code may be among those removed.
  if (removed > 0) result.UpdateCode();
  log.Line("EQUALITY KEY REDUCTION FINISHED : %d schedules removed", {removed});
  log.Line("");
}

solvan::tv::TRecordedKeys TTVRepeatingSchedule::LoadRecordedKeys(TTVScheduler& scheduler) const {
  solvan::tv::TRecordedKeys keys;
  // Keys from both sources are trimmed and folded alike, so the same programme is held once and
  // can be found by ReduceByEqualityKey's folded lookup.
  auto add = [&](std::string_view text) {
    const std::string key = TrimmedKey(text);
    if (!key.empty()) keys.insert(solvan::tv::LowerSearchText(key));
  };
  try {
    if (ComPtr<ISLSection> section = RecordingsSection()) {
      ComPtr<ISLItemList> items;
      OleCheck(section->get_AllItems(items.put()));
      int32_t n = 0;
      if (items) OleCheck(items->get_Count(&n));
      for (int32_t i = 0; i < n; ++i) {
        ComPtr<ISLItem> item;
        OleCheck(items->get_Items(i, item.put()));
        if (item) add(TagText(item.get(), "equality-key"));
      }
    }
  } catch (const std::exception&) {
    // The keys read so far stay.
  }
  // Has a try of its own, so a failure in the library does not keep the table from being read.
  if (duplicates_ == TV_DUPLICATES_NONE) {
    try {
      ComPtr<IDBTable> rows = scheduler.Database()->GetTable("select equality_key from recorded_programs");
      for (; !rows->Eof(); rows->Next()) add(solvan::tv::CellText(rows->Field(0)));
    } catch (const std::exception&) {
      // As above.
    }
  }
  return keys;
}

// ---- Keep at most ------------------------------------------------------------------------

int32_t TTVRepeatingSchedule::CountKeptRecordings() const {
  // Recordings are looked up by the rule's ID, so an unsaved rule has none to find.
  if (id_ <= 0) return 0;
  int32_t kept = 0;
  try {
    ComPtr<ISLSection> section = RecordingsSection();
    if (!section) return 0;
    ComPtr<ISLItemList> items;
    OleCheck(section->SearchTag("rs_id", std::to_string(id_), items.put()));
    int32_t n = 0;
    if (items) OleCheck(items->get_Count(&n));
    // Starts from the full number and takes off the items whose keep_until reads as 0, so an item
    // counts as kept until its tag shows otherwise.
    kept = n;
    for (int32_t i = 0; i < n; ++i) {
      // An inner try for each item lets the count go on after one that cannot be read.
      try {
        ComPtr<ISLItem> item;
        OleCheck(items->get_Items(i, item.put()));
        if (!item) continue;
        const std::string text = TrimmedKey(TagText(item.get(), "keep_until"));
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be a number equal to 0: "0" and "0.0" are taken off, while an empty
        // tag, "2" or "0x" leave the item counted.
        if (!text.empty() && ec == std::errc() && end == text.data() + text.size() && value == 0) --kept;
      } catch (const std::exception&) {
        // An item that cannot be read counts as kept.
      }
    }
  } catch (const std::exception&) {
    // The count reached so far.
  }
  return kept;
}

void TTVRepeatingSchedule::TrimToKeepAtMost(TTVRepeatingScheduleResult& result, solvan::tv::TRSSaveLog& log) const {
  if (keep_at_most_ <= 0) return;
  log.Line("");
  log.Line("KEEP AT MOST IS %d", {keep_at_most_});
  const int32_t kept = CountKeptRecordings();
  log.Line("  There are %d KUID recordings in the library", {kept});
  ITVScheduleList* raw = nullptr;
  OleCheck(result.get_Schedules(&raw));
  ComPtr<ITVScheduleList> schedules = ComPtr<ITVScheduleList>::Attach(raw);
  int32_t removed = 0;
  // The sum is formed in 64 bits so that it cannot overflow. With a limit of 5, 3 kept recordings
  // and 4 showings, 7 and 6 are too many, so two showings go and two stay. If the kept recordings
  // alone reach the limit, no showing is left.
  while (result.Count() > 0 && static_cast<int64_t>(result.Count()) + kept > keep_at_most_) {
    log.Line("  Will skip : %s", {ScheduleLogText(ScheduleAt(schedules.get(), result.Count() - 1).get())});
    // Takes from the end of the result, so which showing counts as last follows the order in which
    // the planner listed the candidates.
    result.RemoveSchedule(result.Count() - 1);
    ++removed;
  }
  if (removed > 0) {
    log.Line("REMOVED %d : LEFT %d", {removed, result.Count()});
    // As after the key reduction, the code must match the showings that are left.
    result.UpdateCode();
  }
  log.Line("");
}
