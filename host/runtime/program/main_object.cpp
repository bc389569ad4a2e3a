/*
 * Builds, runs and takes down the main object of the program, which is both the owner of the
 * message queue and a plug-in record inside it. The constructor claims the instance name, opens
 * the logs and the queue and then lets LoadStages bring up configuration, plug-ins and the first
 * module. From then on control arrives as messages, which HandleMessage hands to a small method
 * each. CloseSystem undoes what LoadStages built and serves both Destroy and Reboot, so whatever a
 * reboot must keep stays outside it. A halt goes through RunExitProcedure, which deletes the
 * object behind g_main_object and flushes the logs.
 */
#include "host/runtime/program/main_object.h"

#include <glib-unix.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "foundation/objects/host_interfaces.h"
#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "foundation/loggers.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "foundation/placeholders/placeholders.h"
#include "host/runtime/program/command_line.h"
#include "host/runtime/program/loading_steps.h"
#include "host/runtime/bus/message.h"
#include "foundation/plugin_kit/subject_table.h"
#include "host/runtime/builtins/message_spy.h"
#include "platform/session/screensaver.h"
#include "platform/ui/application.h"
#include "host/runtime/forms/brand.h"
#include "host/runtime/ipc/ipc_transport.h"
#include "host/runtime/plugins/launch.h"
#include "host/runtime/netserver/network_plugin.h"
#include "host/runtime/ipc/outside_quit.h"
#include "host/runtime/ipc/service_instance.h"
#include "host/runtime/forms/splash_form.h"
#include "host/runtime/system/system_object.h"
#include "host/runtime/system/usage_log.h"
#include "platform/loop/message_loop.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::loop::MessageLoop;
using solvan::logging::NewMainLogFileLogger;
using solvan::objects::CreateNullTranslator;
using solvan::xml::WriteBackTheme;
using solvan::text::FoldCase;
using solvan::text::Trim;
using solvan::text::TryStrToFloatDot;
using solvan::bus::MessageValueText;
using solvan::ipc::InstallIPCTransport;
using solvan::ipc::StartIsBlocked;
using solvan::ipc::kInstanceMutexName;
using solvan::ipc::kServiceMutexName;
using solvan::forms::BrandFileName;
using solvan::forms::LoadApplicationIcon;
using solvan::forms::ReadBrandFile;
using solvan::forms::ShowStartupSplash;
using solvan::program::HaltProgram;
using solvan::program::HasOption;
using solvan::program::OptionInteger;
using solvan::program::RunExitProcedure;
using solvan::program::TrimVersionZeros;

extern char** environ;

namespace {

// Owning pointer in effect: RunExitProcedure deletes what it points to, so an object installed
// here must come from new. It is null before construction and again as soon as the closing begins.
TMainObject* g_main_object = nullptr;
// Set once the exit procedure starts: a stop request from then on (Ctrl+C on
// a script delivers the terminal's and the script's) is the stop under way.
std::atomic<bool> g_exiting{false};

// ClosePlugin does not count a module with this id as one that remains below.
constexpr const char* kCloseGuardId = "{92CA30AA-F375-4CB3-9961-42E1EA57BD75}";

// A failed read gives an empty string, so callers such as Jump and Padding treat it like a missing
// value.
std::string MessageText(ISolvanMessage* message, const std::string& name) {
  Variant value;
  if (FAILED(message->get_Values(Variant(name), &value))) return std::string();
  return MessageValueText(value);
}

// A failing call counts as "not there".
bool MessageHas(ISolvanMessage* message, const std::string& name) {
  VARIANT_BOOL exists = VARIANT_FALSE;
  return SUCCEEDED(message->Exists(name, &exists)) && exists != VARIANT_FALSE;
}

// Lower case; empty when the message cannot tell.
std::string FoldedSubject(ISolvanMessage* message) {
  std::string subject;
  message->get_Subject(&subject);
  return FoldCase(subject);
}

// The interface carries handles as signed numbers while the queue looks them up unsigned. The
// result is 0 when the message leaves the source unset.
uint32_t SourceOf(ISolvanMessage* message) {
  int32_t source = 0;
  message->get_SourceHandle(&source);
  return static_cast<uint32_t>(source);
}

// Calls visit(name, value) for every named value of an item or a message.
template <class Source, class Visit>
void ForEachValue(Source* source, Visit visit) {
  // The count is read once, so visit must not add or remove values of the source while the loop
  // runs.
  int32_t count = 0;
  source->get_Count(&count);
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    Variant value;
    source->get_Names(i, &name);
    source->get_Values(Variant(name), &value);
    visit(name, value);
  }
}

