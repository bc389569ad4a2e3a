// The first configuration of a new installation: the template
// "configurationo.xml" of the install root with the user's folders in place
// of its placeholders, written as the data folder's "configuration.xml".
//
// Threading: none of its own; the wizard calls it on the host's
// user-interface thread.
#pragma once

#include <string>

namespace solvan::wizards {

struct TUserFolders {
  std::string Pictures, Music, Movies;
};

inline constexpr char kConfigurationTemplate[] = "configurationo.xml";

// The template's text with the first "[pictures-folder]" (any letter case)
// as one quoted entry of a comma text, and the first "[music-folder]" and
// "[movies-folder]" as plain texts, each escaped for XML.
std::string FillConfigurationTemplate(std::string text, const TUserFolders& folders);

// Writes root + kConfigurationTemplate, filled, over the data folder's
// configuration (through a temporary file beside it and a rename; the data
// folder is made when missing). Without
// overwrite an existing configuration is left alone. Raises std::runtime_error
// when the template cannot be read or the file cannot be written; the
// configuration there before is then as it was.
void WriteConfiguration(const std::string& root, const std::string& data, const TUserFolders& folders, bool overwrite);

}  // namespace solvan::wizards
