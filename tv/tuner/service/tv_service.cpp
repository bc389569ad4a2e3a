/*
 * Runs the tuner service from plug-in start to shutdown and decides when unwatched tuners go to
 * sleep. HandleMessage routes each known subject to a method: Start opens the log, starts the ping
 * timer, stops competing services, builds the tuner settings and creates the tuner manager, in
 * that order, and Stop takes them down again. A failed tuner start leaves tuner_manager_ null,
 * which Ping and the request handlers check for. Ping compares last_ping_ with last_pong_, and
 * requests reset both through Touch. SettingsChanged refreshes the quality profiles and the sleep
 * time, while the tuner settings stay as Start built them.
 */
#include "tv/tuner/service/tv_service.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include "foundation/install_folders.h"
#include "foundation/locale/date_format.h"
#include "foundation/locale/format_settings.h"
#include "foundation/objects/item.h"
#include "foundation/plugin_kit/subject_table.h"
#include "foundation/variant_utils.h"
#include "platform/loop/message_loop.h"
#include "tv/runtime/sl_logger.h"
#include "tv/tuner/service/service_stopper.h"
#include "tv/tuner/service/system_texts.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace solvan::tv::service {

namespace {

constexpr const char* kHelpFolder =
    "Folder to store recordings. This should be on a local hard drive and it is recommened that it use the NTFS "
    "file system.";

// The order of the rows matters: GetProperty and ClearsFlag pick them by position counted from 1,
// so 1 is the temporary folder, 6 the folder scheme and 7 to 11 the bitrates. A row inserted in
// between means renumbering both.
const solvan::kit::PropertyTable kProperties{
    {"ts-folder", "Temporary files location", "folder", Variant::Null(),
     "Folder to store temporary files. This should be on a local hard drive and it is recommened that it use the "
     "NTFS file system.",
     false, "Timeshifting"},
    {"ts-buffer", "Timeshifting buffer duration (minutes)", "int", Variant("30"),
     "Sets the duration of the timeshifting buffer", true},
    {"sleep-time", "Sleep time (minutes)", "int", Variant(0),
     "If you would like Solvan TV to stop time-shifting live TV after a certain amount of time has elapsed with no "
     "one watching live TV or recording, specify the amount of time in minutes. Set to 0 to enable always-on "
     "time-shifting."},
    {"scheduled-folder", "Primary recordings folder", "folder", Variant::Null(), kHelpFolder, false, "Recordings"},
    {"scheduled-folders", "Additional recording folders", "folderlist", Variant(""),
     "Additional folders to store scheduled recordings. These should be on local hard drives and it is recommened "
     "that they use the NTFS file system.",
     false, "Recordings"},
    {"folder-selection-scheme", "Recording folder selection scheme", "string", Variant("MFS"),
     "This setting controls how the TV service selects a folder when a recording starts.", false, "Recordings"},
    {"default-bitrate", "Default quality bitrate", "int", Variant("5000"),
     "Enter the video bitrate for recordings in the \"default\" quality setting and when watching live TV", false,
     "Quality profiles"},
    {"lowest-bitrate", "Lowest quality bitrate", "int", Variant("2000"),
     "Enter the video bitrate for recordings in the \"lowest\" quality setting", false, "Quality profiles"},
    {"average-bitrate", "Average quality bitrate", "int", Variant("5000"),
     "Enter the video bitrate for recordings in the \"average\" quality setting", false, "Quality profiles"},
    {"better-bitrate", "Better quality bitrate", "int", Variant("9000"),
     "Enter the video bitrate for recordings in the \"better\" quality setting", false, "Quality profiles"},
    {"best-bitrate", "Best quality bitrate", "int", Variant("16000"),
     "Enter the video bitrate for recordings in the \"best\" quality setting", false, "Quality profiles"},
    {"service-mode", "Run in service", "bool", Variant(false),
     "If checked and the application service is enabled in the general settings, this plugin will run in the "
     "background in a secondary process and will continue to run even if the main application is closed.",
     false, "Service mode"},
};


// The settings whose definition says "no flag" in so many words.
bool ClearsFlag(int32_t index) { return index == 1 || index == 4 || index == 5; }

// Builds a fresh dictionary from profile name to Kbps. The callback supplies the raw setting, and
// a value that is no number falls back to the profile's own default, so a callback that returns
// null yields the plain defaults. Values are not clamped here but where a bitrate is used.
ComPtr<ISolvanItem> Profiles(const std::function<Variant(const char* setting)>& value) {
  ComPtr<TDictionary> profiles = TDictionary::CreateCounted();
  for (const TQualityProfile& p : kQualityProfiles) profiles->SetValue(p.name, Variant(VarToIntDef(value(p.setting), p.default_kbps)));
  return ComPtr<ISolvanItem>(profiles.get());
}

// An empty folder stays empty, because adding the delimiter would turn "no folder" into the root
// "/".
std::string WithDelimiter(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

int32_t ClampBitrate(int32_t kbps) { return std::clamp(kbps, kMinBitrate, kMaxBitrate); }

// The division drops the remainder, so 34 minutes give 6 blocks and 359 give 71. A value of 360
// gives 72 and falls back to 6, not to the upper limit.
int32_t BufferBlocks(const Variant& minutes) {
  const int32_t blocks = VarToIntDef(minutes, 0) / 5;
  return blocks < 6 || blocks > 71 ? 6 : blocks;
}

int32_t PingIntervalSeconds(int32_t sleep_minutes) {
  if (sleep_minutes <= 2) return 15;
  if (sleep_minutes <= 4) return 30;
  return 60;
}

// The profiles start from their defaults, so quality_profiles_ is usable before the first
// SettingsChanged. Each clock or timer function left empty is filled in here, which lets the other
// methods call them without a check.
TTVService::TTVService(TTVServiceParts parts)
    : PluginBase(ISolvanPlugin::kIID, true),
      parts_(std::move(parts)),
      quality_profiles_(Profiles([](const char*) { return Variant::Null(); })) {
  if (!parts_.Now) parts_.Now = [] { return solvan::oleauto::Now(); };
  if (!parts_.Monotonic)
    parts_.Monotonic = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  if (!parts_.AddTimer)
    parts_.AddTimer = [](uint32_t interval_ms, std::function<void()> tick) {
      return solvan::loop::MessageLoop::Instance().AddTimer(interval_ms, true, std::move(tick));
    };
  if (!parts_.KillTimer) parts_.KillTimer = [](uint32_t timer) { solvan::loop::MessageLoop::Instance().KillTimer(timer); };
}

// The timer's tick captures this, so it must not outlive the object; Stop zeroes ping_timer_,
// which keeps the timer from being killed twice. The destructor is defined here because the header
// only declares TServiceStopper, and unique_ptr needs the complete type to delete it.
TTVService::~TTVService() {
  if (ping_timer_ != 0) parts_.KillTimer(ping_timer_);
}

const solvan::kit::PropertyTable& TTVService::Properties() const { return kProperties; }

HRESULT TTVService::GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) {
  return Safe(
      [&] {
        *more = solvan::oleauto::ToVariantBool(kProperties.Describe(index, property));
        if (!*more) return;
        // This default depends on the data folder of the running installation, so it cannot stand
        // in the static table, which holds null for it.
        if (index == 1) OleCheck(property->put_DefaultValue(Variant(::GetDataFolder() + "tv/timeshifting/")));
        if (ClearsFlag(index)) OleCheck(property->put_Flag(VARIANT_FALSE));
        if (index < 6 || index > 11) return;
        ComPtr<ISolvanItem> captions;
        OleCheck(property->get_ChoiceCaptions(captions.put()));
        if (!captions) return;
        // The first value is what gets stored, the second what the user sees. BuildManagerSettings
        // tests for "RR" alone, so any other text selects most free space.
        if (index == 6) {
          OleCheck(captions->put_Values(Variant("MFS"), Variant("Most free space")));
          OleCheck(captions->put_Values(Variant("RR"), Variant("Round-robin")));
          return;
        }
        // N Mbps record about N/2 GB an hour.
        for (int n = 2; n <= 16; ++n)
          OleCheck(captions->put_Values(Variant(std::to_string(n * 1000)),
                                        Variant(std::to_string(n) + " Mbps (~" + std::to_string(n / 2) +
                                                (n % 2 ? ".5" : ".0") + " GB/hour)")));
      },
      more);
}

// A negative sleep time becomes 0, which means never sleep. Ping reads sleep_time_ on each tick,
// so a running timer picks up the new limit without a restart.
std::string TTVService::SettingsChanged() {
  quality_profiles_ = Profiles([this](const char* setting) { return Settings().Value(setting); });
  sleep_time_ = std::max(0, VarToIntDef(Settings().Value("sleep-time"), 0));
  return {};
}

bool TTVService::HandleMessage(ISolvanMessage* message) {
  using Self = TTVService;
  // The table is static and so shared by all instances; the handlers therefore take the plug-in as
  // an argument instead of capturing this.
  static const solvan::kit::SubjectTable<void (*)(Self&, ISolvanMessage*)> kSubjects{
      {"plugin.loaded", [](Self& self, ISolvanMessage*) { self.Start(); }},
      {"plugin.closing", [](Self& self, ISolvanMessage*) { self.Stop(); }},
      {"tv-tuner.wake-up", [](Self& self, ISolvanMessage* m) { self.WakeUp(m); }},
      {"tv-service.get-status", [](Self& self, ISolvanMessage* m) { self.GetStatus(m); }},
      {"tv-service.connect", [](Self& self, ISolvanMessage* m) { self.Connect(m); }},
      {"tv-service.set-channel", [](Self& self, ISolvanMessage* m) { self.SetChannel(m); }},
      {"self.channel-changed", [](Self& self, ISolvanMessage* m) { self.ChannelChanged(m); }},
      {"tv-tuner.start-recording", [](Self& self, ISolvanMessage* m) { self.StartRecording(m); }},
      {"tv-tuner.stop-recording", [](Self& self, ISolvanMessage* m) { self.StopRecording(m); }},
      {"tv-service.event.pong", [](Self& self, ISolvanMessage* m) { self.Pong(m); }},
  };
  kSubjects.Dispatch(solvan::kit::FoldedSubject(message), *this, message);
  return false;  // never consumed: the other plug-ins see every message
}

TTVService::TMoment TTVService::Moment() const { return {parts_.Now(), parts_.Monotonic()}; }

// With both moments equal, Ping's test for a pong older than the ping fails, so the sleep
// countdown starts over. Request handlers call this because a request shows that someone is using
// the tuners.
void TTVService::Touch() { last_ping_ = last_pong_ = Moment(); }

// The order of the steps matters. The logger comes first because the later steps write to it, and
// the subject masks come last so that requests are subscribed to only after the attempt to start
// the tuners.
void TTVService::Start() {
  ISolvanSystem* system = System();
  ComPtr<ISolvanItem> command_line;
  OleCheck(system->GetSystemInfo("command-line", command_line.put()));
  VARIANT_BOOL debug = VARIANT_FALSE;
  if (command_line) OleCheck(command_line->Exists("debug", &debug));

  std::string logs;
  OleCheck(system->GetDataFolder("logs", &logs));
  ComPtr<ILogger> file_logger = MakeCom<TBufferedFileLogger>(WithDelimiter(logs) + "tv.log", 0, 1);
  file_logger->EnableAutoFlush();
  file_logger->SetName("SRVC");
  // In debug mode every entry goes to three loggers, the file among them; otherwise the file
  // logger is used directly.
  if (debug) {
    ComPtr<ISolvanLog> debug_log;
    OleCheck(system->get_DebugLogger(debug_log.put()));
    logger_ = MakeCom<TMultiLogger>(std::vector<ComPtr<ILogger>>{
        MakeCom<TODSLogger>("SOLVAN:TVService"), MakeCom<TSLLogger>(debug_log.get()), file_logger});
  } else {
    logger_ = file_logger;
  }

  logger_->WriteSeparator('-');
  logger_->Log("TV SERVICE STARTING ************************************");
  logger_->Log("");
  std::string version;
  OleCheck(system->get_AppVersion(&version));
  logger_->Log("Solvan " + version);
  logger_->Log(GetWindowsVersionText());
  logger_->Log(GetDirectXVersionText());
  logger_->Log(" ");

  // Must precede the timer: both moments start at zero, and the first tick should count from the
  // start of the service.
  Touch();
  StartTimer();
  // Competing services are stopped before StartTuners, and the folder is prepared after
  // BuildManagerSettings because it edits the settings built there.
  StopServices();
  BuildManagerSettings(debug != VARIANT_FALSE);
  PrepareTimeShiftFolder();
  StartTuners();
  // Without tuners too: every request then gets its failure reply.
  OleCheck(system->AddSubjectMask("tv-service.*"));
  OleCheck(system->AddSubjectMask("tv-tuner.*"));
  if (tuner_manager_) LogQualityProfiles();
  logger_->WriteSeparator(' ');
  logger_->Flush();
}

void TTVService::StartTimer() {
  if (sleep_time_ < 1) {
    logger_->Log("Timeshift is always on");
    return;
  }
  const int32_t seconds = PingIntervalSeconds(sleep_time_);
  // The timer takes milliseconds: a sleep time of 3 minutes gives a 30-second interval, so 30000.
  // With a sleep time of 0 this line is not reached and ping_timer_ stays 0.
  ping_timer_ = parts_.AddTimer(static_cast<uint32_t>(seconds) * 1000, [this] { Ping(); });
  logger_->LogFmt("Timeshift sleep time is %d minutes, will ping every %d seconds", {sleep_time_, seconds});
}

void TTVService::StopServices() {
  try {
    // Kept as a member because Stop needs the same object to restart the services. It is assigned
    // before anything is added, so it is still there for Stop when a later step throws.
    service_stopper_ = std::make_unique<TServiceStopper>();
    logger_->Log("Checking if conflicting services are started");
    for (const char* name : kConflictingServices) service_stopper_->Add(name);
    logger_->Log("Stopping services");
    service_stopper_->StopAll();
  } catch (const std::exception&) {
    // The services are not ours: the tuners start all the same.
  }
}

// Fills a local copy and moves it into place at the end, so an exception on the way leaves the
// previous manager_settings_ whole.
void TTVService::BuildManagerSettings(bool debug) {
  const solvan::kit::PluginSettings& s = Settings();
  TSTVTunerManagerSettings m;
  m.Logger = logger_;
  m.Debug = debug;
  m.TimeShiftFolder = s.Text("ts-folder");
  m.RecordingFolder = s.Text("scheduled-folder");
  m.MoreRecordingFolders = VariantArrayToQuotedList(s.Value("scheduled-folders"));
  m.RoundRobin = s.Text("folder-selection-scheme") == "RR";
  Variant profile;
  // The fallback of 5000 appears twice: here for a missing entry, and in VarToIntDef for a value
  // that is no number.
  OleCheck(quality_profiles_->GetValueDef("default", Variant(5000), &profile));
  m.Bitrate = ClampBitrate(VarToIntDef(profile, 5000));
  m.BufferBlocks = BufferBlocks(s.Value("ts-buffer"));
  manager_settings_ = std::move(m);
}

// Leaves a folder path ending in "/" in manager_settings_. It tries the configured folder as it
// is, then tries to create it, and last takes the "timeshifting" data folder.
void TTVService::PrepareTimeShiftFolder() {
  std::string& folder = manager_settings_.TimeShiftFolder;
  std::error_code ec;
  // The error_code overload reports an unreachable path as false instead of throwing, which would
  // abort Start.
  if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
    folder = WithDelimiter(folder);
    return;
  }
  bool created = false;
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ec);
    // create_directories returns whether it made something, not whether the folder exists, so the
    // error code and a second look decide.
    created = !ec && std::filesystem::is_directory(folder, ec);
  }
  if (created) {
    folder = WithDelimiter(folder);
    return;
  }
  logger_->LogFmt("Failed to create TS directory : \"%s\"", {folder});
  std::string fallback;
  OleCheck(System()->GetDataFolder("timeshifting", &fallback));
  folder = WithDelimiter(fallback);
  logger_->LogFmt("Using TS directory : \"%s\"", {folder});
}

