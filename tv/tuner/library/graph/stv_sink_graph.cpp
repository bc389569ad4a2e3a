/*
 * Drives a tuner graph that ends in a time-shift sink, tying the sink, the ring of fragment files
 * and the encoder's bit rate together. Create must come first: it finds the sink, which the later
 * calls check for, and hands it a callback through which it asks the ring for fragment files.
 * LockProfileAndRun begins the ring under a stub file and then starts the graph; Stop drains the
 * graph, stops it and ends the ring. Recordings go through the same sink but have files of their
 * own. Sink times are in nanoseconds and ring times in 100-ns units, so values are divided by 100
 * on the way.
 */
#include "tv/tuner/library/graph/stv_sink_graph.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/player_utils.h"
#include "foundation/variant_utils.h"
#include "platform/media/timeshift_sink.h"

namespace solvan::tv::graph {

namespace {

// How long the end of the stream may take to reach the files.
constexpr int kDrainMilliseconds = 10000;

std::string Quoted(const std::string& text, const std::string& value) { return text + " \"" + value + "\""; }

// Fallback when no temporary folder is known. A program at /opt/app/bin/tv gives "/opt/app/bin/";
// the trailing slash lets a file name be appended directly. Empty when the link cannot be read.
std::string ProgramFolder() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? "" : self.parent_path().string() + "/";
}

}  // namespace

TSTVSinkGraph::~TSTVSinkGraph() {
  if (!sink_) return;
  if (sink_->IsRecording()) sink_->StopRecording(nullptr);
  // The streaming threads end here, before the ring they name fragments in.
  Stop();
  // The callback holds this object's pointer, so it is taken out of the sink before ring_ is
  // destroyed.
  sink_->SetFragments(0, nullptr);
}

void TSTVSinkGraph::Create(TXmlDocument document, int32_t instance, bool tolerate) {
  TSTVGraph::Create(std::move(document), "sink", instance, tolerate);
  TSTVFilterInfo* record = FindFilterRecordByCategory(kCatSbeSink);
  RaiseErrorIfText(!record, "The graph does not have an SBE sink");
  // A plain pointer into the filter found in the graph. The steps below depend on it:
  // ConfigureTimeShift raises an error while it is null.
  sink_ = record->Filter->TimeShift();
  if (!sink_) RaisePlatformError("No such interface supported", "Failed to obtain IStreamBufferSink interface");
  // The fragments go to the temporary folder until configured otherwise.
  ConfigureTimeShift("", 4, 6, 300);
  solvan::media::TFilterPtr encoder = GetEncoderFilter();
  encoder_properties_ = CreateEncoderProperties(encoder.get());
}

void TSTVSinkGraph::ConfigureTimeShift(const std::string& folder, int32_t minimum, int32_t maximum, int32_t seconds) {
  RaiseErrorIfText(!sink_, "The graph does not have an SBE sink");
  // Starts from the ring's present settings, so an empty folder argument keeps the folder already
  // in use. Counts, duration and folder are then applied one after the other, which lets the error
  // message name the value that was refused.
  solvan::tv::timeshift::TRingSettings settings = ring_.Settings();
  settings.Minimum = minimum;
  settings.Maximum = maximum;
  try {
    ring_.Configure(settings);
  } catch (const std::invalid_argument&) {
    RaisePlatformError("The parameter is incorrect", "Failed to set backing file count");
  }
  settings.Seconds = seconds;
  try {
    ring_.Configure(settings);
  } catch (const std::invalid_argument&) {
    RaisePlatformError("The parameter is incorrect", "Failed to set backing file duration");
  }
  if (!folder.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
      RaisePlatformError("The system cannot find the path specified", "Failed to set SBE directory");
    settings.Folder = folder;
    ring_.Configure(settings);
  }
  // The cast comes before the multiplication because the product does not fit 32 bits: 300 seconds
  // are 300000000000 ns. In the callback one second, 1000000000 ns, becomes 10000000 units for the
  // ring.
  sink_->SetFragments(static_cast<int64_t>(seconds) * 1000000000,
                      [this](int64_t running_ns) { return ring_.OpenFragment(running_ns / 100); });
}

void TSTVSinkGraph::LockProfileAndRun(std::string& stub_file) {
  RaiseErrorIfText(!sink_, "The graph does not have an SBE sink");
  // The argument works both ways: a caller passing an empty name gets the generated one back in
  // it.
  if (stub_file.empty()) {
    std::string folder = GetTempFolder();
    if (folder.empty()) folder = ProgramFolder();
    stub_file = MakeUniqueFileName(folder, "stv-stub");
  }
  stub_file_ = stub_file;
  try {
    // The ring must have begun before Run, since the sink may ask it for a fragment as soon as
    // data flows.
    ring_.Begin(stub_file_);
  } catch (const std::exception& e) {
    RaisePlatformError(e.what(), Quoted("Failed to call LockProfile with stub file", stub_file_));
  }
  Run();
}

