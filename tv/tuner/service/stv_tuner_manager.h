// The tuner service's tuners at run time. A TSTVTuner is one configured card:
// its graph from the card's graph file, time-shifting into the tuner's stub
// file, channels set on the card or on a set-top box, recordings into the
// recording folders. The TSTVTunerManager owns the tuners, starts what it can
// when a card fails, publishes the start and recording state in the run-time
// property block, keeps a delay sleep inhibitor (and a block one while a
// tuner records) and sleeps and wakes the tuners with the machine.
//
// A tuner made without a manager (the setup wizards) cannot record and posts
// nothing.
//
// Threading: the manager, its tuners and its loop target live on the message
// loop's thread. The tuners' notifications are posted to the target, so
// their handling (the recording slot, OnGraphRestarted) runs after the
// operation that posted them has returned. Nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/loggers.h"
#include "interfaces/host.h"
#include "platform/com/com_base.h"
#include "tv/runtime/run_time_props.h"
#include "tv/tuner/library/changers/stv_channel_changer.h"
#include "tv/tuner/library/channels/stv_channel.h"

namespace solvan::session {
class ISleepSource;
class TSleepWatch;
}  // namespace solvan::session

namespace solvan::tv::devices {
class TSTVConfiguredDevice;
class TSTVTunerConfig;
}  // namespace solvan::tv::devices

namespace solvan::tv::graph {
class TSTVSinkGraph;
}

namespace solvan::tv::service {

class TRecordingFolders;
class TSTVTunerManager;

struct TSTVTunerManagerSettings {
  solvan::com::ComPtr<ILogger> Logger;
  bool Debug = false;
  std::string TimeShiftFolder;
  std::string RecordingFolder;
  std::string MoreRecordingFolders;
  bool RoundRobin = false;
  int32_t Bitrate = 0;
  int32_t BufferBlocks = 0;
  bool SingleTuner = false;
  int32_t SingleTunerIndex = 0;
  bool TolerateUnconnected = false;
  std::string StubFile;
};

enum class TSTVTunerState { Stopped, Idle, Recording };
// "STOPPED", "IDLE", "RECORDING".
std::string TunerStateText(TSTVTunerState state);

// The notifications a tuner posts to its manager: the tuner's number, and 1
// when its graph was stopped and started again.
inline constexpr int32_t kNotifyRecordingStarted = 2111;
inline constexpr int32_t kNotifyRecordingStopped = 2113;
inline constexpr int32_t kNotifyRecordingFailed = 2114;

// Microseconds on a monotonic clock.
using TMonotonicClock = std::function<int64_t()>;

// What the manager takes from the system; tests give their own parts.
struct TSTVTunerServices {
  // Empty: the steady clock.
  TMonotonicClock Clock;
  // Empty: the data folder's tuner configuration over the installed devices.
  std::function<std::unique_ptr<devices::TSTVTunerConfig>()> LoadConfig;
  // Empty: logind on the system bus. Null (no bus): no power handling at all.
  std::function<std::unique_ptr<solvan::session::ISleepSource>(std::string* error)> SleepSource;
};

// A recording file stem reduced to one file-name component: trimmed, without
// "/" and NUL; "." and ".." give an empty stem.
std::string RecordingStem(const std::string& stem);
// Creates the recording file exclusively: folder + stem + ".dvr-ms", else
// the first free "stem(NN).dvr-ms"; a new unique name without a stem.
// Raises "Unable to create "%s" : %s".
std::string CreateRecordingFile(const std::string& folder, const std::string& stem);

class TSTVTuner {
 public:
  // Reads the configured tuner and starts its graph; raises the
  // configuration's and the graph's failures.
  TSTVTuner(TSTVTunerManager* manager, devices::TSTVConfiguredDevice& configured,
            const TSTVTunerManagerSettings& settings, bool start_time_shift, TMonotonicClock clock = {});
  ~TSTVTuner();
  TSTVTuner(const TSTVTuner&) = delete;
  TSTVTuner& operator=(const TSTVTuner&) = delete;