void TTVService::StartTuners() {
  try {
    tuner_manager_ = std::make_unique<TSTVTunerManager>(manager_settings_, parts_.Tuners);
    tuner_manager_->OnGraphRestarted = [this](TSTVTuner& tuner) { GraphRestarted(tuner); };
  } catch (const std::exception& e) {
    // When make_unique throws, the pointer keeps its old value; the reset makes sure no manager
    // from an earlier start remains.
    tuner_manager_.reset();
    logger_->LogFmt("Failed to start tuners : %s", {std::string(e.what())});
  }
}

void TTVService::LogQualityProfiles() {
  logger_->Log("Quality profiles");
  for (const TQualityProfile& p : kQualityProfiles) {
    Variant value;
    OleCheck(quality_profiles_->GetValueDef(p.name, Variant::Null(), &value));
    // Shows the stored value before clamping; -1 marks a profile without a usable number.
    logger_->LogFmt("  %-10.10s : %d Kbps", {std::string(p.name), VarToIntDef(value, -1)});
  }
}

// The tuners are torn down before the competing services are restarted, so the two do not run side
// by side. The null checks let it run without a completed Start.
void TTVService::Stop() {
  if (ping_timer_ != 0) parts_.KillTimer(ping_timer_);
  ping_timer_ = 0;
  tuner_manager_.reset();
  if (logger_) logger_->Log("Restarting services");
  if (service_stopper_) {
    // A failed restart is swallowed so that the stopper is still released and the log still
    // flushed.
    try {
      service_stopper_->RestartAll();
    } catch (const std::exception&) {
    }
    service_stopper_.reset();
  }
  if (logger_) logger_->Flush();
}