// Only the last extension goes: "/opt/tool.bin" gives "tool", "/opt/a.b.c" gives "a.b".
std::string ProgramFileName(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// Strict decimal reading for the padding values: false when no number.
bool ReadDotNumber(const std::string& text, double* value) {
  return !Trim(text).empty() && TryStrToFloatDot(text, *value);
}

// Writes the shortest text that reads back as the same number, with a dot whatever the locale, so
// that ReadDotNumber can read it again: 7.5 gives "7.5".
std::string DotText(double value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

}  // namespace

// Can be null, during start-up as well as during the exit, so callers have to test it.
TMainObject* TMainObject::Instance() { return g_main_object; }

// Swaps the pointer only; an object installed earlier is not freed.
void solvan::program::SetMainObject(TMainObject* main_object) { g_main_object = main_object; }

void solvan::program::RunExitProcedure() {
  // The flag goes up before anything is freed: the signal callback then ignores further requests,
  // and Destroy leaves the signal sources in place.
  g_exiting = true;
  DebugLogger->Log("Entering exit proc");
  TMainObject* main_object = g_main_object;
  // Cleared before the delete, so a nested call finds null and does not delete the object twice,
  // and Instance() no longer hands out an object that is being taken down.
  g_main_object = nullptr;
  try {
    delete main_object;
  } catch (...) {
  }
  DebugLogger->Log("Finished exit proc");
  DebugLogger->Flush();
  MainLogger->Flush();
}

// Does not return. The main object is gone before the process ends, so code of that object which
// calls this must not count on anything after the call. _exit skips static destructors and exit
// handlers, which is why the stdio buffers are flushed by hand first.
void solvan::program::HaltProgram(int code) {
  RunExitProcedure();
  std::fflush(nullptr);
  ::_exit(code);
}

TMainObject::TMainObject(const std::string& program_path, const std::vector<std::string>& arguments,
                         IScreenEngine* screen_engine)
    : TPlugin("system", false), program_path_(program_path), screen_(screen_engine) {
  if (screen_) screen_->Attach(this);
  // Lives as long as this object: CloseSystem only empties it, so the same dictionary serves again
  // after a reboot.
  jump_targets_ = ComPtr<ISolvanItem>(TDictionary::CreateCounted().get());
  translator_ = CreateNullTranslator();
  // A halt during the first delivery must find the object to free.
  g_main_object = this;
  try {
    Construct(arguments);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the clean-up is
    // called here before the exception goes on.
    Destroy();
    throw;
  }
}

TMainObject::~TMainObject() { Destroy(); }

// Runs the start in a fixed order. The reasons to give up (a blocked start, a second instance) are
// tested before the queue exists, so that Destroy can then take its short way out.
void TMainObject::Construct(const std::vector<std::string>& arguments) {
  command_line_ = ParseCommandLine(arguments);
  if (HasOption(command_line_.get(), "start-delay")) {
    const int seconds = OptionInteger(command_line_.get(), "start-delay", 0);
    // The wait comes before the instance check, so an instance that ends in the meantime does not
    // stop this one. Zero or a negative number starts at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
  }
  // Has to be known before the next checks, because the role selects which mutex name
  // OtherInstanceRunning claims.
  service_role_ = HasOption(command_line_.get(), "service");
  if (StartIsBlocked(service_role_)) throw EAbort("update in progress");
  safe_mode_ = HasOption(command_line_.get(), "safe-mode");
  version_ = GetFileVersionText(program_path_);

  if (OtherInstanceRunning()) {
    throw EAbort(service_role_ ? "Another instance of the service is already running."
                               : "Another instance of the application is already running.");
  }
  if (service_role_) ping_thread_ = std::make_unique<TPingThread>();
  // Records get full system objects, and queues reach the other instance.
  TSystem::Install();
  InstallIPCTransport();

  if (!service_role_) {
    // The brand file dresses the splash; a window needs a display. Only an
    // icon or the splash waits for the display here: it opens meanwhile.
    TBrandInfo brand;
    brand_ = ReadBrandFile(BrandFileName(), TrimVersionZeros(version_), kProductTitle, brand,
                           [](const std::string& file) {
                             if (solvan::ui::UsingGtk()) LoadApplicationIcon(file);
                           });
    brand_small_icon_ = brand.SmallIcon;
    if (!HasOption(command_line_.get(), "no-splash") && solvan::ui::UsingGtk())
      splash_ = ShowStartupSplash(false, brand_.get(), brand.SplashVersion + " " + kProductCaption);
  }
  // The outside-quit watcher quits the loop; the program entry then frees us.
  StartKillSwitch();
  // Debugging on: the message spy's window and file show the debug lines too.
  if (HasOption(command_line_.get(), "debug") && IsDebugTraceOn())
    DebugLogger = MakeCom<TMultiLogger>(
        std::vector<ComPtr<ILogger>>{DebugLogger, CreateMessageSpy(service_role_ ? "service" : "")});
  SetProgress(5, "");

  const std::string logs = GetDataFolder() + "logs/";
  // Errors of the folder and of the removal below are dropped into ec: an existing folder or a
  // missing old log must not stop the start.
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);
  // The two roles write separate files: a program file named "tool" logs to "tool.log", and as a
  // service to "tool.service.log".
  log_file_ = logs + ProgramFileName(program_path_) + (service_role_ ? ".service.log" : ".log");
  std::filesystem::remove(log_file_, ec);
  ComPtr<ILogger> file_logger;
  if (service_role_) {
    file_logger = MakeCom<TBufferedFileLogger>(log_file_, 0, 0);
    file_logger->EnableAutoFlush();
  } else {
    file_logger = NewMainLogFileLogger(log_file_);
  }
  // With the debug option the main log's lines go to both the debug log and the file. DebugLogger
  // may have been replaced by the message spy's pair above, so this must come after that step.
  if (HasOption(command_line_.get(), "debug"))
    MainLogger = MakeCom<TMultiLogger>(std::vector<ComPtr<ILogger>>{DebugLogger, file_logger});
  else
    MainLogger = file_logger;
  if (service_role_) MainLogger->EnableAutoFlush();

  // From here on Destroy takes the full closing path, because it tests queue_ to tell how far the
  // start got. MainLogger is already set, as that path writes to it.
  queue_ = std::make_unique<TMessageQueue>(service_role_ ? 2 : 1);
  queue_->OnPeerConnected = [this](TMessageQueue*) { QueuePeerConnected(); };

  MainLogger->LogFmt("Started \"%s\" (%s) %s %s",
                     {program_path_, std::string(kProductCaption), version_,
                      std::string(service_role_ ? "SERVICE MODE" : "")});
  if (safe_mode_) {
    MainLogger->Log(" ");
    MainLogger->Log("******** SAFE MODE ********");
    MainLogger->Log(" ");
  }
  LogCommandLine(command_line_.get(), MainLogger.get());

  // The main object becomes a record in its own queue, which is how HandleMessage gets its
  // messages. CloseSystem has to take it out again before the records are destroyed.
  queue_->AddPlugin(this);
  SubjectMasks().Add(service_role_ ? "service.*" : "system.*");
  internal_system_ = TInternalSystem::Create(this);
  queue_->Restart();

  // A termination request or Ctrl+C ends the instance as the end of a session does.
  for (int i = 0; i < 2; ++i)
    signal_sources_[i] = g_unix_signal_add(
        i == 0 ? SIGTERM : SIGINT,
        [](gpointer) -> gboolean {
          // GLib calls this from the main loop and not inside the signal handler, so it may log
          // and free objects. Once the exit is under way the request is swallowed and the source
          // stays installed.
          if (g_exiting) return G_SOURCE_CONTINUE;
          DebugLogger->Log("Session ending");
          HaltProgram(0);
        },
        nullptr);

  LoadStages(true);
  // Without a splash SetProgress does nothing, so the same LoadStages runs silently on a reboot.
  // The splash goes before the brand it was given.
  splash_.reset();
  brand_.reset();
}

