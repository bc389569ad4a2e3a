// Saved play lists: where a name may be saved, the suite's own ".playlist"
// document, its safe replacement on disk, and the listing of the saved play
// lists of several folders.
//
// Threading: user-interface thread (the plug-in's).
#pragma once

#include <string>
#include <vector>

#include "interfaces/host.h"
#include "interfaces/menu.h"

namespace solvan::music {

// The path a play list named so is saved at: a bare name goes into the
// first folder, a name with a folder part must name a file directly in one
// of the folders (compared by their real paths), and a name without an
// extension gets ".playlist". Raises std::runtime_error saying why for a
// name with a "." or ".." part, a folder outside the play-list folders, or an
// existing file that is no play list (an extension no loader is registered
// for) or no regular file. folders end in "/"; the first is the data
// folder's "playlists".
std::string SavedPlayListPath(const std::string& name, const std::vector<std::string>& folders);

// The ".playlist" document of the entries, in their order: root
// "playlist", one "item" each with "file" as it is, then "id" and
// "section" for a library entry (both not empty), else "title" (the
// caption) and "artist".
std::string PlayListDocument(ISolvanItemList* entries);

// Writes the document into a temporary file in the same folder and renames
// it over path: a failure keeps the old file whole. Raises
// std::runtime_error.
void WritePlayListFile(const std::string& path, ISolvanItemList* entries);

// Refills the menu with the play-list files (the registered extensions)
// directly in the folders, hidden ones left out: "caption" the name without
// folder and extension, "file" the path, "key" the caption in lower case,
// sorted by "key".
void FillPlayListsMenu(ISolvanMenu* menu, const std::vector<std::string>& folders);

// The file name without folder and extension.
std::string PlayListTitle(const std::string& file);

}  // namespace solvan::music