void TTVService::Ping() {
  // A sleep time of 0 means never, also when it was set so after the start.
  if (!tuner_manager_ || sleep_time_ < 1) return;
  const std::set<TSTVTunerState> states = tuner_manager_->TunerStates();
  // The set holds each state once, so it equals {Stopped} only if every tuner is stopped; one idle
  // tuner among stopped ones lets the countdown go on. A single recording tuner keeps all of them
  // awake.
  if (states == std::set<TSTVTunerState>{TSTVTunerState::Stopped} || states.count(TSTVTunerState::Recording)) {
    Touch();
    return;
  }
  // Compares the last ping sent with the last pong, not with the present. With a sleep time of 5
  // minutes and no answer since 0 s, pings go out every 60 s; the one at 300 s reaches the limit
  // of 300000 ms, and the tick at 360 s puts the tuners to sleep.
  if (last_pong_.monotonic_ms < last_ping_.monotonic_ms &&
      last_ping_.monotonic_ms - last_pong_.monotonic_ms >= int64_t{sleep_time_} * 60000) {
    const solvan::locale::FormatSettings& format = solvan::locale::ProcessFormatSettings();
    logger_->Log(" ");
    logger_->LogFmt("GOING TO SLEEP : LAST PING WAS %s : LAST PONG WAS %s",
                    {solvan::locale::DateTimeToText(last_ping_.local, format),
                     solvan::locale::DateTimeToText(last_pong_.local, format)});
    logger_->Log(" ");
    tuner_manager_->Sleep();
    return;
  }
  // Taken before sending, so that a pong arriving during the send does not count as older than its
  // ping.
  last_ping_ = Moment();
  Send("tv-service.event.ping");
}

