/*
 * Keeps no names in memory between calls: a change reads the whole file, edits the vector and
 * writes it all back. Parsing and formatting touch bytes alone, and loading and saving wrap them
 * with the file access. Adding accepts a missing file as an empty list, while renaming and
 * deleting load through ExistingNames, which raises instead.
 */
#include "tv/modules/channels/folder_groups.h"

#include <glib.h>

#include <algorithm>
#include <stdexcept>

#include "foundation/text_utils.h"
#include "platform/kernel/whole_files.h"

using solvan::kernel::ReadWholeFile;
using solvan::kernel::ReplaceWholeFile;
using solvan::text::SameText;

namespace solvan::tv::modules {

TGroupNames ParseGroupNames(std::string_view bytes) {
  std::string text;
  // The choice covers the whole text: one invalid sequence, or a NUL byte, sends every line
  // through the Windows-1252 conversion.
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
    text.assign(bytes);
  else
    text = solvan::text::Cp1252ToUtf8(bytes);
  TGroupNames names;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    names.emplace_back(text, start, i - start);
    // Without this step the LF of a CR LF would end a second, empty name.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text after the last line end is a name too, so "A\r\nB" gives A and B, while "A\r\n" gives A
  // alone.
  if (start < text.size()) names.emplace_back(text, start);
  return names;
}

std::string FormatGroupNames(const TGroupNames& names) {
  std::string bytes;
  for (const std::string& name : names) bytes += name + "\r\n";
  return bytes;
}

std::string GroupFileName(const std::string& library_folder) {
  std::string folder = library_folder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "tv/folders.txt";
}

bool LoadGroupNames(const std::string& file_name, TGroupNames& names) {
  std::string bytes;
  const bool found = ReadWholeFile(file_name, bytes);
  names = ParseGroupNames(bytes);
  return found;
}

void SaveGroupNames(const std::string& file_name, const TGroupNames& names) {
  // One fixed temporary name: the settings page is the file's only writer.
  try {
    ReplaceWholeFile(file_name, FormatGroupNames(names), {file_name + ".new"});
  } catch (const std::runtime_error& e) {
    // The narrower type lets a caller tell a failed write from a failed read.
    throw TGroupWriteError(e.what());
  }
}

namespace {

TGroupNames ExistingNames(const std::string& file_name) {
  TGroupNames names;
  if (!LoadGroupNames(file_name, names)) throw std::runtime_error("Cannot open file \"" + file_name + "\"");
  return names;
}

TGroupNames::iterator Find(TGroupNames& names, const std::string& name) {
  return std::find_if(names.begin(), names.end(), [&](const std::string& line) { return SameText(line, name); });
}

}  // namespace

void AddGroupName(const std::string& file_name, const std::string& name) {
  TGroupNames names;
  LoadGroupNames(file_name, names);
  if (Find(names, name) == names.end()) names.push_back(name);
  SaveGroupNames(file_name, names);
}

void RenameGroupName(const std::string& file_name, const std::string& old_name, const std::string& new_name) {
  TGroupNames names = ExistingNames(file_name);
  if (auto at = Find(names, old_name); at != names.end()) {
    // The new name is not looked up, so renaming A to B in A, B leaves B, B.
    names.erase(at);
    names.push_back(new_name);
  }
  SaveGroupNames(file_name, names);
}

void DeleteGroupName(const std::string& file_name, const std::string& name) {
  TGroupNames names = ExistingNames(file_name);
  if (auto at = Find(names, name); at != names.end()) names.erase(at);
  SaveGroupNames(file_name, names);
}

}  // namespace solvan::tv::modules
