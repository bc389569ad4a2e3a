#pragma once
// Audio streams of the media layer: a file, an http(s) address (with the
// title tags of internet radio) or PCM pulled from a reader, each on a
// pipeline of its own, decoded to 44.1 kHz stereo float through a ten-band
// equaliser and a volume, to one of the layer's sound outputs, or for tests
// into a WAV file.
//
// Threading: a stream is driven from one thread at a time; the event
// callback runs on GStreamer's threads and must only signal or post. Once
// the destructor has begun it runs no more.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace solvan::media {

inline constexpr int kAudioRate = 44100;
inline constexpr int kAudioBands = 10;

enum class AudioFailure {
  None,
  NotFound,  // no such file
  Format,    // not audio the layer can decode
  Network,   // the address cannot be reached or read
  TooLong,   // more than a whole decoding may hold
  Other,
};

enum class AudioEventKind {
  EndOfStream,
  Error,  // failure and text
  Title,  // text: the stream's title (internet radio's "StreamTitle")
};

struct AudioEvent {
  AudioEventKind kind = AudioEventKind::EndOfStream;
  AudioFailure failure = AudioFailure::None;
  std::string text;
};

// PCM a reader hands out: interleaved stereo at 44.1 kHz.
enum class PcmFormat { S16, F32 };
// Fills up to size bytes of data; answers how many, 0 at the end.
using PcmReader = std::function<size_t(uint8_t* data, size_t size)>;

struct AudioOptions {
  // A name of AudioOutputs() or kNullAudioOutput; empty or unknown: the
  // system's default output.
  std::string output;
  // Not empty: the stream is written to this WAV file (float stereo) as fast
  // as it decodes, instead of being played.
  std::string capture_file;
  // The output's buffer; 0: its own.
  int buffer_ms = 0;
  // How long an address may take to answer; 0: the source's own limit.
  int net_timeout_ms = 0;
};

class AudioStream {
 public:
  // Throws std::runtime_error with the layer's text when GStreamer or an
  // element is missing.
  explicit AudioStream(AudioOptions options);
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  // Called on a GStreamer thread for each event.
  void SetEventCallback(std::function<void(const AudioEvent&)> callback);

  // Opens a file and waits until it is ready to play; false with the
  // failure and GStreamer's text.
  bool OpenFile(const std::string& path, AudioFailure* failure, std::string* error);
  // Starts connecting to an address and returns at once; a failure comes
  // later as an Error event.
  void OpenUrl(const std::string& url);
  // Plays what reader gives; frames: its length when known (0: unknown).
  void OpenReader(PcmReader reader, PcmFormat format, int64_t frames);

  bool Play(std::string* error);
  bool Pause();
  // Jumps to position (ns); false when the stream cannot.
  bool Seek(int64_t position);
  // Times in nanoseconds; the duration is 0 when unknown (radio).
  std::optional<int64_t> Position() const;
  int64_t Duration() const;

  // Linear, 0..1 (held within).
  void SetVolume(double volume);
  // Sets band 0..9: centre and width in Hz, gain in dB held within the
  // equaliser's range; answers the gain set.
  double SetBand(int band, double centre_hz, double bandwidth_hz, double gain_db);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Decodes a whole file to interleaved 44.1 kHz stereo float samples; false
// with the failure (TooLong past max_seconds) and a text.
bool DecodeFile(const std::string& path, double max_seconds, std::vector<float>* samples, AudioFailure* failure,
                std::string* error);

}  // namespace solvan::media
