// The media layer's entry points: each loads the GStreamer side (backend.h)
// the first time one is used and forwards to it.
#include <dlfcn.h>

#include <mutex>
#include <stdexcept>

#include "platform/media/backend.h"

namespace solvan::media {
namespace {

// The result of the single load attempt. When backend is null, error holds the reason, because
// each failing path in Load fills it; callers therefore test only backend and then pass error on
// or answer with an empty result.
struct Loaded {
  const Backend* backend = nullptr;
  std::string error;
};

// The library beside this one, loaded once; never unloaded, since GStreamer
// keeps threads of its own.
const Loaded& Load() {
  // A function-local static is initialised once even when several threads arrive together; the
  // others wait for the first. A failure is kept as well, so a library that appears later is not
  // found until the process restarts.
  static const Loaded loaded = [] {
    Loaded l;
    // Zeroed so that dli_fname is null if dladdr fails; the global-scope step further down tests
    // that pointer again.
    Dl_info self{};
    std::string path = kMediaBackendLibrary;
    // The address of Load lies inside this library, so dladdr answers with this library's own
    // file, not the program's.
    if (dladdr(reinterpret_cast<void*>(&Load), &self) != 0 && self.dli_fname != nullptr) {
      const std::string own = self.dli_fname;
      const size_t slash = own.rfind('/');
      // The slash is kept: for "/opt/app/libm.so" slash is 8 and substr(0, 9) gives "/opt/app/".
      // Without a slash, path stays a bare name and the loader looks along its usual search path.
      if (slash != std::string::npos) path = own.substr(0, slash + 1) + kMediaBackendLibrary;
    }
    // The GStreamer side uses this library's symbols; a program that loads
    // this one only with a module of local symbols (a plug-in) leaves them
    // out of the loader's global scope, so they are put there first.
    if (self.dli_fname != nullptr) ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, instead of at some
    // later call. RTLD_LOCAL keeps the backend's symbols out of the global scope; it is reached
    // through the entry point alone.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      // dlerror clears its message when read, so it is called once and the pointer kept; a second
      // call would give null.
      const char* why = ::dlerror();
      l.error = std::string("Cannot load the media library : ") + (why != nullptr ? why : path);
      return l;
    }
    using Entry = const Backend* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(library, kMediaBackendEntry));
    l.backend = entry != nullptr ? entry() : nullptr;
    // Covers both a missing symbol and an entry function that returned null; the text is the same
    // for the two.
    if (l.backend == nullptr) l.error = "Cannot load the media library : " + path + " has no entry point";
    return l;
  }();
  return loaded;
}

}  // namespace

// A failed load gives the same stored text on every call. The error pointer may be null, and is
// handed on to the backend as it came.
bool Initialize(std::string* error) {
  const Loaded& l = Load();
  if (l.backend == nullptr) {
    if (error) *error = l.error;
    return false;
  }
  return l.backend->initialize(error);
}

// Without the backend every factory counts as not installed, so false alone does not tell which of
// the two happened.
bool HasElement(const std::string& factory) {
  const Loaded& l = Load();
  return l.backend != nullptr && l.backend->has_element(factory);
}

// When the backend cannot load, the text comes back unchanged, so a relative file path is then
// still a relative path and not a URI.
std::string LocationToUri(const std::string& location) {
  const Loaded& l = Load();
  return l.backend != nullptr ? l.backend->location_to_uri(location) : location;
}

std::string MissingElementText(const std::string& factory) { return MissingElementMessage(factory); }

// An empty list means either no outputs or no backend; Initialize tells the two apart.
std::vector<std::string> AudioOutputs() {
  const Loaded& l = Load();
  return l.backend != nullptr ? l.backend->audio_outputs() : std::vector<std::string>{};
}

std::string RendererSink(int choice) { return RendererSinkName(choice); }

namespace {
// Takes a GStreamer caps string, which describes the stream the decoder must accept as input.
std::vector<std::string> DecodersFor(const std::string& caps) {
  const Loaded& l = Load();
  return l.backend != nullptr ? l.backend->decoders_for(caps) : std::vector<std::string>{};
}
}  // namespace

// systemstream=false asks for a bare video stream; a multiplexed program stream has the same media
// type with true and needs a demuxer first.
std::vector<std::string> Mpeg2VideoDecoders() { return DecodersFor("video/mpeg, mpegversion=2, systemstream=false"); }
// In audio/mpeg caps, mpegversion=1 stands for layers 1 to 3; AAC uses 2 or 4 and is left out.
std::vector<std::string> MpegAudioDecoders() { return DecodersFor("audio/mpeg, mpegversion=1"); }

