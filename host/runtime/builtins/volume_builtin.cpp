/*
 * Turns a "master-volume.show" message into a mixer change, a broadcast of the level and a display
 * that a timer ends. "plugin.loaded" has to come first, since it makes the mixer and the timer;
 * without them Show returns at once. Show selects the mixer, computes and sets the level,
 * announces it and then creates or updates the display. The value to draw and the request to draw
 * it sit behind separate mutexes, so the drawing thread sleeps without holding the value.
 */
#include "host/runtime/builtins/volume_builtin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "host/runtime/builtins/builtin_support.h"
#include "host/runtime/bus/message.h"
#include "foundation/plugin_kit/subject_table.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/image.h"
#include "platform/gfx/text.h"
#include "platform/mixer/mixer.h"
#include "platform/ui/layered_window.h"
#include "platform/ui/timer.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::bus::MessageValueText;
using solvan::builtins::BroadcastFrom;
using solvan::builtins::MessageSubject;
using solvan::builtins::MessageText;

namespace {

constexpr int kVolumeStep = 1965;
constexpr int kRedrawMs = 500;
constexpr auto kVolumeLockWait = std::chrono::milliseconds(10);
constexpr solvan::gfx::ARGB kVolumeGreen = solvan::gfx::MakeARGB(255, 0, 255, 0);
constexpr solvan::gfx::ARGB kVolumeDimGreen = solvan::gfx::MakeARGB(100, 0, 255, 0);

// The message's value, or Empty when the message has none.
Variant VolumeMessageValue(ISolvanMessage* message, const std::string& name) {
  VARIANT_BOOL exists = VARIANT_FALSE;
  if (FAILED(message->Exists(name, &exists)) || !exists) return Variant();
  Variant value;
  // A failed read counts as absent too, so callers need to test only for Empty.
  if (FAILED(message->get_Values(Variant(name), &value))) return Variant();
  return value;
}

// A whole number of percent, as a text of the sender.
int64_t PercentFromText(const std::string& text) {
  const std::string t = Trim(text);
  size_t used = 0;
  int64_t value = 0;
  try {
    value = std::stoll(t, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  // For "50%" the number ends after 2 of 3 characters, so the text is refused. Empty text needs
  // its own test, because there the used count and the length are both 0.
  if (t.empty() || used != t.size()) throw std::runtime_error("'" + text + "' is not a valid integer value");
  return value;
}

}  // namespace

// ---- the display ----

TWindowThread::TWindowThread(int main_left, int main_top, int volume)
    : volume_(volume),
      window_(std::make_unique<solvan::ui::LayeredWindow>("VolumeOSD",
                                                          solvan::ui::Rect{main_left + 360, main_top + 15, 400, 50})) {
  window_->Show();
  // Started in the body, when all members that Run uses have been constructed and the window is
  // shown.
  thread_ = std::thread([this] { Run(); });
}

TWindowThread::~TWindowThread() {
  {
    std::lock_guard lock(wake_mutex_);
    // Set under the mutex, so the thread cannot miss the notification between testing its
    // condition and going to sleep.
    end_ = true;
  }
  wake_.notify_all();
  // The thread uses the window and the mutexes, so it has to be finished before they go away.
  if (thread_.joinable()) thread_.join();
  window_->Hide();
}

bool TWindowThread::SetVolume(int volume) {
  {
    // This lock is released before wake_mutex_ is taken, and Run releases wake_mutex_ before Draw.
    // Neither thread holds both, so they cannot block each other.
    std::unique_lock lock(volume_mutex_, std::defer_lock);
    if (!lock.try_lock_for(kVolumeLockWait)) return false;
    volume_ = volume;
  }
  {
    std::lock_guard lock(wake_mutex_);
    redraw_ = true;
  }
  wake_.notify_all();
  return true;
}

// Draws once at the start and then after each wait. wake_mutex_ is free during Draw, so SetVolume
// can post a request meanwhile; redraw_ then lets the next wait return at once and the new value
// is drawn.
void TWindowThread::Run() {
  bool timer_on = true;
  std::unique_lock lock(wake_mutex_);
  while (!end_) {
    lock.unlock();
    const bool drawn = Draw();
    lock.lock();
    // A failed drawing ends the periodic redraws for the rest of this display; requests from
    // SetVolume still wake the thread.
    if (!drawn && timer_on) {
      timer_on = false;
      DebugTrace("Timer killed in draw percent");
    }
    // The next drawing: on request, or every half second while the timer runs.
    auto woken = [this] { return end_ || redraw_; };
    if (timer_on)
      wake_.wait_for(lock, std::chrono::milliseconds(kRedrawMs), woken);
    else
      wake_.wait(lock, woken);
    redraw_ = false;
  }
}

bool TWindowThread::Draw() {
  int v = 0;
  {
    std::unique_lock lock(volume_mutex_, std::defer_lock);
    // Reported as success, because false would make Run stop the half-second redraws.
    if (!lock.try_lock_for(kVolumeLockWait)) return true;  // skips this drawing
    v = volume_;
  }
  namespace gfx = solvan::gfx;
  gfx::Bitmap bitmap(window_->Bounds().width, window_->Bounds().height);
  {
    gfx::Graphics g(bitmap);
    if (!g.Ok()) return false;
    g.Clear(0);
    // One step is 4 %: 50 gives 12, so bars 0 to 12 of the 26 are lit. Bar 0 would also light at
    // 0, hence the test for v > 0.
    const int full = v * 25 / 100;
    for (int i = 0; i <= 25; ++i) {
      const bool lit = v > 0 && i <= full;
      const float x = 80.f + 10.f * i;
      g.DrawLine(gfx::Pen(lit ? kVolumeGreen : kVolumeDimGreen, lit ? 5.f : 2.f), {x, 20.f}, {x, 0.f});
    }
    const gfx::Font font("Verdana", 14, gfx::FontStyleBold);
    // A level of 0 and a muted mixer look the same here, since Show passes 0 for both.
    g.DrawString(v == 0 ? std::string("Mute") : std::to_string(v), font, gfx::RectF{15, 0, 0, 0},
                 gfx::StringFormat::GenericDefault(), gfx::SolidBrush(kVolumeGreen));
  }
  const gfx::Rect whole{0, 0, bitmap.Width(), bitmap.Height()};
  if (!window_->Update([&](cairo_t* cr) { gfx::CopyImageToContext(cr, bitmap, whole, 0, 0); })) return false;
  drawn_ = v;
  ++draws_;
  return true;
}

// ---- the built-in ----

TVolumeOSDBI::TVolumeOSDBI(MixerFactory make_mixer) : TPlugin("BuiltIns.Volume"), make_mixer_(std::move(make_mixer)) {
  if (!make_mixer_) make_mixer_ = [] { return solvan::mixer::OpenSystemMixer(); };
}

// Does the cleanup when no "plugin.closing" came; after one, the pointers are already null and
// nothing is left to free.
TVolumeOSDBI::~TVolumeOSDBI() { Closing(); }

HRESULT TVolumeOSDBI::HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) {
  return Safe(
      [&] {
        *continue_delivery = VARIANT_TRUE;
        using Self = TVolumeOSDBI;
        static const solvan::kit::SubjectTable<void (*)(Self&, ISolvanSystem*, ISolvanMessage*)> kSubjects{
            {"plugin.loaded", [](Self& self, ISolvanSystem* s, ISolvanMessage*) { self.Loaded(s); }},
            {"master-volume.show", [](Self& self, ISolvanSystem*, ISolvanMessage* m) { self.Show(m); }},
            {"plugin.closing", [](Self& self, ISolvanSystem*, ISolvanMessage*) { self.Closing(); }},
        };
        // The subject is folded before the lookup, so a new entry in the table must be written in
        // folded form.
        kSubjects.Dispatch(FoldCase(MessageSubject(message)), *this, system, message);
      },
      continue_delivery);
}

void TVolumeOSDBI::Loaded(ISolvanSystem* system) {
  system_ = ComPtr<ISolvanSystem>(system);
  SubjectMasks().Add("master-volume.*");
  close_time_ = 3;
  mixer_ = make_mixer_();
  if (system_) {
    try {
      ComPtr<ISolvanItem> settings;
      OleCheck(system_->GetSystemInfo("general-settings", settings.put()));
      if (settings) {
        Variant value;
        if (SUCCEEDED(settings->get_Values(Variant("pointer-hide"), &value))) pointer_hide_ = VarToBoolDef(value, false);
        if (SUCCEEDED(settings->get_Values(Variant("screen-sizable"), &value)))
          screen_sizable_ = VarToBoolDef(value, false);
      }
    } catch (const std::exception&) {
      // The settings keep their defaults.
    }
  }
  timer_ = std::make_unique<solvan::ui::Timer>(close_time_ * 1000, false);
  timer_->OnTimer = [this] { EndDisplay(); };
}

// Messages number the devices from 1 and the mixer from 0, so "2" selects index 1. No device, or a
// text that is not a whole number, selects index 0; a number above the count keeps the present
// selection. Errors stay inside, so Show goes on with whatever is selected.
void TVolumeOSDBI::ChooseMixer(ISolvanMessage* message) {
  try {
    const Variant device = VolumeMessageValue(message, "device");
    if (device.IsEmpty()) {
      mixer_->Select(0);
      return;
    }
    const int64_t number = PercentFromText(MessageValueText(device));
    if (number <= mixer_->Count()) mixer_->Select(static_cast<int>(number - 1));
  } catch (const std::exception&) {
    try {
      mixer_->Select(0);
    } catch (const std::exception&) {
    }
  }
}

void TVolumeOSDBI::Show(ISolvanMessage* message) {
  if (!mixer_ || !timer_) return;
  const Variant close_time = VolumeMessageValue(message, "close-time");
  // Negative times become 0 here, because the unsigned cast below would turn them into huge
  // intervals.
  close_time_ = close_time.IsEmpty() ? 3 : std::max(0, VarToIntDef(close_time, 3));
  ChooseMixer(message);

  const std::string request = MessageText(message, "volume");
  solvan::mixer::MasterVolume volume = mixer_->Get();
  // Both channels are averaged into one level, and a request writes it back to both, so unequal
  // channels come out equal.
  int64_t level = (int64_t(volume.left) + volume.right) / 2;
  bool asked = true;
  if (SameText(request, "up")) {
    level += kVolumeStep;
  } else if (SameText(request, "down")) {
    level -= kVolumeStep;
  } else if (SameText(request, "mute")) {
    volume.mute = !volume.mute;
  } else if (!request.empty()) {
    // "20" gives 13107 of 65535. The clamp comes before the scaling, so even a huge number stays
    // in range: "-20" becomes -1, then -655, and the clamp below makes it 0. A text that is no
    // whole number throws before the mixer is set.
    const double wanted = std::clamp<double>(double(PercentFromText(request)), -1.0, 101.0);
    level = static_cast<int64_t>(std::trunc(wanted / 100.0 * 65535.0));
  } else {
    asked = false;
  }
  if (asked) {
    // Also bounds the steps: "up" from 65000 gives 66965, which would not fit 16 bits, and ends at
    // 65535.
    level = std::clamp<int64_t>(level, 0, 65535);
    volume.left = volume.right = static_cast<uint16_t>(level);
    mixer_->Set(volume);
  }
  const int percent = static_cast<int>(level * 100 / 65535);
  const int shown = volume.mute ? 0 : percent;
  // A display that is already open follows the level even when the message asks for none below.
  if (display_) display_->SetVolume(shown);
  // An empty request changes nothing but still announces the current level; while muted, nothing
  // is announced.
  if (!volume.mute) BroadcastFrom(*this, "master-volume.event.change", {{"volume", Variant(int32_t(percent))}});

  const Variant show_screen = VolumeMessageValue(message, "show-screen");
  if (!show_screen.IsEmpty() && !VarToBoolDef(show_screen, true)) return;
  // A close time of 0 ends the display at the next turn of the loop.
  timer_->SetInterval(std::max<uint32_t>(1, static_cast<uint32_t>(close_time_) * 1000));
  int32_t window = 0, left = 0, top = 0, width = 0, height = 0;
  if (system_) system_->GetMainWindow(&window, &left, &top, &width, &height);
  if (screen_sizable_) top += 30;
  // An open display stays where it is; the position counts only for a new one.
  if (!display_)
    display_ = std::make_unique<TWindowThread>(left, top, shown);
  else
    display_->SetVolume(shown);
  timer_->SetEnabled(true);
  // Each request starts the time anew, so repeated ones keep the display open.
  timer_->Restart();
}

// Also the timer's handler. Freeing the display joins its thread, so this waits for a drawing in
// progress.
void TVolumeOSDBI::EndDisplay() {
  if (timer_) timer_->SetEnabled(false);
  display_.reset();
}

// EndDisplay still uses the timer, so the timer is freed last.
void TVolumeOSDBI::Closing() {
  system_ = nullptr;
  mixer_.reset();
  EndDisplay();
  timer_.reset();
}
