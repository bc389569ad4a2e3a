#pragma once
// Media files made at test time with GStreamer, so no sample file ships.

#include <string>

namespace solvan::media {

// Writes an H.264 video in an MP4 file: frames pictures of colour bars at
// 25 a second, width x height with the pixel aspect par_n/par_d. False, with
// the reason, when the encoder or muxer is missing or the file cannot be
// written.
bool MakeTestVideo(const std::string& path, int frames, int width, int height, std::string* error, int par_n = 1,
                   int par_d = 1);

}  // namespace solvan::media
