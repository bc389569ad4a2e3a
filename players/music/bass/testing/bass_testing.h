// For the tests of the facade and of what plays through it: the null output,
// the level of a capture, and a loopback internet radio station.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace solvan::bass::testing {

// The device number of the null output (the last device).
int NullDevice();

// The level of a captured float WAV file's middle half, in dBFS (1000 when
// the file holds no sound data).
double CapturedLevel(const std::string& file);

// An HTTP server on 127.0.0.1 that serves "/radio": the audio bytes with a
// metadata block every 4096 bytes, chunked (no length), the first holding the title text (for
// example "StreamTitle='X';StreamUrl='';"), the others empty. With hold_at,
// only the first hold_at bytes go out until Release: what a listener does
// before the release is in force for the rest of the sound.
class TLoopbackRadio {
 public:
  TLoopbackRadio(const std::string& audio, const std::string& title, size_t hold_at = std::string::npos);
  ~TLoopbackRadio();
  TLoopbackRadio(const TLoopbackRadio&) = delete;
  TLoopbackRadio& operator=(const TLoopbackRadio&) = delete;

  std::string Url() const;
  void Release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace solvan::bass::testing
