/*
 * Turns one configured device into a capture graph and drives its tuning and recording. The
 * constructor copies the device's properties and starts the graph; GetChannel, SetChannel,
 * StartRecording and StopRecording call StartGraph first, so a graph taken down by StopGraph comes
 * back on demand. A failed start blocks new attempts for an hour. StopGraph keeps the card's
 * channel in saved_channel_ for the next BuildGraph, and the outcome of a recording request
 * reaches the manager as a posted message.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <utility>

#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "foundation/player_utils.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/library/devices/stv_tuner_config.h"
#include "tv/tuner/library/graph/stv_analog_graph.h"
#include "tv/tuner/library/graph/stv_bda_graph.h"
#include "tv/tuner/service/stv_tuner_manager.h"

namespace solvan::tv::service {

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

namespace {

// One hour, 3,600,000,000 microseconds, which does not fit in 32 bits, hence the LL.
constexpr int64_t kRetryAfterMicroseconds = 3600LL * 1000000;

int64_t SteadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The value as text; fallback when it cannot be made text.
std::string TextOr(const Variant& value, const std::string& fallback) {
  // An empty or null value gives empty text, not the fallback, which is kept for a conversion that
  // throws.
  if (value.vt() == VT_EMPTY || value.vt() == VT_NULL) return std::string();
  try {
    return solvan::oleauto::VariantToString(value);
  } catch (const std::exception&) {
    return fallback;
  }
}

bool HasProperty(ISolvanItem* properties, const std::string& name) {
  VARIANT_BOOL exists = VARIANT_FALSE;
  // A null item or a failed lookup reads the same as an absent property.
  return properties && SUCCEEDED(properties->Exists(name, &exists)) && exists != VARIANT_FALSE;
}

// A strict whole-number reading of a property; def when absent or not a number.
int32_t IntProperty(ISolvanItem* properties, const std::string& name, int32_t def) {
  return changers::PropertyInt(properties, name, def);
}

// Every name and value of an item, in its order.
std::vector<std::pair<std::string, Variant>> ItemValues(ISolvanItem* item) {
  std::vector<std::pair<std::string, Variant>> values;
  int32_t count = 0;
  if (!item || FAILED(item->get_Count(&count))) return values;
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    Variant value;
    // One unreadable entry fails the whole reading instead of being skipped, so callers never work
    // with a partial list.
    if (FAILED(item->get_Names(i, &name)) || FAILED(item->get_Values(Variant(name), &value)))
      throw std::runtime_error("Unable to read value " + std::to_string(i));
    values.emplace_back(name, value);
  }
  return values;
}

// Runs its work when the scope ends, however it ends.
struct TAtExit {
  std::function<void()> work;
  // Destructors are noexcept, so work that throws would end the program instead of reaching a
  // caller.
  ~TAtExit() { work(); }
};

// An analogue channel with a number, or a digital one with a frequency.
bool NamesATuning(ISTVChannel* channel) {
  if (!channel) return false;
  ComPtr<ISTVChannel> held(channel);
  // Zero counts as a tuning; only a negative number or frequency means there is none.
  if (auto analog = held.As<ISTVAnalogChannel>()) return analog->GetChannel() >= 0;
  return devices::ChannelFrequency(channel) >= 0;
}

}  // namespace

std::string TunerStateText(TSTVTunerState state) {
  switch (state) {
    case TSTVTunerState::Stopped: return "STOPPED";
    case TSTVTunerState::Idle: return "IDLE";
    case TSTVTunerState::Recording: return "RECORDING";
  }
  return "STOPPED";
}

std::string RecordingStem(const std::string& stem) {
  // The stem comes with a request from any plug-in: it names a file in the
  // chosen folder and nothing else.
  std::string safe;
  for (char c : solvan::text::Trim(stem))
    if (c != '/' && c != '\0') safe += c;
  // Trimmed again because dropping a slash can bare a space: "/ News" becomes " News", then
  // "News".
  safe = solvan::text::Trim(safe);
  // An empty result is allowed: CreateRecordingFile then makes up a unique name.
  if (safe == "." || safe == "..") safe.clear();
  return safe;
}

std::string CreateRecordingFile(const std::string& folder, const std::string& stem) {
  if (stem.empty()) return MakeUniqueFileName(folder, "dvr-ms");
  // Taken by creating it, so two tuners recording one title never share a file.
  for (int n = 0;; ++n) {
    // The folder is joined without a separator, so it must already end in one. With "News" taken,
    // the next tries are "News(01).dvr-ms" and "News(02).dvr-ms".
    const std::string file = n == 0 ? Format("%s%s.dvr-ms", {folder, stem})
                                    : Format("%s%s(%2.2d).dvr-ms", {folder, stem, n});
    // O_EXCL makes the test for an existing file and its creation one step, which also holds
    // against other processes.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      // The empty file stays behind to hold the name, so the caller has to remove it if the
      // recording does not start.
      return file;
    }
    // Only a taken name leads to another try. Any other error, such as a missing folder, would
    // repeat for every number and loop without end.
    if (errno != EEXIST) throw std::runtime_error(Format("Unable to create \"%s\" : %s", {file, std::strerror(errno)}));
  }
}

// Reads and checks the configuration before it names a stub file or starts the graph. Any failure
// throws, so a tuner object exists only if its first start succeeded.
TSTVTuner::TSTVTuner(TSTVTunerManager* manager, devices::TSTVConfiguredDevice& configured,
                     const TSTVTunerManagerSettings& settings, bool start_time_shift, TMonotonicClock clock)
    : manager_(manager),
      logger_(settings.Logger ? settings.Logger : ComPtr<ILogger>(new TNullLogger)),
      settings_(settings),
      clock_(clock ? std::move(clock) : TMonotonicClock(&SteadyMicroseconds)) {
  // BuildGraph passes BufferBlocks - 2 and BufferBlocks to the time shift, so this floor keeps the
  // pair at 4 and 6 or above.
  if (settings_.BufferBlocks < 6) settings_.BufferBlocks = 6;
  // The record's rule: no bitrate is the normal 5000 Kbps, never an encoder set to 0.
  if (settings_.Bitrate == 0) settings_.Bitrate = 5000;
  // The tuner needs a dictionary of its own: the manager drops the loaded configuration once its
  // tuners are started, while BuildGraph reads these properties again at each restart.
  ComPtr<TDictionary> copy = TDictionary::CreateCounted();
  copy->CopyFrom(configured.GetProperties().get());
  properties_ = ComPtr<ISolvanItem>(copy.get());
  ISolvanItem* props = properties_.get();

  graph_name_ = configured.GetGraph();
  name_ = Format("%s [%s (%d)]", {graph_name_, configured.Device().Name, configured.GetInstance()});

  // Country code and crossbar pins are demanded of analogue devices only; a BDA device is accepted
  // without them.
  if (!configured.HasGraphFlag("BDA")) {
    antenna_ = solvan::text::SameText(changers::PropertyText(props, "tuner-input"), "antenna");
    const std::string country = changers::PropertyText(props, "country-code");
    // The default of -1 lets a missing code and an unreadable one fail the same check. The text is
    // read separately so that the message can show what was configured.
    country_code_ = IntProperty(props, "country-code", -1);
    if (country_code_ < 0) throw std::runtime_error(Format("Configuration has invalid country code \"%s\"", {country}));
    const char* names[] = {"crossbar-0", "crossbar-1"};
    int32_t* pins[] = {&crossbar0_pin_, &crossbar1_pin_};
    for (int i = 0; i < 2; ++i) {
      // An absent crossbar is no error, but one that is present must hold a valid pin. BuildGraph
      // routes nothing for a pin of -1.
      if (!HasProperty(props, names[i])) continue;
      *pins[i] = IntProperty(props, names[i], -1);
      if (*pins[i] < 0)
        throw std::runtime_error(Format("Configuration has invalid crossbar %d input pin \"%s\"",
                                        {i, changers::PropertyText(props, names[i])}));
    }
  }

  graph_file_ = GetRootFolder() + "tv/graphs/" + graph_name_ + ".stv-graph";
  device_instance_ = configured.GetInstance();

  const std::string mode = changers::PropertyText(props, "tuning-mode");
  // Only "external" turns this on; a missing mode, "internal" or any other text means the card
  // tunes itself.
  external_tuning_ = solvan::text::SameText(mode.empty() ? "internal" : mode, "external");
  const std::string connection = changers::PropertyText(props, "connection-type");
  alt_input_ = solvan::text::SameText(connection.empty() ? "tuner" : connection, "alt");

  // A stub path from the settings is used as given and is not deleted when the start fails; a name
  // made here is.
  if (!settings_.StubFile.empty()) {
    stub_file_ = settings_.StubFile;
  } else {
    logger_->LogFmt("TS FOLDER IS : \"%s\"", {settings_.TimeShiftFolder});
    stub_file_ = MakeUniqueFileName(settings_.TimeShiftFolder, "stv-stub");
  }

  start_failed_ = false;
  graph_.reset();
  try {
    StartGraph(start_time_shift);
  } catch (...) {
    // A tuner that never was leaves no stub of its own behind.
    if (settings_.StubFile.empty()) {
      std::error_code ec;
      std::filesystem::remove(stub_file_, ec);
    }
    throw;
  }
}

TSTVTuner::~TSTVTuner() { graph_.reset(); }

TSTVTunerState TSTVTuner::State() const {
  // A graph that exists but does not run counts as Stopped, just like no graph at all.
  if (!graph_ || !graph_->IsRunning()) return TSTVTunerState::Stopped;
  return graph_->IsRecording() ? TSTVTunerState::Recording : TSTVTunerState::Idle;
}

// Does nothing when a graph exists, which is why the other methods can call it freely;
// start_time_shift then has no effect. Otherwise it builds the graph, or throws and leaves none.
void TSTVTuner::StartGraph(bool start_time_shift) {
  if (graph_) return;
  logger_->LogFmt("TUNER %d : STARTING GRAPH", {number_});
  // The hour is measured on the monotonic clock: a clock change neither
  // shortens nor lengthens it.
  if (start_failed_ && clock_() - failure_time_ > kRetryAfterMicroseconds) start_failed_ = false;
  // Thrown outside the try block, so a refused call does not renew failure_time_ and cannot
  // prolong the wait.
  if (start_failed_) throw std::runtime_error("The graph failed to start in a previous attempt, will not start again");
  try {
    BuildGraph(start_time_shift);
  } catch (...) {
    start_failed_ = true;
    failure_time_ = clock_();
    // A half-built graph must go, because the check at the top of StartGraph takes any graph for a
    // finished one.
    graph_.reset();
    changer_ = nullptr;
    throw;
  }
}

// Builds in a fixed order: load the file, create the filters, check their connections, set the
// input, configure the time shift, tune, set the bitrate and only then run. Exceptions are left to
// StartGraph, which clears what was built so far.
void TSTVTuner::BuildGraph(bool start_time_shift) {
  std::string error;
  graph::TXmlDocument document = graph::LoadGraphFile(graph_file_, &error);
  if (!document) throw std::runtime_error(Format("Failed to open graph file \"%s\" : %s", {graph_file_, error}));
  xmlNode* root = xmlDocGetRootElement(document.get());
  const std::string flags = graph::GetXmlNodeAttribute(root, "flags");

  graph::TSTVAnalogSinkGraph* analog = nullptr;
  if (solvan::text::ContainsText(flags, "BDA")) {
    graph_ = std::make_unique<graph::TSTVBDASinkGraph>();
  } else {
    auto made = std::make_unique<graph::TSTVAnalogSinkGraph>();
    // graph_ holds the base type, so this pointer keeps access to the analogue-only calls. It does
    // not own the graph, and null marks a digital one.
    analog = made.get();
    graph_ = std::move(made);
  }
  graph_->Create(document, device_instance_, settings_.TolerateUnconnected);
  if (settings_.Debug) graph_->AddToRunningObjectTable();

  if (!graph_->AllFiltersConnected()) {
    // A tolerated graph is kept, but gets no input, time shift, changer or channel and is not run.
    // To StartGraph this is still a success.
    if (settings_.TolerateUnconnected) return;
    throw std::runtime_error("Some filters in the graph are not connected");
  }
  logger_->Log("  Graph created successfully");

  if (analog) {
    analog->SetTunerMode(1);
    // The tuner input is left alone only when tuning is external and the connection is "alt". An
    // external changer feeding the tuner input still needs these settings.
    if (!external_tuning_ || !alt_input_) {
      analog->SetInputType(antenna_ ? 1 : 0);
      analog->SetCountryCode(country_code_);
      analog->SetTuningSpace(country_code_);
    }
    if (crossbar0_pin_ != -1) analog->RouteCrossbar(0, crossbar0_pin_);
    if (crossbar1_pin_ != -1) analog->RouteCrossbar(1, crossbar1_pin_);
  }

  graph_->ConfigureTimeShift(settings_.TimeShiftFolder, settings_.BufferBlocks - 2, settings_.BufferBlocks, 300);
  logger_->Log("");

  if (external_tuning_) {
    logger_->LogFmt("  Creating channel changer %s", {changers::PropertyText(properties_.get(), "channel-changer")});
    changer_ = changers::CreateChannelChanger(properties_.get());
    // The card itself stays on one channel, 3 unless configured, while changer_ does the
    // switching.
    if (!alt_input_) graph_->SetChannel(CreateAnalogChannel(IntProperty(properties_.get(), "stb-channel", 3)).get());
  } else {
    // A card never tuned reports a channel that names no tuning; applying
    // that again would fail every first start.
    ComPtr<ISTVChannel> reported = graph_->GetChannel();
    if (NamesATuning(reported.get())) graph_->SetChannel(reported.get());
    changer_ = nullptr;
    logger_->Log("  Using tuner to change channels");
  }
  logger_->Log("");

  logger_->LogFmt("  Encoder video bitrate is %d Kbps", {graph_->GetBitrate()});
  // A refused bitrate is only logged, and the tuner goes on with the encoder's present rate.
  if (graph_->GetBitrate() != settings_.Bitrate) {
    bool restarted = false;
    if (graph_->SetBitrate(settings_.Bitrate, restarted))
      logger_->LogFmt("  Encoder video rate set to %d Kbps", {graph_->GetBitrate()});
    else
      logger_->Log("  Unable to change encoder video bitrate");
  }

  // Applied after the channel chosen above, so the one saved by StopGraph wins. It is cleared once
  // set, so it serves a single rebuild.
  if (saved_channel_) {
    graph_->SetChannel(saved_channel_.get());
    saved_channel_ = nullptr;
  }
  logger_->Log("");

  // Without time shift the graph is built and tuned but not started here.
  if (start_time_shift) graph_->LockProfileAndRun(stub_file_);
}

void TSTVTuner::StopGraph() {
  if (graph_) {
    // The channel has to be read while the graph still exists. A failure to read it costs only the
    // saved channel; the graph is torn down all the same.
    try {
      // Only a tuning is brought back: an untuned card's channel would fail the start.
      saved_channel_ = graph_->GetChannel();
      if (!NamesATuning(saved_channel_.get())) saved_channel_ = nullptr;
    } catch (const std::exception&) {
      saved_channel_ = nullptr;
    }
  } else {
    saved_channel_ = nullptr;
  }
  // The changer goes with the graph; BuildGraph creates a new one if tuning is external.
  changer_ = nullptr;
  graph_.reset();
}

// Needs a built graph, so callers run StartGraph first. With a changer the answer comes from the
// changer, because the card's own channel does not follow it.
ComPtr<ISTVChannel> TSTVTuner::CurrentChannel() {
  if (changer_) return ComPtr<ISTVChannel>(CreateAnalogChannel(changer_->GetChannel()).get());
  return graph_->GetChannel();
}

// Starts the graph if needed and returns null, after logging, when it cannot be started.
ComPtr<ISTVChannel> TSTVTuner::GetChannel() {
  try {
    StartGraph(true);
  } catch (const std::exception& e) {
    logger_->LogFmt("BAD : FAILED TO GET CHANNEL : %s", {e.what()});
    return nullptr;
  }
  return CurrentChannel();
}

// A graph that cannot start is only logged and the request is dropped, while a refused change,
// during a recording or to an unsuitable channel, throws. Callers therefore cannot take a normal
// return as proof of a change.
void TSTVTuner::SetChannel(ISTVChannel* channel) {
  try {
    StartGraph(true);
  } catch (const std::exception& e) {
    logger_->LogFmt("BAD : FAILED TO SET CHANNEL : %s", {e.what()});
    return;
  }
  // Checked before the recording test, so asking for the present channel is accepted even while
  // recording.
  if (channel && channel->IsSameChannel(CurrentChannel().get())) return;
  if (graph_->IsRecording()) throw std::runtime_error("Cannot change channel while tuner is recording");
  if (changer_) {
    ComPtr<ISTVChannel> held(channel);
    auto analog = held ? held.As<ISTVAnalogChannel>() : nullptr;
    // The changer takes a plain number, so a channel without the analogue interface is refused,
    // and so is null.
    if (!analog) throw std::runtime_error(Format("Channel is not analog : %s", {channel ? channel->GetText() : ""}));
    changer_->SetChannel(analog->GetChannel());
  } else {
    graph_->SetChannel(channel);
  }
  graph_->SetAvailableFilter(0);
  // Called directly, before SetChannel returns, unlike the recording messages, which are posted. A
  // request for the present channel does not get here.
  if (manager_ && manager_->OnChannelChanged) manager_->OnChannelChanged(*this);
}

void TSTVTuner::LogGraphState() {
  if (graph_)
    logger_->LogFmt("GRAPH IS UP : %s", {TunerStateText(State())});
  else
    logger_->Log("GRAPH IS DOWN");
}

// number_ must be the tuner's position in the manager's list, because the manager uses it to find
// the tuner again.
void TSTVTuner::Post(int32_t message, bool restarted) {
  if (manager_) manager_->PostNotification(message, number_, restarted ? 1 : 0);
}

// On return, file holds the path taken for the recording. bitrate is both request and answer: 0
// leaves the encoder alone, and another value is replaced by the encoder's actual rate when it
// differs.
void TSTVTuner::StartRecording(const std::string& stem, ISolvanItem* context, std::string& file, int32_t& bitrate) {
  if (!manager_) throw std::runtime_error("Tuner object does not have a manager object assigned");
  logger_->WriteSeparator(' ');
  logger_->LogFmt("START RECORDING : %s at %d Kbps : %s", {stem, bitrate, name_});
  // Set up before anything below can throw, so the log section is closed on success and on
  // failure.
  const TAtExit closing{[this] {
    LogGraphState();
    logger_->WriteSeparator(' ');
  }};

  // Read before the graph or any file is touched, so an unreadable context fails the request with
  // nothing to undo.
  const auto values = ItemValues(context);
  if (context) {
    logger_->Log("  recording context");
    for (const auto& [name, value] : values) logger_->LogFmt("    %s = %s", {name, TextOr(value, "<unknown>")});
  }

  LogGraphState();
  StartGraph(true);
  LogGraphState();

  const std::string folder = manager_->ChooseFolder();
  // Made only once the graph is up, so a failed start leaves no empty file in the folder.
  file = CreateRecordingFile(folder, RecordingStem(stem));
  logger_->LogFmt("RECORDING WILL BE \"%s\"", {file});

  bool restarted = false;
  if (bitrate != 0) {
    if (graph_->GetBitrate() == bitrate) {
      logger_->LogFmt("Kept video encoder bitrate at %d Kbps", {bitrate});
    } else if (graph_->SetBitrate(bitrate, restarted)) {
      // Read back because the encoder may settle on another rate: if 6000 is asked for and it
      // reports 5800, the caller gets 5800.
      bitrate = graph_->GetBitrate();
      logger_->LogFmt("Video encoder bitrate set to %d Kbps", {bitrate});
    } else {
      logger_->LogFmt("Failed to set video encoder bitrate to %d Kbps", {bitrate});
      // The recording goes ahead at the old rate, and the caller is told which one that is.
      bitrate = graph_->GetBitrate();
    }
  }

  ComPtr<TDictionary> tags;
  // Tags are optional: on an error the recording starts with those gathered so far.
  try {
    for (const auto& [name, value] : values) {
      // The prefix matches in either case and is cut off, so "tag:Title" sets "Title". A bare
      // "tag:" or an empty value is skipped.
      if (name.size() < 4 || !solvan::text::SameText(name.substr(0, 4), "tag:")) continue;
      const std::string tag = name.substr(4);
      const std::string text = TextOr(value, "");
      if (tag.empty() || text.empty()) continue;
      if (!tags) tags = TDictionary::CreateCounted();
      tags->SetValue(tag, Variant(text));
    }
  } catch (const std::exception& e) {
    logger_->LogFmt("Failed to prepare tags for recording : %s", {e.what()});
  }

  try {
    graph_->StartRecording(file, tags ? static_cast<ISolvanItem*>(tags.get()) : nullptr);
  } catch (const std::exception& e) {
    logger_->LogFmt("FAILED TO START RECORDING - RESTARTING GRAPH : %s", {e.what()});
    // The file was made for this recording only.
    std::error_code ec;
    std::filesystem::remove(file, ec);
    // Stopping first is what makes StartGraph rebuild, as it would otherwise keep the failed
    // graph. StopGraph also saves the channel, so the new graph returns to it.
    StopGraph();
    try {
      StartGraph(true);
      logger_->Log("GRAPH RESET OK");
    } catch (const std::exception& restart) {
      // Only logged, so that the throw below passes on the original recording error and not this
      // one.
      logger_->LogFmt("FAILED TO RESTART GRAPH : %s", {restart.what()});
    }
    Post(kNotifyRecordingFailed, true);
    throw;
  }
  logger_->Log("START RECORDING SUCCEEDED");
  Post(kNotifyRecordingStarted, restarted);
  logger_->Log("DONE WITH START RECORDING");
}

// Ends the recording, hands back its path in file and returns the encoder to the configured
// bitrate, undoing a rate set for that recording. Errors are logged and passed on.
void TSTVTuner::StopRecording(std::string& file) {
  logger_->WriteSeparator(' ');
  const TAtExit closing{[this] {
    LogGraphState();
    logger_->WriteSeparator(' ');
  }};
  try {
    logger_->Log("STOP RECORDING");
    LogGraphState();
    StartGraph(true);
    LogGraphState();
    file = graph_->StopRecording();
    logger_->Log("Recording stopped");
    LogGraphState();
    bool restarted = false;
    // A rate that cannot be reset is only logged, since the recording has already ended by then.
    if (graph_->GetBitrate() == settings_.Bitrate)
      logger_->LogFmt("Video bitrate kept at %d Kbps", {settings_.Bitrate});
    else if (graph_->SetBitrate(settings_.Bitrate, restarted))
      logger_->LogFmt("Video encoder bitrate set to %d Kbps", {graph_->GetBitrate()});
    else
      logger_->LogFmt("Failed to reset the video encoder bitrate to %d Kbps", {settings_.Bitrate});
    // restarted tells whether SetBitrate restarted the graph; the manager then calls
    // OnGraphRestarted.
    Post(kNotifyRecordingStopped, restarted);
    logger_->Log("DONE WITH STOP RECORDING");
  } catch (const std::exception& e) {
    logger_->LogFmt("STOP RECORDING FAILED : %s", {e.what()});
    throw;
  }
}

}  // namespace solvan::tv::service
