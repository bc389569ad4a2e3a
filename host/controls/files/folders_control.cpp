/*
 * Shows a folder tree as a flat list of grid rows, in which the subfolders of an expanded row
 * follow it directly with a level one higher. Expand scans one folder and inserts such rows;
 * Collapse takes out the rows below by comparing levels. The checks live in checked_, apart from
 * the rows, so collapsing or rebuilding the tree does not lose them, and painting works out each
 * row's mark from that set. zone_ holds which of the two boxes is in focus and so decides whether
 * ForwardsSelect toggles a check or opens and closes a folder.
 */
#include "host/controls/files/folders_control.h"

#include <algorithm>

#include "foundation/directory_scan.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "host/controls/files/file_interfaces.h"
#include "host/controls/files/file_roots.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/frames/frame_resource.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/resources/text_format_resource.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::controls::NewFoldersInterface;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;
using solvan::controls::ItemBool;
using solvan::controls::ItemHas;
using solvan::controls::ItemText;

namespace {

constexpr const char* kDocumentsClass = "{450D8FBA-AD25-11D0-98A8-0800361B1103}";

// The closing slash makes prefix tests work on whole folder names: "/a/b/" is no prefix of
// "/a/bc/", while "/a/b" would be one of "/a/bc".
std::string FolderWithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A row without a "level" value counts as a root row.
int Level(TGridItem* item) {
  const Variant* v = item->FindValue("level");
  return v != nullptr ? VarToIntDef(*v, 0) : 0;
}

bool Expanded(TGridItem* item) {
  const Variant* v = item->FindValue("expanded");
  return v != nullptr && VarToBoolDef(*v, false);
}

// The rectangle shrunk by dx on the left and right and dy at the top and bottom.
gfx::Rect Shrunk(const gfx::Rect& r, int dx, int dy) { return {r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy}; }

}  // namespace

TFoldersControl::TFoldersControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TGridControl(owner, std::move(properties), stack) {
  TypeName = "folders";
  TDictionary* p = Properties();
  // Expand needs just the direct subfolders of one folder, so the scan doesn't descend and leaves
  // out files. Hidden folders are skipped and shortcuts not followed.
  scan_ = std::make_unique<TDirectoryScan>();
  scan_->Recursive = false;
  scan_->ListFolders = true;
  scan_->ListFiles = false;
  scan_->FollowShortcuts = false;
  scan_->SkipHidden = true;
  image_padding_ = StrToFloatDot(ItemHas(p, "image_padding") ? ItemText(p, "image_padding") : "1/4");
  single_folder_ = ItemBool(p, "single_folder", false);
  show_contained_image_ = ItemBool(p, "show_contained_image", true);
  // Tries the image named by the attribute first, then the built-in drawing. With neither, the
  // result is null and PaintItem draws nothing there, which is the default for an unchecked
  // folder.
  auto image = [&](const char* attribute, const char* fallback) -> std::unique_ptr<TImageResource> {
    std::unique_ptr<TImageResource> r;
    const std::string name = ItemText(p, attribute);
    if (stack != nullptr && !name.empty()) r = LoadImageResource(*stack, name, false);
    if (!r && fallback != nullptr) r = TImageResource::CreateFromSource(fallback);
    return r;
  };
  expand_image_ = image("expand_image", "draw:plus");
  collapse_image_ = image("collapse_image", "draw:minus");
  unchecked_image_ = image("unsel_folder_image", nullptr);
  checked_image_ = image("sel_folder_image", "draw:circle");
  contains_checked_image_ = image("contains_sel_folder_image", "draw:rtriangle");
  inside_checked_image_ = image("contained_in_sel_folder_image", "draw:utriangle");
}

// Defined here because the header only declares TDirectoryScan and TImageResource, and the
// unique_ptr members need the complete types to delete them.
TFoldersControl::~TFoldersControl() = default;

ComPtr<ISolvanControl> TFoldersControl::CreateInterface() { return NewFoldersInterface(this); }

