#pragma once
// The master volume of the machine's mixers: left and right levels 0..65535
// and a mute switch.
//
// The system mixer is ALSA's: one device per sound card that has a playback
// volume (its "Master" element, else "PCM", else the first with a playback
// volume). Where no card has one, a software master volume stands in (one
// device, kept in the process), so callers still get an answer.
//
// Threading: one mixer object per thread; the software volume may be read
// from any thread.

#include <cstdint>
#include <memory>
#include <string>

namespace solvan::mixer {

struct MasterVolume {
  uint16_t left = 0;
  uint16_t right = 0;
  bool mute = false;
  bool operator==(const MasterVolume&) const = default;
};

class Mixer {
 public:
  virtual ~Mixer() = default;
  // The number of mixer devices (at least 1).
  virtual int Count() = 0;
  // Makes device index (0-based) the one Get and Set use; std::out_of_range
  // for an index that names no device. Device 0 is chosen at first.
  virtual void Select(int index) = 0;
  virtual int Selected() = 0;
  // The selected device's name ("software" for the stand-in).
  virtual std::string DeviceName() = 0;
  // std::runtime_error when the device cannot be read or written.
  virtual MasterVolume Get() = 0;
  virtual void Set(const MasterVolume& volume) = 0;
};

// ALSA's mixers, or the software volume where no card has a playback volume.
std::unique_ptr<Mixer> OpenSystemMixer();
// ALSA's mixers only; none when no card has a playback volume.
std::unique_ptr<Mixer> OpenAlsaMixer();
// The process's software master volume (full and not muted at first).
std::unique_ptr<Mixer> OpenSoftwareMixer();

// The software master volume as players apply it: 0 (silent or muted) to 1.
double SoftwareVolumeFactor();

}  // namespace solvan::mixer
