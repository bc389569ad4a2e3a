// The crossbar of an analogue capture card, made from the card's inputs:
// output 0 is the video decoder (connector type 12), routable from every
// video input; output 1 the audio decoder (4105), routable from every audio
// input. Inputs are numbered video first, then audio. An input whose
// connector type is kConnectorUnreadable cannot tell its information.
//
// Threading: one thread at a time, like the device it belongs to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tv/tuner/devices/tuner_devices.h"

namespace solvan::tv::devices {

inline constexpr int32_t kConnectorVideoTuner = 1;
inline constexpr int32_t kConnectorComposite = 2;
inline constexpr int32_t kConnectorSVideo = 3;
inline constexpr int32_t kConnectorVideoDecoder = 12;
inline constexpr int32_t kConnectorAudioTuner = 4096;
inline constexpr int32_t kConnectorLine = 4097;
inline constexpr int32_t kConnectorAudioDecoder = 4105;
inline constexpr int32_t kConnectorUnreadable = -1;

struct TCardInputs {
  // Connector types in the card's own input order.
  std::vector<int32_t> Video;
  std::vector<int32_t> Audio;
};

// The card's current video (audio false) or audio input, by the card's own
// numbering; -1 when the card will not say.
using TCurrentInput = std::function<int32_t(bool audio)>;
// Makes the input of the card's own numbering current; false when refused.
using TSelectInput = std::function<bool(bool audio, int32_t index)>;

std::unique_ptr<TCrossbar> MakeCardCrossbar(TCardInputs inputs, TCurrentInput current, TSelectInput select = {});

class TV4L2Io;
// The crossbar of an open V4L2 capture node: its video inputs
// (VIDIOC_ENUMINPUT, up to the first index the card does not know; one that
// fails otherwise cannot be read) and audio inputs (VIDIOC_ENUMAUDIO: the
// tuner's audio when a tuner input lists it in its audio set, else a line
// input), the current ones read afresh on each question and routing by
// VIDIOC_S_INPUT and VIDIOC_S_AUDIO. The io and descriptor stay the
// caller's and must outlive the crossbar.
std::unique_ptr<TCrossbar> MakeV4L2Crossbar(TV4L2Io& io, int fd);

// The connector type of a card's video input: a tuner, then by name
// ("Composite", "S-Video" in any case), else the decoder's own type.
int32_t VideoInputConnector(const std::string& name, bool tuner);

}  // namespace solvan::tv::devices
