/*
 * Presents the video and audio inputs of a capture card as one crossbar with two outputs.
 * MakeV4L2Crossbar lists the inputs by ioctl, wraps reading and switching the current input in two
 * callbacks and hands all of it to MakeCardCrossbar. The resulting TCardCrossbar translates
 * between two numberings: its own, where audio follows video, and the card's, where each kind
 * starts at 0.
 */
#include "tv/tuner/devices/card_crossbar.h"

#include <linux/videodev2.h>
#include <string.h>

#include <cerrno>

#include "tv/tuner/devices/v4l2/v4l2_io.h"

namespace solvan::tv::devices {

namespace {

class TCardCrossbar : public TCrossbar {
 public:
  TCardCrossbar(TCardInputs inputs, TCurrentInput current, TSelectInput select)
      : inputs_(std::move(inputs)), current_(std::move(current)), select_(std::move(select)) {}

  bool PinCounts(int32_t& outputs, int32_t& inputs) override {
    outputs = 2;
    // With three video and two audio inputs, 0 to 2 are video and 3 and 4 are audio.
    inputs = VideoCount() + static_cast<int32_t>(inputs_.Audio.size());
    return true;
  }
  bool PinInfo(bool input, int32_t index, int32_t& connector_type) override {
    if (!input) {
      if (index < 0 || index > 1) return false;
      connector_type = index == 0 ? kConnectorVideoDecoder : kConnectorAudioDecoder;
      return true;
    }
    if (index < 0) return false;
    if (index < VideoCount()) {
      connector_type = inputs_.Video[index];
      // An unreadable input keeps its number; the false result says just that its type cannot be
      // told.
      return connector_type != kConnectorUnreadable;
    }
    const size_t audio = static_cast<size_t>(index - VideoCount());
    if (audio >= inputs_.Audio.size()) return false;
    connector_type = inputs_.Audio[audio];
    return connector_type != kConnectorUnreadable;
  }
  bool CanRoute(int32_t output, int32_t input) override {
    int32_t outputs = 0, inputs = 0;
    PinCounts(outputs, inputs);
    // Only the number is checked, so an input with an unreadable type can still be routed.
    if (input < 0 || input >= inputs) return false;
    if (output == 0) return input < VideoCount();
    if (output == 1) return input >= VideoCount();
    return false;
  }
  int32_t IsRoutedTo(int32_t output) override {
    if ((output != 0 && output != 1) || !current_) return -1;
    const bool audio = output == 1;
    const int32_t current = current_(audio);
    const size_t count = audio ? inputs_.Audio.size() : inputs_.Video.size();
    // An answer outside the listed inputs counts as unknown, so a caller is not given a number
    // beyond PinCounts.
    if (current < 0 || static_cast<size_t>(current) >= count) return -1;
    // Audio input 1 of a card with three video inputs is reported as 4.
    return audio ? VideoCount() + current : current;
  }
  bool Route(int32_t output, int32_t input) override {
    if (!CanRoute(output, input) || !select_) return false;
    // CanRoute has shown that an input for output 1 is at least VideoCount(), so the subtraction
    // cannot go below 0.
    return output == 0 ? select_(false, input) : select_(true, input - VideoCount());
  }

 private:
  int32_t VideoCount() const { return static_cast<int32_t>(inputs_.Video.size()); }
  TCardInputs inputs_;
  TCurrentInput current_;
  TSelectInput select_;
};

// The index is past the card's last one (or the node is no V4L2 device).
bool EndOfList() { return errno == EINVAL || errno == ENOTTY || errno == ENODEV; }

}  // namespace

std::unique_ptr<TCrossbar> MakeV4L2Crossbar(TV4L2Io& io, int fd) {
  TCardInputs inputs;
  uint32_t tuner_audio = 0;
  // The bound ends the listing even when a driver fails on each index with an error that does not
  // mean the end.
  for (uint32_t index = 0; index < 64; ++index) {
    v4l2_input input{};
    input.index = index;
    if (io.Ioctl(fd, VIDIOC_ENUMINPUT, &input) < 0) {
      if (EndOfList()) break;
      // The place must be filled, because the position in the list is the index later given to
      // VIDIOC_S_INPUT.
      inputs.Video.push_back(kConnectorUnreadable);
      continue;
    }
    const bool tuner = input.type == V4L2_INPUT_TYPE_TUNER;
    // audioset has one bit for each audio input that belongs to this video input: 0x3 stands for
    // audio 0 and 1. The bits of all tuner inputs must be gathered before the audio inputs are
    // classified.
    if (tuner) tuner_audio |= input.audioset;
    inputs.Video.push_back(VideoInputConnector(reinterpret_cast<const char*>(input.name), tuner));
  }
  // audioset has 32 bits, and the shift of 1u below is defined only for an index under 32.
  for (uint32_t index = 0; index < 32; ++index) {
    v4l2_audio audio{};
    audio.index = index;
    if (io.Ioctl(fd, VIDIOC_ENUMAUDIO, &audio) < 0) {
      if (EndOfList()) break;
      inputs.Audio.push_back(kConnectorUnreadable);
      continue;
    }
    inputs.Audio.push_back(tuner_audio & (1u << index) ? kConnectorAudioTuner : kConnectorLine);
  }
  auto current = [&io, fd](bool audio) -> int32_t {
    if (audio) {
      v4l2_audio now{};
      return io.Ioctl(fd, VIDIOC_G_AUDIO, &now) < 0 ? -1 : static_cast<int32_t>(now.index);
    }
    int now = -1;
    return io.Ioctl(fd, VIDIOC_G_INPUT, &now) < 0 ? -1 : now;
  };
  auto select = [&io, fd](bool audio, int32_t index) {
    if (audio) {
      v4l2_audio wanted{};
      wanted.index = static_cast<uint32_t>(index);
      return io.Ioctl(fd, VIDIOC_S_AUDIO, &wanted) == 0;
    }
    int wanted = index;
    return io.Ioctl(fd, VIDIOC_S_INPUT, &wanted) == 0;
  };
  return MakeCardCrossbar(std::move(inputs), current, select);
}

std::unique_ptr<TCrossbar> MakeCardCrossbar(TCardInputs inputs, TCurrentInput current, TSelectInput select) {
  return std::make_unique<TCardCrossbar>(std::move(inputs), std::move(current), std::move(select));
}

int32_t VideoInputConnector(const std::string& name, bool tuner) {
  if (tuner) return kConnectorVideoTuner;
  // The match may lie anywhere in the name, so "Composite1" counts too. The tuner flag was tested
  // first and wins over the name.
  if (strcasestr(name.c_str(), "composite")) return kConnectorComposite;
  if (strcasestr(name.c_str(), "s-video") || strcasestr(name.c_str(), "svideo")) return kConnectorSVideo;
  return kConnectorVideoDecoder;
}

}  // namespace solvan::tv::devices
