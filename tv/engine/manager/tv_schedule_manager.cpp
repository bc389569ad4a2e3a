/*
 * Builds one recording engine per lineup once the host reports that the system is loaded, then
 * passes each notification to the engine whose lineup id matches. The engines' own next times are
 * reduced to one number, which is stored, logged and published at the end of start and again on
 * each time-updated event. Engines receive the settings held at the moment they are built, so
 * SettingsChanged has to run before Start for the user's values to reach them. An empty logger_
 * means that start has not been reached, and an empty engines_ means that there is nothing to
 * route to or to ask for times.
 */
#include "tv/engine/manager/tv_schedule_manager.h"

#include <algorithm>

#include "foundation/locale/date_format.h"
#include "foundation/locale/format_settings.h"
#include "foundation/path_utils.h"
#include "foundation/plugin_kit/subject_table.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "platform/com/com_runtime.h"
#include "tv/runtime/sl_logger.h"
#include "tv/engine/recording/lineup_schedules.h"

using solvan::com::ComPtr;
using solvan::kit::FoldedSubject;
using solvan::kit::SubjectTable;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::tv::NewRunTimeProps;
using solvan::tv::kDefaultMinFreeSpaceGB;

namespace {

// SettingsChanged looks up "make-space" and "min-free-space" by the same text, so a key renamed
// here must be renamed there too.
const solvan::kit::PropertyTable kProperties{
    {"make-space", "Delete recordings", "bool", Variant(true),
     "If you check this property, the system will automatically delete old recordings to make room for new ones "
     "as necessary.This will only affect recordings marked as \"Keep until space needed\". If you leave this "
     "property unchecked, you will need to manually monitor the space available for new recordings."},
    {"min-free-space", "Minimum free space (GB)", "int", Variant(kDefaultMinFreeSpaceGB),
     "Enter the minimum free space to leave in recording drives in Gigabytes. If free space falls below this value "
     "and \"Delete recordings\" is checked, the system will delete old recordings to make space available for new "
     "ones.",
     true},
    {"service-mode", "Run in service", "bool", Variant(false),
     "If checked and the application service is enabled in the general settings, this plugin will run in the "
     "background in a secondary process and will continue to run even if the main application is closed."},
};

// The default factory. A failed creation becomes a null pointer instead of an exception, because
// Start tests for null and logs it.
ComPtr<ISolvanTVSystem> CreateEngineObject() {
  ComPtr<ISolvanTVSystem> engine;
  if (FAILED(CoCreateInstance(CLSID_SolvanTVSystem, nullptr, CLSCTX_INPROC_SERVER, ISolvanTVSystem::kIID,
                              reinterpret_cast<void**>(engine.put()))))
    return nullptr;
  return engine;
}

}  // namespace

namespace solvan::tv {

// Times {0, 500, 300} give 500 and then 300, while {500, -1, 300} stops at the -1 and returns it.
// An empty list gives 0.
int32_t CombineNextRecordingTimes(const std::vector<int32_t>& engine_times) {
  int32_t next = 0;
  for (int32_t t : engine_times) {
    if (t == -1) return -1;
    // Zero doubles as "none found yet", so the first positive time must replace it outright; a
    // plain minimum would stay at 0.
    if (t > 0) next = next == 0 ? t : std::min(next, t);
  }
  return next;
}

}  // namespace solvan::tv

TTVScheduleManager::TTVScheduleManager(TEngineFactory engine_factory)
    : PluginBase(IID_ITVScheduleManager),
      run_time_properties_(NewRunTimeProps()),
      engine_factory_(engine_factory ? std::move(engine_factory) : TEngineFactory(&CreateEngineObject)) {
  run_time_properties_->SetValue(RunTimeSlotNextRecording, 0);
}

// The engines hold a raw pointer to the logger, so they go first, while logger_ is still alive. An
// exception leaving a destructor would end the process, hence the catch around the slot reset.
TTVScheduleManager::~TTVScheduleManager() {
  engines_.reset();
  try {
    run_time_properties_->SetValue(RunTimeSlotNextRecording, 0);
  } catch (...) {
  }
}

bool TTVScheduleManager::HandleMessage(ISolvanMessage* message) {
  using Self = TTVScheduleManager;
  // Built once, on the first message. The lambdas capture nothing, so they convert to plain
  // function pointers and get the object as an argument.
  static const SubjectTable<void (*)(Self&, ISolvanMessage*)> kSubjects{
      {"plugin.system-loaded", [](Self& self, ISolvanMessage*) { self.Start(); }},
      {"plugin.closing", [](Self& self, ISolvanMessage*) { self.Stop(); }},
      {"tv-scheduler.notify.*", [](Self& self, ISolvanMessage* m) { self.RouteNotification(m); }},
      {"tv-scheduler.event.time-of-next-recording-updated",
       [](Self& self, ISolvanMessage*) { self.UpdateTimeOfNextRecording(); }},
  };
  kSubjects.Dispatch(FoldedSubject(message), *this, message);
  return false;
}

const solvan::kit::PropertyTable& TTVScheduleManager::Properties() const { return kProperties; }

std::string TTVScheduleManager::SettingsChanged() {
  make_space_ = Settings().Bool("make-space");
  // A negative setting counts as 0, so -5 reserves no space.
  min_free_space_ = std::max(0, Settings().Int("min-free-space"));
  return {};
}

