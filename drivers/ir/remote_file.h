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
// and follows the fields. Empty when the content is not a learned-remote file:
// a name without a signal, a field over its limit, a NUL byte, or a last field
// without white space after it (a file cut short).
std::optional<std::vector<RemoteEntry>> ParseRemoteFile(std::string_view content);

// The file's content for the entries; empty when an entry cannot be stored.
std::optional<std::string> FormatRemoteFile(const std::vector<RemoteEntry>& entries);

// Reads and parses a file; empty when it cannot be read or is not well formed.
std::optional<std::vector<RemoteEntry>> ReadRemoteFile(const std::string& path);

// Replaces the file with the entries: written to a new file beside it and
// renamed over it, so a failed save leaves the old file whole. True on success.
bool WriteRemoteFile(const std::string& path, const std::vector<RemoteEntry>& entries);

}  // namespace quillon2
