/*
 * Plays a video inside a screen control by driving a TVideoCore and painting what surrounds the
 * picture. Calls on the interface object and "control.*" messages end in the same TVideoControl
 * methods. Those queue commands for the core's thread and do not wait for the outcome, except
 * Stop, which aborts directly. Results come back later through CoreEvent, which repaints where
 * needed and sends the event on as a control message. A timer polls the core for buffering and
 * time events while it is not stopped.
 */
#include "host/screens/video/video_control.h"

#include "foundation/objects/intf_object.h"
#include "foundation/text_utils.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/item_values.h"
#include "foundation/plugin_kit/subject_table.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/video/video_core.h"
#include "interfaces/screens.h"
#include "platform/gfx/graphics.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;

namespace {

namespace gfx = solvan::gfx;
using solvan::controls::ItemBool;
using solvan::controls::ItemText;

// Each method calls Video() inside the lambda given to Safe, so a failed link check is raised
// within Safe like an error of the call itself.
class TVideoControlIntf : public TControlInterfaceOf<ISolvanVideo> {
 public:
  explicit TVideoControlIntf(TVideoControl* video) : TControlInterfaceOf(video), video_(video) {}

  HRESULT PlayFile(const std::string& file) override {
    return Safe([&] { Video().PlayFile(file); });
  }
  HRESULT Play() override {
    return Safe([&] { Video().Play(); });
  }
  HRESULT Pause() override {
    return Safe([&] { Video().Pause(); });
  }
  HRESULT Stop() override {
    return Safe([&] { Video().Stop(); });
  }
  HRESULT PlayPause() override {
    return Safe([&] { Video().PlayPause(); });
  }
  HRESULT SendCommand(const std::string& subject, ISolvanItem* values) override {
    return Safe([&] { Video().SendCoreCommand(subject, values); });
  }

 private:
  // Checks the link first, so a freed control is never touched.
  TVideoControl& Video() const {
    Control();
    return *video_;
  }
  // Not owned. Reach it through Video(), which checks the link before using it.
  TVideoControl* video_;
};

gfx::RectF ToRectF(const solvan::ui::Rect& r) {
  return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
          static_cast<float>(r.height)};
}

// Cuts fractions off toward zero, so a width of 100.9 becomes 100.
gfx::Rect ToRect(const gfx::RectF& r) {
  return {static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), static_cast<int>(r.height)};
}

}  // namespace

// Without properties the member defaults stand: black surround, time events sent, no loading
// picture.
TVideoControl::TVideoControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties,
                             TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack), poll_timer_(350, false) {
  TypeName = "video";
  TDictionary* p = Properties();
  if (p) {
    black_ = ItemBool(p, "black", true);
    // Pictures and formats come from the theme; without one there is no loading picture.
    if (stack != nullptr) {
      loading_image_ = LoadImageResource(*stack, ItemText(p, "loading_image"), false);
      if (loading_image_) loading_format_ = GetImageFormatResource(*stack, ItemText(p, "loading_image_format"), false);
    }
    send_time_ = ItemBool(p, "send_time", true);
  }
  poll_timer_.OnTimer = [this] { PollCore(); };
  // Enabled last, once the handler and the settings that polling leads to are in place.
  poll_timer_.SetEnabled(true);
}

// The timer goes off first, so no poll can meet a core that is being destroyed. Resetting the core
// joins its thread, so nothing of it still runs when the pictures are released.
TVideoControl::~TVideoControl() {
  poll_timer_.SetEnabled(false);
  core_.reset();
  loading_image_.reset();
  loading_format_.reset();
}

ComPtr<ISolvanControl> TVideoControl::CreateInterface() {
  return ComPtr<ISolvanControl>(static_cast<ISolvanVideo*>(new TVideoControlIntf(this)));
}

