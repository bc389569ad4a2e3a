// TTVScheduleManager: the plug-in that makes the TV engine record. When the
// host has loaded every plug-in it starts one recording engine per lineup,
// routes the tuner service's notifications to the engine of their lineup,
// writes "tv.log" and publishes the time of the next recording in slot 0 of
// the run-time property block, where every process can read it.
//
// Threading: every call comes from the host's message thread; nothing locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/loggers.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "tv/engine/object/tv_object.h"
#include "tv/runtime/run_time_props.h"

class TLineupSchedules;

namespace solvan::tv {

// The settings' ranges of the plug-in: "min-free-space" in whole gigabytes.
inline constexpr int32_t kDefaultMinFreeSpaceGB = 2;

}  // namespace solvan::tv

class TTVScheduleManager final : public solvan::kit::PluginBase<ITVScheduleManager, TSolvanTVObject> {
 public:
  // Makes the engine object at start (COM creation of SolvanTVSystem unless
  // a test hands in another way); slot 0 becomes 0.
  using TEngineFactory = std::function<solvan::com::ComPtr<ISolvanTVSystem>()>;
  explicit TTVScheduleManager(TEngineFactory engine_factory = {});
  ~TTVScheduleManager() override;

  bool MakeSpace() const { return make_space_; }
  int32_t MinFreeSpace() const { return min_free_space_; }
  int32_t TimeOfNextRecording() const { return time_of_next_recording_; }
  // The engines (nullptr before start, after stop or a failed start).
  const std::vector<std::unique_ptr<TLineupSchedules>>* Engines() const {
    return engines_ ? &*engines_ : nullptr;
  }

 protected:
  bool HandleMessage(ISolvanMessage* message) override;
  const solvan::kit::PropertyTable& Properties() const override;
  std::string SettingsChanged() override;

 private:
  void Start();
  void Stop();
  void RouteNotification(ISolvanMessage* message);
  void UpdateTimeOfNextRecording();

  solvan::com::ComPtr<ILogger> logger_;
  std::optional<std::vector<std::unique_ptr<TLineupSchedules>>> engines_;
  int32_t time_of_next_recording_ = 0;
  solvan::com::ComPtr<IRunTimeProps> run_time_properties_;
  bool make_space_ = false;
  int32_t min_free_space_ = 0;
  TEngineFactory engine_factory_;
};

namespace solvan::tv {

// The time of the next recording over the engines' own, in list order: -1
// as soon as one records, else the earliest positive packed time, else 0.
int32_t CombineNextRecordingTimes(const std::vector<int32_t>& engine_times);

}  // namespace solvan::tv
