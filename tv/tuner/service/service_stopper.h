// Stopping the operating-system services that would compete with the tuner
// service for the tuner cards, and starting them again when it stops.
//
// Linux has no service control manager and none of those services, so the
// manager here opens no service: nothing is recorded, stopped or started,
// the path the stopper takes for any service it cannot open.
//
// Threading: the tuner service's start and stop, on one thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace solvan::tv::service {

class TServiceManager {
 public:
  // The local machine's default database with all access when empty.
  bool Connect(const std::string& machine = "", const std::string& database = "");
  // Makes the named service the current one; false when it cannot be opened.
  bool OpenService(const std::string& name);
  bool Stop();
  bool Start();
  // 0 when no service is open.
  int GetState() const;
  bool IsRunning() const;

 private:
  bool connected_ = false;
  std::string current_;
};

class TServiceStopper {
 public:
  TServiceStopper();
  // Records the service with whether it runs now, when it can be opened.
  void Add(const std::string& name);
  // Sends the stop control to every recorded service that was running, in
  // the order added; results are ignored.
  void StopAll();
  // Starts every recorded service that was running, in the order added.
  void RestartAll();
  // Name and "was running", in the order added.
  const std::vector<std::pair<std::string, bool>>& Services() const { return services_; }

 private:
  TServiceManager manager_;
  std::vector<std::pair<std::string, bool>> services_;
};

// The three services the tuner service stops at its start, in this order.
inline constexpr const char* kConflictingServices[] = {"ehRecvr", "ehSched", "ehRec"};

}  // namespace solvan::tv::service
