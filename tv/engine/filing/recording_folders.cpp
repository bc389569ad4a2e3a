#include "tv/engine/filing/recording_folders.h"

#include <glib.h>

#include <filesystem>

#include "foundation/install_folders.h"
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

constexpr const char* kFallbackFolderName = "Orvel! Hearth for TV Recordings";

std::string WithDelimiter(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The lexical form of an absolute path, or "" when it is not one or takes a
// "." or ".." step.
std::string CleanAbsolute(const std::string& path) {
  const std::filesystem::path p(path);
  if (!p.is_absolute()) return "";
  for (const auto& step : p)
    if (step == "." || step == "..") return "";
  return p.lexically_normal().string();
}

}  // namespace

std::vector<std::string> SplitQuotedList(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = text.size();
  auto blank = [](unsigned char c) { return c <= ' '; };
  while (i < n) {
    while (i < n && blank(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= n) break;
    std::string entry;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            entry += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        entry += text[i++];
      }
    } else {
      while (i < n && text[i] != ',' && !blank(static_cast<unsigned char>(text[i]))) entry += text[i++];
    }
    out.push_back(entry);
    while (i < n && blank(static_cast<unsigned char>(text[i]))) ++i;
    if (i < n && text[i] == ',') {
      ++i;
      if (i == n) out.emplace_back();
    }
  }
  return out;
}

TRecordingFolders::TRecordingFolders(std::vector<std::string> folders) {
  for (std::string& f : folders) {
    const std::string clean = CleanAbsolute(Trim(f));
    if (!clean.empty()) folders_.push_back(WithDelimiter(clean));
  }
}

TRecordingFolders TRecordingFolders::FromConfiguration(const std::string& configuration_file) {
  std::vector<std::string> folders;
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
      folders.push_back(primary);
      for (std::string& f : SplitQuotedList(more)) folders.push_back(f);
      break;
    }
  } catch (const std::exception&) {
    return TRecordingFolders();
  }
  bool any = false;
  for (const std::string& f : folders) any = any || !Trim(f).empty();
  if (!any) {
    // The service's own fallbacks when nothing is configured.
    folders.clear();
    for (GUserDirectory dir : {G_USER_DIRECTORY_VIDEOS, G_USER_DIRECTORY_DOCUMENTS})
      if (const char* special = g_get_user_special_dir(dir)) folders.push_back(WithDelimiter(special) + kFallbackFolderName);
    folders.push_back(GetDataFolder() + kFallbackFolderName);
  }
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
