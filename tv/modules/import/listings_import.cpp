/*
 * Checks on a timer which lineup's TV listings are due, starts an import thread for the first due
 * one and sets the timer for the next check. Start opens the log and sets the first timer; after
 * that CheckImports sets a new one near its end, so the chain of checks carries itself on. The
 * import thread shares TImportShared with the plug-in: Running tells that it works, Closing asks
 * it to stop, and Mailbox takes its lines to the loop thread. Since a sender blocks until its line
 * is written, the loop thread must drain the mailbox before it joins a thread that still runs.
 */
#include "tv/modules/import/listings_import.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "foundation/locale/date_format.h"
#include "foundation/plugin_kit/subject_table.h"
#include "foundation/text_utils.h"
#include "platform/com/com_runtime.h"
#include "platform/loop/message_loop.h"
#include "tv/engine/common/tv_utility.h"

using solvan::com::ComPtr;
using solvan::kit::FoldedSubject;
using solvan::kit::PropertyTable;
using solvan::kit::SubjectTable;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace solvan::tv::modules {

namespace {

constexpr char kCheckSubject[] = "tv-listings.check-imports";
// Hours given to a lineup without an update time. Being above both 24 and 42, it makes the lineup
// due and keeps a coming recording from delaying it.
constexpr int32_t kNeverUpdated = std::numeric_limits<int32_t>::max();
constexpr int64_t kMinute = 60, kHour = 3600, kDay = 86400;

// GetProperty adds the choice captions by index, 1 for the schedule and 2 for the time, so a
// change in the order of these rows needs the same change there.
const PropertyTable kProperties{
    {"schedule", "Import listings", "string", Variant("auto"),
     "Choose when to import TV listings; either automatically or at a set time every day."},
    {"time", "Time to import listings", "string", Variant("4"),
     "If you chose to import listings at a set time every day, select the time of day here."},
    {"service-mode", "Run in service", "bool", Variant(false),
     "If checked and the application service is enabled in the general settings, this plugin will run in the "
     "background in a secondary process and will continue to run even if the main application is closed."},
};

// Hours run from 0 to 23; 15 gives 15 % 12 = 3 and so "3 pm". Midnight and noon go first because
// both would come out as 0.
std::string HourCaption(int hour) {
  if (hour == 0) return "Midnight";
  if (hour == 12) return "Noon";
  return std::to_string(hour % 12) + (hour < 12 ? " am" : " pm");
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The import's progress: it stops the import once the plug-in closes.
class TStopOnClose final : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLImportProgress> {
 public:
  explicit TStopOnClose(std::shared_ptr<TImportShared> shared)
      : TSolvanIntfImpl(IID_ISLImportProgress, true), shared_(std::move(shared)) {}
  HRESULT Progress(int32_t, const std::string&, VARIANT_BOOL* continue_work) override {
    return Safe([&] { *continue_work = solvan::oleauto::ToVariantBool(!shared_->Closing.load()); }, continue_work);
  }

 private:
  std::shared_ptr<TImportShared> shared_;
};

}  // namespace

int64_t SystemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- Log mailbox ----

TLogMailbox::TLogMailbox(Writer writer) : writer_(std::move(writer)), target_(MessageLoop::Instance().RegisterTarget()) {}

TLogMailbox::~TLogMailbox() { Close(); }

// The queue holds a pointer to this call's own local line, not a copy, so the call has to stay
// until the line is written or the mailbox closes.
void TLogMailbox::Send(const std::string& text) {
  if (text.empty()) return;
  Line line{text};
  std::unique_lock lock(mutex_);
  if (closed_) return;
  pending_.push_back(&line);
  changed_.notify_all();  // a close waiting for lines writes it itself
  // Drain takes the same mutex on the loop thread, so it is released before the post.
  lock.unlock();
  const bool posted = MessageLoop::Instance().PostTo(target_, [this] { Drain(); });
  lock.lock();
  if (posted) changed_.wait(lock, [&] { return line.written || closed_; });
  if (!line.written) std::erase(pending_, &line);
}

// The mutex is free while the writer runs, so other threads can queue lines meanwhile; closed_ and
// the queue are therefore looked at again for each line. A posted call may find the queue empty
// because an earlier one took its line, and then does nothing.
void TLogMailbox::Drain() {
  std::unique_lock lock(mutex_);
  while (!closed_ && !pending_.empty()) {
    Line* line = pending_.front();
    pending_.pop_front();
    lock.unlock();
    writer_(line->text);
    lock.lock();
    line->written = true;  // the sender may go from here on
    changed_.notify_all();
  }
}

// Blocks the loop thread, so the Drain calls posted by Send cannot run meanwhile; this loop calls
// Drain itself in their place.
void TLogMailbox::DrainUntil(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  for (;;) {
    lock.unlock();
    Drain();
    lock.lock();
    // A line may have come in after Drain let go of the mutex; it is written before done() is
    // asked.
    if (!pending_.empty()) continue;
    if (done()) return;
    // No condition is needed here: a wake without cause only leads to another round.
    changed_.wait(lock);
  }
}

// Changes nothing under the mutex, but needs it: DrainUntil holds it from asking done() until it
// waits, so a notification cannot fall between the two and be lost.
void TLogMailbox::Wake() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

void TLogMailbox::Close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // Lines still waiting are dropped unwritten; their senders wake, see closed_ and return.
    pending_.clear();
    changed_.notify_all();
  }
  MessageLoop::Instance().DestroyTarget(target_);
}

