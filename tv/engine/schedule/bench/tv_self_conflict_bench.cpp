// Removing candidates of a repeating schedule that overlap one another, at one
// density in two sizes: 1,000 candidates over 28 days and 10,000 over 280,
// 45 to 75 minutes long (about three overlaps each), one in three sharing its
// programme's equality key with two others. Each size runs through the
// planning's sweep and through the plain loop over the whole list (the
// reference the tests use), on copies of the same candidates.
//
// Prints both times, checks that survivors and lines agree, and the ratios;
// the goal is 10 times the candidates in at most 12 times the time.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/path_utils.h"
#include "interfaces/host.h"
#include "platform/registry/testing.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/schedule/tests/self_conflicts_reference.h"
#include "tv/engine/schedule/tv_repeating_schedule.h"
#include "tv/engine/schedule/tv_scheduler.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromParts;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::LoadTypeLibFile;
using solvan::objects::TSolvanIntfImpl;

namespace {

const DATE kFirstDay = DateFromParts(2027, 1, 4);

class TLines : public TSolvanIntfImpl<TSolvanIntfObject, ISolvanLog> {
 public:
  TLines() : TSolvanIntfImpl(ISolvanLog::kIID, true) {}
  HRESULT Write(const std::string& text) override {
    return Safe([&] { lines.push_back(text); });
  }
  std::vector<std::string> lines;
};

struct Showing {
  int32_t program;
  DATE start, end;
};

// Programmes 1..count: every third one's key is shared by three programmes.
std::vector<Showing> Fill(IDB& db, int count, int days) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> minute(0, days * 1440 - 80), length(45, 75);
  std::vector<Showing> plan;
  db.BeginTransaction();
  for (int i = 1; i <= count; ++i) {
    const int at = minute(random);
    const DATE start = kFirstDay + at / 1440.0, end = kFirstDay + (at + length(random)) / 1440.0;
    const std::string key = i % 3 == 0 ? "S" + std::to_string(i / 9) : "U" + std::to_string(i);
    db.ExecArgs("insert into programs ( id , channel_id , external_id , start_time , end_time , title ) values "
                "( ? , 4 , ? , ? , ? , 'P' )",
                {i, key, DateTimeToPacked(start), DateTimeToPacked(end)});
    plan.push_back({i, start, end});
  }
  db.Commit();
  return plan;
}

ComPtr<TTVScheduleList> Candidates(const ComPtr<IDB>& db, const std::vector<Showing>& plan) {
  auto list = MakeCom<TTVScheduleList>();
  for (const Showing& p : plan) {
    ComPtr<ITVSchedule> s = MakeCom<TTVSchedule>(db);
    s->put_ProgramID(p.program);
    s->put_StartTime(p.start);
    s->put_EndTime(p.end);
    list->Add(s);
  }
  return list;
}

std::vector<int32_t> Programs(TTVScheduleList& list) {
  std::vector<int32_t> ids;
  for (const auto& s : list.Items()) {
    int32_t id = 0;
    s->get_ProgramID(&id);
    ids.push_back(id);
  }
  return ids;
}

struct Run {
  double sweep = 0, scan = 0;
  size_t kept = 0, lines = 0;
  bool same = false;
};

Run Measure(const std::string& folder, int count, int days) {
  const std::string file = folder + "/" + std::to_string(count) + "/tv/listings.1.dat";
  ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(file);
  const std::vector<Showing> plan = Fill(*db, count, days);
  auto scheduler = MakeCom<TTVScheduler>(nullptr, db, 1, 1);
  auto rule = MakeCom<TTVRepeatingSchedule>(nullptr, db);
  Run run;

  ComPtr<TTVScheduleList> a = Candidates(db, plan);
  auto lines = MakeCom<TLines>();
  auto begin = std::chrono::steady_clock::now();
  ComPtr<TTVScheduleList> swept;
  {
    solvan::tv::TRSSaveLog log(lines.get());
    swept = rule->RemoveSelfConflicts(*a, log);
  }
  run.sweep = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

  ComPtr<TTVScheduleList> b = Candidates(db, plan);
  std::vector<std::string> reference;
  begin = std::chrono::steady_clock::now();
  ComPtr<TTVScheduleList> scanned = rsref::RemoveSelfConflictsByScan(*scheduler, *b, reference);
  run.scan = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

  run.kept = swept->Items().size();
  run.lines = lines->lines.size();
  run.same = Programs(*swept) == Programs(*scanned) && lines->lines == reference;
  return run;
}

}  // namespace

int main() {
  ScopedTestRegistry registry;
  for (const char* file : {SUITE_TYPELIB, TV_TYPELIB}) RegisterTypeLib(LoadTypeLibFile(file).get(), file);
  solvan::tv::AcquireTVTypeLibrary();
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("tv-self-conflict-bench-" + std::to_string(getpid()))).string();
  const Run small = Measure(folder, 1000, 28);
  const Run large = Measure(folder, 10000, 280);
  for (const auto& [count, run] : {std::pair{1000, small}, std::pair{10000, large}})
    std::printf("%6d candidates: sweep %.3f s, plain loop %.3f s, %zu kept, %zu lines, %s\n", count, run.sweep,
                run.scan, run.kept, run.lines, run.same ? "same survivors and lines" : "DIFFERENT RESULTS");
  std::printf("10x the candidates (goal: at most 12x the time): sweep %.1fx, plain loop %.1fx\n",
              large.sweep / small.sweep, large.scan / small.scan);
  solvan::tv::ReleaseTVTypeLibrary();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return small.same && large.same ? 0 : 1;
}
