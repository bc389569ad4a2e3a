/*
 * Holds the table of the host's settings and their current values. The constructor builds the
 * table once; Load then fills the values item in two passes, table defaults first and configured
 * texts over them, with Convert giving a text the type its definition names. Bool, Int and Text
 * read through Value, so they answer from that item and not from the table; before the first Load
 * it is empty.
 */
#include "host/runtime/program/general_settings.h"

#include <charconv>

#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "host/runtime/bus/message.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::xml::ReadPluginProperties;
using solvan::text::SameText;
using solvan::bus::MessageValueText;

namespace {

constexpr const char* kGeneral = "General settings";
constexpr const char* kDisplay = "Display settings";
constexpr const char* kServer = "Network plugin server settings";
constexpr const char* kMisc = "Miscellaneous settings";

constexpr const char* kPadHelp =
    "Must be a pixel value ( >= 1 ) or a percentage ( < 1 ) of the total screen size.  This will cause the display "
    "to squeeze in the amount you specify so that the entire display is visible.";

// The entries are plain brace lists, so their fields must follow the member order of
// TSettingDefinition. Names are looked up as text elsewhere, such as "thumb-quality" in
// TMainObject::OpenThumbnails, so a name changed here must change there too. A default should have
// the type Convert yields for the same DataType, as both end up under the same name in the values
// item.
std::vector<TSettingDefinition> MakeDefinitions() {
  // Null marks an entry without a default; Load skips it, so "language-file" has no value until
  // the configuration gives one.
  const Variant none = Variant::Null();
  const Variant no = Variant(false), yes = Variant(true), zero = Variant(int32_t{0}), empty = Variant("");
  return {
      {"language-file", "file", none, "Language file",
       "You can specify a translation file. Leave it blank to use the default.", kGeneral, {}},
      {"pointer-hide", "bool", no, "Hide mouse pointer",
       "Check this setting if you would like the mouse pointer to be hidden all the time.", kGeneral, {}},
      {"pointer-hide-time", "int", zero, "Hide mouse pointer after X seconds",
       "Enter the number of seconds of inactivity after which the mouse pointer should be hidden. Leave as 0 to "
       "always keep the mouse pointer visible.",
       kGeneral, {}},
      {"hot-track", "bool", no, "Hot track mouse",
       "Check this setting if you would like selections to follow mouse movements.", kGeneral, {}},
      {"screen-left", "int", zero, "Screen left position", "Enter the X coordinate for the main screen.", kDisplay, {}},
      {"screen-top", "int", zero, "Screen top position", "Enter the Y coordinate for the main screen.", kDisplay, {}},
      {"screen-width", "int", zero, "Screen width", "Enter the width for the main screen. Enter 0 for full-screen.",
       kDisplay, {}},
      {"screen-height", "int", zero, "Screen height",
       "Enter the height for the main screen. Enter 0 for full-screen.", kDisplay, {}},
      {"screen-sizable", "bool", no, "Screen sizable",
       "Check this setting if you would like the main screen to be a standard, sizeable window.", kDisplay, {}},
      {"screen-ontop", "bool", no, "Screen stays on top",
       "Check this setting if you would like the main screen to always stay above ALL other windows.", kDisplay, {}},
      {"screen-xpad", "string", empty, "Screen horizontal overscan correction", kPadHelp, kDisplay, {}},
      {"screen-ypad", "string", empty, "Screen vertical overscan correction", kPadHelp, kDisplay, {}},
      {"screen-monitor", "string", Variant("none"), "Screen monitor",
       "Select the monitor that the main screen will be shown in by default. If you choose none, the main screen "
       "will be shown using the coordinates above.",
       kDisplay, {"none", "primary", "secondary"}},
      {"tray-icon", "bool", yes, "Show in system tray",
       "Check this property if you would like the application's icon in the system tray and its taskbar icon to "
       "be hidden.",
       kDisplay, {}},
      {"plugin-server-enabled", "bool", no, "Network plugin server enabled",
       "Check this setting to allow network plugins to connect to this instance of the application.", kServer, {}},
      {"plugin-server-port", "int", Variant(int32_t{7500}), "Network plugin server port",
       "Enter the port to be used by the network plugin server if it is enabled.", kServer, {}},
      {"plugin-server-password", "password", empty, "Network plugin server password",
       "Specify a password required for network plugins to connect.", kServer, {}},
      {"plugin-server-log", "bool", yes, "Log network plugin events",
       "Check this setting if you would like the application to record all network plugin events to the system "
       "log.",
       kServer, {}},
      {"url-image-timeout", "int", Variant(int32_t{5}), "Image download timeout (seconds)",
       "Specify a timeout (in seconds) after which downloads of images for display fail.", kMisc, {}},
      {"thumb-cache", "bool", yes, "Cache thumbnails",
       "Check this setting if you would like the system to cache thumbnails for better performance.", kMisc, {}},
      {"thumb-quality", "int", Variant(int32_t{65}), "Thumbnail quality",
       "If the system is caching thumbnails, you can specify their quality here. This must be a value between 0 "
       "and 100. Values between 40 and 80 yield the best results.",
       kMisc, {}},
      {"shutdown-last", "bool", yes, "Shutdown when last module closes",
       "If this setting is checked, the application will close when the last module is closed. Otherwise, you "
       "will need to use a command module to close the application.",
       kMisc, {}},
      {"single-instance", "bool", no, "Single instance",
       "Check this setting if you would like the application to never launch more than once.", kMisc, {}},
      {"service-enabled", "bool", no, "Enable application service",
       "If this property is checked, the application will start a secondary process that can host some full-time "
       "plugins.",
       kMisc, {}},
  };
}

// A text that does not fit its type becomes a fixed value instead of an error. For "int", "+8"
// gives 8, while "12px", " 8", an empty text and 3000000000 give 0, which need not be the
// definition's default. "file", "string" and "password" keep the text as it is.
Variant Convert(const std::string& type, const std::string& text) {
  if (type == "int") {
    int32_t number = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars accepts a minus sign but no plus, so a leading plus is stepped over.
    if (begin != end && *begin == '+') ++begin;
    const auto [stop, error] = std::from_chars(begin, end, number);
    return Variant(error == std::errc() && stop == end && !text.empty() ? number : int32_t{0});
  }
  // The match is exact, so "true", "1" and an empty text read as false.
  if (type == "bool") return Variant(text == "True");
  return Variant(text);
}

}  // namespace

