// The configuration file format: root "configuration".
#pragma once

#include <utility>
#include <vector>

#include "foundation/xml/xml_binding.h"
#include "interfaces/xml_bindings.h"

struct IPluginproperty : IXMLNode {
  static constexpr GUID kIID = IID_IPluginproperty;
  virtual std::string Get_Name() = 0;
  virtual void Set_Name(const std::string& v) = 0;
};

struct IPluginproperties : IXMLNodeCollection {
  static constexpr GUID kIID = IID_IPluginproperties;
  virtual solvan::com::ComPtr<IPluginproperty> Get_Item(int32_t index) = 0;
  virtual solvan::com::ComPtr<IPluginproperty> Add() = 0;
  virtual solvan::com::ComPtr<IPluginproperty> Insert(int32_t index) = 0;
};

struct IPlugin : IXMLNode {
  static constexpr GUID kIID = IID_IPlugin;
  virtual std::string Get_Pluginid() = 0;
  virtual solvan::com::ComPtr<IPluginproperties> Get_Pluginproperties() = 0;
  virtual void Set_Pluginid(const std::string& v) = 0;
};

struct IPlugins : IXMLNodeCollection {
  static constexpr GUID kIID = IID_IPlugins;
  virtual solvan::com::ComPtr<IPlugin> Get_Item(int32_t index) = 0;
  virtual solvan::com::ComPtr<IPlugin> Add() = 0;
  virtual solvan::com::ComPtr<IPlugin> Insert(int32_t index) = 0;
};

struct IActionmap : IXMLNode {
  static constexpr GUID kIID = IID_IActionmap;
  virtual std::string Get_Source() = 0;
  virtual void Set_Source(const std::string& v) = 0;
};

struct IAction : IXMLNodeCollection {
  static constexpr GUID kIID = IID_IAction;
  virtual int32_t Get_Id() = 0;
  virtual std::string Get_Standard() = 0;
  virtual std::string Get_Name() = 0;
  virtual std::string Get_Jumptarget() = 0;
  virtual solvan::com::ComPtr<IActionmap> Get_Item(int32_t index) = 0;
  virtual void Set_Id(int32_t v) = 0;
  virtual void Set_Standard(const std::string& v) = 0;
  virtual void Set_Name(const std::string& v) = 0;
  virtual void Set_Jumptarget(const std::string& v) = 0;
  virtual solvan::com::ComPtr<IActionmap> Add() = 0;
  virtual solvan::com::ComPtr<IActionmap> Insert(int32_t index) = 0;
};

struct IActions : IXMLNodeCollection {
  static constexpr GUID kIID = IID_IActions;
  virtual solvan::com::ComPtr<IAction> Get_Item(int32_t index) = 0;
  virtual solvan::com::ComPtr<IAction> Add() = 0;
  virtual solvan::com::ComPtr<IAction> Insert(int32_t index) = 0;
};

struct IUser : IXMLNode {
  static constexpr GUID kIID = IID_IUser;
  virtual std::string Get_Name() = 0;
  virtual std::string Get_PIN() = 0;
  virtual std::string Get_Image() = 0;
  virtual void Set_Name(const std::string& v) = 0;
  virtual void Set_PIN(const std::string& v) = 0;
  virtual void Set_Image(const std::string& v) = 0;
};

struct IUsers : IXMLNodeCollection {
  static constexpr GUID kIID = IID_IUsers;
  virtual solvan::com::ComPtr<IUser> Get_Item(int32_t index) = 0;
  virtual solvan::com::ComPtr<IUser> Add() = 0;
  virtual solvan::com::ComPtr<IUser> Insert(int32_t index) = 0;
};

struct IPermissions : IXMLNodeCollection {
  static constexpr GUID kIID = IID_IPermissions;
  virtual std::string Get_Enabled() = 0;
  virtual std::string Get_PIN() = 0;
  virtual std::string Get_Everyone() = 0;
  virtual std::string Get_Grant(int32_t index) = 0;
  virtual void Set_Enabled(const std::string& v) = 0;
  virtual void Set_PIN(const std::string& v) = 0;
  virtual void Set_Everyone(const std::string& v) = 0;
  virtual solvan::com::ComPtr<IXMLNode> Add(const std::string& grant) = 0;
  virtual solvan::com::ComPtr<IXMLNode> Insert(int32_t index, const std::string& grant) = 0;
};

struct IMenuitems;