// ---- Import thread ----

TImportThread::TImportThread(int32_t lineup_id, std::shared_ptr<TImportShared> shared) {
  // Set here and not in Body, so that ImportRunning is already true when the constructor returns,
  // even if the thread has not had a turn yet.
  shared->Running = true;
  // The thread holds its own reference, so the flags and the mailbox outlive the plug-in's pointer
  // to them.
  thread_ = std::thread([lineup_id, shared] { Body(lineup_id, shared); });
}

// The join blocks the loop thread. A thread still inside Send would wait for that same loop
// thread, so destroy this only after Running went false.
TImportThread::~TImportThread() {
  if (thread_.joinable()) thread_.join();
}

void TImportThread::Body(int32_t lineup_id, const std::shared_ptr<TImportShared>& shared) {
  // Idle priority for this thread alone: playback and recording keep the
  // processor.
  sched_param idle{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
  // Linux allows 15 characters and the terminator for a thread name; this one has exactly 15.
  pthread_setname_np(pthread_self(), kImportThreadName);
  TLogMailbox& log = *shared->Mailbox;
  const std::string id = std::to_string(lineup_id);
  // An exception that left the thread's function would end the whole process, so it becomes a log
  // line instead.
  try {
    // Waits for the loop thread, so the engine is not touched before the check that started this
    // thread has returned to the loop or Close drains the mailbox.
    log.Send("Beginning update of lineup " + id);
    auto engine = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ComPtr<ITVLineups> lineups;
    OleCheck(engine->GetLineups(lineups.put()));
    if (!lineups) throw std::runtime_error("The TV engine gave no lineups");
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups->GetLineup(lineup_id, lineup.put()));
    if (!lineup) throw std::runtime_error("There is no TV lineup " + id);
    ComPtr<ISLImportProgress> progress = solvan::com::MakeCom<TStopOnClose>(shared);
    std::string error;
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Failure comes in two ways: a failing result throws and is logged as an exception, while a
    // false ok brings the engine's text in error.
    OleCheck(lineup->ImportListings(progress.get(), &error, &ok));
    std::string name;
    OleCheck(lineup->get_Name(&name));
    if (ok != VARIANT_FALSE)
      log.Send("Update of lineup " + Quoted(name) + " (" + id + ") finished");
    else
      log.Send("Failed update of lineup " + Quoted(name) + " (" + id + ") : " + error);
  } catch (const std::exception& error) {
    log.Send("EXCEPTION during update of lineup " + id + " : " + error.what());
  }
  // Cleared only after the last Send has returned, so whoever sees false knows the last line is
  // dealt with. Wake follows, so that a waiting DrainUntil asks again.
  shared->Running = false;
  log.Wake();
}

