// The volume built-in: "master-volume.show" changes the master volume of a
// mixer, announces the new level and shows it for a few seconds in a small
// layered window above everything, which a thread of its own draws.
//
// Threading: the built-in, its mixer and its end-of-display timer stay on the
// user-interface thread. The display draws on its own thread; the volume it
// shows is the only datum both threads touch, behind a mutex that neither
// waits on for more than 10 ms.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "host/runtime/bus/plugin_record.h"

namespace solvan::mixer {
class Mixer;
}
namespace solvan::ui {
class LayeredWindow;
class Timer;
}  // namespace solvan::ui

// The display: a 400 x 50 layered window titled "VolumeOSD" at the main
// window's left + 360 and top + 15, with one bar per 4 % and the level (or
// "Mute") in green. Made and freed on the user-interface thread.
class TWindowThread {
 public:
  TWindowThread(int main_left, int main_top, int volume);
  // Ends the thread, waits for it and hides the window.
  ~TWindowThread();
  TWindowThread(const TWindowThread&) = delete;
  TWindowThread& operator=(const TWindowThread&) = delete;

  // Stores the value to show and asks for a redraw; false (nothing changed)
  // when the drawing holds the value for more than 10 ms.
  bool SetVolume(int volume);
  // The value of the last drawing that reached the window; -1 before the first.
  int DrawnVolume() const { return drawn_.load(); }
  // How many drawings reached the window.
  int Draws() const { return draws_.load(); }
  solvan::ui::LayeredWindow& Window() const { return *window_; }

 private:
  void Run();
  // Draws the value on the window; false when the window did not take it.
  bool Draw();

  std::timed_mutex volume_mutex_;
  int volume_;
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool redraw_ = false;
  bool end_ = false;
  std::atomic<int> drawn_{-1};
  std::atomic<int> draws_{0};
  std::unique_ptr<solvan::ui::LayeredWindow> window_;
  std::thread thread_;
};

class TVolumeOSDBI : public TPlugin {
 public:
  using MixerFactory = std::function<std::unique_ptr<solvan::mixer::Mixer>()>;
  // The mixer comes from make_mixer at "plugin.loaded" (default: the system's).
  explicit TVolumeOSDBI(MixerFactory make_mixer = {});
  ~TVolumeOSDBI() override;

  HRESULT HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) override;

  // The display while it shows; none otherwise.
  TWindowThread* Display() const { return display_.get(); }
  int CloseTime() const { return close_time_; }
  bool ScreenSizable() const { return screen_sizable_; }
  solvan::mixer::Mixer* MixerComponent() const { return mixer_.get(); }

 private:
  void Loaded(ISolvanSystem* system);
  void Show(ISolvanMessage* message);
  void ChooseMixer(ISolvanMessage* message);
  void EndDisplay();
  void Closing();

  MixerFactory make_mixer_;
  solvan::com::ComPtr<ISolvanSystem> system_;
  std::unique_ptr<solvan::mixer::Mixer> mixer_;
  int close_time_ = 3;
  bool pointer_hide_ = false;
  bool screen_sizable_ = false;
  std::unique_ptr<TWindowThread> display_;
  std::unique_ptr<solvan::ui::Timer> timer_;
};
