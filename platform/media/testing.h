#pragma once
// Media files made at test time with GStreamer, so no sample file ships.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace solvan::media {

// Writes an H.264 video in an MP4 file: frames pictures of colour bars at
// 25 a second, width x height with the pixel aspect par_n/par_d. False, with
// the reason, when the encoder or muxer is missing or the file cannot be
// written.
// pattern is videotestsrc's ("smpte" bars, "ball" a moving ball, ...).
bool MakeTestVideo(const std::string& path, int frames, int width, int height, std::string* error, int par_n = 1,
                   int par_d = 1, const std::string& pattern = "smpte");

// Writes a 3-second Matroska file with ffmpeg: a 160 x 120 test picture at
// 25 a second, two Vorbis tracks tagged "eng" and "deu" and an SRT subtitle
// track.
bool MakeTestMatroska(const std::string& path, std::string* error);

// Writes a 1 kHz sine of 44.1 kHz stereo lasting seconds through encoder, a
// pipeline description ("wavenc", "vorbisenc ! oggmux", "lamemp3enc", ...).
bool MakeTestSine(const std::string& path, double seconds, const std::string& encoder, std::string* error);

// Writes an MPEG-2 transport stream of `programs` programs (numbers 1 to N),
// each an MPEG-2 video of moving test pictures (352x288, 25 a second, a
// sequence header in every GOP) on PID 256*n+1 and an MPEG-1 layer II tone on
// PID 256*n+2, for `seconds`. The muxer writes only PAT and PMT. A video_kbps
// above 0 is the encoder's video bit rate. False, with the reason, when an
// element is missing or the file cannot be written.
// With look.colours the pictures are plain red, green and blue, ten seconds
// each in turn from the start, so a test sees where playback is; without
// look.audio the programs have no tone.
struct TestStreamLook {
  bool colours = false;
  bool audio = true;
};
bool MakeTestTransportStream(const std::string& path, int programs, int seconds, std::string* error,
                             int video_kbps = 0, TestStreamLook look = {});

// The reference for benchmarks: a bare playbin into a frame sink of the same
// picture format, opened to pause and, with play, played to the end.
struct BareRun {
  bool ok = false;
  double open_seconds = 0;  // from the start to the first picture ready
  double play_seconds = 0;  // wall time of playing to the end
  double play_cpu_seconds = 0;  // the process's CPU time meanwhile
};
BareRun RunBarePlaybin(const std::string& uri, bool play);

// The reference for seeking: a bare playbin into the same frame sink,
// prerolled, then a flushing, accurate seek to each position in turn, each
// waited for up to its new picture. Seconds of the seeks; -1 on a failure.
double RunBareSeeks(const std::string& uri, const std::vector<int64_t>& positions);

// The reference for a time-shift buffer: one transport-stream file through
// filesrc and tsdemux, each of its streams through a queue and decodebin
// into a fakesink. Seconds from the start to the preroll, then of each
// flushing key-unit seek (to the key frame at or before it) up to its
// preroll, in pause; empty on a failure.
std::vector<double> RunBareTransportSeeks(const std::string& file, const std::vector<int64_t>& positions);
// The reference for a tuner's channel change and recording start: one
// transport-stream file of one programme played at its own pace (filesrc,
// tsparse with the PCR's timestamps, clocksync) into fragments in `folder`
// (demultiplexed, parsed, splitmuxsink with mpegtsmux). Once `arrived(from)`
// says its bytes are in the folder, it is switched to `to` (the pipeline
// readied, the file changed, played again) and timed until `arrived(to)`;
// then a filesink branch of the transport stream, writing `recording`, is
// added and timed up to its first bytes. ok false on a failure or after 30 s
// of waiting.
struct BareSwitchRun {
  bool ok = false;
  double switch_seconds = 0;
  double record_seconds = 0;
};
BareSwitchRun RunBareSwitchAndRecord(const std::string& from, const std::string& to, const std::string& folder,
                                     const std::string& recording,
                                     const std::function<bool(const std::string& file)>& arrived);

// The reference for emulated trick play: a bare playbin into the same frame
// sink, prerolled at start_ns, then every interval_ms a flushing seek to the
// key frame at or before step_ns further on, each waited for up to its new
// picture, count times. The CPU and wall seconds of the steps, and the
// position after each.
struct BareStepRun {
  bool ok = false;
  double cpu_seconds = 0;
  double wall_seconds = 0;
  std::vector<int64_t> positions;
};
BareStepRun RunBareSteps(const std::string& uri, int64_t start_ns, int64_t step_ns, int count, int interval_ms);
// The median time of one bare position query on a prerolled playbin, in
// microseconds, of count queries; -1 on a failure.
double BarePositionQueryMicros(const std::string& uri, int count);

// The reference for audio streams: the layer's chain (decoder, converter,
// resampler, float stereo at 44.1 kHz, ten flat equaliser bands, volume),
// bare. With capture_file, written there as WAV as fast as it decodes, and
// timed from the start to the first bytes after the header; else played in
// real time into nothing to the end, timed in CPU seconds per second played.
struct BareAudioRun {
  bool ok = false;
  double first_buffer_seconds = 0;
  double cpu_per_second = 0;
};
BareAudioRun RunBareAudio(const std::string& uri, const std::string& capture_file);

// Authors a DVD in folder/DVD (needs ffmpeg, spumux and dvdauthor): a
// first-play into a menu of two buttons side by side ("right" or "down"
// from the first reaches the second; they start titles 1 and 2), title 1
// of 6 s ending in a still without buttons and title 2 of 8 s, each with
// chapters every 2 s, AC-3 stereo
// audio "en" and "de" and two subpicture streams "en" and "de"; the titles
// return to the menu.
bool MakeTestDvd(const std::string& folder, std::string* error);

// The reference for opening a disc: GStreamer's own DVD bin on folder,
// paused up to its first picture. Seconds; -1 on a failure.
double RunBareDvdOpen(const std::string& folder);

// What gst-discoverer-1.0 prints about the file; empty when it cannot run.
std::string DiscovererReport(const std::string& file);
// The mean luma (0 to 255) of the first picture of a transport stream's
// first programme's video; -1 when none decodes within a minute.
double FirstPictureLuma(const std::string& file);
// The duration it prints, in nanoseconds; -1 when it cannot run or says none.
int64_t DiscovererDuration(const std::string& file);

// The size of a file; 0 when it cannot be read.
uint64_t FileSize(const std::string& path);

// The process's CPU time so far, in seconds.
double ProcessCpuSeconds();

}  // namespace solvan::media
