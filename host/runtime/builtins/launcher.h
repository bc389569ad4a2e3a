// The program launcher built-in: starts outside programs on request
// ("standard-action.execute", answered with "execute.done" once the program
// ended or the delay passed), opens files with the desktop's default
// application ("standard-action.shell-execute"), and answers "script.run".
//
// Programs are started with an argument vector, never through a shell: the
// "params" text is split once with shell-like quoting and no expansion.
// Requests of network clients run at most kMaxNetworkLaunches at once; the
// others fail with the launcher's "Unable to start" line and are answered at
// once.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "host/runtime/bus/plugin_record.h"

// The request of one "standard-action.execute", copied for its thread.
struct TLaunchRequest {
  std::string Program, Params, Dir, Window;
  int Delay = 0;  // seconds
  bool Wait = false;
};

namespace solvan::builtins {

inline constexpr int kMaxNetworkLaunches = 8;

// The argument vector of a request: the program, then "params" split with
// shell-like quoting. Throws std::runtime_error for params that do not parse
// (an unclosed quote).
std::vector<std::string> LaunchArguments(const std::string& program, const std::string& params);

// Starts the program as a new process in dir (the program's own folder when
// empty); the process id, or -1 with the reason in *error.
pid_t StartProgram(const std::string& program, const std::string& params, const std::string& dir,
                   std::string* error);

// The script file "script.run" looks for: without a folder in the root's
// "scripts/" folder, with ".solvan-script" appended unless it has that extension.
std::string ScriptFileName(const std::string& script, const std::string& root_folder);

}  // namespace solvan::builtins

class TProgramLauncherBI : public TPlugin {
 public:
  TProgramLauncherBI();
  // Tells running launcher threads to stop and waits for them.
  ~TProgramLauncherBI() override;

  HRESULT HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) override;

  // Starts the request's thread; its "execute.done" goes to requester. A
  // request from the network beyond the limit starts nothing.
  void Execute(const TLaunchRequest& request, int32_t requester, bool from_network = false);
  // Opens the file (trimmed; nothing when empty) with its default application.
  void ShellExecute(const std::string& file);
  void RunScript(const std::string& script);

  int RunningCount();
  // Between "plugin.loaded" and "plugin.closing".
  bool Loaded() const { return loaded_; }

  // Where scripts are looked for; the install root folder when empty.
  std::string RootFolder;

 private:
  struct Shared;
  struct Job;
  void Run(Job* job);
  void Reap();
  // "execute.done" to the requester, from the loop.
  void PostDone(int32_t requester);

  bool loaded_ = false;
  uint32_t target_ = 0;
  std::shared_ptr<Shared> shared_;
  std::vector<std::unique_ptr<Job>> jobs_;
};
