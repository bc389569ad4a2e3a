/*
 * Plays V4L2 cards in memory, so that code using the io can run without hardware. Open turns a
 * node name into a descriptor of its own and remembers the card index behind it; Ioctl looks that
 * index up and lets Answer read or change the card. Settings live in the card and not in the
 * descriptor, so opens of one node share them and they outlast Close. Failures come back as -1
 * with errno set, like those of the system calls. The public methods take the lock, and the
 * private helpers rely on it being held.
 */
#include "tv/tuner/devices/testing/test_v4l2.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace solvan::tv::testing {

namespace {

int Fail(int error) {
  errno = error;
  return -1;
}

// The text is cut to size - 1 characters and always ends in a zero: a 16-byte field keeps 15.
void Copy(uint8_t* target, size_t size, const std::string& text) {
  std::snprintf(reinterpret_cast<char*>(target), size, "%s", text.c_str());
}

}  // namespace

void InstallChannelPlans(const std::string& root) {
  // The root is joined as it stands, so it has to end with a slash.
  const std::filesystem::path target = root + "tv/tuning/analogue";
  std::filesystem::create_directories(target);
  // Overwriting lets the plans be installed again into the same root.
  for (const auto& entry : std::filesystem::directory_iterator(SOLVAN_CHANNEL_PLANS))
    std::filesystem::copy_file(entry.path(), target / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
}

TTestV4L2Card TTestV4L2::Card(size_t index) {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns a copy, so the caller can look at it without the lock while other threads go on. An
  // index out of range throws std::out_of_range.
  return cards_.at(index);
}

std::vector<std::string> TTestV4L2::ListNodes() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> nodes;
  for (size_t i = 0; i < cards_.size(); ++i) nodes.push_back("/dev/video" + std::to_string(i));
  return nodes;
}

// Call with the lock held; locking again here would block, as the mutex is not recursive. The
// pointer stays good after the call because the list of cards does not change size once
// constructed.
const TTestV4L2Card* TTestV4L2::CardOf(const std::string& node) {
  size_t index = 0;
  // The number in the name is the index: with two cards "/dev/video1" is the second, and
  // "/dev/video2" gives null.
  if (std::sscanf(node.c_str(), "/dev/video%zu", &index) != 1 || index >= cards_.size()) return nullptr;
  return &cards_[index];
}

int TTestV4L2::Open(const std::string& node) {
  std::lock_guard<std::mutex> guard(lock_);
  const TTestV4L2Card* card = CardOf(node);
  if (!card) return Fail(ENOENT);
  const size_t index = static_cast<size_t>(card - cards_.data());
  // Counts opens in total; Close does not lower it.
  ++cards_[index].OpenCount;
  open_[next_fd_] = index;
  // Descriptors count up from 1000 and are not used again, so a closed one stays invalid and its
  // ioctls fail with EBADF.
  return next_fd_++;
}

std::string TTestV4L2::CaptureFactory(const std::string& node) {
  std::lock_guard<std::mutex> guard(lock_);
  const TTestV4L2Card* card = CardOf(node);
  // An unknown node gets the same element as an MPEG card.
  return card && !card->Mpeg ? "videotestsrc" : "fakesrc";
}

std::vector<std::pair<std::string, std::string>> TTestV4L2::CaptureProperties(const std::string& node) {
  std::lock_guard<std::mutex> guard(lock_);
  const TTestV4L2Card* card = CardOf(node);
  // The condition has to match the one in CaptureFactory, since the property belongs to the test
  // picture source.
  if (card && !card->Mpeg) return {{"is-live", "true"}};
  return {};
}

void TTestV4L2::Close(int fd) {
  std::lock_guard<std::mutex> guard(lock_);
  open_.erase(fd);
}

int TTestV4L2::Ioctl(int fd, unsigned long request, void* argument) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = open_.find(fd);
  if (it == open_.end()) return Fail(EBADF);
  // The lock is held until the answer is complete, so a Change from another thread cannot fall
  // into the middle of it.
  return Answer(cards_[it->second], request, argument);
}

