// The service instance of the main program and how the user-interface
// instance finds, starts and pings it: the single-instance mutexes, the ping
// and pong events with the service's answering thread, the "service.*"
// subjects and the configuration review that keeps the service's plug-ins in
// step with the configuration.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "host/runtime/bus/plugin_record.h"
#include "interfaces/host.h"

namespace solvan::ipc {

inline constexpr const char* kInstanceMutexName = "solvan.single-instance";
inline constexpr const char* kServiceMutexName = "solvan.service.single-instance";
inline constexpr const char* kServicePingEventName = "solvan.service.ping";
inline constexpr const char* kServicePongEventName = "solvan.service.pong";

}  // namespace solvan::ipc

// The service instance's answering thread: sets the pong event for every ping
// within about 200 ms, and notices termination as quickly.
class TPingThread {
 public:
  // on_failure runs on the ping thread when the events cannot be made or
  // waiting on them fails; the service instance then ends itself, since a
  // service that no longer answers would make the user-interface instance
  // run the same service-mode plug-ins beside it.
  explicit TPingThread(std::function<void()> on_failure = {});
  // Asks the thread to terminate and waits for it.
  ~TPingThread();
  TPingThread(const TPingThread&) = delete;
  TPingThread& operator=(const TPingThread&) = delete;

  void Terminate();
  // False once the thread has ended (terminated or failed).
  bool Running() const { return running_; }
  // Pings answered so far.
  uint32_t Answered() const { return answered_; }

 private:
  void Execute();
  std::function<void()> on_failure_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> running_{true};
  std::atomic<uint32_t> answered_{0};
  std::thread thread_;
};

// The user-interface instance's ping: true when the service answered within
// the time-out. Logs each step to the debug logger.
bool PingService(int timeout_ms);

namespace solvan::ipc {

// Whether a service instance exists, by its single-instance mutex.
bool ServiceMutexHeld();

// Whether the service-mode plug-ins belong to the service instance, for the
// user-interface instance: true when the service answers a ping (500 ms), and
// also when it does not answer but holds its mutex (logged), so the two never
// run the same service-mode plug-ins at once.
bool ServiceOwnsServiceModePlugins();

}  // namespace solvan::ipc

struct TServiceStartOptions {
  bool Enabled = false;       // the general setting "service-enabled"
  std::string ProgramPath;    // the program's full path
  bool Debug = false;         // the option "debug" was given
};

// Starts "<program> -service [-debug]" when enabled and no service answers,
// from the program's folder, then pings it up to 4 times. True when a service
// answers at the end (also one that already ran).
bool StartService(const TServiceStartOptions& options);

// What the "service.*" handling and the configuration review reach of the
// main object.
struct TServiceHost {
  // A new ordinary message from the main object.
  std::function<solvan::com::ComPtr<ISolvanMessage>(const std::string& subject)> NewMessage;
  // Halts the process (the exit procedure runs the shutdown).
  std::function<void()> Halt;
  // The queue's record with the plug-in id, or null.
  std::function<TPlugin*(const std::string& plugin_id)> FindByPluginId;
  std::function<void(const std::string& plugin_id, ISolvanItem* properties)> LaunchPlugin;
  std::function<void(TPlugin* record)> UnloadPlugin;
  std::function<void()> ReviewConfiguration;
};

namespace solvan::ipc {

// The queue's peer-connected handler in either role: sends
// "service.review-config" to everyone, then "service.shutdown" when the
// service is not enabled.
void AnnounceToNewPeer(const TServiceHost& host, bool service_enabled);

}  // namespace solvan::ipc

// The service instance's handling of a message: false (consumed) for every
// "service.*" subject, true (continue) for any other.
bool HandleServiceMessage(ISolvanMessage* message, const TServiceHost& host);

// One "plugin" element of the configuration, as the review needs it.
struct TConfiguredPlugin {
  std::string PluginId;
  bool Enabled = true;
  solvan::com::ComPtr<ISolvanItem> Properties;  // PropertiesToItem of the element
};

struct TConfigurationReview {
  bool Loaded = false;                 // a configuration is open
  std::string FileName;                // the configuration document's file
  int32_t* RecordedTime = nullptr;     // the configuration time the main object keeps
  // Reopens the configuration (and records its new time).
  std::function<void()> Reopen;
  // The "plugin" elements in document order, read after Reopen.
  std::function<std::vector<TConfiguredPlugin>()> Plugins;
};

// Reloads a changed configuration and launches the enabled service-mode
// plug-ins that do not run, unloading running ones that lost service mode or
// were disabled.
void ReviewConfiguration(const TConfigurationReview& review, const TServiceHost& host);
