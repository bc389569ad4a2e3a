// The names of the audio library's error codes, as its API spells them.
#pragma once

#include <string>

// "BASS_OK", "BASS_ERROR_MEM", ...; empty for a code the API does not name.
std::string BASSErrorName(int code);
