#pragma once
// Media files made at test time with GStreamer, so no sample file ships.

#include <string>

namespace solvan::media {

// Writes an H.264 video in an MP4 file: frames pictures of colour bars at
// 25 a second, width x height with the pixel aspect par_n/par_d. False, with
// the reason, when the encoder or muxer is missing or the file cannot be
// written.
bool MakeTestVideo(const std::string& path, int frames, int width, int height, std::string* error, int par_n = 1,
                   int par_d = 1);

// Writes an MPEG-2 transport stream of `programs` programs (numbers 1 to N),
// each an MPEG-2 video of moving test pictures (352x288, 25 a second) on PID
// 256*n+1 and an MPEG-1 layer II tone on PID 256*n+2, for `seconds`. The
// muxer writes only PAT and PMT. False, with the reason, when an element is
// missing or the file cannot be written.
bool MakeTestTransportStream(const std::string& path, int programs, int seconds, std::string* error);

// The reference for benchmarks: a bare playbin into a frame sink of the same
// picture format, opened to pause and, with play, played to the end.
struct BareRun {
  bool ok = false;
  double open_seconds = 0;  // from the start to the first picture ready
  double play_seconds = 0;  // wall time of playing to the end
  double play_cpu_seconds = 0;  // the process's CPU time meanwhile
};
BareRun RunBarePlaybin(const std::string& uri, bool play);

// The process's CPU time so far, in seconds.
double ProcessCpuSeconds();

}  // namespace solvan::media