void TSTVSinkGraph::Run() {
  if (sink_) {
    std::string error;
    // Prepare and Rearm come before the base class starts the graph; a failed Prepare throws and
    // leaves the graph not started. A graph without a sink goes straight to the base class.
    if (!sink_->Prepare(&error)) RaisePlatformError(error, "Failed to run graph");
    sink_->Rearm();
  }
  TSTVGraph::Run();
}

bool TSTVSinkGraph::Stop() {
  // Taken while the graph still runs, but given to the ring only after the base class has stopped
  // it.
  const int64_t latest = Position();
  // Drained first, so the last fragment (and a running recording) end
  // whole. A graph not yet playing is set down undrained: the sink lets its
  // writer go first (TTimeShiftSink::ReleaseWriter).
  if (Graph()) Graph()->Drain(kDrainMilliseconds);
  const bool stopped = TSTVGraph::Stop();
  // Skipped when no ring was ever begun. The stub name is kept, so the graph can be started again
  // under the same one.
  if (sink_ && !stub_file_.empty()) ring_.End(latest);
  return stopped;
}

int64_t TSTVSinkGraph::Position() const {
  const int64_t running = sink_ ? sink_->RunningTime() : -1;
  // A negative running time means there is no position yet and reads as 0. A running time of
  // 2500000000 ns gives 25000000.
  return running < 0 ? 0 : running / 100;
}

bool TSTVSinkGraph::IsRecording() { return sink_ && sink_->IsRecording(); }

void TSTVSinkGraph::StartRecording(const std::string& file, ISolvanItem* tags) {
  RaiseErrorIfText(IsRecording(), "Cannot start recording because we are already recording");
  RaiseErrorIfText(!sink_, "The graph does not have an SBE sink");
  std::string error;
  if (!sink_->StartRecording(file, &error))
    RaisePlatformError(error, "Failed to call CreateRecorder on SBE Sink : \"" + file + "\"");
  // Set only once the sink has accepted the file, so a refused recording leaves the former name
  // alone.
  recording_file_ = file;
  if (!tags) return;
  // Tagging is best effort: a failure ends it and the recording goes on.
  std::vector<std::pair<std::string, std::string>> values;
  int32_t count = 0;
  if (FAILED(tags->get_Count(&count))) return;
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    solvan::oleauto::Variant value;
    // Names are fetched by index, values by name. A failure leaves the loop but not the function:
    // if the second of three tags fails, the first is still written.
    if (FAILED(tags->get_Names(i, &name)) || FAILED(tags->get_Values(solvan::oleauto::Variant(name), &value))) break;
    values.emplace_back(name, VarToStrDef(value, ""));
  }
  solvan::tv::timeshift::WriteRecordingTags(file, values);
}

std::string TSTVSinkGraph::StopRecording() {
  RaiseErrorIfText(!IsRecording(), "Not recording");
  std::string error;
  if (!sink_->StopRecording(&error)) RaisePlatformError(error, "Failed to call Stop on recording control");
  // Returns the finished file's name and clears the member in one step. When the sink fails to
  // stop, the throw above leaves the name in place.
  return std::exchange(recording_file_, std::string());
}

void TSTVSinkGraph::SetAvailableFilter(int64_t earliest) {
  if (!sink_) return;
  ring_.SetEarliest(earliest == 0 ? Position() : earliest);
}

int32_t TSTVSinkGraph::GetBitrate() {
  if (!encoder_properties_) return 0;
  solvan::media::TFilterPtr encoder = GetEncoderFilter();
  int32_t kbps = 0;
  return encoder_properties_->GetBitrate(encoder.get(), &kbps) ? kbps : 0;
}

// The encoder is changed only while the graph is stopped, so a running graph is taken down and
// started again around the change. Asking for the rate already set returns early and spares
// viewers the interruption. The result tells whether the encoder took the rate; `restarted` tells
// whether the graph was interrupted, which happens even when the encoder refuses.
bool TSTVSinkGraph::SetBitrate(int32_t kbps, bool& restarted) {
  restarted = false;
  if (!encoder_properties_) return false;
  if (kbps == GetBitrate()) return true;
  const bool running = IsRunning();
  if (running) {
    restarted = true;
    Stop();
  }
  solvan::media::TFilterPtr encoder = GetEncoderFilter();
  const bool set = encoder_properties_->SetBitrate(encoder.get(), kbps);
  // Passes the member itself, so the ring begins again under the same stub file.
  if (running) LockProfileAndRun(stub_file_);
  return set;
}

}  // namespace solvan::tv::graph