bool TMainObject::OtherInstanceRunning() {
  // The system is asked once and the answer kept. A second attempt to create the mutex while ours
  // is held would find our own and report this process as the other instance.
  if (!instance_checked_) {
    instance_checked_ = true;
    instance_mutex_.emplace(
        solvan::kernel::NamedMutex::Create(service_role_ ? kServiceMutexName : kInstanceMutexName, false));
    other_instance_ = instance_mutex_->already_existed();
    // Only a lone instance keeps the mutex alive for later ones to see.
    if (other_instance_) instance_mutex_.reset();
  }
  return other_instance_;
}

// Harmless without a splash, as in the service or with the no-splash option, so the load stages
// call it unconditionally.
void TMainObject::SetProgress(int percent, const std::string& text) {
  if (!splash_) return;
  // Starts as the plain text, so a translation that sets nothing still leaves something to show.
  std::string translated = text;
  if (translator_ && !text.empty()) translator_->Translate(text, &translated);
  splash_->SetProgress(percent, translated);
}

// Loads everything CloseSystem drops, in an order where later stages use earlier ones. Construct
// passes true; Reboot passes false, which leaves out the single-instance check and the start-up
// imports. The numbers given to SetProgress are percentages that rise through the stages.
void TMainObject::LoadStages(bool first_load) {
  MainLogger->Log("");
  settings_ = std::make_unique<TGeneralSettings>();
  OpenConfiguration();
  settings_->Load(configuration_.get());
  // Comes after Load, so an option on the command line overrides the configured value:
  // "single-instance" given with a value replaces the configured one. An option without a value is
  // skipped and leaves the setting alone.
  ForEachValue(command_line_.get(), [&](const std::string& name, const Variant& value) {
    const std::string text = MessageValueText(value);
    if (!text.empty()) settings_->Values()->put_Values(Variant(name), Variant(text));
  });
  if (!service_role_) {
    service_enabled_ = settings_->Bool("service-enabled", false);
    if (first_load && settings_->Bool("single-instance", false) && OtherInstanceRunning())
      throw EAbort("Another instance of the application is already running.");
  }
  ApplyDisplayOptions();
  // Goes before the first progress text, since SetProgress translates what it shows.
  OpenLanguageFile();

  SetProgress(15, "Locating plug-ins");
  DiscoverPlugins();
  MainLogger->LogFmt("Discovered %d installed plugins", {static_cast<int32_t>(installed_.size())});
  if (!service_role_) {
    SetProgress(20, "Loading resources");
    LoadTheme();
    MainLogger->Log("Loaded resources");
    OpenThumbnails();
  }
  SetProgress(25, "Loading built-ins");
  LoadBuiltIns();
  MainLogger->Log("Loaded built-ins");
  if (service_enabled_) SetProgress(35, "Starting application service");
  StartService();
  if (!service_role_ && first_load && !startup_imports_run_) {
    startup_imports_run_ = true;
    RunStartupImports(25, 50);
  }
  SetProgress(50, "Loading plug-ins");
  // The two numbers are the part of the progress bar this stage may fill.
  StartConfiguredPlugins(50, 80);
  MainLogger->Log("Loaded full-time plug-ins");
  SetProgress(80, "Initializing plug-ins");
  if (ComPtr<ISolvanMessage> loaded = NewMessage("plugin.system-loaded", true)) loaded->Send();
  SetProgress(90, "Initializing plug-ins");
  // Outside a delivery this hands the system-loaded message to the plug-ins before the first
  // module is launched. A reboot started by a message comes here while that message is still being
  // delivered.
  queue_->Deliver();
  if (!service_role_) StartPluginServer();
  SetProgress(100, "Ready");
  home_module_ = nullptr;
  if (service_role_) {
    MainLogger->Log("Ready. SERVICE MODE.");
    // The service shows no menu, so it ends here without a first module.
    return;
  }
  MainLogger->Log("Ready. Launching first module...");
  // The daily usage upload; nothing happens until a usage server is configured.
  CheckUsageUpload();
  ComPtr<IMenu> menu = configuration_ ? configuration_->Get_Menu() : nullptr;
  // A menu without entries launches nothing, and the start still counts as complete.
  if (menu && menu->GetHasChildNodes()) {
    ComPtr<IMenuitem> root = menu->Get_Menuitem();
    if (root && screen_ && launcher_) launcher_->LaunchMenuItem(root->Get_Id(), "", nullptr);
  }
}

