/*
 * Finds, starts and steers the service process. TPingThread answers a named ping event with a pong
 * event, and PingService is the asking side; StartService pings first, spawns the program only
 * when no answer comes, then pings again until it responds. Once messages flow,
 * HandleServiceMessage turns "service.*" subjects into calls on the TServiceHost, and
 * ReviewConfiguration uses the same host to launch or unload plugins after the configuration file
 * has changed.
 */
#include "host/runtime/ipc/service_instance.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "foundation/loggers.h"
#include "foundation/path_utils.h"
#include "foundation/variant_utils.h"
#include "foundation/plugin_kit/subject_table.h"
#include "platform/kernel/kernel.h"
#include "platform/oleauto/oleauto.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;
using solvan::ipc::ServiceMutexHeld;
using solvan::ipc::kServiceMutexName;
using solvan::ipc::kServicePingEventName;
using solvan::ipc::kServicePongEventName;

extern char** environ;

namespace {

std::string SubjectOf(ISolvanMessage* message) {
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  return subject;
}

// A failed read gives the default instead of raising. It is a template because both messages and
// plain items are read this way.
template <class Item>
Variant ValueOf(Item* item, const std::string& name, const Variant& def) {
  Variant value;
  if (FAILED(item->GetValueDef(name, def, &value))) return def;
  return value;
}

// Every value of the message into a new item.
ComPtr<ISolvanItem> CopyOfValues(ISolvanMessage* message) {
  ComPtr<TDictionary> copy = TDictionary::CreateCounted();
  ComPtr<ISolvanItem> item;
  // The item holds its own reference, so the dictionary lives on when copy goes out of scope.
  OleCheck(copy->QueryInterface(ISolvanItem::kIID, reinterpret_cast<void**>(item.put())));
  ComPtr<ISolvanItem> source;
  OleCheck(message->QueryInterface(ISolvanItem::kIID, reinterpret_cast<void**>(source.put())));
  OleCheck(item->CopyFrom(source.get()));
  return item;
}

}  // namespace

// The thread starts here, so on_failure can run on it before the caller has the finished object.
// The callback must not destroy this object, because the destructor joins that same thread.
TPingThread::TPingThread(std::function<void()> on_failure) : on_failure_(std::move(on_failure)) {
  thread_ = std::thread([this] { Execute(); });
}

TPingThread::~TPingThread() {
  Terminate();
  if (thread_.joinable()) thread_.join();
}

void TPingThread::Terminate() { terminated_ = true; }

void TPingThread::Execute() {
  bool failed = false;
  try {
    // The pong event comes first: whoever sees the ping event may ping at
    // once and finds its answer event there.
    solvan::kernel::NamedEvent pong = solvan::kernel::NamedEvent::Create(kServicePongEventName, false, false);
    solvan::kernel::NamedEvent ping = solvan::kernel::NamedEvent::Create(kServicePingEventName, false, false);
    while (!terminated_) {
      // The wait is bounded so that terminated_ is looked at again; Terminate only sets the flag
      // and does not wake the thread, so a stop can take about 200 ms.
      if (ping.Wait(200)) {
        // Counted before answering, so a pinger that has its pong sees it counted.
        ++answered_;
        pong.Set();
      }
    }
  } catch (const std::exception&) {
    DebugTrace("SOLVAN:SERVICE:Unable to create ping or pong events");
    failed = true;
  }
  // Cleared before the callback, which therefore already finds the thread marked as not running. A
  // normal Terminate leaves failed false and calls nothing.
  running_ = false;
  if (failed && on_failure_) on_failure_();
}

