// Completing an item that names an audio file: its tag fields and its cover
// art, a picture in its tags or an image file beside it. Both calls block on
// file reads and may run on any thread (the player's tag worker); the item is
// not locked, so its caller keeps others off it meanwhile.
#pragma once

#include <string>

#include "interfaces/host.h"

// Fills the item's fields from the tags of its "file" (UFID, TXXX, COMM
// frames and Lyrics3 too when full) and sets "image" when it is empty;
// nothing when "file" is empty or no file. Never raises.
void FillItemFromFile(ISolvanItem* item, bool full);

// The cover image for an audio file: an image named as the file, "album",
// "folder", "cover" or "artist", the album or the artist in its folder
// (names matched without regard to case), else the first image found below
// the folder, breadth-first; empty when none. The album and artist lose path
// separators and ".." first, so no tag leads the search out of the folder.
std::string FindCoverImage(const std::string& file, const std::string& artist, const std::string& album);
