/*
 * Supplies the drawing tests with scratch files, the output of external tools, pictures parsed
 * from that output and a synthetic test bitmap. A typical path is that a test writes encoded bytes
 * into a TempDir, hands the file to RunTool, and passes the returned bytes to ParsePnm to get
 * reference pixels in the same 0xAARRGGBB form that GetPixel is compared with. Problems are
 * recorded as test failures without throwing from the helpers' own checks, so callers still
 * receive a result, possibly empty.
 */
#pragma once
// Helpers for the drawing layer's tests: a temporary folder, running Debian's
// reference tools, reading their netpbm output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/gfx/gfx.h"
#include "platform/process/child_process.h"
#include "testing/temp_folder.h"

namespace gfxtest {

class TempDir : public solvan::testing::TempFolder {
 public:
  TempDir() : TempFolder("gfx-test") {}
};

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs a reference tool (found in PATH) and returns its standard output; a
// missing tool fails the test (scripts/install-deps installs it).
inline std::vector<uint8_t> RunTool(const std::vector<std::string>& argv) {
  solvan::process::TChildOptions options{argv};
  options.idle_priority = false;
  options.search_path = true;
  options.output = solvan::process::TChildOutput::Pipe;
  std::string out;
  try {
    solvan::process::TChildProcess tool(options);
    // The pipe is drained before Wait: a tool with more output than the pipe holds blocks in its
    // write, so waiting first would never end.
    out = tool.ReadAllOutput();
    tool.Wait(-1);
    EXPECT_EQ(tool.ExitCode(), 0) << argv[0];
  } catch (const std::system_error&) {
    ADD_FAILURE() << "reference tool missing: " << argv[0] << " (run scripts/install-deps)";
  }
  return std::vector<uint8_t>(out.begin(), out.end());
}

// A picture from netpbm output: P6 (RGB) or P7 (PAM, RGB or RGB_ALPHA), 8 bits,
// as 0xAARRGGBB values.
struct Pnm {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

inline Pnm ParsePnm(const std::vector<uint8_t>& bytes) {
  Pnm pnm;
  std::string text(bytes.begin(), bytes.end());
  size_t pos = 0;
  int depth = 3, maxval = 255;
  // Skips whitespace and # comments, then returns the next word. It stops on the whitespace after
  // the word without consuming it, and returns an empty string at the end of the input.
  auto token = [&]() {
    while (pos < text.size() && (isspace(static_cast<unsigned char>(text[pos])) || text[pos] == '#')) {
      if (text[pos] == '#') while (pos < text.size() && text[pos] != '\n') ++pos;
      else ++pos;
    }
    size_t start = pos;
    while (pos < text.size() && !isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    return text.substr(start, pos - start);
  };
  std::string magic = token();
  if (magic == "P6") {
    pnm.width = std::stoi(token());
    pnm.height = std::stoi(token());
    maxval = std::stoi(token());
    // Exactly one whitespace byte separates the header from the samples. Calling token() here
    // would also swallow leading samples that happen to look like whitespace, such as 10 or 32.
    ++pos;
  } else if (magic == "P7") {
    // The empty token ends the loop when the input runs out before ENDHDR.
    for (std::string t = token(); t != "ENDHDR" && !t.empty(); t = token()) {
      if (t == "WIDTH") pnm.width = std::stoi(token());
      else if (t == "HEIGHT") pnm.height = std::stoi(token());
      else if (t == "DEPTH") depth = std::stoi(token());
      else if (t == "MAXVAL") maxval = std::stoi(token());
      else if (t == "TUPLTYPE") token();
    }
    ++pos;
  } else {
    ADD_FAILURE() << "not a netpbm picture";
    return pnm;
  }
  EXPECT_EQ(maxval, 255);
  size_t n = size_t(pnm.width) * size_t(pnm.height);
  if (bytes.size() < pos + n * size_t(depth)) {
    ADD_FAILURE() << "netpbm picture too short";
    return pnm;
  }
  const uint8_t* d = bytes.data() + pos;
  for (size_t i = 0; i < n; ++i, d += depth) {
    // Three-channel pictures carry no alpha, so their pixels count as opaque.
    uint32_t a = depth == 4 ? d[3] : 255;
    pnm.pixels.push_back((a << 24) | (uint32_t(d[0]) << 16) | (uint32_t(d[1]) << 8) | d[2]);
  }
  return pnm;
}

// A test pattern: every pixel a different colour, opaque unless alpha is set.
inline solvan::gfx::Bitmap Pattern(int w, int h, bool alpha = false) {
  solvan::gfx::Bitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Alpha differs between neighbours: (0, 0) gives 255, (1, 0) gives 218, and (6, 3) gives 255
      // - (222 + 33) = 0, so fully transparent pixels occur as well.
      uint8_t a = alpha ? uint8_t(255 - (x * 37 + y * 11) % 256) : 255;
      // The std::max guards keep a bitmap one pixel wide or high from dividing by zero.
      b.SetPixel(x, y, solvan::gfx::MakeARGB(a, uint8_t(x * 255 / std::max(1, w - 1)), uint8_t(y * 255 / std::max(1, h - 1)),
                                             uint8_t((x + y) * 255 / std::max(1, w + h - 2))));
    }
  return b;
}

}  // namespace gfxtest
