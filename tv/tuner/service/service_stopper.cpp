/*
 * Remembers services with their running state at the time of Add, so that StopAll and RestartAll
 * act on the same set. OpenService returns false for every name here, so Add returns before
 * recording anything and both loops run over an empty list.
 */
#include "tv/tuner/service/service_stopper.h"

namespace solvan::tv::service {

bool TServiceManager::Connect(const std::string&, const std::string&) {
  connected_ = true;
  return true;
}

bool TServiceManager::OpenService(const std::string&) {
  // No service control manager: no service can be opened.
  current_.clear();
  return false;
}

bool TServiceManager::Stop() { return false; }
bool TServiceManager::Start() { return false; }
int TServiceManager::GetState() const { return 0; }
bool TServiceManager::IsRunning() const { return false; }

TServiceStopper::TServiceStopper() { manager_.Connect(); }

void TServiceStopper::Add(const std::string& name) {
  if (!manager_.OpenService(name)) return;
  services_.emplace_back(name, manager_.IsRunning());
}

void TServiceStopper::StopAll() {
  // The manager holds one current service, so each name is opened again before the call that acts
  // on it.
  for (const auto& [name, running] : services_)
    if (running && manager_.OpenService(name)) manager_.Stop();
}

void TServiceStopper::RestartAll() {
  for (const auto& [name, running] : services_)
    if (running && manager_.OpenService(name)) manager_.Start();
}

}  // namespace solvan::tv::service
