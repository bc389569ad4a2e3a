/*
 * Hands out item ids, ties items to their grid and keeps the ordered list of them. A changed item
 * reports to its grid through DoChanged while grid_ is set. That pointer keeps nothing alive, so
 * an item must be detached before its grid goes away.
 */
#include "host/controls/grid/grid_item.h"

#include <atomic>

#include "host/controls/grid/grid_control.h"
#include "host/screens/controls/control_interface.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::objects::TSolvanIntfImpl;
using solvan::controls::NewGridItemId;

namespace {
// Unsigned, so stepping past the largest id wraps instead of overflowing.
std::atomic<uint32_t> g_next_id{1};
}  // namespace

int32_t solvan::controls::NewGridItemId() {
  // fetch_add returns the old value, so after 4294967295 it yields 0, which the loop passes over.
  uint32_t id = g_next_id.fetch_add(1);
  while (id == 0) id = g_next_id.fetch_add(1);
  return static_cast<int32_t>(id);
}

void solvan::controls::SetNextGridItemIdForTesting(int32_t id) { g_next_id = static_cast<uint32_t>(id); }

TGridItem::TGridItem(TGridControl* grid)
    : TSolvanIntfImpl(ISolvanItem::kIID, true), grid_(grid), id_(NewGridItemId()) {}

ComPtr<TGridItem> TGridItem::New(TGridControl* grid) { return MakeCom<TGridItem>(grid); }

void TGridItem::Attach(IUnknown* grid) {
  grid_ = nullptr;
  // A null or foreign object gives a null link. Alive is asked before Control, so a link whose
  // control is gone also leaves the item detached.
  auto* link = dynamic_cast<TControlLink*>(grid);
  if (link != nullptr && link->Alive()) grid_ = dynamic_cast<TGridControl*>(&link->Control());
}

void TGridItem::DoChanged() {
  if (grid_ != nullptr) grid_->ItemChanged(this);
}

TGridItem* TGridItemList::Get(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

int32_t TGridItemList::IndexOf(const TGridItem* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) return static_cast<int32_t>(i);
  return -1;
}

ComPtr<TGridItem> TGridItemList::Extract(int32_t index) {
  // The index is not checked here, unlike in Get. Moving the reference out first keeps the item
  // alive through the erase; the item is not detached.
  ComPtr<TGridItem> item = std::move(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
  return item;
}

void TGridItemList::ClearGridItems() {
  // A plug-in may still hold an item, and its later changes must not reach this grid.
  for (auto& item : items_) item->Detach();
  items_.clear();
}
