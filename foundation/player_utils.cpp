/*
 * Turns play-list entries into paths, file names into titles and milliseconds into playing times,
 * and provides temporary files. The path routines work on the text alone, without checking that a
 * file exists, whereas GetTempFolder and MakeUniqueFileName touch the disk. MakeUniqueFileName
 * falls back on GetTempFolder, which in turn falls back on a folder below the data folder. The
 * small predicates at the top decide which entries are left alone and which folders are usable.
 */
#include "foundation/player_utils.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "platform/com/com_base.h"

using solvan::text::NewWideStringBuffer;
using solvan::text::SameAsciiText;

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "scheme://..." with a scheme of two or more characters (so a drive letter
// never counts), or "http:".
bool StartsWithUriScheme(std::string_view entry) {
  // "http:" counts even without "//" and in any case of letters.
  if (entry.size() >= 5 && SameAsciiText(entry.substr(0, 5), "http:")) return true;
  const size_t colon = entry.find("://");
  if (colon == std::string_view::npos || colon < 2 || !IsAsciiLetter(entry[0])) return false;
  for (char c : entry.substr(0, colon))
    if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

bool HasDriveLetter(std::string_view entry) { return entry.size() >= 2 && IsAsciiLetter(entry[0]) && entry[1] == ':'; }

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty folder would become "/", the root; the callers rule out blank folders before they get
// here.
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string ExtractWideFileTitle(const std::string& path) {
  std::string s = path;
  // Without this a folder such as "/music/a/" would leave nothing after its last "/"; now it gives
  // "a".
  if (!s.empty() && s.back() == '/') s.pop_back();
  const size_t dot = s.rfind('.');
  const size_t delim = s.find_last_of("/:");
  if (dot != std::string::npos && (delim == std::string::npos || dot > delim)) s.resize(dot);
  const size_t last = s.find_last_of("/:");
  if (last != std::string::npos) s.erase(0, last + 1);
  // "/music/.hidden" loses everything from its dot and then its folder, so the whole path is
  // returned.
  return s.empty() ? path : s;
}

std::string ResolvePlayListEntryPath(const std::string& play_list_file, const std::string& entry) {
  // Tested first, before any "\" is changed, so addresses and drive paths keep their exact
  // spelling.
  if (StartsWithUriScheme(entry) || HasDriveLetter(entry)) return entry;
  if (play_list_file.empty()) return {};
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path list = fs::absolute(fs::path(play_list_file), ec);
  if (ec) return {};
  fs::path result = list.parent_path();
  if (result.empty()) return {};
  std::string e = entry;
  for (char& c : e)
    if (c == '\\') c = '/';
  if (!e.empty()) result = e[0] == '/' ? fs::path(e) : result / e;
  // Resolved on the text only, without following symbolic links: "..\b\c.mp3" in a list in
  // "/music/pl" gives "/music/b/c.mp3".
  std::string out = result.lexically_normal().string();
  // "//server/share" is not a network path here: one root only.
  while (out.size() > 1 && out[0] == '/' && out[1] == '/') out.erase(0, 1);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string GetTempFolder() {
  const char* tmpdir = g_getenv("TMPDIR");
  const std::string folder = tmpdir ? tmpdir : P_tmpdir;
  // TMPDIR is used only when it names an existing folder; it is never created here.
  if (!IsBlank(folder) && IsFolder(folder)) return WithSlash(folder);
  const std::string own = GetDataFolder() + "temp/";
  std::error_code ec;
  std::filesystem::create_directories(own, ec);  // a failure shows when the folder is used
  return own;
}

std::string MakeUniqueFileName(const std::string& folder, const std::string& extension) {
  const std::string base = !IsBlank(folder) && IsFolder(folder) ? WithSlash(folder) : GetTempFolder();
  for (;;) {
    // The GUID text starts with a brace, so the eight digits are taken from index 1.
    const std::string name =
        base + solvan::com::GuidToString(solvan::com::CreateGuid()).substr(1, 8) + "." + extension;
    // O_EXCL makes the test for an existing file and its creation one step, so two processes
    // cannot both get the name. The file stays on disk, empty, and removing it is up to the
    // caller.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    // A name already taken leads to another round with a new GUID; any other error would only
    // repeat, so it is raised.
    if (errno != EEXIST)
      throw std::runtime_error("Unable to create \"" + name + "\" : " + std::strerror(errno));
  }
}

std::string WideStringReplace(const std::string& text, const std::string& old_part, const std::string& new_part,
                              unsigned flags) {
  auto buffer = NewWideStringBuffer(text, 0);
  buffer->Replace(old_part, new_part, flags);
  return buffer->GetText();
}

void DebugTraceStringList(const TStringList& list) {
  // Leaves early so that no texts are built while tracing is off.
  if (!IsDebugTraceOn()) return;
  DebugTrace("TStringList - " + std::to_string(list.Count()) + " values: ");
  for (int i = 0; i < list.Count(); ++i) DebugTrace("  " + std::to_string(i) + ": " + list.Get(i));
}

void DebugTraceStream(std::string_view content) { DebugTrace(content); }

std::string FormatPlayTime(int64_t ms, bool leading_zeros) {
  constexpr int64_t kDay = 24LL * 60 * 60 * 1000;
  // The remainder within a day keeps hours below 24, and milliseconds are cut, not rounded: 59,999
  // shows as "0:59". For 3,725,000 the 3725 seconds split into 1, 2 and 5, shown as "1:02:05".
  const int64_t seconds = (ms < 0 ? 0 : ms % kDay) / 1000;
  const int hours = static_cast<int>(seconds / 3600), minutes = static_cast<int>(seconds / 60 % 60),
            secs = static_cast<int>(seconds % 60);
  char text[16];
  if (hours != 0)
    std::snprintf(text, sizeof text, leading_zeros ? "%02d:%02d:%02d" : "%d:%02d:%02d", hours, minutes, secs);
  else
    std::snprintf(text, sizeof text, leading_zeros ? "%02d:%02d" : "%d:%02d", minutes, secs);
  return text;
}
