// RegisterAll: registers every component of the installation it belongs to
// in one run, shown in a small window. "-close" as the first argument ends
// the program after a run without failures.
//
// Without a display nobody could press OK: the run's lines and its result go
// to standard output and the program ends after the run. Either way the exit
// status is 0 only after a whole run without failures.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/native_dialog.h"
#include "wizards/host/registerall/register_form.h"

using solvan::loop::MessageLoop;

namespace {

// The folder of the program's own file, with a trailing "/".
std::string ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  return self.parent_path().string() + "/";
}

}  // namespace

int main(int argc, char** argv) {
  const bool windowed = solvan::ui::UseGtk();
  solvan::ui::SetApplicationTitle(kRegisterAllTitle);
  TForm1 form(ProgramFolder(), std::vector<std::string>(argv + 1, argv + argc));
  // An error outside the per-component handling: the run ended early, the window stays.
  MessageLoop::Instance().SetExceptionHandler([windowed](const std::exception& e) {
    if (windowed)
      solvan::ui::ShowErrorBox(kRegisterAllTitle, e.what());
    else
      std::fprintf(stderr, "%s\n", e.what());
  });
  if (!windowed) {
    form.OnRunEnd = [&form] {
      for (const std::string& line : form.Memo.Lines()) std::printf("%s\n", line.c_str());
      std::printf("%s\n", form.lblFile.Text().c_str());
      std::fflush(stdout);
      solvan::ui::Terminate();
    };
  }
  form.Show();
  MessageLoop::Instance().Run();
  return form.RunEnded() && !form.RunFailed() && form.Failures() == 0 ? 0 : 1;
}
