// The folder group names of the TV settings: a text file of the library
// folder, one name per line. Read as UTF-8, or as Windows-1252 when the file
// is not valid UTF-8; a bare CR or LF ends a line as CR LF does. Written as
// UTF-8 with CR LF, through a new file renamed over the old one, so a failed
// write leaves the old names.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace solvan::tv::modules {

using TGroupNames = std::vector<std::string>;

// The file could not be replaced; it is as it was.
class TGroupWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The names of the file's bytes, in file order.
TGroupNames ParseGroupNames(std::string_view bytes);
// The bytes of the names: each ended by CR LF.
std::string FormatGroupNames(const TGroupNames& names);

// The library folder's file of group names.
std::string GroupFileName(const std::string& library_folder);

// The names of the file; false (no names) when it does not exist. Raises
// std::runtime_error when it cannot be read.
bool LoadGroupNames(const std::string& file_name, TGroupNames& names);
// Replaces the file with the names; raises TGroupWriteError, leaving the
// file as it was, when it cannot be written.
void SaveGroupNames(const std::string& file_name, const TGroupNames& names);

// The changes of the settings page, each loading and saving the whole file.
// Adds the name unless a line equals it without regard to case; a missing
// file is made first.
void AddGroupName(const std::string& file_name, const std::string& name);
// When a line equals old_name without regard to case, removes the first
// such line and appends new_name; saves in either case. Raises when the file
// is missing.
void RenameGroupName(const std::string& file_name, const std::string& old_name, const std::string& new_name);
// Removes the first line equal to the name without regard to case. Raises
// when the file is missing.
void DeleteGroupName(const std::string& file_name, const std::string& name);

}  // namespace solvan::tv::modules