int TTestV4L2::Answer(TTestV4L2Card& card, unsigned long request, void* argument) {
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(argument);
      *cap = {};
      Copy(cap->driver, sizeof cap->driver, "test");
      Copy(cap->card, sizeof cap->card, card.Card);
      Copy(cap->bus_info, sizeof cap->bus_info, card.Bus);
      cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE | (card.Tuner ? V4L2_CAP_TUNER : 0);
      // The added flag tells the caller that device_caps is filled in.
      cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* format = static_cast<v4l2_fmtdesc*>(argument);
      // A card has a single format, so index 1 already ends the enumeration.
      if (format->index != 0) return Fail(EINVAL);
      format->pixelformat = card.Mpeg ? V4L2_PIX_FMT_MPEG : V4L2_PIX_FMT_YUYV;
      return 0;
    }
    case VIDIOC_ENUMINPUT: {
      auto* input = static_cast<v4l2_input*>(argument);
      if (input->index >= card.Inputs.size()) return Fail(EINVAL);
      const TTestV4L2Input& in = card.Inputs[input->index];
      // EIO stands apart from the EINVAL above, which marks the end of the list: the input exists
      // but cannot be read.
      if (in.Unreadable) return Fail(EIO);
      Copy(input->name, sizeof input->name, in.Name);
      input->type = in.Tuner ? V4L2_INPUT_TYPE_TUNER : V4L2_INPUT_TYPE_CAMERA;
      input->audioset = in.AudioSet;
      input->tuner = 0;
      return 0;
    }
    case VIDIOC_G_INPUT:
      // Lets a test play a card that does not tell its current input; selecting one still works.
      if (!card.SaysCurrent) return Fail(EIO);
      *static_cast<int*>(argument) = card.CurrentInput;
      return 0;
    case VIDIOC_S_INPUT: {
      const int wanted = *static_cast<int*>(argument);
      // A refused input leaves the current one as it was. With four inputs, 0 to 3 are taken.
      if (wanted < 0 || static_cast<size_t>(wanted) >= card.Inputs.size()) return Fail(EINVAL);
      card.CurrentInput = wanted;
      return 0;
    }
    case VIDIOC_ENUMAUDIO: {
      auto* audio = static_cast<v4l2_audio*>(argument);
      if (static_cast<int32_t>(audio->index) >= card.AudioInputs) return Fail(EINVAL);
      Copy(audio->name, sizeof audio->name, "Audio " + std::to_string(audio->index));
      return 0;
    }
    case VIDIOC_G_AUDIO:
      if (!card.SaysCurrent) return Fail(EIO);
      static_cast<v4l2_audio*>(argument)->index = static_cast<uint32_t>(card.CurrentAudio);
      return 0;
    case VIDIOC_S_AUDIO: {
      const auto* audio = static_cast<v4l2_audio*>(argument);
      if (static_cast<int32_t>(audio->index) >= card.AudioInputs) return Fail(EINVAL);
      card.CurrentAudio = static_cast<int32_t>(audio->index);
      return 0;
    }
    case VIDIOC_G_TUNER: {
      auto* tuner = static_cast<v4l2_tuner*>(argument);
      if (!card.Tuner || !card.TunerAnswers || tuner->index != 0) return Fail(EINVAL);
      Copy(tuner->name, sizeof tuner->name, "Test tuner");
      tuner->type = V4L2_TUNER_ANALOG_TV;
      // With this flag frequencies count in steps of 62.5 Hz, otherwise 62.5 kHz: 200 MHz is
      // 3200000 or 3200. The keys of Signal and Refused must use the same unit, as nothing is
      // converted here.
      tuner->capability = card.LowUnits ? V4L2_TUNER_CAP_LOW : 0;
      tuner->rangelow = 0;
      tuner->rangehigh = 0xFFFFFFFF;
      tuner->rxsubchans = card.RxSubchannels;
      tuner->audmode = card.AudioMode;
      // The signal follows the last accepted frequency and needs an exact match: with a signal
      // only at 3200, tuning to 3201 reads 0. Before any tuning the lookup uses 0.
      const uint32_t tuned = card.Frequencies.empty() ? 0 : card.Frequencies.back();
      auto signal = card.Signal.find(tuned);
      tuner->signal = signal == card.Signal.end() ? 0 : signal->second;
      return 0;
    }
    case VIDIOC_S_TUNER:
      if (!card.Tuner) return Fail(EINVAL);
      card.AudioMode = static_cast<const v4l2_tuner*>(argument)->audmode;
      return 0;
    case VIDIOC_S_FREQUENCY: {
      const auto* frequency = static_cast<const v4l2_frequency*>(argument);
      // A refused frequency is not recorded, so the tuner stays on the one before it.
      if (!card.Tuner || card.Refused.count(frequency->frequency)) return Fail(EINVAL);
      card.Frequencies.push_back(frequency->frequency);
      return 0;
    }
    case VIDIOC_G_FREQUENCY: {
      auto* frequency = static_cast<v4l2_frequency*>(argument);
      // There is nothing to report until a first frequency has been accepted.
      if (!card.Tuner || card.Frequencies.empty()) return Fail(EINVAL);
      frequency->frequency = card.Frequencies.back();
      return 0;
    }
    case VIDIOC_S_STD:
      // Refusing comes before the store, so Standard keeps its earlier value.
      if (card.RefusesStandard) return Fail(EINVAL);
      card.Standard = *static_cast<const v4l2_std_id*>(argument);
      return 0;
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS: {
      auto* controls = static_cast<v4l2_ext_controls*>(argument);
      // Exactly one control per call is answered; a batch is refused as a whole.
      if (!card.MpegControls || controls->count != 1) return Fail(EINVAL);
      v4l2_ext_control& control = controls->controls[0];
      // Getting and setting share one path, and this flag decides which way the value is copied.
      const bool set = request == VIDIOC_S_EXT_CTRLS;
      switch (control.id) {
        case V4L2_CID_MPEG_VIDEO_BITRATE:
          if (set) card.Bitrate = control.value;
          else control.value = card.Bitrate;
          return 0;
        case V4L2_CID_MPEG_VIDEO_BITRATE_MODE:
        case V4L2_CID_MPEG_VIDEO_BITRATE_PEAK:
          // Mode and peak can be set, but the value is not kept: reading either gives 0.
          if (!set) control.value = 0;
          return 0;
      }
      return Fail(EINVAL);
    }
  }
  // Requests without a case above get ENOTTY, the usual answer for an ioctl that a device does not
  // know.
  return Fail(ENOTTY);
}

}  // namespace solvan::tv::testing
