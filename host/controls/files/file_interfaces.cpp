/*
 * Adapts the file browser and the folder chooser to the interfaces ISolvanFileBrowser and
 * ISolvanFolders. Each method finds its control through ControlAs and does its work in a lambda
 * run by Safe, which is also given the out pointer where the method has one. The two classes add
 * no state of their own, so what a caller reads or writes is the control's. A caller follows a
 * changed browser setting with Refresh, which builds the list again.
 */
#include "host/controls/files/file_interfaces.h"

#include "host/controls/files/file_browser_control.h"
#include "host/controls/files/folders_control.h"
#include "host/controls/grid/grid_interface.h"
#include "interfaces/menu_files.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::oleauto::ToVariantBool;

namespace {

class TFileBrowserIntf : public TGridControlIntfOf<ISolvanFileBrowser> {
 public:
  using TGridControlIntfOf::TGridControlIntfOf;

  HRESULT get_RootFolders(std::string* folders) override {
    return Safe([&] { *folders = Browser().RootFolders; }, folders);
  }
  HRESULT put_RootFolders(const std::string& folders) override {
    return Safe([&] { Browser().RootFolders = folders; });
  }
  HRESULT Reset() override {
    return Safe([&] { Browser().Reset(); });
  }
  HRESULT Back(VARIANT_BOOL* went_back) override {
    return Safe([&] { *went_back = ToVariantBool(Browser().Back()); }, went_back);
  }
  // Makes earlier changes visible: put_Folder, for one, moves the path of levels but leaves the
  // old rows standing until this call. Before the first Reset there is no level to list, so the
  // list stays empty.
  HRESULT Refresh() override {
    return Safe([&] { Browser().BuildList(); });
  }
  HRESULT get_Depth(int32_t* depth) override {
    return Safe([&] { *depth = Browser().Depth(); }, depth);
  }
  HRESULT get_ExcludeSystem(VARIANT_BOOL* exclude) override {
    return Safe([&] { *exclude = ToVariantBool(Browser().ExcludeSystem); }, exclude);
  }
  // A VARIANT_BOOL is an integer whose true value is -1; comparing with VARIANT_FALSE makes a
  // caller's 1 count as true as well.
  HRESULT put_ExcludeSystem(VARIANT_BOOL exclude) override {
    return Safe([&] { Browser().ExcludeSystem = exclude != VARIANT_FALSE; });
  }
  HRESULT get_ExcludeSize(int32_t* size_kb) override {
    return Safe([&] { *size_kb = Browser().ExcludeSizeKB; }, size_kb);
  }
  HRESULT put_ExcludeSize(int32_t size_kb) override {
    return Safe([&] { Browser().ExcludeSizeKB = size_kb; });
  }
  HRESULT get_IncludeMasks(std::string* masks) override {
    return Safe([&] { *masks = Browser().IncludeMasks; }, masks);
  }
  HRESULT put_IncludeMasks(const std::string& masks) override {
    return Safe([&] { Browser().IncludeMasks = masks; });
  }
  HRESULT get_ShowExtensions(VARIANT_BOOL* show) override {
    return Safe([&] { *show = ToVariantBool(Browser().ShowExtensions); }, show);
  }
  HRESULT put_ShowExtensions(VARIANT_BOOL show) override {
    return Safe([&] { Browser().ShowExtensions = show != VARIANT_FALSE; });
  }
  HRESULT get_Folder(std::string* folder) override {
    return Safe([&] { *folder = Browser().GetFolder(); }, folder);
  }
  HRESULT put_Folder(const std::string& folder) override {
    return Safe([&] { Browser().SetFolder(folder); });
  }

 private:
  TFileBrowserControl& Browser() const { return ControlAs<TFileBrowserControl>(); }
};

class TFoldersIntf : public TGridControlIntfOf<ISolvanFolders> {
 public:
  using TGridControlIntfOf::TGridControlIntfOf;

  HRESULT get_SelectedFolders(ISolvanItem** folders) override {
    return Safe([&] { CopyToOut(Folders().GetSelectedFolders(), folders); }, folders);
  }
  // Replaces the whole set of checked folders; a null item unchecks them all.
  HRESULT put_SelectedFolders(ISolvanItem* folders) override {
    return Safe([&] { Folders().SetSelectedFolders(folders); });
  }
  // Drops the expanded rows and starts again from the roots. The checked folders are held apart
  // from the rows, so they survive this.
  HRESULT Refresh() override {
    return Safe([&] {
      Folders().BuildRoots();
      Folders().InvalidateAll();
    });
  }

 private:
  TFoldersControl& Folders() const { return ControlAs<TFoldersControl>(); }
};

}  // namespace

// The cast names ISolvanFileBrowser as the way from the new object to its ISolvanControl base.
ComPtr<ISolvanControl> solvan::controls::NewFileBrowserInterface(TFileBrowserControl* control) {
  return ComPtr<ISolvanControl>(static_cast<ISolvanFileBrowser*>(new TFileBrowserIntf(control)));
}

ComPtr<ISolvanControl> solvan::controls::NewFoldersInterface(TFoldersControl* control) {
  return ComPtr<ISolvanControl>(static_cast<ISolvanFolders*>(new TFoldersIntf(control)));
}
