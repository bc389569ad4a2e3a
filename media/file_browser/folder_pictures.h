// Pictures beside media files: a folder's cover files by name and its first
// picture file, and paths joined without doubled delimiters.
//
// Reentrant: every call asks the file system afresh.
#pragma once

#include <initializer_list>
#include <string>

namespace solvan::filebrowser {

// folder + "/" + name, the delimiter not doubled when folder ends in one.
std::string JoinPath(const std::string& folder, const std::string& name);
// The folder part of a path, without its last delimiter ("/a/b.mp3" → "/a").
std::string FolderOf(const std::string& path);
// An existing entry that is not a folder (a link counts by its target).
bool FileExists(const std::string& path);
// The first of names that exists in folder, as a path; empty when none.
std::string FirstExisting(const std::string& folder, std::initializer_list<const char*> names);
// The name of the folder's first file ending in ".jpeg", ".jpg", ".png" or
// ".bmp" (letter case aside), hidden files included, in the order the file
// system lists them; "-" when there is none or the folder cannot be read.
std::string FindFolderPicture(const std::string& folder);

}  // namespace solvan::filebrowser
