// Stands in for the service instance: holds the service mutex, answers pings,
// and ends after the seconds given (default 10) or when killed. Started with
// "-service"; writes its arguments and folder to the file $SERVICE_PROBE_OUT.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "host/runtime/ipc/service_instance.h"
#include "platform/kernel/kernel.h"

using solvan::ipc::kServiceMutexName;

int main(int argc, char** argv) {
  if (const char* out = std::getenv("SERVICE_PROBE_OUT")) {
    std::ofstream file(out);
    for (int i = 1; i < argc; ++i) file << argv[i] << "\n";
    char folder[4096];
    if (getcwd(folder, sizeof folder)) file << folder << "\n";
  }
  solvan::kernel::NamedMutex mutex = solvan::kernel::NamedMutex::Create(kServiceMutexName);
  TPingThread ping;
  std::this_thread::sleep_for(std::chrono::seconds(10));
  return 0;
}