// Null when the message cannot be created, so callers test the result before they use it.
ComPtr<ISolvanMessage> TMainObject::NewMessage(const std::string& subject, bool is_system) {
  ComPtr<ISolvanMessage> message;
  if (FAILED(CreateSystemMessage(subject, ToVariantBool(is_system), message.put()))) return nullptr;
  return message;
}

// Gives the message to every record directly instead of queueing it, from the last record to the
// first. A standard exception from one record is logged and the others still get the message.
void TMainObject::BroadcastNow(ISolvanMessage* message) {
  for (int i = queue_->PluginCount() - 1; i >= 0; --i) {
    // A record may remove others while it handles the message, so the index is tested again. With
    // five records, if the one at 4 removes three, two are left: 3 and 2 are skipped and the walk
    // goes on at 1.
    if (i >= queue_->PluginCount()) continue;
    TPlugin* record = queue_->PluginAt(i);
    try {
      record->Deliver(message);
    } catch (const std::exception& e) {
      MainLogger->LogException(Format("Delivering message \"%s\" to %s (%d)",
                                      {std::string("closing"), record->Name(),
                                       static_cast<int32_t>(record->Handle())}),
                               e);
    }
  }
}

// Takes down what LoadStages built but keeps the queue object, the logs and the signal sources,
// because Reboot goes on with them.
void TMainObject::CloseSystem() {
  if (queue_) {
    // Taken out first, so that neither the closing messages nor DestroyPlugins reach this object,
    // which is still running.
    queue_->ExtractPlugin(this);
    // What is pending goes first, unless the close runs inside a delivery:
    // then nothing after the current message is delivered.
    queue_->Deliver();
    // Both go out while the plug-ins are still in the queue: first that the system closes, then
    // that each plug-in does.
    for (const char* subject : {"plugin.system-closing", "plugin.closing"})
      if (ComPtr<ISolvanMessage> m = NewMessage(subject, true)) BroadcastNow(m.get());
    queue_->Stop();
    queue_->DestroyPlugins();
  }
  // Freeing the server closes every client; their records are gone already.
  plugin_server_.reset();
  installed_.clear();
  settings_.reset();
  // Needs the open configuration, so it comes before the reset below. Safe mode leaves the stored
  // theme as it is, and a failed write does not hold up the closing.
  if (!safe_mode_ && configuration_) {
    try {
      WriteBackTheme(configuration_.get(), theme_id_);
    } catch (...) {
    }
  }
  configuration_.reset();
  if (screen_) screen_->SystemClosing();
  home_module_ = nullptr;
  // The program-wide translator is unset before this object drops its own, so no text is
  // translated through one that is being let go.
  solvan::text::SetProgramTranslator(nullptr);
  translator_ = CreateNullTranslator();
  jump_targets_->Clear();
}

