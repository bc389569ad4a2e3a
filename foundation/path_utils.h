// Path routines, file times, the packed date-time form of the databases,
// rounding of date-times, version texts, COM class display names and the
// COM result check.
//
// Paths use "/" as their only delimiter; an absolute path ("/...") plays the
// part of a path with a drive. Date-times are DATE values in local time.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/text_format.h"
#include "platform/com/com_base.h"
#include "platform/oleauto/oleauto.h"

// ---- Paths ----

// A path found inside `base_file`, meant relative to it: an absolute path or
// one holding a colon (an address, "apic:...") stays as it is; anything else
// is put into the base file's folder (a base without folder part leaves a bare
// name unchanged). No ".." resolution takes place.
std::string ResolveRelativePath(const std::string& base_file, const std::string& path);
// The last component, ignoring one trailing "/"; the whole text when that
// component is empty ("/" stays "/").
std::string ExtractLastPathPart(const std::string& path);
// The extension without its dot; empty when there is none.
std::string GetFileExtNoDot(const std::string& file_name);
// The part after the last "/"; the whole text when there is none.
std::string ExtractWideFileName(const std::string& path);
// The extension with its dot when the last of "." and "/" is a dot; else empty.
std::string ExtractWideFileExt(const std::string& path);
// The path without its extension, followed by `ext`.
std::string ChangeWideFileExt(const std::string& path, const std::string& ext);
// The path without one trailing "/".
std::string ExcludeWideTrailingBackslash(const std::string& path);
// True when the trimmed text has a folder part ("/") or a colon ("http:",
// "apic:", "wmpic:"); false for a bare file or resource name.
bool IsImageSourcePath(const std::string& text);
// Appends ":" and the folder to the process's PATH when it exists and does not
// list that folder yet (whole entries compared, a trailing "/" ignored). Meant
// for start-up, before other threads read the environment.
void AddFolderToPath(const std::string& folder);

// ---- Packed date-times ----
//
// A 32-bit MS-DOS date and time in local time: bits 25-31 the year minus 1980,
// 21-24 the month, 16-20 the day, 11-15 the hour, 5-10 the minute, 0-4 the
// seconds halved. 0 stands for no time. Years before 1980 or after 2107 pack to 0.

namespace solvan::files {

// Raised for a packed value that decodes to no valid date and time.
class DateConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace solvan::files


// 0 for 0 (and for dates that cannot be packed); otherwise the packed form with
// the milliseconds cleared.
int32_t DateTimeToPacked(DATE date_time);
// 0 for 0; otherwise the date-time the value stands for (milliseconds 0).
// Raises DateConversionError for fields that form no date or time.
DATE PackedToDateTime(int32_t packed);
// Packed form of `first` minus packed form of `second`: positive when the
// first is later, 0 when both fall in the same two seconds. Ordered over the
// whole packable span (the sign stays right past 2043).
int32_t PackedTimeDiff(DATE first, DATE second);
// True when start <= time < end, compared as packed values.
bool IsTimeInRange(DATE time, DATE start, DATE end);
// Seconds and milliseconds set to 0.
DATE TruncToMinute(DATE date_time);
// The same day and hour with minutes 30 when they are 30 or more, else 0;
// seconds and milliseconds 0.
DATE FloorToHalfHour(DATE date_time);

// ---- File times ----
//
// File times are seconds since the Unix epoch (UTC), as the file system keeps them.

// The packed local form of a file time; -1 when it cannot be converted.
int32_t FileTimeToDosDate(int64_t unix_seconds);
// The date-time of that packed form (two-second resolution, local time); 0
// when the conversion fails.
DATE FileTimeToDateTime(int64_t unix_seconds);
// The packed local last-write time of a file or folder; -1 when it does not exist.
int32_t GetFileAge(const std::string& file_name);
// The current time as whole seconds since 1970-01-01 00:00:00 UTC.
int64_t UnixTimeNow();

// ---- System ----

// The build's version as "major.minor.release.build" for an existing file
// (every deliverable carries the version of the build it came from); empty
// for a file that does not exist.
std::string GetFileVersionText(const std::string& module_file_name);
// The class's "LocalizedString" under HKEY_CLASSES_ROOT\CLSID\<class>, when it
// is set and is no resource reference ("@%..."); `def` otherwise.
std::string GetComClassDisplayName(const std::string& class_id, const std::string& def);
// Nothing for a success code; otherwise raises ComError carrying the code,
// with the system's text for the code (or "OLE error %.8x"), " : " and `text`.
void OleCheckText(HRESULT code, const std::string& text);
// OleCheckText with the text Format(format, args); the text is formatted
// whatever the code, so a bad format shows on success too.
void OleCheckFmt(HRESULT code, std::string_view format, std::initializer_list<solvan::text::FormatArg> args);
