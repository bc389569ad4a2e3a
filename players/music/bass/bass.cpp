/*
 * Turns calls on numeric handles into work on audio pipelines. One process-wide State holds the
 * tables of channels, samples, effects and discs behind one mutex. A create call builds a Channel
 * with its own pipeline and registers it under a new handle, and later calls look that handle up
 * and forward to the pipeline. Pipeline events return through OnEvent, which updates the channel
 * and posts window messages for its syncs. Devices are chosen once in BASS_Init, which must come
 * before streams and samples are made. Outcomes are left in a per-thread error code.
 */
#include "players/music/bass/bass.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/drive_map.h"
#include "platform/cdrom/cdrom.h"
#include "platform/media/audio.h"
#include "platform/media/media.h"
#include "platform/ui/message_window.h"

using solvan::media::AudioEvent;
using solvan::media::AudioEventKind;
using solvan::media::AudioFailure;
using solvan::media::AudioOptions;
using solvan::media::AudioStream;
using solvan::media::PcmFormat;

namespace {

constexpr uint32_t kVersion = 0x00020002;
// 44,100 frames of two 4-byte floats make 352,800 bytes a second, whatever the source's own
// format; every position and length of a channel is counted in it.
constexpr uint64_t kBytesPerSecond = 44100 * 2 * 4;
constexpr uint64_t kFrameBytes = 8;
// Bounds a decoded sample's memory: 30 seconds are 10,584,000 bytes of float PCM.
constexpr double kSampleLimitSeconds = 30;
// The equaliser's bands per stream.
constexpr int kBands = solvan::media::kAudioBands;

// Each thread has its own code, so a failure on one thread cannot overwrite the answer another is
// about to read.
thread_local int t_error = BASS_OK;

bool Fail(int code) {
  t_error = code;
  return false;
}
// Sets the code and passes the value through, so calls that answer handles, pointers or numbers
// can fail in a single return statement.
template <typename T>
T FailWith(int code, T value) {
  t_error = code;
  return value;
}
bool Ok() {
  t_error = BASS_OK;
  return true;
}

// The switch has no default, so a compiler can warn when AudioFailure gains a value; Other leaves
// the switch for the unknown code.
int CodeOf(AudioFailure failure) {
  switch (failure) {
    case AudioFailure::None:
      return BASS_OK;
    case AudioFailure::NotFound:
      return BASS_ERROR_FILEOPEN;
    case AudioFailure::Format:
      return BASS_ERROR_FILEFORM;
    case AudioFailure::Network:
      return BASS_ERROR_NONET;
    case AudioFailure::TooLong:
      return BASS_ERROR_MEM;
    case AudioFailure::Other:
      break;
  }
  return BASS_ERROR_UNKNOWN;
}

struct Sync {
  uint32_t type;
  uint32_t message;
  uintptr_t user;
};

struct Band {
  BASS_FXPARAMEQ params{};
  bool used = false;
};

// One playable handle. The title, tags, syncs and bands are touched under the State mutex;
// pipeline calls are made without it, on a shared_ptr that keeps the channel alive meanwhile.
struct Channel {
  uint32_t handle = 0;
  std::unique_ptr<AudioStream> stream;  // none for the float probe and sample channels not yet played
  uint32_t sample = 0;                  // a sample's channel: the sample
  bool playing_started = false;
  int volume = 100;
  int failed = BASS_OK;  // a later failure (network): every call fails with it
  std::string title;
  std::string tags;  // the last BASS_StreamGetTags answer, kept for its pointer
  std::map<HSYNC, Sync> syncs;
  Band bands[kBands];
  std::string capture;
};

// The PCM is shared and const, so a playing channel can go on reading it after the sample has left
// the table.
struct Sample {
  std::shared_ptr<const std::vector<float>> pcm;
  uint32_t channel = 0;  // its one channel: a new playback replaces the last
};

struct State {
  // Not recursive: Find, Log, OptionsFor, NewChannel, Register and Initialised each take it, so
  // calling one of them while holding it would deadlock.
  std::mutex m;
  bool initialised = false;
  int device = 0;
  uint32_t window = 0;
  int buffer_ms = 0;
  int net_timeout_ms = 0;
  // One counter numbers channels, samples, syncs and effects, so a handle of one kind is not
  // mistaken for another. BASS_Free leaves it running, so old handles do not come back to life
  // after a new BASS_Init.
  uint32_t next_handle = 0x10000;
  std::map<uint32_t, std::shared_ptr<Channel>> channels;
  std::map<uint32_t, Sample> samples;
  // Each entry names a channel that is still in the table: BASS_StreamFree and BASS_Free drop
  // effects together with channels, and the parameter calls rely on it when they use at().
  std::map<HFX, std::pair<uint32_t, int>> fx;  // effect -> channel, band
  std::function<void(const std::string&)> log;
  std::string capture_folder;
  std::vector<std::string> captions;  // of the devices, from 1
  std::map<uint32_t, std::shared_ptr<solvan::cdrom::Disc>> discs;  // by drive index, until released
  std::map<uint32_t, std::string> cd_ids;                          // the texts BASS_CD_GetID answered
};

// Allocated once and not deleted, so a pipeline thread still running at process exit does not meet
// a destroyed mutex or map.
State& S() {
  static State* s = new State();
  return *s;
}

// Hands out a shared_ptr copy, so the caller can use the channel after the lock is gone even if
// another thread frees the handle.
std::shared_ptr<Channel> Find(uint32_t handle) {
  std::lock_guard<std::mutex> lk(S().m);
  auto it = S().channels.find(handle);
  return it == S().channels.end() ? nullptr : it->second;
}

// Device captions: 1 the default, the outputs, then the null output.
std::vector<std::string> Captions() {
  std::vector<std::string> captions{"Default"};
  for (const std::string& name : solvan::media::AudioOutputs()) captions.push_back(name);
  captions.push_back("No sound (silent)");
  return captions;
}

// The layer's output name for a device number.
std::string OutputOf(int device, const std::vector<std::string>& captions) {
  // Needs a device from 1 to the size of the list, which BASS_Init checks. With two outputs the
  // list has four captions: 1 gives the empty name, 2 and 3 give captions[1] and captions[2], and
  // 4 gives the null output.
  if (device == 1) return {};
  if (device == static_cast<int>(captions.size())) return solvan::media::kNullAudioOutput;
  return captions[static_cast<size_t>(device - 1)];
}

// Copies the callback under the lock and runs it outside, so a log function may itself call into
// the facade.
void Log(const std::string& line) {
  std::function<void(const std::string&)> log;
  {
    std::lock_guard<std::mutex> lk(S().m);
    log = S().log;
  }
  if (log) log(line);
}

// What a stream's event means for its syncs: the messages to post.
void OnEvent(uint32_t handle, const AudioEvent& e) {
  // Matching syncs are copied under the lock and posted after it, so posting does not hold up
  // other calls and a sync removed meanwhile does no harm to the loop.
  std::vector<Sync> fire;
  uint32_t window = 0;
  {
    std::lock_guard<std::mutex> lk(S().m);
    auto it = S().channels.find(handle);
    // An event can arrive after its handle was freed; it is then dropped.
    if (it == S().channels.end()) return;
    Channel& c = *it->second;
    window = S().window;
    uint32_t wanted = 0;
    if (e.kind == AudioEventKind::Title) {
      c.title = e.text;
      wanted = BASS_SYNC_META;
    } else {
      // An error ends the stream as its end does.
      if (e.kind == AudioEventKind::Error) c.failed = CodeOf(e.failure);
      wanted = BASS_SYNC_END;
    }
    for (const auto& [id, sync] : c.syncs)
      if (sync.type == wanted) fire.push_back(sync);
  }
  for (const Sync& sync : fire) solvan::ui::Post(window, sync.message, 0, static_cast<intptr_t>(sync.user));
}

// Takes a snapshot of the settings, so a later BASS_SetConfig affects only pipelines made after
// it.
AudioOptions OptionsFor(const std::string& capture) {
  std::lock_guard<std::mutex> lk(S().m);
  AudioOptions o;
  o.output = OutputOf(S().device, S().captions);
  o.capture_file = capture;
  o.buffer_ms = S().buffer_ms;
  o.net_timeout_ms = S().net_timeout_ms;
  return o;
}

// A new channel's handle and capture file, registered.
std::shared_ptr<Channel> NewChannel() {
  auto c = std::make_shared<Channel>();
  std::lock_guard<std::mutex> lk(S().m);
  // The handle is used up here, but lookups find the channel only once Register has run; a create
  // call that fails before that leaves just a gap in the numbers.
  c->handle = S().next_handle++;
  if (!S().capture_folder.empty())
    c->capture = S().capture_folder + "/channel-" + std::to_string(c->handle) + ".wav";
  return c;
}

// Makes the handle visible to every other call and to OnEvent. Where opening can report failure
// later, this must come before the open.
void Register(const std::shared_ptr<Channel>& c) {
  std::lock_guard<std::mutex> lk(S().m);
  S().channels[c->handle] = c;
}

// The channel's pipeline; false (BASS_ERROR_DRIVER) when the layer cannot make one.
bool MakeStream(Channel& c) {
  try {
    c.stream = std::make_unique<AudioStream>(OptionsFor(c.capture));
    return true;
  } catch (const std::exception& e) {
    // Logged before the code is set, so a log function that calls the facade cannot replace the
    // driver error. Callers then return 0 without setting a code of their own.
    Log(e.what());
    return Fail(BASS_ERROR_DRIVER);
  }
}

void AttachEvents(const std::shared_ptr<Channel>& c) {
  const uint32_t handle = c->handle;
  // The callback captures the number, not the shared_ptr: the channel owns the stream and the
  // stream the callback, so a captured pointer would form a cycle and the channel would never be
  // destroyed.
  c->stream->SetEventCallback([handle](const AudioEvent& e) { OnEvent(handle, e); });
}

bool Initialised() {
  std::lock_guard<std::mutex> lk(S().m);
  return S().initialised;
}

std::string FileName(const void* file, uint32_t flags) {
  if (!file) return {};
  if (!(flags & BASS_UNICODE)) return static_cast<const char*>(file);
  // UTF-16 to UTF-8.
  std::string out;
  for (const char16_t* p = static_cast<const char16_t*>(file); *p; ++p) {
    uint32_t cp = *p;
    // Joins a surrogate pair into one code point. Reading p[1] stays within the text, since at
    // worst it is the terminator. For D83D DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600,
    // written below as F0 9F 98 80.
    if (cp >= 0xD800 && cp < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
      ++p;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Rounds down to whole frames, so a position never points into the middle of one: 5 ms is 1,764
// bytes and becomes 1,760. An unknown or negative time gives 0. The product is taken in long
// double because a 64-bit integer would overflow after about 14.5 hours.
uint64_t ToBytes(int64_t ns) {
  if (ns <= 0) return 0;
  const uint64_t bytes = static_cast<uint64_t>(static_cast<long double>(ns) * kBytesPerSecond / 1e9L);
  return bytes / kFrameBytes * kFrameBytes;
}

// A channel to use: exists, and has not failed since.
std::shared_ptr<Channel> Usable(uint32_t handle) {
  auto c = Find(handle);
  if (!c) {
    t_error = BASS_ERROR_HANDLE;
    return nullptr;
  }
  if (c->failed != BASS_OK) {
    t_error = c->failed;
    return nullptr;
  }
  return c;
}

bool IsPrefix(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

}  // namespace

uint32_t BASS_GetVersion() { return kVersion; }

const char* BASS_GetDeviceDescription(int device) {
  std::lock_guard<std::mutex> lk(S().m);
  // The list is built on first use and kept, so the number a caller picked while listing devices
  // means the same output in BASS_Init. The returned pointer lasts until BASS_Free clears the
  // list.
  if (S().captions.empty()) S().captions = Captions();
  if (device < 1 || device > static_cast<int>(S().captions.size())) return FailWith(BASS_ERROR_DEVICE, nullptr);
  t_error = BASS_OK;
  return S().captions[static_cast<size_t>(device - 1)].c_str();
}

HPLUGIN BASS_PluginLoad(const char*, uint32_t) { return FailWith(BASS_ERROR_NOTAVAIL, 0u); }

// BASS_PluginLoad answers 0, so freeing that 0 counts as success and any other handle is unknown.
bool BASS_PluginFree(HPLUGIN handle) { return handle == 0 ? Ok() : Fail(BASS_ERROR_HANDLE); }

// Opens no audio itself: it records the device and window for the streams made later. The rate,
// flags and last argument are not read. A second call fails until BASS_Free.
bool BASS_Init(int device, uint32_t, uint32_t, uint32_t window, const void*) {
  std::lock_guard<std::mutex> lk(S().m);
  if (S().initialised) return Fail(BASS_ERROR_ALREADY);
  if (S().captions.empty()) S().captions = Captions();
  if (device < 1 || device > static_cast<int>(S().captions.size())) return Fail(BASS_ERROR_DEVICE);
  S().initialised = true;
  S().device = device;
  S().window = window;
  return Ok();
}

bool BASS_Free() {
  // Receives the channels so that they are destroyed after the lock is dropped. OnEvent takes the
  // same mutex, and a pipeline ending under it could wait for a callback that is itself waiting
  // for the mutex.
  std::map<uint32_t, std::shared_ptr<Channel>> channels;
  {
    std::lock_guard<std::mutex> lk(S().m);
    if (!S().initialised) return Fail(BASS_ERROR_INIT);
    S().initialised = false;
    channels.swap(S().channels);
    S().samples.clear();
    S().fx.clear();
    // Makes the next listing or BASS_Init ask for the outputs again, so devices plugged in since
    // then appear.
    S().captions.clear();
  }
  channels.clear();  // the pipelines end here, outside the lock
  return Ok();
}

uint32_t BASS_SetConfig(uint32_t option, uint32_t value) {
  std::lock_guard<std::mutex> lk(S().m);
  if (option == BASS_CONFIG_BUFFER) {
    // The caps are 5 seconds here and 10 minutes for the network, which also keeps the cast to int
    // in range.
    S().buffer_ms = static_cast<int>(std::min<uint32_t>(value, 5000));
  } else if (option == BASS_CONFIG_NET_TIMEOUT) {
    S().net_timeout_ms = static_cast<int>(std::min<uint32_t>(value, 600000));
  } else {
    return FailWith(BASS_ERROR_ILLTYPE, static_cast<uint32_t>(-1));
  }
  t_error = BASS_OK;
  return value;
}

int BASS_ErrorGetCode() { return t_error; }

// Answers a handle without a pipeline, so a caller asking for float output gets a yes. Playing it
// succeeds, pausing it fails with BASS_ERROR_NOPLAY, and its length and position are 0. It still
// has to be freed.
HSTREAM BASS_StreamCreate(uint32_t, uint32_t chans, uint32_t, void*, void*) {
  if (!Initialised()) return FailWith(BASS_ERROR_INIT, 0u);
  if (chans == 0) return FailWith(BASS_ERROR_ILLPARAM, 0u);
  // The float probe: a channel with nothing to play.
  auto c = NewChannel();
  Register(c);
  t_error = BASS_OK;
  return c->handle;
}

HSTREAM BASS_StreamCreateFile(bool, const void* file, uint64_t, uint64_t, uint32_t flags) {
  if (!Initialised()) return FailWith(BASS_ERROR_INIT, 0u);
  const std::string path = FileName(file, flags);
  if (path.empty()) return FailWith(BASS_ERROR_FILEOPEN, 0u);
  auto c = NewChannel();
  if (!MakeStream(*c)) return 0;
  AudioFailure failure = AudioFailure::None;
  std::string error;
  // Registered only after the file has opened: on failure the local pointer is the last owner, so
  // channel and pipeline go away on return.
  if (!c->stream->OpenFile(path, &failure, &error)) return FailWith(CodeOf(failure), 0u);
  Register(c);
  AttachEvents(c);
  t_error = BASS_OK;
  return c->handle;
}

HSTREAM BASS_WMA_StreamCreateFile(bool mem, const void* file, uint64_t offset, uint64_t length, uint32_t flags) {
  // Windows Media addresses have no source on this system.
  if (file && IsPrefix(FileName(file, flags), "mms:")) return FailWith(BASS_ERROR_NOTAVAIL, 0u);
  return BASS_StreamCreateFile(mem, file, offset, length, flags);
}

HSTREAM BASS_StreamCreateURL(const char* url, uint32_t, uint32_t, DOWNLOADPROC*, void*) {
  if (!Initialised()) return FailWith(BASS_ERROR_INIT, 0u);
  const std::string address = url ? url : "";
  if (!IsPrefix(address, "http://") && !IsPrefix(address, "https://")) return FailWith(BASS_ERROR_NOTAVAIL, 0u);
  auto c = NewChannel();
  if (!MakeStream(*c)) return 0;
  // Registration and the callback come before OpenUrl because connecting goes on in the
  // background: an early failure or title must find the channel and its syncs.
  Register(c);
  AttachEvents(c);
  c->stream->OpenUrl(address);
  t_error = BASS_OK;
  return c->handle;
}

bool BASS_StreamFree(HSTREAM handle) {
  std::shared_ptr<Channel> c;
  {
    std::lock_guard<std::mutex> lk(S().m);
    auto it = S().channels.find(handle);
    // A sample's channel is refused here; it stays with its sample until BASS_Free.
    if (it == S().channels.end() || it->second->sample != 0) return Fail(BASS_ERROR_HANDLE);
    c = std::move(it->second);
    S().channels.erase(it);
    // Drops the channel's effects in the same locked step, so no effect is left pointing at a
    // missing channel.
    for (auto f = S().fx.begin(); f != S().fx.end();) f = f->second.first == handle ? S().fx.erase(f) : std::next(f);
  }
  c.reset();  // outside the lock: the pipeline's threads may be posting
  return Ok();
}

const char* BASS_StreamGetTags(HSTREAM handle, uint32_t tags) {
  std::lock_guard<std::mutex> lk(S().m);
  auto it = S().channels.find(handle);
  if (it == S().channels.end()) return FailWith(BASS_ERROR_HANDLE, nullptr);
  Channel& c = *it->second;
  if (tags != BASS_TAG_META || c.title.empty()) return FailWith(BASS_ERROR_NOTAVAIL, nullptr);
  // The text lives in the channel, so the pointer holds until the next call for this handle or
  // until the channel goes. For the title A the buffer is StreamTitle='A'; followed by two NULs,
  // the pushed one and the string's own.
  c.tags = "StreamTitle='" + c.title + "';";
  c.tags.push_back('\0');  // the empty text that ends the series
  t_error = BASS_OK;
  return c.tags.c_str();
}

HSYNC BASS_ChannelSetSync(uint32_t handle, uint32_t type, uint64_t, uint32_t message, uintptr_t user) {
  // Only these two types are raised by OnEvent, so others are refused rather than accepted and
  // left silent. The unnamed parameter is not read.
  if (type != BASS_SYNC_END && type != BASS_SYNC_META) return FailWith(BASS_ERROR_ILLTYPE, 0u);
  std::lock_guard<std::mutex> lk(S().m);
  auto it = S().channels.find(handle);
  if (it == S().channels.end()) return FailWith(BASS_ERROR_HANDLE, 0u);
  const HSYNC id = S().next_handle++;
  it->second->syncs[id] = {type, message, user};
  t_error = BASS_OK;
  return id;
}

bool BASS_ChannelRemoveSync(uint32_t handle, HSYNC sync) {
  std::lock_guard<std::mutex> lk(S().m);
  auto it = S().channels.find(handle);
  if (it == S().channels.end() || it->second->syncs.erase(sync) == 0) return Fail(BASS_ERROR_HANDLE);
  return Ok();
}

HFX BASS_ChannelSetFX(uint32_t handle, uint32_t type, int) {
  if (type != BASS_FX_PARAMEQ) return FailWith(BASS_ERROR_ILLTYPE, 0u);
  std::lock_guard<std::mutex> lk(S().m);
  auto it = S().channels.find(handle);
  if (it == S().channels.end()) return FailWith(BASS_ERROR_HANDLE, 0u);
  Channel& c = *it->second;
  // Hands out the first free band. A band is not given back while its channel lives, so after the
  // last one the call fails with BASS_ERROR_NOFX.
  for (int band = 0; band < kBands; ++band) {
    if (c.bands[band].used) continue;
    c.bands[band].used = true;
    // Starting values of 1000 Hz, 12 semitones and 0 dB are only stored; the pipeline's band
    // changes with the first BASS_FXSetParameters.
    c.bands[band].params = {1000, 12, 0};
    const HFX id = S().next_handle++;
    S().fx[id] = {handle, band};
    t_error = BASS_OK;
    return id;
  }
  return FailWith(BASS_ERROR_NOFX, 0u);
}

bool BASS_FXSetParameters(HFX handle, const void* params) {
  if (!params) return Fail(BASS_ERROR_ILLPARAM);
  BASS_FXPARAMEQ p;
  std::memcpy(&p, params, sizeof p);
  std::shared_ptr<Channel> c;
  int band = 0;
  {
    std::lock_guard<std::mutex> lk(S().m);
    auto f = S().fx.find(handle);
    if (f == S().fx.end()) return Fail(BASS_ERROR_HANDLE);
    c = S().channels.at(f->second.first);
    band = f->second.second;
  }
  // The finite tests matter beside the sign test: a NaN centre compares false with <= 0 and would
  // pass it.
  if (!std::isfinite(p.fCenter) || !std::isfinite(p.fBandwidth) || !std::isfinite(p.fGain) || p.fCenter <= 0)
    return Fail(BASS_ERROR_ILLPARAM);
  // Semitones to Hz around the centre.
  const double width = p.fCenter * (std::exp2(p.fBandwidth / 24.0) - std::exp2(-p.fBandwidth / 24.0));
  double gain = p.fGain;
  if (c->stream) {
    gain = c->stream->SetBand(band, p.fCenter, width, p.fGain);
    if (gain != p.fGain)
      Log("Equaliser band at " + std::to_string(static_cast<int>(p.fCenter)) + " Hz: gain " +
          std::to_string(p.fGain) + " dB held at " + std::to_string(gain) + " dB");
  }
  // Keeps the gain SetBand answered, not the one asked for, so BASS_FXGetParameters reports the
  // held value. The caller's own struct is left unchanged.
  p.fGain = static_cast<float>(gain);
  std::lock_guard<std::mutex> lk(S().m);
  c->bands[band].params = p;
  return Ok();
}

bool BASS_FXGetParameters(HFX handle, void* params) {
  if (!params) return Fail(BASS_ERROR_ILLPARAM);
  std::lock_guard<std::mutex> lk(S().m);
  auto f = S().fx.find(handle);
  if (f == S().fx.end()) return Fail(BASS_ERROR_HANDLE);
  const BASS_FXPARAMEQ& p = S().channels.at(f->second.first)->bands[f->second.second].params;
  std::memcpy(params, &p, sizeof p);
  return Ok();
}

namespace {

// A sample's channel plays on a pipeline of its own, from the decoded sound.
bool StartSampleChannel(const std::shared_ptr<Channel>& c) {
  std::shared_ptr<const std::vector<float>> pcm;
  {
    std::lock_guard<std::mutex> lk(S().m);
    auto it = S().samples.find(c->sample);
    if (it == S().samples.end()) return Fail(BASS_ERROR_HANDLE);
    pcm = it->second.pcm;
  }
  // The old pipeline goes first, so each play starts from the beginning on a new one. The volume
  // and the event callback belong to the pipeline and must be set again before Play.
  c->stream.reset();
  if (!MakeStream(*c)) return false;
  // Kept behind a shared pointer so that copies of the reader share one position. It never passes
  // the total, because each read takes at most what remains; at the end the reader answers 0.
  auto offset = std::make_shared<size_t>(0);
  c->stream->OpenReader(
      [pcm, offset](uint8_t* data, size_t size) {
        const size_t total = pcm->size() * sizeof(float);
        const size_t n = std::min(size, total - *offset);
        std::memcpy(data, reinterpret_cast<const uint8_t*>(pcm->data()) + *offset, n);
        *offset += n;
        return n;
      },
      PcmFormat::F32, static_cast<int64_t>(pcm->size() / 2));
  c->stream->SetVolume(c->volume / 100.0);
  AttachEvents(c);
  std::string error;
  return c->stream->Play(&error) ? Ok() : Fail(BASS_ERROR_START);
}

}  // namespace

// The restart argument is not read: a stream is simply told to play, while a sample's channel
// begins afresh each time.
bool BASS_ChannelPlay(uint32_t handle, bool) {
  auto c = Usable(handle);
  if (!c) return false;
  if (c->sample != 0) return StartSampleChannel(c);
  if (!c->stream) return Ok();
  std::string error;
  if (!c->stream->Play(&error)) return Fail(BASS_ERROR_START);
  return Ok();
}

bool BASS_ChannelPause(uint32_t handle) {
  auto c = Usable(handle);
  if (!c) return false;
  if (!c->stream || !c->stream->Pause()) return Fail(BASS_ERROR_NOPLAY);
  return Ok();
}

// Stops by pausing and does not seek back to the start. A channel without a pipeline also
// succeeds.
bool BASS_ChannelStop(uint32_t handle) {
  auto c = Find(handle);
  if (!c) return Fail(BASS_ERROR_HANDLE);
  if (c->stream) c->stream->Pause();
  return Ok();
}

bool BASS_ChannelSetAttributes(uint32_t handle, int, int volume, int) {
  auto c = Find(handle);
  if (!c) return Fail(BASS_ERROR_HANDLE);
  if (volume != -1) {
    // Held within 0..100: callers scale settings that may go past it.
    c->volume = std::clamp(volume, 0, 100);
    if (c->stream) c->stream->SetVolume(c->volume / 100.0);
  }
  return Ok();
}

uint64_t BASS_ChannelGetLength(uint32_t handle) {
  auto c = Usable(handle);
  if (!c) return static_cast<uint64_t>(-1);
  t_error = BASS_OK;
  return c->stream ? ToBytes(c->stream->Duration()) : 0;
}

uint64_t BASS_ChannelGetPosition(uint32_t handle) {
  auto c = Usable(handle);
  if (!c) return static_cast<uint64_t>(-1);
  t_error = BASS_OK;
  // A position the pipeline cannot tell yet is reported as 0, while all bits set means the handle
  // is unusable.
  return c->stream ? ToBytes(c->stream->Position().value_or(0)) : 0;
}

bool BASS_ChannelSetPosition(uint32_t handle, uint64_t position) {
  auto c = Usable(handle);
  if (!c) return false;
  if (!c->stream) return Fail(BASS_ERROR_POSITION);
  const uint64_t length = ToBytes(c->stream->Duration());
  // A length of 0 means unknown, as a live address may have, so the limit is skipped and Seek
  // decides. A position equal to the length is allowed.
  if (length > 0 && position > length) return Fail(BASS_ERROR_POSITION);
  const auto ns = static_cast<int64_t>(static_cast<long double>(position) * 1e9L / kBytesPerSecond);
  return c->stream->Seek(ns) ? Ok() : Fail(BASS_ERROR_POSITION);
}

double BASS_ChannelBytes2Seconds(uint32_t handle, uint64_t position) {
  if (!Find(handle)) return FailWith(BASS_ERROR_HANDLE, -1.0);
  t_error = BASS_OK;
  // The handle is only checked for existence, since all channels count in the same format. CD
  // track lengths use half this rate: 176,400 CD bytes are one second but would give 0.5 here.
  return static_cast<double>(position) / kBytesPerSecond;
}

HSAMPLE BASS_SampleLoad(bool, const void* file, uint64_t, uint32_t, uint32_t, uint32_t flags) {
  if (!Initialised()) return FailWith(BASS_ERROR_INIT, 0u);
  auto pcm = std::make_shared<std::vector<float>>();
  AudioFailure failure = AudioFailure::None;
  std::string error;
  // Decoding runs before the lock is taken, so a slow file does not block other calls.
  if (!solvan::media::DecodeFile(FileName(file, flags), kSampleLimitSeconds, pcm.get(), &failure, &error))
    return FailWith(CodeOf(failure), 0u);
  std::lock_guard<std::mutex> lk(S().m);
  const HSAMPLE id = S().next_handle++;
  S().samples[id] = {std::move(pcm)};
  t_error = BASS_OK;
  return id;
}

// Answers the existing channel as long as it is registered, otherwise makes one without a
// pipeline, which comes with the first play. The first lock ends before NewChannel and Register
// because both take the mutex themselves.
HCHANNEL BASS_SampleGetChannel(HSAMPLE handle, bool) {
  {
    std::lock_guard<std::mutex> lk(S().m);
    auto it = S().samples.find(handle);
    if (it == S().samples.end()) return FailWith(BASS_ERROR_HANDLE, 0u);
    if (it->second.channel != 0 && S().channels.count(it->second.channel) != 0) {
      t_error = BASS_OK;
      return it->second.channel;
    }
  }
  auto c = NewChannel();
  c->sample = handle;
  Register(c);
  std::lock_guard<std::mutex> lk(S().m);
  S().samples[handle].channel = c->handle;
  t_error = BASS_OK;
  return c->handle;
}

namespace solvan::bass {

void SetLog(std::function<void(const std::string&)> log) {
  std::lock_guard<std::mutex> lk(S().m);
  S().log = std::move(log);
}

void SetCaptureFolder(const std::string& folder) {
  // Read by NewChannel only, so channels that already exist keep the capture path they were given.
  std::lock_guard<std::mutex> lk(S().m);
  S().capture_folder = folder;
}

std::string CaptureFile(uint32_t handle) {
  auto c = Find(handle);
  return c ? c->capture : std::string();
}

}  // namespace solvan::bass

namespace {

// The disc in a drive of the map, opened once until released; null with
// the error set.
std::shared_ptr<solvan::cdrom::Disc> DiscIn(uint32_t drive) {
  // Works without BASS_Init. A disc found ready is kept and later calls get it without asking the
  // drive again, so BASS_CD_Release is needed before a changed disc is seen. Failures are not
  // kept, so the next call tries again.
  const auto drives = solvan::files::OpticalDrives();
  if (drive >= drives.size()) return FailWith(BASS_ERROR_DEVICE, nullptr);
  {
    std::lock_guard<std::mutex> lk(S().m);
    auto it = S().discs.find(drive);
    if (it != S().discs.end()) return it->second;
  }
  std::string error;
  auto disc = solvan::cdrom::Disc::Open(drives[drive].device, &error);
  if (!disc || !disc->Ready()) return FailWith(BASS_ERROR_NOCD, nullptr);
  std::lock_guard<std::mutex> lk(S().m);
  S().discs[drive] = disc;
  return disc;
}

// The audio track of index on the disc; null with the error set.
const solvan::cdrom::Track* AudioTrack(const std::shared_ptr<solvan::cdrom::Disc>& disc, uint32_t track) {
  if (track >= disc->Tracks().size()) return FailWith(BASS_ERROR_CDTRACK, nullptr);
  const solvan::cdrom::Track& t = disc->Tracks()[track];
  if (!t.audio) return FailWith(BASS_ERROR_NOTAUDIO, nullptr);
  return &t;
}

}  // namespace

int BASS_CD_GetDriveLetter(uint32_t drive) {
  const auto drives = solvan::files::OpticalDrives();
  if (drive >= drives.size()) return FailWith(BASS_ERROR_DEVICE, -1);
  t_error = BASS_OK;
  // Counts from A, so drive D gives 3.
  return drives[drive].letter - 'A';
}

bool BASS_CD_IsReady(uint32_t drive) { return DiscIn(drive) ? Ok() : false; }

int BASS_CD_GetTracks(uint32_t drive) {
  auto disc = DiscIn(drive);
  if (!disc) return -1;
  t_error = BASS_OK;
  return static_cast<int>(disc->Tracks().size());
}

uint32_t BASS_CD_GetTrackLength(uint32_t drive, uint32_t track) {
  auto disc = DiscIn(drive);
  if (!disc) return static_cast<uint32_t>(-1);
  const solvan::cdrom::Track* t = AudioTrack(disc, track);
  if (!t) return static_cast<uint32_t>(-1);
  t_error = BASS_OK;
  return static_cast<uint32_t>(t->Bytes());
}

const char* BASS_CD_GetID(uint32_t drive, uint32_t id) {
  if (id != BASS_CDID_CDDB) return FailWith(BASS_ERROR_NOTAVAIL, nullptr);
  auto disc = DiscIn(drive);
  if (!disc) return nullptr;
  std::lock_guard<std::mutex> lk(S().m);
  // Kept per drive in State so that the returned pointer outlives the call; it holds until the
  // next query for the same drive, and releasing the disc does not touch it.
  std::string& text = S().cd_ids[drive];
  text = disc->CddbQuery();
  t_error = BASS_OK;
  return text.c_str();
}

bool BASS_CD_Release(uint32_t drive) {
  if (drive >= solvan::files::OpticalDrives().size()) return Fail(BASS_ERROR_DEVICE);
  // Declared outside the locked block so that, if this is the last reference, the disc closes
  // after the mutex is released. A drive with no disc held still answers success.
  std::shared_ptr<solvan::cdrom::Disc> disc;
  {
    std::lock_guard<std::mutex> lk(S().m);
    auto it = S().discs.find(drive);
    if (it != S().discs.end()) {
      disc = std::move(it->second);
      S().discs.erase(it);
    }
  }
  return Ok();
}

HSTREAM BASS_CD_StreamCreate(uint32_t drive, uint32_t track, uint32_t) {
  if (!Initialised()) return FailWith(BASS_ERROR_INIT, 0u);
  auto disc = DiscIn(drive);
  if (!disc) return 0;
  const solvan::cdrom::Track* t = AudioTrack(disc, track);
  if (!t) return 0;
  auto c = NewChannel();
  if (!MakeStream(*c)) return 0;
  Register(c);
  AttachEvents(c);
  // The reader gives 16-bit stereo, 4 bytes a frame, so one 2352-byte sector is 588 frames and 75
  // sectors make 44,100, one second. Widening the sector count first keeps the product from
  // overflowing.
  c->stream->OpenReader(solvan::cdrom::Disc::ReadTrack(disc, track), PcmFormat::S16,
                        static_cast<int64_t>(t->sectors) * solvan::cdrom::kSectorBytes / 4);
  t_error = BASS_OK;
  return c->handle;
}
