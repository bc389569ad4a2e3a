// The configuration file format: root "configuration".
#pragma once

#include <utility>
#include <vector>

#include "foundation/xml/xml_binding.h"

struct IPluginproperty : IXMLNode {
  static constexpr GUID kIID = solvan::com::MakeGuid("{08045BAE-4F8F-4B3E-B230-483DC5449729}");
  virtual std::string Get_Name() = 0;
  virtual void Set_Name(const std::string& v) = 0;
};

struct IPluginproperties : IXMLNodeCollection {
  static constexpr GUID kIID = solvan::com::MakeGuid("{E4405C13-5260-4821-BE95-9C284CBD0DB6}");
  virtual solvan::com::ComPtr<IPluginproperty> Get_Item(int32_t index) = 0;
  virtual solvan::com::ComPtr<IPluginproperty> Add() = 0;
  virtual solvan::com::ComPtr<IPluginproperty> Insert(int32_t index) = 0;
};

struct IPlugin : IXMLNode {
  static constexpr GUID kIID = solvan::com::MakeGuid("{9F9FD100-24C2-45F0-9658-ADB323A0D155}");
  virtual std::string Get_Pluginid() = 0;
  virtual solvan::com::ComPtr<IPluginproperties> Get_Pluginproperties() = 0;
  virtual void Set_Pluginid(const std::string& v) = 0;
};

struct IPlugins : IXMLNodeCollection {
  static constexpr GUID kIID = solvan::com::MakeGuid("{F97664FB-1ED8-42A9-9DBC-C52944EDB907}");
  virtual solvan::com::ComPtr<IPlugin> Get_Item(int32_t index) = 0;
  virtual solvan::com::ComPtr<IPlugin> Add() = 0;
  virtual solvan::com::ComPtr<IPlugin> Insert(int32_t index) = 0;
};

struct IActionmap : IXMLNode {
  static constexpr GUID kIID = solvan::com::MakeGuid("{85F6AE53-9200-437B-8B6F-D1FBCAAD91C3}");
  virtual std::string Get_Source() = 0;
  virtual void Set_Source(const std::string& v) = 0;
};

struct IAction : IXMLNodeCollection {
  static constexpr GUID kIID = solvan::com::MakeGuid("{09AF4387-CC5F-464C-B05A-79DCB7240688}");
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
  static constexpr GUID kIID = solvan::com::MakeGuid("{801C2C3D-CE0C-4E34-8DE0-0247DD952513}");
  virtual solvan::com::ComPtr<IAction> Get_Item(int32_t index) = 0;
  virtual solvan::com::ComPtr<IAction> Add() = 0;
  virtual solvan::com::ComPtr<IAction> Insert(int32_t index) = 0;
};

struct IUser : IXMLNode {
  static constexpr GUID kIID = solvan::com::MakeGuid("{3015D173-2DFE-4252-8252-DCC210DEDB87}");
  virtual std::string Get_Name() = 0;
  virtual std::string Get_PIN() = 0;
  virtual std::string Get_Image() = 0;
  virtual void Set_Name(const std::string& v) = 0;
  virtual void Set_PIN(const std::string& v) = 0;
  virtual void Set_Image(const std::string& v) = 0;
};

struct IUsers : IXMLNodeCollection {
  static constexpr GUID kIID = solvan::com::MakeGuid("{538E0751-5F9D-434A-8F09-7FBCD6F0E2A1}");
  virtual solvan::com::ComPtr<IUser> Get_Item(int32_t index) = 0;
  virtual solvan::com::ComPtr<IUser> Add() = 0;
  virtual solvan::com::ComPtr<IUser> Insert(int32_t index) = 0;
};

struct IPermissions : IXMLNodeCollection {
  static constexpr GUID kIID = solvan::com::MakeGuid("{FEA43507-11EE-4114-8AF8-8E8721CBCBB8}");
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
  static constexpr GUID kIID = solvan::com::MakeGuid("{0E1FE435-836A-45F3-A89E-D34F1D259B6F}");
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
  static constexpr GUID kIID = solvan::com::MakeGuid("{7C9BFEE3-963C-499E-A400-7DE86D8163A4}");
  virtual solvan::com::ComPtr<IMenuitem> Get_Item(int32_t index) = 0;
  virtual solvan::com::ComPtr<IMenuitem> Add() = 0;
  virtual solvan::com::ComPtr<IMenuitem> Insert(int32_t index) = 0;
};

struct IMenu : IXMLNode {
  static constexpr GUID kIID = solvan::com::MakeGuid("{3E92869A-B6F5-4924-84B0-5CBC693A3845}");
  virtual solvan::com::ComPtr<IMenuitem> Get_Menuitem() = 0;
};

struct IInput : IXMLNode {
  static constexpr GUID kIID = solvan::com::MakeGuid("{CB87B5B1-23D5-4858-A84C-30396504F915}");
  virtual solvan::com::ComPtr<IPlugins> Get_Plugins() = 0;
  virtual solvan::com::ComPtr<IActions> Get_Actions() = 0;
};

struct IGeneral : IXMLNode {
  static constexpr GUID kIID = solvan::com::MakeGuid("{5E04069C-6596-4400-A845-7CB9874FFFDF}");
  virtual solvan::com::ComPtr<IPluginproperties> Get_Pluginproperties() = 0;
};

struct IConfiguration : IXMLNode {
  static constexpr GUID kIID = solvan::com::MakeGuid("{1486C56F-9CBA-417C-96C7-BD4CFDD8F868}");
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

// Records a changed theme: sets "theme" and saves the document when the
// identifier is not empty and differs. Answers whether it saved.
bool WriteBackTheme(IConfiguration* config, const std::string& theme_id);

}  // namespace solvan::xml
