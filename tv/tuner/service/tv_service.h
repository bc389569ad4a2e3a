// TTVService: the general plug-in that owns every tuner card. At
// "plugin.loaded" it opens tv.log, stops the competing system services,
// starts the tuner manager on its settings and subscribes to the tuner
// requests; while it runs it pings the TV player and puts the tuners to sleep
// once nobody has answered for the sleep time. "plugin.closing" undoes it all.
//
// The settings that shape the tuners (folders, buffer, folder scheme, default
// bitrate) are read once, at start; the quality profiles and the sleep time
// follow every SetProperties.
//
// Threading: the plug-in's methods, the ping timer's ticks and the tuner
// manager's notifications all run on the message loop's thread; nothing
// locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/loggers.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "tv/tuner/service/stv_tuner_manager.h"

namespace solvan::tv::service {

class TServiceStopper;

// The bitrate range of recordings and live TV, in Kbps.
inline constexpr int32_t kMinBitrate = 2000;
inline constexpr int32_t kMaxBitrate = 16000;
// A bitrate held within the range as a signed number: a negative profile is
// the lowest rate, never the highest.
int32_t ClampBitrate(int32_t kbps);
// "ts-buffer" (minutes) as 5-minute blocks of the time-shift buffer: 6 when
// the value is missing, 0, not a number, or gives fewer than 6 or more than
// 71 blocks.
int32_t BufferBlocks(const solvan::oleauto::Variant& minutes);
// The ping interval for a sleep time of at least one minute: 15 s up to 2
// minutes, 30 s for 3 or 4, 60 s from 5 on.
int32_t PingIntervalSeconds(int32_t sleep_minutes);

// The quality profiles in their order, each with its setting and its
// default bitrate.
struct TQualityProfile {
  const char* name;
  const char* setting;
  int32_t default_kbps;
};
inline constexpr TQualityProfile kQualityProfiles[] = {
    {"default", "default-bitrate", 5000}, {"lowest", "lowest-bitrate", 2000}, {"average", "average-bitrate", 5000},
    {"better", "better-bitrate", 9000},   {"best", "best-bitrate", 16000},
};

// What the service takes from the system; tests hand in their own parts.
struct TTVServiceParts {
  // The local date-time now, for the log; empty: the system clock.
  std::function<DATE()> Now;
  // Milliseconds on a monotonic clock, for comparing ping and pong; empty:
  // the steady clock.
  std::function<int64_t()> Monotonic;
  // A repeating timer on the loop thread and its end; empty: the message
  // loop's timers.
  std::function<uint32_t(uint32_t interval_ms, std::function<void()> tick)> AddTimer;
  std::function<void(uint32_t timer)> KillTimer;
  // Handed to the tuner manager.
  TSTVTunerServices Tuners;
};

class TTVService : public solvan::kit::PluginBase<> {
 public:
  explicit TTVService(TTVServiceParts parts = {});
  ~TTVService() override;

  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override;

  // What a test looks at.
  TSTVTunerManager* TunerManager() const { return tuner_manager_.get(); }
  // The tuner manager's settings as built at the last start.
  const TSTVTunerManagerSettings& ManagerSettings() const { return manager_settings_; }
  ISolvanItem* QualityProfiles() const { return quality_profiles_.get(); }
  int32_t SleepTime() const { return sleep_time_; }
  DATE LastPing() const { return last_ping_.local; }
  DATE LastPong() const { return last_pong_.local; }
  bool HasPingTimer() const { return ping_timer_ != 0; }

 protected:
  const solvan::kit::PropertyTable& Properties() const override;
  std::string SettingsChanged() override;
  bool HandleMessage(ISolvanMessage* message) override;

 private:
  // A moment kept twice: as the log shows it, and for comparing.
  struct TMoment {
    DATE local = 0;
    int64_t monotonic_ms = 0;
  };

  void Start();
  void Stop();
  void Ping();
  // Both the last ping and the last pong become now.
  void Touch();
  TMoment Moment() const;
  void StartTimer();
  void StopServices();
  void BuildManagerSettings(bool debug);
  void PrepareTimeShiftFolder();
  void StartTuners();
  void LogQualityProfiles();
  // The tuner status item: "tuner-id", "tuner-is-recording",
  // "tuner-channel", "tuner-stub-file".
  void FillStatus(ISolvanItem* item, int32_t number);
  void GraphRestarted(TSTVTuner& tuner);

  // The requests, each answered to its sender; those with a failure reply
  // answer every failure with it (the request's values and "reason").
  void WakeUp(ISolvanMessage* request);
  void GetStatus(ISolvanMessage* request);
  void Connect(ISolvanMessage* request);
  void SetChannel(ISolvanMessage* request);
  void ChannelChanged(ISolvanMessage* own);
  void StartRecording(ISolvanMessage* request);
  void StopRecording(ISolvanMessage* request);
  void Pong(ISolvanMessage* message);
  // Raises "There are no tuners available" without tuners and "Invalid
  // tuner id %d" for an id outside the list (0-based).
  TSTVTuner& TunerById(int32_t id);
  // The first tuner of the list that is idle; null when none is.
  TSTVTuner* FirstIdleTuner();
  // The tuner's channel; raises the graph's failure when it does not start.
  solvan::com::ComPtr<ISTVChannel> ReadChannel(TSTVTuner& tuner);
  // A new message holding a copy of the request's values.
  solvan::com::ComPtr<ISolvanMessage> CopyOf(ISolvanMessage* request, const std::string& subject);
  void Answer(ISolvanMessage* request, ISolvanMessage* reply);
  void AnswerFailure(ISolvanMessage* request, const std::string& subject, const std::exception& failure);

  TTVServiceParts parts_;
  solvan::com::ComPtr<ISolvanItem> quality_profiles_;
  int32_t sleep_time_ = 0;
  solvan::com::ComPtr<ILogger> logger_;
  TSTVTunerManagerSettings manager_settings_;
  std::unique_ptr<TSTVTunerManager> tuner_manager_;
  std::unique_ptr<TServiceStopper> service_stopper_;
  uint32_t ping_timer_ = 0;
  TMoment last_ping_, last_pong_;
};

}  // namespace solvan::tv::service
