/*
 * Builds the list of recording folders from the service's configuration entry and tests whether a
 * path lies below one of them. Folders and tested paths go through the same clean-up, so a plain
 * comparison of their beginnings is enough. Nothing here looks at symbolic links.
 */
#include "tv/engine/filing/recording_folders.h"

#include <filesystem>

#include "foundation/objects/intf_object.h"
#include "foundation/text_utils.h"
#include "foundation/xml/configuration.h"
#include "interfaces/tv.h"

using solvan::com::ComPtr;
using solvan::xml::ReadPluginProperties;
using solvan::text::SameText;
using solvan::text::Trim;

namespace solvan::tv {

namespace {

// The lexical form of an absolute path, or "" when it is not one or takes a
// "." or ".." step.
std::string CleanAbsolute(const std::string& path) {
  const std::filesystem::path p(path);
  if (!p.is_absolute()) return "";
  for (const auto& step : p)
    if (step == "." || step == "..") return "";
  // Joins repeated slashes: "/rec//a.ts" becomes "/rec/a.ts".
  return p.lexically_normal().string();
}

}  // namespace

TRecordingFolders::TRecordingFolders(std::vector<std::string> folders) {
  for (std::string& f : folders) {
    // An entry that is relative or takes a dot step is dropped without an error.
    const std::string clean = CleanAbsolute(Trim(f));
    if (!clean.empty()) folders_.push_back(WithFolderDelimiter(clean));
  }
}

TRecordingFolders TRecordingFolders::FromConfiguration(const std::string& configuration_file) {
  std::vector<std::string> folders;
  bool found = false;
  try {
    ComPtr<IConfiguration> config = LoadConfiguration(configuration_file);
    ComPtr<IPlugins> plugins = config->Get_Plugins();
    for (int32_t i = 0; plugins && i < plugins->GetCount(); ++i) {
      ComPtr<IPlugin> plugin = plugins->Get_Item(i);
      if (!SameText(plugin->Get_Pluginid(), kCLSIDText_TVService)) continue;
      std::string primary, more;
      for (const auto& [name, value] : ReadPluginProperties(plugin->Get_Pluginproperties().get())) {
        if (SameText(name, "scheduled-folder")) primary = value;
        if (SameText(name, "scheduled-folders")) more = value;
      }
      folders = BuildRecordingFolderList(primary, more, EnsureFolder);
      found = true;
      // The first entry of the service counts; later ones are not read.
      break;
    }
  } catch (const std::exception&) {
    return TRecordingFolders();
  }
  // Without the service's entry the settings are all empty: the fall-backs.
  if (!found) folders = BuildRecordingFolderList("", "", EnsureFolder);
  return TRecordingFolders(std::move(folders));
}

bool TRecordingFolders::Contains(const std::string& path) const {
  const std::string clean = CleanAbsolute(path);
  if (clean.empty()) return false;
  for (const std::string& folder : folders_)
    if (clean.size() > folder.size() && clean.compare(0, folder.size(), folder) == 0) return true;
  return false;
}

}  // namespace solvan::tv
