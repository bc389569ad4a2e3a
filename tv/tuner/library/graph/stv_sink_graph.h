// A tuner graph whose "sink" section ends in the time-shift sink: live TV
// goes into the ring of fragments under a stub file (time_shift_files.h),
// recordings into MPEG-TS files of their own, and the encoder's bit rate is
// set through the encoder properties. The digital and analog tuning graphs
// derive from it and supply tuning, signal strength, the encoder filter and
// the channel scanner.
//
// The stream buffer engine's registry key has no counterpart here: the ring's
// settings are the graph's own.
//
// Threading: the tuner's thread only; the ring also hears from the sink's
// streaming thread and locks itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "interfaces/host.h"
#include "tv/tuner/library/channels/stv_channel.h"
#include "tv/tuner/library/graph/stv_channel_scanner.h"
#include "tv/tuner/library/graph/stv_encoder_properties.h"
#include "tv/tuner/library/graph/stv_graph.h"
#include "tv/tuner/timeshift/time_shift_files.h"

namespace solvan::media {
class TTimeShiftSink;
}

namespace solvan::tv::graph {

class TSTVSinkGraph : public TSTVGraph {
 public:
  ~TSTVSinkGraph() override;

  virtual solvan::media::TFilterPtr GetEncoderFilter() = 0;
  virtual int32_t GetSignalStrength() = 0;
  virtual solvan::com::ComPtr<ISTVChannel> GetChannel() = 0;
  virtual void SetChannel(ISTVChannel* channel) = 0;
  // kbit/s; 0 without an encoder or when it cannot be read.
  virtual int32_t GetBitrate();
  // Builds from the "sink" section, which must hold an "SBESINK" filter.
  virtual void Create(TXmlDocument document, int32_t instance, bool tolerate = false);
  // A scanner of the graph's channels; none when the graph cannot scan.
  virtual std::unique_ptr<TSTVChannelScanner> CreateScanner() = 0;

  void ConfigureTimeShift(const std::string& folder, int32_t minimum, int32_t maximum, int32_t seconds);
  // An empty name is replaced by a new stub file in the temporary folder.
  void LockProfileAndRun(std::string& stub_file);
  bool IsRecording();
  void StartRecording(const std::string& file, ISolvanItem* tags);
  std::string StopRecording();
  // 100-ns units; 0 is the current position.
  void SetAvailableFilter(int64_t earliest);
  bool SetBitrate(int32_t kbps, bool& restarted);

  void Run() override;
  // The ring's stub says the graph is down from then on.
  bool Stop() override;

  const std::string& StubFile() const { return stub_file_; }
  const std::string& RecordingFile() const { return recording_file_; }
  ISTVEncoderProperties* EncoderProperties() const { return encoder_properties_.get(); }

 private:
  int64_t Position() const;

  solvan::media::TTimeShiftSink* sink_ = nullptr;
  solvan::com::ComPtr<ISTVEncoderProperties> encoder_properties_;
  solvan::tv::timeshift::TTimeShiftRing ring_;
  std::string stub_file_;
  std::string recording_file_;
};

}  // namespace solvan::tv::graph