// The number is the 0-based position in the manager's list, and tuner_manager_ must not be null.
// The item may be a list entry or a message seen through its item interface.
void TTVService::FillStatus(ISolvanItem* item, int32_t number) {
  TSTVTuner& tuner = tuner_manager_->Tuner(number);
  OleCheck(item->put_Values(Variant("tuner-id"), Variant(number)));
  OleCheck(item->put_Values(Variant("tuner-is-recording"), Variant(tuner.State() == TSTVTunerState::Recording)));
  // A tuner whose graph does not start shows no channel.
  ComPtr<ISTVChannel> channel = tuner.GetChannel();
  OleCheck(item->put_Values(Variant("tuner-channel"), Variant(channel ? channel->GetText() : std::string())));
  OleCheck(item->put_Values(Variant("tuner-stub-file"), Variant(tuner.StubFile())));
}

void TTVService::GraphRestarted(TSTVTuner& tuner) {
  ComPtr<ISolvanMessage> event = NewMessage("tv-service.event.graph-restarted");
  ComPtr<ISolvanItem> item;
  OleCheck(event->QueryInterface(ISolvanItem::kIID, item.put_void()));
  FillStatus(item.get(), tuner.Number());
  OleCheck(event->Send());
}


}  // namespace solvan::tv::service
