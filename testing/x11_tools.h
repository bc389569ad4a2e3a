// For display tests: the X11 command-line tools (xprop, xwininfo, xdotool)
// run as children, their output read whole, and polling for what they show. Header only; the test links
// solvan_process.
#pragma once

#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process/child_process.h"

namespace solvan::testing {

// Runs the tool (found on PATH) with its arguments; true when it ran and
// succeeded, with its output (standard output and error) in `output`.
inline bool RunX11Tool(std::vector<std::string> argv, std::string* output = nullptr) {
  solvan::process::TChildOptions options{std::move(argv), "", false};
  options.search_path = true;
  options.output = solvan::process::TChildOutput::Pipe;
  try {
    solvan::process::TChildProcess tool(options);
    const std::string out = tool.ReadAllOutput();
    if (output != nullptr) *output = out;
    return tool.Wait(30000) && tool.ExitCode() == 0;
  } catch (const std::system_error&) {
    return false;
  }
}

// Polls every 50 ms, for up to half a minute (a loaded machine needs it),
// until the check holds; whether it did.
template <class Check>
bool PollUntil(Check check) {
  for (int i = 0; i < 600; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace solvan::testing