// The logger is set up before the engine object is created, so that a failed creation can be
// written to it. OleCheck throws on a failing result, which leaves the remaining steps undone.
void TTVScheduleManager::Start() {
  ISolvanSystem* system = System();
  std::string logs;
  OleCheck(system->GetDataFolder("logs", &logs));
  // Both "/data/logs" and "/data/logs/" lead to "/data/logs/tv.log". An empty folder stays empty,
  // since adding a slash would point at the root.
  if (!logs.empty() && logs.back() != '/') logs += '/';
  const std::string log_file = logs + "tv.log";
  ComPtr<ILogger> file_logger = MakeCom<TBufferedFileLogger>(log_file, 0, 1);
  file_logger->EnableAutoFlush();
  file_logger->SetName("SMAN");
  ComPtr<ISolvanLog> debug_log;
  OleCheck(system->get_DebugLogger(debug_log.put()));
  ComPtr<ILogger> host_logger = MakeCom<TSLLogger>(debug_log.get());
  logger_ = MakeCom<TMultiLogger>(std::vector<ComPtr<ILogger>>{file_logger, host_logger});
  OleCheck(system->Log("SolvanTV Schedule Manager starting"));
  OleCheck(system->Log("Logging to " + log_file));
  logger_->Log(" ");
  logger_->Log("TV SCHEDULER MANAGER STARTING **************************");
  logger_->Log(" ");

  ComPtr<ISolvanTVSystem> engine = engine_factory_();
  // Leaving here keeps engines_ empty, so later notifications are logged and dropped and no time
  // is computed.
  if (!engine) {
    OleCheck(system->Log("Failed to create SolvanTV system object"));
    logger_->Log("Failed to create SolvanTV system object");
    return;
  }
  OleCheck(system->AddSubjectMask("tv-scheduler.notify.*"));
  ComPtr<ITVLineups> lineups;
  OleCheck(engine->GetLineups(lineups.put()));
  int32_t count = 0;
  OleCheck(lineups->get_Count(&count));
  if (count == 0) logger_->Log("There are no lineups");
  // Set even when there are no lineups: an empty vector still counts as started, and the update
  // below then publishes 0.
  engines_.emplace();
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups->get_Items(i, lineup.put()));
    engines_->push_back(std::make_unique<TLineupSchedules>(system, logger_.get(), lineup.get(), make_space_,
                                                           min_free_space_));
  }
  UpdateTimeOfNextRecording();
  OleCheck(system->Log("SolvanTV Schedule Manager ready"));
}

// Frees the engines but keeps logger_, so a notification that arrives after closing is still
// logged before it is dropped.
void TTVScheduleManager::Stop() {
  // Closing before the start has no log to write to and nothing to free.
  if (logger_) {
    logger_->Log("SHUTDOWN : Shutting down");
    logger_->WriteSeparator('-');
    logger_->Flush();
    engines_.reset();
  }
  run_time_properties_->SetValue(RunTimeSlotNextRecording, 0);
}

void TTVScheduleManager::RouteNotification(ISolvanMessage* message) {
  if (!logger_) return;
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  // The destructor runs on every way out, the early returns and a throwing OleCheck included, so
  // the lines logged below are flushed in each case.
  struct FlushAtEnd {
    ILogger* logger;
    ~FlushAtEnd() { logger->Flush(); }
  } flush{logger_.get()};
  logger_->LogFmt("MESSAGE : Scheduler notification : %s", {subject});
  if (!engines_) return;
  Variant value;
  // A missing id takes the default -1 and an unconvertible one falls back to -1, so one test
  // covers both.
  OleCheck(message->GetValueDef("lineup-id", Variant(-1), &value));
  const int32_t lineup_id = VarToIntDef(value, -1);
  if (lineup_id == -1) {
    logger_->Log("Scheduler notification : lineup id is missing or invalid");
    return;
  }
  static const SubjectTable<void (TLineupSchedules::*)(ISolvanMessage*)> kNotifications{
      {"tv-scheduler.notify.recording-started", &TLineupSchedules::RecordingStarted},
      {"tv-scheduler.notify.recording-start-failed", &TLineupSchedules::RecordingStartFailed},
      {"tv-scheduler.notify.recording-finished", &TLineupSchedules::RecordingFinished},
  };
  for (const std::unique_ptr<TLineupSchedules>& engine : *engines_) {
    if (engine->GetLineupID() != lineup_id) continue;
    // Find yields a pointer to a table entry that is itself a member pointer, hence the double
    // star in the call. The subject is folded only for the lookup; the log shows it as sent.
    if (const auto* handler = kNotifications.Find(solvan::text::FoldCase(subject)))
      (engine.get()->**handler)(message);
    else
      logger_->Log("Scheduler notification : unknown notification subject");
    return;
  }
  logger_->LogFmt("Scheduler notification : message is for unknown lineup id %d", {lineup_id});
}

void TTVScheduleManager::UpdateTimeOfNextRecording() {
  // After Stop has set the slot to 0, a late update event must not publish a time again.
  if (!engines_) return;
  std::vector<int32_t> times;
  for (const std::unique_ptr<TLineupSchedules>& engine : *engines_) times.push_back(engine->NextRecordingTime);
  time_of_next_recording_ = solvan::tv::CombineNextRecordingTimes(times);
  std::string line;
  if (time_of_next_recording_ == -1)
    line = "TONR : Currently recording";
  else if (time_of_next_recording_ == 0)
    line = "TONR : Nothing to record";
  else
    line = "TONR : Next recording at " +
           solvan::locale::DateTimeToText(PackedToDateTime(time_of_next_recording_),
                                          solvan::locale::ProcessFormatSettings());
  LogDebug(line);
  run_time_properties_->SetValue(RunTimeSlotNextRecording, time_of_next_recording_);
}
