// Getting past another connection's hold on a database file: a commit in
// progress elsewhere, or a writer that a step must wait for.
#pragma once

#include <chrono>
#include <exception>
#include <string_view>
#include <thread>

namespace solvan::tv {

// Whether the failure is another connection's lock.
inline bool IsBusyError(const std::exception& e) {
  const std::string_view message = e.what();
  return message.find("database is locked") != std::string_view::npos ||
         message.find("database table is locked") != std::string_view::npos;
}

// Runs `action` again while it fails on another connection's lock, until the
// deadline; other failures, and the lock at the deadline, are raised.
template <class Action>
void UntilNotBusy(std::chrono::steady_clock::time_point deadline, Action action) {
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    try {
      action();
      return;
    } catch (const std::exception& e) {
      if (!IsBusyError(e) || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(50)) pause *= 2;
  }
}

}  // namespace solvan::tv
