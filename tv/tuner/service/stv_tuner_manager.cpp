/*
 * Owns the tuners and what they share: recording folders, sleep watch, message target and run-time
 * slots. Construction clears old buffer files, prepares the shared parts and then starts the
 * configured tuners, which call back for a folder and to post messages. Posted messages come back
 * through the loop to OnNotification, which works out the recording slot and the sleep block anew
 * from the tuners' states. Suspend and resume take down and rebuild the graphs while the tuner
 * objects stay.
 */
#include "tv/tuner/service/stv_tuner_manager.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "foundation/directory_scan.h"
#include "foundation/text_format.h"
#include "platform/loop/message_loop.h"
#include "platform/session/sleep_watch.h"
#include "tv/tuner/library/devices/stv_tuner_config.h"
#include "tv/tuner/library/graph/stv_sink_graph.h"
#include "tv/tuner/service/recording_folders.h"

namespace solvan::tv::service {

using solvan::com::ComPtr;
using solvan::loop::MessageLoop;
using solvan::oleauto::Variant;

namespace {

std::unique_ptr<devices::TSTVTunerConfig> LoadInstalledConfig() {
  return std::make_unique<devices::TSTVTunerConfig>(devices::TConfigForm::Reading);
}

std::unique_ptr<solvan::session::ISleepSource> ConnectSystemLogind(std::string* error) {
  return solvan::session::ConnectLogindFor("TV tuners", error);
}

}  // namespace

TSTVTunerManager::TSTVTunerManager(const TSTVTunerManagerSettings& settings, TSTVTunerServices services)
    : settings_(settings), services_(std::move(services)) {
  if (settings_.Bitrate == 0) settings_.Bitrate = 5000;
  logger_ = settings_.Logger ? settings_.Logger : ComPtr<ILogger>(new TNullLogger);
  // Written back because each tuner is given settings_ and so logs to the same place.
  settings_.Logger = logger_;
  // Only services left empty are filled in, so a caller can supply its own.
  if (!services_.LoadConfig) services_.LoadConfig = &LoadInstalledConfig;
  if (!services_.SleepSource) services_.SleepSource = &ConnectSystemLogind;
  try {
    run_time_props_ = NewRunTimeProps();
    run_time_props_->SetValue(RunTimeSlotTunerRecording, 0);
    DeleteStaleBufferFiles();
    folders_ = std::make_unique<TRecordingFolders>(logger_.get());
    folders_->Build(settings_.RecordingFolder, settings_.MoreRecordingFolders);
    // The target and the sleep watch must exist before StartTuners: tuners post to window_, and
    // the last step of StartTuners uses power_.
    window_ = MessageLoop::Instance().RegisterTarget();
    // Without a system bus there is nothing to answer: no watch, no log.
    std::string error;
    if (auto source = services_.SleepSource(&error))
      power_ = std::make_unique<solvan::session::TSleepWatch>(
          std::move(source), [this](bool sleeping) { OnPrepareForSleep(sleeping); },
          [this](const std::string& line) { logger_->Log(line); });
    StartTuners();
  } catch (...) {
    // C++ does not run the destructor of an object whose constructor throws, so the clean-up is
    // called by hand.
    Release();
    throw;
  }
}

TSTVTunerManager::~TSTVTunerManager() { Release(); }

// Copes with a partly built manager, as the constructor calls it on failure. The sleep watch goes
// first so that it cannot call into tuners being destroyed, the folders outlive the tuners that
// ask for them, and the buffer files are deleted once the graphs are gone.
void TSTVTunerManager::Release() {
  power_.reset();
  if (window_ != 0) MessageLoop::Instance().DestroyTarget(window_);
  window_ = 0;
  tuners_.clear();
  folders_.reset();
  if (run_time_props_) {
    try {
      run_time_props_->SetValue(RunTimeSlotTunerRecording, 0);
      run_time_props_->SetValue(RunTimeSlotTunerStartState, 0);
    } catch (const std::exception&) {
    }
  }
  DeleteStaleBufferFiles();
}

// Called only before the tuners start and after they are gone, because it does not check whether a
// buffer file is in use. Errors are swallowed, so clean-up never stops a start or a shutdown.
void TSTVTunerManager::DeleteStaleBufferFiles() {
  try {
    TDirectoryScan scan;
    scan.Folders = {settings_.TimeShiftFolder};
    scan.IncludeMasks = {"SBE*.tmp"};
    scan.Recursive = true;
    // Links are not followed, so the recursive deletion stays inside the time shift folder.
    scan.FollowShortcuts = false;
    scan.FollowFileShortcuts = false;
    scan.ReadDetails = false;
    scan.Scan();
    for (int i = 0; i < scan.Count(); ++i) {
      std::error_code ec;
      std::filesystem::remove(scan.GetFile(i).FullPath, ec);
    }
  } catch (const std::exception&) {
  }
}

// As a set, this answers "is any tuner in this state" by count and "are all stopped" by comparison
// with a set of one. Without tuners it is empty.
std::set<TSTVTunerState> TSTVTunerManager::TunerStates() const {
  std::set<TSTVTunerState> states;
  for (const auto& tuner : tuners_) states.insert(tuner->State());
  return states;
}

// Replaces the running tuners with newly loaded ones. The start state slot is 3 during the work,
// then 1 if all started or 2 if some failed. One failing tuner is logged and the rest go on, but
// an empty configuration throws.
void TSTVTunerManager::StartTuners() {
  run_time_props_->SetValue(RunTimeSlotTunerStartState, 3);
  run_time_props_->SetValue(RunTimeSlotTunerRecording, 0);
  if (!tuners_.empty()) {
    logger_->Log("Stopping tuners...");
    while (!tuners_.empty()) {
      logger_->LogFmt("Stopping %s...", {tuners_.front()->Name()});
      try {
        std::unique_ptr<TSTVTuner> gone = std::move(tuners_.front());
        // Taken off the list before it is destroyed, so each pass shortens the list and the loop
        // ends.
        tuners_.erase(tuners_.begin());
        gone.reset();
      } catch (const std::exception& e) {
        logger_->LogFmt("An error occurred while stopping tuner : %s", {e.what()});
      }
    }
  }

  logger_->Log("Loading configuration...");
  std::unique_ptr<devices::TSTVTunerConfig> config = services_.LoadConfig();
  logger_->Log("Configuration loaded");
  const int32_t configured = config->ConfiguredCount();
  if (configured == 0) throw std::runtime_error("There are no capture cards configured");
  logger_->LogFmt("%d configured tuner(s)", {configured});

  for (int32_t i = 0; i < configured; ++i) {
    if (settings_.SingleTuner && i != settings_.SingleTunerIndex) continue;
    devices::TSTVConfiguredDevice& device = config->Configured(i);
    logger_->Log("");
    logger_->LogFmt("Starting tuner %d...", {i});
    logger_->LogFmt("   %s (%d)", {device.Device().Name, device.GetInstance()});
    logger_->LogFmt("       id    : %s", {device.Device().Id});
    logger_->LogFmt("       graph : %s", {device.GetGraph()});
    logger_->Log(" ");
    ComPtr<ISolvanItem> properties = device.GetProperties();
    int32_t count = 0;
    properties->get_Count(&count);
    for (int32_t p = 0; p < count; ++p) {
      std::string name;
      Variant value;
      properties->get_Names(p, &name);
      properties->get_Values(Variant(name), &value);
      // Only text properties show their value; others are logged with an empty one.
      const std::string text = value.vt() == VT_BSTR ? solvan::oleauto::VariantToString(value) : std::string();
      logger_->LogFmt("       %-20.20s : %s", {name, text});
    }
    logger_->Log("");
    try {
      auto tuner = std::make_unique<TSTVTuner>(this, device, settings_, true, services_.Clock);
      logger_->Log(" ");
      // Numbers follow the list, not the configuration: if device 0 fails and device 1 starts,
      // device 1 becomes tuner 0. Set before push_back, when the count equals the new tuner's
      // index.
      tuner->SetNumber(TunerCount());
      tuners_.push_back(std::move(tuner));
      logger_->LogFmt("  STARTED (%s)", {tuners_.back()->StubFile()});
    } catch (const std::exception& e) {
      logger_->LogFmt("  FAILED TO START : %s", {e.what()});
    }
    logger_->Log("");
  }

  const int32_t started = TunerCount();
  // With 4 configured and 3 started this is a failure. In single-tuner mode the skipped devices do
  // not count, and exactly one must have started.
  const bool failed = settings_.SingleTuner ? started != 1 : started < configured;
  if (failed) {
    logger_->LogFmt("%d tuner(s) failed to start, some recordings could be missed", {configured - started});
    run_time_props_->SetValue(RunTimeSlotTunerStartState, 2);
  } else {
    logger_->Log("All tuners started successfully");
    run_time_props_->SetValue(RunTimeSlotTunerStartState, 1);
  }

  logger_->Log("");
  logger_->Log("recording folders:");
  folders_->UpdateFreeSpace();
  for (int f = 0; f < folders_->Count(); ++f)
    logger_->LogFmt("  %4d GB free : %s", {folders_->FreeGigabytes(f), folders_->Folder(f)});
  logger_->Log("");
  UpdateRecordingSlot();
}

void TSTVTunerManager::UpdateRecordingSlot() {
  // Derived from the tuners each time, not counted up and down, so a repeated message does no
  // harm. HoldBlock gets false as well, once no tuner records.
  const bool recording = TunerStates().count(TSTVTunerState::Recording) != 0;
  run_time_props_->SetValue(RunTimeSlotTunerRecording, recording ? 1 : 0);
  // While a tuner records, the machine must not sleep.
  if (power_ && power_->HoldBlock(recording))
    logger_->Log("APM QUERY SUSPEND - DENIED BECAUSE WE ARE RECORDING");
}

void TSTVTunerManager::LogTunerStates() {
  for (const auto& tuner : tuners_)
    logger_->LogFmt("  TUNER %d : %s", {tuner->Number(), TunerStateText(tuner->State())});
}

// Tuners that still have a graph are left as they are by StartGraph. One failure does not keep the
// others from starting, and a tuner that failed within the last hour is refused again.
void TSTVTunerManager::WakeUp() {
  if (TunerStates().count(TSTVTunerState::Stopped) == 0) return;
  logger_->Log("WAKING UP TUNERS");
  LogTunerStates();
  for (const auto& tuner : tuners_) {
    try {
      tuner->StartGraph(true);
    } catch (const std::exception& e) {
      logger_->LogFmt("EXCEPTION WHILE RE-STARTING GRAPH : %s", {e.what()});
    }
  }
}

void TSTVTunerManager::Sleep() {
  // Skipped only when every tuner is stopped; a mix of Idle and Stopped still goes through the
  // loop. Recording tuners are taken down too.
  if (TunerStates() == std::set<TSTVTunerState>{TSTVTunerState::Stopped}) return;
  logger_->Log("TUNERS GOING TO SLEEP");
  LogTunerStates();
  for (const auto& tuner : tuners_) {
    try {
      tuner->StopGraph();
    } catch (const std::exception& e) {
      logger_->LogFmt("EXCEPTION WHILE DESTROYING GRAPH : %s", {e.what()});
    }
  }
}

std::string TSTVTunerManager::ChooseFolder() { return folders_->ChooseFolder(settings_.RoundRobin); }

// Handed to the message loop, so the slot update and OnGraphRestarted do not run inside the
// tuner's own call.
void TSTVTunerManager::PostNotification(int32_t message, int32_t tuner, int32_t restarted) {
  MessageLoop::Instance().PostTo(window_, [this, message, tuner, restarted] { OnNotification(message, tuner, restarted); });
}

void TSTVTunerManager::OnNotification(int32_t message, int32_t tuner, int32_t restarted) {
  if (message != kNotifyRecordingStarted && message != kNotifyRecordingStopped && message != kNotifyRecordingFailed)
    return;
  UpdateRecordingSlot();
  // The number is checked because the tuner list can change between posting and handling; an
  // outdated one still updates the slot.
  if (restarted == 1 && OnGraphRestarted && tuner >= 0 && tuner < TunerCount()) OnGraphRestarted(Tuner(tuner));
}

void TSTVTunerManager::OnPrepareForSleep(bool sleeping) {
  if (sleeping) {
    logger_->Log("APM SUSPEND - SHUTTING DOWN GRAPHS");
    Sleep();
    logger_->Log("APM SUSPEND - ALL GRAPHS DESTROYED");
  } else {
    logger_->Log("APM RESUME SUSPEND - STARTING GRAPHS");
    WakeUp();
    logger_->Log("APM RESUME SUSPEND - FINISHED STARTING GRAPHS");
  }
}

}  // namespace solvan::tv::service
