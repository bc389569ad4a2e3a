// The engine's lists: an engine object answering the list interface I over
// references to Stored objects, handed out as Item (Stored or a class
// implementing it). Count, Items and the engine's one bounds check live
// here; each list adds its own methods over items_.
//
// Like every engine object, a list is used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/com_base.h"
#include "tv/engine/object/tv_object.h"

namespace solvan::tv {

// Throws std::out_of_range "List index out of bounds (<index>)" unless
// 0 <= index < count.
inline void CheckListIndex(int32_t index, size_t count) {
  if (index < 0 || static_cast<size_t>(index) >= count)
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace solvan::tv

template <class I, class Item, class Stored = Item>
class TTVList : public TSolvanTVImpl<I> {
 public:
  using TItems = std::vector<solvan::com::ComPtr<Stored>>;

  HRESULT get_Count(int32_t* Value) override {
    return this->Safe([&] { *Value = Count(); }, Value);
  }
  // An index outside the list fails the call.
  HRESULT get_Items(int32_t Index, Item** Value) override {
    return this->Safe(
        [&] {
          CheckIndex(Index);
          solvan::com::CopyToOut(items_[static_cast<size_t>(Index)], Value);
        },
        Value);
  }

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const TItems& Items() const { return items_; }
  TItems& Items() { return items_; }

 protected:
  explicit TTVList(const IID& iid) : TSolvanTVImpl<I>(iid) {}

  bool InRange(int32_t index) const { return index >= 0 && static_cast<size_t>(index) < items_.size(); }
  void CheckIndex(int32_t index) const { solvan::tv::CheckListIndex(index, items_.size()); }

  TItems items_;
};
