/*
 * Fills a grid with the entries of one folder at a time and lets the user walk down and up between
 * folders. The walk is kept in folder_path_, whose last entry is what BuildList lists.
 * ForwardsSelect adds a level and Back drops one; both then list again and send a message, with
 * the selection saved on the way down and restored on the way up. Reset has to come first, as it
 * makes the scan object that BuildList needs for ordinary folders. SetFolder changes the path
 * alone, so the caller follows it with BuildList.
 */
#include "host/controls/files/file_browser_control.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <cmath>

#include "foundation/directory_scan.h"
#include "foundation/locale/date_format.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "host/controls/files/file_interfaces.h"
#include "host/controls/files/file_roots.h"
#include "host/screens/controls/item_values.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::text::SplitCommaText;
using solvan::controls::NewFileBrowserInterface;

namespace ui = solvan::ui;
using solvan::controls::ItemBool;
using solvan::controls::ItemHas;
using solvan::controls::ItemText;

namespace {

// Follows symbolic links, so a link to a folder counts as one. An empty path or a failed stat
// counts as no folder.
bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "yyyymmddhhnnss" of a local date-time.
std::string DateDigits(DATE value) {
  // Fixed width with the largest unit first makes text order equal time order: "20261220144700"
  // sorts before "20261221090000". Fixed English settings keep the user's locale out of the sort
  // key.
  return solvan::locale::FormatDateTime("yyyymmddhhnnss", value, solvan::locale::EnglishFormatSettings());
}

// The last extension of a file name with its dot; a name whose only dot
// leads it (a hidden file) has none.
size_t ExtensionStart(const std::string& name) {
  // "a.tar.gz" gives 5, the start of ".gz", while ".profile" gives npos.
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? std::string::npos : dot;
}

}  // namespace

TFileBrowserControl::TFileBrowserControl(ui::Control* owner, std::unique_ptr<TDictionary> properties,
                                         TResourceStack* stack)
    : TGridControl(owner, std::move(properties), stack) {
  TypeName = "file_browser";
  TDictionary* p = Properties();
  RootFolders = ItemText(p, "root_folders");
  // Read only when present, so that a missing property leaves the default "*.*" in place.
  if (ItemHas(p, "include_masks")) IncludeMasks = ItemText(p, "include_masks");
  ExcludeMasks = ItemText(p, "exclude_masks");
  Icons = ItemBool(p, "icons", true);
  BackButton = ItemBool(p, "back_button", true);
  ShowExtensions = ItemBool(p, "show_ext", true);
  FollowFileShortcuts = ItemBool(p, "follow_file_shortcuts", true);
  SetSortKey("sort-name");
  SetSortAscending(true);
}

TFileBrowserControl::~TFileBrowserControl() = default;

ComPtr<ISolvanControl> TFileBrowserControl::CreateInterface() { return NewFileBrowserInterface(this); }

void TFileBrowserControl::Reset() {
  // The scan is made once and kept. FollowFileShortcuts is read only at that moment, whereas the
  // masks are taken over at every Reset.
  if (!scan_) {
    scan_ = std::make_unique<TDirectoryScan>();
    scan_->Recursive = false;
    scan_->ListFolders = true;
    scan_->ListFiles = true;
    scan_->FollowShortcuts = true;
    scan_->SkipHidden = true;
    scan_->FollowFileShortcuts = FollowFileShortcuts;
  }
  scan_->IncludeMasks = SplitCommaText(IncludeMasks);
  scan_->ExcludeMasks = SplitCommaText(ExcludeMasks);
  // Leaves a single level whatever the depth was. When RootFolders is empty, that level is the
  // roots level.
  folder_path_.assign(1, RootFolders);
  BuildList();
  SelectIndex(0);
}

