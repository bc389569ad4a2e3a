// A stand-in for the main program's life around the outside-quit watcher and
// the start check: "run LOG READY" starts the watcher, runs the loop and logs
// a normal shutdown; "start ROLE" refuses a start ("service" or "ui") while the
// start-blocking marker exists.
#include <fstream>
#include <string>

#include "foundation/loggers.h"
#include "host/runtime/ipc/outside_quit.h"
#include "platform/loop/message_loop.h"

using solvan::loop::MessageLoop;
using solvan::logging::NewMainLogFileLogger;
using solvan::ipc::StartIsBlocked;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "start") return StartIsBlocked(std::string(argv[2]) == "service") ? 3 : 0;
  if (mode != "run" || argc < 4) return 2;
  MainLogger = NewMainLogFileLogger(argv[2]);
  MessageLoop& loop = MessageLoop::Instance();
  StartKillSwitch();
  MainLogger->Log("Ready.");
  const std::string ready = argv[3];
  loop.Post([ready] { std::ofstream(ready) << "running"; });
  loop.Run();
  MainLogger->Log("closing");
  MainLogger->Log("Closed");
  StopKillSwitch();
  MainLogger->Flush();
  return 0;
}
