// The time-shift sink graph of an analogue capture card: the capture filter
// with, as the card has them, its TV tuner, TV audio, crossbar and encoder,
// each found by its category in the graph file. It tunes channels by number,
// sets the tuner's input type, mode, country code and tuning space, routes
// the crossbar, tells whether a signal is there, and makes the scanner that
// steps through every channel number the tuner offers. Time-shifting,
// recording and the encoder's bit rate are the sink graph's.
//
// Threading: the tuner's thread only, like the graph.
#pragma once

#include <cstdint>
#include <memory>

#include "tv/tuner/library/graph/stv_channel_scanner.h"
#include "tv/tuner/library/graph/stv_crossbar.h"
#include "tv/tuner/library/graph/stv_sink_graph.h"

namespace solvan::tv::devices {
class TAnalogTuner;
class TTVAudio;
class TCrossbar;
}  // namespace solvan::tv::devices

namespace solvan::tv::graph {

class TSTVAnalogSinkGraph : public TSTVSinkGraph {
 public:
  // Throws "The graph does not have a capture filter" besides the sink
  // graph's failures.
  void Create(TXmlDocument document, int32_t instance, bool tolerate = false) override;

  // The filter of category ENCODER: the card's own encoder or a software one.
  // Looked up each time, as the sink graph asks for it while it is built.
  solvan::media::TFilterPtr GetEncoderFilter() override { return FindFilterByCategory(kCatEncoder); }
  // 1 a signal, 0 none, -1 the tuner cannot tell.
  int32_t GetSignalStrength() override;
  // The tuner's channel; number -1 without tuner or when it cannot tell.
  solvan::com::ComPtr<ISTVChannel> GetChannel() override;
  void SetChannel(ISTVChannel* channel) override;
  std::unique_ptr<TSTVChannelScanner> CreateScanner() override;

  // False without a crossbar or when the routing fails.
  bool RouteCrossbar(int32_t output, int32_t input);
  // 0 cable, 1 antenna.
  void SetInputType(int32_t type);
  void SetTunerMode(int32_t mode);
  void SetCountryCode(int32_t code);
  void SetTuningSpace(int32_t space);

  devices::TAnalogTuner* TVTuner() const { return tuner_; }
  devices::TTVAudio* TVAudio() const { return audio_; }
  devices::TCrossbar* Crossbar() const { return crossbar_; }
  const TSTVCrossbarOutputs& CrossbarPins() const { return crossbar_pins_; }

 private:
  devices::TAnalogTuner& RequireTuner() const;

  devices::TTVAudio* audio_ = nullptr;
  devices::TAnalogTuner* tuner_ = nullptr;
  devices::TCrossbar* crossbar_ = nullptr;
  solvan::media::TFilterPtr capture_;
  TSTVCrossbarOutputs crossbar_pins_;
};

// Steps through the tuner's channel numbers, lowest to highest.
class TSTVAnalogChannelScanner : public TSTVChannelScanner {
 public:
  // Throws "There is no TV Tuner filter in this graph" and "Failed to
  // retrieve min and max possible channels".
  explicit TSTVAnalogChannelScanner(TSTVAnalogSinkGraph& graph);

  bool ScanNext(TSTVChannelInfo& info) override;
  void ScanFirst(TSTVChannelInfo& info) override;
  int32_t StepCount() override { return highest_ - lowest_ + 1; }
  bool FinishScan(bool store) override;
  TSTVAnalogSinkGraph& Graph() const { return graph_; }

 private:
  TSTVAnalogSinkGraph& graph_;
  devices::TAnalogTuner* tuner_;
  int32_t lowest_ = 0;
  int32_t highest_ = 0;
};

}  // namespace solvan::tv::graph
