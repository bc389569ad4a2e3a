// The message spy: the debug log's window. Every line written to its logger
// shows in a read-only text window "Message Spy" (a tool form of the window
// layer, scrolled by the wheel) and goes at once to the debug log file in the
// data folder's "logs/" folder.
#pragma once

#include <memory>
#include <string>

#include "foundation/loggers.h"

namespace solvan::ui {
class Form;
}
class TMessageSpyWindow;

namespace solvan::builtins {

// The program's name with its extension replaced by ".debug.log" (".service.debug.log" for that role).
std::string MessageSpyFileName(const std::string& role, const std::string& data_folder,
                               const std::string& program_path);

// Lines kept in the window; older ones scroll out (the file keeps them all).
inline constexpr int kMessageSpyWindowLines = 20000;

}  // namespace solvan::builtins

class TMessageSpyForm {
 public:
  // Deletes an old file, builds the window and its logger, and shows it.
  explicit TMessageSpyForm(const std::string& file_name);
  ~TMessageSpyForm();
  TMessageSpyForm(const TMessageSpyForm&) = delete;
  TMessageSpyForm& operator=(const TMessageSpyForm&) = delete;

  // The fan-out of the window's lines and the file, flushing each line.
  solvan::com::ComPtr<ILogger> Logger() const { return logger_; }
  solvan::ui::Form& Window() const;
  // The window's text (for tests and copying).
  std::string Text() const;

 private:
  std::unique_ptr<TMessageSpyWindow> window_;
  TLogger* lines_ = nullptr;  // the window's part of the logger
  solvan::com::ComPtr<ILogger> logger_;
};

// Builds and shows the message spy (once per process; it lives until the
// program ends) and answers its logger. Role is "service" in the service
// instance and empty otherwise.
solvan::com::ComPtr<ILogger> CreateMessageSpy(const std::string& role);
namespace solvan::builtins {

// The process's message spy, null before CreateMessageSpy.
TMessageSpyForm* MessageSpyForm();

}  // namespace solvan::builtins