// Makes a collapsed row that is not yet in the grid. Callers pass the folder with its closing
// slash.
ComPtr<TGridItem> TFoldersControl::NewRow(const std::string& folder, const std::string& caption, int level) {
  ComPtr<TGridItem> item = NewItem();
  item->SetValue("folder", Variant(folder));
  item->SetValue("image", Variant("icon:" + folder));
  item->SetValue("caption", Variant(caption));
  item->SetValue("level", Variant(int32_t(level)));
  item->SetValue("expanded", Variant(false));
  item->SetValue("empty", Variant(false));
  return item;
}

// Replaces the rows but leaves checked_ alone, so checks show again once their rows are back. The
// documents row is left out when the personal folder is empty.
void TFoldersControl::BuildRoots() {
  ClearItems(true);
  const solvan::files::TFileRoots roots = solvan::files::CurrentFileRoots();
  if (!roots.PersonalFolder.empty())
    AddItem(NewRow(FolderWithSlash(roots.PersonalFolder), GetComClassDisplayName(kDocumentsClass, "My Documents"), 0));
  for (const solvan::files::TFileRoot& root : roots.Volumes) AddItem(NewRow(FolderWithSlash(root.Path), root.Caption, 0));
  SelectIndex(0);
}

// Fills the tree at the first paint if nobody has called BuildRoots before, so creating the
// control reads no volumes.
void TFoldersControl::PaintControl(const Rect& clip) {
  if (Count() == 0) BuildRoots();
  TGridControl::PaintControl(clip);
}

// An exact match wins over the prefix tests. Should a folder lie both inside one checked folder
// and above another, the sorted set settles it: a parent path sorts before the paths below it.
// With "/a/" and "/a/b/c/" checked, "/a/b/" meets "/a/" first and is reported as inside.
TFolderCheckState TFoldersControl::GetCheckState(const std::string& folder) const {
  const std::string f = FolderWithSlash(folder);
  if (checked_.count(f) != 0) return fcsChecked;
  for (const std::string& s : checked_) {
    if (StartsWith(f, s)) return fcsInsideChecked;
    if (StartsWith(s, f)) return fcsContainsChecked;
  }
  return fcsUnchecked;
}

// Acts on the selected row according to zone_ and returns false on every path. Opening or closing
// a folder sends no "folders-changed", as the set of checked folders stays the same.
bool TFoldersControl::ForwardsSelect() {
  TGridItem* item = GetSelectedItem();
  if (item == nullptr) return false;
  const int index = Items().IndexOf(item);
  const int level = Level(item);
  if (zone_ == TZone::ExpandBox) {
    if (Expanded(item)) {
      Collapse(item, index, level);
    } else {
      Expand(item, index, level);
    }
    return false;
  }
  const std::string folder = FolderWithSlash(ItemText(item, "folder"));
  bool changed = false;
  switch (GetCheckState(folder)) {
    case fcsUnchecked:
      // With single_folder_ the set holds at most one folder, so the old choice goes before the
      // new one enters.
      if (single_folder_) checked_.clear();
      checked_.insert(folder);
      changed = true;
      break;
    case fcsChecked:
      checked_.erase(folder);
      changed = true;
      break;
    // A folder above a checked one can take over the check in single-folder mode. Otherwise
    // nothing happens, and the folders below must be unchecked first.
    case fcsContainsChecked:
      if (single_folder_) {
        checked_.clear();
        checked_.insert(folder);
        changed = true;
      }
      break;
    // The checked folder above already covers this one, so it can't be checked or unchecked by
    // itself.
    case fcsInsideChecked:
      break;
  }
  if (changed) Changed();
  return false;
}

// One check can alter the marks of rows above and below it, hence the repaint of all rows and not
// just the selected one. If no message can be made, the repaint still takes place.
void TFoldersControl::Changed() {
  InvalidateAll();
  if (ComPtr<ISolvanMessage> m = NewControlMessage("folders-changed")) OleCheck(m->Send());
}

