// The run-time property block: 256 signed 32-bit slots that every process of
// the user sees at once, in a named shared memory block with a named change
// event (both in the per-user runtime folder). The tuner service and the
// schedule manager each write their own slots; any process may read them.
//
// Threading: GetValue and SetValue may be called from any thread (a slot is
// one aligned 32-bit word, written by one writer). The change handler runs on
// the process's user-interface thread, posted there by a watcher thread.
#pragma once

#include <cstdint>
#include <functional>

#include "interfaces/native.h"
#include "platform/com/com_object.h"

// Slots in use; the others are free.
inline constexpr int32_t RunTimeSlotNextRecording = 0;
inline constexpr int32_t RunTimeSlotTunerStartState = 1;
inline constexpr int32_t RunTimeSlotTunerRecording = 2;

struct IRunTimeProps : IUnknown {
  static constexpr GUID kIID = IID_IRunTimeProps;
  // Index errors raise "Invalid MMF index %d".
  virtual int32_t GetValue(int32_t index) = 0;
  // Pulses the change event when the value differs from the slot's.
  virtual void SetValue(int32_t index, int32_t value) = 0;
  virtual int32_t GetCount() = 0;
  // The next GetValue or SetValue maps the view again.
  virtual void UnmapView() = 0;
  // Replaces the handler (an empty one stops watching). The watcher looks at
  // the event every 300 ms, so a change between two looks is missed.
  virtual void SetChangeNotify(std::function<void()> handler) = 0;
  // True when the event was pulsed within timeout_ms.
  virtual bool WaitForChange(int32_t timeout_ms) = 0;

 protected:
  ~IRunTimeProps() = default;
};

namespace solvan::tv {

// Opens the block, creating it (all slots 0) when no process has it open.
// Raises "Failed to create changed event : %s" or "Failed to create MMF : %s".
solvan::com::ComPtr<IRunTimeProps> NewRunTimeProps();

}  // namespace solvan::tv
