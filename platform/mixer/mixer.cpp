/*
 * Reads and sets master volumes through one interface with two implementations, one over ALSA
 * mixer elements and one over a volume held in the process. On the ALSA side, Get and Set open the
 * selected card afresh and close it on return, so between calls an AlsaMixer keeps just its device
 * list, the selected index and the remembered levels of emulated mutes. The software volume is one
 * global behind a mutex, which SoftwareMixer writes and SoftwareVolumeFactor reduces to a single
 * factor.
 */
#include "platform/mixer/mixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace solvan::mixer {
namespace {

// The process's software master volume.
std::mutex g_software_mutex;
// Read and written under g_software_mutex as a whole, so a reader cannot see the left level of one
// Set with the right level of another.
MasterVolume g_software{65535, 65535, false};

class SoftwareMixer : public Mixer {
 public:
  int Count() override { return 1; }
  void Select(int index) override {
    // The message counts from 1: Select(1) reports mixer 2.
    if (index != 0) throw std::out_of_range("There is no mixer " + std::to_string(index + 1));
  }
  int Selected() override { return 0; }
  std::string DeviceName() override { return "software"; }
  MasterVolume Get() override {
    std::lock_guard lock(g_software_mutex);
    return g_software;
  }
  void Set(const MasterVolume& volume) override {
    std::lock_guard lock(g_software_mutex);
    g_software = volume;
  }
};

// An ALSA mixer handle on one card with the element that carries its master volume.
class AlsaCard {
 public:
  // An ALSA failure leaves elem_ null instead of throwing; callers test Element().
  explicit AlsaCard(const std::string& device) {
    if (snd_mixer_open(&handle_, 0) < 0) {
      handle_ = nullptr;
      return;
    }
    // The elements exist only after the load, which needs the attach and the registration first.
    // On failure the handle stays open for the destructor to close.
    if (snd_mixer_attach(handle_, device.c_str()) < 0 || snd_mixer_selem_register(handle_, nullptr, nullptr) < 0 ||
        snd_mixer_load(handle_) < 0)
      return;
    snd_mixer_elem_t* first = nullptr;
    snd_mixer_elem_t* pcm = nullptr;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(handle_); e; e = snd_mixer_elem_next(e)) {
      if (!snd_mixer_selem_is_active(e) || !snd_mixer_selem_has_playback_volume(e)) continue;
      const std::string name = snd_mixer_selem_get_name(e);
      // "Master" ends the search at once; the other candidates are just remembered, as "Master"
      // may still follow them.
      if (name == "Master") {
        elem_ = e;
        return;
      }
      if (name == "PCM" && !pcm) pcm = e;
      if (!first) first = e;
    }
    elem_ = pcm ? pcm : first;
  }
  ~AlsaCard() {
    if (handle_) snd_mixer_close(handle_);
  }
  AlsaCard(const AlsaCard&) = delete;
  AlsaCard& operator=(const AlsaCard&) = delete;

  // The element belongs to the handle, so the pointer is valid only while this AlsaCard lives.
  snd_mixer_elem_t* Element() const { return elem_; }

 private:
  snd_mixer_t* handle_ = nullptr;
  snd_mixer_elem_t* elem_ = nullptr;
};

// Linear scaling to the nearest level: 44 in a range of 0..87 gives 44 * 65535 / 87 = 33144, which
// FromLevel turns back into 44.
uint16_t ToLevel(long value, long min, long max) {
  // An empty range would divide by zero below.
  if (max <= min) return 0;
  const double level = double(std::clamp(value, min, max) - min) * 65535.0 / double(max - min);
  return static_cast<uint16_t>(std::lround(level));
}

long FromLevel(uint16_t level, long min, long max) {
  return min + std::lround(double(level) * double(max - min) / 65535.0);
}

class AlsaMixer : public Mixer {
 public:
  // devices_ is declared before emulated_mute_ and so is filled first; its size gives one mute
  // slot per device. The list must not be empty, since device 0 is selected from the start.
  explicit AlsaMixer(std::vector<std::string> devices)
      : devices_(std::move(devices)), emulated_mute_(devices_.size()) {}

  int Count() override { return static_cast<int>(devices_.size()); }
  void Select(int index) override {
    if (index < 0 || index >= Count()) throw std::out_of_range("There is no mixer " + std::to_string(index + 1));
    selected_ = index;
  }
  int Selected() override { return selected_; }
  std::string DeviceName() override { return devices_[selected_]; }

