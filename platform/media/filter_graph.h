// A filter graph over a GStreamer pipeline, for the tuner's graph files.
// Filters are elements from a factory, device filters (sources, and
// control-only filters without pins) and bins of ours; pins are pads with a
// direction, a name and a media type read from their caps.
//
// Threading: a graph belongs to the thread that created it, which must be
// the message loop's thread when events are wanted. Bus messages come from
// GStreamer's threads and reach the event handler through a loop target, in
// the order posted; the target dies first with the graph, so a message still
// queued then is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/stream_source.h"

namespace solvan::media {

enum class TPinDirection { Input, Output };
enum class TMajorType { None, Video, Audio, Sections, Stream, Other };
enum class TSubType { None, MPEG2Video, MPEG2Audio, AtscSI, DvbSI, MPEG2Data, Other };

struct TMediaType {
  TMajorType Major = TMajorType::None;
  TSubType Sub = TSubType::None;
};
// Registry-form identifiers of the types, for traces.
std::string MajorTypeText(TMajorType type);
std::string SubTypeText(TSubType type);

// "GStreamer 1.22.0": the version of the library the graphs run on, for logs.
std::string GraphLibraryVersionText();

// Pad names are cut to this many characters.
inline constexpr size_t kMaxPinName = 128;

class TGraphFilter;
class TTimeShiftSink;

// A pad of a filter; keeps the pad alive.
class TGraphPin {
 public:
  std::string Name;
  TPinDirection Direction = TPinDirection::Input;
  // The first type the pad offers; None when it offers any.
  TMediaType Type;
  bool IsConnected() const;
  void* Pad() const { return pad_.get(); }

 private:
  friend class TFilterGraph;
  std::shared_ptr<void> pad_;
};

class TGraphFilter {
 public:
  ~TGraphFilter();
  TGraphFilter(const TGraphFilter&) = delete;
  TGraphFilter& operator=(const TGraphFilter&) = delete;
  // The factory's long name or the device's name.
  const std::string& FriendlyName() const { return friendly_name_; }
  // Null for a control filter (no pins).
  void* Element() const { return element_; }
  // Requests one more pad of a request template ("src_%u"); false when the
  // filter has no such template.
  bool RequestPin(const std::string& template_name);
  // What the filter keeps alive for its maker (a device filter's device).
  const std::shared_ptr<void>& Kept() const { return keep_; }
  // The controls of a time-shift sink; null for any other filter.
  TTimeShiftSink* TimeShift() const { return time_shift_.get(); }

 private:
  friend class TFilterGraph;
  TGraphFilter() = default;
  void* element_ = nullptr;
  std::string friendly_name_;
  std::shared_ptr<void> keep_;
  std::shared_ptr<void> state_;
  std::shared_ptr<TTimeShiftSink> time_shift_;
  // Ends a source's feeding, so its streaming thread can stop.
  std::function<void()> halt_;
  // Ends a source's run with end-of-stream, and lets the next run feed.
  std::function<void()> drain_, resume_;
};
using TFilterPtr = std::shared_ptr<TGraphFilter>;

enum class TDemuxKind { Program, Transport };

// A graph event: a bus message as the graph's owner sees it.
struct TGraphEvent {
  int32_t Code = 0;
  int64_t Param1 = 0;
  int64_t Param2 = 0;
  std::string Text;
};
inline constexpr int32_t kEventComplete = 0x01;
inline constexpr int32_t kEventErrorAbort = 0x03;
inline constexpr int32_t kEventStateChange = 0x32;
inline constexpr int32_t kEventUser = 0x8000;

class TFilterGraph {
 public:
  using EventHandler = std::function<void(const TGraphEvent&)>;

  // Null, with the layer's message, when GStreamer is missing.
  static std::unique_ptr<TFilterGraph> Create(std::string* error);
  ~TFilterGraph();
  TFilterGraph(const TFilterGraph&) = delete;
  TFilterGraph& operator=(const TFilterGraph&) = delete;