// ---- The plug-in ----

TTVListingsImport::TTVListingsImport(TNowSource now) : now_(std::move(now)) {}

TTVListingsImport::~TTVListingsImport() { Close(); }

const PropertyTable& TTVListingsImport::Properties() const { return kProperties; }

HRESULT TTVListingsImport::GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) {
  return Safe(
      [&] {
        *more = solvan::oleauto::ToVariantBool(kProperties.Describe(index, property));
        if (index != 1 && index != 2) return;
        ComPtr<ISolvanItem> captions;
        OleCheck(property->get_ChoiceCaptions(captions.put()));
        if (!captions) return;
        if (index == 1) {
          OleCheck(captions->put_Values(Variant("auto"), Variant("Automatically")));
          OleCheck(captions->put_Values(Variant("time"), Variant("At a set time every day")));
          return;
        }
        // The stored value is the plain hour, "0" to "23", which SettingsChanged reads back as a
        // number; the caption is only for display.
        for (int hour = 0; hour < 24; ++hour)
          OleCheck(captions->put_Values(Variant(std::to_string(hour)), Variant(HourCaption(hour))));
      },
      more);
}

// Any schedule other than "auto", in whatever case, means the set time. No timer is touched here,
// so a change takes effect when the next check plans its successor.
std::string TTVListingsImport::SettingsChanged() {
  auto_schedule_ = solvan::text::FoldCase(Settings().Text("schedule")) == "auto";
  import_hour_ = WholeNumber(Settings().Text("time"), 4);
  return {};
}

bool TTVListingsImport::HandleMessage(ISolvanMessage* message) {
  using Self = TTVListingsImport;
  static const SubjectTable<void (*)(Self&)> kSubjects{
      {"plugin.loaded", [](Self& self) { self.Start(); }},
      {"plugin.closing", [](Self& self) { self.Close(); }},
      {kCheckSubject, [](Self& self) { self.CheckImports(); }},
  };
  kSubjects.Dispatch(FoldedSubject(message), *this);
  return false;
}

// Before Start there is no log, and the line is dropped.
void TTVListingsImport::Write(const std::string& line) {
  if (import_log_) import_log_->Log(line);
}

std::string TTVListingsImport::TimeText(int64_t unix_seconds) const {
  return solvan::locale::FormatDateTime("ddddd tt", solvan::oleauto::DateFromUnix(unix_seconds),
                                        solvan::locale::ProcessFormatSettings());
}

// A DATE counts days, so the floor is local midnight and hour 4 adds 4 / 24 of a day. At 5:00 with
// hour 4 the result is 4:00 today, or 4:00 tomorrow with next_if_passed; a moment equal to now
// counts as passed.
int64_t TTVListingsImport::TodayAtHour(int64_t now_s, bool next_if_passed) const {
  const DATE today = std::floor(solvan::oleauto::DateFromUnix(now_s));
  const DATE reading = today + import_hour_ / 24.0;
  const int64_t at = LocalReadingToUnix(reading, TReadingEdge::Opening);
  if (!next_if_passed || at > now_s) return at;
  // The day is added to the local reading, not as 86400 seconds, so the hour stays the same across
  // a clock change.
  return LocalReadingToUnix(reading + 1, TReadingEdge::Opening);
}

