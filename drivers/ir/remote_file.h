// Learned-remote files: one line per command, its name, a blank, its signal
// text and a line feed. Neither field holds white space, since reading splits
// at white space.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon2 {

constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxSignalLength = 2047;

struct RemoteEntry {
  std::string name;
  std::string signal;
  bool operator==(const RemoteEntry&) const = default;
};

// True for a field that reads back as written: not empty, at most max_length
// bytes, no white space and no NUL.
bool IsStorableField(std::string_view field, size_t max_length);

// The commands of a file's content, in file order. Any white space separates
// the fields; a pair ended by the end of the content is complete. Reading
// stops at the first pair that cannot be read whole (a name without a
// signal, a field over its limit, a NUL byte) and keeps the pairs before it.
std::vector<RemoteEntry> ParseRemoteFile(std::string_view content);

// The file's content for the entries; empty when an entry cannot be stored.
std::optional<std::string> FormatRemoteFile(const std::vector<RemoteEntry>& entries);

// Reads and parses a file; empty when it cannot be read (or is far larger
// than any remote's commands).
std::optional<std::vector<RemoteEntry>> ReadRemoteFile(const std::string& path);

// Replaces the file with the entries: written to a new file beside it and
// renamed over it, so a failed save leaves the old file whole. True on success.
bool WriteRemoteFile(const std::string& path, const std::vector<RemoteEntry>& entries);

}  // namespace quillon2
