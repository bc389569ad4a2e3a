/*
 * Turns learned-remote text into name and signal pairs and back, and moves that text to and from
 * disk. Reading gathers the whole file and hands it to the parser, which is lenient and keeps the
 * good pairs before a bad one. Writing is strict: the formatter refuses the whole list if one
 * field would not read back, and this is settled before the file system is touched. Both
 * directions share the same length limits and the same idea of white space, which is what lets a
 * saved list load unchanged.
 */
#include "drivers/ir/remote_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon2 {
namespace {

// A file far larger than any remote's commands is not a learned-remote file.
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

// White space as the C locale's isspace knows it.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A write may take only part of the bytes, so the view is shortened by what was accepted and the
// rest is tried again. A result of zero counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool IsStorableField(std::string_view field, size_t max_length) {
  if (field.empty() || field.size() > max_length) return false;
  for (char c : field) {
    if (c == '\0' || IsSpace(c)) return false;
  }
  return true;
}

std::vector<RemoteEntry> ParseRemoteFile(std::string_view content) {
  std::vector<RemoteEntry> entries;
  std::string_view name;
  bool have_name = false;
  size_t i = 0;
  while (i < content.size()) {
    if (IsSpace(content[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < content.size() && !IsSpace(content[i]) && content[i] != '\0') ++i;
    // This also catches a NUL where a field would start; without the break, an empty field would
    // be taken and the index would not advance.
    if (i < content.size() && content[i] == '\0') break;
    std::string_view field = content.substr(start, i - start);
    // The limit depends on which half of the pair is being read. With "A 1\nB", A and 1 form an
    // entry, while B stays in name and is dropped at the end.
    if (field.size() > (have_name ? kMaxSignalLength : kMaxNameLength)) break;
    if (!have_name) {
      name = field;
      have_name = true;
    } else {
      entries.push_back({std::string(name), std::string(field)});
      have_name = false;
    }
  }
  return entries;
}

std::optional<std::string> FormatRemoteFile(const std::vector<RemoteEntry>& entries) {
  std::string out;
  for (const RemoteEntry& e : entries) {
    if (!IsStorableField(e.name, kMaxNameLength) || !IsStorableField(e.signal, kMaxSignalLength)) {
      return std::nullopt;
    }
    out.append(e.name).append(1, ' ').append(e.signal).append(1, '\n');
  }
  return out;
}

std::optional<std::vector<RemoteEntry>> ReadRemoteFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  while (ok) {
    char buf[16384];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    content.append(buf, static_cast<size_t>(n));
    // Checked after each block, so memory use passes the limit by at most one buffer.
    if (content.size() > kMaxFileSize) ok = false;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return ParseRemoteFile(content);
}

bool WriteRemoteFile(const std::string& path, const std::vector<RemoteEntry>& entries) {
  std::optional<std::string> content = FormatRemoteFile(entries);
  if (!content || path.empty()) return false;
  // A link keeps pointing at the file it names: the file it leads to is replaced.
  std::string target = path;
  // For a file that does not exist yet realpath yields null, and the path is used as given.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  struct stat st {};
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return false;
  static std::atomic<unsigned> counter{0};
  // The process id separates processes and the counter separates saves within one; O_EXCL below
  // makes a name already taken an error instead of overwriting that file.
  std::string temp = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A replaced file keeps its permissions.
  bool ok = (!exists || ::fchmod(fd, st.st_mode & 07777) == 0) && WriteAll(fd, *content) && ::fsync(fd) == 0;
  // The close stands before the && so that the descriptor is released even after an earlier
  // failure. Data is synced and closed before the rename makes it visible under the target name.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace quillon2