struct IMenuitem : IXMLNode {
  static constexpr GUID kIID = IID_IMenuitem;
  virtual int32_t Get_Id() = 0;
  virtual std::string Get_Pluginid() = 0;
  virtual std::string Get_Caption() = 0;
  virtual std::string Get_Image() = 0;
  virtual std::string Get_Background() = 0;
  virtual std::string Get_Jumptarget() = 0;
  virtual std::string Get_Description() = 0;
  virtual std::string Get_Sound() = 0;
  virtual solvan::com::ComPtr<IPermissions> Get_Permissions() = 0;
  virtual solvan::com::ComPtr<IPluginproperties> Get_Pluginproperties() = 0;
  virtual solvan::com::ComPtr<IMenuitems> Get_Menuitems() = 0;
  virtual void Set_Id(int32_t v) = 0;
  virtual void Set_Pluginid(const std::string& v) = 0;
  virtual void Set_Caption(const std::string& v) = 0;
  virtual void Set_Image(const std::string& v) = 0;
  virtual void Set_Background(const std::string& v) = 0;
  virtual void Set_Jumptarget(const std::string& v) = 0;
  virtual void Set_Description(const std::string& v) = 0;
  virtual void Set_Sound(const std::string& v) = 0;
};

struct IMenuitems : IXMLNodeCollection {
  static constexpr GUID kIID = IID_IMenuitems;
  virtual solvan::com::ComPtr<IMenuitem> Get_Item(int32_t index) = 0;
  virtual solvan::com::ComPtr<IMenuitem> Add() = 0;
  virtual solvan::com::ComPtr<IMenuitem> Insert(int32_t index) = 0;
};

struct IMenu : IXMLNode {
  static constexpr GUID kIID = IID_IMenu;
  virtual solvan::com::ComPtr<IMenuitem> Get_Menuitem() = 0;
};

struct IInput : IXMLNode {
  static constexpr GUID kIID = IID_IInput;
  virtual solvan::com::ComPtr<IPlugins> Get_Plugins() = 0;
  virtual solvan::com::ComPtr<IActions> Get_Actions() = 0;
};

struct IGeneral : IXMLNode {
  static constexpr GUID kIID = IID_IGeneral;
  virtual solvan::com::ComPtr<IPluginproperties> Get_Pluginproperties() = 0;
};

struct IConfiguration : IXMLNode {
  static constexpr GUID kIID = IID_IConfiguration;
  virtual std::string Get_Version() = 0;
  virtual solvan::com::ComPtr<IGeneral> Get_General() = 0;
  virtual solvan::com::ComPtr<IInput> Get_Input() = 0;
  virtual solvan::com::ComPtr<IUsers> Get_Users() = 0;
  virtual solvan::com::ComPtr<IMenu> Get_Menu() = 0;
  virtual solvan::com::ComPtr<IPlugins> Get_Plugins() = 0;
  virtual void Set_Version(const std::string& v) = 0;
  virtual std::string Get_Theme() = 0;
  virtual void Set_Theme(const std::string& v) = 0;
};

// Loads a configuration file; raises when it is missing, not well-formed or
// its document element is not "configuration".
solvan::com::ComPtr<IConfiguration> LoadConfiguration(const std::string& file_name);
namespace solvan::xml {

// Binds a parsed document; raises when its document element is not "configuration".
solvan::com::ComPtr<IConfiguration> GetConfiguration(IXMLDocument* doc);

}  // namespace solvan::xml


namespace solvan::xml {

// The "plugin-property" children in document order as (name, text); a later
// name equal to an earlier one without regard to case replaces its value.
std::vector<std::pair<std::string, std::string>> ReadPluginProperties(IPluginproperties* props);

}  // namespace solvan::xml

// Where the program finds its configuration: the "config" option when given;
// otherwise data_folder + "configuration.xml", seeded from root_folder +
// "wizard.xml" when missing. Raises "Failed to open configuration file "%s" : %s".
namespace solvan::xml {
struct TOpenedConfiguration {
  solvan::com::ComPtr<IConfiguration> Configuration;
  std::string FileName;
};
TOpenedConfiguration OpenConfigurationFile(const std::string& config_option, const std::string& data_folder,
                                           const std::string& root_folder);
}  // namespace solvan::xml

namespace solvan::xml {

// Records a changed theme when the identifier is not empty and differs from
// the configuration's: the file is read anew and only its "theme" changes, so
// what others wrote into it since stays; a file that cannot be read is left
// alone. Answers whether it saved.
bool WriteBackTheme(IConfiguration* config, const std::string& theme_id);

}  // namespace solvan::xml
