// For the plug-in tests of CD lookups: the wait for what a transfer brings
// about, on the loop that receives the downloader's completions.
#pragma once

#include <functional>

#include "platform/loop/message_loop.h"
#include "testing/plugin_host.h"

namespace cddbtest {

// Runs the loop, delivering the host's messages, until done (at most 10 s).
inline bool WaitFor(solvan::testing::PluginTestHost& host, const std::function<bool()>& done) {
  return solvan::loop::MessageLoop::Instance().RunUntil(
      [&] {
        host.Deliver();
        return done();
      },
      10000);
}

}  // namespace cddbtest