bool TVideoControl::HandleMessage(ISolvanSystem* system, ISolvanMessage* message) {
  if (message == nullptr) return true;
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  using Self = TVideoControl;
  // Static, so one table serves all video controls; that is why the handlers capture nothing and
  // get the control as an argument. A subject found here does not reach TBaseControl.
  static const solvan::kit::SubjectTable<void (*)(Self&, ISolvanMessage*)> kSubjects{
      {"control.play-file",
       [](Self& self, ISolvanMessage* m) {
         // Both calls only queue a command. The core takes them in order, so "play" runs after the
         // load has ended, and does nothing if the load failed.
         self.PlayFile(ItemText(m, "file"));
         self.Play();
       }},
      {"control.pause", [](Self& self, ISolvanMessage*) { self.Pause(); }},
      {"control.play", [](Self& self, ISolvanMessage*) { self.Play(); }},
      {"control.stop", [](Self& self, ISolvanMessage*) { self.Stop(); }},
  };
  const auto* row = kSubjects.Find(FoldCase(subject));
  if (row == nullptr) return TBaseControl::HandleMessage(system, message);
  (*row)(*this, message);
  return true;
}

void TVideoControl::PlayFile(const std::string& file) {
  if (!core_) {
    core_ = std::make_unique<TVideoCore>(this);
    // Set before the first command is posted, because the core discards events while it has no
    // callback.
    core_->SetEventCallback([this](const std::string& subject, TDictionary* values) { CoreEvent(subject, values); });
  }
  ComPtr<TDictionary> values = TDictionary::CreateCounted();
  values->SetValue("file", Variant(file));
  core_->PostCommand("load", values.get());
  Invalidate();
}

void TVideoControl::Play() {
  if (core_) core_->PostCommand("play");
}

void TVideoControl::Pause() {
  if (core_) core_->PostCommand("pause");
}

void TVideoControl::Stop() {
  if (!core_) return;
  core_->Abort();
  Invalidate();
}

void TVideoControl::PlayPause() {
  if (!core_) return;
  // In any state but pause this asks for a pause, also while a file is still loading; the command
  // then waits behind the load.
  if (core_->GetState() == vsPause)
    Play();
  else
    Pause();
}

void TVideoControl::SendCoreCommand(const std::string& subject, ISolvanItem* values) {
  if (core_) core_->PostCommand(subject, values);
}

void TVideoControl::PollCore() {
  if (core_ && core_->GetState() != vsStop) core_->Poll();
}

void TVideoControl::CoreEvent(const std::string& subject, TDictionary* values) {
  if (subject == "video-position") Invalidate();
  // The core makes "time" events only while playing, but one may still be queued when the pause
  // takes effect; it is dropped here.
  if (subject == "time" && (!send_time_ || (core_ && core_->GetState() == vsPause))) return;
  // Repaint also when the state changes: the loading picture comes and goes with it.
  if (subject == "play-state") Invalidate();
  if (ComPtr<ISolvanMessage> m = NewControlMessage(subject)) {
    OleCheck(m->CopyFrom(values));
    OleCheck(m->Send());
  }
}

void TVideoControl::PaintControl(const Rect& clip) {
  std::unique_ptr<gfx::Graphics> g = BeginPaint(clip, true);
  if (!g) return;
  const TVideoState state = core_ ? core_->GetState() : vsStop;
  // Before playback starts the rectangle counts as empty even if the core has already placed the
  // picture, so the whole client area gets the black and the loading picture.
  const Rect video = (state == vsPlay || state == vsPause) ? core_->GetVideoRect() : Rect{};
  const gfx::RectF client = GetClientGPRect();
  const gfx::SolidBrush black(0xFF000000);
  if (video.Empty()) {
    if (black_) g->FillRectangle(black, client);
    if (loading_image_ && loading_format_ && (state == vsRendering || state == vsRendered))
      loading_format_->DrawImage(*g, *loading_image_->GetImage(), ToRect(client));
  } else if (black_) {
    // Black goes only around the picture: a control of 800 by 600 with a video of 800 by 450 at y
    // = 75 gets two bars, each 75 high.
    g->FillRectangleExcluding(black, client, ToRectF(video));
  }
  // The surround must be flushed before the core paints its frame, which goes straight to the
  // paint context and not through g.
  FlushPaint(std::move(g), clip);
  if (core_) core_->RepaintVideo(PaintContext());
}

void TVideoControl::Resized() {
  // Reads the new window size and, with a picture present, posts "video-position", which brings
  // the repaint.
  if (core_) core_->UpdatePosition();
  TBaseControl::Resized();
}

void TVideoControl::DisplayChanged() {
  TBaseControl::DisplayChanged();
  if (core_) core_->DisplayModeChanged();
}

void TVideoControl::Click() {
  TBaseControl::Click();
  SendCommand("SELECT");
}
