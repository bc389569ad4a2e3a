// For tests and the sample installation: DVB-T multiplexes as the file-backed
// tuner plays them, made with GStreamer (MPEG-2 video and layer II audio per
// service, PAT and PMT from the muxer) with the service information of the
// section writer added: the PAT with the multiplex's TSID, SDT, NIT and the
// present/following EIT, and an ATSC virtual channel table when asked,
// every half second.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tv/tuner/devices/testing/section_writer.h"

namespace solvan::tv::testing {

struct MultiplexOptions {
  uint32_t frequency_khz = 506000;
  int services = 3;
  int seconds = 2;
  uint16_t tsid = 1;
  uint16_t onid = 0x2114;
  int video_kbps = 0;  // each service's; 0: the encoder's own
  bool colours = false;  // red, green and blue pictures, ten seconds each in turn
  bool audio = true;
  std::string provider = "Solvan";  // every service's, in the SDT
  std::vector<int> scrambled = {};  // services (1-based) the SDT marks scrambled
  // A TVCT on the ATSC base PID with the multiplex's TSID; none when empty.
  std::vector<VirtualChannel> virtual_channels = {};
};

// The name of service n (1-based) of a multiplex: "Solvan <tsid>.<n>".
std::string ServiceName(uint16_t tsid, int n);

// Writes FOLDER/<frequency>.ts and answers its path; throws
// std::runtime_error with the reason when it cannot.
std::string MakeMultiplex(const std::string& folder, const MultiplexOptions& options);

}  // namespace solvan::tv::testing