// Removes the rows after this one until a row of the same or a lower level, or the end of the
// list. For levels 0, 1, 2, 1, 0, collapsing the first row takes out three rows and stops at the
// last 0. Deeper expanded folders go with the rest and come back collapsed.
void TFoldersControl::Collapse(TGridItem* row, int index, int level) {
  row->SetValue("expanded", Variant(false));
  TGridItemList& items = MutableItems();
  int removed = 0;
  while (TGridItem* next = items.Get(index + 1)) {
    if (Level(next) <= level) break;
    // The next row moves up into the freed place, so the index stays the same. The ComPtr holds
    // the extracted row while it is detached.
    ComPtr<TGridItem> gone = items.Extract(index + 1);
    gone->Detach();
    ++removed;
  }
  SetRows(std::max(0, Rows() - removed));
  RenumberItems();
  InvalidateAll();
}

// Scans the folder now and puts its subfolders right below the row. The scan runs at each
// expansion, so changes on disk show up after collapsing and expanding again.
void TFoldersControl::Expand(TGridItem* row, int index, int level) {
  scan_->Folders.assign(1, ItemText(row, "folder"));
  scan_->Scan();
  struct TSub {
    std::string path, name;
  };
  std::vector<TSub> subs;
  subs.reserve(size_t(scan_->Count()));
  for (int i = 0; i < scan_->Count(); ++i) {
    const TFileInfo& f = scan_->GetFile(i);
    if (f.IsDirectory()) subs.push_back({f.FullPath, ExtractLastPathPart(f.FullPath)});
  }
  // Without subfolders the row stays marked as collapsed and keeps its expand image.
  if (subs.empty()) return;
  // Each name is folded once up front rather than at every comparison; the index leads back to its
  // entry in subs.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(subs.size());
  for (size_t i = 0; i < subs.size(); ++i) keys.emplace_back(FoldCase(subs[i].name), i);
  // Names equal but for case (two folders here) keep one order: the exact names decide.
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : subs[a.second].name < subs[b.second].name;
  });
  row->SetValue("expanded", Variant(true));
  std::vector<ComPtr<TGridItem>> rows;
  rows.reserve(subs.size());
  for (const auto& key : keys) {
    const TSub& sub = subs[key.second];
    rows.push_back(NewRow(FolderWithSlash(sub.path), sub.name, level + 1));
  }
  auto& list = MutableItems().Items();
  // The rows go into the list directly, so the row count and the item numbers have to be brought
  // up to date afterwards, before the repaint.
  list.insert(list.begin() + index + 1, rows.begin(), rows.end());
  SetRows(Rows() + int(rows.size()));
  RenumberItems();
  InvalidateAll();
}

// The check box lies left of the expand box, so right and left first move between the two. A move
// past either box, and any other direction, goes to the grid.
void TFoldersControl::Navigate(int direction) {
  if (direction == dirRight && zone_ == TZone::CheckBox) {
    zone_ = TZone::ExpandBox;
    InvalidateSelected();
    return;
  }
  if (direction == dirLeft && zone_ == TZone::ExpandBox) {
    zone_ = TZone::CheckBox;
    InvalidateSelected();
    return;
  }
  TGridControl::Navigate(direction);
}

// The square at the left end of the cell, as wide as the cell is high, is the check box; the rest,
// caption included, counts as the expand box. In a cell 300 wide and 24 high, a click 10 from the
// left focuses the check box and one at 200 the expand box. Only the focus moves here; checked_ is
// not touched.
void TFoldersControl::ItemClicked(Point point, int column, int row) {
  const Rect cell = GetCellRect(column, row);
  const Rect square{cell.x, cell.y, cell.height, cell.height};
  const TZone zone = square.Contains(point) ? TZone::CheckBox : TZone::ExpandBox;
  if (zone == zone_) return;
  zone_ = zone;
  InvalidateSelected();
}

