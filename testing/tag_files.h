// For the tests of the tag readers and the tag loader: byte builders, a
// silent MPEG file the tagging tools accept, running those tools, and a watch
// on the largest single allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace solvan::testing {

using TagBytes = std::vector<uint8_t>;

inline TagBytes B(std::string_view s) { return TagBytes(s.begin(), s.end()); }
TagBytes Cat(std::initializer_list<TagBytes> parts);
TagBytes Le32(uint32_t v);
TagBytes Be32(uint32_t v);

// Twenty silent MPEG audio frames.
TagBytes SilentMpeg();

// A program found in PATH, its output dropped; true when it ran and succeeded.
bool RunTool(std::vector<std::string> argv);

// The largest single allocation by operator new between Start and Stop (the
// test program gets this library's replacement operators).
class TAllocationWatch {
 public:
  static void Start();
  // Stops and answers the largest size seen.
  static size_t Stop();
};

}  // namespace solvan::testing