  TSTVTunerState State() const;
  // Only when there is no graph. A failed start keeps the tuner down for an
  // hour on the monotonic clock.
  void StartGraph(bool start_time_shift);
  void StopGraph();
  // None when the graph cannot start.
  solvan::com::ComPtr<ISTVChannel> GetChannel();
  void SetChannel(ISTVChannel* channel);
  // bitrate in Kbps, 0 to keep the graph's; file and bitrate come back.
  void StartRecording(const std::string& stem, ISolvanItem* context, std::string& file, int32_t& bitrate);
  void StopRecording(std::string& file);

  const std::string& Name() const { return name_; }
  const std::string& GraphFile() const { return graph_file_; }
  const std::string& StubFile() const { return stub_file_; }
  int32_t Number() const { return number_; }
  void SetNumber(int32_t number) { number_ = number; }
  graph::TSTVSinkGraph* Graph() const { return graph_.get(); }
  changers::ISTVChannelChanger* ChannelChanger() const { return changer_.get(); }
  ISolvanItem* Properties() const { return properties_.get(); }
  const TSTVTunerManagerSettings& Settings() const { return settings_; }

 private:
  void BuildGraph(bool start_time_shift);
  solvan::com::ComPtr<ISTVChannel> CurrentChannel();
  void LogGraphState();
  void Post(int32_t message, bool restarted);

  TSTVTunerManager* manager_;
  solvan::com::ComPtr<ILogger> logger_;
  TSTVTunerManagerSettings settings_;
  TMonotonicClock clock_;
  std::string name_;
  std::string graph_name_;
  std::unique_ptr<graph::TSTVSinkGraph> graph_;
  std::string stub_file_;
  int32_t number_ = 0;
  bool start_failed_ = false;
  int64_t failure_time_ = 0;
  solvan::com::ComPtr<ISolvanItem> properties_;
  solvan::com::ComPtr<changers::ISTVChannelChanger> changer_;
  std::string graph_file_;
  bool antenna_ = false;
  int32_t country_code_ = -1;
  int32_t crossbar0_pin_ = -1;
  int32_t crossbar1_pin_ = -1;
  int32_t device_instance_ = 0;
  bool external_tuning_ = false;
  bool alt_input_ = false;
  solvan::com::ComPtr<ISTVChannel> saved_channel_;
};

class TSTVTunerManager {
 public:
  using TTunerEvent = std::function<void(TSTVTuner& tuner)>;

  // Starts the tuners; raises when that fails, after undoing everything.
  explicit TSTVTunerManager(const TSTVTunerManagerSettings& settings, TSTVTunerServices services = {});
  ~TSTVTunerManager();
  TSTVTunerManager(const TSTVTunerManager&) = delete;
  TSTVTunerManager& operator=(const TSTVTunerManager&) = delete;

  int32_t TunerCount() const { return static_cast<int32_t>(tuners_.size()); }
  TSTVTuner& Tuner(int32_t index) { return *tuners_.at(static_cast<size_t>(index)); }
  std::set<TSTVTunerState> TunerStates() const;
  void StartTuners();
  void WakeUp();
  void Sleep();
  std::string ChooseFolder();

  // For the tuners: the notification goes to the loop target.
  void PostNotification(int32_t message, int32_t tuner, int32_t restarted);

  ILogger* Logger() const { return logger_.get(); }
  const TSTVTunerManagerSettings& Settings() const { return settings_; }
  TRecordingFolders* Folders() const { return folders_.get(); }
  // Whether the power layer is on (a system bus was found).
  bool WatchesPower() const { return power_ != nullptr; }

  TTunerEvent OnChannelChanged;
  TTunerEvent OnGraphRestarted;

 private:
  void Release();
  void DeleteStaleBufferFiles();
  void UpdateRecordingSlot();
  void LogTunerStates();
  void OnNotification(int32_t message, int32_t tuner, int32_t restarted);
  void OnPrepareForSleep(bool sleeping);

  solvan::com::ComPtr<ILogger> logger_;
  TSTVTunerManagerSettings settings_;
  TSTVTunerServices services_;
  solvan::com::ComPtr<IRunTimeProps> run_time_props_;
  std::unique_ptr<TRecordingFolders> folders_;
  std::vector<std::unique_ptr<TSTVTuner>> tuners_;
  uint32_t window_ = 0;
  std::unique_ptr<solvan::session::TSleepWatch> power_;
};

}  // namespace solvan::tv::service