TGeneralSettings::TGeneralSettings()
    : definitions_(MakeDefinitions()), values_(ComPtr<ISolvanItem>(TDictionary::CreateCounted().get())) {}

// A linear search in which the first match wins; Load uses the -1 to pass over configured names
// the table does not know.
int TGeneralSettings::IndexOfName(const std::string& name) const {
  for (size_t i = 0; i < definitions_.size(); ++i)
    if (SameText(definitions_[i].Name, name)) return static_cast<int>(i);
  return -1;
}

void TGeneralSettings::Load(IConfiguration* configuration) {
  // The defaults overwrite old values, but "language-file" has none, so without the clear its text
  // from an earlier load would survive after the property was taken out of the configuration.
  values_->Clear();
  for (const TSettingDefinition& d : definitions_)
    if (d.DefaultValue.vt() != VT_NULL) values_->put_Values(Variant(d.Name), d.DefaultValue);
  // The defaults are in place by now, so leaving here, or below when "general" or its properties
  // are missing, still gives a usable set.
  if (!configuration) return;
  ComPtr<IGeneral> general = configuration->Get_General();
  ComPtr<IPluginproperties> properties = general ? general->Get_Pluginproperties() : nullptr;
  if (!properties) return;
  for (const auto& [name, text] : ReadPluginProperties(properties.get())) {
    const int index = IndexOfName(name);
    // A "plugin-server-port" configured as "8000" is converted as "int" and replaces the 7500 put
    // in above.
    if (index >= 0) values_->put_Values(Variant(name), Convert(definitions_[index].DataType, text));
  }
}

Variant TGeneralSettings::Value(const std::string& name) const {
  Variant value;
  values_->get_Values(Variant(name), &value);
  return value;
}

bool TGeneralSettings::Bool(const std::string& name, bool def) const { return VarToBoolDef(Value(name), def); }
// `def` does not stand in for a configured text that failed to convert: "thumb-quality" set to
// "high" was stored as 0 by Load, so this gives 0 and not `def`.
int TGeneralSettings::Int(const std::string& name, int def) const { return VarToIntDef(Value(name), def); }
std::string TGeneralSettings::Text(const std::string& name) const { return MessageValueText(Value(name)); }
