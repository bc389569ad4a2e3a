// The cross menu ("cross-menu"): a two-level menu drawn as a cross. The
// top-level items turn through a vertical band like a wheel, their selection
// held on a fixed row; the selected item's sub-items turn through a
// horizontal band across that row, their selection held on a fixed column.
// Every cell is drawn with the first template of its role whose condition
// accepts the cell's item.
//
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/controls/grid/layout_cells.h"
#include "host/screens/controls/base_control.h"
#include "interfaces/host.h"

class TFrameResource;
class TImageResource;
class TSolvanItemList;

// A template for one role ("top-row", "bottom-row", "col", "selected") with
// a condition on the item.
class TCrossMenuCells : public TLayoutCells {
 public:
  TCrossMenuCells(TResourceStack* stack, const std::string& default_text_format, xmlNode* node);
  bool Matches(const std::string& role, ISolvanItem* item) const;
  std::string Role, When, Mask;
};

// Where the parts of the cross lie, in client coordinates.
struct TCrossGeometry {
  solvan::ui::Rect VerticalBand;
  std::vector<solvan::ui::Rect> Rows;
  solvan::ui::Rect Selected;
  solvan::ui::Rect HorizontalBand;
  std::vector<solvan::ui::Rect> Columns;  // the fixed column's entry is the selected cell
};

class TCrossMenuControl : public TBaseControl {
 public:
  TCrossMenuControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TCrossMenuControl() override;

  void LoadChildNodes(xmlNode* element) override;
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override;
  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;

  ISolvanItemList* Items() const;
  // The item shown at position to when the item at start is shown at from,
  // stepping with wrap-around; a new empty item for none.
  static solvan::com::ComPtr<ISolvanItem> ItemAtOffset(ISolvanItemList* list, int from, int to, int32_t start);
  // The selected item's sub-items; a new empty list without.
  solvan::com::ComPtr<ISolvanItemList> GetSubItems();
  // A new item: the selected item's values, and its selected sub-item's under "sub." + name.
  solvan::com::ComPtr<ISolvanItem> GetSelected();
  // Which sub-item each column shows (-1: none), each at most once.
  std::vector<int32_t> ColumnTable();
  TCrossGeometry Geometry();

  void MoveUp();
  void MoveDown();
  void MoveLeft();
  void MoveRight();

  int32_t SelectedIndex() const { return selected_; }
  int32_t SubIndex() const { return sub_index_; }
  int RowCount() const { return row_count_; }
  int ColCount() const { return col_count_; }
  int FixedRow() const { return fixed_row_; }
  int FixedColumn() const { return fixed_col_; }

 protected:
  void PaintControl(const Rect& clip) override;
  void MouseUp(const solvan::ui::MouseEvent& event) override;
  void Click() override;
  bool MouseWheel(const solvan::ui::WheelEvent& event) override;

 private:
  TCrossMenuCells* FindTemplate(const std::string& role, ISolvanItem* item) const;
  void PaintTemplate(solvan::gfx::Graphics& g, const std::string& role, ISolvanItem* item, const Rect& rect);
  int32_t ItemCount() const;
  // The four click zones of the selected cell: up, down, left, right.
  std::vector<Rect> ClickZones(const Rect& selected) const;

  solvan::com::ComPtr<TSolvanItemList> items_;
  int32_t selected_ = 0;
  int32_t sub_index_ = 0;
  double left_margin_ = 0.125, band_width_ = 0.25;
  double left_padding_ = 0, right_padding_ = 0, top_padding_ = 0, bottom_padding_ = 0;
  double h_inflate_ = 0, v_inflate_ = 0;
  int row_count_ = 8, col_count_ = 4, fixed_row_ = 6, fixed_col_ = 1;
  std::unique_ptr<TFrameResource> v_frame_, h_frame_, sel_frame_;
  std::unique_ptr<TImageResource> top_mask_, bottom_mask_;
  std::string text_format_;
  std::vector<std::unique_ptr<TCrossMenuCells>> templates_;
  std::unique_ptr<ImageResizerHandle> resizer_;
  Point pointer_;
};
