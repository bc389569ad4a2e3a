/*
 * Drives an analogue capture graph: after the graph is built, the tuner, audio and crossbar
 * interfaces are taken from the devices behind its filters, and tuning requests go straight to
 * them. Create has to run first, because it fills the pointers the other methods use. Only the
 * capture filter is mandatory; without a tuner most tuner calls raise an error, while reading the
 * channel still gives an answer. A scan calls ScanFirst, then ScanNext until it returns false,
 * then FinishScan, and its position lives in the caller's record rather than in the scanner.
 */
#include "tv/tuner/library/graph/stv_analog_graph.h"

#include <stdexcept>

#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/library/graph/stv_utility.h"

namespace solvan::tv::graph {

using solvan::com::ComPtr;
using solvan::media::TFilterPtr;

namespace {

// The card behind the filter of the category; null when there is none.
std::shared_ptr<devices::TTunerDevice> CategoryDevice(TSTVGraph& graph, int category) {
  TFilterPtr filter = graph.FindFilterByCategory(category);
  return filter ? FilterDevice(*filter) : nullptr;
}

}  // namespace

// The base class builds the graph first, as the category lookups below search it. A missing audio,
// tuner or crossbar device is no error here; it surfaces when a method needs it.
void TSTVAnalogSinkGraph::Create(TXmlDocument document, int32_t instance, bool tolerate) {
  TSTVSinkGraph::Create(std::move(document), instance, tolerate);
  capture_ = FindFilterByCategory(kCatCapture);
  RaiseErrorIfText(!capture_, "The graph does not have a capture filter");
  if (auto device = CategoryDevice(*this, kCatTVAudio)) audio_ = device->TVAudio();
  if (auto device = CategoryDevice(*this, kCatTVTuner)) tuner_ = device->TVTuner();
  if (auto device = CategoryDevice(*this, kCatCrossbar)) crossbar_ = device->Crossbar();
  if (crossbar_) GetCrossbarPins(*crossbar_, crossbar_pins_);
}

devices::TAnalogTuner& TSTVAnalogSinkGraph::RequireTuner() const {
  RaiseErrorIfText(!tuner_, "The graph has no TV tuner");
  return *tuner_;
}

// The result is the tuner's signal-present value, not a graded level; the scanner counts 1 as a
// signal.
int32_t TSTVAnalogSinkGraph::GetSignalStrength() {
  int32_t present = -1;
  RaiseErrorIfText(!RequireTuner().SignalPresent(present), "Failed to get signal strength");
  return present;
}

ComPtr<ISTVChannel> TSTVAnalogSinkGraph::GetChannel() {
  int32_t number = -1;
  // The number is set back to -1 on failure because the failed call may already have written to
  // it.
  if (!tuner_ || !tuner_->GetChannel(number)) number = -1;
  return CreateAnalogChannel(number);
}

void TSTVAnalogSinkGraph::SetChannel(ISTVChannel* channel) {
  devices::TAnalogTuner& tuner = RequireTuner();
  // The text is taken before the type check so that both error messages can name the channel; a
  // null channel leaves it empty.
  const std::string text = channel ? channel->GetDisplayText() : "";
  auto analog = ComPtr<ISTVChannel>(channel).As<ISTVAnalogChannel>();
  RaiseErrorIfText(!analog, "Invalid channel type for channel \"" + text + "\"");
  // Sub-channels are never tuned; the card has no fine tuning to give them.
  RaiseErrorIfText(tuner.SetChannel(analog->GetChannel()) < 0, "Failed to set channel " + text);
}

std::unique_ptr<TSTVChannelScanner> TSTVAnalogSinkGraph::CreateScanner() {
  return std::make_unique<TSTVAnalogChannelScanner>(*this);
}

bool TSTVAnalogSinkGraph::RouteCrossbar(int32_t output, int32_t input) {
  // Without a crossbar this returns false instead of raising an error.
  return crossbar_ && crossbar_->Route(output, input);
}

void TSTVAnalogSinkGraph::SetInputType(int32_t type) {
  RaiseErrorIfText(!RequireTuner().SetInputType(0, type), "Failed to set tuner input type to " + TunerInputName(type));
}

void TSTVAnalogSinkGraph::SetTunerMode(int32_t mode) {
  RaiseErrorIfText(!RequireTuner().SetMode(mode), "Failed to set tuner mode");
}

void TSTVAnalogSinkGraph::SetCountryCode(int32_t code) {
  RaiseErrorIfText(!RequireTuner().SetCountryCode(code), "Failed to set country code to " + std::to_string(code));
}

void TSTVAnalogSinkGraph::SetTuningSpace(int32_t space) {
  RaiseErrorIfText(!RequireTuner().SetTuningSpace(space), "Failed to set tuning space to " + std::to_string(space));
}

TSTVAnalogChannelScanner::TSTVAnalogChannelScanner(TSTVAnalogSinkGraph& graph)
    : graph_(graph), tuner_(graph.TVTuner()) {
  RaiseErrorIfText(!tuner_, "There is no TV Tuner filter in this graph");
  // The channel range is read once and bounds the whole scan.
  RaiseErrorIfText(!tuner_->ChannelMinMax(lowest_, highest_), "Failed to retrieve min and max possible channels");
}

void TSTVAnalogChannelScanner::ScanFirst(TSTVChannelInfo& info) {
  info = TSTVChannelInfo{};
  // Starts one below the lowest channel because ScanNext adds one before tuning: with a lowest
  // channel of 2 the record holds 1, and the first step tunes 2.
  info.Channel = CreateAnalogChannel(lowest_ - 1);
}

// The channel in the record is the only position kept, so the caller must pass the same record
// back. With a range of 2 to 69, the first call tunes 2 with progress 0, and the call after 69
// fills in 70 and returns false without tuning.
bool TSTVAnalogChannelScanner::ScanNext(TSTVChannelInfo& info) {
  auto analog = info.Channel ? info.Channel.As<ISTVAnalogChannel>() : nullptr;
  RaiseErrorIfText(!analog, "The scan record holds no analogue channel");
  const int32_t number = analog->GetChannel() + 1;
  info.Number = number;
  info.Progress = number - lowest_;
  info.Channel = CreateAnalogChannel(number);
  // Cleared before the range check, so the closing call does not carry over the previous channel's
  // results.
  info.TuneSucceeded = info.SignalPresent = info.TuneFailed = 0;
  info.Name = info.Caption = std::to_string(number);
  if (number > highest_) return false;
  const HRESULT answer = tuner_->SetChannel(number);
  info.TuneSucceeded = answer == devices::kTunedWithSignal;
  // A channel tuned without a signal sets neither TuneSucceeded nor TuneFailed.
  info.TuneFailed = answer != devices::kTunedWithSignal && answer != devices::kTunedWithoutSignal;
  int32_t present = 0;
  // If the query fails, SignalPresent keeps the 0 set above.
  if (tuner_->SignalPresent(present)) info.SignalPresent = present == 1;
  return true;
}

// When store is false the tuner is not touched and the result is true; otherwise it is the tuner's
// own answer to storing.
bool TSTVAnalogChannelScanner::FinishScan(bool store) { return !store || tuner_->StoreAutoTune(); }

}  // namespace solvan::tv::graph
