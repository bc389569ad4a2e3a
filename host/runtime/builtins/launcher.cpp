/*
 * Starts programs, opens files and looks up scripts on request from the message bus. Each accepted
 * launch gets a Job with its own thread, which starts the program, waits as the request asks, has
 * "execute.done" sent and finally reaps the child process. The threads send no messages
 * themselves: they post to the message loop, which sends the answer while the plug-in is loaded.
 * The job list is not locked, so the methods that touch it belong on one thread, whereas the stop
 * flag is shared under a mutex. Destruction cuts the threads' waits short and joins them.
 */
#include "host/runtime/builtins/launcher.h"

#include <gio/gio.h>
#include <glib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "foundation/install_folders.h"
#include "foundation/loggers.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "host/runtime/builtins/builtin_support.h"
#include "foundation/plugin_kit/subject_table.h"
#include "host/runtime/bus/message_queue.h"
#include "platform/loop/message_loop.h"

using solvan::com::ComPtr;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::builtins::LaunchArguments;
using solvan::builtins::MessageSubject;
using solvan::builtins::MessageText;
using solvan::builtins::NewRecordMessage;
using solvan::builtins::ScriptFileName;
using solvan::builtins::StartProgram;

extern char** environ;

std::vector<std::string> solvan::builtins::LaunchArguments(const std::string& program, const std::string& params) {
  std::vector<std::string> args{program};
  // Blank parameters return early because g_shell_parse_argv reports an empty command line as an
  // error.
  if (Trim(params).empty()) return args;
  gint argc = 0;
  gchar** argv = nullptr;
  GError* error = nullptr;
  if (!g_shell_parse_argv(params.c_str(), &argc, &argv, &error)) {
    // The message is copied before g_clear_error frees it.
    std::string reason = error ? error->message : "unreadable parameters";
    g_clear_error(&error);
    throw std::runtime_error("Invalid program parameters : " + reason);
  }
  // The program stays one argument even when its name contains spaces. Parameters of -f "my file"
  // add two more: -f and my file.
  for (gint i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  return args;
}

pid_t solvan::builtins::StartProgram(const std::string& program, const std::string& params, const std::string& dir,
                   std::string* error) {
  std::vector<std::string> args;
  try {
    args = LaunchArguments(program, params);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return -1;
  }
  // The program keeps its meaning when the process changes folder.
  std::string path = program;
  // The child changes folder before the program is loaded, so a relative path must be made
  // absolute first. With /srv as current folder, tools/run becomes /srv/tools/run. A bare name is
  // left alone for the PATH search.
  if (path.find('/') != std::string::npos && path[0] != '/') {
    char* cwd = g_get_current_dir();
    path = std::string(cwd) + "/" + path;
    g_free(cwd);
  }
  std::string folder = dir;
  // For /opt/app/run the default folder is /opt/app/. A bare name without dir inherits the current
  // folder.
  if (folder.empty() && path.find('/') != std::string::npos) folder = path.substr(0, path.rfind('/') + 1);

  std::vector<char*> argv;
  // The pointers refer into the strings of args, which must stay unchanged until the spawn call
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  const bool search = path.find('/') == std::string::npos;
  // Both spawn calls return the error number instead of setting errno, so rc is what goes to
  // strerror.
  const int rc = search ? posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ)
                        : posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return -1;
  }
  // The caller takes over the child and has to reap it with waitpid.
  return pid;
}

std::string solvan::builtins::ScriptFileName(const std::string& script, const std::string& root_folder) {
  std::string name = script;
  // The root folder is joined without a separator, so it must end with a slash.
  if (name.find('/') == std::string::npos) name = root_folder + "scripts/" + name;
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a folder name: "a.b/run" has no extension and becomes
  // "a.b/run.solvan-script". Another extension is kept, so "run.txt" becomes
  // "run.txt.solvan-script".
  const std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                              ? std::string()
                              : name.substr(dot + 1);
  if (!SameText(ext, "solvan-script")) name += ".solvan-script";
  return name;
}

// What the destructor uses to interrupt sleeping launch threads; stop is read and written under
// lock.
struct TProgramLauncherBI::Shared {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
};

