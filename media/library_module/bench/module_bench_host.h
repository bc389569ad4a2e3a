// The library module for the benchmarks: launched by the plug-in test host
// with screens as the root menu item "Videos", over a library folder of the
// benchmark's own whose section "Media" the benchmark fills first.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "platform/com/com_runtime.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace library_module_bench {

struct ModuleBenchHost {
  solvan::testing::TempFolder folder;
  std::string plugins = folder.Path() + "plugins/";
  std::shared_ptr<solvan::com::ComLibrary> server = solvan::com::LoadComLibrary(SOLVAN_LIBRARY_SERVER);
  std::unique_ptr<solvan::testing::PluginTestHost> host;

  explicit ModuleBenchHost(const std::string& folder_name) : folder(folder_name) {
    namespace fs = std::filesystem;
    fs::create_directories(plugins + "LibraryModule");
    for (const char* f : {"LibraryModule.so", "LibraryModule.plugin", "LibraryModule.tlb"})
      fs::create_symlink(std::string(LIBRARY_MODULE_FOLDER) + "/" + f, plugins + "LibraryModule/" + f);
    host = std::make_unique<solvan::testing::PluginTestHost>(plugins, true);
    if (server->register_server()() != S_OK) std::abort();
  }
  void Launch() {
    const std::string config = host->DataFolder() + "configuration.xml";
    std::ofstream(config) << "<?xml version=\"1.0\"?><configuration version=\"1\"><general><plugin-properties/>"
                          << "</general><users/><menu><menu-item id=\"1\" caption=\"Videos\" plugin-id=\""
                          << "{3479D0BA-89ED-4DB2-855E-D1EE75E28BE6}\"/></menu><plugins/></configuration>";
    if (!host->LoadRootMenuItem(config)) std::abort();
  }
  static solvan::com::ComPtr<ISLSection> Section() {
    auto library = solvan::com::CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    solvan::com::ComPtr<ISLSection> section;
    solvan::objects::OleCheck(library->OpenSection("Media", VARIANT_TRUE, section.put()));
    return section;
  }
  // One view of every item, which the module enters at once.
  static void AddItemsView(ISLSection* section) {
    solvan::com::ComPtr<ISLView> view;
    solvan::objects::OleCheck(section->AddView("By name", view.put()));
    solvan::com::ComPtr<ISLViewStep> step;
    solvan::objects::OleCheck(view->AddStep("", step.put()));
  }
};

}  // namespace library_module_bench