void TTVListingsImport::Start() {
  std::string logs;
  OleCheck(System()->GetDataFolder("logs", &logs));
  if (!logs.empty() && logs.back() != '/') logs += '/';
  import_log_ = ComPtr<ILogger>(new TBufferedFileLogger(logs + "listings.log", 0, 1));
  import_log_->EnableAutoFlush();
  for (const char* line : {" ", "TV Listings Importer started", " "}) Write(line);

  shared_ = std::make_shared<TImportShared>();
  int32_t timer = 0;
  if (auto_schedule_) {
    Write("AUTO : first check in 15 minutes");
    OleCheck(System()->CreateRepeatingWakeTimer("minutes", 15, 1, kCheckSubject, nullptr, &timer));
  } else {
    // Without next_if_passed this may lie in the past: a start at 5:00 with hour 4 gives 4:00 of
    // the same day.
    const int64_t at = TodayAtHour(NowSeconds(), false);
    Write("GIVEN TIME : at " + std::to_string(import_hour_) + " : first check at " + TimeText(at));
    OleCheck(System()->CreateWakeTimerAtTime(solvan::oleauto::DateFromUnix(at), 1, kCheckSubject, nullptr, &timer));
  }
  shared_->Mailbox = std::make_shared<TLogMailbox>([log = import_log_](const std::string& line) { log->Log(line); });
}

void TTVListingsImport::CheckImports() {
  if (closed_ || !shared_) return;
  const int64_t now = NowSeconds();
  // Stays empty when no branch picks a time, as after an exception; the fallback below then
  // applies.
  std::optional<int64_t> next;
  auto in = [&](int64_t seconds) { next = now + seconds; };
  Write(" ");
  Write("Checking...");
  OleCheck(System()->KillAllTimers());
  // The finished thread of an earlier import is joined here.
  if (thread_ && !ImportRunning()) thread_.reset();

  std::exception_ptr unexpected;
  try {
    ComPtr<ISolvanTVSystem> engine;
    // Only a failed creation is caught here, and leads to a retry in 30 minutes; later engine
    // errors go to the outer handler.
    try {
      engine = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    } catch (const std::exception& error) {
      Write(std::string("Failed to create Solvan TV System object to update listings : ") + error.what());
    }
    ComPtr<ITVLineups> lineups;
    if (engine) {
      OleCheck(engine->GetLineups(lineups.put()));
      if (!lineups) Write("Failed to get Solvan TV Lineups to update listings");
    }
    if (!engine || !lineups) {
      in(30 * kMinute);
    } else {
      int32_t count = 0;
      OleCheck(lineups->get_Count(&count));
      if (count == 0) {
        Write("There are no lineups");
        in(kDay);
      } else {
        ComPtr<ITVLineup> due;
        int32_t due_hours = 0;
        std::optional<int64_t> earliest;
        // Every lineup in turn until one is due; each one not due offers its
        // own next check, and the earliest is kept.
        for (int32_t i = 0; i < count && !due; ++i) {
          ComPtr<ITVLineup> lineup;
          OleCheck(lineups->get_Items(i, lineup.put()));
          if (!lineup) continue;
          std::string name;
          DATE last = 0;
          VARIANT_BOOL ok = VARIANT_FALSE;
          OleCheck(lineup->get_Name(&name));
          OleCheck(lineup->get_LastUpdateTime(&last));
          OleCheck(lineup->get_LastUpdateOK(&ok));
          int32_t hours = kNeverUpdated;
          if (last != 0) {
            // Whole hours, rounded down: 23.5 hours count as 23, so the lineup is not due yet and
            // is looked at again an hour later.
            const int64_t since = (now - LocalReadingToUnix(last, TReadingEdge::Opening)) / kHour;
            hours = static_cast<int32_t>(std::clamp<int64_t>(since, std::numeric_limits<int32_t>::min(), kNeverUpdated));
          }
          Write("Checking lineup " + Quoted(name));
          Write("Last update at " +
                solvan::locale::FormatDateTime("ddddd tt", last, solvan::locale::ProcessFormatSettings()));
          Write("Hours since last update = " + std::to_string(hours) +
                " : last update OK = " + (ok != VARIANT_FALSE ? "True" : "False"));
          // A failed update is due at any age. The search ends at the first due lineup in list
          // order, not at the oldest.
          if (ok == VARIANT_FALSE || hours >= 24) {
            Write("Lineup requires an update");
            due = lineup;
            due_hours = hours;
          } else {
            Write("Update is not required right now");
            // Updated 5 hours ago gives a check in 24 - 5 = 19 hours.
            const int64_t own = now + std::max<int64_t>(24 - hours, 1) * kHour;
            earliest = earliest ? std::min(*earliest, own) : own;
          }
        }
        if (!due) {
          Write("No lineups require an update yet");
          next = earliest;
          // With a set time the lineups' own times are ignored, and the next check is at the
          // chosen hour.
          if (!auto_schedule_) next = TodayAtHour(now, true);
        } else if (ImportRunning()) {
          Write("An update is already in progress");
          in(30 * kMinute);
        } else if (due_hours <= 42 && RecordingSoon(due.get(), now)) {
          Write("Delaying update until there is a break in the recording schedule");
          in(30 * kMinute);
        } else {
          int32_t id = 0;
          OleCheck(due->get_ID(&id));
          Write("Beginning lineup update");
          // The earlier import may have ended since the top of this check; its thread is then
          // joined here, before the new one sets Running.
          thread_.reset();
          thread_ = std::make_unique<TImportThread>(id, shared_);
          // One lineup is imported per check, so the next due one gets its turn soon.
          in(15 * kMinute);
        }
      }
    }
  } catch (...) {
    unexpected = std::current_exception();
  }

  if (!next) next = now + kHour;
  // A check under a minute away still gets a timer: with none, checks
  // would stop for good.
  const int64_t minutes = std::max<int64_t>((*next - now) / kMinute, 1);
  int32_t timer = 0;
  OleCheck(System()->CreateRepeatingWakeTimer("minutes", static_cast<int32_t>(std::min<int64_t>(minutes, kNeverUpdated)),
                                              1, kCheckSubject, nullptr, &timer));
  Write("NEXT CHECK AT " + TimeText(*next));
  // Passed on only now, so that an error in the check cannot keep the next timer from being set.
  if (unexpected) std::rethrow_exception(unexpected);
}