// One launch and its thread. It lives on the heap so that the thread's pointer stays valid when
// the job list grows or shrinks.
struct TProgramLauncherBI::Job {
  TLaunchRequest request;
  int32_t requester = 0;
  bool from_network = false;
  std::thread thread;
  std::atomic<bool> finished{false};
};

TProgramLauncherBI::TProgramLauncherBI()
    : TPlugin("BuiltIns.ProgramLauncher"),
      target_(MessageLoop::Instance().RegisterTarget()),
      shared_(std::make_shared<Shared>()) {}

TProgramLauncherBI::~TProgramLauncherBI() {
  // The target goes first because the callbacks that PostDone posts to it hold a pointer to this
  // object.
  MessageLoop::Instance().DestroyTarget(target_);
  {
    // Setting the flag under the lock keeps a thread from missing the wake-up between testing stop
    // and going to sleep. Only the waits end; the started programs are not killed.
    std::lock_guard<std::mutex> lock(shared_->lock);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  for (auto& job : jobs_)
    if (job->thread.joinable()) job->thread.join();
}

// Joins and removes finished jobs. The join is short, because a thread sets finished as its last
// step.
void TProgramLauncherBI::Reap() {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if ((*it)->finished) {
      (*it)->thread.join();
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

int TProgramLauncherBI::RunningCount() {
  Reap();
  return static_cast<int>(jobs_.size());
}

void TProgramLauncherBI::Execute(const TLaunchRequest& request, int32_t requester, bool from_network) {
  // Finished jobs are removed first so that they do not count towards the network limit.
  Reap();
  // With seven network jobs in the list another one starts; with eight it is refused. A job counts
  // until its program has been reaped, which can be long after its "execute.done".
  if (from_network && std::count_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return j->from_network; }) >=
                          solvan::builtins::kMaxNetworkLaunches) {
    DebugLogger->Log("Unable to start \"" + request.Program + "\" : " +
                     std::to_string(solvan::builtins::kMaxNetworkLaunches) +
                     " programs started from the network are running");
    // A refused request is answered too, so the requester is not left waiting.
    PostDone(requester);
    return;
  }
  auto job = std::make_unique<Job>();
  job->request = request;
  job->requester = requester;
  job->from_network = from_network;
  // The plain pointer is taken before ownership moves into the list, and the job is in the list
  // before its thread starts.
  Job* j = job.get();
  jobs_.push_back(std::move(job));
  j->thread = std::thread([this, j] { Run(j); });
}

void TProgramLauncherBI::Run(Job* job) {
  const TLaunchRequest& r = job->request;
  auto shared = shared_;
  // Waits up to `ms`; false when told to stop.
  auto pause = [&](std::chrono::milliseconds ms) {
    std::unique_lock<std::mutex> lock(shared->lock);
    // wait_for returns the value of stop, whether it woke early or timed out, so the negation
    // means the full time has passed.
    return !shared->wake.wait_for(lock, ms, [&] { return shared->stop; });
  };
  pid_t pid = -1;
  bool running = false;
  // An empty program name starts nothing, and a failed start is only logged. Both cases still go
  // through the delay and are answered.
  if (!r.Program.empty()) {
    std::string error;
    pid = StartProgram(r.Program, r.Params, r.Dir, &error);
    running = pid > 0;
    if (!running) DebugLogger->Log("Unable to start \"" + r.Program + "\" : " + error);
  }
  auto reaped = [&] {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the program runs. ECHILD counts as ended, since there
    // is no child left to wait for and the polling loops would otherwise go on until stopped.
    const pid_t w = waitpid(pid, &status, WNOHANG);
    return w == pid || (w < 0 && errno == ECHILD);
  };
  // A waited-for program is polled ten times a second and Delay is ignored; otherwise Delay alone
  // sets the time of the answer.
  if (running && r.Wait) {
    while (!reaped()) {
      if (!pause(std::chrono::milliseconds(100))) break;
    }
    running = false;
  } else {
    // The delay is slept in steps of one second, and a count of zero or less passes straight
    // through.
    for (int i = 0; i < r.Delay; ++i)
      if (!pause(std::chrono::seconds(1))) break;
  }
  PostDone(job->requester);
  // A program not waited for is reaped once it ends, so it leaves no zombie behind.
  if (running) {
    while (!reaped()) {
      if (!pause(std::chrono::milliseconds(250))) break;
    }
  }
  // This must stay the last statement: once it is set, Reap may join the thread and free the job.
  job->finished = true;
}

void TProgramLauncherBI::PostDone(int32_t requester) {
  // Launch threads come through here too, so loaded_ is read and the message is sent on the loop's
  // side. Answers that arrive after "plugin.closing" are dropped.
  MessageLoop::Instance().PostTo(target_, [this, requester] {
    if (!loaded_) return;
    try {
      OleCheck(NewRecordMessage(*this, "execute.done")->SendTo(requester));
    } catch (const std::exception& e) {
      MainLogger->LogException("Sending execute.done", e);
    }
  });
}

void TProgramLauncherBI::ShellExecute(const std::string& file) {
  const std::string name = Trim(file);
  if (name.empty()) return;
  // This GLib call accepts a path or a URI, and a relative path is taken from the current folder.
  GFile* gfile = g_file_new_for_commandline_arg(name.c_str());
  gchar* uri = g_file_get_uri(gfile);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    // A failure is logged and not thrown, so the sender of the request is not told.
    DebugLogger->Log("Unable to open \"" + name + "\" : " + (error ? error->message : "no application"));
    g_clear_error(&error);
  }
  g_free(uri);
  g_object_unref(gfile);
}

