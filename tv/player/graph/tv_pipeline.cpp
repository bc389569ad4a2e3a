/*
 * Puts one media-layer player behind the pipeline interface; calls go straight through to it
 * except where a stub's time-shift buffer plays a part. LoadStub opens that buffer and PlayStub
 * hands the same one to the player, so they must run in that order, while OpenFile needs neither.
 * The buffer stays referenced here afterwards, so its range can still be answered and the normal
 * rate accepted when the player does not do so itself. Callers reach the classes through the maker
 * function at the end and hold only the interfaces.
 */
#include "tv/player/graph/tv_pipeline.h"

#include "platform/media/buffer_source.h"
#include "tv/tuner/timeshift/stub_buffer.h"

namespace solvan::tv::player {

using namespace solvan::media;

namespace {

class TMediaPipeline final : public TvPipeline {
 public:
  explicit TMediaPipeline(const PlayerOptions& options) : player_(options) {}

  void SetWakeCallback(std::function<void()> wake) override { player_.SetWakeCallback(std::move(wake)); }
  bool LoadStub(const std::string& stub_file, std::string* error) override {
    // The result is stored either way, so a failed load also drops a buffer loaded earlier, and
    // PlayStub then refuses until another load succeeds.
    buffer_ = solvan::tv::timeshift::TStubBuffer::Open(stub_file, error);
    return buffer_ != nullptr;
  }
  OpenResult PlayStub(int64_t start_ns, std::string* error) override {
    if (!buffer_) {
      if (error) *error = "No stub was loaded";
      return OpenResult::Failed;
    }
    return player_.OpenBuffer(buffer_, start_ns, error);
  }
  std::string OutputError(const std::string& output) override { return player_.OutputError(output); }
  OpenResult OpenFile(const std::string& file, std::string* error) override {
    return player_.Open(LocationToUri(file), error);
  }
  bool Range(int64_t& earliest_ns, int64_t& latest_ns) override {
    // The player's own range comes first. The loaded buffer answers when the player has none to
    // give, so a range can be had as soon as LoadStub has succeeded.
    if (player_.BufferRange(earliest_ns, latest_ns)) return true;
    return buffer_ && buffer_->Range(earliest_ns, latest_ns);
  }
  std::optional<int64_t> Position() override { return player_.Position(); }
  std::optional<int64_t> StopPosition() override { return player_.StopPosition(); }
  std::optional<int64_t> Duration() override { return player_.Duration(); }
  bool Seek(int64_t position_ns, std::string* error) override { return player_.Seek(position_ns, error); }
  // A buffer always plays at normal speed, so that rate needs nothing.
  bool SetRate(double rate) override { return (buffer_ && rate == 1.0) || player_.SetRate(rate); }
  bool Run(std::string* error) override { return player_.Run(error); }
  bool Pause(std::string* error) override { return player_.Pause(error); }
  void Stop() override { player_.Stop(); }
  bool PopEvent(Event& event) override { return player_.PopEvent(event); }
  std::vector<ElementInfo> Elements() override { return player_.Elements(); }
  bool NativeVideoSize(int& width, int& height) override { return player_.NativeVideoSize(width, height); }
  void SetVideoArea(const VideoRect& rect) override { player_.SetVideoArea(rect); }
  void SetRenderRectangle(const VideoRect& rect) override { player_.SetRenderRectangle(rect); }
  void SetKeepAspect(bool keep) override { player_.SetKeepAspect(keep); }
  void Repaint() override { player_.Repaint(); }
  bool SetPictureControl(PictureControl kind, float value) override { return player_.SetPictureControl(kind, value); }
  bool GetPictureControl(PictureControl kind, PictureControlRange& range) override {
    return player_.GetPictureControl(kind, range);
  }
  bool SetOverlay(const uint8_t* argb, int width, int height, int stride, int canvas_width, int canvas_height,
                  double alpha) override {
    return player_.SetOverlay(argb, width, height, stride, canvas_width, canvas_height, alpha);
  }
  void ClearOverlay() override { player_.ClearOverlay(); }
  bool OpenPictureInPicture(const std::string& stub_file, std::string* error) override {
    // Kept apart from buffer_, which goes on standing for the main picture in Range and SetRate.
    auto second = solvan::tv::timeshift::TStubBuffer::Open(stub_file, error);
    int64_t earliest = 0, latest = 0;
    if (!second) return false;
    second->Range(earliest, latest);
    // The start is the earliest data of the second buffer, not the position of the main one. Any
    // result other than Opened is reported as false.
    return player_.OpenPictureInPicture(second, earliest, error) == OpenResult::Opened;
  }
  bool SetMix(int input, double alpha, const PictureRect& rect) override {
    return player_.SetPictureInPicture(input, alpha, rect);
  }

 private:
  Player player_;
  // Null until LoadStub succeeds, and null throughout for a pipeline that only plays a plain file;
  // Range, SetRate and PlayStub test it to tell the two cases apart.
  std::shared_ptr<solvan::tv::timeshift::TStubBuffer> buffer_;
};

class TMediaPipelineMaker final : public TvPipelineMaker {
 public:
  bool Initialize(std::string* error) override { return solvan::media::Initialize(error); }
  std::unique_ptr<TvPipeline> Make(const PlayerOptions& options) override {
    return std::make_unique<TMediaPipeline>(options);
  }
};

}  // namespace

std::unique_ptr<TvPipelineMaker> MediaPipelineMaker() { return std::make_unique<TMediaPipelineMaker>(); }

}  // namespace solvan::tv::player
