#include "tv/engine/manager/tv_schedule_manager.h"

#include <algorithm>

#include "foundation/locale/date_format.h"
#include "foundation/locale/format_settings.h"
#include "foundation/path_utils.h"
#include "foundation/variant_utils.h"
#include "platform/com/com_runtime.h"
#include "tv/engine/recording/host_adapters.h"
#include "tv/engine/recording/lineup_schedules.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::tv::NewRunTimeProps;
using solvan::tv::kDefaultMinFreeSpaceGB;

namespace {

struct TManagerProperty {
  const char* name;
  const char* caption;
  const char* type;
  Variant default_value;
  const char* help;
  bool flag;
};

const TManagerProperty& ManagerProperty(int32_t index) {
  static const TManagerProperty kProperties[] = {
      {"make-space", "Delete recordings", "bool", Variant(true),
       "If you check this property, the system will automatically delete old recordings to make room for new ones "
       "as necessary.This will only affect recordings marked as \"Keep until space needed\". If you leave this "
       "property unchecked, you will need to manually monitor the space available for new recordings.",
       false},
      {"min-free-space", "Minimum free space (GB)", "int", Variant(kDefaultMinFreeSpaceGB),
       "Enter the minimum free space to leave in recording drives in Gigabytes. If free space falls below this value "
       "and \"Delete recordings\" is checked, the system will delete old recordings to make space available for new "
       "ones.",
       true},
      {"service-mode", "Run in service", "bool", Variant(false),
       "If checked and the application service is enabled in the general settings, this plugin will run in the "
       "background in a secondary process and will continue to run even if the main application is closed.",
       false},
  };
  return kProperties[index - 1];
}

ComPtr<ISolvanTVSystem> CreateEngineObject() {
  ComPtr<ISolvanTVSystem> engine;
  if (FAILED(CoCreateInstance(CLSID_SolvanTVSystem, nullptr, CLSCTX_INPROC_SERVER, ISolvanTVSystem::kIID,
                              reinterpret_cast<void**>(engine.put()))))
    return nullptr;
  return engine;
}

}  // namespace

namespace solvan::tv {

int32_t CombineNextRecordingTimes(const std::vector<int32_t>& engine_times) {
  int32_t next = 0;
  for (int32_t t : engine_times) {
    if (t == -1) return -1;
    if (t > 0) next = next == 0 ? t : std::min(next, t);
  }
  return next;
}

}  // namespace solvan::tv

TTVScheduleManager::TTVScheduleManager(TEngineFactory engine_factory)
    : TSolvanTVImpl<ITVScheduleManager>(IID_ITVScheduleManager),
      run_time_properties_(NewRunTimeProps()),
      engine_factory_(engine_factory ? std::move(engine_factory) : TEngineFactory(&CreateEngineObject)) {
  run_time_properties_->SetValue(RunTimeSlotNextRecording, 0);
}

TTVScheduleManager::~TTVScheduleManager() {
  engines_.reset();
  try {
    run_time_properties_->SetValue(RunTimeSlotNextRecording, 0);
  } catch (...) {
  }
}

HRESULT TTVScheduleManager::OnMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) {
  return Safe(
      [&] {
        *continue_delivery = VARIANT_TRUE;
        auto is = [&](const char* mask) {
          VARIANT_BOOL b = VARIANT_FALSE;
          OleCheck(message->SubjectIs(mask, &b));
          return b != VARIANT_FALSE;
        };
        if (is("plugin.system-loaded")) {
          Start(system);
        } else if (is("plugin.closing")) {
          Stop();
        } else if (is("tv-scheduler.notify.*")) {
          RouteNotification(message);
        } else if (is("tv-scheduler.event.time-of-next-recording-updated")) {
          UpdateTimeOfNextRecording();
        }
      },
      continue_delivery);
}

HRESULT TTVScheduleManager::GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) {
  return Safe([&] {
    *more = VARIANT_FALSE;
    if (index < 1 || index > 3) return;
    const TManagerProperty& p = ManagerProperty(index);
    OleCheck(property->put_Name(p.name));
    OleCheck(property->put_Caption(p.caption));
    OleCheck(property->put_DataType(p.type));
    OleCheck(property->put_HelpText(p.help));
    OleCheck(property->put_DefaultValue(p.default_value));
    if (p.flag) OleCheck(property->put_Flag(VARIANT_TRUE));
    *more = VARIANT_TRUE;
  });
}