// The time slice is as long as the delay it causes, 30 minutes. Missing listings, scheduler or
// schedules count as no recording, so the import goes ahead.
bool TTVListingsImport::RecordingSoon(ITVLineup* lineup, int64_t now) const {
  try {
    ComPtr<ITVListings> listings;
    OleCheck(lineup->GetListings(listings.put()));
    if (!listings) return false;
    ComPtr<ITVScheduler> scheduler;
    OleCheck(listings->GetScheduler(scheduler.put()));
    if (!scheduler) return false;
    ComPtr<ITVScheduleList> schedules;
    OleCheck(scheduler->GetSchedulesForTimeSlice(solvan::oleauto::DateFromUnix(now),
                                                 solvan::oleauto::DateFromUnix(now + 30 * kMinute), schedules.put()));
    int32_t count = 0;
    if (schedules) OleCheck(schedules->get_Count(&count));
    return count > 0;
  } catch (const std::exception&) {
    return false;  // a scheduler that cannot answer counts as no recording
  }
}

void TTVListingsImport::Close() {
  if (closed_) return;
  // Set first, so that a check message arriving later returns at once.
  closed_ = true;
  if (!shared_) return;
  // The import stops at its next progress call; its lines up to its end are
  // still written, then nothing more.
  shared_->Closing = true;
  if (thread_) {
    // Joining straight away could hang: the thread may be waiting in Send for this very loop
    // thread.
    shared_->Mailbox->DrainUntil([this] { return !ImportRunning(); });
    thread_.reset();
  }
  shared_->Mailbox->Close();
  shared_.reset();
}

}  // namespace solvan::tv::modules
