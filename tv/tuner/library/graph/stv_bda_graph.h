// The sink graph of a digital tuner: its graph file holds a network provider
// (category "BDA-PROVIDER") whose class id says the network (ATSC, DVB-T,
// DVB-S or DVB-C), the tuner and capture filters of a digital device, and the
// sections and tables filter "BDA-MST" for channel scans. The graph keeps the
// network's tuning space (stv_tuning_spaces.h), tunes channels of the
// network's kind through the device's frontend, reads the tuned channel back,
// reports the signal, and passes the frontend's tuning and lock changes to
// its own loop target as broadcast events. The demultiplexer follows the
// tuned service.
//
// Threading: the tuner's thread, which is the message loop's, builds and
// uses the graph. Broadcast events may come on any thread; the receiver only
// posts them, and the hook runs on the loop thread after the call that
// caused them returned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/com/com_object.h"
#include "tv/tuner/library/graph/stv_channel_scanner.h"
#include "tv/tuner/library/graph/stv_sink_graph.h"
#include "tv/tuner/library/graph/stv_tuning_spaces.h"

struct ISTVSectionFilter;

namespace solvan::tv::devices {
class TDigitalFrontend;
class TTunerDevice;
}  // namespace solvan::tv::devices

namespace solvan::tv::graph {

struct IBroadcastEvent : IUnknown {
  static constexpr GUID kIID = solvan::com::MakeGuid("{3B21263F-26E8-489D-AAC4-924F7EFD9511}");
  virtual HRESULT Fire(const GUID& event_id) = 0;
};

inline constexpr GUID kEventTuningChanged = solvan::com::MakeGuid("{9D7E6235-4B7D-425D-A6D1-D717C33B9C4C}");
inline constexpr GUID kEventSignalStatusChanged = solvan::com::MakeGuid("{6D9CFAF2-702D-4B01-8DFF-6892AD20D191}");
// The messages the receiver posts for the two events.
inline constexpr int32_t kMessageTuningChanged = 2000;
inline constexpr int32_t kMessageSignalStatusChanged = 2001;

enum class TNetworkType : uint8_t { ATSC = 0, DVBT = 1, DVBS = 2, DVBC = 3 };

class TSTVBDASinkGraph;

// Posts the events it hears to a loop target of its own, for its graph.
class TBroadcastEventReceiver : public solvan::com::TComObject<IBroadcastEvent> {
 public:
  explicit TBroadcastEventReceiver(TSTVBDASinkGraph* graph);
  ~TBroadcastEventReceiver() override;
  // Always S_OK; events other than the two are ignored.
  HRESULT Fire(const GUID& event_id) override;

 private:
  TSTVBDASinkGraph* graph_;
  uint32_t target_;
};

class TSTVBDASinkGraph : public TSTVSinkGraph {
 public:
  // Called on the loop thread with the graph and the message (2000, 2001).
  using TEventHook = std::function<void(TSTVBDASinkGraph& graph, int32_t message)>;

  ~TSTVBDASinkGraph() override;

  // The sink graph's building, then "Graph does not have a provider filter",
  // "Graph does not have an ITuner filter", "Unable to get tuning space" and
  // "Tuning space does not have a valid default locator".
  void Create(TXmlDocument document, int32_t instance, bool tolerate = false) override;

  // None: a digital graph has no encoder to adjust.
  solvan::media::TFilterPtr GetEncoderFilter() override { return nullptr; }
  // 0 to 100; -2147483648 when the frontend cannot report it.
  int32_t GetSignalStrength() override;
  // The tuned channel of the network's kind, or the invalid channel.
  solvan::com::ComPtr<ISTVChannel> GetChannel() override;
  void SetChannel(ISTVChannel* channel) override;
  // The nominal video rate: 18000 kbit/s for ATSC, 8000 for DVB.
  int32_t GetBitrate() override;
  // The ATSC scanner for ATSC, the DVB scanner for the DVB networks; throws
  // when the graph lacks what a scan needs.
  std::unique_ptr<TSTVChannelScanner> CreateScanner() override;

  void SetEventHook(TEventHook hook) { hook_ = std::move(hook); }
  TNetworkType NetworkType() const { return network_; }
  // Null before the provider was prepared.
  const TTuningSpace* TuningSpace() const { return space_.get(); }
  const TLocatorPtr& DefaultLocator() const { return locator_; }
  // The frontend the graph tunes; null before the provider was prepared.
  devices::TDigitalFrontend* Frontend() const { return tuner_; }
  // The device's own section filter, which the graph's "BDA-MST" filter
  // stands for; null without a device.
  solvan::com::ComPtr<ISTVSectionFilter> SectionFilter() const;

 protected:
  // The provider has no pins to connect: it is prepared once every filter
  // is in the graph.
  void FiltersAdded() override;
  void PrepareFilter(TSTVFilterInfo& record) override;

 private:
  friend class TBroadcastEventReceiver;
  void PrepareProvider(const TSTVFilterInfo& record);
  void CreateSpace(const std::string& name, const GUID& network_type);
  TLocatorPtr LocatorOf(TTuneRequest& request, bool for_tuning);
  void OnBroadcastMessage(int32_t message);

  TXmlDocument document_;
  std::shared_ptr<devices::TTunerDevice> device_;
  devices::TDigitalFrontend* tuner_ = nullptr;
  std::unique_ptr<TTuningSpace> space_;
  TLocatorPtr locator_;
  TNetworkType network_ = TNetworkType::DVBT;
  solvan::com::ComPtr<IBroadcastEvent> receiver_;
  TEventHook hook_;
};

}  // namespace solvan::tv::graph
