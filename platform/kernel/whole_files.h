#pragma once
// Files read whole and replaced whole: a reader in any process sees the old
// content or the new one, never a part, and a crash leaves one of the two.

#include <string>
#include <string_view>

namespace solvan::kernel {

// The whole content of a file; false (bytes empty) when it does not exist.
// Raises std::runtime_error "Unable to read "<file>" : <reason>".
bool ReadWholeFile(const std::string& file_name, std::string& bytes);

struct TReplaceOptions {
  // The temporary file beside it; empty: a name of its own for each call.
  // A fixed name suits writers that hold a lock, and a writer that died
  // leaves it to be overwritten.
  std::string TempName;
  // The mode of a file made new (before the umask); an existing file keeps its own.
  unsigned NewMode = 0666;
};

// Writes the bytes to a temporary file in the same folder, flushes it to
// disk and renames it over the file (flushing the folder too). Raises
// std::runtime_error "Unable to write "<file>" : <reason>", leaving the file
// as it was.
void ReplaceWholeFile(const std::string& file_name, std::string_view bytes, const TReplaceOptions& options = {});

}  // namespace solvan::kernel