HRESULT TTVScheduleManager::SetProperties(ISolvanItem* values, std::string* error_text, VARIANT_BOOL* ok) {
  return Safe([&] {
    Variant make_space, min_free;
    OleCheck(values->GetValueDef("make-space", Variant(true), &make_space));
    OleCheck(values->GetValueDef("min-free-space", Variant(kDefaultMinFreeSpaceGB), &min_free));
    make_space_ = VarToBoolDef(make_space, true);
    min_free_space_ = std::max(0, VarToIntDef(min_free, kDefaultMinFreeSpaceGB));
    error_text->clear();
    *ok = VARIANT_TRUE;
  });
}

HRESULT TTVScheduleManager::EditCustomProperty(int32_t, const std::string&, std::string*, VARIANT_BOOL* done) {
  return Safe([&] { *done = VARIANT_TRUE; });
}

void TTVScheduleManager::Start(ISolvanSystem* system) {
  system_ = ComPtr<ISolvanSystem>(system);
  std::string logs;
  OleCheck(system_->GetDataFolder("logs", &logs));
  if (!logs.empty() && logs.back() != '/') logs += '/';
  const std::string log_file = logs + "tv.log";
  ComPtr<ILogger> file_logger = MakeCom<TBufferedFileLogger>(log_file, 0, 1);
  file_logger->EnableAutoFlush();
  file_logger->SetName("SMAN");
  ComPtr<ISolvanLog> debug_log;
  OleCheck(system_->get_DebugLogger(debug_log.put()));
  ComPtr<ILogger> host_logger = MakeCom<TSLLogger>(debug_log.get());
  logger_ = MakeCom<TMultiLogger>(std::vector<ComPtr<ILogger>>{file_logger, host_logger});
  OleCheck(system_->Log("SolvanTV Schedule Manager starting"));
  OleCheck(system_->Log("Logging to " + log_file));
  logger_->Log(" ");
  logger_->Log("TV SCHEDULER MANAGER STARTING **************************");
  logger_->Log(" ");

  ComPtr<ISolvanTVSystem> engine = engine_factory_();
  if (!engine) {
    OleCheck(system_->Log("Failed to create SolvanTV system object"));
    logger_->Log("Failed to create SolvanTV system object");
    return;
  }
  OleCheck(system_->AddSubjectMask("tv-scheduler.notify.*"));
  ComPtr<ITVLineups> lineups;
  OleCheck(engine->GetLineups(lineups.put()));
  int32_t count = 0;
  OleCheck(lineups->get_Count(&count));
  if (count == 0) logger_->Log("There are no lineups");
  engines_.emplace();
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups->get_Items(i, lineup.put()));
    engines_->push_back(std::make_unique<TLineupSchedules>(system_.get(), logger_.get(), lineup.get(), make_space_,
                                                           min_free_space_));
  }
  UpdateTimeOfNextRecording();
  OleCheck(system_->Log("SolvanTV Schedule Manager ready"));
}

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
  struct FlushAtEnd {
    ILogger* logger;
    ~FlushAtEnd() { logger->Flush(); }
  } flush{logger_.get()};
  logger_->LogFmt("MESSAGE : Scheduler notification : %s", {subject});
  if (!engines_) return;
  Variant value;
  OleCheck(message->GetValueDef("lineup-id", Variant(-1), &value));
  const int32_t lineup_id = VarToIntDef(value, -1);
  if (lineup_id == -1) {
    logger_->Log("Scheduler notification : lineup id is missing or invalid");
    return;
  }
  for (const std::unique_ptr<TLineupSchedules>& engine : *engines_) {
    if (engine->GetLineupID() != lineup_id) continue;
    auto is = [&](const char* s) {
      VARIANT_BOOL b = VARIANT_FALSE;
      OleCheck(message->SubjectIs(s, &b));
      return b != VARIANT_FALSE;
    };
    if (is("tv-scheduler.notify.recording-started"))
      engine->RecordingStarted(message);
    else if (is("tv-scheduler.notify.recording-start-failed"))
      engine->RecordingStartFailed(message);
    else if (is("tv-scheduler.notify.recording-finished"))
      engine->RecordingFinished(message);
    else
      logger_->Log("Scheduler notification : unknown notification subject");
    return;
  }
  logger_->LogFmt("Scheduler notification : message is for unknown lineup id %d", {lineup_id});
}

void TTVScheduleManager::UpdateTimeOfNextRecording() {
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
  if (system_) OleCheck(system_->LogDebug(line));
  run_time_properties_->SetValue(RunTimeSlotNextRecording, time_of_next_recording_);
}
