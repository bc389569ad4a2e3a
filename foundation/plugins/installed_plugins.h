// The installed plug-ins: description files found below the plug-ins (or
// themes) folder, checked, and turned into COM objects by class identifier,
// registering the plug-in's main file when its class is not registered yet.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/xml/plugin_description.h"
#include "interfaces/plugin_connector.h"
#include "platform/com/com_runtime.h"
#include "platform/oleauto/oleauto.h"

// True when the text is empty after trimming blanks and control characters.
bool IsBlankText(const std::string& text);

// Loads a description file and binds its root element; raises when the file
// is missing, not well-formed or not a plug-in description.
solvan::com::ComPtr<IPlugindescription> LoadPluginDescription(const std::string& path);

// Loads a shared library (the runtime's copy when it holds one already).
// Raises "Failed to load DLL : %s" with the loader's reason.
std::shared_ptr<solvan::com::ComLibrary> LoadLibraryQuiet(const std::string& path);

// Registers a COM file by its extension: shared libraries ("so", "dll",
// "ocx", "ax") through their DllRegisterServer, type libraries ("tlb")
// in the registry. Raises with the reason when it cannot.
void RegisterComFile(const std::string& path);

class TInstalledPluginList {
 public:
  // Scans for "*.plugin" files: below the themes folder for the type "theme",
  // below the plug-ins folder otherwise; a non-empty folder replaces either.
  // An empty type lists every type.
  explicit TInstalledPluginList(const std::string& plugin_type = "", const std::string& folder = "");

  int32_t Count() const { return static_cast<int32_t>(Descriptions.size()); }
  // Each raises std::out_of_range for an index outside 0..Count()-1.
  solvan::com::ComPtr<IPlugindescription> GetDescription(int32_t index) const;
  std::string GetFolder(int32_t index) const;
  std::string GetMainFile(int32_t index) const;

  // The first description whose "plugin-id" equals the id exactly; null when none.
  solvan::com::ComPtr<IPlugindescription> FindDescription(const std::string& plugin_id) const;
  int32_t IndexOfPlugin(const std::string& plugin_id) const;

  // The plug-in's COM object (see CreatePluginFor); raises on failure.
  solvan::com::ComPtr<IUnknown> CreatePlugin(int32_t index) const;
  solvan::com::ComPtr<IUnknown> CreatePluginById(const std::string& plugin_id) const;
  solvan::com::ComPtr<IUnknown> CreatePluginFor(IPlugindescription* description) const;

  // The check of the required fields; a failure appends "path : reason" to Errors.
  bool ValidateDescription(IPlugindescription* description);

  std::vector<solvan::com::ComPtr<IPlugindescription>> Descriptions;
  std::vector<std::string> Errors;


 private:
  solvan::com::ComPtr<IUnknown> CreateFromDescription(IPlugindescription* description) const;
};