void TFileBrowserControl::BuildList() {
  // Clearing comes before the early returns, so a path or scan not yet set leaves an empty grid
  // and no stale entries.
  ClearItems(true);
  if (folder_path_.empty()) return;
  const std::string& current = folder_path_.back();
  if (current.empty()) {
    BuildRootsLevel();
    return;
  }
  if (!scan_) return;
  scan_->Folders.clear();
  // Taken from the public fields at each listing, so a change to them shows at the next BuildList
  // without a Reset.
  scan_->SkipHidden = ExcludeSystem;
  scan_->MinSizeKB = ExcludeSizeKB;
  // At the first level "/music,/video" means two folders listed together. Deeper down a comma is
  // part of a name, so "/music/A, B" stays one folder unless the text opens with a quote. Reading
  // front() relies on the empty case having returned above.
  if ((Depth() == 1 && current.find(',') != std::string::npos) || current.front() == '"') {
    scan_->Folders = SplitCommaText(current);
  } else {
    scan_->Folders.push_back(current);
  }
  scan_->Scan();
  if (scan_->Count() > 0) {
    if (Depth() > 1 && BackButton) AddMarker("Back", "back-marker");
    for (int i = 0; i < scan_->Count(); ++i) AddFileEntry(scan_->GetFile(i));
    Sort();
  } else if (Depth() > 1) {
    // Below the root level an empty folder still gets one entry, and choosing it leads up again.
    // An empty root level has nowhere to go and stays blank.
    AddMarker("Empty", "empty-marker");
  }
}

void TFileBrowserControl::BuildRootsLevel() {
  const solvan::files::TFileRoots roots = solvan::files::CurrentFileRoots();
  for (const solvan::files::TFileRoot& root : roots.Volumes) AddFolderLike(root.Path, root.Caption);
  // A shell folder that names no existing folder would only lead back here.
  const std::pair<const std::string*, const char*> shell_folders[] = {
      {&roots.NetworkPlaces, "My Network Places"},
      {&roots.Documents, "My Documents"},
      {&roots.SharedDocuments, "Shared Documents"}};
  for (const auto& [path, caption] : shell_folders) {
    std::error_code ec;
    // The error_code form makes a path that cannot be examined count as no folder instead of
    // throwing.
    if (!path->empty() && std::filesystem::is_directory(*path, ec)) AddFolderLike(*path, TranslateText(caption));
  }
  Sort();
}

// Sets the same value names as AddFileEntry, so choosing and sorting work alike on both kinds, but
// leaves date and size blank because no scan has supplied them.
void TFileBrowserControl::AddFolderLike(const std::string& path, const std::string& caption) {
  ComPtr<TGridItem> item = NewItem();
  item->SetValue("file-name", Variant(path));
  item->SetValue("file", Variant(path));
  item->SetValue("file-date", Variant(""));
  if (Icons) item->SetValue("image", Variant("icon:" + path));
  item->SetValue("is-folder", Variant(true));
  item->SetValue("caption", Variant(caption));
  item->SetValue("file-size", Variant(""));
  item->SetValue("use-folder-frame", Variant(true));
  item->SetValue("sort-name", Variant("0" + FoldCase(caption)));
  item->SetValue("sort-size", Variant(int64_t(-1)));
  item->SetValue("sort-type", Variant(""));
  item->SetValue("sort-date", Variant("0"));
  AddItem(item);
}

void TFileBrowserControl::AddFileEntry(const TFileInfo& file) {
  const bool folder = file.IsDirectory();
  const std::string& path = file.FullPath;
  const std::string name = ExtractLastPathPart(path);
  const size_t ext = folder ? std::string::npos : ExtensionStart(name);
  std::string caption = name;
  // "Song.MP3" is shown as "Song", and its name key follows the shown caption. The type key
  // further down is still ".mp3", since it is cut from the full name.
  if (!folder && !ShowExtensions && ext != std::string::npos) caption = name.substr(0, ext);
  ComPtr<TGridItem> item = NewItem();
  item->SetValue("file-name", Variant(path));
  item->SetValue("file", Variant(path));
  item->SetValue("file-date", Variant::FromDate(file.LastWriteTime));
  if (Icons) item->SetValue("image", Variant("icon:" + path));
  item->SetValue("is-folder", Variant(folder));
  item->SetValue("caption", Variant(caption));
  // Halves round to even, as the nearest whole number does in the default rounding mode.
  const int64_t size_kb = int64_t(std::nearbyint(file.SizeKB));
  item->SetValue("file-size", folder ? Variant("") : Variant(size_kb));
  if (folder) item->SetValue("use-folder-frame", Variant(true));
  // The leading digit keeps folders ahead in ascending order: folder "Zoo" becomes "0zoo" and file
  // "abba.mp3" becomes "1abba.mp3".
  item->SetValue("sort-name", Variant((folder ? "0" : "1") + FoldCase(caption)));
  // With -1 a folder sorts ahead even of an empty file, whose size is 0.
  item->SetValue("sort-size", Variant(folder ? int64_t(-1) : size_kb));
  item->SetValue("sort-type", Variant(folder || ext == std::string::npos ? std::string() : FoldCase(name.substr(ext))));
  item->SetValue("sort-date", Variant((folder ? "0" : "1") + DateDigits(file.LastWriteTime)));
  AddItem(item);
}