  MasterVolume Get() override {
    AlsaCard card(devices_[selected_]);
    snd_mixer_elem_t* e = Checked(card);
    long min = 0, max = 0;
    snd_mixer_selem_get_playback_volume_range(e, &min, &max);
    MasterVolume v;
    EmulatedMute& emulated = emulated_mute_[selected_];
    // The card itself stands at its lowest level now, so the levels remembered by Set are returned
    // in its place.
    if (!snd_mixer_selem_has_playback_switch(e) && emulated.on) {
      v = emulated.levels;
      v.mute = true;
      return v;
    }
    long left = 0, right = 0;
    snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &left);
    if (snd_mixer_selem_is_playback_mono(e))
      right = left;
    else
      snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_RIGHT, &right);
    v.left = ToLevel(left, min, max);
    v.right = ToLevel(right, min, max);
    if (snd_mixer_selem_has_playback_switch(e)) {
      int on = 1;
      snd_mixer_selem_get_playback_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on);
      v.mute = on == 0;
    }
    return v;
  }

  void Set(const MasterVolume& volume) override {
    AlsaCard card(devices_[selected_]);
    snd_mixer_elem_t* e = Checked(card);
    long min = 0, max = 0;
    snd_mixer_selem_get_playback_volume_range(e, &min, &max);
    EmulatedMute& emulated = emulated_mute_[selected_];
    const bool has_switch = snd_mixer_selem_has_playback_switch(e);
    // Without a switch, mute is the lowest level; the levels come back on unmute.
    const bool silence = volume.mute && !has_switch;
    // An unmuted Set clears the flag, and Get reads the card again.
    emulated.on = silence;
    emulated.levels = volume;
    const long left = silence ? min : FromLevel(volume.left, min, max);
    const long right = silence ? min : FromLevel(volume.right, min, max);
    int rc = 0;
    if (snd_mixer_selem_is_playback_mono(e)) {
      // One channel has to carry both sides, so it gets their mean: steps 40 and 21 give 30.
      rc = snd_mixer_selem_set_playback_volume_all(e, (left + right) / 2);
    } else {
      rc = snd_mixer_selem_set_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, left);
      if (rc >= 0) rc = snd_mixer_selem_set_playback_volume(e, SND_MIXER_SCHN_FRONT_RIGHT, right);
    }
    // The switch comes last, so an unmute is heard at the new levels. It is 1 for sound and 0 for
    // mute.
    if (rc >= 0 && has_switch) rc = snd_mixer_selem_set_playback_switch_all(e, volume.mute ? 0 : 1);
    if (rc < 0) throw std::runtime_error("The mixer " + devices_[selected_] + " cannot be set : " + snd_strerror(rc));
  }

 private:
  struct EmulatedMute {
    bool on = false;
    MasterVolume levels;
  };
  // The returned element is owned by the caller's card, which must outlive its use.
  snd_mixer_elem_t* Checked(const AlsaCard& card) {
    if (!card.Element()) throw std::runtime_error("The mixer " + devices_[selected_] + " has no master volume");
    return card.Element();
  }

  std::vector<std::string> devices_;
  std::vector<EmulatedMute> emulated_mute_;
  int selected_ = 0;
};

}  // namespace

std::unique_ptr<Mixer> OpenAlsaMixer() {
  std::vector<std::string> devices;
  int card = -1;
  // Starting from -1 yields the first card, and -1 comes back after the last. Cards without a
  // usable element are left out, so an index can differ from the card number: with cards 0 and 2
  // usable, index 1 is "hw:2".
  while (snd_card_next(&card) >= 0 && card >= 0) {
    const std::string device = "hw:" + std::to_string(card);
    if (AlsaCard(device).Element()) devices.push_back(device);
  }
  if (devices.empty()) return nullptr;
  return std::make_unique<AlsaMixer>(std::move(devices));
}

std::unique_ptr<Mixer> OpenSoftwareMixer() { return std::make_unique<SoftwareMixer>(); }

std::unique_ptr<Mixer> OpenSystemMixer() {
  if (auto alsa = OpenAlsaMixer()) return alsa;
  return OpenSoftwareMixer();
}

double SoftwareVolumeFactor() {
  std::lock_guard lock(g_software_mutex);
  if (g_software.mute) return 0.0;
  // One factor serves both channels: levels 32767 and 16000 average 24383.5, a factor of about
  // 0.372.
  return (double(g_software.left) + double(g_software.right)) / 2.0 / 65535.0;
}

}  // namespace solvan::mixer