void TFoldersControl::PaintItem(gfx::Graphics& g, int column, bool selected, const Rect& rect, int row) {
  TGridItem* item = GetItemAt(column, row);
  if (item == nullptr) return;
  const TGridResources& res = Resources();
  TTextFormatResource* text_format = selected ? res.SelectedTextFormat.get() : res.UnselectedTextFormat.get();
  TFrameResource* frame = selected ? res.SelectedFrame.get() : res.UnselectedFrame.get();
  TFrameResource* unselected_frame = res.UnselectedFrame.get();
  const TGridDisplay& d = Display();
  gfx::Rect r{rect.x, rect.y, rect.width, rect.height - d.RowSpace};
  r = Shrunk(r, d.OutFramePadding, d.OutFramePadding);
  const int h = r.height;
  if (h <= 0 || r.width <= 0) return;
  // Taking the wider of the two borders gives the images and the caption the same area whether or
  // not the row is selected, so they don't shift when the selection moves.
  const int border = std::max(res.SelectedFrame ? res.SelectedFrame->GetBorderWidth() : 0,
                              res.UnselectedFrame ? res.UnselectedFrame->GetBorderWidth() : 0);
  const int level = Level(item);
  gfx::Rect check{r.x, r.y, h, h};
  // The check box stays at the left edge and only the expand box is indented, by one square and
  // one gap per level. With h 20, ColSpace 4 and r.x 0, it starts at 24 for level 0 and at 72 for
  // level 2, where the caption starts at 96.
  gfx::Rect expand{r.x + (h + d.ColSpace) * (level + 1), r.y, h, h};
  const int caption_left = expand.x + h + d.ColSpace;
  gfx::Rect caption{caption_left, r.y, r.x + r.width - caption_left, h};

  auto draw_frame = [&](TFrameResource* f, const gfx::Rect& zone) {
    if (f == nullptr) return;
    TGPRect copy = zone;
    f->Draw(g, copy);
  };
  draw_frame(frame, caption);
  // In a selected row the box in focus gets the selected frame and the other the unselected one;
  // the caption above follows the row's selection alone.
  draw_frame(zone_ == TZone::CheckBox ? frame : unselected_frame, check);
  draw_frame(zone_ == TZone::ExpandBox ? frame : unselected_frame, expand);

  auto inner = [&](const gfx::Rect& zone) {
    const gfx::Rect padded = Shrunk(zone, ResolveRelativeSize(zone.width, d.InFramePadding, 1),
                                    ResolveRelativeSize(zone.height, d.InFramePadding, 1));
    return Shrunk(padded, border, border);
  };
  auto image_area = [&](const gfx::Rect& zone) {
    return Shrunk(zone, ResolveRelativeSize(zone.width, image_padding_, 1),
                  ResolveRelativeSize(zone.height, image_padding_, 1));
  };
  // The frames are already drawn around the full boxes; from here on the rectangles mean the space
  // inside them.
  check = inner(check);
  expand = inner(expand);
  caption = inner(caption);

  TImageResource* check_image = nullptr;
  switch (GetCheckState(ItemText(item, "folder"))) {
    case fcsUnchecked: check_image = unchecked_image_.get(); break;
    case fcsChecked: check_image = checked_image_.get(); break;
    case fcsContainsChecked: check_image = contains_checked_image_.get(); break;
    case fcsInsideChecked: check_image = show_contained_image_ ? inside_checked_image_.get() : nullptr; break;
  }
  if (check_image != nullptr) check_image->DrawStretched(g, image_area(check));
  if (TImageResource* box = Expanded(item) ? collapse_image_.get() : expand_image_.get())
    box->DrawStretched(g, image_area(expand));
  if (text_format != nullptr) text_format->DrawText(g, TranslateText(ItemText(item, "caption")), caption);
}

ComPtr<ISolvanItem> TFoldersControl::GetSelectedFolders() const {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  for (const std::string& folder : checked_) item->SetValue(folder, Variant(true));
  return ComPtr<ISolvanItem>(item.get());
}

// Only the names count: a folder whose value is false is checked too. Closing slashes are added,
// so "/a" and "/a/" end up as one entry, and a null item clears the set.
void TFoldersControl::SetSelectedFolders(ISolvanItem* folders) {
  checked_.clear();
  if (folders != nullptr) {
    int32_t count = 0;
    OleCheck(folders->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      OleCheck(folders->get_Names(i, &name));
      checked_.insert(FolderWithSlash(name));
      if (single_folder_) break;
    }
  }
  InvalidateAll();
}
