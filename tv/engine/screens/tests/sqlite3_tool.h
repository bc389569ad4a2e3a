// Debian's sqlite3 on a listings file, for the TV screens' tests: what a
// query prints, and the file's write lock held by another process.
#pragma once

#include <memory>
#include <string>

#include "platform/process/child_process.h"

namespace tvscreens {

// What sqlite3 prints for the query on the file.
inline std::string Sqlite3(const std::string& file, const std::string& sql) {
  solvan::process::TChildOptions options;
  options.argv = {SOLVAN_SQLITE3, file, sql};
  options.idle_priority = false;
  options.output = solvan::process::TChildOutput::Pipe;
  solvan::process::TChildProcess child(options);
  std::string out = child.ReadAllOutput();
  child.Wait(-1);
  return out;
}

// sqlite3 holding the file's write lock until it is let go.
class Locker {
 public:
  explicit Locker(const std::string& file) {
    solvan::process::TChildOptions options;
    options.argv = {SOLVAN_SQLITE3, file};
    options.idle_priority = false;
    options.input = solvan::process::TChildInput::Pipe;
    options.output = solvan::process::TChildOutput::Pipe;
    child_ = std::make_unique<solvan::process::TChildProcess>(options);
    child_->WriteInput("BEGIN IMMEDIATE;\nselect 'locked';\n");
    locked = child_->ReadOutputUntil("locked");
  }
  ~Locker() {
    child_->WriteInput("ROLLBACK;\n");
    child_->CloseInput();
    child_->Wait(-1);
  }
  Locker(const Locker&) = delete;
  Locker& operator=(const Locker&) = delete;
  bool locked = false;

 private:
  std::unique_ptr<solvan::process::TChildProcess> child_;
};

}  // namespace tvscreens
