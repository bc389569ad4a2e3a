/*
 * Finds plug-in description files on disk, keeps the complete ones and creates the COM objects
 * they describe. The TInstalledPluginList constructor loads each file, filters it by type and
 * passes it to ValidateDescription, which records problems in Errors; accepted ones go to
 * Descriptions. Lookups and the Create methods work on that vector, so indexes follow scan order.
 * Creation ends in CreateFromDescription, which either goes through the .NET connector or asks COM
 * for the class and falls back to RegisterComFile when that fails.
 */
#include "foundation/plugins/installed_plugins.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "foundation/directory_scan.h"
#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "platform/registry/registry.h"
#include "platform/typelib/typelib.h"

using solvan::com::ComLibrary;
using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::com::DllRegisterServerFn;
using solvan::com::GuidFromString;
using solvan::com::LoadComLibrary;
using solvan::registry::RegistryBatch;
using solvan::objects::OleCheck;
using solvan::xml::GetDescriptionFolder;
using solvan::xml::GetDescriptionMainFile;
using solvan::xml::LoadPlugindescription;
using solvan::text::SameAsciiText;

namespace {

constexpr int kRegistrationWaitMs = 200;

// The parameter is unsigned so that UTF-8 bytes from 0x80 up count as text; as signed characters
// they would be negative and pass for blanks.
bool IsBlankOrControl(unsigned char c) { return c <= ' ' || c == 0x7F; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLowerText(std::string text) {
  for (char& c : text) c = AsciiLower(c);
  return text;
}

std::string DescriptionFile(IPlugindescription* description) {
  ComPtr<IXMLDocument> doc = description->GetOwnerDocument();
  return doc ? doc->GetFileName() : std::string();
}

// Missing program details read as an empty main file, which ValidateDescription then rejects.
std::string MainFileText(IPlugindescription* description) {
  ComPtr<IProgramdetails> details = description->Get_Programdetails();
  return details ? details->Get_Mainfile() : std::string();
}

std::string DotNetSimpleText(IPlugindescription* description) {
  ComPtr<IProgramdetails> details = description->Get_Programdetails();
  return details ? details->Get_Isdotnetsimple() : std::string();
}

// The class through the .NET connector, which then stands for the plug-in.
ComPtr<IUnknown> CreateThroughConnector(const std::string& main_file) {
  ComPtr<IPluginConnector> connector;
  try {
    connector = CreateComObject<IPluginConnector>(CLSID_PluginConnector);
  } catch (const std::exception& e) {
    throw std::runtime_error(Format("Failed to create Solvan .NET Plugin Connector : %s", {e.what()}));
  }
  std::string error_text;
  // Starts as false, so a connector that returns without setting it counts as a failed load. The
  // HRESULT is checked first, then this flag, and only the flag's failure reports error_text.
  VARIANT_BOOL success = VARIANT_FALSE;
  OleCheck(connector->LoadAssembly(main_file, &error_text, &success));
  if (!success) throw std::runtime_error(Format("Failed to load assembly \"%s\" : %s", {main_file, error_text}));
  return ComPtr<IUnknown>(connector.get());
}

void RegisterTypeLibFile(const std::string& path) {
  ComPtr<ITypeLib> lib;
  OleCheck(LoadTypeLib(path, lib.put()));
  OleCheck(RegisterTypeLib(lib.get(), path));
}

void RegisterDllServer(const std::string& path) {
  // The shared pointer has to outlive the call below: it keeps the library loaded while its
  // DllRegisterServer runs.
  std::shared_ptr<ComLibrary> library = LoadLibraryQuiet(path);
  DllRegisterServerFn register_server = library->register_server();
  if (!register_server) throw std::runtime_error("Unable to find DllRegisterServer procedure");
  OleCheck(register_server());
}

}  // namespace

bool IsBlankText(const std::string& text) {
  for (unsigned char c : text)
    if (!IsBlankOrControl(c)) return false;
  return true;
}

ComPtr<IPlugindescription> LoadPluginDescription(const std::string& path) { return LoadPlugindescription(path); }

std::shared_ptr<ComLibrary> LoadLibraryQuiet(const std::string& path) {
  try {
    return LoadComLibrary(path);
  } catch (const std::exception& e) {
    throw std::runtime_error(Format("Failed to load DLL : %s", {e.what()}));
  }
}

void RegisterComFile(const std::string& path) {
  std::error_code ec;
  // The error_code form does not throw, so a path that cannot be queried gives the same message as
  // a missing file.
  if (!std::filesystem::is_regular_file(path, ec)) throw std::runtime_error("File does not exist");
  std::string ext = ExtractWideFileExt(path);
  // Drops the dot, so ".OCX" becomes "OCX" and then "ocx", the lower-case form the comparisons
  // below expect. Without an extension the text stays empty and ends in the last branch.
  if (!ext.empty()) ext.erase(0, 1);
  ext = AsciiLowerText(ext);
  // A server writes several values per class: one save of the registry for all.
  RegistryBatch batch;
  if (ext == "tlb") {
    RegisterTypeLibFile(path);
  } else if (ext == "wsc") {
    // Script components have no host on this system.
    throw std::runtime_error("Failed to load scrobj.dll. Windows Script 5.6 may not be installed.");
  } else if (ext == "so" || ext == "dll" || ext == "ocx" || ext == "ax") {
    RegisterDllServer(path);
  } else {
    throw std::runtime_error(Format("Don't know how to register files of type \"%s\"", {ext}));
  }
  batch.Close();
}

TInstalledPluginList::TInstalledPluginList(const std::string& plugin_type, const std::string& folder) {
  std::string root = folder;
  if (root.empty()) root = SameAsciiText(plugin_type, "theme") ? GetThemesFolder() : GetPluginsFolder();
  std::error_code ec;
  // Without a usable folder the list simply stays empty; nothing is raised or added to Errors.
  if (root.empty() || !std::filesystem::is_directory(root, ec)) return;

  TDirectoryScan scan;
  scan.Folders = {root};
  scan.IncludeMasks = {"*.plugin"};
  scan.SkipHidden = true;
  scan.ReadDetails = false;  // the paths are all that is read
  scan.Scan();
  for (int i = 0; i < scan.Count(); ++i) {
    const std::string path = scan.GetFile(i).FullPath;
    // The try sits inside the loop so that one bad file costs only its own entry. Such a file
    // leaves no line in Errors, which the scan fills only through ValidateDescription.
    try {
      ComPtr<IPlugindescription> description = LoadPluginDescription(path);
      // The filter comes before the check, so incomplete plug-ins of another type are skipped
      // without an error line.
      if (!plugin_type.empty() && !SameAsciiText(description->Get_Plugintype(), plugin_type)) continue;
      if (ValidateDescription(description.get())) Descriptions.push_back(description);
    } catch (const std::exception&) {
      // An unreadable or malformed description is not a plug-in.
    }
  }
}

bool TInstalledPluginList::ValidateDescription(IPlugindescription* description) {
  const std::string type = description->Get_Plugintype();
  // The order of this table decides which problem is reported: with both name and id blank, only
  // "Empty plugin name" is recorded. The module type is read only for the type "module", because
  // the && stops earlier for others.
  const struct {
    bool blank;
    const char* message;
  } checks[] = {
      {IsBlankText(description->Get_Pluginname()), "Empty plugin name"},
      {IsBlankText(description->Get_Shortdescription()), "Empty short description"},
      {IsBlankText(description->Get_Pluginversion()), "Empty plugin version"},
      {IsBlankText(type), "Empty plugin type"},
      {IsBlankText(description->Get_Pluginid()), "Empty plugin id"},
      {IsBlankText(MainFileText(description)), "Empty main file"},
      {type == "module" && IsBlankText(description->Get_Moduletype()), "Empty module type"},
  };
  for (const auto& check : checks) {
    if (!check.blank) continue;
    Errors.push_back(Format("%s : %s", {DescriptionFile(description), check.message}));
    return false;
  }
  return true;
}

ComPtr<IPlugindescription> TInstalledPluginList::GetDescription(int32_t index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range(Format("List index out of bounds (%d)", {index}));
  return Descriptions[static_cast<size_t>(index)];
}

std::string TInstalledPluginList::GetFolder(int32_t index) const {
  return GetDescriptionFolder(GetDescription(index).get());
}

std::string TInstalledPluginList::GetMainFile(int32_t index) const {
  return GetDescriptionMainFile(GetDescription(index).get());
}

ComPtr<IPlugindescription> TInstalledPluginList::FindDescription(const std::string& plugin_id) const {
  const int32_t index = IndexOfPlugin(plugin_id);
  return index < 0 ? nullptr : Descriptions[static_cast<size_t>(index)];
}

// A linear, case-sensitive search. The scan does not drop duplicate ids, so the first one wins and
// later ones can be reached only by index.
int32_t TInstalledPluginList::IndexOfPlugin(const std::string& plugin_id) const {
  for (size_t i = 0; i < Descriptions.size(); ++i)
    if (Descriptions[i]->Get_Pluginid() == plugin_id) return static_cast<int32_t>(i);
  return -1;
}

ComPtr<IUnknown> TInstalledPluginList::CreatePlugin(int32_t index) const {
  return CreateFromDescription(GetDescription(index).get());
}

ComPtr<IUnknown> TInstalledPluginList::CreatePluginById(const std::string& plugin_id) const {
  ComPtr<IPlugindescription> description = FindDescription(plugin_id);
  if (!description) throw std::runtime_error(Format("Unknown plug-in ID \"%s\"", {plugin_id}));
  return CreateFromDescription(description.get());
}

// Uses only the id of the description passed in: the object is created from the list's own entry
// with that id, and an id that is not listed raises "Unknown plug-in ID".
ComPtr<IUnknown> TInstalledPluginList::CreatePluginFor(IPlugindescription* description) const {
  return CreatePluginById(description->Get_Pluginid());
}

ComPtr<IUnknown> TInstalledPluginList::CreateFromDescription(IPlugindescription* description) const {
  // Parsed before the .NET branch and outside the try blocks, so an exception here reaches the
  // caller without the "Failed to load plug-in" prefix.
  const CLSID clsid = GuidFromString(description->Get_Pluginid());
  const std::string main_file = GetDescriptionMainFile(description);
  if (SameAsciiText(DotNetSimpleText(description), "yes")) return CreateThroughConnector(main_file);

  const std::string name = description->Get_Pluginname();
  // Two attempts at the class come first, then registration of the main file, a pause and one last
  // attempt. The outer handler puts the plug-in's name before whatever finally failed. For an
  // unregistered class whose main file is gone, the text reads: Failed to load plug-in "X" : The
  // plug-in "X" is not registered correctly and an attempt to register it failed : File does not
  // exist.
  try {
    try {
      try {
        return CreateComObject<IUnknown>(clsid);
      } catch (const std::exception&) {
        return CreateComObject<IUnknown>(clsid);
      }
    } catch (const std::exception&) {
      try {
        RegisterComFile(main_file);
      } catch (const std::exception& e) {
        throw std::runtime_error(Format(
            "The plug-in \"%s\" is not registered correctly and an attempt to register it failed : %s",
            {name, e.what()}));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kRegistrationWaitMs));
      return CreateComObject<IUnknown>(clsid);
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(Format("Failed to load plug-in \"%s\" : %s", {name, e.what()}));
  }
}