// Called by the destructor, or by the constructor when the start fails, so it has to cope with
// members that were never set.
void TMainObject::Destroy() {
  if (g_main_object == this) g_main_object = nullptr;
  splash_.reset();
  brand_.reset();
  // Removing the handlers gives the signals their default action back: while
  // the process exits they stay and absorb a further request.
  if (!g_exiting) {
    for (unsigned& source : signal_sources_) {
      if (source) g_source_remove(source);
      source = 0;
    }
  }
  // The name is given up before the closing work, so a new instance may start while this one is
  // still finishing.
  instance_mutex_.reset();
  // No queue means the start stopped early, before any plug-in or configuration was loaded, so
  // there is no system to close.
  if (!queue_) {
    ping_thread_.reset();
    if (screen_) screen_->Attach(nullptr);
    return;
  }
  MainLogger->Log("closing");
  try {
    CloseSystem();
  } catch (const std::exception& e) {
    MainLogger->LogException("Closing", e);
  }
  // A cookie other than 0 means the screensaver is still held off by a system.screensaver-disable
  // message; it is released here so that it does not stay off after the program.
  if (screensaver_cookie_) SetScreenSaverActive(true, &screensaver_cookie_);
  MainLogger->LogFmt("Delivered %d messages", {static_cast<int32_t>(queue_->DeliveredCount())});
  // The added 1 stands for the one record (this object) and the one system object that are still
  // alive at this line. With 12 created and 11 destroyed so far the log shows 12 and 12, so
  // unequal numbers point to something left over.
  MainLogger->LogFmt("created %d plugins, destroyed %d plugins, created %d systems, destroyed %d systems",
                     {static_cast<int32_t>(PluginRecordsCreated.load()),
                      static_cast<int32_t>(PluginRecordsDestroyed.load() + 1),
                      static_cast<int32_t>(SystemObjectsCreated.load()),
                      static_cast<int32_t>(SystemObjectsDestroyed.load() + 1)});
  MainLogger->Log("Closed");
  launcher_.reset();
  plugin_list_.reset();
  queue_.reset();
  // The internal system was created with a pointer to this object, so the tie is cut before the
  // object goes.
  if (internal_system_) internal_system_->Detach();
  ping_thread_.reset();
  StopKillSwitch();
  if (screen_) screen_->Attach(nullptr);
}

// ---- Messages ----

HRESULT TMainObject::HandleMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) {
  return Safe(
      [&] {
        *continue_delivery = VARIANT_TRUE;
        // The service role answers through HandleServiceMessage alone; the table below belongs to
        // the application role.
        if (service_role_) {
          *continue_delivery = ToVariantBool(HandleServiceMessage(message));
          return;
        }
        using Self = TMainObject;
        using Handler = bool (*)(Self&, ISolvanMessage*);
        // A handler returns true to end the delivery, which the negation below turns into "do not
        // continue". Only system.send-plugin-to-top does so; the others return false and let the
        // message go on to further plug-ins. Handlers capture nothing, since the table is built
        // once, and get the object as self. Keys are in lower case because FoldedSubject folds the
        // subject.
        static const solvan::kit::SubjectTable<Handler> kSubjects{
            {"plugin.close", [](Self& self, ISolvanMessage* m) { return self.ClosePlugin(SourceOf(m)), false; }},
            {"system.shutdown", [](Self&, ISolvanMessage*) { return HaltProgram(0), false; }},
            {"system.home", [](Self& self, ISolvanMessage*) { return self.GoHome(), false; }},
            {"system.hide",
             [](Self& self, ISolvanMessage*) {
               if (self.screen_) self.screen_->HideMainWindow();
               return false;
             }},
            {"system.unhide",
             [](Self& self, ISolvanMessage*) {
               if (self.screen_) self.screen_->UnhideMainWindow();
               return false;
             }},
            {"system.get-plugin-stack",
             [](Self& self, ISolvanMessage* m) { return self.SendPluginStack(SourceOf(m)), false; }},
            {"system.jump", [](Self& self, ISolvanMessage* m) { return self.Jump(m), false; }},
            {"system.reboot", [](Self& self, ISolvanMessage*) { return self.Reboot(), false; }},
            {"system.screensaver-disable",
             [](Self& self, ISolvanMessage*) { return SetScreenSaverActive(false, &self.screensaver_cookie_), false; }},
            {"system.screensaver-enable",
             [](Self& self, ISolvanMessage*) { return SetScreenSaverActive(true, &self.screensaver_cookie_), false; }},
            {"system.internet.*",
             [](Self& self, ISolvanMessage*) {
               if (self.screen_) self.screen_->InternetMessage();
               return false;
             }},
            {"system.send-plugin-to-top", [](Self& self, ISolvanMessage* m) { return self.SendPluginToTop(m), true; }},
            {"system.launch-browser",
             [](Self& self, ISolvanMessage* m) {
               if (MessageHas(m, "url")) self.LaunchBrowser(m);
               return false;
             }},
            {"system.padding", [](Self& self, ISolvanMessage* m) { return self.Padding(m), false; }},
            {"system.endsession", [](Self& self, ISolvanMessage*) { return self.EndSession(), false; }},
        };
        *continue_delivery = ToVariantBool(!kSubjects.Dispatch(FoldedSubject(message), *this, message));
      },
      continue_delivery);
}

