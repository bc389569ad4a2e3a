// The folder chooser ("folders"): a tree of folders in a one-column grid,
// one folder per row, each row with a check box, an expand box indented by
// its level and the caption. Left and right move between the two boxes of
// the selected row; choosing toggles the check or expands and collapses the
// folder. Checked folders end in "/" and compare exactly (two folders whose
// names differ by case are two folders). Every change the user makes is
// reported as "folders-changed".
//
// Threading: user-interface thread only; expanding lists the folder there.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/controls/grid/grid_control.h"

class TDirectoryScan;
class TImageResource;

enum TFolderCheckState { fcsUnchecked, fcsChecked, fcsContainsChecked, fcsInsideChecked };

class TFoldersControl : public TGridControl {
 public:
  enum class TZone { CheckBox, ExpandBox };

  TFoldersControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TFoldersControl() override;

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  bool ForwardsSelect() override;
  void Navigate(int direction) override;
  void ItemClicked(Point point, int column, int row) override;
  void PaintItem(solvan::gfx::Graphics& graphics, int column, bool selected, const Rect& rect, int row) override;

  // The tree from its roots: the documents folder, then the volumes; every row collapsed.
  void BuildRoots();
  TFolderCheckState GetCheckState(const std::string& folder) const;
  // One value per checked folder, in order: name the folder, value true.
  solvan::com::ComPtr<ISolvanItem> GetSelectedFolders() const;
  // The names of the item's values become the checked folders (with
  // "single_folder" only the first); sends nothing.
  void SetSelectedFolders(ISolvanItem* folders);

  const std::set<std::string>& CheckedFolders() const { return checked_; }
  TZone FocusZone() const { return zone_; }

 protected:
  void PaintControl(const Rect& clip) override;

 private:
  void Expand(TGridItem* row, int index, int level);
  void Collapse(TGridItem* row, int index, int level);
  solvan::com::ComPtr<TGridItem> NewRow(const std::string& folder, const std::string& caption, int level);
  void Changed();

  std::unique_ptr<TDirectoryScan> scan_;
  std::set<std::string> checked_;
  TZone zone_ = TZone::ExpandBox;
  double image_padding_ = 0.25;
  bool single_folder_ = false;
  bool show_contained_image_ = true;
  std::unique_ptr<TImageResource> expand_image_, collapse_image_, unchecked_image_, checked_image_,
      contains_checked_image_, inside_checked_image_;
};
