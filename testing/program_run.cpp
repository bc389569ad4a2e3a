/*
 * Sets up one installation per object and keeps the children started in it in one list, children_.
 * The constructor fills the folder, registers the type library and writes the installation key
 * before a child can start. Start adds a child to the list, Wait takes it out once it has ended,
 * and the destructor kills whatever is left. All children write to the same two output files,
 * which tests can poll with WaitForText.
 */
#include "testing/program_run.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "platform/typelib/typelib.h"

using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::typelib::LoadTypeLibFile;
using solvan::files::kInstallKeyPath;
using solvan::process::TChildOptions;
using solvan::process::TChildOutput;
using solvan::process::TChildProcess;

namespace solvan::testing {

namespace fs = std::filesystem;

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ProgramRun::ProgramRun(std::string program, std::string_view stem) : program_(std::move(program)), folder_(stem) {
  const std::string& base = Base();
  for (const char* f : {"root", "data", "plugins", "library", "run"}) fs::create_directories(base + f);
  const fs::path stage = fs::path(program_).parent_path();
  // copy_file throws when the source is missing or the target already exists, so the folder must
  // start out without this file.
  fs::copy_file(stage / "wizard.xml", base + "root/wizard.xml");
  // The program finds the suite's type library through the registry.
  const std::string typelib = (stage / "SolvanSuite.tlb").string();
  if (RegisterTypeLib(LoadTypeLibFile(typelib).get(), typelib) != S_OK)
    throw std::runtime_error("cannot register " + typelib);
  RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
  key.SetString("root", base + "root/");
  key.SetString("data", base + "data/");
  key.SetString("plugins", base + "plugins/");
  key.SetString("library", base + "library/");
  ::setenv("SOLVAN_RUNTIME_DIR", (base + "run").c_str(), 1);
}

ProgramRun::~ProgramRun() {
  // Killed at once; the group goes with each as it is reaped.
  for (const auto& child : children_) ::kill(child->pid(), SIGKILL);
  children_.clear();
  ::unsetenv("SOLVAN_RUNTIME_DIR");
}

pid_t ProgramRun::Start(const std::vector<std::string>& args) { return Start(program_, args); }

pid_t ProgramRun::Start(const std::string& program, const std::vector<std::string>& args) {
  TChildOptions options{{program}, "", false};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.output = TChildOutput::Files;
  options.output_file = Stdout();
  options.error_file = Stderr();
  try {
    // The constructor throws before push_back is reached, so a failed start leaves the list as it
    // was.
    children_.push_back(std::make_unique<TChildProcess>(options));
  } catch (const std::system_error&) {
    return 0;
  }
  return children_.back()->pid();
}

bool ProgramRun::Ended(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child unreaped, so a later Wait can still read its exit code. With WNOHANG
  // a running child gives success without a pid, hence the comparison with si_pid.
  return pid <= 0 || (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid);
}

int ProgramRun::Wait(pid_t pid, int seconds) {
  auto child = std::find_if(children_.begin(), children_.end(), [pid](const auto& c) { return c->pid() == pid; });
  // A child that runs past the time stays in the list, so it can be waited for again or killed by
  // the destructor. An unknown pid also gives -1.
  if (child == children_.end() || !(*child)->Wait(seconds * 1000)) return -1;
  // Read before erase, which destroys the process object; a second Wait for the same pid then
  // gives -1.
  const int code = (*child)->ExitCode();
  children_.erase(child);
  return code;
}

bool ProgramRun::WaitForText(const std::string& file, const std::string& text, int seconds) const {
  // One look every 20 ms: 20 seconds make 1000 looks. A file not yet created reads as empty and
  // simply counts as a miss.
  for (int i = 0; i < seconds * 50; ++i) {
    if (ReadTextFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace solvan::testing