bool PingService(int timeout_ms) {
  DebugLogger->Log("Pinging service process");
  std::optional<solvan::kernel::NamedEvent> ping;
  try {
    ping.emplace(solvan::kernel::NamedEvent::Create(kServicePingEventName, false, false));
  } catch (const std::exception& e) {
    DebugLogger->LogFmt("Unable to create service ping event : %s", {std::string(e.what())});
    return false;
  }
  // Create also succeeds when nobody has the event, so already_existed() is what tells a listening
  // service from an event made just now by this call.
  if (!ping->already_existed()) {
    DebugLogger->Log("Service process ping failed because ping event does not already exist");
    return false;
  }
  ping->Set();
  std::optional<solvan::kernel::NamedEvent> pong;
  try {
    pong.emplace(solvan::kernel::NamedEvent::Create(kServicePongEventName, false, false));
  } catch (const std::exception& e) {
    DebugLogger->LogFmt("Unable to create service pong event : %s", {std::string(e.what())});
    return false;
  }
  // The ping thread makes its pong event before its ping event, so a missing pong here means the
  // answering side is not in place.
  if (!pong->already_existed()) {
    DebugLogger->Log("Service process ping failed because pong event does not already exist");
    return false;
  }
  bool answered;
  try {
    answered = pong->Wait(timeout_ms);
  } catch (const std::exception&) {
    DebugLogger->Log("Service process ping failed - invalid result waiting for pong");
    return false;
  }
  if (!answered) {
    DebugLogger->Log("Service process ping timed out");
    return false;
  }
  DebugLogger->Log("Got pong from service process. OK.");
  return true;
}

bool solvan::ipc::ServiceMutexHeld() {
  try {
    // Only whether the name was already taken matters; the temporary mutex object is gone when the
    // statement ends. An exception reads as not held.
    return solvan::kernel::NamedMutex::Create(kServiceMutexName).already_existed();
  } catch (const std::exception&) {
    return false;
  }
}

bool solvan::ipc::ServiceOwnsServiceModePlugins() {
  if (PingService(500)) return true;
  // A service that holds the mutex but does not answer still counts as the owner, which keeps its
  // plugins from being started a second time here.
  if (!ServiceMutexHeld()) return false;
  MainLogger->Log("Service process is running but not responding to pings, service mode plugins are not started here");
  return true;
}

