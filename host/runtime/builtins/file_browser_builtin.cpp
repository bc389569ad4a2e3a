/*
 * Fills a screen holding a file browser and keeps path_, the text shown in its label, in step with
 * the browser. Fill takes the starting folder from the request and looks up the two controls,
 * FromControl follows the browser's messages, and Forget drops the controls and the path. Either
 * control may be missing from the screen, so each is tested before use.
 */
#include <string>

#include "foundation/text_utils.h"
#include "host/runtime/builtins/builtin_support.h"
#include "host/runtime/builtins/screen_builtins.h"
#include "host/runtime/bus/message.h"
#include "interfaces/menu_files.h"
#include "interfaces/screen_controls.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::SameText;
using solvan::bus::MessageValueText;
using solvan::builtins::CopyMessageValues;
using solvan::builtins::MessageText;
using solvan::builtins::ScreenControlAs;

TFileBrowserBI::TFileBrowserBI() : TScreenPromptBI("BuiltIns.FileBrowser", "filebrowser", "filebrowser-bi") {}

TFileBrowserBI::~TFileBrowserBI() = default;

void TFileBrowserBI::Fill(ISolvanMessage* request) {
  path_ = MessageText(request, "folder");
  ComPtr<ISolvanItem> data;
  OleCheck(screen_->get_Data(data.put()));
  if (data) CopyMessageValues(request, data.get());

  browser_ = ScreenControlAs<ISolvanFileBrowser>(screen_.get(), "filebrowser");
  label_ = ScreenControlAs<ISolvanLabel>(screen_.get(), "text");
  if (browser_) {
    OleCheck(browser_->put_RootFolders(MessageText(request, "root_folders")));
    OleCheck(browser_->put_IncludeMasks(MessageText(request, "includemasks")));
    // Root folders and masks are set before the reset, and the folder after it. With no folder in
    // the request the browser stays where Reset leaves it, and the label is empty.
    OleCheck(browser_->Reset());
    if (!path_.empty()) {
      OleCheck(browser_->put_Folder(path_));
      OleCheck(browser_->Refresh());
    }
  }
  ShowPath();
}

void TFileBrowserBI::ShowPath() {
  if (label_) OleCheck(label_->put_Caption(path_));
}

void TFileBrowserBI::Forget() {
  browser_ = nullptr;
  label_ = nullptr;
  path_.clear();
}

void TFileBrowserBI::FromControl(ISolvanMessage* message, const std::string& folded_subject) {
  // Without a browser there is nothing to compare the sender with, so such messages are ignored,
  // as are those of other controls.
  if (!browser_) return;
  VARIANT_BOOL from_browser = 0;
  OleCheck(message->IsFromControl(browser_.get(), &from_browser));
  if (!from_browser) return;
  VARIANT_BOOL advanced = 0, back = 0;
  OleCheck(message->SubjectIs("control.*.advanced", &advanced));
  OleCheck(message->SubjectIs("control.*.back", &back));
  if (advanced || back) {
    // After moving into or out of a folder, the browser's current folder becomes the path.
    OleCheck(browser_->get_Folder(&path_));
    ShowPath();
  } else if (folded_subject == "command" && SameText(MessageText(message, "command"), "select")) {
    ComPtr<ISolvanItem> selected;
    OleCheck(browser_->get_Selected(selected.put()));
    Variant name;
    // With nothing selected, name stays an empty Variant, so the old path is not kept.
    if (selected) OleCheck(selected->get_Values(Variant("file-name"), &name));
    path_ = MessageValueText(name);
    ShowPath();
  }
}
