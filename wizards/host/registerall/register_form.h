#pragma once
// The registration window: one run, started by its timer once the window
// shows, registers every component file that the "registerall.files" lists
// below the program folder name, then the main file of every plug-in in the
// program folder's "plugins" folder (.NET plug-ins skipped), writing one log
// line per component and counting the failures of both passes.
//
// Threading: user-interface thread only; the run blocks it, repainting the
// window explicitly after each change.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/native_dialog.h"
#include "platform/ui/timer.h"

class TForm1 {
 public:
  // program_folder ends in "/"; arguments are the command line's, without
  // the program itself.
  TForm1(std::string program_folder, std::vector<std::string> arguments);

  // Shows the window: FormShow.
  void Show();
  void FormShow();
  void Timer1Timer();
  void Button1Click();

  // Failures of the run so far (listed files and plug-ins alike).
  int32_t Failures() const { return failures_; }
  // Whether the run has ended; `failed` too when an error outside the
  // per-component handling ended it early.
  bool RunEnded() const { return run_ended_; }
  bool RunFailed() const { return run_failed_; }

  // Ends the application (the loop's end by default).
  std::function<void()> Terminate;
  // After every end of the run, also an early one.
  std::function<void()> OnRunEnd;

  solvan::ui::NativeWindow Form;
  solvan::ui::NativePanel pnlTop;
  solvan::ui::NativePanel pnlBottom;
  solvan::ui::NativePanel pnlMemo;
  solvan::ui::NativeLabel lblFile;
  solvan::ui::NativeProgressBar pgbProgress;
  solvan::ui::NativeMemo Memo;
  solvan::ui::NativeButton Button1;
  solvan::ui::Timer Timer1;

 private:
  void Run();
  void RegisterListedFile(const std::string& path);

  std::string program_folder_;
  std::vector<std::string> arguments_;
  int32_t failures_ = 0;
  bool run_ended_ = false;
  bool run_failed_ = false;
};

// The window's title and the application's.
inline constexpr const char* kRegisterAllTitle = "Registering components";
