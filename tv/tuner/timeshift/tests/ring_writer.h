// For tests of what reads a time-shift ring: the file tuner's sink graph
// writing one, with neither tuning nor a signal of its own.
#pragma once

#include <memory>
#include <string>

#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/library/channels/stv_channel.h"
#include "tv/tuner/library/graph/stv_sink_graph.h"
#include "tv/tuner/library/graph/stv_utility.h"
#include "tv/tuner/library/graph/tests/graph_text.h"

namespace solvan::tv::testing {

class TRingSinkGraph : public solvan::tv::graph::TSTVSinkGraph {
 public:
  solvan::media::TFilterPtr GetEncoderFilter() override { return FindFilterByCategory(solvan::tv::graph::kCatEncoder); }
  int32_t GetSignalStrength() override { return 100; }
  solvan::com::ComPtr<ISTVChannel> GetChannel() override { return nullptr; }
  void SetChannel(ISTVChannel*) override {}
  std::unique_ptr<solvan::tv::graph::TSTVChannelScanner> CreateScanner() override { return nullptr; }
};

// Starts the file tuner's graph on its 506000 kHz multiplex writing 2-s
// fragments, 4 to 6 kept, into folder; the stub's name (stub, when given).
inline std::string StartRing(TRingSinkGraph& graph, const std::string& folder, std::string stub = "") {
  using namespace solvan::tv::graph_text;
  static const std::string tuner_graph =
      Graph(Filter("CAP", "BDA-CAPTURE", "name=\"Solvan File Tuner\"") + Filter("DEMUX", "MPEG2DEMUX") +
            Filter("PARSE", "MPEG2ANALYZER") + Filter("SINK", "SBESINK") + Connect("CAP", "#0", "DEMUX", "sink") +
            "<connect auto_demux=\"true\"/>");
  using namespace solvan::tv::devices;
  using namespace solvan::tv::graph;
  auto device = SharedTunerDevice(EnumerateTunerDevices(kCategoryBDAReceiver).at(0));
  device->Frontend().Tune(ParseChannel("dvbt:506000:8").get(), {});
  graph.Create(solvan::tv::graph::ParseGraphText(tuner_graph), 0);
  graph.ConfigureTimeShift(folder, 4, 6, 2);
  graph.LockProfileAndRun(stub);
  return stub;
}

}  // namespace solvan::tv::testing
