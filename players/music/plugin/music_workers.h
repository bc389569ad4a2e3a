// The jobs of the music player's two background workers. Both run on a
// worker thread with that worker's own copy of the item and never raise.
#pragma once

#include "interfaces/host.h"

// Fills the item from the tags of its "file" (all of them); always true.
bool FillQueueEntryJob(ISolvanItem* item);

// Writes the item's values (but what names it) as tags of the library item its "section" and
// "external-id" name, in a media library of its own (this thread's), and
// saves them; "solvan-result" is false when that failed, true otherwise (also
// when nothing names a library item). Always true.
bool WriteBackJob(ISolvanItem* item);
