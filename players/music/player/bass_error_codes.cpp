/*
 * Turns an error number of the audio library into its symbolic name for log and trace lines, by a
 * linear search through a constant table.
 */
#include "players/music/player/bass_error_codes.h"

#include <utility>

namespace {

// The codes have gaps, 9 being followed by 14, and include -1, so the table is searched and not
// indexed.
constexpr std::pair<int, const char*> kNames[] = {
    {0, "BASS_OK"},
    {1, "BASS_ERROR_MEM"},
    {2, "BASS_ERROR_FILEOPEN"},
    {3, "BASS_ERROR_DRIVER"},
    {4, "BASS_ERROR_BUFLOST"},
    {5, "BASS_ERROR_HANDLE"},
    {6, "BASS_ERROR_FORMAT"},
    {7, "BASS_ERROR_POSITION"},
    {8, "BASS_ERROR_INIT"},
    {9, "BASS_ERROR_START"},
    {14, "BASS_ERROR_ALREADY"},
    {16, "BASS_ERROR_NOPAUSE"},
    {18, "BASS_ERROR_NOCHAN"},
    {19, "BASS_ERROR_ILLTYPE"},
    {20, "BASS_ERROR_ILLPARAM"},
    {21, "BASS_ERROR_NO3D"},
    {22, "BASS_ERROR_NOEAX"},
    {23, "BASS_ERROR_DEVICE"},
    {24, "BASS_ERROR_NOPLAY"},
    {25, "BASS_ERROR_NOFREQ"},
    {27, "BASS_ERROR_NOFILE"},
    {29, "BASS_ERROR_NOHW"},
    {31, "BASS_ERROR_EMPTY"},
    {32, "BASS_ERROR_NONET"},
    {33, "BASS_ERROR_CREATE"},
    {34, "BASS_ERROR_NOFX"},
    {35, "BASS_ERROR_PLAYING"},
    {37, "BASS_ERROR_NOTAVAIL"},
    {38, "BASS_ERROR_DECODE"},
    {39, "BASS_ERROR_DX"},
    {40, "BASS_ERROR_TIMEOUT"},
    {41, "BASS_ERROR_FILEFORM"},
    {42, "BASS_ERROR_SPEAKER"},
    {-1, "BASS_ERROR_UNKNOWN"},
};

}  // namespace

std::string BASSErrorName(int code) {
  for (const auto& [value, name] : kNames)
    if (value == code) return name;
  // A code without a row, such as 10, gives an empty string, which leaves a blank in the caller's
  // message.
  return {};
}
