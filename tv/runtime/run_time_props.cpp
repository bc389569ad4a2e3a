/*
 * Keeps a table of 32-bit slots in named shared memory, with a named event that tells of changes.
 * The constructor opens both; GetValue and SetValue reach their slot through Slot, which checks
 * the index and maps the block again after UnmapView. A write that changes a value pulses the
 * event, and the thread started by SetChangeNotify waits for that pulse and posts the handler to
 * the message loop. StopWatcher joins this thread before a handler is replaced or the object goes
 * away.
 */
#include "tv/runtime/run_time_props.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/text_format.h"
#include "platform/kernel/kernel.h"
#include "platform/loop/message_loop.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::com::TComObject;
using solvan::loop::MessageLoop;

namespace {

using solvan::kernel::NamedEvent;
using solvan::kernel::NamedSharedMemory;

constexpr const char* kBlockName = "$solvan.runtime-properties$";
constexpr const char* kEventName = "$solvan.runtime-properties-changed$";
constexpr int32_t kSlotCount = 256;
constexpr size_t kBlockSize = kSlotCount * sizeof(int32_t);
constexpr int kWatchIntervalMs = 300;

std::string SystemErrorText(const std::exception& e) {
  // what() of a system_error may carry extra text in front of the system's message; the code's own
  // message is the system text alone.
  if (const auto* s = dynamic_cast<const std::system_error*>(&e)) return s->code().message();
  return e.what();
}

class TRunTimeProps final : public TComObject<IRunTimeProps> {
 public:
  TRunTimeProps() {
    try {
      event_.emplace(solvan::kernel::NamedEvent::Create(kEventName, /*manual_reset=*/true, /*initially_set=*/false));
    } catch (const std::exception& e) {
      throw std::runtime_error(Format("Failed to create changed event : %s", {SystemErrorText(e)}));
    }
    try {
      mapping_.emplace(solvan::kernel::NamedSharedMemory::Create(kBlockName, kBlockSize));
    } catch (const std::exception& e) {
      throw std::runtime_error(Format("Failed to create MMF : %s", {SystemErrorText(e)}));
    }
    // A new block is zero-filled by the kernel layer; an existing one keeps its values.
    slots_ = static_cast<int32_t*>(mapping_->data());
  }

  ~TRunTimeProps() override {
    // The watcher uses event_ and stop_ through this, so it must end before the members do. Only
    // then can the target go, since no further post can follow.
    StopWatcher();
    if (target_ != 0) MessageLoop::Instance().DestroyTarget(target_);
  }

  int32_t GetValue(int32_t index) override { return std::atomic_ref<int32_t>(Slot(index)).load(); }

  void SetValue(int32_t index, int32_t value) override {
    // exchange stores the value and returns the one it replaced in a single atomic step, so the
    // comparison holds even with other writers. Writing 3 over 3 pulses nothing.
    if (std::atomic_ref<int32_t>(Slot(index)).exchange(value) != value) event_->Pulse();
  }

  int32_t GetCount() override { return kSlotCount; }

  void UnmapView() override {
    // mapping_ stays open, so the block and its values live on; just the cached pointer and any
    // later view are dropped.
    slots_ = nullptr;
    view_.reset();
  }

  void SetChangeNotify(std::function<void()> handler) override {
    StopWatcher();
    if (!handler) return;
    // Only a watching process needs the loop; writers never touch it.
    if (target_ == 0) target_ = MessageLoop::Instance().RegisterTarget();
    // StopWatcher leaves the flag set, and a new watcher would end at once if it were not cleared
    // before the thread starts.
    stop_ = false;
    // The watcher has a handle of its own on the event, so it never shares
    // the object's state with a thread that may outlive a call.
    watcher_ = std::thread([this, handler = std::move(handler), target = target_] {
      while (!stop_.load()) {
        // The time limit lets the thread notice stop_, so StopWatcher waits about 300 ms at most
        // for an idle watcher. The flag is read again after the wait so that a pulse during
        // stopping is not posted.
        if (event_->Wait(kWatchIntervalMs) && !stop_.load())
          MessageLoop::Instance().PostTo(target, [handler] {
            try {
              handler();
            } catch (...) {
              // A failing handler is ignored.
            }
          });
      }
    });
  }

  bool WaitForChange(int32_t timeout_ms) override { return event_->Wait(timeout_ms); }

 private:
  int32_t& Slot(int32_t index) {
    if (index < 0 || index >= kSlotCount) throw std::runtime_error(Format("Invalid MMF index %d", {index}));
    if (slots_ == nullptr) {
      try {
        view_ = solvan::kernel::NamedSharedMemory::Open(kBlockName);
      } catch (const std::exception& e) {
        throw std::runtime_error(Format("Failed to map view of MMF : %s", {SystemErrorText(e)}));
      }
      if (!view_) throw std::runtime_error("Failed to map view of MMF : the block does not exist");
      slots_ = static_cast<int32_t*>(view_->data());
    }
    return slots_[index];
  }

  void StopWatcher() {
    if (!watcher_.joinable()) return;
    stop_ = true;
    watcher_.join();
  }

  std::optional<solvan::kernel::NamedEvent> event_;
  std::optional<solvan::kernel::NamedSharedMemory> mapping_;  // the handle that keeps the block alive
  std::optional<solvan::kernel::NamedSharedMemory> view_;     // set after UnmapView, when mapped again
  int32_t* slots_ = nullptr;
  MessageLoop::TargetHandle target_ = 0;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

}  // namespace

ComPtr<IRunTimeProps> solvan::tv::NewRunTimeProps() { return ComPtr<IRunTimeProps>(MakeCom<TRunTimeProps>()); }