  // Filters not yet in the graph; null with the message on failure.
  // `factory` is a factory name or a factory's long name (any case). An
  // MPEG-2 encoder (mpeg2enc) is made to write MPEG-2 with a sequence header
  // before every group of pictures, so a stream cut at any key frame decodes.
  static TFilterPtr MakeElement(const std::string& factory, std::string* error);
  // A demultiplexer of either stream kind, with an input "sink" only until
  // SetDemuxKind says which.
  static TFilterPtr MakeDemux(std::string* error);
  // Offers the output pins before any data flows: with `preset`, the
  // program stream's "Audio" (0xC0) and "Video" (0xE0); for a transport
  // stream "video", "audio" and "sections". False when the kind is set already.
  static bool SetDemuxKind(const TGraphFilter& demux, TDemuxKind kind, bool preset, std::string* error);
  static bool IsDemuxKindSet(const TGraphFilter& demux);
  // The programme a transport-stream demultiplexer delivers, by number (a
  // service id); -1 for the first the stream lists. On a demultiplexer that
  // has started, the outputs change over to the new programme's streams.
  // Any thread.
  static void SetDemuxProgram(const TGraphFilter& demux, int32_t program);
  // The time-shift sink (timeshift_sink.h): inputs "video" and "audio".
  static TFilterPtr MakeTimeShiftSink(std::string* error);
  // The video bit rate of the encoder the filter is or holds (mpeg2enc,
  // x264enc, avenc_mpeg2video), in bit/s whatever unit the element uses.
  static bool HasEncoderBitrate(const TGraphFilter& filter);
  static bool GetEncoderBitrate(const TGraphFilter& filter, uint64_t* bits_per_second);
  // False when the element cannot take the rate (outside its range).
  static bool SetEncoderBitrate(const TGraphFilter& filter, int32_t bits_per_second);
  // A device's transport stream; `keep` lives as long as the filter.
  static TFilterPtr MakeSource(TPacketRead read, const std::string& friendly_name, std::shared_ptr<void> keep,
                               std::string* error);
  // An element of the factory standing for a device (v4l2src on a capture
  // node): the text properties set as the element parses them, named as
  // the device, `keep` kept.
  static TFilterPtr MakeDeviceElement(const std::string& factory,
                                      const std::vector<std::pair<std::string, std::string>>& properties,
                                      const std::string& friendly_name, std::shared_ptr<void> keep,
                                      std::string* error);
  // A filter without pins that stands for a device's controls.
  static TFilterPtr MakeControl(const std::string& friendly_name, std::shared_ptr<void> keep);

  // Adds the filter under the name (its own when empty).
  bool Add(const TFilterPtr& filter, const std::string& name, std::string* error);
  // The filter's pads in the element's order.
  static std::vector<TGraphPin> Pins(const TGraphFilter& filter);
  bool Connect(const TGraphPin& output, const TGraphPin& input, std::string* error);
  // Renders the pin to an unconnected input of a sink already in the graph,
  // or (`add`) to a sink added for it.
  bool Render(const TGraphPin& output, bool add, std::string* error);

  bool Run(std::string* error);
  // Sets the pipeline to NULL at once: what is in flight is dropped.
  bool Stop();
  // Ends a playing pipeline's run cleanly: every source ends its stream and
  // the call waits, at most `timeout_ms`, until the end reached every sink
  // (or an element failed), so no streaming thread is inside an element
  // when Stop follows. True when the end arrived, or nothing was playing;
  // false at once when an element failed before.
  bool Drain(int timeout_ms);
  // Waits without limit for a state change in progress.
  bool IsRunning(bool* running, std::string* error);
  // The clock of the filter becomes the pipeline's.
  bool UseClockOf(const TGraphFilter& filter, std::string* error);

  // Events go to the handler on the loop thread from now on.
  void SetEventHandler(EventHandler handler);
  // Posts an application message on the bus, as an element would.
  void PostUserEvent(int64_t param1, int64_t param2);
  // Writes FOLDER/<name>.dot of the pipeline; false when it cannot.
  bool WriteDot(const std::string& folder, const std::string& name) const;
  void* Pipeline() const { return pipeline_; }

 private:
  TFilterGraph() = default;
  static TFilterPtr Wrap(void* element, std::string friendly_name, std::shared_ptr<void> keep = {},
                         std::shared_ptr<void> state = {});
  void* pipeline_ = nullptr;
  uint32_t target_ = 0;
  std::shared_ptr<EventHandler> handler_;
  struct TEnd;
  std::shared_ptr<TEnd> end_;
  std::vector<TFilterPtr> filters_;
};

}  // namespace solvan::media
