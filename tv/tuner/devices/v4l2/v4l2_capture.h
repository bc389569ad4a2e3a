// V4L2 analogue capture cards: every video node with a tuner and video
// capture (VIDIOC_QUERYCAP), named by its class, "Linux analogue TV capture
// (MPEG)" when it delivers an MPEG stream, else "Linux analogue TV capture",
// with the Id "v4l2" and the card's name, node and bus path as Location.
// A card is listed as a capture device, a video input, a crossbar, a TV
// tuner and TV audio, and an MPEG card also as an encoder, each time under
// the same names.
//
// Its parts: the crossbar of its inputs (card_crossbar.h); the TV tuner,
// tuning channel numbers through the channel plan of its country code
// (channel_plans.h) and input type with VIDIOC_S_FREQUENCY, and reading the
// signal from VIDIOC_G_TUNER; the tuner's sound modes; the MPEG encoder's
// bit rate through the extended controls. Sub-channels (fine tuning) and
// stored auto-tune data have no V4L2 counterpart: storing answers true.
//
// Threading: a card is used by one thread at a time; everything reaches the
// kernel through the io it was opened with (v4l2_io.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/devices/v4l2/v4l2_io.h"

namespace solvan::tv::devices {

inline constexpr const char* kV4L2Id = "v4l2";
inline constexpr const char* kV4L2MpegName = "Linux analogue TV capture (MPEG)";
inline constexpr const char* kV4L2RawName = "Linux analogue TV capture";

// The cards of the category, by node order; nothing for a category a card
// is not listed in.
std::vector<TDeviceInfo> EnumerateV4L2(TV4L2Io& io, const GUID& category);
// Throws std::runtime_error when the node cannot be opened. The tuner's
// channel plans come from the folder (channel_plans.h), the installation's
// when empty.
std::unique_ptr<TTunerDevice> OpenV4L2(const TDeviceInfo& info, std::shared_ptr<TV4L2Io> io,
                                       const std::string& plan_folder = {});

// A frequency in kHz in the tuner's units (62.5 kHz, or 62.5 Hz for a
// tuner with V4L2_TUNER_CAP_LOW), and back.
uint32_t TunerUnits(int32_t khz, bool low);
int32_t TunerKHz(uint32_t units, bool low);

}  // namespace solvan::tv::devices