// Bundles what the service's message handling needs from this object. The callbacks hold a bare
// this, so the bundle must not outlive it.
TServiceHost TMainObject::ServiceHost() {
  TServiceHost host;
  host.NewMessage = [this](const std::string& subject) { return NewMessage(subject, false); };
  host.Halt = [] { HaltProgram(0); };
  host.FindByPluginId = [this](const std::string& id) { return queue_->FindByPluginId(id); };
  host.LaunchPlugin = [this](const std::string& id, ISolvanItem* properties) { LaunchConfigured(id, properties); };
  host.UnloadPlugin = [this](TPlugin* record) { UnloadPlugin(record); };
  host.ReviewConfiguration = [this] { ReviewConfiguration(); };
  return host;
}

bool TMainObject::HandleServiceMessage(ISolvanMessage* message) {
  // The leading :: selects the free function; without it the name would mean this method.
  return ::HandleServiceMessage(message, ServiceHost());
}

// 0 in the service role and when no configuration is open. ClosePlugin uses it to decide whether
// the last module may go.
int TMainObject::UserCount() {
  ComPtr<IUsers> users = configuration_ && !service_role_ ? configuration_->Get_Users() : nullptr;
  return users ? users->GetCount() : 0;
}

// Closes modules only; an unknown handle or another kind of plug-in is ignored. When
// "shutdown-last" is off, or the settings are gone, the lowest module stays open unless there are
// at least two users. With modules A and B, B above A, closing B succeeds because A is below it,
// while closing A then does nothing for a single user.
void TMainObject::ClosePlugin(uint32_t handle) {
  TPlugin* record = queue_->FindByHandle(handle);
  if (!record || !record->Description || record->Description->Get_Plugintype() != "module") return;
  if (!settings_ || !settings_->Bool("shutdown-last", true)) {
    bool other_below = false;
    for (int i = 0; i < queue_->PluginCount(); ++i) {
      TPlugin* below = queue_->PluginAt(i);
      if (below == record) break;
      if (below->IsModule() && below->GetPluginId() != kCloseGuardId) other_below = true;
    }
    if (!other_below && UserCount() < 2) return;
  }
  UnloadPlugin(record);
}

void TMainObject::UnloadPlugin(TPlugin* record) {
  // The reference in taken keeps the record alive while it is out of the queue. That is also why
  // the closing message is handed to it directly below.
  ComPtr<TPlugin> taken = queue_->ExtractPlugin(record);
  // Copied now, because the record may be freed before the log line is written.
  const std::string name = record->Name();
  const int32_t handle = static_cast<int32_t>(record->Handle());
  try {
    if (ComPtr<ISolvanMessage> closing = NewMessage("plugin.closing", true)) {
      VARIANT_BOOL go_on = VARIANT_TRUE;
      record->HandleMessage(record->GetSystem().get(), closing.get(), &go_on);
    }
    record->Unbind();
    if (home_module_ == record) home_module_ = nullptr;
    // A record that is not reference-counted is deleted by hand, with Detach making sure the
    // pointer does not release it as well. A counted one goes when taken leaves its scope.
    if (!record->RefCounted()) delete taken.Detach();
    LogDebug(Format("Unloaded plug-in \"%s\" (%d)", {name, handle}));
  } catch (const std::exception& e) {
    MainLogger->LogExceptionFmt(e, "Unloading plug-in \"%s\" (%d)", {name, handle});
  }
}

// Walks from the top down and tests the index again each time, since closing one record can remove
// others. Modules go through ClosePlugin, so its rule about the last module holds here too.
void TMainObject::GoHome() {
  for (int i = queue_->PluginCount() - 1; i >= 0; --i) {
    if (i >= queue_->PluginCount()) continue;
    TPlugin* record = queue_->PluginAt(i);
    if (CloseScreenOfPlugin(record)) continue;
    if (record->IsModule() && record != home_module_) ClosePlugin(record->Handle());
  }
}