bool StartService(const TServiceStartOptions& options) {
  // This comes before the ping, so a disabled service gives false even if one is running.
  if (!options.Enabled) {
    MainLogger->Log("Service is disabled, it will not be started automatically");
    return false;
  }
  DebugLogger->Log("Finding service process");
  if (PingService(500)) {
    DebugLogger->Log("No need to run service process because it is already running and responding to pings");
    return true;
  }
  DebugLogger->Log("Attempting to start service process");
  std::vector<std::string> args = {options.ProgramPath, "-service"};
  if (options.Debug) args.push_back("-debug");
  std::vector<char*> argv;
  // argv points into the strings of args, so args must be complete before this loop and must
  // outlive the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Keeps the part up to the last slash: "/opt/app/main" gives "/opt/app/". Without a slash rfind
  // returns npos, npos + 1 wraps to 0, and the empty result becomes "./".
  std::string folder = options.ProgramPath.substr(0, options.ProgramPath.rfind('/') + 1);
  if (folder.empty()) folder = "./";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // no inherited handles
  pid_t pid = 0;
  int rc = posix_spawn(&pid, options.ProgramPath.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so rc rather than errno goes to strerror.
  if (rc != 0) {
    MainLogger->LogFmt("Failed to start service process : %s", {std::string(std::strerror(rc))});
    return false;
  }
  // The service outlives this instance's interest in it; reap it when it ends.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The detached thread can outlive this call, so it shares ownership of the flag instead of
  // referring to a local. A wait interrupted by a signal is repeated.
  std::thread([pid, ended] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *ended = true;
  }).detach();

  DebugLogger->LogFmt("Service process started : pid = %u", {static_cast<uint32_t>(pid)});
  DebugLogger->Log("Waiting for process to initialize");
  // Ready once its ping thread has made the ping event.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
  // However this loop ends, the pings below follow and they alone decide the result.
  for (;;) {
    if (*ended) {
      DebugLogger->LogFmt("There was an error in WaitForInputIdle : %s", {std::string(std::strerror(ESRCH))});
      break;
    }
    // Open is used rather than Create, so that looking for the event does not bring it into being.
    if (solvan::kernel::NamedEvent::Open(kServicePingEventName)) {
      DebugLogger->Log("Process is ready");
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      DebugLogger->Log("Process is not ready yet, will try to ping");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Each round takes at most about 500 ms of ping and 500 ms of sleep, so four rounds add up to 4
  // seconds after the 3 seconds allowed above.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (PingService(500)) {
      DebugLogger->Log("Service process is running and responding to pings");
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  MainLogger->Log("Service process is not responding to pings");
  return false;
}

void solvan::ipc::AnnounceToNewPeer(const TServiceHost& host, bool service_enabled) {
  OleCheck(host.NewMessage("service.review-config")->Send());
  if (!service_enabled) OleCheck(host.NewMessage("service.shutdown")->Send());
}

bool HandleServiceMessage(ISolvanMessage* message, const TServiceHost& host) {
  VARIANT_BOOL matches = 0;
  OleCheck(message->SubjectIs("service.*", &matches));
  // True tells the caller that the message is not a service subject. Anything matching "service.*"
  // ends in false, whether or not the table has an entry for it.
  if (!matches) return true;
  // The peers send these subjects in lower case, and only so are they acted on.
  static const solvan::kit::SubjectTable<void (*)(ISolvanMessage*, const TServiceHost&)> kSubjects{
      {"service.shutdown", [](ISolvanMessage*, const TServiceHost& h) { h.Halt(); }},
      {"service.ping",
       [](ISolvanMessage* m, const TServiceHost& h) {
         ComPtr<ISolvanMessage> pong = h.NewMessage("service.pong");
         ComPtr<ISolvanItem> values;
         OleCheck(m->QueryInterface(ISolvanItem::kIID, reinterpret_cast<void**>(values.put())));
         // The pong carries the values of the ping, so the sender can recognise its own request;
         // it goes back to the source window only.
         OleCheck(pong->CopyFrom(values.get()));
         int32_t source = 0;
         OleCheck(m->get_SourceHandle(&source));
         OleCheck(pong->SendTo(source));
       }},
      {"service.start-full-time-plugin",
       [](ISolvanMessage* m, const TServiceHost& h) {
         // A missing plugin-id reads as an empty string and is caught by the test below.
         std::string id = VariantToString(ValueOf(m, "plugin-id", Variant(std::string())));
         if (id.empty()) {
           DebugLogger->Log("Request to start a full time plugin has blank plugin-id");
         } else if (h.FindByPluginId(id)) {
           DebugLogger->LogFmt("Plugin ID %s is already running", {id});
         } else {
           // The copy lives only until LaunchPlugin returns, so a host that keeps the item needs
           // its own reference.
           h.LaunchPlugin(id, CopyOfValues(m).get());
         }
       }},
      {"service.review-config", [](ISolvanMessage*, const TServiceHost& h) { h.ReviewConfiguration(); }},
  };
  kSubjects.Dispatch(SubjectOf(message), message, host);
  return false;
}

void ReviewConfiguration(const TConfigurationReview& review, const TServiceHost& host) {
  DebugLogger->Log("Reviewing config");
  if (!review.Loaded) return;
  int32_t time = GetFileAge(review.FileName);
  // Skips the reload only for an equal, recorded time. A time of -1 is not accepted as unchanged,
  // even if -1 was recorded before.
  if (review.RecordedTime && time == *review.RecordedTime && time != -1) {
    DebugLogger->Log("Config file has not changed");
    return;
  }
  DebugLogger->Log("Config file has changed, reloading");
  // Must come before Plugins(), so that the list is read from the reopened configuration.
  review.Reopen();
  for (const TConfiguredPlugin& plugin : review.Plugins()) {
    TPlugin* running = host.FindByPluginId(plugin.PluginId);
    if (plugin.Enabled) {
      // Missing properties or a value that is not a boolean count as false. An enabled
      // service-mode plugin is launched if absent and left alone if running; an enabled one
      // without service mode is unloaded if running.
      bool service_mode =
          plugin.Properties && VarToBoolDef(ValueOf(plugin.Properties.get(), "service-mode", Variant(false)), false);
      if (service_mode && !running)
        host.LaunchPlugin(plugin.PluginId, plugin.Properties.get());
      else if (running && !service_mode)
        host.UnloadPlugin(running);
    } else if (running) {
      // The name is logged before the unload, while the plugin is still there to ask.
      DebugLogger->LogFmt("Shutting down %s", {running->Name()});
      host.UnloadPlugin(running);
    }
  }
}
