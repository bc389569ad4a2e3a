// Path, text and trace helpers of the players, the tuner service and the
// portal: display titles and play-list entry paths, the temporary folder and
// unique temporary files, a replace for wide texts and two debug traces.
//
// Paths use "/" as their delimiter (folder texts end in it); play-list
// entries written on Windows have their "\" read as "/". Any thread may call
// these routines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TStringList;

// The display title of a file: one trailing "/" dropped, the extension
// removed (from the last "." when it follows the last "/" and ":"), then the
// part after the last "/" or ":"; the whole input when that leaves nothing.
std::string ExtractWideFileTitle(const std::string& path);

// An entry of a play list as a path: an entry that starts with a URI scheme
// ("letters://", or "http:") or a drive letter ("C:\Music\a.mp3") comes back
// unchanged; an empty play-list name gives an empty result. Otherwise the
// entry ("\" read as "/") is taken against the folder of the play list's
// full name (expanded against the current folder): a rooted entry stands
// alone, any other is put into that folder, and "." and ".." are resolved.
// An empty entry gives the folder itself. No trailing "/" but for "/".
std::string ResolvePlayListEntryPath(const std::string& play_list_file, const std::string& entry);

// The folder of temporary files, with a trailing "/": $TMPDIR (else the
// system's default); when that is blank or does not exist, the data folder's
// "temp/", created when missing.
std::string GetTempFolder();

// Creates a new empty file folder + 8 upper-case hexadecimal digits of a new
// random GUID + "." + extension and answers its name; the file is taken
// exclusively, so no two callers get one name. A blank or missing folder is
// replaced by GetTempFolder(). Raises std::runtime_error "Unable to create
// "<file>" : <reason>" when the file cannot be made.
std::string MakeUniqueFileName(const std::string& folder, const std::string& extension);

// Replaces the first occurrence of `old_part` (every one with flag 1);
// flag 2 compares without regard to case, keeping the input's characters.
std::string WideStringReplace(const std::string& text, const std::string& old_part, const std::string& new_part,
                              unsigned flags);

// A playing time of ms milliseconds as the players show it: "n:ss", or
// "h:nn:ss" when the hour is not 0; with leading_zeros "nn:ss" and
// "hh:nn:ss". The time is one within a day (25 hours show as "1:00:00");
// a negative time shows as 0.
std::string FormatPlayTime(int64_t ms, bool leading_zeros = false);

// "TStringList - %d values: " with the count, then "  %d: %s" for each
// entry, to the debug trace.
void DebugTraceStringList(const TStringList& list);
// The whole content of a memory stream as one text, to the debug trace.
void DebugTraceStream(std::string_view content);