// True means the record is a screen and the caller is done with it, not that it was closed. It
// stays open when its owner is a module or can no longer be found.
bool TMainObject::CloseScreenOfPlugin(TPlugin* record) {
  uint32_t owner_handle = 0;
  if (!screen_ || !screen_->ScreenOwner(record, &owner_handle)) return false;
  // A module's screens close with their module.
  TPlugin* owner = queue_->FindByHandle(owner_handle);
  if (owner != nullptr && !owner->IsModule()) screen_->CloseScreen(record, true);
  return true;
}

void TMainObject::Jump(ISolvanMessage* message) {
  const std::string target = MessageText(message, "target");
  if (target.empty()) return;
  Variant id_value;
  jump_targets_->get_Values(Variant(target), &id_value);
  // A target that is not in the dictionary and one whose value is no number both give 0, so 0
  // cannot serve as the id of a jump target.
  const int32_t id = VarToIntDef(id_value, 0);
  if (id == 0) {
    LogDebug(Format("Unable to find jump target named \"%s\"", {target}));
    return;
  }
  ComPtr<IMenu> menu = configuration_ ? configuration_->Get_Menu() : nullptr;
  ComPtr<IMenuitem> root = menu ? menu->Get_Menuitem() : nullptr;
  ComPtr<IMenuitem> item;
  std::vector<ComPtr<IMenuitem>> stack;
  if (root) stack.push_back(root);
  while (!stack.empty() && !item) {
    ComPtr<IMenuitem> m = stack.back();
    stack.pop_back();
    if (m->Get_Id() == id) item = m;
    // Pushed last to first, so that the first child is taken from the stack first. The search thus
    // runs in document order, and the first item with the id is the one used.
    if (ComPtr<IMenuitems> children = m->Get_Menuitems())
      for (int32_t i = children->GetCount() - 1; i >= 0; --i) stack.push_back(children->Get_Item(i));
  }
  if (!item) {
    LogDebug(Format("Unable to find menu item %d for jump target named \"%s\"", {id, target}));
    return;
  }
  std::vector<int32_t> ancestors;
  // Each round climbs two levels, from a list node to the menu item that holds it and on to the
  // next list. For item 9 inside 5 inside 1 this collects 5, then 1, and stops at the "menu" node.
  for (ComPtr<IXMLNode> node = item->GetParentNode(); node;) {
    if (node->GetNodeName() == "menu") break;
    node = node->GetParentNode();
    if (!node || node->GetNodeName() != "menu-item") break;
    const int32_t ancestor = VarToIntDef(Variant(node->GetAttribute("id")), 0);
    if (ancestor != 0) ancestors.push_back(ancestor);
    node = node->GetParentNode();
  }
  for (int i = queue_->PluginCount() - 1; i >= 0; --i) {
    if (i >= queue_->PluginCount()) continue;
    TPlugin* record = queue_->PluginAt(i);
    if (CloseScreenOfPlugin(record) || !record->IsModule()) continue;
    const int32_t open_id = record->MenuItem ? record->MenuItem->Get_Id() : 0;
    // Modules above the target are closed on the way down. With 1, 5 and 7 open and a jump to 9 on
    // the path 1, 5, 9, module 7 is closed, the walk stops at the ancestor 5 and 9 is launched on
    // top of it. If 9 itself is already open, the method ends there without a second launch.
    if (record->MenuItem && open_id == id) return;
    if (record->MenuItem && std::find(ancestors.begin(), ancestors.end(), open_id) != ancestors.end()) break;
    if (record != home_module_) ClosePlugin(record->Handle());
  }
  if (screen_ && launcher_) launcher_->LaunchMenuItem(id, "", nullptr);
}

// A record without a description is reported as internal; BindingOf, where set, answers for the
// others.
std::string TMainObject::BindingName(TPlugin* record) const {
  if (!record->Description) return "internal";
  if (BindingOf) return BindingOf(record);
  return "vtable";
}

// Answers the requester alone with one entry per record, in queue order from the first to the
// last. Records without a description get only the handle, name, priority and binding.
void TMainObject::SendPluginStack(uint32_t requester) {
  ComPtr<ISolvanMessage> reply = NewMessage("system.plugin-stack", false);
  if (!reply) return;
  ComPtr<ISolvanItemList> lists;
  reply->get_Lists(lists.put());
  for (int i = 0; i < queue_->PluginCount(); ++i) {
    TPlugin* record = queue_->PluginAt(i);
    ComPtr<TDictionary> entry = TDictionary::CreateCounted();
    entry->SetValue("handle", Variant(static_cast<int32_t>(record->Handle())));
    entry->SetValue("name", Variant(record->Name()));
    entry->SetValue("priority", Variant(record->GetKind()));
    entry->SetValue("binding", Variant(BindingName(record)));
    if (IPlugindescription* d = record->Description.get()) {
      entry->SetValue("plugin-id", Variant(d->Get_Pluginid()));
      entry->SetValue("description", Variant(d->Get_Pluginname()));
      entry->SetValue("type", Variant(d->Get_Plugintype()));
      if (d->Get_Plugintype() == "module") entry->SetValue("module-type", Variant(d->GetAttribute("module-type")));
      entry->SetValue("version", Variant(d->GetAttribute("version")));
      entry->SetValue("path", Variant(record->GetFolder()));
    }
    if (lists) lists->Add(entry.get());
  }
  reply->SendTo(static_cast<int32_t>(requester));
}