void TFileBrowserControl::AddMarker(const char* caption, const char* marker) {
  ComPtr<TGridItem> item = NewItem();
  item->SetValue("caption", Variant(TranslateText(caption, true)));
  item->SetValue(marker, Variant(true));
  item->SetValue("is-folder", Variant(false));
  // Only the back entry shares its list with others and must keep out of the sorting; the empty
  // entry stands alone.
  if (std::string(marker) == "back-marker") item->SetValue("no-sort", Variant(true));
  item->SetValue("image", Variant("back-img"));
  AddItem(item);
}

// Returns true to let the SELECT go on to the owner, as for a file, and false when the choice was
// used up here by moving between folders.
bool TFileBrowserControl::ForwardsSelect() {
  const bool passes = TGridControl::ForwardsSelect();
  TGridItem* item = GetSelectedItem();
  if (item == nullptr) return passes;
  if (item->HasName("empty-marker") || item->HasName("back-marker")) {
    Back();
    return false;
  }
  const Variant* is_folder = item->FindValue("is-folder");
  if (is_folder == nullptr || !VarToBoolDef(*is_folder, false)) return true;
  // Copied out of the item now, because BuildList below clears the items.
  const std::string path = ItemText(item, "file-name");
  // Must come before BuildList, while the grid still holds the list whose selection is to be
  // remembered.
  PushSelection();
  folder_path_.push_back(path);
  BuildList();
  if (CanTakeFocus()) {
    SetFocus();
    if (Count() > 0) SelectIndex(0);
  }
  if (ComPtr<ISolvanMessage> m = NewControlMessage("advanced")) OleCheck(m->Send());
  return false;
}

// The first level is never removed, so after a Reset there is always one left to list.
bool TFileBrowserControl::Back() {
  if (Depth() <= 1) return false;
  folder_path_.pop_back();
  BuildList();
  // Restored only after the upper folder is listed again, since the remembered selection belongs
  // to that list.
  PopSelection();
  if (ComPtr<ISolvanMessage> m = NewControlMessage("back")) OleCheck(m->Send());
  return true;
}

bool TFileBrowserControl::HandleMessage(ISolvanSystem* system, ISolvanMessage* message) {
  // At the root level the command is not taken here but goes on to the grid's own handling.
  if (message != nullptr && Depth() >= 2) {
    VARIANT_BOOL is_back = VARIANT_FALSE;
    if (SUCCEEDED(message->IsCommand("back", &is_back)) && is_back != VARIANT_FALSE) {
      Back();
      return false;
    }
  }
  return TGridControl::HandleMessage(system, message);
}

std::string TFileBrowserControl::GetFolder() const { return folder_path_.empty() ? std::string() : folder_path_.back(); }

void TFileBrowserControl::SetFolder(const std::string& path) {
  std::string text = path;
  // Drops one closing slash but leaves "/" itself whole.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  std::string folder;
  if (IsFolder(text)) {
    folder = text;
  } else {
    // No folder itself, so the part before the last slash is tried: "/music/a.mp3" leads to
    // "/music" and "/a.mp3" to "/".
    const size_t slash = text.find_last_of('/');
    if (slash == std::string::npos) return;
    std::string part = slash == 0 ? std::string("/") : text.substr(0, slash);
    if (!IsFolder(part)) return;
    folder = part;
  }
  // Only absolute paths lead down from the file system root.
  if (folder.front() != '/') return;
  // Builds one level for each step so that Back can climb them singly: "/music/rock" gives "",
  // "/", "/music" and "/music/rock". The empty first entry is the roots level.
  std::vector<std::string> levels{std::string(), "/"};
  for (size_t at = 1; at < folder.size();) {
    size_t next = folder.find('/', at);
    if (next == std::string::npos) next = folder.size();
    // The test skips the empty part between doubled slashes, which would otherwise add a level of
    // its own.
    if (next > at) levels.push_back(folder.substr(0, next));
    at = next + 1;
  }
  folder_path_ = std::move(levels);
}