// Throws before impl_ is filled, so a failed load leaves no Player behind, and the methods below
// use impl_ without testing it. The raw pointer from new_player belongs to impl_ from here on.
Player::Player(PlayerOptions options) {
  const Loaded& l = Load();
  if (l.backend == nullptr) throw std::runtime_error(l.error);
  impl_.reset(l.backend->new_player(std::move(options)));
}

// Defined here and not in the header, where Impl is only declared: unique_ptr needs the full type
// to delete it.
Player::~Player() = default;

const std::string& Player::VideoSinkName() const { return impl_->VideoSinkName(); }
void Player::SetWakeCallback(std::function<void()> wake) { impl_->SetWakeCallback(std::move(wake)); }
void Player::SetFrameCallback(std::function<void()> frame) { impl_->SetFrameCallback(std::move(frame)); }
OpenResult Player::Open(const std::string& uri, std::string* error) { return impl_->Open(uri, error); }
// The folder is resolved before the pipeline is touched, so a directory without a disc leaves
// whatever was open as it is.
OpenResult Player::OpenDvd(const std::string& directory, std::string* error) {
  const auto folder = ResolveDvdFolder(directory);
  if (!folder) {
    if (error) *error = "No DVD in \"" + directory + "\"";
    return OpenResult::Failed;
  }
  return impl_->OpenDvd(*folder, error);
}
DvdControl* Player::Dvd() const { return impl_->Dvd(); }
// A null provider is refused here, before impl_ is called, so it does not disturb what is open.
OpenResult Player::OpenBuffer(std::shared_ptr<BufferProvider> provider, int64_t start_ns, std::string* error) {
  if (!provider) {
    if (error) *error = "No buffer to read";
    return OpenResult::Failed;
  }
  return impl_->OpenBuffer(std::move(provider), start_ns, error);
}
bool Player::BufferRange(int64_t& earliest_ns, int64_t& latest_ns) const {
  return impl_->BufferRange(earliest_ns, latest_ns);
}
std::string Player::OutputError(const std::string& output) const { return impl_->OutputError(output); }
bool Player::SetPictureControl(PictureControl kind, float value) { return impl_->SetPictureControl(kind, value); }
bool Player::GetPictureControl(PictureControl kind, PictureControlRange& range) const {
  return impl_->GetPictureControl(kind, range);
}
bool Player::SetOverlay(const uint8_t* argb, int width, int height, int stride, int canvas_width, int canvas_height,
                        double alpha) {
  return impl_->SetOverlay(argb, width, height, stride, canvas_width, canvas_height, alpha);
}
void Player::ClearOverlay() { impl_->ClearOverlay(); }
// Only the second buffer is checked here; whether a first one is open is left to impl_.
OpenResult Player::OpenPictureInPicture(std::shared_ptr<BufferProvider> second, int64_t start_ns,
                                        std::string* error) {
  if (!second) {
    if (error) *error = "No buffer to read";
    return OpenResult::Failed;
  }
  return impl_->OpenPictureInPicture(std::move(second), start_ns, error);
}
bool Player::SetPictureInPicture(int input, double alpha, const PictureRect& rect) {
  return impl_->SetPictureInPicture(input, alpha, rect);
}
// May be called while another thread waits inside Open, so nothing here may wait for that call,
// such as a lock shared with Open.
void Player::Abort() { impl_->Abort(); }
bool Player::Aborted() const { return impl_->Aborted(); }
bool Player::Run(std::string* error) { return impl_->Run(error); }
bool Player::Pause(std::string* error) { return impl_->Pause(error); }
void Player::Stop() { impl_->Stop(); }
// Takes one event per call. A wake callback may only set a flag, so several wakes can merge into
// one; the owner should call this until it answers false.
bool Player::PopEvent(Event& event) { return impl_->PopEvent(event); }
bool Player::NativeVideoSize(int& width, int& height) const { return impl_->NativeVideoSize(width, height); }
// Measured from the video area's corner, not the window's: with the area at x 100 and rect.x at
// -20, the picture starts at window x 80 and its first 20 columns are cut off.
void Player::SetRenderRectangle(const VideoRect& rect) { impl_->SetRenderRectangle(rect); }
void Player::SetKeepAspect(bool keep) { impl_->SetKeepAspect(keep); }
void Player::Repaint() { impl_->Repaint(); }
void Player::SetVideoArea(const VideoRect& rect) { impl_->SetVideoArea(rect); }
bool Player::PaintFrame(cairo_t* cr, const VideoRect& rect) const { return impl_->PaintFrame(cr, rect); }
uint64_t Player::FrameCount() const { return impl_->FrameCount(); }
std::optional<int64_t> Player::Duration() const { return impl_->Duration(); }
std::optional<int64_t> Player::Position() const { return impl_->Position(); }
std::optional<int64_t> Player::StopPosition() const { return impl_->StopPosition(); }
std::optional<int> Player::BufferingPercent() const { return impl_->BufferingPercent(); }
bool Player::IsNetworkSource() const { return impl_->IsNetworkSource(); }
// Nanoseconds, while events carry milliseconds: 90,000 ms is 90,000,000,000 here, which no longer
// fits 32 bits.
bool Player::Seek(int64_t position, std::string* error) { return impl_->Seek(position, error); }
bool Player::SetRate(double rate) { return impl_->SetRate(rate); }
double Player::Rate() const { return impl_->Rate(); }
void Player::SetVolume(int volume) { impl_->SetVolume(volume); }
int Player::Volume() const { return impl_->Volume(); }
void Player::SetMute(bool mute) { impl_->SetMute(mute); }
bool Player::Muted() const { return impl_->Muted(); }
bool Player::Step() { return impl_->Step(); }
int Player::StreamCount(StreamKind kind) const { return impl_->StreamCount(kind); }
std::string Player::StreamName(StreamKind kind, int index) const { return impl_->StreamName(kind, index); }
int Player::CurrentStream(StreamKind kind) const { return impl_->CurrentStream(kind); }
bool Player::SelectStream(StreamKind kind, int index) { return impl_->SelectStream(kind, index); }
void Player::ShowSubtitles(bool show) { impl_->ShowSubtitles(show); }
bool Player::SubtitlesShown() const { return impl_->SubtitlesShown(); }
std::vector<ElementInfo> Player::Elements() const { return impl_->Elements(); }
// User graphs have an order: NewGraph first, as it drops the earlier pipeline, then AddElement,
// then Link and Render between the named elements, and OpenGraph last.
void Player::NewGraph(const std::string& current_file) { impl_->NewGraph(current_file); }
bool Player::AddElement(const std::string& kind, const std::string& name, std::string* error) {
  return impl_->AddElement(kind, name, error);
}
// Success is the text "ok", not an empty string, so callers must compare the answer and not test
// it for being empty.
std::string Player::Link(const std::string& from, const std::string& from_pad, const std::string& to,
                         const std::string& to_pad) {
  return impl_->Link(from, from_pad, to, to_pad);
}
std::string Player::Render(const std::string& from, const std::string& from_pad) {
  return impl_->Render(from, from_pad);
}
OpenResult Player::OpenGraph(std::string* error) { return impl_->OpenGraph(error); }

}  // namespace solvan::media