void TMainObject::SendPluginToTop(ISolvanMessage* message) {
  int32_t source = 0;
  message->get_SourceHandle(&source);
  TPlugin* record = queue_->FindByHandle(static_cast<uint32_t>(source));
  if (!record || record == this) return;
  // The reference in taken keeps the record from being freed while it is in no queue.
  ComPtr<TPlugin> taken = queue_->ExtractPlugin(record);
  if (taken) queue_->InsertByKind(record);
}

void TMainObject::LaunchBrowser(ISolvanMessage* message) {
  // Each parameter is quoted for the launcher's one shell-like split, so a
  // value cannot add arguments of its own.
  auto quoted = [](const std::string& text) {
    // GLib returns a new string that must be freed. The text "-url=a b" comes back inside quotes
    // and so stays one argument in spite of the space.
    gchar* q = g_shell_quote(text.c_str());
    std::string r(q);
    g_free(q);
    return r;
  };
  std::string params = quoted("-url=" + MessageText(message, "url")) + " ";
  int left = 0, top = 0, width = 0, height = 0;
  if (screen_ && screen_->MainWindowRect(&left, &top, &width, &height))
    params += quoted(Format("-size=%d,%d,%d,%d", {left, top, width, height})) + " ";
  if (MessageHas(message, "zoom")) params += " " + quoted("-zoom=" + MessageText(message, "zoom")) + " ";
  // The browser is not started here: the request goes out as a message for whichever plug-in
  // carries out standard actions.
  ComPtr<ISolvanMessage> execute = NewMessage("standard-action.execute", false);
  if (!execute) return;
  execute->put_Values(Variant("program"), Variant(GetRootFolder() + "SolvanWB"));
  execute->put_Values(Variant("params"), Variant(params));
  execute->Send();
}

// Changes one axis per message: the first of ypad and xpad that holds a number other than 0. With
// no ypad, an xpad of "-2.5" and a screen-xpad of "10", the new value is "7.5".
void TMainObject::Padding(ISolvanMessage* message) {
  if (!screen_) return;
  for (const char* axis : {"ypad", "xpad"}) {
    double step = 0;
    if (!ReadDotNumber(MessageText(message, axis), &step) || step == 0) continue;
    const std::string variable = std::string("screen-") + axis;
    double current = 0;
    ReadDotNumber(screen_->GetThemeVariable(variable), &current);
    // Once the value is at 0 or below, a negative step counts as 0 and the padding is not lowered
    // any further.
    if (current <= 0 && step < 0) step = 0;
    screen_->SetThemeVariable(variable, DotText(current + step));
    return;
  }
}

void TMainObject::EndSession() {
  DebugLogger->Log("Sending WM_ENDSESSION");
  // Posted to the loop, so the halt comes after the delivery of the current message has returned;
  // system.shutdown, in contrast, halts inside the delivery.
  MessageLoop::Instance().Post([this] {
    DebugLogger->Log("WM_ENDSESSION");
    if (!service_role_) {
      DebugLogger->Log("Session ending");
      HaltProgram(0);
    }
  });
}

// Restarts the system within the same process, keeping the queue object and the open log. The
// screen is told before the closing, after it and once loading is done.
void TMainObject::Reboot() {
  MainLogger->Log("");
  MainLogger->Log("rebooting...");
  MainLogger->Log("");
  if (screen_) screen_->RebootStarting();
  CloseSystem();
  if (screen_) screen_->RebootClosed();
  // CloseSystem took this object out of the queue and stopped it, so both steps are undone before
  // LoadStages sends messages again.
  queue_->AddPlugin(this);
  queue_->Restart();
  LoadStages(false);
  if (screen_) screen_->RebootDone();
}

// The cookie carries the state between calls: the caller keeps it after switching the screensaver
// off and passes the same one to switch it on again. A failure is only logged and returned as
// false, since a desktop may offer no such service.
bool SetScreenSaverActive(bool active, uint32_t* cookie) {
  std::string error;
  if (solvan::session::SetScreenSaverActive(active, cookie, &error)) return true;
  DebugLogger->LogFmt("Unable to reach the desktop's screensaver : %s", {error});
  return false;
}
