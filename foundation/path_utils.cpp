/*
 * Handles path texts, converts date-times and checks COM results. The path routines work on the
 * text alone and leave the disk alone, apart from AddFolderToPath, which rewrites the process's
 * PATH. Date-times pass through one 32-bit packed form: a file time becomes packed local time in
 * FileTimeToDosDate and a DATE in PackedToDateTime, and the comparisons pack both sides first, so
 * they work in two-second steps. Failures come back as 0, -1 or an empty text, except that a bad
 * packed value and a failed HRESULT raise exceptions.
 */
#include "foundation/path_utils.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "foundation/install_folders.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "platform/com/com_error.h"

// ---- Paths ----

using solvan::com::ComError;
using solvan::com::ComErrorText;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateParts;
using solvan::oleauto::DateToParts;
using solvan::oleauto::IsValidDate;
using solvan::registry::RegRoot;
using solvan::text::Trim;
using solvan::files::DateConversionError;

namespace {

std::string FolderOf(const std::string& file) {
  size_t slash = file.rfind('/');
  // The slash stays on the folder, so "/a/b.txt" gives "/a/" and the caller can join a name to it
  // directly.
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

}  // namespace

std::string ResolveRelativePath(const std::string& base_file, const std::string& path) {
  if ((!path.empty() && path[0] == '/') || path.find(':') != std::string::npos) return path;
  const std::string folder = FolderOf(base_file);
  if (folder.empty()) return path;
  return folder + path;
}

std::string ExtractLastPathPart(const std::string& path) {
  // "/music/abba/" loses its slash first and gives "abba"; without this step the part after the
  // last slash would be empty.
  std::string p = ExcludeWideTrailingBackslash(path);
  std::string last = ExtractWideFileName(p);
  return last.empty() ? path : last;
}

std::string GetFileExtNoDot(const std::string& file_name) {
  std::string ext = ExtractWideFileExt(file_name);
  return ext.empty() ? ext : ext.substr(1);
}

std::string ExtractWideFileName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractWideFileExt(const std::string& path) {
  // Searching for both characters at once keeps a dot in a folder name from counting: in "/a.b/c"
  // the last hit is the slash, so there is no extension. ".profile" is all extension.
  size_t at = path.find_last_of("./");
  if (at == std::string::npos || path[at] != '.') return std::string();
  return path.substr(at);
}

std::string ChangeWideFileExt(const std::string& path, const std::string& ext) {
  // "song.mp3" with ".jpg" keeps 8 - 4 = 4 characters and gives "song.jpg". The new extension must
  // bring its own dot.
  return path.substr(0, path.size() - ExtractWideFileExt(path).size()) + ext;
}

std::string ExcludeWideTrailingBackslash(const std::string& path) {
  // "/" alone becomes empty here, so callers that need the root must guard for it.
  if (!path.empty() && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

bool IsImageSourcePath(const std::string& text) {
  std::string t = Trim(text);
  // "http:", "apic:" and "wmpic:" all hold a colon.
  return t.find_first_of("/:") != std::string::npos;
}

void AddFolderToPath(const std::string& folder) {
  const char* current = std::getenv("PATH");
  if (!current || folder.empty()) return;
  // The length test keeps the root folder as "/"; the entries below get the same treatment, so
  // both sides compare in one form.
  const std::string wanted = folder.size() > 1 ? ExcludeWideTrailingBackslash(folder) : folder;
  // Works on a copy, because setenv may invalidate the text that getenv returned.
  std::string list = current;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    if (entry.size() > 1) entry = ExcludeWideTrailingBackslash(entry);
    if (entry == wanted) return;
    start = end + 1;
  }
  setenv("PATH", (list + ":" + wanted).c_str(), 1);
}

// ---- Packed date-times ----

namespace {

constexpr uint32_t Pack(int year, int month, int day, int hour, int minute, int second) {
  // 2024-03-05 14:07:08 packs as 44<<25 | 3<<21 | 5<<16 | 14<<11 | 7<<5 | 4 = 1483043044. Second 9
  // gives the same value, as halving drops the odd second.
  return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21) |
         (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11) |
         (static_cast<uint32_t>(minute) << 5) | static_cast<uint32_t>(second / 2);
}

// 0 when the fields cannot be packed.
uint32_t PackFields(int year, int month, int day, int hour, int minute, int second) {
  // The year has seven bits, so 1980 + 127 = 2107 is the last that fits. A real date never packs
  // to 0, since its month and day are at least 1.
  if (year < 1980 || year > 2107) return 0;
  return Pack(year, month, day, hour, minute, second);
}

// The packed value as an unsigned number, which orders over every packable year.
int64_t Ordered(DATE d) { return static_cast<uint32_t>(DateTimeToPacked(d)); }

// The same day and hour with the given minute, seconds and milliseconds 0.
DATE WithMinute(const DateParts& p, int minute) { return DateFromParts(p.year, p.month, p.day, p.hour, minute, 0, 0); }

}  // namespace

int32_t DateTimeToPacked(DATE date_time) {
  if (date_time == 0 || !IsValidDate(date_time)) return 0;
  DateParts p = DateToParts(date_time);
  return static_cast<int32_t>(PackFields(p.year, p.month, p.day, p.hour, p.minute, p.second));
}

DATE PackedToDateTime(int32_t packed) {
  if (packed == 0) return 0;
  // Years from 2044 on set the top bit and make the signed value negative; shifting it unsigned
  // keeps the sign out of the year.
  const uint32_t v = static_cast<uint32_t>(packed);
  const int year = 1980 + static_cast<int>(v >> 25);
  const int month = static_cast<int>((v >> 21) & 0x0F);
  const int day = static_cast<int>((v >> 16) & 0x1F);
  const int hour = static_cast<int>((v >> 11) & 0x1F);
  const int minute = static_cast<int>((v >> 5) & 0x3F);
  const int second = static_cast<int>(v & 0x1F) * 2;
  try {
    // The bit fields can hold more than a clock can: hours to 31, minutes to 63, seconds to 62.
    // Throwing out_of_range here sends a bad time through the same handler as a bad date.
    if (hour > 23 || minute > 59 || second > 59) throw std::out_of_range("time");
    return DateFromParts(year, month, day, hour, minute, second, 0);
  } catch (const std::out_of_range&) {
    throw DateConversionError(Format("Invalid packed date-time %d", {packed}));
  }
}

int32_t PackedTimeDiff(DATE first, DATE second) {
  // The 64-bit subtraction cannot overflow. A date in 2107 minus an unpackable one (0) exceeds
  // INT32_MAX and is clamped below, which keeps the sign.
  int64_t diff = Ordered(first) - Ordered(second);
  if (diff > INT32_MAX) return INT32_MAX;
  if (diff < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(diff);
}

bool IsTimeInRange(DATE time, DATE start, DATE end) {
  const int64_t t = Ordered(time);
  // When start and end fall in the same two seconds the range is empty and the answer is false.
  return t >= Ordered(start) && t < Ordered(end);
}

DATE TruncToMinute(DATE date_time) {
  DateParts p = DateToParts(date_time);
  return WithMinute(p, p.minute);
}

DATE FloorToHalfHour(DATE date_time) {
  DateParts p = DateToParts(date_time);
  // 14:47:20 becomes 14:30:00, and 14:29:59 becomes 14:00:00.
  return WithMinute(p, p.minute >= 30 ? 30 : 0);
}

// ---- File times ----

int32_t FileTimeToDosDate(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return -1;
  // tm counts years from 1900 and months from 0. A leap second of 60 is lowered to 59, because it
  // would otherwise decode to second 60, which PackedToDateTime rejects.
  uint32_t packed = PackFields(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                               std::min(local.tm_sec, 59));
  // -1 cannot be mistaken for a packed date: with all bits set its month would be 15.
  return packed == 0 ? -1 : static_cast<int32_t>(packed);
}

DATE FileTimeToDateTime(int64_t unix_seconds) {
  int32_t packed = FileTimeToDosDate(unix_seconds);
  if (packed == -1) return 0;
  try {
    return PackedToDateTime(packed);
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t GetFileAge(const std::string& file_name) {
  struct stat st {};
  // -1 also comes back for an existing file whose time lies outside the packable years.
  if (file_name.empty() || ::stat(file_name.c_str(), &st) != 0) return -1;
  return FileTimeToDosDate(st.st_mtim.tv_sec);
}

int64_t UnixTimeNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---- System ----

std::string GetFileVersionText(const std::string& module_file_name) {
  struct stat st {};
  if (module_file_name.empty() || ::stat(module_file_name.c_str(), &st) != 0) return std::string();
  return Format("%d.%d.%d.%d",
                {SOLVAN_VERSION_MAJOR, SOLVAN_VERSION_MINOR, SOLVAN_VERSION_RELEASE, SOLVAN_VERSION_BUILD});
}

std::string GetComClassDisplayName(const std::string& class_id, const std::string& def) {
  std::string value = ReadRegistryText(RegRoot::ClassesRoot, "CLSID\\" + class_id, "LocalizedString", "");
  if (value.empty()) return def;
  // A resource reference names a string of a system library, which Linux does not have.
  if (value.size() >= 2 && value[0] == '@' && value[1] == '%') return def;
  return value;
}

void OleCheckText(HRESULT code, const std::string& text) {
  // Success codes other than S_OK, such as S_FALSE, pass as well.
  if (SUCCEEDED(code)) return;
  std::string system_text = ComErrorText(code);
  // A system text that starts with the bare code is replaced; 0x80040001 would then read "OLE
  // error 80040001". The unsigned cast gives the hex format a non-negative number.
  if (system_text.rfind("Error 0x", 0) == 0) system_text = Format("OLE error %.8x", {static_cast<uint32_t>(code)});
  throw ComError(code, system_text + " : " + text);
}

void OleCheckFmt(HRESULT code, std::string_view format, std::initializer_list<solvan::text::FormatArg> args) {
  const std::string text = Format(format, args);
  OleCheckText(code, text);
}
