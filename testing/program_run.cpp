#include "testing/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "platform/typelib/typelib.h"

using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::typelib::LoadTypeLibFile;
using solvan::files::kInstallKeyPath;

extern char** environ;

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
  for (pid_t pid : children_) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::unsetenv("SOLVAN_RUNTIME_DIR");
}

pid_t ProgramRun::Start(const std::vector<std::string>& args) { return Start(program_, args); }

pid_t ProgramRun::Start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, Stderr().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 1, Stdout().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return 0;
  children_.push_back(pid);
  return pid;
}

int ProgramRun::Wait(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::erase(children_, pid);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

bool ProgramRun::WaitForText(const std::string& file, const std::string& text, int seconds) const {
  for (int i = 0; i < seconds * 50; ++i) {
    if (ReadTextFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace solvan::testing