void TProgramLauncherBI::RunScript(const std::string& script) {
  const std::string file = ScriptFileName(script, RootFolder.empty() ? GetRootFolder() : RootFolder);
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    const std::string line = "Unable to run script \"" + file + "\". The file does not exist";
    if (ComPtr<ISolvanSystem> system = GetSystem())
      system->Log(line);
    else
      Log(line);
  }
  // There is no script engine: an existing script is not run.
}

HRESULT TProgramLauncherBI::HandleMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) {
  return Safe(
      [&] {
        using Self = TProgramLauncherBI;
        static const solvan::kit::SubjectTable<bool (*)(Self&, ISolvanMessage*)> kSubjects{
            {"plugin.loaded",
             [](Self& self, ISolvanMessage*) {
               self.loaded_ = true;
               self.SubjectMasks().Add("standard-action.execute");
               self.SubjectMasks().Add("standard-action.shell-execute");
               self.SubjectMasks().Add("script.*");
               return false;
             }},
            {"plugin.closing",
             [](Self& self, ISolvanMessage*) {
               // From here on PostDone's callbacks send nothing, although launch threads may keep
               // running until destruction.
               self.loaded_ = false;
               return false;
             }},
            {"standard-action.execute",
             [](Self& self, ISolvanMessage* m) {
               TLaunchRequest r;
               r.Program = MessageText(m, "program");
               r.Params = MessageText(m, "params");
               r.Dir = MessageText(m, "dir");
               r.Window = MessageText(m, "window");
               Variant v;
               OleCheck(m->get_Values(Variant("delay"), &v));
               // A delay that cannot be read as a number counts as 0, and an unreadable wait
               // counts as false.
               r.Delay = VarToIntDef(v, 0);
               OleCheck(m->get_Values(Variant("wait"), &v));
               r.Wait = VarToBoolDef(v, false);
               int32_t requester = 0;
               OleCheck(m->get_SourceHandle(&requester));
               // The network limit depends on the kind recorded for the sender in the queue, not
               // on a value in the message.
               auto* queue = dynamic_cast<TMessageSender*>(self.Queue.get());
               const bool from_network =
                   queue && queue->FindSender(static_cast<uint32_t>(requester)).RecordKind == kNetworkPluginKind;
               self.Execute(r, requester, from_network);
               // The launch request is consumed, unlike the other subjects handled here, which
               // travel on.
               return true;
             }},
            {"standard-action.shell-execute",
             [](Self& self, ISolvanMessage* m) {
               self.ShellExecute(MessageText(m, "file"));
               return false;
             }},
            {"script.run",
             [](Self& self, ISolvanMessage* m) {
               self.RunScript(MessageText(m, "script"));
               return false;
             }},
        };
        *continue_delivery = ToVariantBool(!kSubjects.Dispatch(FoldCase(MessageSubject(message)), *this, message));
      },
      continue_delivery);
}
