// The stream title of internet radio, read from the texts the audio library
// gives: each a series of NUL-terminated texts ending with an empty one.
// Neither reads past the series' terminating empty text.
#pragma once

#include <string>

namespace solvan::music {

// The last text holding "Caption : " gives the title: what follows the first
// " : " from there on, at most 999 characters. Empty when none does (or
// series is null).
std::string CaptionTitle(const char* series);

// The last text holding "StreamTitle" gives the title: the piece from there to
// the next ";" (or the text's end), after its first "=", without the opening
// and closing quote. A piece without "=" or with fewer than two characters
// after it gives an empty title.
std::string TagsTitle(const char* series);

}  // namespace solvan::music
