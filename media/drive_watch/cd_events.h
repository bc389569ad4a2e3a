#pragma once
// The drive watch's components: TCDEvents reports media arriving in and
// leaving the drive map's drives, from the system's disc events; TCDOptions
// is the shell's auto-run switch for CD-ROM drives and TAudioCDOptions the
// shell's play verb for audio CDs, both in the registry stand-in.
//
// A disc counts as arrived once per insertion, when it is ready: at its
// mount when it has a file system, at the media change when it has none (an
// audio CD), or when the wait for a mount ends without one (the owner times
// the wait: OnWait asks for it, SettleElapsed ends it).
//
// Threading: the user-interface thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/drives/drive_events.h"

namespace solvan::drives {

enum TNotifyMode { nmNone, nmEvent, nmScan };

class TCDEvents;
using TDeviceChangeEvent = std::function<void(TCDEvents& sender, char first_drive_letter)>;

// Bit 0x20 of the current user's "NoDriveTypeAutoRun" policy value: set, no
// auto-run on CD-ROM drives. The value is never created.
class TCDOptions {
 public:
  TCDOptions();  // saves the state it finds
  bool Reset = true;
  // True when the bit is clear, also when the key or value is missing.
  bool AutoRun() const;
  // Keeps the value's form (a DWORD, or 4 binary bytes); a missing key or
  // value is left alone, and an unchanged value is not written.
  void SetAutoRun(bool on);
  bool SavedAutoRun() const { return saved_; }
  // The policy value exists in a form the switch can change.
  static bool Present();

 private:
  bool saved_;
};

enum TAudioCdResetOption { rAutorun, rPlayer };
using TAudioCDResetOptions = uint32_t;  // bits 1 << TAudioCdResetOption
inline constexpr TAudioCDResetOptions kResetAutorun = 1u << rAutorun;

// The default verbs of the local machine's "SOFTWARE\Classes\AudioCD\Shell"
// and the classes root's "AudioCD\Shell".
class TAudioCDOptions {
 public:
  static constexpr size_t kKeys = 2;
  TAudioCDOptions();  // saves the verbs it finds
  TAudioCDResetOptions Reset = kResetAutorun;
  // Both verbs read "play", letter case aside.
  bool AutoRun() const;
  // "play" or ""; std::runtime_error naming the key when one does not open
  // for writing (the keys are never created).
  void SetAutoRun(bool on);
  // Puts back the verbs this object changed (with rAutorun in Reset); errors
  // are swallowed.
  void Restore();
  // The verb found at creation; none when the key was missing.
  const std::optional<std::string>& SavedVerb(size_t key) const { return saved_[key]; }
  // Writes a verb into a key that exists; false when it does not open.
  static bool WriteVerb(size_t key, const std::string& verb);

 private:
  std::array<std::optional<std::string>, kKeys> saved_;
  std::array<bool, kKeys> changed_{};
};

class TCDEvents {
 public:
  TCDEvents() = default;
  virtual ~TCDEvents() = default;
  TCDEvents(const TCDEvents&) = delete;
  TCDEvents& operator=(const TCDEvents&) = delete;

  TDeviceChangeEvent AfterArrival;
  TDeviceChangeEvent AfterRemove;
  TCDOptions Options;
  bool Enabled = true;
  TNotifyMode NotifyMode = nmEvent;
  // The owner is to call SettleElapsed(device, wait) after the wait for a
  // mount; a later wait of the device supersedes an earlier one.
  std::function<void(const std::string& device, int32_t wait)> OnWait;
  // A handler's exception, which goes no further.
  std::function<void(const std::string& text)> OnHandlerError;

  void Notify(const DriveEvent& event);
  void SettleElapsed(const std::string& device, int32_t wait);

 private:
  enum class Medium { None, Waiting, Announced };
  struct DriveState {
    Medium medium = Medium::None;
    int32_t wait = 0;
  };
  bool Reporting() const { return Enabled && NotifyMode == nmEvent; }
  void Report(const TDeviceChangeEvent& handler, char letter);

  std::map<std::string, DriveState> drives_;
  int32_t waits_ = 0;
};

class TAudioCDEvents : public TCDEvents {
 public:
  TAudioCDOptions OptionsAudioCD;
};

}  // namespace solvan::drives
