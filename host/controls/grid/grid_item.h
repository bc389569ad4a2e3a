// The items of a grid control: dictionaries that know their cell, carry a
// process-wide id (the tag of their image requests) and repaint their cell
// when a plug-in changes them.
//
// An item belongs to the grid that made it until it is detached; a detached
// item signals nothing, so a plug-in may keep and change items after the
// grid is gone.
//
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/objects/item.h"
#include "interfaces/menu.h"

class TGridControl;

namespace solvan::controls {

// The next item id: 1, 2, ... up to the largest 32-bit value, on through the
// negative ones to -1, then 1 again; never 0.
int32_t NewGridItemId();
// Lets tests reach the wrap-around: the next id NewGridItemId hands out.
void SetNextGridItemIdForTesting(int32_t id);

}  // namespace solvan::controls

class TGridItem : public solvan::objects::TSolvanIntfImpl<TDictionary, IGridItem> {
 public:
  // A counted item of grid (none: detached), with a new id.
  explicit TGridItem(TGridControl* grid);
  static solvan::com::ComPtr<TGridItem> New(TGridControl* grid);

  // ---- IGridItem ----
  void SetColumn(int32_t column) override { column_ = column; }
  int32_t GetColumn() override { return column_; }
  void SetRow(int32_t row) override { row_ = row; }
  int32_t GetRow() override { return row_; }
  int32_t GetId() override { return id_; }
  bool IsPlaceholder() override { return placeholder_; }
  void SetPlaceholder(VARIANT_BOOL placeholder) override { placeholder_ = placeholder != VARIANT_FALSE; }
  void SetPlaceholder(bool placeholder) { placeholder_ = placeholder; }
  void Detach() override { grid_ = nullptr; }
  // grid: a grid's interface object; anything else detaches.
  void Attach(IUnknown* grid) override;

  void AttachTo(TGridControl* grid) { grid_ = grid; }
  TGridControl* Grid() const { return grid_; }
  int32_t Column() const { return column_; }
  int32_t Row() const { return row_; }
  int32_t Id() const { return id_; }
  bool Placeholder() const { return placeholder_; }

 protected:
  void DoChanged() override;

 private:
  TGridControl* grid_;
  int32_t column_ = -1;
  int32_t row_ = -1;
  int32_t id_;
  bool placeholder_ = false;
};

// The items of a grid in display order; the list holds the references.
class TGridItemList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  // The item at index; none out of range.
  TGridItem* Get(int32_t index) const;
  int32_t IndexOf(const TGridItem* item) const;
  void Add(solvan::com::ComPtr<TGridItem> item) { items_.push_back(std::move(item)); }
  // Takes the item at index out of the list (the caller keeps it alive).
  solvan::com::ComPtr<TGridItem> Extract(int32_t index);
  // Detaches every item and empties the list.
  void ClearGridItems();
  const std::vector<solvan::com::ComPtr<TGridItem>>& Items() const { return items_; }
  std::vector<solvan::com::ComPtr<TGridItem>>& Items() { return items_; }

 private:
  std::vector<solvan::com::ComPtr<TGridItem>> items_;
};