namespace solvan::media {

// Follows the same rule as Player: it throws when the backend is absent, so impl_ is used untested
// afterwards.
AudioStream::AudioStream(AudioOptions options) {
  const Loaded& l = Load();
  if (l.backend == nullptr) throw std::runtime_error(l.error);
  impl_.reset(l.backend->new_audio_stream(std::move(options)));
}

AudioStream::~AudioStream() = default;

// Events are handed straight to the callback, with no queue to poll as Player has; copy whatever
// must outlive the call.
void AudioStream::SetEventCallback(std::function<void(const AudioEvent&)> callback) {
  impl_->SetEventCallback(std::move(callback));
}
bool AudioStream::OpenFile(const std::string& path, AudioFailure* failure, std::string* error) {
  return impl_->OpenFile(path, failure, error);
}
// Returns nothing, unlike OpenFile, so a failure cannot be read from the call itself.
void AudioStream::OpenUrl(const std::string& url) { impl_->OpenUrl(url); }
void AudioStream::OpenReader(PcmReader reader, PcmFormat format, int64_t frames) {
  impl_->OpenReader(std::move(reader), format, frames);
}
bool AudioStream::Play(std::string* error) { return impl_->Play(error); }
bool AudioStream::Pause() { return impl_->Pause(); }
bool AudioStream::Seek(int64_t position) { return impl_->Seek(position); }
std::optional<int64_t> AudioStream::Position() const { return impl_->Position(); }
int64_t AudioStream::Duration() const { return impl_->Duration(); }
void AudioStream::SetVolume(double volume) { impl_->SetVolume(volume); }
double AudioStream::SetBand(int band, double centre_hz, double bandwidth_hz, double gain_db) {
  return impl_->SetBand(band, centre_hz, bandwidth_hz, gain_db);
}

// Needs no AudioStream. If the backend is absent, samples is left untouched and failure is Other,
// with the load error as text; failure and error may each be null on that path.
bool DecodeFile(const std::string& path, double max_seconds, std::vector<float>* samples, AudioFailure* failure,
                std::string* error) {
  const Loaded& l = Load();
  if (l.backend == nullptr) {
    if (failure) *failure = AudioFailure::Other;
    if (error) *error = l.error;
    return false;
  }
  return l.backend->decode_file(path, max_seconds, samples, failure, error);
}

}  // namespace solvan::media
