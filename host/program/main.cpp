// The main program: one executable in a user-interface or a service role.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/loggers.h"
#include "foundation/path_utils.h"
#include "host/program/program_host.h"
#include "host/runtime/program/main_object.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"

using solvan::com::MakeCom;
using solvan::loop::MessageLoop;
using solvan::program::NewScreenEngine;
using solvan::program::RunExitProcedure;

namespace {

std::string ProgramPath(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return self.string();
  return std::filesystem::absolute(argv0, ec).string();
}

// The start-up benchmark's reference is this program built without its screen
// engine: the same start in the same role, without the theme steps and the
// first module's screen.
#ifdef SOLVAN_WITHOUT_SCREEN_ENGINE
constexpr bool kScreenEngine = false;
#else
constexpr bool kScreenEngine = true;
#endif

bool HasArgument(const std::vector<std::string>& arguments, const char* option) {
  for (const std::string& a : arguments)
    if (a == option) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = ProgramPath(argv[0]);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  AddFolderToPath(std::filesystem::path(program).parent_path().string() + "/");
  // Debug lines go to standard error while the debug switch is on.
  DebugLogger = MakeCom<TODSLogger>("");

  // The user-interface role uses the display when there is one; without one
  // its windows exist only in memory.
  const bool service = HasArgument(arguments, "-service");
  // The display opens while the main object starts; the first screen's
  // memory is made ready once it is open, and its fonts while the main
  // thread waits for it.
  TScreenEngine* screen_engine = nullptr;
  bool starting = true;  // a start refused before the display was needed prepares nothing
  if (!service && kScreenEngine)
    solvan::ui::BeginUseGtk(TScreenEngine::ReserveFirstScreen, {}, [&] {
      if (starting) TScreenEngine::PrepareFirstScreen();
    });
  else if (!service)
    solvan::ui::BeginUseGtk();
  g_set_application_name(TMainObject::kProductTitle);
  // Outlives the main object; a halt leaves it to the process's end.
  if (kScreenEngine) screen_engine = NewScreenEngine().release();

  int code = 0;
  try {
    new TMainObject(program, arguments, screen_engine);  // becomes the process's main object
    // The reference's start ends with its "Ready." line on disk.
    if (!kScreenEngine && MainLogger) MainLogger->Flush();
    MessageLoop::Instance().SetExceptionHandler([](const std::exception& e) {
      MainLogger->LogException("Unhandled exception", e);
    });
    MessageLoop::Instance().Run();
  } catch (const EAbort& e) {
    starting = false;
    // A refused start shows no dialog and logs nothing; the text says why.
    if (*e.what() != '\0') std::cerr << e.what() << std::endl;
  } catch (const std::exception& e) {
    starting = false;
    const std::string text = std::string("The application failed to start : ") + e.what();
    std::cerr << text << std::endl;
    if (solvan::ui::UsingGtk()) solvan::ui::ShowErrorBox(TMainObject::kProductTitle, text);
    code = 1;
  }
  // A start refused early may find the display still opening.
  solvan::ui::UsingGtk();
  RunExitProcedure();
  delete screen_engine;
  return code;
}
