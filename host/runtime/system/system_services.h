// The longer services behind a plug-in's system object: its state file, its
// sub-menu, command rules, the installed plug-ins, screenshots, host facts,
// the text download and the media library.
//
// Each takes what it needs as arguments, so the system object only gathers
// them from its record.
#pragma once

#include "foundation/text_utils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/xml/configuration.h"
#include "foundation/xml/plugin_description.h"
#include "interfaces/host.h"

// ---- State files ----

namespace solvan::system {

// data_folder + "state/" + plugin_id + "." [+ "{%3.3X}.{USER}."] + "state";
// empty without a plug-in id. The user's name is upper-cased (ASCII only).
std::string StateFileNameFor(const std::string& data_folder, const std::string& plugin_id, bool has_menu_item,
                             int32_t menu_item_id, const std::string& user_name);

// The file's lines as texts: the first line of each name wins. A missing or
// unreadable file gives what was read so far. Files written with escapes
// (their first line is kStateEscapeMark) have them undone.
solvan::com::ComPtr<ISolvanItem> LoadStateFile(const std::string& path);

// Writes every non-empty value as "name=value" with CR LF, a later equal name
// (letter case aside) replacing the earlier line; the file is replaced whole.
// When a name holds "=" or CR/LF, or a value holds CR/LF, the file starts with
// kStateEscapeMark and "%", "=", CR and LF are written as "%25", "%3D", "%0D"
// and "%0A". Failures go to log, in the host's own words, and are not raised.
void SaveStateFile(const std::string& path, ISolvanItem* state, const std::function<void(const std::string&)>& log);

inline constexpr const char* kStateEscapeMark = "#escaped";

// ---- Menus ----

// The visible children of a menu item for the user (empty: nobody logged in):
// items of "caption", "image", "menu-item-id", "description", "sound".
solvan::com::ComPtr<ISolvanItemList> SubMenuItemsFor(IMenuitem* menu_item, const std::string& user_name);

// ---- Comma texts and command rules ----




// Placeholder expansion of a text against an item with "{" and "}": keys,
// "?suffix" forms and the text functions.
std::string ExpandSystemText(const std::string& text, ISolvanItem* item);

// Runs the first rule that matches the command; answers whether one fired.
// new_message makes the message from the plug-in (null: nothing is sent).
bool ExecuteCommandRules(const std::string& rules, const std::string& command, ISolvanItem* item,
                         const std::function<solvan::com::ComPtr<ISolvanMessage>(const std::string& subject)>& new_message);

}  // namespace solvan::system

// ---- Installed plug-ins, screenshots, host facts ----

// The valid descriptions of installed plug-ins of a type, in scan order. The
// default scans the plug-ins folder (the themes folder for "theme"); the
// plug-in discovery installs its own list here.
using TInstalledPluginScanner = std::function<std::vector<solvan::com::ComPtr<IPlugindescription>>(const std::string& type)>;
namespace solvan::system {

void SetInstalledPluginScanner(TInstalledPluginScanner scanner);
// The default scan below a folder (tests use it directly).
std::vector<solvan::com::ComPtr<IPlugindescription>> ScanPluginDescriptions(const std::string& folder, const std::string& type);

// The name of the installed general plug-in with that identifier (compared
// without regard to case); empty when none has it.
std::string InstalledGeneralPluginName(const std::string& plugin_id);

// One item per installed plug-in of the type (trimmed, lower-cased; empty:
// an empty list). Failures end the list where they happen.
solvan::com::ComPtr<ISolvanItemList> InstalledPluginItems(const std::string& plugin_type);
// The item of one description, keys in the order plug-ins read them.
solvan::com::ComPtr<ISolvanItem> DescriptionItem(IPlugindescription* description);

// "screenshot.jpg"/"screenshot.png" in the folder, then "*.jpg"/"*.png" in its
// "screenshots" folder, each full path as both name and value.
solvan::com::ComPtr<ISolvanItem> ScreenshotFiles(const std::string& folder);

// The five program values: version and the install folders.
void FillProgramInfo(ISolvanItem* info, const std::string& version);

// ---- Downloads and the media library ----

// An HTTP GET into a text; failures give what arrived, possibly nothing.
std::string DownloadTextFrom(const std::string& url);

}  // namespace solvan::system

// A new media library object; a COM error when it cannot be made.
solvan::com::ComPtr<ISolvanLibrary> CreateMediaLibrary();
